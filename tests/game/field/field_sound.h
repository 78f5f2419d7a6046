// The game context's sound driver as the field tests drive it, and the fixture songs they hand it.
#pragma once

#include <cstdint>
#include <vector>

#include "psyq/sound_driver.h"
#include "runtime/host/game_context.h"
#include "tests/support/sound_builder.h"

namespace kv::game::field {

/// The game context's sound driver.
inline psyq::SoundDriver& driver() { return game_context()->sound; }

/// One tick of the driver, as the per-vblank audio feed runs it in the game.
inline void tick_driver() { psyq::snd_tick(driver()); }

/// A fixture song whose id tells it apart.
inline std::vector<std::uint8_t> sequence_of(std::uint32_t id) { return kv::test::BuildSequence(id, 100, {}); }

}  // namespace kv::game::field
