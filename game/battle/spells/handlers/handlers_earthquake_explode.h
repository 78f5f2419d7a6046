// The ground-offset functions that the earthquake and explode handlers install while they deform the stage floor.
#pragma once

#include <cstdint>

namespace kv::game::battle::spell_handlers {

/// Height offset (1.12, y down) of a unit at whole-unit (x, z) under the running earthquake's ring waves: the
/// last wave in epicentre order that covers the point; 0 without an earthquake state.
std::int32_t earthquake_ground_offset(std::int32_t x, std::int32_t y, std::int32_t z);
/// Height offset (1.12, y down) of a unit at whole-unit (x, z) in the explode crater; 0 without an explode state.
std::int32_t explode_ground_offset(std::int32_t x, std::int32_t y, std::int32_t z);

}  // namespace kv::game::battle::spell_handlers
