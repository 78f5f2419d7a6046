// Party slots, the hero slot and the bench.
#pragma once

namespace kv::game::ap::logic {}  // namespace kv::game::ap::logic
