// The enemy set-up: the enemy data kind's sprite kinds, palettes, code slots, placement table, set-up flags and
// records, read by byte offset and bounded by the data they come from.
#include "game/battle/enemies/enemy_setup.h"

#include <algorithm>
#include <string>
#include <vector>

#include "disc/slz.h"
#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_objects.h"
#include "game/battle/core/task_table.h"
#include "game/battle/enemies/enemy_factory.h"
#include "game/battle/enemies/enemy_registry.h"
#include "game/battle/scene/stage.h"
#include "game/battle/scene/tex_cache.h"
#include "game/battle/units/party_loader.h"
#include "game/battle/units/unit_base.h"
#include "mods/appliers.h"
#include "runtime/base/bytes.h"
#include "runtime/base/log.h"
#include "runtime/base/wrap.h"

namespace kv::game::battle {

namespace {

using runtime::range_fits;
using runtime::s16le_or_zero;
using runtime::tail_from;
using runtime::u16le_or_zero;
using runtime::u32le_or_zero;
using runtime::wrap_add;
using runtime::wrap_mul;

constexpr std::uint32_t kListEnd = 0xFFFFFFFFu;
constexpr std::size_t kKindHeaderBytes = 16;
constexpr std::size_t kKindBlockMinBytes = 16;  // a block of 15 bytes or fewer describes nothing
constexpr int kKindRowsMax = 8;
// The low seven bits of a kind block's first word count its own rows. A word of 0x80 or more also
// announces an extra list, so 0x83 means three own rows plus that list.
constexpr std::uint32_t kOwnRowMask = 0x7F;
constexpr std::uint32_t kExtraListFlag = 0x80;
constexpr std::size_t kPaletteColourStart = 20;
constexpr int kPaletteColours = 128;
constexpr int kKindClutY = 506;
constexpr std::size_t kDifficultyByte = 79;
// The angle 100 in 20.12 fixed point. The placement flags choose its sign, which decides the way
// an enemy faces.
constexpr std::int32_t kSetupFacing = 100 * 4096;
constexpr int kPageStride = 64;
// Video-memory page positions of the first four uploaded pages; later pages reuse the last one.
constexpr std::array<std::array<int, 2>, 4> kPagePositions{{{832, 0}, {896, 0}, {832, 256}, {896, 256}}};

// Shared by all the functions below. Units and the battle globals keep pointers into stats, so the
// records must stay at fixed addresses and are cleared in place.
struct SetupState {
  std::array<UnitStats, kEnemySlots> stats{};
  std::array<EnemyKindData, kEnemySpriteKinds> kinds{};
  // Pages taken so far by all kinds together. It picks the upload position of the next own row, so
  // kinds must be installed in directory order.
  int page_counter = 0;
};

SetupState& setup_state() {
  static SetupState state;
  return state;
}

// The warning key contains the text, so each sort of bad data is reported separately and one does
// not silence another.
void report_bad_data(const std::string& what) {
  runtime::warn_once("battle-enemy-data-" + what, "battle: enemy data refused (" + what + " reaches past its block)");
}

// Walks a list of u32 pairs that ends with the word 0xFFFFFFFF from pos, calling each(first, second); pos ends past
// the end word. False (pos at the pair that does not fit) when the list runs past the data.
template <typename Each>
bool walk_pair_list(std::span<const std::uint8_t> data, std::size_t& pos, Each&& each) {
  // Only the first word of a pair is tested for the end, so a second word of 0xFFFFFFFF is
  // ordinary data. One pair and the end word starting at 0 leave pos at 12.
  for (;;) {
    const auto first = runtime::load_u32le(data, pos);
    if (!first) return false;
    if (*first == kListEnd) {
      pos += 4;
      return true;
    }
    const auto second = runtime::load_u32le(data, pos + 4);
    if (!second) return false;
    // pos moves on before the callback runs, so a callback that returns early skips just its own
    // pair and the walk goes on.
    pos += 8;
    each(*first, *second);
  }
}

// Writes the same value to three consecutive 16-bit fields, keeping the low 16 bits. The
// difficulty step later scales each of the three copies by itself.
void set_triple16(UnitStats& s, std::size_t off, std::int32_t v) {
  for (std::size_t i = 0; i < 3; ++i) s.set_s16(off + 2 * i, static_cast<std::int16_t>(static_cast<std::uint16_t>(v)));
}

void set_triple32(UnitStats& s, std::size_t off, std::int32_t v) {
  for (std::size_t i = 0; i < 3; ++i) s.set_s32(off + 4 * i, v);
}

// Reads the field back as unsigned, so a value of 0x8000 or more does not turn negative before it
// is scaled.
std::int32_t stats_u16(const UnitStats& s, std::size_t off) { return static_cast<std::uint16_t>(s.s16(off)); }

// The page position of the counter's value.
std::array<int, 2> page_position(int c) { return kPagePositions[static_cast<std::size_t>(std::min(c, 3))]; }

// Uploads the resident pages of one own row; the texture-page word of its first page.
std::uint16_t upload_row(std::span<const std::uint8_t> image_table, std::array<int, 2>& first_pos) {
  auto& st = setup_state();
  auto pos = page_position(st.page_counter);
  first_pos = pos;
  // A table too short for its header gives page word 0 and leaves the page counter alone;
  // first_pos has already been set for the caller.
  if (!range_fits(image_table.size(), 0, kKindHeaderBytes)) {
    report_bad_data("image table");
    return 0;
  }
  std::uint32_t image = u32le_or_zero(image_table, 4);
  // Byte 9 counts the pages after the first, so the loop runs once more than its value and a 0
  // still uploads one page.
  const int further = image_table[9];
  std::uint16_t page = 0;
  for (int i = 0; i <= further; ++i) {
    if (!range_fits(image_table.size(), image, 4)) {
      report_bad_data("row image");
      break;
    }
    // Pixels are packed two to a byte after a 4-byte size header. An image at offset 16 of 10 by 3
    // pixels holds 15 bytes and ends at 35, so the next one starts at the following multiple of
    // four, 36.
    const int w = u16le_or_zero(image_table, image);
    const int h = u16le_or_zero(image_table, image + 2);
    const auto word = static_cast<std::uint16_t>(span_upload_image(image_table, image + 4, 0, 0, pos[0], pos[1], w, h));
    if (i == 0) page = word;
    // The next image follows the previous one, rounded down to a word boundary.
    image = static_cast<std::uint32_t>((image + 7u + static_cast<std::uint32_t>(w * h / 2)) & ~3u);
    pos[0] += kPageStride;
    // Within one table the positions run (832,0), (896,0), (832,256), (896,256) and then return to
    // (832,256), so a further page overwrites an earlier one. A new row that starts with the
    // counter at 3 or more begins at (896,256).
    if (pos[0] > 896) pos = {832, 256};
  }
  st.page_counter += 1 + further;
  return page;
}

// Notes one sprite kind from an unpacked kind block and uploads its own rows.
void install_kind(int k, std::span<const std::uint8_t> block, bool first_of_block) {
  auto& st = setup_state();
  EnemyKindData& kd = st.kinds[static_cast<std::size_t>(k)];
  const std::uint32_t word0 = u32le_or_zero(block, 0);
  // Own and shared rows together never exceed eight, the size of the per-row arrays. Own rows are
  // counted first: with 3 own rows, a shared count of 7 is cut to 5.
  const int own = static_cast<int>(std::min<std::uint32_t>(word0 & kOwnRowMask, kKindRowsMax));
  const int shared = static_cast<int>(
      std::min<std::uint32_t>(u32le_or_zero(block, 4), static_cast<std::uint32_t>(kKindRowsMax - own)));
  // These are views into the unpacked block, not copies, so the block must outlive the kind data
  // and every unit that takes it.
  kd.animation = tail_from(block, u32le_or_zero(block, 8));
  kd.sequences = tail_from(block, u32le_or_zero(block, 12));
  int rows = 0;
  for (int r = 0; r < own + shared; ++r) {
    const std::size_t pair = kKindHeaderBytes + 8 * static_cast<std::size_t>(r);
    if (!range_fits(block.size(), pair, 8)) {
      report_bad_data("kind row");
      break;
    }
    kd.layouts[static_cast<std::size_t>(r)] = tail_from(block, u32le_or_zero(block, pair));
    kd.images[static_cast<std::size_t>(r)] = tail_from(block, u32le_or_zero(block, pair + 4));
    ++rows;
  }
  // Counts just the rows whose offset pair fits in the block, so later steps do not touch rows
  // that were never filled.
  kd.rows = rows;
  // Several kinds can share one block, so only the first of them reads the extra list; otherwise
  // its entries would be appended once per kind. The list follows the row pairs and ends at a zero
  // word.
  if (first_of_block && word0 >= kExtraListFlag) {
    for (std::size_t at = kKindHeaderBytes + 8 * static_cast<std::size_t>(rows); range_fits(block.size(), at, 4);
         at += 4) {
      const std::uint32_t off = u32le_or_zero(block, at);
      if (off == 0) break;
      if (off >= block.size()) {
        report_bad_data("extra block");
        continue;
      }
      // A refused append ends the list, whereas a bad offset above skips only its own entry.
      if (!enemy_roster_append(block.data() + off)) break;
    }
  }
  for (int r = 0; r < std::min(own, rows); ++r) {
    const SpriteBlock table = kd.images[static_cast<std::size_t>(r)];
    std::array<int, 2> pos{};
    const std::uint16_t page = upload_row(table, pos);
    kd.pages[static_cast<std::size_t>(r)] = page;
    // Row 0 alone supplies the kind's cache area and palette; the other own rows only upload their
    // pages.
    if (r != 0 || !range_fits(table.size(), 0, kKindHeaderBytes)) continue;
    // Bytes 12 to 15 give a rectangle within the page. Horizontal values are divided by 4 because
    // four 4-bit texels share one video-memory halfword. At page (896,0), bytes 0, 0, 128, 255
    // give the area 897, 1, 928, 254.
    const int b12 = table[12], b13 = table[13], b14 = table[14], b15 = table[15];
    kd.cache_area = {pos[0] + (b12 / 4 != 0 ? b12 / 4 : 1), pos[1] + (b13 != 0 ? b13 : 1), pos[0] + b14 / 4,
                     pos[1] + (b15 == 255 ? 254 : b15)};
    // The table's first word is the offset of a colour count, and the colours start four bytes
    // after that count.
    const std::uint32_t pal = u32le_or_zero(table, 0);
    if (!range_fits(table.size(), pal, 4)) {
      report_bad_data("row palette");
      continue;
    }
    std::array<std::uint16_t, 256> clut{};
    span_build_clut(clut.data(), table, pal + 4, static_cast<std::int32_t>(u32le_or_zero(table, pal)));
    // Each kind has its own palette line, 506 + k. The palette list read later may upload to the
    // same line and replace this value.
    kd.palette = static_cast<std::uint16_t>(party_upload_clut(clut.data(), 0, kKindClutY + k));
  }
  // Shared rows draw from row 0's page.
  for (int r = own; r < rows; ++r) kd.pages[static_cast<std::size_t>(r)] = kd.pages[0];
}

// Gives a placed enemy the sprite data of its kind.
void take_kind(EnemyUnit& u, int k) {
  const EnemyKindData& kd = setup_state().kinds[static_cast<std::size_t>(k)];
  u.own_sprite_data = {kd.animation.data(), kd.images[0].data(), kd.layouts[0].data(), kd.sequences.data()};
  // Row 0 went into own_sprite_data, so the unit's row arrays start at row 1 and are shifted by
  // one: row 3 lands in index 2.
  for (std::size_t r = 1; r < 8; ++r) {
    u.row_layouts[r - 1] = kd.layouts[r].data();
    u.row_images[r - 1] = kd.images[r].data();
  }
  if (u.sprite_set != nullptr) {
    SpriteSet& set = *u.sprite_set;
    set.animations = kd.animation;
    set.sequences = kd.sequences;
    set.images = kd.images;
    set.layouts = kd.layouts;
    set.tpage = kd.pages;
    set.palette.fill(kd.palette);
  }
  // Packs the palette word into the low half and row 0's page word into the high half.
  u.own_palette = kd.palette | (static_cast<std::uint32_t>(kd.pages[0]) << 16);
  u.tex_cache = tex_cache_alloc(kd.cache_area[0], kd.cache_area[1], kd.cache_area[2], kd.cache_area[3]);
  u.shared_cache = 0;
}

// World coordinate of a placement value: +-2050 reach the two edges of the stage area.
std::int32_t placed_coordinate(std::int16_t v, std::int32_t lo, std::int32_t hi) {
  // The 64-bit difference keeps a wide stage area from overflowing. The arithmetic then runs in
  // whole units and is scaled back by 4096. For an area from 0 to 4100 units, the value 1000 gives
  // 1000 + 2050 = 3050 units, and -2050 gives 0.
  const std::int64_t span = std::int64_t{hi} - lo;
  const std::int64_t mid = (std::int64_t{lo} + span / 2) >> 12;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(((v * (span >> 12)) / 4100 + mid) * 4096));
}

}  // namespace

