// Received items, traps and the give queue.
#pragma once

namespace kv::game::ap::logic {}  // namespace kv::game::ap::logic
