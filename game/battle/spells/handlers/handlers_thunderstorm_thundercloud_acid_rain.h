// The shot callback, the strike sparks and the handler state of thunderstorm, thundercloud and acid_rain, reachable
// by the tests that follow them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "game/battle/core/battle_objects.h"

namespace kv::game::battle::spell_handlers {

/// Per-frame callback of thundercloud's bolts: falls toward its target and strikes its unit there.
void thundercloud_bolt_step(Shot* bolt);

/// thunderstorm's lightning sparks on a struck unit for the strength value `power`; the sprites take their
/// sprite set from the battle's first screen anchor, which owns them.
void thunderstorm_strike_sparks(Unit* unit, std::int32_t power);

/// Entries of thundercloud's bolt-to-trail map.
std::size_t thundercloud_trail_count();

}  // namespace kv::game::battle::spell_handlers
