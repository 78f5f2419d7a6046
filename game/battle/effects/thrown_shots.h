// Shot kinds 39 (an object tossed up that falls back and hands over to its target unit) and 45 (a short blow
// that hits once and leaves a fading sprite). Their step is `Shot::update_thrown_or_blow`, defined in
// thrown_shots.cpp: 0 for any other kind, else the frame's work and 1.
//
// Kind 39 fields: work0 the frame parameter (animation = its low 16 bits; the target's action timer is set to
// it - 5), work2 the stage (0 rising, 1 coming down past a busy or missing target, 2 handed over). Kind 45:
// hit_landed is the already-hit byte.
#pragma once

#include <cstdint>

#include "game/battle/core/battle_objects.h"

namespace kv::game::battle {

inline constexpr std::uint16_t kShotThrown = 39;
inline constexpr std::uint16_t kShotBlow = 45;

/// Kind 39: y (1.12) above which (higher than 450 units over the floor) a rising object has not yet come down.
inline constexpr std::int32_t kThrownCatchHeight = -1843199;
/// Kind 39 handed over: y at or below which the shot ends.
inline constexpr std::int32_t kThrownHandoverEnd = -983039;

}  // namespace kv::game::battle
