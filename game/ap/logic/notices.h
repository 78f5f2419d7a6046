// Notices and tracker values.
#pragma once

namespace kv::game::ap::logic {}  // namespace kv::game::ap::logic
