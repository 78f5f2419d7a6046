// Developer injections of enemy spells, action odds and casts at given battle frames.
#pragma once

#include <cstdint>

namespace kv::game::battle {

}  // namespace kv::game::battle
