// Party building at battle start and the party buffers.
#include "game/battle/units/party_loader.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "disc/slz.h"
#include "game/battle/core/battle_debug.h"
#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_objects.h"
#include "game/battle/core/battle_startup.h"
#include "game/battle/core/globals_reads.h"
#include "game/battle/core/task_table.h"
#include "game/battle/members/party_factory.h"
#include "game/battle/scene/stage.h"
#include "game/battle/scene/tex_cache.h"
#include "game/battle/units/member_status.h"
#include "game/battle/units/party_unit.h"
#include "game/battle/units/unit_base.h"
#include "psyq/gpu_library.h"
#include "runtime/base/bytes.h"
#include "runtime/base/log.h"
#include "runtime/host/disc_loader.h"
#include "runtime/host/texture_upload.h"

namespace kv::game::battle {

namespace {

using runtime::ByteSpan;
using runtime::tail_from;
using runtime::u16le_or_zero;
using runtime::u32le_or_zero;
using runtime::u8_or_zero;

// ---- Fixed tables of the program ----

struct CharacterRow {
  std::int8_t byte3;  // -1 = leave byte 3 of the stats record alone
  // The two widths are halves and the height is whole. build_party_unit copies all three to the
  // unit unchanged.
  std::int16_t half_width, height, half_depth;
  std::int32_t speed;  // 1.12 per tick
  std::int32_t reach_height;
  // False for ids 2, 3, 8 and 11, the same ids for which killer_value_table returns 0. A new
  // character with killer moves needs this flag, a value table and a case in killer_file_address.
  bool killer_moves;
};

using runtime::kFx12One;

// Row i belongs to character id i + 1, so {10, 16, 32, 20, ...} at index 7 is id 8. character_row
// does the shift; the row order must not change.
constexpr std::array<CharacterRow, 12> kCharacters{{
    {1, 24, 44, 24, 15 * kFx12One, 24, true},
    {9, 24, 40, 24, 12 * kFx12One, 21, false},
    {11, 24, 39, 24, 11 * kFx12One, 20, false},
    {-1, 24, 46, 24, 17 * kFx12One, 24, true},
    {-1, 24, 40, 24, 16 * kFx12One, 24, true},
    {-1, 22, 43, 22, 15 * kFx12One, 21, true},
    {-1, 26, 44, 24, 14 * kFx12One, 24, true},
    {10, 16, 32, 20, 11 * kFx12One, 20, false},
    {-1, 20, 42, 22, 13 * kFx12One, 22, true},
    {-1, 24, 42, 24, 15 * kFx12One, 24, true},
    {12, 24, 48, 24, 13 * kFx12One, 21, false},
    {-1, 24, 38, 24, 16 * kFx12One, 24, true},
}};

// Indexed by id - 1 like kCharacters. build_party_unit adds 16 to each size and rounds up to a
// multiple of 4: 864 becomes 880 and 868 becomes 884.
constexpr std::array<std::int32_t, 12> kWorkAreaBytes{864, 864, 864, 864, 864, 868, 904, 864, 864, 880, 864, 872};

// Null for an id outside 1..12, which callers must test before they read a row.
const CharacterRow* character_row(std::int32_t id) {
  return id >= 1 && id <= 12 ? &kCharacters[static_cast<std::size_t>(id - 1)] : nullptr;
}

// Killer-move value table of a character (0 = none).
std::uint32_t killer_value_table(std::int32_t id) {
  // Each table holds 4 bytes per move, two 16-bit distances, with moves numbered from 1.
  // build_party_unit therefore reads move n at table + 4n - 4 and table + 4n - 2.
  switch (id) {
    case 1:
      return 0x8006B220u;
    case 4:
      return 0x8006B258u;
    case 5:
      return 0x8006D4B8u;
    case 6:
      return 0x8006B298u;
    case 7:
      return 0x8006B2CCu;
    case 9:
      return 0x8006B300u;
    case 10:
      return 0x8006B330u;
    case 12:
      return 0x8006B358u;
    default:
      return 0;
  }
}

// Address of the killer-move file entry of move n (w = 1 when the weapon's variant is 0); 0 = no files.
std::uint32_t killer_file_address(std::int32_t id, std::int32_t n, std::int32_t w) {
  // Entries are 16 bits wide, so move n lies 2n bytes past the base. Character 1 with move 2 and w
  // = 1 gives 0x8008517E + 4 + 24 = 0x8008519A.
  const std::int64_t m = 2 * static_cast<std::int64_t>(n);
  std::int64_t at = 0;
  switch (id) {
    case 1:
      at = 0x8008517E + m + 24 * w;
      break;
    case 4:
      at = 0x80084F1E + m;
      break;
    case 5:
      // The row for w = 1 lies 20 bytes below this base, while characters 1 and 7 have theirs
      // above it. The sign differs on purpose between the cases, so they cannot share one formula.
      at = 0x80084F46 + m - 20 * w;
      break;
    case 6:
      at = 0x80084F5A + m;
      break;
    case 7:
      at = 0x80084F6E + m + 20 * w;
      break;
    case 9:
      at = 0x80084F0A + m;
      break;
    case 10:
      at = 0x80084F96 + m;
      break;
    case 12:
      at = 0x80084FA6 + m;
      break;
    default:
      return 0;
  }
  return static_cast<std::uint32_t>(at);
}

// Bits of the equipment effect table for an effect code 105..250, word 0, 1 and 2.
std::array<std::uint32_t, 3> equipment_effect_bits(std::int32_t code) {
  // A code without a case leaves all three words 0. Codes such as 111, 114 and 120 set no bit here
  // and act only through apply_effect_code. The bits are not gapless: no case sets 0x400000 of
  // word 0, nor 0x40 and 0x800 of word 1, so a bit can't be computed from the code's position in
  // the list.
  std::array<std::uint32_t, 3> w{};
  switch (code) {
    case 105:
      w[0] = 0x1;
      break;
    case 106:
      w[0] = 0x2;
      break;
    case 107:
      w[0] = 0x4;
      break;
    case 108:
      w[0] = 0x8;
      break;
    case 109:
      w[0] = 0x10;
      break;
    case 110:
      w[0] = 0x20;
      break;
    case 112:
      w[0] = 0x40;
      break;
    case 113:
      w[0] = 0x80;
      break;
    case 115:
      w[0] = 0x100;
      break;
    case 116:
      w[0] = 0x200;
      break;
    case 117:
      w[0] = 0x400;
      break;
    case 118:
      w[0] = 0x800;
      break;
    case 119:
      w[0] = 0x1000;
      break;
    case 123:
      w[0] = 0x2000;
      break;
    // Two codes share one bit here, as do 151 and 211 below, and 172, 204 and 208. Code that tests
    // the flags later can't tell which of them set it.
    case 124:
    case 125:
      w[0] = 0x4000;
      break;
    case 126:
      w[0] = 0x8000;
      break;
    case 133:
      w[0] = 0x10000;
      break;
    case 134:
      w[0] = 0x20000;
      break;
    case 137:
      w[0] = 0x40000;
      break;
    case 140:
      w[0] = 0x80000;
      break;
    case 142:
      w[0] = 0x100000;
      break;
    case 143:
      w[0] = 0x200000;
      break;
    case 148:
      w[0] = 0x800000;
      break;
    case 149:
      w[0] = 0x1000000;
      break;
    case 151:
    case 211:
      w[0] = 0x2000000;
      break;
    case 152:
      w[0] = 0x4000000;
      break;
    case 153:
      w[0] = 0x8000000;
      break;
    // The one code that sets two bits, those of 153 in word 0 and of 197 in word 1, so an item
    // with it counts as having both effects.
    case 203:
      w[0] = 0x8000000;
      w[1] = 0x400000;
      break;
    case 154:
      w[0] = 0x10000000;
      break;
    case 155:
      w[0] = 0x20000000;
      break;
    case 159:
      w[0] = 0x40000000;
      break;
    case 160:
      w[0] = 0x80000000u;
      break;
    case 161:
      w[1] = 0x1;
      break;
    case 162:
      w[1] = 0x2;
      break;
    case 163:
      w[1] = 0x4;
      break;
    case 164:
      w[1] = 0x8;
      break;
    case 165:
      w[1] = 0x10;
      break;
    case 166:
      w[1] = 0x20;
      break;
    case 169:
      w[1] = 0x80;
      break;
    case 171:
      w[1] = 0x100;
      break;
    case 172:
    case 204:
    case 208:
      w[1] = 0x200;
      break;
    case 174:
      w[1] = 0x400;
      break;
    case 179:
      w[1] = 0x1000;
      break;
    case 180:
      w[1] = 0x2000;
      break;
    case 181:
      w[1] = 0x4000;
      break;
    case 182:
      w[1] = 0x8000;
      break;
    case 183:
      w[1] = 0x10000;
      break;
    case 186:
      w[1] = 0x20000;
      break;
    case 187:
      w[1] = 0x40000;
      break;
    case 191:
      w[1] = 0x80000;
      break;
    case 194:
      w[1] = 0x100000;
      break;
    case 196:
      w[1] = 0x200000;
      break;
    case 197:
      w[1] = 0x400000;
      break;
    case 198:
      w[1] = 0x800000;
      break;
    case 199:
      w[1] = 0x1000000;
      break;
    case 200:
      w[1] = 0x2000000;
      break;
    case 201:
      w[1] = 0x4000000;
      break;
    case 207:
      w[1] = 0x8000000;
      break;
    case 210:
      w[1] = 0x10000000;
      break;
    case 213:
      w[1] = 0x20000000;
      break;
    case 214:
      w[1] = 0x40000000;
      break;
    case 216:
      w[1] = 0x80000000u;
      break;
    case 217:
      w[2] = 0x1;
      break;
    case 218:
      w[2] = 0x2;
      break;
    case 220:
      w[2] = 0x4;
      break;
    case 221:
      w[2] = 0x8;
      break;
    case 222:
      w[2] = 0x10;
      break;
    case 223:
      w[2] = 0x20;
      break;
    case 224:
      w[2] = 0x40;
      break;
    case 225:
      w[2] = 0x80;
      break;
    case 226:
      w[2] = 0x100;
      break;
    case 228:
      w[2] = 0x200;
      break;
    case 229:
      w[2] = 0x400;
      break;
    case 230:
      w[2] = 0x800;
      break;
    case 231:
      w[2] = 0x1000;
      break;
    case 232:
      w[2] = 0x2000;
      break;
    case 233:
      w[2] = 0x4000;
      break;
    case 234:
      w[2] = 0x8000;
      break;
    case 235:
      w[2] = 0x10000;
      break;
    case 237:
      w[2] = 0x20000;
      break;
    case 240:
      w[2] = 0x40000;
      break;
    case 241:
      w[2] = 0x80000;
      break;
    case 242:
      w[2] = 0x100000;
      break;
    case 243:
      w[2] = 0x200000;
      break;
    case 244:
      w[2] = 0x400000;
      break;
    case 248:
      w[2] = 0x800000;
      break;
    case 250:
      w[2] = 0x1000000;
      break;
    default:
      break;
  }
  return w;
}

// ---- Percentages and clamps ----

// v + trunc(v x p / 100).
std::int64_t percent(std::int64_t v, std::int64_t p) { return v + v * p / 100; }

// The clamp runs on 64 bits before the narrowing, so a large intermediate product is limited
// instead of wrapping.
std::int32_t clamp_to(std::int64_t v, std::int64_t lo, std::int64_t hi) {
  return static_cast<std::int32_t>(std::clamp(v, lo, hi));
}

// Fields changed by the party-wide modifiers and the equipment effects: the HP and MP offsets of unit_base.h,
// battle_objects.h and member_status.h, and the base values of the six stats (each two bytes past the one loaded).
constexpr std::size_t kAttackBase = 44, kDefenceBase = 50, kEvasionBase = 56, kAccuracyBase = 62, kSpellPowerBase = 68,
                      kLuckBase = 74;

// v is the new maximum itself, not an amount to add: callers pass the finished sum. Only the upper
// end is limited, so a caller that can go below 1 must set its own floor, as apply_party_modifiers
// does.
void max_hp_add(UnitStats& s, std::int64_t v) {
  s.set_s32(kStatsHpMax, static_cast<std::int32_t>(std::min<std::int64_t>(v, 9999)));
}
// Works on the current maximum, so repeated calls compound: 1000 raised by 20 twice gives 1200,
// then 1440. From 9000 the result 10800 is cut to 9999.
void max_hp_percent(UnitStats& s, std::int32_t p) { max_hp_add(s, percent(s.s32(kStatsHpMax), p)); }
// Like max_hp_add, this stores v as the new maximum. The cap is 999, and there is no floor.
void max_mp_set(UnitStats& s, std::int64_t v) {
  s.set_s16(kStatsMpMax, static_cast<std::int16_t>(std::min<std::int64_t>(v, 999)));
}
void max_mp_percent(UnitStats& s, std::int32_t p) { max_mp_set(s, percent(s.s16(kStatsMpMax), p)); }
// A stat of the 0..9999 kind changed by p %.
void stat_percent(UnitStats& s, std::size_t off, std::int32_t p) {
  // The division truncates toward zero, so small stats lose less than the exact share: 33 at -5 %
  // is 33 + (-165 / 100) = 32.
  s.set_s16(off, static_cast<std::int16_t>(clamp_to(percent(s.s16(off), p), 0, 9999)));
}
// attack x 2: a 16-bit result that is negative becomes 0, above 9999 becomes 9999.
void attack_double(UnitStats& s) {
  // The product is cut to 16 bits before the clamp, so the result depends on the wrap: 6000 gives
  // 12000 and then 9999, but 20000 gives 40000, which reads as -25536 and ends as 0. Clamping the
  // wide product instead would change that.
  const auto doubled = static_cast<std::int16_t>(static_cast<std::uint16_t>(s.s16(kAttackBase)) * 2u);
  s.set_s16(kAttackBase, static_cast<std::int16_t>(std::clamp<std::int32_t>(doubled, 0, 9999)));
}

// ---- Disc reads ----

enum class EntryRead { kOk, kMissing, kUnusable, kBad };

// Reads archive entry e and unpacks its first SLZ block into out. A size the entry cannot have (one that does not
// fit a signed 32-bit count, which the console takes for a negative size, or one that reaches past the disc so
// the read fails) cannot be used: the caller treats the entry as missing.
EntryRead read_packed_entry(std::int32_t e, std::size_t minimum, std::vector<std::uint8_t>& out) {
  // An entry number of 0 or less and a missing loader both end as size 0, and so as kMissing,
  // before the loader is touched.
  DiscLoader* loader = battle_globals().disc_loader;
  const std::uint32_t size = (e > 0 && loader != nullptr) ? loader->entry_size(e) : 0;
  if (size == 0) return EntryRead::kMissing;
  if (size > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) return EntryRead::kUnusable;
  std::vector<std::uint8_t> packed(size, 0);
  if (!loader->read_entry(packed, e, 0)) return EntryRead::kUnusable;
  auto unpacked = disc::slz_load_entry(packed, 0, 0);
  // minimum is the size of the header that the caller reads at fixed offsets; a shorter block
  // counts as bad. out is written only on kOk, so after any other result it still has its former
  // contents.
  if (!unpacked || unpacked->size() < minimum) return EntryRead::kBad;
  out = std::move(*unpacked);
  return EntryRead::kOk;
}

void report_missing_sprite_entry(std::int32_t id) {
  const std::string number = std::to_string(id);
  runtime::warn_once("battle-party-party data entry for character " + number,
                     "battle: not ported yet: party data entry for character " + number);
}

// ---- Images of the main sprite file ----

// Whether the image section at offset holds an image (offset non-zero, byte +8 bit 1 clear).
bool holds_image(ByteSpan file, std::uint32_t section) {
  // The bounds test comes before the flag test because u8_or_zero gives 0 past the end, which
  // would otherwise pass as a clear bit.
  return section != 0 && section < file.size() && (u8_or_zero(file, std::uint64_t{section} + 8) & 0x2) == 0;
}

// The two values returned by the uploads. load_sprite_file keeps their low 16 bits in the unit and
// its sprite set.
struct UploadedImage {
  std::int32_t clut = 0;
  std::int32_t tpage = 0;
};

// A section starts with two 32-bit offsets relative to itself: the palette, then the pixel block.
// The palette is a 32-bit colour count followed by its colours. The pixel block is a 16-bit width
// and height followed by the pixels. The sums are 64-bit so that a huge offset can't wrap back
// into the file.
UploadedImage upload_section_image(ByteSpan file, std::uint32_t section, int x, int y, int clut_y) {
  const std::uint64_t palette = std::uint64_t{section} + u32le_or_zero(file, section);
  const std::uint64_t block = std::uint64_t{section} + u32le_or_zero(file, std::uint64_t{section} + 4);
  std::array<std::uint16_t, 256> table{};
  const auto count = static_cast<std::int32_t>(u32le_or_zero(file, palette));
  // An offset past the file is pulled back to the file's end, where each read gives 0, so a
  // damaged section yields an all-zero palette instead of a read out of bounds.
  span_build_clut(table.data(), file, palette > file.size() ? file.size() : static_cast<std::size_t>(palette + 4),
                  count);
  UploadedImage out;
  out.clut = party_upload_clut(table.data(), 0, clut_y);
  const std::size_t pixels = block > file.size() ? file.size() : static_cast<std::size_t>(block + 4);
  out.tpage = span_upload_image(file, pixels, 0, 0, x, y, u16le_or_zero(file, block), u16le_or_zero(file, block + 2));
  return out;
}

// Besides guarding null, the 0 marks an empty slot: PartyLoader::update builds only slots whose id
// is above 0.
std::int32_t character_id(const UnitStats* stats) { return stats != nullptr ? stats->s16(0) : 0; }

// ---- Steps of build_party_unit ----

void load_killer_moves(PartyUnit& unit, int a, std::int32_t id) {
  PartyBuffers& buffers = party_buffers();
  // w is 1 for the plain weapon and 0 for a variant. stats_from_equipment must already have set
  // weapon_variant, which is why build_party_unit calls it before this function.
  const std::int32_t w = unit.weapon_variant == 0 ? 1 : 0;
  for (int k = 0; k < 4; ++k) {
    const auto ks = static_cast<std::size_t>(k);
    // Bytes 204..207 of the member record hold the move number of each of the four slots, with 0
    // for an empty one.
    const std::int32_t n = member_u8(unit.member, 204 + ks);
    if (n == 0) continue;
    const std::uint32_t address = killer_file_address(id, n, w);
    if (address == 0) continue;
    std::int32_t f = battle_image_u16(address);
    if (id == 1) {
      const std::int32_t proficiency = unit.move_proficiency[ks];
      // Once the proficiency has passed 199, bit 0 of hero_upgrade stays set until
      // party_buffers_reset. A later build then takes the upgraded file even if the proficiency it
      // reads is lower. The fixed numbers replace the one from the table.
      if (n == 2 && (proficiency > 199 || (buffers.hero_upgrade & 1) != 0)) {
        f = w != 0 ? 2240 : 2162;
        if (proficiency > 199) buffers.hero_upgrade |= 1;
      } else if (n == 8 && (proficiency >= 100 || (buffers.hero_upgrade & 2) != 0)) {
        f = w != 0 ? 2247 : 2168;
        if (proficiency >= 100) buffers.hero_upgrade |= 2;
      }
    }
    if (f < 1) continue;
    std::vector<std::uint8_t> bytes;
    // 56 bytes cover the fixed header: four section offsets at 0..15, the parameter and growth
    // data from 16 to 39, and four more offsets at 40..55.
    const EntryRead read = read_packed_entry(f, 56, bytes);
    if (read == EntryRead::kUnusable) {
      runtime::warn_once("battle-party-move entry " + std::to_string(f),
                         "battle: party killer-move entry " + std::to_string(f) + " has an unusable size");
    }
    // A move that can't be read is skipped and the other slots still load. The fields of this slot
    // are then left as they were.
    if (read != EntryRead::kOk) continue;
    std::vector<std::uint8_t>& kept = buffers.move_file[static_cast<std::size_t>(a)][ks];
    // The buffer must outlive the unit's use of the move, because the spans set below point into
    // it. Replacing or clearing this vector while a unit still uses them would leave them
    // dangling.
    kept = std::move(bytes);
    const ByteSpan file = kept;
    // The sections are stored in reverse, four slots to a row: for slot 1, section 0 goes to index
    // 4 * 3 + 1 = 13 and section 3 to index 1.
    for (std::size_t s = 0; s < 4; ++s)
      unit.move_section[4 * (3 - s) + ks] = tail_from(file, u32le_or_zero(file, 4 * s));
    unit.move_params[ks] = {tail_from(file, 16), tail_from(file, 24)};
    unit.move_growth[ks] = tail_from(file, 32);
    for (std::size_t j = 0; j < 4; ++j) unit.move_extra[ks][j] = tail_from(file, u32le_or_zero(file, 40 + 4 * j));
    const std::uint64_t section3 = u32le_or_zero(file, 12);
    // The palette offset is the first word of section 3 and is relative to that section, hence the
    // addition.
    const std::uint64_t palette = section3 + u32le_or_zero(file, section3);
    std::array<std::uint16_t, 256> table{};
    span_build_clut(table.data(), file, palette > file.size() ? file.size() : static_cast<std::size_t>(palette + 4),
                    static_cast<std::int32_t>(u32le_or_zero(file, palette)));
    // Each slot of each member gets its own palette row from 464 to 479. Member 2 with move slot 1
    // uses 464 + 8 + 1 = 473.
    unit.move_clut[ks] = static_cast<std::int16_t>(party_upload_clut(table.data(), 0, 464 + 4 * a + k));
  }
}

// False when the member is left without its sprite file (the build stops there).
bool load_sprite_file(PartyUnit& unit, int a, std::int32_t id, std::int32_t entry) {
  PartyBuffers& buffers = party_buffers();
  std::vector<std::uint8_t> bytes;
  // 32 is the size of the header, eight 32-bit section offsets.
  const EntryRead read = entry > 0 ? read_packed_entry(entry, 32, bytes) : EntryRead::kMissing;
  if (read == EntryRead::kMissing || read == EntryRead::kUnusable) {
    report_missing_sprite_entry(id);
    return false;
  }
  if (read != EntryRead::kOk) return false;
  std::vector<std::uint8_t>& kept = buffers.sprite_file[static_cast<std::size_t>(a)];
  // The file stays in the party buffers because the unit keeps views and raw pointers into it.
  // file and view cover the same bytes: reads go through view, and the coordinate shift below
  // writes through file.
  kept = std::move(bytes);
  std::span<std::uint8_t> file = kept;
  const ByteSpan view = file;
  std::array<std::uint32_t, 8> sections{};
  for (std::size_t k = 0; k < 8; ++k) sections[k] = u32le_or_zero(view, 4 * k);
  unit.sprite_file = view;
  for (std::size_t k = 0; k < 4; ++k) {
    // An offset outside the file gives null instead of a stray pointer.
    unit.own_sprite_data[k] = sections[k] < view.size() ? view.data() + sections[k] : nullptr;
  }
  // The order is sections 5, 4, 7, 6, not ascending. Code that indexes image_sections depends on
  // it.
  unit.image_sections = {tail_from(view, sections[5]), tail_from(view, sections[4]), tail_from(view, sections[7]),
                         tail_from(view, sections[6])};

  const auto as = static_cast<std::uint32_t>(a);
  // Four tables of 16-bit values, one per coordinate and each 8 bytes long, give every party slot
  // its own place in video memory for the two images.
  const int x1 = battle_image_u16(0x80084FB8u + 2 * as), y1 = battle_image_u16(0x80084FC0u + 2 * as);
  const int x2 = battle_image_u16(0x80084FC8u + 2 * as), y2 = battle_image_u16(0x80084FD0u + 2 * as);
  SpriteSet* set = unit.main_set;

  std::uint32_t first = 0;
  // Section 5 is preferred and section 3 is the fallback. If neither holds an image, first stays
  // 0, and both the upload and the texture cache setup at the end are skipped.
  if (holds_image(view, sections[5])) {
    first = sections[5];
  } else if (holds_image(view, sections[3])) {
    first = sections[3];
  }
  if (first != 0) {
    // First images use palette rows 497..500 and second images 493..496, one per slot, so the
    // members don't overwrite each other. Both ranges lie clear of the killer-move rows 464..479.
    const UploadedImage image = upload_section_image(view, first, x1, y1, 497 + a);
    // Packs both values in one word: the palette id in the low 16 bits, the texture page in the
    // high 16. The mask keeps a wider palette value from spilling into the page half.
    unit.own_palette =
        (static_cast<std::uint32_t>(image.clut) & 0xFFFFu) | (static_cast<std::uint32_t>(image.tpage) << 16);
    if (set != nullptr) {
      // Index 2 is left out because it belongs to the second image, which sets it below.
      set->tpage[0] = set->tpage[1] = set->tpage[3] = static_cast<std::uint16_t>(image.tpage);
      set->palette[0] = set->palette[1] = static_cast<std::uint16_t>(image.clut);
    }
  }

  if (holds_image(view, sections[7])) {
    const std::uint32_t second = sections[7];
    const UploadedImage image = upload_section_image(view, second, x2, y2, 493 + a);
    unit.second_clut = static_cast<std::int16_t>(image.clut);
    if (set != nullptr) {
      set->tpage[2] = 25;
      set->palette[2] = static_cast<std::uint16_t>(image.clut);
    }
    // The texture coordinates were made for slot 0's place: move them to this slot's.
    const auto du = static_cast<std::uint8_t>(4 * (x2 - battle_image_u16(0x80084FC8u)));
    // One video memory word holds four of these pixels, so the x distance in words is multiplied
    // by 4 above, while y is used as it is. Both shifts are kept modulo 256, matching the one-byte
    // coordinates, and are 0 for slot 0.
    const auto dv = static_cast<std::uint8_t>(y2 - battle_image_u16(0x80084FD0u));
    // The 16-bit count is at byte 10 and the 8-byte records start at byte 18. The first four bytes
    // of a record are two x, y pairs.
    const std::uint32_t records = u16le_or_zero(view, std::uint64_t{second} + 10);
    for (std::uint32_t r = 0; r < records; ++r) {
      const std::uint64_t at = std::uint64_t{second} + 18 + 8 * std::uint64_t{r};
      // The count comes from the data, so the loop ends at the first record whose four bytes would
      // run past the file.
      if (at + 4 > file.size()) break;
      // The change is made in the kept file, so the unit's views see it. Running it twice on the
      // same bytes would shift twice; each build works on a freshly unpacked file.
      file[at] = static_cast<std::uint8_t>(file[at] + du);
      file[at + 2] = static_cast<std::uint8_t>(file[at + 2] + du);
      file[at + 1] = static_cast<std::uint8_t>(file[at + 1] + dv);
      file[at + 3] = static_cast<std::uint8_t>(file[at + 3] + dv);
    }
  }

  if (first != 0) {
    // Bytes 12 and 13 of the section give the corner from which the cache area starts. It runs
    // from one column right of left to column 63 and down to row 254, counted from the image's
    // place. With left 40 the columns are x1 + 41 to x1 + 63.
    const int left = u8_or_zero(view, std::uint64_t{first} + 12);
    const int top = u8_or_zero(view, std::uint64_t{first} + 13);
    unit.tex_cache = tex_cache_alloc(x1 + left + 1, y1 + top, x1 + 63, y1 + 254);
    unit.shared_cache = 0;
  }
  return true;
}

void place_unit(PartyUnit& unit, int a) {
  const BattleGlobals& g = battle_globals();
  const auto& area = stage_globals().area;
  const std::int32_t x0 = area[kAreaXMin], z0 = area[kAreaZMin], x1 = area[kAreaXMax], z1 = area[kAreaZMax];
  // Positions are 20.12 fixed point. The differences are taken in 64 bits and shifted by 12 to
  // whole units, so opposite stage edges can't overflow.
  const std::int64_t W = (std::int64_t{x1} - x0) >> 12;
  const std::int64_t Dz = (std::int64_t{z1} - z0) >> 12;
  const std::int64_t cx = (x0 + (std::int64_t{x1} - x0) / 2) >> 12;
  const std::int64_t cz = (z0 + (std::int64_t{z1} - z0) / 2) >> 12;
  // A formation is 32 bytes, four slots with an x and a z word each, and header byte 64 picks it.
  // Slot 2 of formation 1 is at 16 + 32 = 48.
  const std::uint32_t at = 8u * static_cast<std::uint32_t>(a) + 32u * header_byte(64);
  const std::int64_t fx = battle_image_s32(0x80084FD8u + at);
  const std::int64_t fz = battle_image_s32(0x80084FDCu + at);
  // Table positions are given for a stage 4100 units wide and scaled to the real one: fx 400 on a
  // width of 2050 becomes 200 from the centre.
  std::int64_t x = fx * W / 4100 + cx;
  const std::int64_t z = fz * Dz / 4100 + cz;
  // Subtracting cx cancels the centre added above, so in modes 1 and 2 x is counted from world 0
  // and then moved toward negative x by a share of the width. With a width of 4100 and fx 100,
  // mode 1 gives 100 - 2800 = -2700. z is left alone.
  if (g.placement_mode == 1) x += -(W * 2800 / 4100) - cx;
  if (g.placement_mode == 2) x += -(W * 1500 / 4100) - cx;
  unit.x = static_cast<std::int32_t>(static_cast<std::uint32_t>(x) << 12);
  unit.z = static_cast<std::int32_t>(static_cast<std::uint32_t>(z) << 12);
  // In mode 2 the last two slots face the opposite way along x from the first two.
  const bool turned = g.placement_mode == 2 && a >= 2;
  unit.facing = {turned ? 100 * kFx12One : -100 * kFx12One, 0, 0};
}

void stats_from_equipment(PartyUnit& unit, UnitStats& s, std::int32_t id) {
  MemberStats* m = unit.member;
  // The record holds seven 16-bit item ids from byte 12. Index 0 is the weapon, which also decides
  // the variant below.
  std::array<std::int32_t, 7> items{};
  for (std::size_t i = 0; i < 7; ++i) items[i] = member_s16(m, 12 + 2 * i);
  const auto sum = [&items](std::int32_t field) {
    std::int64_t total = 0;
    for (std::int32_t item : items) total += item_data_field(item, field);
    return total;
  };
  // Reads the member's own value at base and writes the sum with the equipment bonus elsewhere,
  // two and four bytes further on. The value at base is never changed here, so building the unit
  // again doesn't add the bonus twice. Only the upper limit is enforced.
  const auto capped = [&s](std::size_t base, std::int64_t add, std::int64_t cap,
                           std::initializer_list<std::size_t> to) {
    const auto v = static_cast<std::int16_t>(std::min<std::int64_t>(s.s16(base) + add, cap));
    for (std::size_t off : to) s.set_s16(off, v);
  };
  s.set_s16(38, s.s16(40));
  capped(42, sum(8), 9999, {44, 46});
  capped(48, sum(16), 9999, {50, 52});
  capped(54, sum(14), 9999, {56, 58});
  capped(60, sum(14), 9999, {62, 64});
  capped(66, sum(18), 9999, {68, 70});
  capped(72, sum(44), 255, {74, 76});
  capped(78, sum(23), 255, {80, 82});
  capped(84, sum(24), 255, {86, 88});
  s.set_s16(90, static_cast<std::int16_t>(std::min<std::int64_t>(sum(27), 255)));
  // The element bits of all seven items are combined, so one item is enough to set a bit.
  std::int32_t elements = 0;
  for (std::int32_t item : items) elements |= item_data_field(item, 6);
  s.set_s16(92, static_cast<std::int16_t>(elements));
  for (std::size_t k = 0; k < 12; ++k) {
    std::int32_t best = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
      const std::int32_t v = item_data_field(items[i], static_cast<std::int32_t>(28 + k));
      // The first item sets the start value, so a negative best survives: -5 in slot 0 and -3 in
      // all the others give -3, not 0. The result is then stored as a byte.
      if (i == 0 || v > best) best = v;
    }
    s.set_u8(4 + k, static_cast<std::uint8_t>(best));
  }
  const std::int64_t byte_stat = std::min<std::int64_t>(member_s16(m, 0) + sum(22), 255);
  member_set_s16(m, 2, static_cast<std::int16_t>(byte_stat));
  member_set_s16(m, 4, static_cast<std::int16_t>(byte_stat));
  // Effect code 245 sets this value back to 0 later, in PartyLoader::update, so this step has to
  // come before the equipment effects.
  member_set_s16(m, 10, static_cast<std::int16_t>(std::min<std::int64_t>(member_s16(m, 6) + sum(20), 9999)));
  unit.item_bonus = static_cast<std::int32_t>(std::min<std::int64_t>(sum(10), 999999));
  // The modulo keeps only the low byte, so a high bonus wraps: a sum of 250 gives 266 % 256 = 10.
  unit.miss_recoil = static_cast<std::uint16_t>((std::min<std::int64_t>(sum(26), 999999) + 16) % 256);
  const std::int32_t v = item_data_field(items[0], 42);
  unit.weapon_variant = static_cast<std::uint8_t>(v);
  // A weapon with a sprite variant builds the member in its alternative form: the same weapon gives it the
  // alternative killer-move files (w = 0) and keep distance; the moves of the form test the flag.
  unit.alt_form = v != 0 ? 1 : 0;
  // Each character has 4 bytes here: the plain keep distance, then the one for any non-zero
  // variant.
  const std::int64_t keep = 0x80084ED8 + 4 * std::int64_t{id} + (v != 0 ? 2 : 0);
  unit.base_keep_distance = static_cast<std::int16_t>(battle_image_u16(static_cast<std::uint32_t>(keep)));
}

// ---- Steps of the loader's update ----

void apply_party_modifiers(UnitStats& s) {
  // Header byte 77 switches the party-wide modifiers on. At 0 none of the values below is read.
  if (header_byte(77) == 0) return;
  const std::int32_t hp_mod = header_s16(388);
  const std::int64_t hp = s.s32(kStatsHpMax);
  if (hp_mod < 0) {
    // A loss leaves at least 1 HP: 500 with -30 becomes 350, and -100 gives 1 instead of 0. Gains
    // go through max_hp_add for the 9999 cap.
    s.set_s32(kStatsHpMax, static_cast<std::int32_t>(std::max<std::int64_t>(1, hp - hp * -std::int64_t{hp_mod} / 100)));
  } else {
    max_hp_add(s, percent(hp, hp_mod));
  }
  const std::int32_t mp_mod = header_s16(390);
  const std::int64_t mp = s.s16(kStatsMpMax);
  if (mp_mod < 0) {
    // Unlike HP, MP may fall to 0.
    s.set_s16(kStatsMpMax, static_cast<std::int16_t>(std::max<std::int64_t>(0, mp - mp * -std::int64_t{mp_mod} / 100)));
  } else {
    max_mp_set(s, percent(mp, mp_mod));
  }
  stat_percent(s, kAttackBase, header_s16(392));
  stat_percent(s, kDefenceBase, header_s16(394));
  stat_percent(s, kAccuracyBase, header_s16(396));
  stat_percent(s, kEvasionBase, header_s16(398));
  // Luck has its own limit of 255, so it can't go through stat_percent, which clamps at 9999.
  s.set_s16(kLuckBase, static_cast<std::int16_t>(clamp_to(percent(s.s16(kLuckBase), header_s16(402)), 0, 255)));
}

void luck_from_friends(UnitStats& s, const Unit* self) {
  const std::int32_t own = character_id(self->stats);
  // Both ids are checked against 1..12 because they index a table in the game header; any other
  // value would read unrelated header bytes.
  if (own < 1 || own > 12 || battle_globals().game_header == nullptr) return;
  for (const Unit* other : battle_globals().party_units) {
    if (other == nullptr || other == self) continue;
    const std::int32_t friend_id = character_id(other->stats);
    if (friend_id < 1 || friend_id > 12) continue;
    // A table of 12 by 12 bytes starting at 88, with a row for the member and a column for the
    // friend: member 3 and friend 5 read byte 75 + 36 + 5 = 116. Each friend with a value above 7
    // adds 20 luck, up to 255.
    if (header_byte(static_cast<std::size_t>(75 + 12 * own + friend_id)) > 7) {
      s.set_s16(kLuckBase, static_cast<std::int16_t>(std::min(s.s16(kLuckBase) + 20, 255)));
    }
  }
}

void apply_effect_code(PartyUnit& unit, UnitStats& s, std::int32_t code) {
  // Effects apply one after another to the stats as they stand, so equal percentages compound:
  // attack 100 with two items of code 120 becomes 130, then 169. With the caps and truncation, the
  // order of the item slots can matter too.
  switch (code) {
    case 111:
      max_hp_percent(s, 20);
      max_mp_percent(s, 20);
      break;
    case 114:
    case 209:
      max_mp_percent(s, 30);
      break;
    case 120:
      stat_percent(s, kAttackBase, 30);
      break;
    case 122:
    case 127:
      stat_percent(s, kDefenceBase, 30);
      break;
    case 128:
    case 158:
      stat_percent(s, kDefenceBase, 10);
      break;
    case 129:
    case 189:
      max_hp_percent(s, 20);
      break;
    case 131:
      max_mp_set(s, std::int64_t{s.s16(kStatsMpMax)} + 100);
      break;
    case 135:
      stat_percent(s, kAttackBase, 20);
      stat_percent(s, kAccuracyBase, -5);
      break;
    case 136:
      attack_double(s);
      break;
    case 145:
      stat_percent(s, kDefenceBase, 30);
      stat_percent(s, kAttackBase, -30);
      break;
    case 146:
      // Reads the other members' stats through party_units, so every unit of the party must be
      // built before effects are applied.
      luck_from_friends(s, &unit);
      break;
    case 150:
      stat_percent(s, kAttackBase, 40);
      stat_percent(s, kAccuracyBase, 20);
      break;
    case 167:
      stat_percent(s, kEvasionBase, 10);
      break;
    case 173:
      stat_percent(s, kAttackBase, 30);
      stat_percent(s, kAccuracyBase, -10);
      break;
    case 178:
      attack_double(s);
      stat_percent(s, kAccuracyBase, -50);
      break;
    case 184:
      s.set_s16(38, static_cast<std::int16_t>(std::min(s.s16(38) + 1, 255)));
      break;
    case 188:
      stat_percent(s, kAttackBase, 10);
      stat_percent(s, kAccuracyBase, 30);
      break;
    case 190:
      stat_percent(s, kSpellPowerBase, 10);
      break;
    case 205:
    case 212:
      max_hp_percent(s, 30);
      break;
    case 219:
      max_hp_add(s, std::int64_t{s.s32(kStatsHpMax)} + 10);
      break;
    case 236:
      max_mp_percent(s, 10);
      break;
    case 238:
      max_mp_set(s, std::int64_t{s.s16(kStatsMpMax)} * 2);
      break;
    case 239:
      max_hp_add(s, std::int64_t{s.s32(kStatsHpMax)} + 1000);
      break;
    case 245:
      member_set_s16(unit.member, 10, 0);
      break;
    default:
      break;
  }
}

void apply_equipment_effects(PartyUnit& unit, UnitStats& s) {
  // Cleared first because the loop only adds bits.
  unit.effect_flags = {};
  int stacked = 0;
  for (std::size_t i = 0; i < 7; ++i) {
    const std::int32_t item = member_s16(unit.member, 12 + 2 * i);
    if (item == 0) continue;
    const std::int32_t code = item_data_field(item, 40);
    if (code >= 105 && code <= 250) {
      const auto bits = equipment_effect_bits(code);
      for (std::size_t w = 0; w < 3; ++w) unit.effect_flags[w] |= bits[w];
    }
    // Code 134 is only counted here. Its raises come after the loop, on top of the other items'
    // changes to the maxima.
    if (code == 134) ++stacked;
    apply_effect_code(unit, s, code);
  }
  const auto both_up = [&s] {
    max_hp_percent(s, 20);
    max_mp_percent(s, 20);
  };
  // With more than two such items the surplus raises are applied without being recorded, because
  // only the last two steps are kept.
  for (; stacked > 2; --stacked) both_up();
  if (stacked >= 1) {
    const auto step = static_cast<std::size_t>(stacked - 1);
    // Records the maxima just before a raise; index 0 is the one before the last raise. From 1000
    // HP, one item gives hp_steps[0] = 1000 and a maximum of 1200. Two give hp_steps[1] = 1000,
    // hp_steps[0] = 1200 and a maximum of 1440.
    unit.hp_steps[step] = static_cast<std::int16_t>(s.s32(kStatsHpMax));
    unit.mp_steps[step] = s.s16(kStatsMpMax);
    both_up();
    if (stacked == 2) {
      unit.hp_steps[0] = static_cast<std::int16_t>(s.s32(kStatsHpMax));
      unit.mp_steps[0] = s.s16(kStatsMpMax);
      both_up();
    }
  }
}

}  // namespace

