// The copy a splitting enemy makes of itself in a free enemy slot.
#pragma once

namespace kv::game::battle {}  // namespace kv::game::battle
