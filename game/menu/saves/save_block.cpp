// The memory-card save block: building it from the live game state, the summary check, checking and unpacking a
// read block, the zero-run packing of the game state, and the icon, title and summary pieces of the builder.
//
// Sections: Helpers, Zero-run packing, Live blocks, Icon and position, Title pieces, Build, Check and load.
#include "game/menu/saves/save_block.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "disc/slz.h"
#include "game/ap/ap_hooks.h"
#include "game/field/core/field_context.h"
#include "game/field/party/inventory.h"
#include "game/menu/framework/menu_context.h"
#include "game/menu/framework/menu_records.h"
#include "game/menu/framework/text_builder.h"
#include "game/menu/saves/card_requests.h"
#include "game/title/memcard_manager.h"
#include "runtime/base/bytes.h"
#include "runtime/host/disc_loader.h"
#include "runtime/host/game_context.h"

namespace kv::game::menu {
namespace {

using runtime::load_s16le;
using runtime::load_s32le;
using runtime::load_u16le;
using runtime::load_u32le;
using runtime::store_u16le;
using runtime::store_u32le;

// ---- Helpers ----

// Console texts of the builder: (title program address, field program address).
struct ConsolePair {
  std::uint32_t title;
  std::uint32_t field;
};
constexpr ConsolePair kIconFlagText{0x80066110u, 0x800810ecu};
constexpr ConsolePair kIdentityText{0x8004deb8u, 0x800740b0u};
constexpr ConsolePair kTitlePrefixText{0x800674e0u, 0x800824bcu};
constexpr ConsolePair kSeparatorText{0x800674ecu, 0x800824c8u};
constexpr ConsolePair kHourMinuteText{0x800674f0u, 0x800824ccu};
constexpr ConsolePair kLevelPrefixText{0x800674f4u, 0x800824d0u};
constexpr ConsolePair kDigitTableText{0x80067b5cu, 0x80082b38u};
constexpr ConsolePair kFallbackIconText{0x80067b9cu, 0x80082b78u};

// Three icon frames when the console text does not resolve.
constexpr std::uint8_t kDefaultIconFlag = 0x13;
// Shift JIS full-width digit zero; the digits follow it in the second byte.
constexpr std::uint8_t kDigitLead = 0x82;
constexpr std::uint8_t kDigitZeroTrail = 0x4F;
// Play minutes from which the hours show as 999.
constexpr std::uint32_t kHourCapMinutes = 60000;
constexpr int kHourCap = 999;

// The icon file and its group layout.
constexpr std::int32_t kIconFile = 3027;
constexpr std::size_t kIconGroupMinBytes = 6688;
constexpr std::size_t kIconGroupPalettes = 20;
constexpr std::size_t kIconGroupFrames = 544;
constexpr std::size_t kIconGroupTemplate = 1108;
constexpr std::size_t kIconPaletteBytes = 32;
constexpr std::size_t kIconFrameBytes = 128;
constexpr std::size_t kIconUnitBytes = 8;
constexpr int kIconUnitsPerFrame = 16;
constexpr int kIconFrames = 3;
constexpr int kIconsPerGroup = 16;

// The field state block (handoff 9): the leader record and flag bits copied into block 14.
constexpr std::size_t kLeaderBytes = 672;
constexpr std::size_t kFlagBytes = 368;
constexpr std::size_t kIconProgressWord = field::kLeaderRecordOffset;  // i32, block 14 byte 0
constexpr std::size_t kIconMapWord = 1132;                             // i16, block 14 byte 588

// How many one-byte codes of the leader's name (menu_records.h) the block keeps (7 and a zero).
constexpr int kLeaderNameCodes = 8;
constexpr std::size_t kStatusLevel = 38;
constexpr std::size_t kStatusCondition = 2;
// The name glyph table: menu offset-table entry 4, 3-byte entries.
constexpr int kNameGlyphEntry = 4;
constexpr std::size_t kNameGlyphStride = 3;

// Console arithmetic wraps at 32 bits.
std::int32_t wrap32(std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); }

// The bytes of a console text up to its zero (or the image's end); empty when it does not resolve.
std::string console_string(ConsolePair pair) {
  const std::span<const std::uint8_t> text = menu_text_span(pair.title, pair.field);
  const auto end = std::find(text.begin(), text.end(), std::uint8_t{0});
  return std::string(text.begin(), end);
}

// Copies `n` bytes of a console text into `out` when the text has that many; false (out unchanged) otherwise.
bool console_bytes(ConsolePair pair, std::span<std::uint8_t> out) {
  const std::span<const std::uint8_t> text = menu_text_span(pair.title, pair.field);
  if (text.size() < out.size()) return false;
  std::copy_n(text.begin(), out.size(), out.begin());
  return true;
}

// Writes two bytes at the front of `out` and returns the rest; nothing when fewer than two bytes are left.
std::span<std::uint8_t> put_code(std::span<std::uint8_t> out, std::uint8_t first, std::uint8_t second) {
  if (out.size() < 2) return out.subspan(out.size());
  out[0] = first;
  out[1] = second;
  return out.subspan(2);
}

}  // namespace

