// Sidecar files and save verification.
#pragma once

namespace kv::game::ap::logic {}  // namespace kv::game::ap::logic
