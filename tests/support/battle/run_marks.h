// What the move and cast runners note of the units and the shot pool around each frame they play.
#pragma once

#include <cstdint>

#include "game/battle/core/battle_objects.h"
#include "game/battle/units/member_status.h"

namespace kv::test {

/// The HP of a unit's stats record (0 without a unit or without a record).
inline std::int32_t HpOrZero(const game::battle::Unit* unit) {
  return unit != nullptr && unit->stats != nullptr ? unit->stats->s32(game::battle::kStatsHpNow) : 0;
}

/// What a shot pool slot held before a step: free (kind 0), or taken with this age and behaviour.
struct ShotMark {
  std::uint16_t kind = 0;
  std::int32_t age = 0;
  void (*callback)(game::battle::Shot*) = nullptr;
};

}  // namespace kv::test
