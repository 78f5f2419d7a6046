// Spell clashes: two casters that release together cast together with clash roles.
#include "game/battle/spells/spell_clash.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <vector>

#include "disc/region_map.h"
#include "disc/release.h"
#include "disc/slz.h"
#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_objects.h"
#include "game/battle/core/globals_reads.h"
#include "game/battle/spells/spell_charge.h"
#include "game/battle/units/member_status.h"
#include "runtime/base/bytes.h"
#include "runtime/host/disc_loader.h"

namespace kv::game::battle {
namespace {

// Decides whether two spells released at about the same moment clash and which role each cast
// takes. Unit::find_clash_partner picks one candidate among the casting units and hands the pair
// to spell_clash_test, which compares the spells' elements through tables in the clash data and
// their strengths through spell_clash_strength. The packed result is then split into the two
// units' combo fields. The clash data is read from disc at the first lookup and kept in one static
// until spell_clash_data_reset drops it. While it can't be loaded its bytes read 0, so no pair
// clashes.
constexpr std::uint32_t kClashImageBase = 0x80081728u;
constexpr std::uint32_t kClashBlock = 1;
constexpr std::uint32_t kNoClashSpells = 0x80085504u;  // seven spell ids
constexpr std::uint32_t kPartnerElements = 0x80085358u;
constexpr std::uint32_t kFamilyElements = 0x80085364u;  // two bytes per element
constexpr std::uint32_t kStrengthRows = 0x8006B5B6u;    // base, magic factor, practice factor (i16 each)
constexpr std::size_t kUseCounters = 140;

// Once loaded is true, empty bytes mean that the load failed. row stays null for release index 0,
// whose image is used without a mapping.
struct ClashData {
  bool loaded = false;
  std::vector<std::uint8_t> bytes;
  const disc::ImageMapping* row = nullptr;
};

ClashData& clash_data() {
  static ClashData data;
  return data;
}

void load_clash_data(ClashData& d) {
  // Set before the first read, so a failed load isn't repeated at each lookup;
  // spell_clash_data_reset allows another try.
  d.loaded = true;
  d.bytes.clear();
  d.row = nullptr;
  DiscLoader* loader = battle_globals().disc_loader;
  if (loader == nullptr) return;
  const std::uint32_t size = loader->entry_size(kClashDataEntry);
  if (size == 0) return;
  std::vector<std::uint8_t> entry(size, 0);
  if (!loader->read_entry(entry, kClashDataEntry, 0)) return;
  std::optional<std::vector<std::uint8_t>> block = disc::slz_load_entry(entry, 0, kClashBlock);
  if (!block) return;
  // Other releases need a mapping row and a successful fix of the image. If either is missing the
  // block is dropped, since the fixed console addresses would not match its contents.
  if (disc::current_release().index != 0) {
    const disc::ImageMapping* row = disc::image_mapping_row(kClashDataEntry, kClashBlock);
    if (row == nullptr || !disc::region_fix_image(row, *block)) return;
    d.row = row;
  }
  d.bytes = std::move(*block);
}

std::int32_t clash_byte(std::uint32_t address) {
  const std::uint8_t* p = spell_clash_data(address);
  return p != nullptr ? *p : 0;
}

}  // namespace

const std::uint8_t* spell_clash_data(std::uint32_t address) {
  ClashData& d = clash_data();
  if (!d.loaded) load_clash_data(d);
  if (d.bytes.empty()) return nullptr;
  return disc::region_ptr(d.row, d.bytes, kClashImageBase, address, "7c0.1");
}

void spell_clash_data_reset() {
  ClashData& d = clash_data();
  d.loaded = false;
  d.bytes.clear();
  // clear() alone would keep the buffer's capacity; this asks for the memory back as well.
  d.bytes.shrink_to_fit();
  d.row = nullptr;
}

// The factors are scaled by 256 and multiplied before the division: a magic factor of 128 with
// magic 100 adds 50. Enemies and party units without a member record get no practice term.
std::int32_t spell_clash_strength(const Unit* unit) {
  const std::uint32_t row = kStrengthRows + 6 * static_cast<std::uint32_t>(unit->spell);
  const std::int32_t magic = unit->stats != nullptr ? unit->stats->s16(kStatsSpellPowerNow) : 0;
  std::int32_t v = image_s16(row) + image_s16(row + 2) * magic / 256;
  const auto* member = unit->is_enemy == 0 ? dynamic_cast<const PartyUnit*>(unit) : nullptr;
  if (member != nullptr && member->member != nullptr) {
    // The counter is indexed by spell id - 1; high ids would reach beyond the 208-byte record: those read 0.
    const std::int64_t at = static_cast<std::int64_t>(kUseCounters) + 2 * (static_cast<std::int64_t>(unit->spell) - 1);
    const std::int32_t uses = at >= 0 ? runtime::s16le_or_zero(member->member->bytes, static_cast<std::size_t>(at)) : 0;
    v += image_s16(row + 4) * uses / 256;
  }
  return v;
}

// With strengths 200 and 185 the gap of 15 is below 185 / 10 = 18, so they count as close. With
// 200 and 150 they don't, and two spells of one element then give 0x20004: role 4 for a, role 2
// for b.
std::uint32_t spell_clash_test(const Unit* a, const Unit* b) {
  for (std::uint32_t k = 0; k < 7; ++k) {
    const std::int32_t never = clash_byte(kNoClashSpells + k);
    if (a->spell == never || b->spell == never) return 0;
  }
  if (spell_data_byte(a->spell) == 0 || spell_data_byte(b->spell) == 0) return 0;
  const std::int32_t ea = spell_element_byte(a->spell);
  const std::int32_t eb = spell_element_byte(b->spell);
  const std::int32_t va = spell_clash_strength(a);
  const std::int32_t vb = spell_clash_strength(b);
  const std::int32_t partner_a = clash_byte(kPartnerElements + static_cast<std::uint32_t>(ea));
  if (partner_a == 0 || clash_byte(kPartnerElements + static_cast<std::uint32_t>(eb)) == 0) return 0;
  // Integer division makes the limit 0 when the smaller strength is below 10, so even equal
  // strengths aren't close there.
  const bool close = std::abs(va - vb) < std::min(va, vb) / 10;
  const std::uint32_t family = kFamilyElements + 2 * static_cast<std::uint32_t>(ea);
  const bool same_family = eb == ea || eb == clash_byte(family) || eb == clash_byte(family + 1);
  // Equal strengths that reach this value take the second form, which makes b the stronger one.
  const std::uint32_t stronger_weaker = va > vb ? 0x20004u : 0x40002u;
  // Casters on the same side get the 4 and 2 roles even when their strengths are close.
  if (same_family) return a->is_enemy != b->is_enemy && close ? 0x30003u : stronger_weaker;
  if (eb == partner_a) return close ? 0x10001u : stronger_weaker;
  return 0;
}

// Takes the unit with the lowest cast_counter; on a tie the earlier one stays, party units before
// enemies. Only that unit is tested, and both combo fields stay untouched when it doesn't clash.
Unit* Unit::find_clash_partner() {
  const auto& g = battle_globals();
  Unit* best = nullptr;
  std::int32_t best_counter = 0;
  auto consider = [&](Unit* u) {
    // A counter of -11 qualifies and -10 doesn't.
    if (u == this || unit_is_out(u) || u->state != 15 || u->cast_counter >= -10) return;
    if (best != nullptr && u->cast_counter >= best_counter) return;
    best = u;
    best_counter = u->cast_counter;
  };
  for (Unit* u : g.party_units) consider(u);
  for (Unit* u : g.enemy_units) consider(u);
  if (best == nullptr) return nullptr;
  const std::uint32_t roles = spell_clash_test(this, best);
  if (roles == 0) return nullptr;
  combo = static_cast<std::uint16_t>(roles & 0xFFFFu);
  best->combo = static_cast<std::uint16_t>(roles >> 16);
  return best;
}

}  // namespace kv::game::battle
