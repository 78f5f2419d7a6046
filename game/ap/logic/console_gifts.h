// Console gifts and direct location checks.
#pragma once

namespace kv::game::ap::logic {}  // namespace kv::game::ap::logic
