// The tournament member.
#pragma once

namespace kv::game::ap::logic {}  // namespace kv::game::ap::logic