// One set of buffers for the whole program, made on first use. It owns the units and the file
// bytes they point into.
PartyBuffers& party_buffers() {
  static PartyBuffers buffers;
  return buffers;
}

// The battle globals own the loader. The returned pointer is only borrowed and becomes invalid
// when PartyLoader::update finishes.
PartyLoader* party_loader_create() {
  auto loader = std::make_unique<PartyLoader>();
  PartyLoader* raw = loader.get();
  std::unique_ptr<Task>& stored = battle_globals().party_loader;
  if (stored) task_remove(stored.get());  // the loader it replaces leaves the task table before it goes
  stored = std::move(loader);
  return raw;
}

void build_party_unit(int a) {
  if (a < 0 || a > 3) return;
  BattleGlobals& g = battle_globals();
  PartyBuffers& buffers = party_buffers();
  const auto as = static_cast<std::size_t>(a);
  UnitStats* stats = g.party_stats[as];
  // Without a stats record the slot stays as it was: the old unit, if there is one, isn't dropped.
  if (stats == nullptr) return;
  MemberStats* member = g.party_records[as];
  const std::int32_t id = stats->s16(0);

  // Weapon and main sprite entry.
  const std::int32_t variant = item_data_field(member_s16(member, 12), 42);
  // Two 16-bit entries per character are addressed by variant, and variant 7 shares the entry of
  // variant 0. Character 4 with variant 1 reads 0x80084EA8 + 16 + 2 = 0x80084EBA.
  const std::int64_t entry_at = 0x80084EA8 + 4 * std::int64_t{id} + (variant == 7 ? 0 : 2 * std::int64_t{variant});
  // Read as signed, so a value with the top bit set becomes negative and load_sprite_file treats
  // it as missing.
  const auto entry = static_cast<std::int16_t>(battle_image_u16(static_cast<std::uint32_t>(entry_at)));

  // The unit; a unit built into this slot before is dropped from the battle first.
  std::unique_ptr<PartyUnit>& held = buffers.member_units[as];
  if (held) {
    // The task table and party_units hold plain pointers to the unit. They must let go of it
    // before the assignment to held destroys it.
    task_remove(held.get());
    for (Unit*& unit : g.party_units) {
      if (unit == held.get()) unit = nullptr;
    }
  }
  held = create_party_unit(id);
  if (!held) return;
  PartyUnit& unit = *held;
  // A borrowed pointer; buffers.member_units stays the owner.
  g.party_units[as] = &unit;

  // Start value of the close-in memory, from the stage-data copy.
  std::int64_t work = 0;
  // Adds up the rounded work areas of slots 0 to a, so the result depends on who stands in the
  // earlier slots as well as on this member.
  for (std::size_t b = 0; b <= as; ++b) {
    const std::int32_t other = character_id(g.party_stats[b]);
    if (other >= 1 && other <= 12) work += (kWorkAreaBytes[static_cast<std::size_t>(other - 1)] + 19) & ~3;
  }
  const std::int64_t r = 0x801EDFF0 - work;
  // d counts back from the end of the stage copy and comes to 64976 + work. For character 1 in
  // slot 0, work is 880 and the word is read 65856 bytes before the end. A shorter copy, or none,
  // gives a start value of 0.
  const std::int64_t d = 0x801FDDC0 - r;
  const std::vector<std::uint8_t>& copy = buffers.stage_copy;
  if (static_cast<std::int64_t>(copy.size()) >= d) {
    const std::uint32_t v = u32le_or_zero(copy, static_cast<std::uint64_t>(static_cast<std::int64_t>(copy.size()) - d));
    unit.approach_memory = static_cast<std::int32_t>(v);
  } else {
    unit.approach_memory = 0;
  }

  unit.stats = stats;
  unit.member = member;

  // Character row and killer-move values.
  if (const CharacterRow* row = character_row(id)) {
    if (row->byte3 != -1) stats->set_u8(3, static_cast<std::uint8_t>(row->byte3));
    unit.half_width = row->half_width;
    unit.height = row->height;
    unit.half_depth = row->half_depth;
    unit.speed = unit.base_speed = row->speed;
    unit.reach_height = row->reach_height;
    const std::uint32_t table = killer_value_table(id);
    for (std::size_t k = 0; row->killer_moves && k < 4; ++k) {
      const std::int32_t n = member_u8(member, 204 + k);
      if (n == 0) {
        unit.move_distances[k] = {0, 0};
        continue;
      }
      if (table == 0) continue;
      const auto tn = static_cast<std::uint32_t>(n);
      unit.move_distances[k] = {static_cast<std::int16_t>(battle_image_u16(table + 4 * tn - 4)),
                                static_cast<std::int16_t>(battle_image_u16(table + 4 * tn - 2))};
      // Proficiencies are 16-bit values indexed by move number, not by slot: move 1 is at byte
      // 140. load_killer_moves uses the result to choose the files of character 1.
      unit.move_proficiency[k] = member_s16(member, 138 + 2 * static_cast<std::size_t>(n));
      if (id == 5 && n == 2 && unit.move_proficiency[k] > 99) {
        // From a proficiency of 100, move 2 of character 5 works with half of both distances, so
        // 300 becomes 150.
        for (std::int16_t& value : unit.move_distances[k]) value = static_cast<std::int16_t>(value >> 1);
      }
    }
  }

  // Placement on the stage.
  place_unit(unit, a);
  // The floor is looked up once place_unit has set x and z, and home is copied only after y is
  // known.
  unit.y = unit.floor_below().raw;
  unit.member_flags = 1;
  unit.slot = static_cast<std::uint8_t>(a);
  unit.home = {unit.x, unit.y, unit.z};
  unit.hovering = 0;
  unit.inflict_bits = 0;
  if ((stats->u8(kStatsStatus) & 1) != 0) unit.state = 5;
  // Keeps the four low status bits and drops the rest. Bit 0, which selected state 5 above,
  // survives.
  stats->set_u8(kStatsStatus, static_cast<std::uint8_t>(stats->u8(kStatsStatus) & 0x0F));

  stats_from_equipment(unit, *stats, id);
  // The unit stays in party_units without its sprite file, so update still computes its stats and
  // adds it as a task; only the killer moves are left out.
  if (!load_sprite_file(unit, a, id, entry)) return;
  load_killer_moves(unit, a, id);
}

