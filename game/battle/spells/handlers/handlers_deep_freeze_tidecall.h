// The parts of the deep_freeze and tidecall handlers that tests reach: the shard callback and the handler state
// kept outside the cast.
#pragma once

#include <cstddef>

#include "game/battle/core/battle_objects.h"
#include "game/battle/spells/spell_cast.h"

namespace kv::game::battle::spell_handlers {

/// One frame of a deep_freeze ice shard (a kind-33 shot): falls to its target point, whitens and stays there.
void deep_freeze_shard_step(Shot* shot);

/// True while deep_freeze keeps a record for the cast.
bool deep_freeze_has_state(const SpellCast* cast);
/// Shards that deep_freeze has given a trail entry.
std::size_t deep_freeze_trail_count();

}  // namespace kv::game::battle::spell_handlers
