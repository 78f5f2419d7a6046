// The guardian's kind-51 shots: the per-frame callbacks it gives shot_spawn_51 and their shared hit.
#pragma once

#include <cstdint>

#include "game/battle/core/battle_objects.h"

namespace kv::game::battle {

/// Hits the party once with the shot's owner as attacker (power, pushed along the shot's x velocity), then
/// releases the shot; nothing when the shot has hit already or overlaps no party unit.
void guardian_shot_hit(Shot* shot, std::int32_t power);
/// The bolt: animation 24, a fading trail sprite, dies after 24 ticks, hits with power 384.
void guardian_bolt_step(Shot* shot);
/// An orb: its own animation, dies after 24 ticks or on the floor, hits with power 513 (a ring on the floor).
void guardian_orb_step(Shot* shot);
/// The ring: an effect ring along its velocity, dies after 128 ticks or on the floor, hits with power 512.
void guardian_ring_step(Shot* shot);

/// The phase (0..2) of a guardian made by create_enemy_guardian, for reading or setting (debugging and tests);
/// null for any other unit.
std::uint8_t* guardian_phase(EnemyUnit* unit);

}  // namespace kv::game::battle