// ---- Zero-run packing ----

std::uint32_t byte_sum(std::span<const std::uint8_t> bytes, std::int64_t length) {
  if (length <= 0) return 0;
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(length), bytes.size());
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += bytes[i];
  return sum;
}

int zero_run_pack(std::span<std::uint8_t> out, std::span<const std::uint8_t> bytes) {
  if (out.size() < 2) return -1;
  std::size_t at = 2;
  bool overflow = false;
  const auto emit = [&](std::uint8_t b) {
    if (at < out.size()) {
      out[at] = b;
    } else {
      overflow = true;
    }
    ++at;
  };
  std::size_t i = 0;
  while (i < bytes.size() && !overflow) {
    if (bytes[i] != 0) {
      emit(bytes[i++]);
      continue;
    }
    std::size_t run = 0;
    while (i < bytes.size() && bytes[i] == 0) {
      ++run;
      ++i;
    }
    // Whole pieces of 256 zeros from the run's beginning, then the rest: one zero alone, or 0, 0, rest - 2.
    for (; run >= 256; run -= 256) {
      emit(0);
      emit(0);
      emit(254);
    }
    if (run == 1) {
      emit(0);
    } else if (run >= 2) {
      emit(0);
      emit(0);
      emit(static_cast<std::uint8_t>(run - 2));
    }
  }
  const std::size_t count = at - 2;
  if (overflow || count > 0xFFFF) return -1;
  store_u16le(out, 0, static_cast<std::uint16_t>(count));
  return static_cast<int>(count + 2);
}

int zero_run_unpack(std::span<std::uint8_t> out, std::span<const std::uint8_t> packed) {
  std::fill(out.begin(), out.end(), std::uint8_t{0});
  const std::int16_t count = load_s16le(packed, 0).value_or(0);
  if (count <= 0) return 0;
  const std::span<const std::uint8_t> input = packed.subspan(std::min<std::size_t>(2, packed.size()));
  // The count comes from the card: the stream must hold it.
  if (static_cast<std::size_t>(count) > input.size()) return -1;
  std::size_t o = 0;
  int zeros = 0;
  for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
    const std::uint8_t b = input[i];
    if (o >= out.size()) return -1;
    out[o++] = b;
    if (b != 0) {
      zeros = 0;
      continue;
    }
    if (++zeros < 2) continue;
    // Two zeros in a row: the next byte counts further zeros. It may be the byte just past the count, as the
    // console read it, but never past the stream.
    if (i + 1 >= input.size()) return -1;
    const std::size_t k = input[++i];
    if (k > out.size() - o) return -1;
    o += k;  // already zero
    zeros = 0;
  }
  return static_cast<int>(o);
}

void rebuild_check_bytes(std::span<std::uint8_t> game_state) {
  if (game_state.size() < save::kStateGameBytes) return;
  const field::BlockView view{game_state};
  // One fresh salt per entry, in entry order: each save and each load draws 1,024 values.
  for (int i = 0; i < field::kInventoryEntries; ++i) (void)field::inventory_refresh_check(view, i);
}

