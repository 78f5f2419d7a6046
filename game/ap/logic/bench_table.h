// The bench table.
#pragma once

namespace kv::game::ap::logic {}  // namespace kv::game::ap::logic
