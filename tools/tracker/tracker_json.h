// Small readers of layout values shared by the tracker's files.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "game/ap/json.h"

namespace kv::tools {

/// Layout integers are clamped to this magnitude so that sums of coordinates stay far from int overflow;
/// every size the renderer accepts is far smaller.
inline constexpr std::int64_t kLayoutIntLimit = std::int64_t{1} << 24;

/// The integer value of a layout member (`fallback` when missing or not a number), clamped to +/-2^24.
[[nodiscard]] inline int layout_int(const kv::game::ap::Json& value, std::int64_t fallback) {
  return static_cast<int>(std::clamp(value.as_int(fallback), -kLayoutIntLimit, kLayoutIntLimit));
}

/// The integer of an object's member.
[[nodiscard]] inline int layout_int(const kv::game::ap::Json& object, const std::string& key, std::int64_t fallback) {
  return layout_int(object.get(key), fallback);
}

}  // namespace kv::tools