void PartyLoader::update() {
  BattleGlobals& g = battle_globals();
  // All members are built before any stats are finished, because luck_from_friends needs the whole
  // party. The second loop then works out each member's maxima and adds it to the task table.
  // After both, the battle state moves on and the loader removes itself.
  for (int a = 0; a < 4; ++a) {
    if (character_id(g.party_stats[static_cast<std::size_t>(a)]) > 0) build_party_unit(a);
  }
  for (Unit* base : g.party_units) {
    auto* unit = dynamic_cast<PartyUnit*>(base);
    if (unit == nullptr || unit->stats == nullptr) continue;
    UnitStats& s = *unit->stats;
    // The maxima start again from the base values, so raises from an earlier battle can't pile up.
    s.set_s32(kStatsHpMax, s.s32(kStatsHpBase));
    s.set_s16(kStatsMpMax, s.s16(kStatsMpBase));
    // Party-wide modifiers come first, and the equipment percentages then build on their result.
    apply_party_modifiers(s);
    apply_equipment_effects(*unit, s);
    // Offset 74 has just been changed by modifiers and effects, so the copy at 76 is refreshed to
    // match.
    s.set_s16(76, s.s16(kLuckBase));
    // Current HP, and MP below, are only cut down to the new maximum. A raised maximum doesn't
    // heal.
    s.set_s32(kStatsHpNow, std::min(s.s32(kStatsHpNow), s.s32(kStatsHpMax)));
    s.set_s16(kStatsMp, std::min(s.s16(kStatsMp), s.s16(kStatsMpMax)));
    const std::int64_t skill = unit->data_byte(44);
    // Each point adds 0.4 units per tick in 1.12 fixed point: 5 points give 81920 / 10 = 8192,
    // which is 2.0. base_speed keeps the value from the character table.
    unit->speed = static_cast<std::int32_t>(unit->speed + skill * 16384 / 10);
    task_add(unit, 1);
  }
  g.party_built = 1;
  battle_prepare_units();
  g.state = kStateOpening;
  // The opening ends with the first member's entry fade; without any member nothing would ever end it, so an
  // empty party goes straight on to the fight.
  if (std::none_of(g.party_units.begin(), g.party_units.end(), [](const Unit* u) { return u != nullptr; })) {
    g.state = kStateFight;
    // The opening flag goes together with the state change, so an empty party isn't left marked as
    // still in its opening.
    g.flags = static_cast<std::uint8_t>(g.flags & ~kFlagOpening);
  }
  battle_rng_skip();
  task_remove(this);
  if (g.party_loader.get() == this) g.party_loader.reset();  // destroys this loader: nothing may follow
}

