// Giving the received items.
#pragma once

namespace kv::game::ap::logic {}  // namespace kv::game::ap::logic