int zero_run_codec(int direction, std::span<std::uint8_t> packed, const SaveLiveBlocks& live) {
  std::vector<std::uint8_t> work(kSaveBlockBytes, 0);
  const auto copy_in = [&](std::span<const std::uint8_t> from, std::size_t at, std::size_t n) {
    if (from.size() >= n) std::copy_n(from.begin(), n, work.begin() + static_cast<std::ptrdiff_t>(at));
  };
  const auto copy_out = [&](std::span<std::uint8_t> to, std::size_t at, std::size_t n) {
    if (to.size() >= n) std::copy_n(work.begin() + static_cast<std::ptrdiff_t>(at), n, to.begin());
  };
  const bool has_game_state = live.game_state.size() >= save::kStateGameBytes;
  const std::span<std::uint8_t> check_bytes =
      has_game_state ? live.game_state.subspan(field::inv::kCheckBytes, field::kInventoryEntries)
                     : std::span<std::uint8_t>{};

  if (direction == 0) {
    copy_in(live.header, save::kStateHeader, save::kStateHeaderBytes);
    copy_in(live.status, save::kStateStatus, save::kStateStatusBytes);
    copy_in(live.stats, save::kStateStats, save::kStateStatsBytes);
    // The packed state carries zero check bytes; the live ones are drawn afresh.
    std::fill(check_bytes.begin(), check_bytes.end(), std::uint8_t{0});
    copy_in(live.game_state, save::kStateGame, save::kStateGameBytes);
    rebuild_check_bytes(live.game_state);
    copy_in(live.position, save::kStatePosition, save::kStatePositionBytes);
    return zero_run_pack(packed, std::span<const std::uint8_t>(work).first(save::kStateBytes));
  }

  // Decode fully before anything live is written, so a damaged stream leaves the game state as it was.
  if (zero_run_unpack(work, packed) < 0) return -1;
  copy_out(live.header, save::kStateHeader, save::kStateHeaderBytes);
  copy_out(live.status, save::kStateStatus, save::kStateStatusBytes);
  copy_out(live.stats, save::kStateStats, save::kStateStatsBytes);
  copy_out(live.game_state, save::kStateGame, save::kStateGameBytes);
  rebuild_check_bytes(live.game_state);
  copy_out(live.position, save::kStatePosition, save::kStatePositionBytes);
  return static_cast<int>(save::kStateBytes);
}

int ZeroRunCodec(int direction, std::span<std::uint8_t> packed) {
  return zero_run_codec(direction, packed, save_live_blocks());
}

// ---- Live blocks ----

SaveLiveBlocks save_live_blocks() {
  const MenuContext& ctx = menu_context();
  SaveLiveBlocks live;
  if (ctx.header != nullptr) live.header = {ctx.header, save::kHeaderBytes};
  if (ctx.status_records != nullptr) live.status = {ctx.status_records, save::kStateStatusBytes};
  if (ctx.stats_records != nullptr) live.stats = {ctx.stats_records, save::kStateStatsBytes};
  if (ctx.game_state != nullptr) live.game_state = {ctx.game_state, save::kStateGameBytes};
  if (auto* position = static_cast<std::uint8_t*>(game_context()->handoffs.find(kHandoffFieldPosition)))
    live.position = {position, save::kStatePositionBytes};
  return live;
}

// ---- Icon and position ----

void refresh_field_position() {
  HandoffStore& store = game_context()->handoffs;
  auto* state = store.find_as<FieldStateBlockBytes>(kHandoffFieldState);
  auto* position = static_cast<std::uint8_t*>(store.find(kHandoffFieldPosition));
  if (state == nullptr || position == nullptr) return;
  std::memcpy(position, state->data() + field::kLeaderRecordOffset, kLeaderBytes);
  std::memcpy(position + kLeaderBytes, state->data() + field::kFlagBitsOffset, kFlagBytes);
}

int save_icon_index(std::int32_t a, std::int16_t b) {
  const std::int32_t c = b * 104 / 1260;
  if (c < wrap32(std::int64_t{a} - 2)) return (wrap32((std::int64_t{a} - 3) * 15) / 57) & 15;
  return 16 + ((c * 15 / 104) & 15);
}

