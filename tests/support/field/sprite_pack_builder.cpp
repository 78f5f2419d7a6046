// Test fixtures: sprite packs built from their sets, entries, animations, headers, frames, attachments, cels and
// palettes.
#include "tests/support/field/sprite_pack_builder.h"

#include <stdexcept>
#include <string>
#include <utility>

#include "tests/support/slz_encoder.h"

namespace kv::test {

namespace {

// Record sizes of the pack layout.
constexpr std::size_t kEntryBytes = 28;
constexpr std::size_t kSetHeaderBytes = 20;
constexpr std::size_t kAttachmentBytes = 28;
constexpr std::size_t kCelBytes = 12;
constexpr std::size_t kGraphicsHeadShort = 12;  // cel table at +12 for frame format 1
// The longer head also serves a graphics block that no entry uses. Head bytes from +8 up to the
// cel table stay zero in both forms.
constexpr std::size_t kGraphicsHeadLong = 16;
// This mark shares one 16-bit word with the colour count, so the count has only the 15 bits of
// kCountMask.
constexpr std::uint16_t kEightBitMark = 0x8000;
constexpr std::uint16_t kCountMask = 0x7FFF;

/// A growing byte buffer with little-endian writers; every record starts 4-aligned.
class Out {
 public:
  std::size_t size() const { return bytes_.size(); }
  std::size_t align() {
    while (bytes_.size() % 4 != 0) bytes_.push_back(0);
    return bytes_.size();
  }
  /// Reserves `n` zero bytes at the aligned end and returns their offset.
  std::size_t reserve(std::size_t n) {
    // Callers keep offsets, not pointers, because a later reserve can move the whole buffer.
    const std::size_t at = align();
    bytes_.resize(at + n, 0);
    return at;
  }
  // The checked at() makes a write beyond the reserved bytes throw std::out_of_range instead of
  // growing the buffer.
  void u8(std::size_t at, std::uint8_t v) { bytes_.at(at) = v; }
  void u16(std::size_t at, std::uint16_t v) {
    u8(at, static_cast<std::uint8_t>(v));
    u8(at + 1, static_cast<std::uint8_t>(v >> 8));
  }
  void u32(std::size_t at, std::uint32_t v) {
    u16(at, static_cast<std::uint16_t>(v));
    u16(at + 2, static_cast<std::uint16_t>(v >> 16));
  }
  // Mutable access lets build() patch the finished bytes and then move them out.
  std::vector<std::uint8_t>& bytes() { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

// `at` must not lie before `base`, or the unsigned difference wraps. This holds because each
// record is reserved after the one its offset counts from.
std::uint32_t rel(std::size_t at, std::size_t base) { return static_cast<std::uint32_t>(at - base); }

/// The packed pixels of a cel at the block's depth.
std::vector<std::uint8_t> cel_pixels(const SpriteCelSpec& cel, bool eight_bit) {
  // Raw bytes skip the texel count and even-width checks below, so a test can store any number of
  // bytes whatever the cel's width and height say.
  if (cel.raw) return *cel.raw;
  const std::size_t count = static_cast<std::size_t>(cel.width) * cel.height;
  if (cel.texels.size() != count) {
    throw std::invalid_argument("sprite cel: " + std::to_string(cel.texels.size()) + " texels for " +
                                std::to_string(cel.width) + " x " + std::to_string(cel.height));
  }
  if (eight_bit) return cel.texels;
  // With an even width each row starts on a byte boundary, which lets the loop below pack the
  // texels as one run without padding rows.
  if (cel.width % 2 != 0) throw std::invalid_argument("sprite cel: a 4-bit cel needs an even width");
  std::vector<std::uint8_t> out(count / 2, 0);
  for (std::size_t i = 0; i < count; ++i) {
    // Only the low four bits of an index survive: 0x13 is stored as 3. Texels 1 and 2 side by side
    // become the byte 0x21.
    const std::uint8_t nibble = cel.texels[i] & 0x0F;
    out[i / 2] = static_cast<std::uint8_t>(out[i / 2] | (i % 2 == 0 ? nibble : nibble << 4));
  }
  return out;
}

// Expects `layout` to be empty, because the entry positions and the final lookups use its vectors
// with the same indices as the recipe's. Space is reserved front to back, and offsets are filled
// in once their targets have been placed.
void write_set(Out& out, const SpriteSetSpec& set, SpritePackLayout::Set& layout) {
  const std::size_t base = out.align();
  layout.set = base;
  // All entry records are reserved in one piece right behind the count, though they are filled
  // last, so that they stay contiguous while the data they point to follows.
  const std::size_t head = out.reserve(4 + kEntryBytes * set.entries.size());
  out.u32(head, static_cast<std::uint32_t>(set.entries.size()));

  // Which graphics blocks have their cel table at +12: those whose first user has a format-1 header.
  std::vector<int> short_table(set.graphics.size(), -1);
  // -1 means that no entry has claimed the block yet. This pass also checks every index, so the
  // later loops can use them unchecked.
  for (const SpriteEntrySpec& e : set.entries) {
    if (e.header >= set.headers.size() || e.graphics >= set.graphics.size()) {
      throw std::invalid_argument("sprite entry names a header or graphics block the set does not hold");
    }
    // The first entry decides for all later users. If entry 0 reaches block 0 with a format-1
    // header and entry 1 with a format-0 header, the cel table is still at +12.
    if (short_table[e.graphics] < 0) short_table[e.graphics] = set.headers[e.header].format == 1 ? 1 : 0;
  }

  // Id lists, animation tables and animation records of each entry.
  for (const SpriteEntrySpec& e : set.entries) {
    SpritePackLayout::Entry entry;
    // The number of entries already in the layout is this entry's index. In the first set of a
    // one-set pack the set starts at 8, so the records are at 12, 40, 68 and so on.
    entry.record = head + 4 + kEntryBytes * layout.entries.size();
    entry.id_list = out.reserve(1 + e.anims.size());
    // The count is a single byte, so an entry can describe at most 255 animations.
    out.u8(entry.id_list, static_cast<std::uint8_t>(e.anims.size()));
    for (std::size_t k = 0; k < e.anims.size(); ++k) out.u8(entry.id_list + 1 + k, e.anims[k].id);
    // The table is reserved before the animation records so its offset slots exist when each
    // record is placed. Its first four bytes stay zero and the slots start at +4.
    entry.anim_table = out.reserve(4 + 4 * e.anims.size());
    for (std::size_t k = 0; k < e.anims.size(); ++k) {
      const SpriteAnimSpec& a = e.anims[k];
      const std::size_t at = out.reserve(4 + 4 * a.steps.size());
      // An overriding step count changes only this field; the space and the steps written still
      // follow `steps`.
      out.u16(at, a.step_count.value_or(static_cast<std::uint16_t>(a.steps.size())));
      out.u8(at + 2, a.kind);
      out.u8(at + 3, a.loop_start);
      for (std::size_t s = 0; s < a.steps.size(); ++s) {
        // A step takes four bytes: the frame at +0, a zero byte at +2 and the duration at +3. Step
        // 1 thus has its frame at +8 of the record and its duration at +11.
        out.u16(at + 4 + 4 * s, a.steps[s].frame);
        out.u8(at + 7 + 4 * s, a.steps[s].duration);
      }
      // Animation offsets count from the animation table, not from the set as the offsets in the
      // entry record do.
      out.u32(entry.anim_table + 4 + 4 * k, rel(at, entry.anim_table));
      entry.anims.push_back(at);
    }
    layout.entries.push_back(entry);
  }

  // Set headers, their frame tables and attachment tables.
  for (const SpriteSetHeaderSpec& h : set.headers) {
    SpritePackLayout::Header header;
    const std::size_t frame_bytes = h.format == 1 ? 4 : 8;
    // Header and frame table are reserved together, which puts the first frame directly behind the
    // header.
    header.header = out.reserve(kSetHeaderBytes + frame_bytes * h.frames.size());
    header.frame_table = header.header + kSetHeaderBytes;
    out.u8(header.header + 2, h.format);
    for (std::size_t f = 0; f < h.frames.size(); ++f) {
      const SpriteFrameSpec& frame = h.frames[f];
      const std::size_t at = header.frame_table + frame_bytes * f;
      out.u8(at, frame.cel);
      out.u8(at + 1, static_cast<std::uint8_t>(frame.mirror_width));
      out.u8(at + 2, static_cast<std::uint8_t>(frame.mirror_height));
      out.u8(at + 3, frame.flags);
      // Format 1 has no room for attachment bytes, so `attach` is dropped there. Any other format
      // writes them and leaves +7 zero.
      if (frame_bytes == 8) {
        for (std::size_t t = 0; t < 3; ++t) out.u8(at + 4 + t, frame.attach[t]);
      }
    }
    for (std::size_t t = 0; t < 3; ++t) {
      const auto& table = h.attachments[t];
      // Skipping leaves both the header's offset word and the layout's offset at 0. No real table
      // can have either value, since a table comes after its header.
      if (table.empty()) continue;
      const std::size_t at = out.reserve(kAttachmentBytes * table.size());
      header.attachments[t] = at;
      // Attachment tables are addressed from their set header; the three offset words are at +4,
      // +8 and +12.
      out.u32(header.header + 4 + 4 * t, rel(at, header.header));
      for (std::size_t k = 0; k < table.size(); ++k) {
        const SpriteAttachmentSpec& a = table[k];
        const std::size_t r = at + kAttachmentBytes * k;
        for (std::size_t c = 0; c < 4; ++c) {
          out.u16(r + 4 * c, static_cast<std::uint16_t>(a.corners[c][0]));
          out.u16(r + 4 * c + 2, static_cast<std::uint16_t>(a.corners[c][1]));
        }
        // The corners fill bytes 0 to 15 as four x, y pairs. The byte at +20, between the origin
        // and the cel, stays zero.
        out.u16(r + 16, static_cast<std::uint16_t>(a.origin_x));
        out.u16(r + 18, static_cast<std::uint16_t>(a.origin_y));
        out.u8(r + 21, a.cel);
        out.u8(r + 22, a.flags);
        for (std::size_t c = 0; c < 3; ++c) out.u8(r + 23 + c, a.colour[c]);
        out.u8(r + 26, static_cast<std::uint8_t>(a.rate));
        out.u8(r + 27, a.behind);
      }
    }
    layout.headers.push_back(header);
  }

  // Graphics blocks: offsets, cel table, palette block, pixels.
  for (std::size_t gi = 0; gi < set.graphics.size(); ++gi) {
    const SpriteGraphicsSpec& g = set.graphics[gi];
    SpritePackLayout::Graphics graphics;
    // An unclaimed block still holds -1 here and gets the long head.
    const std::size_t head_bytes = short_table[gi] == 1 ? kGraphicsHeadShort : kGraphicsHeadLong;
    graphics.block = out.reserve(head_bytes + kCelBytes * g.cels.size());
    graphics.cel_table = graphics.block + head_bytes;
    graphics.palette_block = out.reserve(4 + 2 * g.colours.size());
    // A colour_count override changes the stored count but not how many colours are written. The
    // mask keeps it out of the depth bit: 16 colours in an 8-bit block give 0x8010.
    const std::uint16_t count =
        static_cast<std::uint16_t>(g.colour_count.value_or(static_cast<std::uint16_t>(g.colours.size())) & kCountMask);
    out.u16(graphics.palette_block, static_cast<std::uint16_t>(count | (g.eight_bit ? kEightBitMark : 0)));
    for (std::size_t c = 0; c < g.colours.size(); ++c) out.u16(graphics.palette_block + 4 + 2 * c, g.colours[c]);
    // Aligning here makes the base equal to the place of the first cel, whose offset is therefore
    // 0.
    graphics.pixels = out.align();
    for (std::size_t c = 0; c < g.cels.size(); ++c) {
      const SpriteCelSpec& cel = g.cels[c];
      const std::vector<std::uint8_t> px = cel_pixels(cel, g.eight_bit);
      // Each cel starts 4-aligned. A 6 x 3 cel at 4 bits takes 9 bytes, so the next one starts 12
      // bytes after it.
      const std::size_t at = out.reserve(px.size());
      for (std::size_t i = 0; i < px.size(); ++i) out.u8(at + i, px[i]);
      graphics.cel_pixels.push_back(at);
      const std::size_t r = graphics.cel_table + kCelBytes * c;
      out.u8(r, cel.palette);
      out.u8(r + 1, cel.width);
      out.u8(r + 2, cel.height);
      out.u16(r + 4, static_cast<std::uint16_t>(cel.anchor_x));
      out.u16(r + 6, static_cast<std::uint16_t>(cel.anchor_y));
      // With an override the record holds the given offset, while the layout still reports where
      // the pixels really are.
      out.u32(r + 8, cel.pixel_offset.value_or(rel(at, graphics.pixels)));
    }
    out.u32(graphics.block, rel(graphics.palette_block, graphics.block));
    out.u32(graphics.block + 4, rel(graphics.pixels, graphics.block));
    layout.graphics.push_back(graphics);
  }

  // The entry records, now that every offset is known.
  for (std::size_t i = 0; i < set.entries.size(); ++i) {
    const SpriteEntrySpec& e = set.entries[i];
    const SpritePackLayout::Entry& entry = layout.entries[i];
    const std::size_t r = entry.record;
    out.u32(r, static_cast<std::uint32_t>(e.sprite_id));
    out.u32(r + 4, static_cast<std::uint32_t>(e.first_anim));
    out.u32(r + 8, static_cast<std::uint32_t>(e.last_anim));
    out.u32(r + 12, rel(entry.id_list, base));
    out.u32(r + 16, rel(entry.anim_table, base));
    out.u32(r + 20, rel(layout.headers[e.header].header, base));
    out.u32(r + 24, rel(layout.graphics[e.graphics].block, base));
  }
}

}  // namespace

// Nothing is checked here; a bad recipe throws only when bytes(), packed() or layout() builds the
// pack.
SpritePackBuilder& SpritePackBuilder::set(SpriteSetSpec recipe) {
  sets_.push_back(std::move(recipe));
  return *this;
}

// Patches are kept in call order, so where two overlap the later one wins.
SpritePackBuilder& SpritePackBuilder::patch_u8(std::size_t offset, std::uint8_t value) {
  patches_.push_back({offset, 1, value});
  return *this;
}

SpritePackBuilder& SpritePackBuilder::patch_u16(std::size_t offset, std::uint16_t value) {
  patches_.push_back({offset, 2, value});
  return *this;
}

SpritePackBuilder& SpritePackBuilder::patch_u32(std::size_t offset, std::uint32_t value) {
  patches_.push_back({offset, 4, value});
  return *this;
}

// Starts from an empty buffer and leaves the recipe unchanged, so repeated calls give the same
// bytes and the offsets from layout() match those from bytes().
std::vector<std::uint8_t> SpritePackBuilder::build(SpritePackLayout* layout) const {
  Out out;
  SpritePackLayout local;
  const std::size_t head = out.reserve(4 + 4 * sets_.size());
  out.u32(head, static_cast<std::uint32_t>(sets_.size()));
  for (std::size_t s = 0; s < sets_.size(); ++s) {
    local.sets.emplace_back();
    write_set(out, sets_[s], local.sets.back());
    // Set offsets count from the pack's first byte. They are known only after write_set, which
    // aligns the start of the set.
    out.u32(head + 4 + 4 * s, static_cast<std::uint32_t>(local.sets.back().set));
  }
  std::vector<std::uint8_t>& bytes = out.bytes();
  for (const Patch& p : patches_) {
    // Patches come after all sets, so they can overwrite any computed field. A 32-bit patch at
    // offset 100 of a 92-byte pack grows it to 104 bytes, with zeros in the gap.
    if (bytes.size() < p.offset + p.width) bytes.resize(p.offset + p.width, 0);
    for (std::size_t i = 0; i < p.width; ++i) bytes[p.offset + i] = static_cast<std::uint8_t>(p.value >> (8 * i));
  }
  // The layout gives the places the builder chose; a patch that changes an offset field does not
  // show in it.
  if (layout) *layout = std::move(local);
  // `bytes` is a reference into `out`, so a plain return would copy the buffer.
  return std::move(bytes);
}

std::vector<std::uint8_t> SpritePackBuilder::bytes() const { return build(nullptr); }

// Packing comes last, so patch offsets refer to the unpacked bytes.
std::vector<std::uint8_t> SpritePackBuilder::packed(std::uint8_t slz_type) const {
  return BuildSlzBlock(slz_type, bytes());
}

// Runs the whole build and drops the bytes, so it throws for the same recipes as bytes().
SpritePackLayout SpritePackBuilder::layout() const {
  SpritePackLayout layout;
  (void)build(&layout);
  return layout;
}

SpriteAnimSpec Anim(std::uint8_t id, std::vector<SpriteStepSpec> steps, std::uint8_t kind, std::uint8_t loop_start) {
  SpriteAnimSpec anim;
  anim.id = id;
  anim.kind = kind;
  anim.loop_start = loop_start;
  anim.steps = std::move(steps);
  return anim;
}

// The header and graphics indices are not checked until the set is built.
SpriteEntrySpec Entry(std::int32_t sprite_id, std::int32_t first_anim, std::int32_t last_anim,
                      std::vector<SpriteAnimSpec> anims, std::size_t header, std::size_t graphics) {
  SpriteEntrySpec entry;
  entry.sprite_id = sprite_id;
  entry.first_anim = first_anim;
  entry.last_anim = last_anim;
  entry.anims = std::move(anims);
  entry.header = header;
  entry.graphics = graphics;
  return entry;
}

SpriteFrameSpec Frame(std::uint8_t cel, std::int8_t mirror_width, std::int8_t mirror_height, std::uint8_t flags,
                      std::array<std::uint8_t, 3> attach) {
  SpriteFrameSpec frame;
  frame.cel = cel;
  frame.mirror_width = mirror_width;
  frame.mirror_height = mirror_height;
  frame.flags = flags;
  frame.attach = attach;
  return frame;
}

SpriteSetHeaderSpec Header(std::uint8_t format, std::vector<SpriteFrameSpec> frames) {
  SpriteSetHeaderSpec header;
  header.format = format;
  header.frames = std::move(frames);
  return header;
}

SpriteCelSpec Cel(std::uint8_t width, std::uint8_t height, std::vector<std::uint8_t> texels, std::uint8_t palette) {
  SpriteCelSpec cel;
  cel.palette = palette;
  cel.width = width;
  cel.height = height;
  cel.texels = std::move(texels);
  return cel;
}

SpriteCelSpec SolidCel(std::uint8_t width, std::uint8_t height, std::uint8_t index, std::uint8_t palette) {
  SpriteCelSpec cel;
  cel.palette = palette;
  cel.width = width;
  cel.height = height;
  // Widening before the product matches the count that cel_pixels expects. In a 4-bit block only
  // the low nibble of `index` is kept.
  cel.texels.assign(static_cast<std::size_t>(width) * height, index);
  return cel;
}

std::vector<std::uint16_t> GreyPalette16() {
  std::vector<std::uint16_t> colours(16, 0);
  // Levels run from 1 to 29, so index 0 is the only colour with value 0. Index 1 gives 0x0421 and
  // index 15 gives 0x77BD.
  for (int k = 1; k < 16; ++k) colours[static_cast<std::size_t>(k)] = Colour15(2 * k - 1, 2 * k - 1, 2 * k - 1);
  return colours;
}

// The entry relies on the default indices 0 for its header and graphics block. The block is 4-bit,
// so an odd `width` makes the build throw.
SpriteSetSpec SimpleSpriteSet(std::int32_t sprite_id, std::int32_t first_anim, std::int32_t last_anim,
                              const std::vector<std::uint8_t>& anim_ids, std::uint8_t width, std::uint8_t height,
                              std::uint8_t duration) {
  SpriteSetSpec set;
  SpriteEntrySpec entry;
  entry.sprite_id = sprite_id;
  entry.first_anim = first_anim;
  entry.last_anim = last_anim;
  for (std::uint8_t id : anim_ids) {
    SpriteAnimSpec anim;
    anim.id = id;
    // Every animation shows the same frame, so tests can tell them apart only by id.
    anim.steps.push_back({0, duration});
    entry.anims.push_back(anim);
  }
  set.entries.push_back(entry);
  SpriteSetHeaderSpec header;
  header.frames.push_back(SpriteFrameSpec{});
  set.headers.push_back(header);
  SpriteGraphicsSpec graphics;
  graphics.colours = GreyPalette16();
  graphics.cels.push_back(SolidCel(width, height, 1));
  set.graphics.push_back(graphics);
  return set;
}

}  // namespace kv::test