// Makes its own copy, so the caller may release the bytes. It has to run before the units are
// built, since build_party_unit reads the start value of approach_memory from it.
void party_keep_stage_copy(std::span<const std::uint8_t> bytes) {
  party_buffers().stage_copy.assign(bytes.begin(), bytes.end());
}

void party_buffers_reset() {
  PartyBuffers& buffers = party_buffers();
  BattleGlobals& g = battle_globals();
  buffers.stage_copy.clear();
  // The units go before the files are cleared, because their spans point into those buffers. As in
  // build_party_unit, the task table and party_units lose their pointers first.
  for (auto& held : buffers.member_units) {
    if (!held) continue;
    task_remove(held.get());
    for (Unit*& unit : g.party_units) {
      if (unit == held.get()) unit = nullptr;
    }
    held.reset();
  }
  for (auto& file : buffers.sprite_file) file.clear();
  for (auto& row : buffers.move_file) {
    for (auto& file : row) file.clear();
  }
  // Forgets the upgraded killer-move files; the next build decides again from the proficiency
  // alone.
  buffers.hero_upgrade = 0;
  clear_member_data();
}

// ---- Colour tables and images ----

void span_build_clut(std::uint16_t* out, std::span<const std::uint8_t> span, std::size_t offset, std::int32_t count) {
  for (int i = 0; i < 256; ++i) out[i] = 0;
  // At most 128 colours fit, since the upper half of the table is reserved for their copies. A
  // huge count read from bad data arrives negative and gives an all-zero table.
  const int n = std::clamp(count, 0, 128);
  for (int i = 0; i < n; ++i) {
    const std::uint16_t c = u16le_or_zero(span, offset + 2 * static_cast<std::size_t>(i));
    out[i] = c;
    // The upper half repeats the colours with bit 15 set, which the PlayStation GPU uses as the
    // semi-transparency flag: 0x1234 at index i becomes 0x9234 at 128 + i. Colour 0 stays 0
    // because that value means fully transparent.
    out[128 + i] = c == 0 ? 0 : static_cast<std::uint16_t>(c | 0x8000);
  }
}