std::span<const std::uint8_t> save_icon_for_position(std::span<std::uint8_t> block) {
  static std::array<std::uint8_t, save::kIconBytes> icon{};
  refresh_field_position();
  const auto* state = game_context()->handoffs.find_as<FieldStateBlockBytes>(kHandoffFieldState);
  if (state == nullptr) return {};
  const std::int32_t a = load_s32le(state->span(), kIconProgressWord).value_or(0);
  const std::int16_t b = load_s16le(state->span(), kIconMapWord).value_or(0);
  const int index = save_icon_index(a, b);

  DiscLoader& loader = menu_runtime_files();
  const std::uint32_t size = loader.entry_size(kIconFile);
  if (size == 0) return {};
  std::vector<std::uint8_t> file(size, 0);
  if (!loader.read_entry(file, kIconFile, 0)) return {};
  const auto table = disc::slz_load_entry(file, 0, 0);
  if (!table || table->size() <= 7) return {};
  const std::int32_t offset = load_s32le(*table, static_cast<std::size_t>(index / kIconsPerGroup) * 4).value_or(-1);
  if (offset < 0 || static_cast<std::size_t>(offset) >= table->size()) return {};
  const auto group = disc::slz_load_entry(*table, static_cast<std::uint64_t>(offset), 0);
  if (!group || group->size() < kIconGroupMinBytes) return {};

  const std::size_t i = static_cast<std::size_t>(index % kIconsPerGroup);
  std::copy_n(group->begin() + static_cast<std::ptrdiff_t>(kIconGroupPalettes + kIconPaletteBytes * i),
              kIconPaletteBytes, icon.begin());
  // The group stores the three frames interleaved by 8-byte units.
  for (int f = 0; f < kIconFrames; ++f) {
    for (int u = 0; u < kIconUnitsPerFrame; ++u) {
      const std::size_t from = kIconGroupFrames + 384 * i + kIconUnitBytes * static_cast<std::size_t>(3 * u + f);
      const std::size_t to = kIconPaletteBytes + kIconFrameBytes * static_cast<std::size_t>(f) +
                             kIconUnitBytes * static_cast<std::size_t>(u);
      std::copy_n(group->begin() + static_cast<std::ptrdiff_t>(from), kIconUnitBytes,
                  icon.begin() + static_cast<std::ptrdiff_t>(to));
    }
  }
  // The template: the builder overwrites all but bytes 608-639 and the bytes past the packed state.
  const std::size_t n = std::min({group->size() - kIconGroupTemplate, kSaveBlockBytes, block.size()});
  std::copy_n(group->begin() + static_cast<std::ptrdiff_t>(kIconGroupTemplate), n, block.begin());
  return icon;
}

std::array<std::uint8_t, 4> save_member_summary(std::span<const std::uint8_t> status, int index) {
  std::array<std::uint8_t, 4> entry{};
  if (index < 0 || index >= kPartySlots) return entry;
  const std::size_t base = static_cast<std::size_t>(index) * kMemberStatusSize;
  const std::int16_t id = load_s16le(status, base).value_or(0);
  entry[0] = id > 0 ? static_cast<std::uint8_t>(id & 0xFF) : std::uint8_t{0};
  entry[1] = runtime::load_u8(status, base + kStatusCondition).value_or(0);
  const std::uint16_t level = load_u16le(status, base + kStatusLevel).value_or(0);
  store_u16le(entry, 2, level);
  return entry;
}

// ---- Title pieces ----

namespace {

// The digit table: 10 two-byte codes from the disc, else the Shift JIS full-width digits.
std::array<std::uint8_t, 20> digit_table() {
  std::array<std::uint8_t, 20> table{};
  if (console_bytes(kDigitTableText, table)) return table;
  for (int d = 0; d < 10; ++d) {
    table[static_cast<std::size_t>(2 * d)] = kDigitLead;
    table[static_cast<std::size_t>(2 * d + 1)] = static_cast<std::uint8_t>(kDigitZeroTrail + d);
  }
  return table;
}

}  // namespace

std::span<std::uint8_t> font_digit(int number, std::span<std::uint8_t> out) {
  const auto table = digit_table();
  const std::size_t d = static_cast<std::size_t>(((number % 10) + 10) % 10);
  return put_code(out, table[2 * d], table[2 * d + 1]);
}

std::span<std::uint8_t> font_digits2(int number, std::span<std::uint8_t> out) {
  const int n = ((number % 100) + 100) % 100;
  return font_digit(n % 10, font_digit(n / 10, out));
}

