// The parts of the press and sonic_saber handlers that tests reach: the shot callbacks and the handler state
// kept outside the cast.
#pragma once

#include <cstddef>

#include "game/battle/core/battle_objects.h"
#include "game/battle/spells/spell_cast.h"

namespace kv::game::battle::spell_handlers {

/// One frame of press's block (a kind-33 shot): falls with growing speed onto its unit (or the floor), lands
/// with dust and a ring, signals its cast, then shrinks away.
void press_block_step(Shot* shot);
/// One frame of the ring of three images that turns around the unit the block landed on.
void press_ring_step(Shot* shot);
/// One frame of a sonic_saber light streak swirling around the caster.
void sonic_saber_swirl_step(Shot* shot);
/// One frame of sonic_saber's blade: flies to its point (or back toward its owner), hits each unit it touches
/// once, then fades.
void sonic_saber_blade_step(Shot* shot);

/// True while press keeps the cast's block.
bool press_has_block(const SpellCast* cast);
/// Blocks that press still maps to their cast.
std::size_t press_block_cast_count();
/// True while sonic_saber keeps an entry for the cast.
bool sonic_saber_has_blade(const SpellCast* cast);

}  // namespace kv::game::battle::spell_handlers
