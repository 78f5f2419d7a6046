// The values of all setup pages in one record, read from and merged back into the settings store.
#pragma once
#include <array>
#include <string>
#include <string_view>

#include "settings/display_settings.h"
#include "settings/input_bindings.h"
#include "settings/settings.h"

namespace kv::setup {

/// Every page's values; the pages edit the App's current one, the saved one mirrors the file.
struct SettingsSnapshot {
  std::string disc1;
  std::string disc2;
  settings::DisplaySettings display;
  bool audio_on = true;
  int volume = 100;
  settings::InputBindings bindings = settings::input_bindings_defaults();
  settings::MessageOptions messages;
  std::array<bool, 2> card_inserted = {true, false};
  std::array<std::string, 2> card_path;
  std::string mods_folder;
  std::string mod_order;
  std::string ap_seed;
  std::string ap_server;
  std::string ap_slot;
  std::string ap_password;
  std::string ap_seed_entry;
  bool ap_enabled = true;
};

/// Field by field equality (the refresh rate compared as a number).
bool snapshots_equal(const SettingsSnapshot& a, const SettingsSnapshot& b);

/// The snapshot the store describes, through the typed views.
SettingsSnapshot load_settings(const settings::Settings& store);

/// A copy of `base` with the page keys applied; every other line keeps its text and place.
settings::Settings assemble_settings(const SettingsSnapshot& snapshot, const settings::Settings& base);

/// Whether two path texts name the same file: both non-empty and equivalent on disk or lexically equal.
bool same_file(std::string_view a, std::string_view b);

}  // namespace kv::setup