std::span<std::uint8_t> font_number(int number, std::span<std::uint8_t> out) {
  const int n = number < 0 ? 0 : number % 1000;
  if (n >= 100) out = font_digit(n / 100, out);
  if (n >= 10) out = font_digit((n / 10) % 10, out);
  return font_digit(n % 10, out);
}

std::span<std::uint8_t> name_font_codes(std::span<const std::uint8_t> codes, std::span<std::uint8_t> out) {
  const std::span<const std::uint8_t> table = menu_table_record(kNameGlyphEntry);
  for (const std::uint8_t c : codes) {
    if (c == 0) break;
    const std::size_t at = (static_cast<std::size_t>(c) - 1) * kNameGlyphStride;
    if (at + 2 > table.size()) continue;  // no glyph entry for this code
    out = put_code(out, table[at], table[at + 1]);
  }
  return out;
}

std::int32_t& save_list_highest_serial() {
  static std::int32_t highest = 0;
  return highest;
}

// ---- Build ----

namespace {

// The leader: the last status record whose character id equals GameHeader byte 69 + 1.
struct LeaderSummary {
  std::array<std::uint8_t, kLeaderNameCodes> name{};
  std::uint16_t level = 0;
};

LeaderSummary find_leader(const SaveLiveBlocks& live) {
  LeaderSummary leader;
  const int wanted = runtime::load_u8(live.header, save::kHeaderSecondHero).value_or(0) + 1;
  for (int k = 0; k < kPartySlots; ++k) {
    const std::size_t status_at = static_cast<std::size_t>(k) * kMemberStatusSize;
    if (load_s16le(live.status, status_at).value_or(0) != wanted) continue;
    // A name field need not end in a zero: convert a zero-terminated copy of its 20 bytes.
    std::array<std::uint8_t, kStatsNameBytes + 1> text{};
    const std::size_t stats_at = static_cast<std::size_t>(k) * kMemberStatsSize + kStatsName;
    if (runtime::range_fits(live.stats.size(), stats_at, kStatsNameBytes))
      std::copy_n(live.stats.begin() + static_cast<std::ptrdiff_t>(stats_at), kStatsNameBytes, text.begin());
    leader.name.fill(0);
    (void)menu_font_codes(text.data(), leader.name.data(), kLeaderNameCodes);
    leader.level = load_u16le(live.status, status_at + kStatusLevel).value_or(0);
  }
  return leader;
}

// Appends a piece of title text: a piece that begins with '%' is a directive and appends nothing.
void append_piece(TextBuilder& builder, const std::string& piece) { text_builder_append(builder, piece.c_str()); }

// The two-byte codes written by a piece writer, as a string.
template <typename Writer>
std::string codes_of(Writer write) {
  std::array<std::uint8_t, 64> buffer{};
  const std::span<std::uint8_t> rest = write(std::span<std::uint8_t>(buffer));
  return std::string(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(buffer.size() - rest.size()));
}

void write_title(std::span<std::uint8_t> block, int file_number, std::uint32_t minutes, const LeaderSummary& leader) {
  TextBuilder builder;
  text_builder_init(builder);
  text_builder_set(builder, console_string(kTitlePrefixText).c_str());
  const std::string separator = console_string(kSeparatorText);
  const int hours = minutes >= kHourCapMinutes ? kHourCap : static_cast<int>(minutes / 60);
  append_piece(builder, codes_of([&](auto out) { return font_digits2(file_number, out); }));
  append_piece(builder, separator);
  append_piece(builder, codes_of([&](auto out) { return font_number(hours, out); }));
  append_piece(builder, console_string(kHourMinuteText));
  append_piece(builder, codes_of([&](auto out) { return font_digits2(static_cast<int>(minutes % 60), out); }));
  append_piece(builder, separator);
  append_piece(builder, codes_of([&](auto out) { return name_font_codes(leader.name, out); }));
  append_piece(builder, console_string(kLevelPrefixText));
  append_piece(builder, codes_of([&](auto out) { return font_number(leader.level, out); }));
  // The title ends at the zero bytes before the icon: a longer text is cut there, never into the icon.
  const std::size_t length = std::min(std::strlen(builder.c_str()), save::kTitleRoom);
  std::copy_n(builder.text.begin(), length, block.begin() + static_cast<std::ptrdiff_t>(save::kTitle));
}

}  // namespace