UnitStats& enemy_stats_record(int slot) {
  // A slot out of range yields record 0 rather than failing, so a caller that writes must check
  // the slot first.
  return setup_state().stats[static_cast<std::size_t>(slot >= 0 && slot < kEnemySlots ? slot : 0)];
}

const EnemyKindData& enemy_kind_data(int kind) { return setup_state().kinds[static_cast<std::size_t>(kind & 3)]; }

// Clears the kinds and the page counter but not the stats records, which enemy_create wipes one at
// a time.
void enemy_setup_reset() {
  auto& st = setup_state();
  st.kinds = {};
  st.page_counter = 0;
}

// A valid slot is always rewritten, with null when the type is out of range or no unit is made, so
// no earlier enemy's pointer stays behind.
EnemyUnit* enemy_create(int slot, int type) {
  if (slot < 0 || slot >= kEnemySlots) return nullptr;
  auto& g = battle_globals();
  const auto n = static_cast<std::size_t>(slot);
  if (type <= 0 || type > kEnemyHighestType) {
    g.enemy_units[n] = nullptr;
    return nullptr;
  }
  std::unique_ptr<EnemyUnit> made = create_enemy_unit(type);
  if (made == nullptr) {
    g.enemy_units[n] = nullptr;
    return nullptr;
  }
  // The plain pointer is taken before ownership moves into the unit list; the slot table and the
  // task table are given only this pointer.
  EnemyUnit* unit = made.get();
  enemy_units_append(std::move(made));
  g.enemy_units[n] = unit;
  unit->sprite_set = sprite_set_alloc();
  UnitStats& rec = enemy_stats_record(slot);
  // The wipe must come before the type is stored, or the type would be lost.
  rec = UnitStats{};
  unit->stats = &rec;
  g.enemy_stats[n] = &rec;
  unit->slot = static_cast<std::uint8_t>(slot);
  rec.set_s16(kStatsType, static_cast<std::int16_t>(type));
  rec.set_u8(kStatsStatus, 0);
  task_add(unit, 2);
  return unit;
}

