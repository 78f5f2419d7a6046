// The save sidecar document.
#pragma once

namespace kv::game::ap::logic {}  // namespace kv::game::ap::logic
