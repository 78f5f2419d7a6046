// The keyboard key and gamepad control bound to each console button, the stick switch and dead zone.
#include "settings/input_bindings.h"

#include <algorithm>

#include "runtime/base/text_convert.h"
#include "settings/input_names_data.h"

namespace kv::settings {
namespace {

constexpr std::uint32_t kScancodeMask = 1u << 30;
constexpr std::uint32_t kMaxCodePoint = 0x10FFFF;

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
  }
  return true;
}

// The code point of a text that is exactly one well-formed UTF-8 character, else nothing.
bool single_code_point(std::string_view text, std::uint32_t& cp) {
  if (text.empty()) return false;
  const auto lead = static_cast<unsigned char>(text[0]);
  std::size_t length = lead < 0x80             ? 1
                       : (lead & 0xE0) == 0xC0 ? 2
                       : (lead & 0xF0) == 0xE0 ? 3
                       : (lead & 0xF8) == 0xF0 ? 4
                                               : 0;
  if (length == 0 || text.size() != length) return false;
  cp = length == 1 ? lead : length == 2 ? (lead & 0x1Fu) : length == 3 ? (lead & 0x0Fu) : (lead & 0x07u);
  for (std::size_t i = 1; i < length; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (c & 0x3Fu);
  }
  return true;
}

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
  for (const KeyNameRow& row : kKeyNames) {
    if (row.keycode == keycode) return std::string(row.name);
  }
  // Other keys are named by their character; control characters, surrogates and codes outside Unicode have
  // no name (a control character in the file would break its line).
  if ((keycode & kScancodeMask) != 0 || keycode < 0x20 || keycode == 0x7F || keycode > kMaxCodePoint ||
      (keycode >= 0xD800 && keycode <= 0xDFFF)) {
    return "none";
  }
  if (keycode >= 'a' && keycode <= 'z') return std::string(1, static_cast<char>(keycode - 'a' + 'A'));
  std::string name;
  kv::runtime::append_utf8(name, keycode);
  return name;
}

std::uint32_t key_from_name(std::string_view name) {
  if (name.empty() || name == "none") return 0;
  std::uint32_t cp = 0;
  if (single_code_point(name, cp)) {
    if (cp >= 'A' && cp <= 'Z') cp += 'a' - 'A';
    return cp;
  }
  for (const KeyNameRow& row : kKeyNames) {
    if (equal_ignoring_case(row.name, name)) return row.keycode;
  }
  return 0;
}

std::string pad_control_name(std::int32_t code) {
  if (code == PAD_TRIGGER_LEFT) return std::string(kPadAxisNames[4]);
  if (code == PAD_TRIGGER_RIGHT) return std::string(kPadAxisNames[5]);
  if (code < 0 || code >= static_cast<std::int32_t>(kPadButtonNames.size())) return "none";
  return std::string(kPadButtonNames[static_cast<std::size_t>(code)]);
}

std::int32_t pad_control_from_name(std::string_view name) {
  if (name.empty() || name == "none") return kPadNone;
  if (equal_ignoring_case(name, kPadAxisNames[4])) return PAD_TRIGGER_LEFT;
  if (equal_ignoring_case(name, kPadAxisNames[5])) return PAD_TRIGGER_RIGHT;
  for (std::size_t i = 0; i < kPadButtonNames.size(); ++i) {
    if (equal_ignoring_case(name, kPadButtonNames[i])) return static_cast<std::int32_t>(i);
  }
  return kPadNone;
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
