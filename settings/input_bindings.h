// The keyboard key and gamepad control bound to each console button, the stick switch and dead zone.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "settings/settings.h"

namespace kv::settings {

/// The console pad's 16 buttons in the order of the pad word's bits.
enum ConsoleButton : std::int32_t {
  kL2,
  kR2,
  kL1,
  kR1,
  kTriangle,
  kCircle,
  kCross,
  kSquare,
  kSelect,
  kL3,
  kR3,
  kStart,
  kUp,
  kRight,
  kDown,
  kLeft,
};
inline constexpr int kConsoleButtonCount = 16;

/// The names the `key_` and `pad_` settings use, indexed by ConsoleButton.
inline constexpr std::array<std::string_view, kConsoleButtonCount> button_setting_names = {
    "l2",     "r2", "l1", "r1",    "triangle", "circle", "cross", "square",
    "select", "l3", "r3", "start", "up",       "right",  "down",  "left"};

/// Gamepad control codes beyond the buttons: the two trigger axes; -1 is no control.
inline constexpr std::int32_t PAD_TRIGGER_LEFT = 100;
inline constexpr std::int32_t PAD_TRIGGER_RIGHT = 101;
inline constexpr std::int32_t kPadNone = -1;

/// Key codes (SDL's values) of the default keys.
inline constexpr std::uint32_t kKeyBackspace = 0x08;
inline constexpr std::uint32_t kKeyReturn = 0x0D;
inline constexpr std::uint32_t kKeyRight = 0x4000004F;
inline constexpr std::uint32_t kKeyLeft = 0x40000050;
inline constexpr std::uint32_t kKeyDown = 0x40000051;
inline constexpr std::uint32_t kKeyUp = 0x40000052;

struct InputBindings {
  std::array<std::uint32_t, kConsoleButtonCount> keys{};  // 0: no key
  std::array<std::int32_t, kConsoleButtonCount> pads{};   // button code, trigger code or -1
  std::int32_t stick_deadzone = -1;                       // percent 0..90; -1: the controller layer's own
  bool stick_dpad = true;

  bool operator==(const InputBindings&) const = default;
};

/// The default key and control of every button, no dead zone of our own, stick as d-pad on.
InputBindings input_bindings_defaults();

/// SDL's name of the key; "none" for 0, for a key SDL gives no name and for a control character.
std::string key_name(std::uint32_t keycode);

/// The key SDL reads the name as, else the key an older settings file meant by it; 0 for "", "none" or a name
/// neither knows.
std::uint32_t key_from_name(std::string_view name);

/// SDL's name of the trigger axis for 100 and 101, SDL's name of the button for a button code, else "none".
std::string pad_control_name(std::int32_t code);

/// -1 for "", "none" or a name SDL does not know; 100/101 for SDL's trigger axes; else SDL's button code.
std::int32_t pad_control_from_name(std::string_view name);

/// The bindings the store names over the defaults; a present but unknown or empty name unbinds.
InputBindings read_input_bindings(const Settings& store);

/// Writes only what differs from the defaults and removes the rest.
void write_input_bindings(Settings& store, const InputBindings& bindings);

/// The dead zone in the controller layer's units 0..127 (percent scaled to 128, rounded), or -1.
std::int32_t deadzone_units(const InputBindings& bindings);

}  // namespace kv::settings
