/*
 * Builds party and enemy units from record builders and wires them into the battle globals for as
 * long as the fixture lives. MakeBattleUnits copies each record into the fixture, makes and places
 * the unit, points both the unit and the globals at the copy, and hands ownership to the fixture
 * last. The globals and the task table hold plain pointers, so the destructor withdraws them
 * before the units are freed.
 */
#include "tests/support/battle/battle_units_builder.h"

#include <algorithm>
#include <stdexcept>

#include "game/battle/core/task_table.h"
#include "game/battle/scene/tex_cache.h"

namespace kv::test {

namespace gb = game::battle;

namespace {

// One world unit in the fixed-point form of positions and speeds.
constexpr std::int32_t kWhole = 4096;

// Takes the unit out of the globals' slots and the task table (when it is there).
void forget_unit(gb::Unit* unit) {
  if (unit == nullptr) return;
  gb::BattleGlobals& g = gb::battle_globals();
  for (auto& u : g.party_units) {
    if (u == unit) u = nullptr;
  }
  for (auto& u : g.enemy_units) {
    if (u == unit) u = nullptr;
  }
  // Units built without add_tasks are not in the table, and a test may have removed one itself, so
  // removal depends on finding it.
  if (std::find(g.tasks.begin(), g.tasks.end(), unit) != g.tasks.end()) gb::task_remove(unit);
}

void place(gb::Unit& unit, bool enemy, int slot) {
  const auto p = BattleUnitPlace(enemy, slot);
  unit.x = p[0];
  unit.y = p[1];
  unit.z = p[2];
  // The facing is 100.0 along x towards the other side, as 409600 = 100 * 4096.
  unit.facing = {enemy ? -409600 : 409600, 0, 0};
  unit.speed = kBattleUnitSpeed;
  unit.base_speed = kBattleUnitSpeed;
  unit.slot = static_cast<std::uint8_t>(slot);
}

}  // namespace

std::array<std::int32_t, 3> BattleUnitPlace(bool enemy, int slot) {
  // Enemy slot 2 gets x = 200 + 120 = 320 and z = 80 - 60 = 20, stored as 1310720 and 81920;
  // member slot 2 has the same z and the negated x.
  const std::int32_t x = 200 + 60 * slot;
  return {(enemy ? x : -x) * kWhole, 0, (40 * slot - 60) * kWhole};
}

BattleUnits::~BattleUnits() {
  gb::BattleGlobals& g = gb::battle_globals();
  for (std::size_t i = 0; i < members_.size(); ++i) {
    gb::PartyUnit* m = members_[i].get();
    if (m == nullptr) continue;
    forget_unit(m);
    // Only pointers that still lead to this fixture's records are cleared, so those of a fixture
    // built later in the same slots stay.
    if (g.party_stats[i] == &member_stats_[i]) g.party_stats[i] = nullptr;
    if (g.party_records[i] == &member_records_[i]) g.party_records[i] = nullptr;
    // The sprite sets are released while the member that points to them still exists; the unit
    // itself goes when members_ is destroyed after this body.
    gb::sprite_set_free(m->main_set);
    for (gb::SpriteSet* set : m->move_sets) gb::sprite_set_free(set);
  }
  for (std::size_t i = 0; i < enemies_.size(); ++i) {
    if (enemies_[i] == nullptr) continue;
    forget_unit(enemies_[i].get());
    if (g.enemy_stats[i] == &enemy_stats_[i]) g.enemy_stats[i] = nullptr;
  }
}

gb::PartyUnit* BattleUnits::member(int slot) const {
  // A slot out of range gives null here, whereas the record accessors below throw
  // std::out_of_range. Those also return a record for a slot that has no unit.
  return slot >= 0 && slot < 4 ? members_[static_cast<std::size_t>(slot)].get() : nullptr;
}

gb::EnemyUnit* BattleUnits::enemy(int slot) const {
  return slot >= 0 && slot < 8 ? enemies_[static_cast<std::size_t>(slot)].get() : nullptr;
}

gb::UnitStats& BattleUnits::member_stats(int slot) { return member_stats_.at(static_cast<std::size_t>(slot)); }
gb::MemberStats& BattleUnits::member_record(int slot) { return member_records_.at(static_cast<std::size_t>(slot)); }
gb::UnitStats& BattleUnits::enemy_stats(int slot) { return enemy_stats_.at(static_cast<std::size_t>(slot)); }

std::unique_ptr<BattleUnits> MakeBattleUnits(const std::vector<PartyRecordBuilder>& party,
                                             const std::vector<PartyRecordBuilder>& enemies,
                                             const BattleUnitsOptions& options) {
  // Both sizes are checked before anything is written, so a rejected call leaves the globals as
  // they were.
  if (party.size() > 4) throw std::invalid_argument("MakeBattleUnits: at most 4 members");
  if (enemies.size() > 8) throw std::invalid_argument("MakeBattleUnits: at most 8 enemies");
  auto units = std::make_unique<BattleUnits>();
  gb::BattleGlobals& g = gb::battle_globals();
  for (std::size_t i = 0; i < party.size(); ++i) {
    const int slot = static_cast<int>(i);
    // The bytes are copied, so later changes to the builder have no effect; tests change the
    // record through member_stats, which the unit and the globals share.
    std::copy(party[i].status().begin(), party[i].status().end(), units->member_stats_[i].bytes.begin());
    std::copy(party[i].stats().begin(), party[i].stats().end(), units->member_records_[i].bytes.begin());
    std::unique_ptr<gb::PartyUnit> made = options.make_member ? options.make_member(slot) : nullptr;
    if (made == nullptr) made = std::make_unique<gb::PartyUnit>();
    place(*made, false, slot);
    made->stats = &units->member_stats_[i];
    made->member = &units->member_records_[i];
    g.party_units[i] = made.get();
    g.party_stats[i] = &units->member_stats_[i];
    g.party_records[i] = &units->member_records_[i];
    // The task is added once the unit has its place, records and slot in the globals.
    if (options.add_tasks) gb::task_add(made.get(), 2);
    // Moving the pointer hands over ownership without moving the unit, so the raw pointers stored
    // above stay valid.
    units->members_[i] = std::move(made);
  }
  for (std::size_t i = 0; i < enemies.size(); ++i) {
    const int slot = static_cast<int>(i);
    // An enemy takes only the status part of its builder; the stats part is not used.
    std::copy(enemies[i].status().begin(), enemies[i].status().end(), units->enemy_stats_[i].bytes.begin());
    std::unique_ptr<gb::EnemyUnit> made = options.make_enemy ? options.make_enemy(slot) : nullptr;
    if (made == nullptr) made = std::make_unique<gb::EnemyUnit>();
    place(*made, true, slot);
    made->stats = &units->enemy_stats_[i];
    g.enemy_units[i] = made.get();
    g.enemy_stats[i] = &units->enemy_stats_[i];
    if (options.add_tasks) gb::task_add(made.get(), 2);
    units->enemies_[i] = std::move(made);
  }
  return units;
}

namespace {

// A member that does not draw.
class QuietMember : public game::battle::PartyUnit {
 public:
  std::int16_t draw(std::int32_t /*hold*/) override { return 0; }
};

}  // namespace

std::unique_ptr<BattleUnits> MakeQuietCommandParty() {
  // add_tasks stays false, so these units are in the globals but not in the task table.
  BattleUnitsOptions options;
  options.make_member = [](int) { return std::make_unique<QuietMember>(); };
  return MakeBattleUnits({PartyRecordBuilder().id(1).hp(1000, 1000, 1000), PartyRecordBuilder().id(2).hp(900, 900, 900),
                          PartyRecordBuilder().id(3).hp(900, 900, 900), PartyRecordBuilder().id(4).hp(900, 900, 900)},
                         {PartyRecordBuilder().id(17).hp(300, 300, 300), PartyRecordBuilder().id(18).hp(300, 300, 300)},
                         options);
}

}  // namespace kv::test
