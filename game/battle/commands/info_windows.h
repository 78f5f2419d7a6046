// The battle info windows: spell clash, skill in use, enemy scan.
#pragma once

#include <cstdint>

namespace kv::game::battle {

}  // namespace kv::game::battle
