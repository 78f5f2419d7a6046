// The shot callbacks of the anti, neutral and bless spell handlers (tests find the shots these drive).
#pragma once

#include "game/battle/core/battle_objects.h"

namespace kv::game::battle::spell_handlers {

/// anti's ring under one unit of the caster's side: a turning floor square that fades out and ends after 180
/// ticks.
void anti_ring_step(Shot* shot);
/// neutral's spark circling up around its target; after 80 ticks it leaves a fading sprite and ends.
void neutral_spark_step(Shot* shot);
/// bless's widening ring over the target; ends after 80 ticks.
void bless_ring_step(Shot* shot);

/// Draws frame `frame` of the object as a flat textured square (radius whole units, turned by `angle`) lying on
/// the floor under the unit, as an n x n mesh with the depth bias.
void draw_floor_square(BObj* object, std::int32_t frame, const Unit* unit, std::int32_t angle, std::int32_t radius,
                       std::int32_t bias, std::int32_t n);

}  // namespace kv::game::battle::spell_handlers
