// The command ring and the command input of the controlled member.
#pragma once

#include <cstdint>

namespace kv::game::battle {

}  // namespace kv::game::battle
