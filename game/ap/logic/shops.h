// Shops, crafting, courier and battle rewards.
#pragma once

namespace kv::game::ap::logic {}  // namespace kv::game::ap::logic
