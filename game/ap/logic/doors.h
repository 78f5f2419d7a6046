// Doors, banners and the harbour.
#pragma once

namespace kv::game::ap::logic {}  // namespace kv::game::ap::logic
