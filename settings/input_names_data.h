// The key names older settings files hold that SDL3 names differently, with the keys they meant.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace kv::settings {

struct OldKeyName {
  std::string_view name;
  std::uint32_t keycode;  // SDL3's key code
};

/// Names the settings file held before SDL3 (SDL2's names) that SDL3 calls differently.
extern const std::array<OldKeyName, 7> kOldKeyNames;

}  // namespace kv::settings
