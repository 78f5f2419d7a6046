// The field frame hook.
#pragma once

namespace kv::game::ap::logic {}  // namespace kv::game::ap::logic
