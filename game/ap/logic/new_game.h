// New Game and the starting character.
#pragma once

namespace kv::game::ap::logic {}  // namespace kv::game::ap::logic
