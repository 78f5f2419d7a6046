// Small helpers on the logic's lists of numbers.
#pragma once

#include <algorithm>
#include <type_traits>
#include <vector>

namespace kv::game::ap::logic {

/// Whether the list holds the value (converted to the list's element type first).
template <typename T>
bool contains(const std::vector<T>& list, std::type_identity_t<T> value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace kv::game::ap::logic
