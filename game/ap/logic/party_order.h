// Party Order and the camp menu.
#pragma once

namespace kv::game::ap::logic {}  // namespace kv::game::ap::logic