int save_block_make(std::span<std::uint8_t> block, const SaveLiveBlocks& live, int file_number) {
  if (block.size() < kSaveBlockBytes) return -1;
  block = block.first(kSaveBlockBytes);
  const LeaderSummary leader = find_leader(live);

  std::span<const std::uint8_t> icon;
  if (menu_text_mode() == kMenuTextField) icon = save_icon_for_position(block);

  std::fill_n(block.begin(), save::kHeadBytes, std::uint8_t{0});
  block[save::kMagic] = 'S';
  block[save::kMagic + 1] = 'C';
  std::array<std::uint8_t, 1> flag{kDefaultIconFlag};
  (void)console_bytes(kIconFlagText, flag);
  block[save::kIconFlag] = flag[0];
  block[save::kBlockCount] = 1;

  const std::uint32_t minutes = load_u32le(live.header, save::kHeaderPlayMinutes).value_or(0);
  write_title(block, file_number, minutes, leader);

  const std::span<std::uint8_t> icon_out = block.subspan(save::kIcon, save::kIconBytes);
  if (icon.size() >= save::kIconBytes) {
    std::copy_n(icon.begin(), save::kIconBytes, icon_out.begin());
  } else if (!console_bytes(kFallbackIconText, icon_out)) {
    std::fill(icon_out.begin(), icon_out.end(), std::uint8_t{0});
  }

  // The summary frame.
  const std::span<std::uint8_t> identity = block.subspan(save::kIdentity, save::kIdentityBytes);
  if (!console_bytes(kIdentityText, identity)) std::fill(identity.begin(), identity.end(), std::uint8_t{0});
  std::fill_n(block.begin() + save::kSummarySum, save::kStoredLength - save::kSummarySum, std::uint8_t{0});
  store_u32le(block, save::kPlayMinutes, minutes);
  store_u32le(block, save::kBattles, load_u32le(live.header, save::kHeaderBattles).value_or(0));
  for (std::size_t i = 0; i < 16; ++i)
    block[save::kColours + i] = runtime::load_u8(live.header, save::kHeaderColours + i).value_or(0);
  for (int k = 0; k < kPartySlots; ++k) {
    const auto entry = save_member_summary(live.status, k);
    std::copy(entry.begin(), entry.end(), block.begin() + static_cast<std::ptrdiff_t>(save::kParty + 4 * k));
  }
  store_u32le(block, save::kSerial, static_cast<std::uint32_t>(save_list_highest_serial()) + 1u);
  std::copy(leader.name.begin(), leader.name.end(), block.begin() + static_cast<std::ptrdiff_t>(save::kLeaderName));

  // The save counter grows before packing, so the saved header holds the new count.
  const std::uint32_t counter = load_u32le(live.header, save::kHeaderSaveCounter).value_or(0);
  store_u32le(live.header, save::kHeaderSaveCounter, counter + 1u);

  if (live.header.size() >= save::kHeaderBytes) {
    std::copy_n(live.header.begin() + static_cast<std::ptrdiff_t>(save::kStateHeaderBytes), save::kHeaderTailBytes,
                block.begin() + static_cast<std::ptrdiff_t>(save::kHeaderTail));
  } else {
    std::fill_n(block.begin() + save::kHeaderTail, save::kHeaderTailBytes, std::uint8_t{0});
  }

  // A state that does not fit one block is refused: a cut block would read as saved. The counter goes back.
  const int packed = zero_run_codec(0, block.subspan(save::kPackedCount), live);
  if (packed < 0) {
    store_u32le(live.header, save::kHeaderSaveCounter, counter);
    return -1;
  }
  const int length = static_cast<int>(save::kPackedCount) + packed;
  store_u16le(block, save::kStoredLength, static_cast<std::uint16_t>(length));

  store_u32le(block, save::kBlockSum, byte_sum(block, length));
  store_u32le(block, save::kSummarySum, byte_sum(block.subspan(save::kSummary, save::kSummaryBytes), 128));
  return length;
}

