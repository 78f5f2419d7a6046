// Reading the page values from the settings store and writing them back key by key.
#include "setup/snapshot.h"

#include <filesystem>
#include <system_error>

#include "settings/config_paths.h"
#include "settings/user_paths.h"

namespace kv::setup {
namespace fs = std::filesystem;
using settings::Settings;

// Moves the page values between the settings store and one plain record, and compares two such
// records. load_settings fills a record through the typed readers; assemble_settings starts from a
// copy of an existing store and applies the record to it, taking keys away where their absence
// already carries the value. same_file serves it in recognising default paths. A new field has to
// be added to the comparison, the load and the assembly alike: left out of this comparison, an
// edit to it would go unnoticed.
bool snapshots_equal(const SettingsSnapshot& a, const SettingsSnapshot& b) {
  const auto& da = a.display;
  const auto& db = b.display;
  const bool display_same = da.mode == db.mode && da.scale == db.scale && da.width == db.width &&
                            da.height == db.height && da.refresh == db.refresh && da.monitor == db.monitor &&
                            da.vsync == db.vsync && da.dither == db.dither;
  const auto& ma = a.messages;
  const auto& mb = b.messages;
  const bool messages_same = ma.instant_text == mb.instant_text && ma.auto_advance == mb.auto_advance &&
                             ma.auto_advance_delay == mb.auto_advance_delay;
  return a.disc1 == b.disc1 && a.disc2 == b.disc2 && display_same && a.audio_on == b.audio_on && a.volume == b.volume &&
         a.bindings == b.bindings && messages_same && a.card_inserted == b.card_inserted &&
         a.card_path == b.card_path && a.mods_folder == b.mods_folder && a.mod_order == b.mod_order &&
         a.ap_seed == b.ap_seed && a.ap_server == b.ap_server && a.ap_slot == b.ap_slot &&
         a.ap_password == b.ap_password && a.ap_seed_entry == b.ap_seed_entry && a.ap_enabled == b.ap_enabled;
}

SettingsSnapshot load_settings(const Settings& store) {
  SettingsSnapshot snap;
  snap.disc1 = settings::settings_get(store, "disc1", "");
  snap.disc2 = settings::settings_get(store, "disc2", "");
  snap.display = settings::read_display_settings(store);
  const settings::AudioSettings audio = settings::read_audio_options(store);
  snap.audio_on = audio.audio;
  snap.volume = audio.volume;
  snap.bindings = settings::read_input_bindings(store);
  snap.messages = settings::read_message_options(store);
  for (int slot = 0; slot < 2; ++slot) {
    // Slots count from 0 in the record but from 1 in the settings functions. A slot counts as
    // inserted exactly when its path is not empty.
    snap.card_path[static_cast<std::size_t>(slot)] = settings::memcard_path(store, slot + 1);
    snap.card_inserted[static_cast<std::size_t>(slot)] = !snap.card_path[static_cast<std::size_t>(slot)].empty();
  }
  snap.mods_folder = settings::path_utf8(settings::mods_folder(store));
  snap.mod_order = settings::read_mod_order(store);
  snap.ap_seed = settings::settings_get(store, "ap_seed", "");
  snap.ap_seed_entry = settings::settings_get(store, "ap_seed_entry", "");
  snap.ap_server = settings::settings_get(store, "ap_server", "");
  snap.ap_slot = settings::settings_get(store, "ap_slot", "");
  snap.ap_password = settings::settings_get(store, "ap_password", "");
  // A missing key reads as on, which is why assemble_settings removes the key for on and writes
  // "0" only for off.
  snap.ap_enabled = store.get_bool("ap_enabled", true);
  return snap;
}

namespace {

// An empty value and a missing key load alike as "", so removing the key loses nothing and keeps
// empty entries out of the store.
void set_or_remove(Settings& store, std::string_view key, const std::string& value) {
  if (value.empty()) {
    settings::settings_remove(store, key);
  } else {
    settings::settings_set(store, key, value);
  }
}

}  // namespace

Settings assemble_settings(const SettingsSnapshot& snap, const Settings& base) {
  Settings store = base;
  // Unlike disc2, this key is written even when the path is empty.
  settings::settings_set(store, "disc1", snap.disc1);
  set_or_remove(store, "disc2", snap.disc2);
  settings::write_display_settings(store, snap.display);
  settings::write_audio_options(store, settings::AudioSettings{snap.audio_on, snap.volume});
  // The bindings writer keeps only the keys that differ from the defaults, and the two stick keys.
  settings::write_input_bindings(store, snap.bindings);
  settings::write_message_options(store, snap.messages);

  const std::string default_card1 = settings::path_utf8(settings::default_memcard_path(1));
  if (snap.card_inserted[0] && !snap.card_path[0].empty()) {
    // The key stays absent when the path is the default and base never named it. If base does have
    // the key, the path is written out, even when it is the default.
    if (!(same_file(snap.card_path[0], default_card1) && !settings::settings_has(base, "memcard1"))) {
      settings::settings_set(store, "memcard1", snap.card_path[0]);
    }
  } else {
    // Slot 1 needs an explicit "none" when its card is out, whether or not base had the key. A
    // path still held in the record for that card is not stored.
    settings::settings_set(store, "memcard1", "none");
  }
  if (snap.card_inserted[1] && !snap.card_path[1].empty()) {
    // Slot 2 has no default path check, so an inserted card is always written.
    settings::settings_set(store, "memcard2", snap.card_path[1]);
  } else if (settings::settings_has(base, "memcard2")) {
    settings::settings_set(store, "memcard2", "none");
  }

  const std::string default_mods = settings::path_utf8(settings::config_folder() / "mods");
  // The empty test is needed on its own because same_file answers false for empty text.
  if (snap.mods_folder.empty() || same_file(snap.mods_folder, default_mods)) {
    settings::settings_remove(store, "mods");
  } else {
    settings::settings_set(store, "mods", snap.mods_folder);
  }
  settings::write_mod_order(store, snap.mod_order);
  set_or_remove(store, "ap_seed", snap.ap_seed);
  set_or_remove(store, "ap_seed_entry", snap.ap_seed_entry);
  set_or_remove(store, "ap_server", snap.ap_server);
  set_or_remove(store, "ap_slot", snap.ap_slot);
  set_or_remove(store, "ap_password", snap.ap_password);
  if (snap.ap_enabled) {
    settings::settings_remove(store, "ap_enabled");
  } else {
    settings::settings_set(store, "ap_enabled", "0");
  }
  return store;
}

bool same_file(std::string_view a, std::string_view b) {
  if (a.empty() || b.empty()) return false;
  const fs::path pa = settings::utf8_path(a);
  const fs::path pb = settings::utf8_path(b);
  std::error_code ec;
  // The error_code overload reports a missing file through ec instead of throwing. Paths that do
  // not exist yet are then compared as text, where "a/./b" and "a/b" normalise to the same path.
  if (fs::equivalent(pa, pb, ec) && !ec) return true;
  return pa.lexically_normal() == pb.lexically_normal();
}

}  // namespace kv::setup