const std::uint8_t* enemy_slot_set_stats(int slot, std::span<const std::uint8_t> r) {
  if (slot < 0 || slot >= kEnemySlots || r.size() < kEnemyRecordBytes) {
    report_bad_data("record");
    return nullptr;
  }
  auto& g = battle_globals();
  const std::uint8_t* past = r.data() + kEnemyRecordBytes;
  Unit* unit = g.enemy_units[static_cast<std::size_t>(slot)];
  // An empty slot still returns the address after the record, so a caller stepping through records
  // stays aligned; null is kept for a bad slot or a short record.
  if (unit == nullptr) return past;
  UnitStats& s = unit->stats != nullptr ? *unit->stats : enemy_stats_record(slot);

  const auto hp = static_cast<std::int32_t>(u32le_or_zero(r, 0));
  const std::int32_t mp = u16le_or_zero(r, 4);
  set_triple32(s, kStatsHpBase, hp);
  set_triple16(s, kStatsMpBase, mp);
  s.set_s32(kStatsRecordWord8, static_cast<std::int32_t>(u32le_or_zero(r, 8)));
  unit->half_width = s16le_or_zero(r, 16);
  unit->height = s16le_or_zero(r, 18);
  unit->half_depth = s16le_or_zero(r, 20);
  // The shift turns whole units into 20.12 fixed point, so a stored 3 becomes 12288.
  unit->speed = unit->base_speed = static_cast<std::int32_t>(static_cast<std::uint32_t>(u16le_or_zero(r, 22)) << 12);
  set_triple16(s, kStatsAttack, u16le_or_zero(r, 28));
  set_triple16(s, kStatsDefence, u16le_or_zero(r, 30));
  set_triple16(s, kStatsEvasion, u16le_or_zero(r, 38));
  set_triple16(s, kStatsAccuracy, u16le_or_zero(r, 40));
  set_triple16(s, kStatsSpellPower, u16le_or_zero(r, 32));
  set_triple16(s, kStatsLuck, r[54]);
  unit->action_value = static_cast<std::uint16_t>(u16le_or_zero(r, 34) * 4);
  s.set_s16(kStatsRecordValue36, s16le_or_zero(r, 36));
  for (std::size_t i = 0; i < 12; ++i) s.set_u8(kStatsResist + i, r[42 + i]);
  unit->record_byte_57 = r[57];
  s.set_s16(kStatsCritical, r[69]);
  s.set_s16(kStatsKnockback, r[70]);
  s.set_s16(kStatsWeight, r[71]);
  s.set_s16(kStatsElementBits, r[75]);
  unit->inflict_bits = r[72];
  unit->inflict_chance = r[73];
  // The remaining fields exist only on EnemyUnit; any other unit in the slot keeps just the common
  // values set above.
  if (auto* e = dynamic_cast<EnemyUnit*>(unit); e != nullptr) {
    e->reward = static_cast<std::int32_t>(u32le_or_zero(r, 12));
    e->record_values = {u16le_or_zero(r, 24), u16le_or_zero(r, 26)};
    e->record_bytes = {r[55], r[56]};
    e->sight_range = u16le_or_zero(r, 58);
    std::copy_n(r.begin() + 60, 4, e->spell_slots.begin());
    std::copy_n(r.begin() + 64, 5, e->ai_odds.begin());
    std::copy_n(r.begin() + 76, 16, e->kind_params_b.begin());
    // The record's last 16 bytes are the enemy's name, as the scan window and the HUD's target line show it.
    std::copy_n(r.begin() + 76, 16, e->name.begin());
    e->kill_class_byte = r[74];
  }

  // Without a game header the difficulty counts as 0 and nothing is scaled. The base values were
  // rewritten from the record just above, so filling a slot again does not compound the scaling.
  const std::uint8_t difficulty = g.game_header != nullptr ? g.game_header[kDifficultyByte] : 0;
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t h = kStatsHpBase + 4 * i;
    const std::size_t a = kStatsAttack + 2 * i;
    const std::int32_t hv = s.s32(h);
    const std::int32_t av = stats_u16(s, a);
    if (difficulty == 1) {
      // Difficulty 1 adds half to HP and attack, rounding down: 101 becomes 151.
      s.set_s32(h, wrap_add(hv, hv / 2));
      s.set_s16(a, static_cast<std::int16_t>(static_cast<std::uint16_t>(av + av / 2)));
    } else if (difficulty == 2) {
      s.set_s32(h, wrap_mul(hv, 2));
      // Attack grows by two thirds, so 100 becomes 166, while HP doubles. MP doubles from the
      // record's value up to a cap of 999: 600 gives 999.
      s.set_s16(a, static_cast<std::int16_t>(static_cast<std::uint16_t>(av + (2 * av) / 3)));
      s.set_s16(kStatsMpBase + 2 * i, static_cast<std::int16_t>(std::min(2 * mp, 999)));
      const std::size_t ev = kStatsEvasion + 2 * i, ac = kStatsAccuracy + 2 * i, sp = kStatsSpellPower + 2 * i;
      s.set_s16(ev, static_cast<std::int16_t>(static_cast<std::uint16_t>(stats_u16(s, ev) + 128)));
      s.set_s16(ac, static_cast<std::int16_t>(static_cast<std::uint16_t>(stats_u16(s, ac) + 80)));
      const std::int32_t spv = stats_u16(s, sp);
      s.set_s16(sp, static_cast<std::int16_t>(static_cast<std::uint16_t>(spv + spv / 3)));
    }
  }
  return past;
}

