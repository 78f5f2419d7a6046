// The save and load hooks of the sidecar.
#pragma once

namespace kv::game::ap::logic {}  // namespace kv::game::ap::logic
