// The shot callbacks and status bits of the delay and haste spell handlers (tests find the shots these drive).
#pragma once

#include <cstdint>

#include "game/battle/core/battle_objects.h"

namespace kv::game::battle::spell_handlers {

/// The status bits the two give (`Unit::timed_status`): delay's slow-down, haste's speed-up.
inline constexpr std::uint32_t kDelayBit = 0x20;
inline constexpr std::uint32_t kHasteBit = 0x800;

/// A mote rising around the target in a circle with a trail; after 60 ticks it bursts and ends.
void delay_mote_step(Shot* shot);
void haste_mote_step(Shot* shot);

}  // namespace kv::game::battle::spell_handlers
