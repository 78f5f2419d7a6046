// Test fixtures for one battle slot or routine: party and enemy units built from the party records (the 96-byte
// status record read as UnitStats, the 208-byte member record) and placed into the battle globals without the
// party loader. The fixture owns the units and their records; destroying it takes them out of the battle
// globals and the task table again.
//
// Typical use:
//   kv::test::BattleHarness h;
//   auto units = kv::test::MakeBattleUnits({kv::test::PartyRecordBuilder().id(4).hp(900, 900, 900)},
//                                          {kv::test::PartyRecordBuilder().id(17).hp(300, 300, 300)});
//   game::battle::PartyUnit& m = *units->member(0);
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_objects.h"
#include "tests/support/field/party_record_builder.h"

namespace kv::test {

/// speed and base_speed of a fixture unit: 8.0 world units per tick.
inline constexpr std::int32_t kBattleUnitSpeed = 8 * 4096;

/// How MakeBattleUnits builds and places the units.
struct BattleUnitsOptions {
  /// Makes the unit of party slot 0..3; null or an empty function gives a plain PartyUnit.
  std::function<std::unique_ptr<game::battle::PartyUnit>(int slot)> make_member;
  /// Makes the unit of enemy slot 0..7; null or an empty function gives a plain EnemyUnit.
  std::function<std::unique_ptr<game::battle::EnemyUnit>(int slot)> make_enemy;
  /// Adds every unit to the task table (layer 2) as the battle's set-up does.
  bool add_tasks = false;
};

/// The world position a fixture unit starts at: members at x = -(200 + 60 slot), enemies at x = 200 + 60 slot,
/// z = 40 slot - 60 (whole units), y = 0; members face +x, enemies -x.
std::array<std::int32_t, 3> BattleUnitPlace(bool enemy, int slot);

/// Party and enemy units in the battle globals, with their records.
class BattleUnits {
 public:
  BattleUnits() = default;
  ~BattleUnits();
  BattleUnits(const BattleUnits&) = delete;
  BattleUnits& operator=(const BattleUnits&) = delete;

  /// The unit of party slot 0..3 or null.
  game::battle::PartyUnit* member(int slot) const;
  /// The unit of enemy slot 0..7 or null.
  game::battle::EnemyUnit* enemy(int slot) const;
  /// The status record of party slot 0..3 (the UnitStats the member reads).
  game::battle::UnitStats& member_stats(int slot);
  /// The 208-byte record of party slot 0..3.
  game::battle::MemberStats& member_record(int slot);
  /// The stats record of enemy slot 0..7.
  game::battle::UnitStats& enemy_stats(int slot);

 private:
  friend std::unique_ptr<BattleUnits> MakeBattleUnits(const std::vector<PartyRecordBuilder>&,
                                                      const std::vector<PartyRecordBuilder>&,
                                                      const BattleUnitsOptions&);
  std::array<game::battle::UnitStats, 4> member_stats_{};
  std::array<game::battle::MemberStats, 4> member_records_{};
  std::array<game::battle::UnitStats, 8> enemy_stats_{};
  std::array<std::unique_ptr<game::battle::PartyUnit>, 4> members_{};
  std::array<std::unique_ptr<game::battle::EnemyUnit>, 8> enemies_{};
};

/// Builds up to 4 members (party slots 0..) and up to 8 enemies (enemy slots 0..) from the records (the status
/// record of an enemy builder is its stats record), places them at BattleUnitPlace, and puts them with their
/// records into party_units / party_stats / party_records and enemy_units / enemy_stats of the battle globals.
/// Each unit gets its slot, stats pointer and (members) member pointer; speed and base_speed are
/// kBattleUnitSpeed. Throws std::invalid_argument for more than 4 members or 8 enemies.
std::unique_ptr<BattleUnits> MakeBattleUnits(const std::vector<PartyRecordBuilder>& party,
                                             const std::vector<PartyRecordBuilder>& enemies = {},
                                             const BattleUnitsOptions& options = {});

/// A member record of the enemy tests: id `id`, 500 of 500 HP.
inline PartyRecordBuilder PlainMemberRecord(std::int16_t id) { return PartyRecordBuilder().id(id).hp(500, 500, 500); }

/// An enemy record of the enemy tests: monster type `type`, 300 of 300 HP.
inline PartyRecordBuilder PlainMonsterRecord(std::int16_t type) {
  return PartyRecordBuilder().id(type).hp(300, 300, 300);
}

/// The party of the command tests: members of ids 1 (1000 HP) and 2..4 (900 HP), units that draw nothing (the
/// tests have no sprite sets), against enemies of ids 17 and 18 (300 HP).
std::unique_ptr<BattleUnits> MakeQuietCommandParty();

}  // namespace kv::test