// The five sections lie one after another and share pos, each starting where the last one ended.
// Once a list runs past the data, ok stays false and the later sections are not read, as their
// start is unknown.
void enemy_data_install(std::span<const std::uint8_t> data) {
  auto& g = battle_globals();
  auto& st = setup_state();
  // The data is installed once per battle: the kinds and the page counter start afresh.
  st.kinds = {};
  st.page_counter = 0;
  g.enemies_present = 0;
  // Too little data for even an end word means a battle without placed enemies: the code slots
  // return to their built-in kinds and escape is allowed.
  if (data.size() < 4) {
    reset_enemy_slots();
    g.escape_allowed = 1;
    return;
  }

  // 1. Sprite-kind directory: (block offset, kind count) pairs.
  std::size_t pos = 0;
  int kind = 0;
  bool ok = walk_pair_list(data, pos, [&](std::uint32_t off, std::uint32_t count) {
    std::vector<std::uint8_t> unpacked;
    const bool unpacked_ok = off < data.size() && disc::slz_unpack_block(data, off, unpacked);
    if (!unpacked_ok || unpacked.size() < kKindBlockMinBytes) {
      if (off >= data.size()) report_bad_data("kind block");
      // A block that cannot be used still takes up its kind numbers, so later blocks keep theirs:
      // if it starts at kind 1 with a count of 2, the next block starts at kind 3.
      kind += static_cast<int>(std::min<std::uint32_t>(count, kEnemySpriteKinds));
      return;
    }
    // The unpacked bytes are handed over for keeping first, because install_kind stores views into
    // them.
    const std::vector<std::uint8_t>& kept = *enemy_kind_block_keep(std::move(unpacked));
    for (std::uint32_t i = 0; i < count && kind < kEnemySpriteKinds; ++i, ++kind) install_kind(kind, kept, i == 0);
  });

  // 2. Palette list: (kind, palette block offset) pairs.
  ok = ok && walk_pair_list(data, pos, [&](std::uint32_t k, std::uint32_t off) {
         if (k >= static_cast<std::uint32_t>(kEnemySpriteKinds)) return;
         if (!range_fits(data.size(), off, kPaletteColourStart)) {
           report_bad_data("palette block");
           return;
         }
         std::array<std::uint16_t, 256> clut{};
         span_build_clut(clut.data(), data, off + kPaletteColourStart, kPaletteColours);
         // This must happen before placement, since take_kind copies the palette word into each
         // enemy.
         st.kinds[k].palette =
             static_cast<std::uint16_t>(party_upload_clut(clut.data(), 0, kKindClutY + static_cast<int>(k)));
       });

  // 3. Enemy code list: (slot, code block offset) pairs.
  reset_enemy_slots();
  ok = ok && walk_pair_list(data, pos, [&](std::uint32_t slot, std::uint32_t off) {
         if (off >= data.size()) {
           report_bad_data("code block");
           return;
         }
         // The rest of the data is passed because the packed length is not known here. Slots
         // missing from the list keep what the reset gave them.
         identify_enemy_code(static_cast<std::int32_t>(slot), data.subspan(off));
       });

  // 4. Placement table and the set-up flags of its end entry.
  g.escape_allowed = 1;
  std::array<std::int16_t, kEnemySlots> types{};
  int placed = 0;
  bool have_end = false;
  while (ok) {
    if (!range_fits(data.size(), pos, 2)) break;
    const std::int16_t type = s16le_or_zero(data, pos);
    // The table ends at type 0 or once every slot is used; in a full table the next entry is read
    // as the end entry whatever its type.
    if (type == 0 || placed == kEnemySlots) {
      if (!range_fits(data.size(), pos, 4)) break;
      const std::uint16_t flags = u16le_or_zero(data, pos + 2);
      g.escape_allowed = (flags & 1) == 0 ? 1 : 0;
      // The highest of the three bits wins, so flags 0xE select mode 3. With none set,
      // placement_mode keeps its earlier value.
      if (flags & 0x8) {
        g.placement_mode = 3;
      } else if (flags & 0x4) {
        g.placement_mode = 2;
      } else if (flags & 0x2) {
        g.placement_mode = 1;
      }
      pos += 4;
      have_end = true;
      break;
    }
    if (!range_fits(data.size(), pos, kEnemyPlacementBytes)) break;
    types[static_cast<std::size_t>(placed)] = type;
    EnemyUnit* u = enemy_create(placed, type);
    if (u != nullptr) {
      const auto& area = stage_globals().area;
      u->x = placed_coordinate(s16le_or_zero(data, pos + 2), area[kAreaXMin], area[kAreaXMax]);
      u->z = placed_coordinate(s16le_or_zero(data, pos + 4), area[kAreaZMin], area[kAreaZMax]);
      u->y = s16le_or_zero(data, pos + 6) * 4096;
      // Hovering is decided from the placed height, before a height of 0 is replaced by the floor
      // below; the other order could mark grounded enemies as hovering.
      u->hovering = u->y != 0 ? 1 : 0;
      if (u->y == 0) u->y = u->floor_below().raw;
      u->hover_height = u->y;
      u->home = {u->x, u->y, u->z};
      take_kind(*u, s16le_or_zero(data, pos + 8) & 3);
      const std::int16_t pflags = s16le_or_zero(data, pos + 10);
      u->facing = {(pflags & 1) != 0 ? kSetupFacing : -kSetupFacing, 0, 0};
      if (pflags & 2) u->no_evade = 1;
      // Applied last so that it overrides the hovering flag derived from the height.
      if (pflags & 4) {
        u->ground_state = 1;
        u->hovering = 0;
      }
    }
    // An enemy that could not be created still counts, because its record is still present and the
    // later records must match their slots.
    ++placed;
    pos += kEnemyPlacementBytes;
  }
  g.enemies_present = static_cast<std::uint8_t>(placed);
  if (!have_end) {
    report_bad_data(ok ? "placement table" : "table");
    return;
  }

  // 5. Records, one per placed enemy; the next record always follows the unpatched one.
  for (int i = 0; i < placed; ++i, pos += kEnemyRecordBytes) {
    if (!range_fits(data.size(), pos, kEnemyRecordBytes)) {
      report_bad_data("record");
      break;
    }
    Unit* unit = g.enemy_units[static_cast<std::size_t>(i)];
    // The loop header still advances pos, so skipping an empty slot also skips its record.
    if (unit == nullptr) continue;
    const auto type = static_cast<std::uint16_t>(unit->stats != nullptr ? unit->stats->s16(kStatsType)
                                                                        : types[static_cast<std::size_t>(i)]);
    // The patched record may lie outside the data, so pos is never derived from this pointer or
    // from the address enemy_slot_set_stats returns.
    const std::uint8_t* rec = mods::apply_enemy_patches(type, data.data() + pos);
    enemy_slot_set_stats(i, std::span<const std::uint8_t>(rec, kEnemyRecordBytes));
  }
}

}  // namespace kv::game::battle
