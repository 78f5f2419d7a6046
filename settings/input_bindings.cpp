// The keyboard key and gamepad control bound to each console button, the stick switch and dead zone.
#include "settings/input_bindings.h"

#include <algorithm>

#include <SDL3/SDL_gamepad.h>
#include <SDL3/SDL_keyboard.h>

#include "settings/input_names_data.h"

namespace kv::settings {
namespace {

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
  }
  return true;
}

// A name that would break its line of the settings file: SDL names a control character by the character itself.
bool has_control_character(std::string_view name) {
  return std::any_of(name.begin(), name.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

// SDL's name, or "none" where SDL gives none.
std::string name_or_none(const char* name) { return name != nullptr && *name != 0 ? std::string(name) : "none"; }

}  // namespace

InputBindings input_bindings_defaults() {
  InputBindings b;
  b.keys = {'1',           '2', 'q', 'w',        's',    'x',       'z',      'a',
            kKeyBackspace, 0,   0,   kKeyReturn, kKeyUp, kKeyRight, kKeyDown, kKeyLeft};
  // Button codes: south 0, east 1, west 2, north 3, back 4, start 6, sticks 7/8, shoulders 9/10, d-pad 11..14.
  b.pads = {PAD_TRIGGER_LEFT, PAD_TRIGGER_RIGHT, 9, 10, 3, 1, 0, 2, 4, 7, 8, 6, 11, 14, 12, 13};
  b.stick_deadzone = -1;
  b.stick_dpad = true;
  return b;
}

std::string key_name(std::uint32_t keycode) {
  if (keycode == 0) return "none";
  std::string name = name_or_none(SDL_GetKeyName(static_cast<SDL_Keycode>(keycode)));
  return has_control_character(name) ? "none" : name;
}

std::uint32_t key_from_name(std::string_view name) {
  // SDL reads a name up to its first zero byte: a name holding one is not SDL's name of any key.
  if (name.empty() || name == "none" || name.find('\0') != std::string_view::npos) return 0;
  const std::string text(name);
  if (const SDL_Keycode key = SDL_GetKeyFromName(text.c_str()); key != SDLK_UNKNOWN) return key;
  // A name an older settings file holds for a key SDL3 calls by another name.
  for (const OldKeyName& row : kOldKeyNames) {
    if (equal_ignoring_case(row.name, name)) return row.keycode;
  }
  return 0;
}

std::string pad_control_name(std::int32_t code) {
  if (code == PAD_TRIGGER_LEFT) return name_or_none(SDL_GetGamepadStringForAxis(SDL_GAMEPAD_AXIS_LEFT_TRIGGER));
  if (code == PAD_TRIGGER_RIGHT) return name_or_none(SDL_GetGamepadStringForAxis(SDL_GAMEPAD_AXIS_RIGHT_TRIGGER));
  // Only codes of SDL's own buttons become an SDL_GamepadButton: any other value is outside the enumeration.
  if (code < 0 || code >= SDL_GAMEPAD_BUTTON_COUNT) return "none";
  return name_or_none(SDL_GetGamepadStringForButton(static_cast<SDL_GamepadButton>(code)));
}

std::int32_t pad_control_from_name(std::string_view name) {
  if (name.empty() || name == "none" || name.find('\0') != std::string_view::npos) return kPadNone;
  const std::string text(name);
  const SDL_GamepadAxis axis = SDL_GetGamepadAxisFromString(text.c_str());
  if (axis == SDL_GAMEPAD_AXIS_LEFT_TRIGGER) return PAD_TRIGGER_LEFT;
  if (axis == SDL_GAMEPAD_AXIS_RIGHT_TRIGGER) return PAD_TRIGGER_RIGHT;
  // SDL_GAMEPAD_BUTTON_INVALID is -1, the code of no control.
  return SDL_GetGamepadButtonFromString(text.c_str());
}

InputBindings read_input_bindings(const Settings& store) {
  InputBindings b = input_bindings_defaults();
  b.stick_deadzone = -1;
  for (std::size_t i = 0; i < button_setting_names.size(); ++i) {
    const std::string key = "key_" + std::string(button_setting_names[i]);
    const std::string pad = "pad_" + std::string(button_setting_names[i]);
    if (settings_has(store, key)) b.keys[i] = key_from_name(settings_get(store, key, ""));
    if (settings_has(store, pad)) b.pads[i] = pad_control_from_name(settings_get(store, pad, ""));
  }
  if (settings_has(store, "stick_deadzone")) b.stick_deadzone = std::clamp(store.get_int("stick_deadzone", 25), 0, 90);
  b.stick_dpad = store.get_bool("stick_dpad", true);
  return b;
}

void write_input_bindings(Settings& store, const InputBindings& b) {
  const InputBindings defaults = input_bindings_defaults();
  for (std::size_t i = 0; i < button_setting_names.size(); ++i) {
    const std::string key = "key_" + std::string(button_setting_names[i]);
    const std::string pad = "pad_" + std::string(button_setting_names[i]);
    if (b.keys[i] == defaults.keys[i]) {
      settings_remove(store, key);
    } else {
      settings_set(store, key, key_name(b.keys[i]));
    }
    if (b.pads[i] == defaults.pads[i]) {
      settings_remove(store, pad);
    } else {
      settings_set(store, pad, pad_control_name(b.pads[i]));
    }
  }
  if (b.stick_deadzone < 0) {
    settings_remove(store, "stick_deadzone");
  } else {
    settings_set(store, "stick_deadzone", std::to_string(b.stick_deadzone));
  }
  if (b.stick_dpad) {
    settings_remove(store, "stick_dpad");
  } else {
    settings_set(store, "stick_dpad", "0");
  }
}

std::int32_t deadzone_units(const InputBindings& b) {
  if (b.stick_deadzone < 0) return -1;
  // Percent scaled to 128 in 64 bits: a record value set past 90 by a caller must not overflow.
  return static_cast<std::int32_t>(std::min<std::int64_t>((std::int64_t{b.stick_deadzone} * 128 + 50) / 100, 127));
}

}  // namespace kv::settings
