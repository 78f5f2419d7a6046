// The shot callbacks of the raise_dead spell handler, and what its music hand-over keeps alive (tests find the
// shots these drive and check that no music bytes outlive their use).
#pragma once

#include <cstddef>

#include "game/battle/core/battle_objects.h"

namespace kv::game::battle::spell_handlers {

/// A spark spiralling down the cone around its target; on the floor it leaves a flash and ends.
void raise_dead_spark_step(Shot* shot);
/// The soul descending onto its target with a trail; on arrival it revives and heals the target and ends.
void raise_dead_soul_step(Shot* shot);

/// Music sequences of raise_dead casts still kept alive (by a cast, or because the sound driver still reads
/// them after their cast was cleared away).
std::size_t raise_dead_sequences_held();

}  // namespace kv::game::battle::spell_handlers
