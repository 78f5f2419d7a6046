// The server link poll.
#pragma once

namespace kv::game::ap::logic {}  // namespace kv::game::ap::logic
