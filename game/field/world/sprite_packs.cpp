// Sprite packs: bounded places inside the loaded packs, the record readers, the set and animation lookups, the
// sprite-animation writers and the palette tint with its restore.
#include "game/field/world/sprite_packs.h"

#include <algorithm>
#include <string>
#include <utility>

#include "game/field/core/field_context.h"
#include "game/field/core/map_loading.h"
#include "runtime/base/bytes.h"
#include "runtime/base/log.h"

namespace kv::game::field {

namespace {

// The grey level of a colour: 77 R + 151 G + 28 B (weights summing to 256), then channel x level / 65,536.
constexpr std::int64_t kLumaRed = 77;
constexpr std::int64_t kLumaGreen = 151;
constexpr std::int64_t kLumaBlue = 28;
constexpr std::int64_t kTintDivisor = 65536;
constexpr unsigned kGreenShift = 5;
constexpr unsigned kBlueShift = 10;
constexpr std::uint32_t kChannelMask = 31;

std::vector<std::vector<std::uint16_t>>& saved_palettes() {
  static std::vector<std::vector<std::uint16_t>> saved;
  return saved;
}

/// The number of `record_bytes` records that a count read at `table` may hold: the count, clamped to the
/// records that lie inside the pack (one-time report under `key` when the count claims more).
std::uint64_t bounded_pack_count(PackPtr table, std::uint64_t count, std::uint64_t head_bytes,
                                 std::uint64_t record_bytes, const char* key) {
  const std::uint64_t size = table.pack ? table.pack->size() : 0;
  const std::uint64_t start = table.offset + head_bytes;
  const std::uint64_t room = start <= size ? (size - start) / record_bytes : 0;
  if (count > room) {
    runtime::warn_once(key, std::string("sprite pack: a count of ") + std::to_string(count) +
                                " records passes the pack's end; " + std::to_string(room) + " read");
    return room;
  }
  return count;
}

/// Calls fn(set) for every set of the pack of slot `slot`, in order; fn returns false to stop.
template <typename Fn>
bool for_each_set(int slot, Fn&& fn) {
  const PackPtr pack = pack_slot_ptr(slot);
  if (!pack) return true;
  const std::uint64_t sets =
      bounded_pack_count(pack, pack.u32(pack::kSetCount), pack::kSetOffsets, 4, "sprite_pack:set_count");
  for (std::uint64_t s = 0; s < sets; ++s) {
    if (!fn(pack + pack.u32(pack::kSetOffsets + 4 * s))) return false;
  }
  return true;
}

/// Calls fn(entry) for every entry of a set, in order; fn returns false to stop.
template <typename Fn>
bool for_each_entry(PackPtr set, Fn&& fn) {
  const std::uint64_t entries =
      bounded_pack_count(set, set.u32(pack::kEntryCount), pack::kEntries, pack::kEntryBytes, "sprite_pack:entry_count");
  for (std::uint64_t e = 0; e < entries; ++e) {
    if (!fn(set + (pack::kEntries + pack::kEntryBytes * e))) return false;
  }
  return true;
}

/// Calls fn(set, entry) for every entry of every set of every loaded pack: slots 0 to 15, sets, entries.
template <typename Fn>
void for_each_loaded_entry(Fn&& fn) {
  for (int slot = 0; slot < kSpritePackSlots; ++slot) {
    for_each_set(slot, [&](PackPtr set) {
      for_each_entry(set, [&](PackPtr entry) {
        fn(set, entry);
        return true;
      });
      return true;
    });
  }
}

bool entry_encloses(PackPtr entry, int anim_id, int sprite_id) {
  return entry.s32(pack::kEntrySpriteId) == sprite_id && entry.s32(pack::kEntryFirstAnim) <= anim_id &&
         anim_id <= entry.s32(pack::kEntryLastAnim);
}

/// The palette block of an entry and its colour count (bits 0-14 of its first word), clamped to the colours
/// that lie inside the pack.
struct EntryPalette {
  PackPtr block;
  std::uint64_t count = 0;
};
EntryPalette entry_palette(PackPtr set, PackPtr entry) {
  const PackPtr graphics = set + entry.u32(pack::kEntryGraphics);
  const PackPtr block = graphics + graphics.u32(pack::kGraphicsPalette);
  const std::uint64_t count = block.u16(pack::kPaletteWord) & pack::kPaletteCountMask;
  return {block, bounded_pack_count(block, count, pack::kPaletteColours, 2, "sprite_pack:palette_count")};
}

/// One colour under the tint (r, g, b): grey level L = 77 R + 151 G + 28 B, each new channel c x L / 65,536
/// (truncating; values above 31 carry into the next channel as on the console), the semi bit kept.
std::uint16_t tinted_colour(std::uint16_t colour, int r, int g, int b) {
  const std::int64_t red = colour & kChannelMask;
  const std::int64_t green = (colour >> kGreenShift) & kChannelMask;
  const std::int64_t blue = (colour >> kBlueShift) & kChannelMask;
  const std::int64_t level = kLumaRed * red + kLumaGreen * green + kLumaBlue * blue;
  const std::int64_t sum = r * level / kTintDivisor + (g * level / kTintDivisor) * (1 << kGreenShift) +
                           (b * level / kTintDivisor) * (1 << kBlueShift) + (colour & pack::kColourSemi);
  return static_cast<std::uint16_t>(static_cast<std::uint64_t>(sum));
}

}  // namespace

// ---- Places inside a pack ----

std::uint8_t PackPtr::u8(std::uint64_t at) const {
  return fits(at, 1) ? (*pack)[static_cast<std::size_t>(offset + at)] : 0;
}

std::uint16_t PackPtr::u16(std::uint64_t at) const { return static_cast<std::uint16_t>(u8(at) | (u8(at + 1) << 8)); }

std::uint32_t PackPtr::u32(std::uint64_t at) const {
  return static_cast<std::uint32_t>(u16(at)) | (static_cast<std::uint32_t>(u16(at + 2)) << 16);
}

void PackPtr::set_u8(std::uint64_t at, std::uint32_t value) const {
  if (fits(at, 1)) (*pack)[static_cast<std::size_t>(offset + at)] = static_cast<std::uint8_t>(value);
}

void PackPtr::set_u16(std::uint64_t at, std::uint32_t value) const {
  // Both bytes or neither, so a colour is never half written at the pack's end.
  if (!fits(at, 2)) return;
  set_u8(at, value);
  set_u8(at + 1, value >> 8);
}

bool PackPtr::fits(std::uint64_t at, std::uint64_t bytes) const {
  if (!pack) return false;
  const std::uint64_t size = pack->size();
  return offset <= size && at <= size - offset && bytes <= size - offset - at;
}

std::span<std::uint8_t> PackPtr::bytes() const {
  if (!pack || offset >= pack->size()) return {};
  return std::span<std::uint8_t>(*pack).subspan(static_cast<std::size_t>(offset));
}

std::uint64_t PackPtr::key() const {
  if (!pack) return 0;
  // An empty pack has no data address; its vector's address keeps the key non-zero.
  const std::uintptr_t base =
      pack->data() ? reinterpret_cast<std::uintptr_t>(pack->data()) : reinterpret_cast<std::uintptr_t>(pack);
  return static_cast<std::uint64_t>(base) + offset;
}

PackPtr pack_slot_ptr(int slot, std::uint64_t offset) {
  if (slot < 0 || slot >= kSpritePackSlots) return {};
  std::vector<std::uint8_t>& data = sprite_pack_slots()[static_cast<std::size_t>(slot)].data;
  if (data.empty()) return {};
  return PackPtr{&data, offset};
}

// ---- Record readers ----

std::uint8_t pack_frame_format(PackPtr set_header) { return set_header.u8(pack::kHeaderFrameFormat); }

std::size_t pack_frame_bytes(std::uint8_t format) {
  return format == pack::kFrameFormatShort ? pack::kFrameBytesShort : pack::kFrameBytesLong;
}

PackFrame pack_frame(PackPtr set_header, int index) {
  PackFrame frame;
  if (!set_header || index < 0) return frame;
  const std::uint8_t format = pack_frame_format(set_header);
  const PackPtr at = set_header + (pack::kFrameTable + pack_frame_bytes(format) * static_cast<std::uint64_t>(index));
  frame.cel = at.u8(pack::kFrameCel);
  frame.mirror_width = at.s8(pack::kFrameMirrorWidth);
  frame.mirror_height = at.s8(pack::kFrameMirrorHeight);
  frame.flags = at.u8(pack::kFrameFlags);
  // Only format 0 uses its attachment bytes; other 8-byte formats carry them unused.
  if (format == pack::kFrameFormatAttached) {
    for (std::size_t t = 0; t < frame.attach.size(); ++t) frame.attach[t] = at.u8(pack::kFrameAttach + t);
  }
  return frame;
}

PackCel pack_cel(PackPtr cel_table, int index) {
  PackCel cel;
  if (!cel_table || index < 0) return cel;
  const PackPtr at = cel_table + pack::kCelBytes * static_cast<std::uint64_t>(index);
  cel.palette = at.u8(pack::kCelPalette);
  cel.width = at.u8(pack::kCelWidth);
  cel.height = at.u8(pack::kCelHeight);
  cel.anchor_x = at.s16(pack::kCelAnchorX);
  cel.anchor_y = at.s16(pack::kCelAnchorY);
  cel.pixels = at.u32(pack::kCelPixels);
  return cel;
}

bool pack_attachment(PackPtr set_header, int table, int number, PackAttachment& out) {
  if (!set_header || table < 0 || table > 2 || number <= 0) return false;
  const std::uint32_t table_offset = set_header.u32(pack::kHeaderAttachA + 4 * static_cast<std::uint64_t>(table));
  const PackPtr at = set_header + (table_offset + pack::kAttachBytes * static_cast<std::uint64_t>(number - 1));
  for (std::size_t c = 0; c < out.corners.size(); ++c) {
    out.corners[c] = {at.s16(pack::kAttachCorners + 4 * c), at.s16(pack::kAttachCorners + 4 * c + 2)};
  }
  out.origin_x = at.s16(pack::kAttachOriginX);
  out.origin_y = at.s16(pack::kAttachOriginY);
  out.cel = at.u8(pack::kAttachCel);
  out.flags = at.u8(pack::kAttachFlags);
  for (std::size_t c = 0; c < out.colour.size(); ++c) out.colour[c] = at.u8(pack::kAttachColour + c);
  out.rate = at.s8(pack::kAttachRate);
  out.behind = at.u8(pack::kAttachBehind);
  return true;
}

PackPtr pack_palette(PackPtr palette_block, int index) {
  if (!palette_block) return {};
  return palette_block + (pack::kPaletteColours + pack::kPaletteStride * static_cast<std::uint64_t>(index & 0xFF));
}

int pack_anim_steps(PackPtr anim) { return anim.u16(pack::kAnimStepCount); }

int pack_anim_frame(PackPtr anim, int step) {
  if (step < 0) return 0;
  return anim.u16(pack::kAnimSteps + pack::kAnimStepBytes * static_cast<std::uint64_t>(step) + pack::kStepFrame);
}

int pack_anim_duration(PackPtr anim, int step) {
  if (step < 0) return 0;
  return anim.u8(pack::kAnimSteps + pack::kAnimStepBytes * static_cast<std::uint64_t>(step) + pack::kStepDuration);
}

// ---- Lookups ----

PackPtr sprite_set_find(int anim_id, int sprite_id) {
  PackPtr found;
  for (int slot = 0; slot < kSpritePackSlots && !found; ++slot) {
    for_each_set(slot, [&](PackPtr set) {
      for_each_entry(set, [&](PackPtr entry) {
        if (entry_encloses(entry, anim_id, sprite_id)) found = set;
        return !found;
      });
      return !found;
    });
  }
  return found;
}

PackPtr sprite_set_find_last(int anim_id, int sprite_id) {
  PackPtr found;
  for (int slot = 0; slot < kSpritePackSlots; ++slot) {
    for_each_set(slot, [&](PackPtr set) {
      for_each_entry(set, [&](PackPtr entry) {
        if (!entry_encloses(entry, anim_id, sprite_id)) return true;
        found = set;
        return false;
      });
      return true;
    });
  }
  return found;
}

bool sprite_entry_lookup(PackPtr set, int sprite_id, int anim_id, SpriteRefs& out) {
  if (!set) return false;
  bool found = false;
  for_each_entry(set, [&](PackPtr entry) {
    if (entry.s32(pack::kEntrySpriteId) != sprite_id) return true;
    const PackPtr ids = set + entry.u32(pack::kEntryIdList);
    const int count = ids.u8(0);
    for (int j = 0; j < count; ++j) {
      if (ids.u8(1 + static_cast<std::uint64_t>(j)) != anim_id) continue;
      const PackPtr header = set + entry.u32(pack::kEntrySetHeader);
      const PackPtr graphics = set + entry.u32(pack::kEntryGraphics);
      const PackPtr table = set + entry.u32(pack::kEntryAnimTable);
      out.set_header = header;
      out.frame_table = header + pack::kFrameTable;
      out.cel_table = graphics + (pack_frame_format(header) == pack::kFrameFormatShort ? pack::kCelTableShort
                                                                                       : pack::kCelTableLong);
      out.pixel_base = graphics + graphics.u32(pack::kGraphicsPixels);
      out.palette_block = graphics + graphics.u32(pack::kGraphicsPalette);
      out.anim_table = table;
      out.anim_record = table + table.u32(pack::kAnimTableOffsets + 4 * static_cast<std::uint64_t>(j));
      found = true;
      return false;
    }
    return true;
  });
  return found;
}

bool sprite_anim_find(int sprite_id, int anim_id, PackPtr* table, PackPtr* anim) {
  SpriteRefs refs;
  if (!sprite_entry_lookup(sprite_set_find(anim_id, sprite_id), sprite_id, anim_id, refs)) return false;
  if (table) *table = refs.anim_table;
  if (anim) *anim = refs.anim_record;
  return true;
}

// ---- Script services ----

void sprite_anim_write_frame_bytes(int sprite_id, int anim_id, std::span<const std::int32_t> values) {
  if (values.empty()) return;
  PackPtr anim;
  if (!sprite_anim_find(sprite_id, anim_id, nullptr, &anim)) return;
  const std::size_t n = std::min<std::size_t>(values.size(), static_cast<std::size_t>(pack_anim_steps(anim)));
  for (std::size_t k = 0; k < n; ++k) {
    anim.set_u8(pack::kAnimSteps + pack::kAnimStepBytes * k + pack::kStepDuration,
                static_cast<std::uint32_t>(values[k]) & 0xFF);
  }
}

void sprite_anim_write_frame_byte(int sprite_id, int anim_id, int step, int value) {
  PackPtr anim;
  if (!sprite_anim_find(sprite_id, anim_id, nullptr, &anim)) return;
  if (step < 0 || step >= pack_anim_steps(anim)) return;
  anim.set_u8(pack::kAnimSteps + pack::kAnimStepBytes * static_cast<std::uint64_t>(step) + pack::kStepDuration,
              static_cast<std::uint32_t>(value));
}

void sprite_anim_write_byte2(int sprite_id, int anim_id, int value) {
  PackPtr anim;
  if (sprite_anim_find(sprite_id, anim_id, nullptr, &anim))
    anim.set_u8(pack::kAnimKind, static_cast<std::uint32_t>(value));
}

void sprite_anim_write_loop_frame(int sprite_id, int anim_id, int step) {
  PackPtr anim;
  if (!sprite_anim_find(sprite_id, anim_id, nullptr, &anim)) return;
  // -1 names the last step: the low byte of the step count minus one.
  const std::uint32_t value =
      step == -1 ? static_cast<std::uint32_t>(anim.u8(pack::kAnimStepCount) - 1) : static_cast<std::uint32_t>(step);
  anim.set_u8(pack::kAnimLoopStart, value);
}

void tint_sprite_packs(int r, int g, int b) {
  field_context().script_globals.set_u8(fs::kPacksTinted, 1);
  auto& saved = saved_palettes();
  saved.clear();
  for_each_loaded_entry([&](PackPtr set, PackPtr entry) {
    const EntryPalette palette = entry_palette(set, entry);
    std::vector<std::uint16_t> copy(static_cast<std::size_t>(palette.count));
    for (std::size_t c = 0; c < copy.size(); ++c) {
      const std::uint64_t at = pack::kPaletteColours + 2 * c;
      copy[c] = palette.block.u16(at);
      // Entries that share a palette tint it once per entry, as the console did.
      palette.block.set_u16(at, tinted_colour(copy[c], r, g, b));
    }
    saved.push_back(std::move(copy));
  });
}

void restore_sprite_pack_palettes() {
  const auto& saved = saved_palettes();
  // Entries pair with the saved arrays in visiting order. The arrays are written back last entry first: entries
  // that share a palette were tinted once each, and written in visiting order the shared palette would keep the
  // later entry's copy, which holds the colours already tinted by the earlier entry; last first, the first
  // entry's copy (the colours from before the tint) is the one that stays.
  std::vector<std::pair<EntryPalette, std::size_t>> pairs;
  for_each_loaded_entry([&](PackPtr set, PackPtr entry) {
    if (pairs.size() < saved.size()) pairs.emplace_back(entry_palette(set, entry), pairs.size());
  });
  for (auto it = pairs.rbegin(); it != pairs.rend(); ++it) {
    const EntryPalette& palette = it->first;
    const std::vector<std::uint16_t>& copy = saved[it->second];
    // Only a palette of the same non-zero size takes the saved colours back.
    if (palette.count == 0 || copy.size() != palette.count) continue;
    for (std::size_t c = 0; c < copy.size(); ++c) palette.block.set_u16(pack::kPaletteColours + 2 * c, copy[c]);
  }
}

const std::vector<std::vector<std::uint16_t>>& saved_pack_palettes() { return saved_palettes(); }

void sprite_packs_reset() { std::vector<std::vector<std::uint16_t>>().swap(saved_palettes()); }

}  // namespace kv::game::field
