// Shared fixture of the spell tests that run casts in a fight: four members (1000 HP) and three enemies
// (5000 HP) in a MoveRunner with fresh pools, no casts in the slots and the trigger flag clear.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "game/battle/core/battle_objects.h"
#include "game/battle/spells/spell_cache.h"
#include "game/battle/spells/spell_cast.h"
#include "tests/support/battle/move_runner.h"
#include "tests/support/field/party_record_builder.h"

namespace kv::test {

class SpellFight {
 public:
  SpellFight() {
    MoveRunnerOptions o;
    o.party = std::vector<PartyRecordBuilder>(4, PartyRecordBuilder().id(1).hp(1000, 1000, 500));
    o.enemies = std::vector<PartyRecordBuilder>(3, PartyRecordBuilder().id(17).hp(5000, 5000, 5000));
    runner_ = std::make_unique<MoveRunner>(o);
    game::battle::spell_cast_reset();
    *game::battle::spell_trigger_flag() = 0;
  }
  ~SpellFight() { game::battle::spell_cast_reset(); }
  SpellFight(const SpellFight&) = delete;
  SpellFight& operator=(const SpellFight&) = delete;

  game::battle::PartyUnit& member(int n) { return runner_->member(n); }
  game::battle::EnemyUnit& enemy(int n) { return runner_->enemy(n); }
  MoveRunner& runner() { return *runner_; }
  /// The unit's HP (status record offset 28).
  static std::int32_t hp(const game::battle::Unit& u) { return u.stats->s32(28); }
  /// Sets the unit's knocked-out status bit.
  static void knock_out(game::battle::Unit& u) { u.stats->set_u8(game::battle::kStatsStatus, 1); }

 private:
  std::unique_ptr<MoveRunner> runner_;
};

}  // namespace kv::test