int save_block_build(title::MemcardManager& cards, std::span<std::uint8_t> block, int card_slot, int file_slot) {
  title::MemcardChannel* ch = card_slot_record(cards, card_slot);
  if (ch == nullptr || file_slot < 0 || file_slot >= title::kCardListPositions || block.size() < kSaveBlockBytes)
    return -1;
  if (!card_slot_ready_to_post(cards, card_slot)) return -1;
  const int number = ch->save_list[static_cast<std::size_t>(file_slot)];
  const int length = save_block_make(block, save_live_blocks(), number < 0 ? -number : number);
  if (length < 0) return -1;
  if (!title::memcard_post_write(*ch, file_slot, block.first(kSaveBlockBytes), length)) return -1;
  return length;
}

// ---- Check and load ----

bool save_summary_valid(std::span<const std::uint8_t> frame) {
  if (frame.size() < save::kSummaryBytes) return false;
  std::array<std::uint8_t, save::kIdentityBytes> identity{};
  if (!console_bytes(kIdentityText, identity)) return false;
  if (!std::equal(identity.begin(), identity.end(), frame.begin())) return false;
  if (load_u16le(frame, save::kFrameMarker).value_or(0) != save::kWrittenMarker) return false;
  std::array<std::uint8_t, save::kSummaryBytes> copy{};
  std::copy_n(frame.begin(), save::kSummaryBytes, copy.begin());
  std::fill_n(copy.begin() + save::kFrameSummarySum, 4, std::uint8_t{0});
  std::fill_n(copy.begin() + save::kFrameMarker, 2, std::uint8_t{0});
  return byte_sum(copy, save::kSummaryBytes) == load_u32le(frame, save::kFrameSummarySum).value_or(0);
}

bool save_summary_valid_at(const title::MemcardManager& cards, int card_slot, int file_slot) {
  if (card_slot < 0 || card_slot >= title::kCardChannels || file_slot < 0 || file_slot >= title::kCardListPositions)
    return false;
  return save_summary_valid(
      cards.channels[static_cast<std::size_t>(card_slot)].headers[static_cast<std::size_t>(file_slot)]);
}

int save_block_unpack(std::span<std::uint8_t> block, const SaveLiveBlocks& live) {
  if (block.size() < kSaveBlockBytes) return -2;
  const std::int16_t length = load_s16le(block, save::kStoredLength).value_or(0);
  const std::uint32_t stored_sum = load_u32le(block, save::kBlockSum).value_or(0);
  std::fill_n(block.begin() + save::kSummarySum, save::kStoredLength - save::kSummarySum, std::uint8_t{0});
  if (byte_sum(block, length) != stored_sum) return -2;
  // The stored length and the packed count come from the card: the packed bytes must lie inside the summed part
  // of the block, or bytes no sum covers would reach the game state.
  const std::int16_t count = load_s16le(block, save::kPackedCount).value_or(0);
  if (length < static_cast<std::int16_t>(save::kPacked) || static_cast<std::size_t>(length) > kSaveBlockBytes ||
      count < 0 || static_cast<std::size_t>(count) > static_cast<std::size_t>(length) - save::kPacked)
    return -2;
  // Decode and check before the header tail is written, so a refused block changes nothing.
  std::vector<std::uint8_t> work(kSaveBlockBytes, 0);
  if (zero_run_unpack(work, block.subspan(save::kPackedCount)) < 0) return -2;
  if (live.header.size() >= save::kHeaderBytes)
    std::copy_n(block.begin() + static_cast<std::ptrdiff_t>(save::kHeaderTail), save::kHeaderTailBytes,
                live.header.begin() + static_cast<std::ptrdiff_t>(save::kStateHeaderBytes));
  if (zero_run_codec(1, block.subspan(save::kPackedCount), live) < 0) return -2;
  return 1;
}

int save_block_load(title::MemcardManager& cards, int card_slot, int file_slot) {
  title::MemcardChannel* ch = card_slot_record(cards, card_slot);
  if (ch == nullptr || ch->status != title::kCardStatusReady) return -1;
  if ((ch->flags & title::kCardRequest) != 0) return 0;
  const std::span<std::uint8_t> block = ch->transfer;
  if (block.size() < kSaveBlockBytes || file_slot < 0 || file_slot >= title::kCardListPositions) return -2;
  if (!ap::verify_save(title::memcard_image_path(card_slot), file_slot, block.first(kSaveBlockBytes),
                       static_cast<int>(kSaveBlockBytes)))
    return -2;
  return save_block_unpack(block, save_live_blocks());
}

}  // namespace kv::game::menu