std::int32_t party_upload_clut(const std::uint16_t* table, int x, int y) {
  return upload_clut(psyq::gpu_state(), table, x, y);
}

std::int32_t span_upload_clut(std::span<const std::uint8_t> span, std::size_t offset, int x, int y) {
  std::uint16_t colours[256];
  const ByteSpan source = tail_from(span, offset);
  // Takes 256 colours as they are, without a count in front and without the mirrored half that
  // span_build_clut makes. Colours past the end of the data are 0.
  for (std::size_t i = 0; i < 256; ++i) colours[i] = u16le_or_zero(source, 2 * i);
  return upload_clut(psyq::gpu_state(), colours, x, y);
}

std::int32_t span_upload_image(std::span<const std::uint8_t> span, std::size_t offset, int mode, int /*flags*/, int x,
                               int y, std::int32_t w, std::int32_t h) {
  // Video memory holds 1,024 x 512 words: no upload needs more, whatever the data claims.
  const int depth = mode == 0 ? 0 : (mode == 1 ? 1 : 2);
  // w is in pixels, and a 16-bit word holds 4, 2 or 1 of them depending on the mode. Pixels that
  // don't fill a word are dropped: in mode 0 a width of 130 gives 32 words, and 128 pixels are
  // uploaded.
  const int per_unit = depth == 0 ? 4 : (depth == 1 ? 2 : 1);
  const int units = std::min(std::max(w, 0) / per_unit, 1024);
  const int rows = std::min(std::max(h, 0), 512);
  const std::size_t size = static_cast<std::size_t>(units) * static_cast<std::size_t>(rows);
  // An empty or negative size uploads nothing and returns 0, so a caller that stores the page
  // number gets 0.
  if (size == 0) return 0;
  // The staging buffer is kept per thread: a battle's loads upload many images, up to 1 MiB each.
  thread_local std::vector<std::uint16_t> pixels;
  // The buffer only grows and keeps the pixels of the last image, which is why the part not
  // covered by data has to be zeroed below.
  if (pixels.size() < size) pixels.resize(size);
  // The pixels the data holds in whole; the rest are 0, as a read past its end gives.
  const std::size_t held = offset < span.size() ? (span.size() - offset) / 2 : 0;
  const std::size_t count = std::min(size, held);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = offset + 2 * i;
    // Builds each word from two little-endian bytes, so the span needs no alignment. An odd byte
    // at the end was already left out by the division above.
    pixels[i] = static_cast<std::uint16_t>(span[at] | (span[at + 1] << 8));
  }
  if (count < size) std::memset(pixels.data() + count, 0, (size - count) * sizeof(std::uint16_t));
  return upload_texture(psyq::gpu_state(), pixels.data(), depth, 0, x, y, units * per_unit, rows);
}

}  // namespace kv::game::battle
