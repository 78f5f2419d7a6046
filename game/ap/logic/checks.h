// Location checks and the goal.
#pragma once

namespace kv::game::ap::logic {}  // namespace kv::game::ap::logic
