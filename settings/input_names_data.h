// The fixed tables of key and gamepad control names stored in the settings file (SDL's names).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace kv::settings {

struct KeyNameRow {
  std::uint32_t keycode;
  std::string_view name;
};

/// Named keys that are not a printable character of their own, in SDL scancode order.
extern const std::array<KeyNameRow, 179> kKeyNames;

/// Gamepad button names, indexed by the button code (0 south "a" .. 20 touchpad, 21 .. 25 the further misc buttons).
inline constexpr std::array<std::string_view, 26> kPadButtonNames = {"a",
                                                                     "b",
                                                                     "x",
                                                                     "y",
                                                                     "back",
                                                                     "guide",
                                                                     "start",
                                                                     "leftstick",
                                                                     "rightstick",
                                                                     "leftshoulder",
                                                                     "rightshoulder",
                                                                     "dpup",
                                                                     "dpdown",
                                                                     "dpleft",
                                                                     "dpright",
                                                                     "misc1",
                                                                     "paddle1",
                                                                     "paddle2",
                                                                     "paddle3",
                                                                     "paddle4",
                                                                     "touchpad",
                                                                     "misc2",
                                                                     "misc3",
                                                                     "misc4",
                                                                     "misc5",
                                                                     "misc6"};

/// Gamepad axis names, indexed by the axis number (4 and 5 are the triggers).
inline constexpr std::array<std::string_view, 6> kPadAxisNames = {"leftx",  "lefty",       "rightx",
                                                                  "righty", "lefttrigger", "righttrigger"};

}  // namespace kv::settings
