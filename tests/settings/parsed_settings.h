// Settings read from a settings file's text, for the tests of the views over them.
#pragma once

#include <string_view>

#include "settings/settings.h"

namespace kv::settings {

/// The settings that a settings file holding `text` gives.
inline Settings parsed(std::string_view text) {
  Settings s;
  s.lines = settings_parse(text);
  return s;
}

}  // namespace kv::settings
