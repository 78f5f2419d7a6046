// Setup's decisions apart from drawing: program names, dialog requests, binding capture, the Discs page's
// answers and tones, and the mods list and installs.
#include "setup/page_rules.h"

#include <algorithm>
#include <array>
#include <system_error>
#include <utility>

#include "mods/loaded_mods.h"
#include "mods/order_text.h"
#include "settings/config_paths.h"
#include "settings/disc_status.h"
#include "setup/setup_options.h"

namespace kv::setup {
namespace fs = std::filesystem;

namespace {

// The error_code overload makes a failed lookup, such as a missing drive or denied access, answer
// false instead of throwing, so any stored path text can be tested here.
bool is_folder(const fs::path& path) {
  std::error_code ec;
  return !path.empty() && fs::is_directory(path, ec);
}

// A Disc 1 or Disc 2 (by kind) that this build can play: its release's address tables are present.
bool playable(const settings::DiscIdentity& id, settings::DiscKind kind) {
  if (id.kind != kind) return false;
  // A null release leaves the kind alone to decide, and testing it first keeps the dereference
  // after it valid.
  return id.release == nullptr || settings::release_not_playable_text(*id.release).empty();
}

}  // namespace

std::string game_missing_text() {
  return std::string("The game (") + kGameProgram +
         ") is not in the same folder as setup, so it can't be started from here.\n\nYour settings are saved: start "
         "the game itself.";
}

std::optional<int> dialog_kind_from_name(std::string_view name) {
  // The array size has to match the rows: with fewer rows the spare elements would hold an empty
  // name and kind 0, so an empty name would come back as kDialogDisc1.
  static constexpr std::array<std::pair<std::string_view, int>, 7> kNames = {{{"disc1", kDialogDisc1},
                                                                              {"disc2", kDialogDisc2},
                                                                              {"card1", kDialogCard1},
                                                                              {"card2", kDialogCard2},
                                                                              {"mods-folder", kDialogModsFolder},
                                                                              {"seed", kDialogSeed},
                                                                              {"mod-package", kDialogModPackage}}};
  for (const auto& [text, kind] : kNames) {
    // The match is exact and case-sensitive: "disc1" is found, "Disc1" is not.
    if (text == name) return kind;
  }
  return std::nullopt;
}

// The switch picks the texts and the current value, then the start folder is settled by fallbacks
// in order of preference. Each fallback runs only while request.start is still empty, so moving
// one changes which folder wins.
FileDialogRequest dialog_request(int kind, const SettingsSnapshot& current, const DialogFolders& folders) {
  FileDialogRequest request;
  request.folder = kind == kDialogModsFolder;
  std::string value;
  switch (kind) {
    case kDialogDisc1:
      request.title = "Choose your Disc 1 image";
      request.filters = {{"Disc images (.cue, .bin, .iso, .img)", "cue;bin;iso;img"}, {"All files", "*"}};
      value = current.disc1;
      break;
    case kDialogDisc2:
      request.title = "Choose your Disc 2 image";
      request.filters = {{"Disc images (.cue, .bin, .iso, .img)", "cue;bin;iso;img"}, {"All files", "*"}};
      // An empty Disc 2 box borrows the Disc 1 path, so the dialog opens where the other disc
      // already lies.
      value = current.disc2.empty() ? current.disc1 : current.disc2;
      break;
    case kDialogCard1:
    case kDialogCard2:
      request.title = kind == kDialogCard1 ? "Memory card for slot 1" : "Memory card for slot 2";
      request.filters = {{"Memory card images (.mcd, .mcr, .gme)", "mcd;mcr;gme;mc;srm"}, {"All files", "*"}};
      value = current.card_path[kind == kDialogCard1 ? 0 : 1];
      break;
    case kDialogModsFolder:
      request.title = "Choose the mods folder";
      value = current.mods_folder;
      break;
    case kDialogSeed:
      request.title = "Choose your Archipelago seed";
      request.filters = {{"Archipelago seeds (.zip, .apav2)", "zip;apav2"}, {"All files", "*"}};
      value = current.ap_seed;
      break;
    // No current value is set for a package, so its start folder comes from the fallbacks alone.
    case kDialogModPackage:
      request.title = "Install a mod package";
      request.filters = {{"Mod packages (.zip)", "zip"}, {"All files", "*"}};
      break;
    default:
      break;
  }
  if (!value.empty()) {
    const fs::path path = settings::utf8_path(value);
    // A folder setting opens in itself, a file in the folder that holds it: "games/a.cue" gives
    // "games". A bare "a.cue" has an empty parent, which is_folder refuses, so the fallbacks take
    // over.
    const fs::path candidate = kind == kDialogModsFolder ? path : path.parent_path();
    if (is_folder(candidate)) request.start = candidate;
  }
  // Seeds come from the Archipelago generator's output or a download, mod packages from a download.
  if (request.start.empty() && kind == kDialogSeed && is_folder(folders.archipelago_output)) {
    request.start = folders.archipelago_output;
  }
  if (request.start.empty() && (kind == kDialogSeed || kind == kDialogModPackage) && is_folder(folders.downloads)) {
    request.start = folders.downloads;
  }
  // Every kind can end up here, memory cards and the mods folder included. If no disc folder
  // exists either, start stays empty.
  if (request.start.empty()) {
    for (const fs::path& folder : folders.disc_folders) {
      if (is_folder(folder)) {
        request.start = folder;
        break;
      }
    }
  }
  return request;
}

// Writes at most one slot of `bindings`, in pads or keys as `pad` says, and reports the rest
// through the step. A step that is used but not finished means the event was swallowed and the
// wait goes on.
CaptureStep capture_binding(const SDL_Event& event, int button, bool pad, settings::InputBindings& bindings) {
  CaptureStep step;
  // The button indexes both binding arrays below, so a value out of range leaves before any
  // access, with the event unused and free to reach the page.
  if (button < 0 || button >= settings::kConsoleButtonCount) return step;
  const auto b = static_cast<std::size_t>(button);
  switch (event.type) {
    case SDL_EVENT_KEY_DOWN: {
      step.used = true;
      // A key held since before the wait began sends repeats. They are swallowed but bind nothing,
      // so the key that started the wait can't bind itself.
      if (event.key.repeat) return step;
      const SDL_Keycode key = event.key.key;
      // Escape and Delete are tested before the ordinary keys and for both devices, so neither can
      // itself be bound to a button.
      if (key == SDLK_ESCAPE) {
        step.finished = true;
      } else if (key == SDLK_DELETE) {
        if (pad) {
          bindings.pads[b] = settings::kPadNone;
        } else {
          bindings.keys[b] = 0;
        }
        step.finished = true;
      } else if (!pad) {
        // F11 sets a notice without finishing, so the player can press another key straight away.
        if (key == SDLK_F11) {
          step.notice = "F11 switches between the window and full screen while playing: choose another key.";
        } else {
          bindings.keys[b] = static_cast<std::uint32_t>(key);
          // An empty string is still a value and clears an earlier F11 notice, whereas an unset
          // notice leaves the shown line alone.
          step.notice = std::string();
          step.finished = true;
        }
      }
      return step;
    }
    case SDL_EVENT_KEY_UP:
    case SDL_EVENT_TEXT_INPUT:
    case SDL_EVENT_GAMEPAD_BUTTON_UP:
      step.used = true;
      return step;
    // `used` stays false here, which is what lets the click that ends the wait also act on the
    // page.
    case SDL_EVENT_MOUSE_BUTTON_DOWN:
      step.finished = true;
      return step;
    case SDL_EVENT_GAMEPAD_AXIS_MOTION:
      step.used = true;
      // Stick movement and light trigger pulls are swallowed without binding. A trigger at 12000
      // or exactly 20000 keeps waiting, while 20001 binds.
      if (pad && event.gaxis.value > kTriggerCaptureThreshold &&
          (event.gaxis.axis == SDL_GAMEPAD_AXIS_LEFT_TRIGGER ||
           event.gaxis.axis == SDL_GAMEPAD_AXIS_RIGHT_TRIGGER)) {
        // Triggers arrive as axes, not buttons, so they are stored under their own pad codes in
        // the same slot a button would use.
        bindings.pads[b] = event.gaxis.axis == SDL_GAMEPAD_AXIS_LEFT_TRIGGER ? settings::PAD_TRIGGER_LEFT
                                                                               : settings::PAD_TRIGGER_RIGHT;
        step.finished = true;
      }
      return step;
    case SDL_EVENT_GAMEPAD_BUTTON_DOWN:
      step.used = true;
      // While a key is awaited, a gamepad press is swallowed and the wait continues.
      if (pad) {
        bindings.pads[b] = event.gbutton.button;
        step.finished = true;
      }
      return step;
    default:
      return step;
  }
}

StatusTone disc_box_tone(int box, const settings::DiscIdentity& disc1, const settings::DiscIdentity& disc2) {
  using settings::DiscKind;
  if (box == 1) {
    if (playable(disc1, DiscKind::disc1)) return kToneOk;
    return disc1.kind == DiscKind::none ? kToneWarning : kToneError;
  }
  // The mismatch is tested before playability, so a Disc 2 that would play by itself still shows
  // an error beside a Disc 1 it doesn't go with.
  if (!settings::disc2_mismatch_text(disc1, disc2).empty()) return kToneError;
  if (playable(disc2, DiscKind::disc2)) return kToneOk;
  return disc2.kind == DiscKind::none ? kToneInfo : kToneWarning;
}

void autodetect_discs(const settings::FoundDiscs& found, bool quiet, const DiscLookups& discs,
                      SettingsSnapshot& current, DiscsStatus& status) {
  using settings::DiscKind;
  // These are working copies, since `found` is const and the Disc 2 path may still be filled in
  // below.
  std::string found1 = found.disc1;
  std::string found2 = found.disc2;
  // Both checks read the boxes before anything is written to them. The status text further down
  // relies on current1_valid describing the Disc 1 the player already had.
  const bool current1_valid = discs.check(current.disc1).kind == DiscKind::disc1;
  const bool current2_valid = discs.check(current.disc2).kind == DiscKind::disc2;
  // The search's own Disc 2 wins; the folder of the found Disc 1 is asked only when the search
  // gave none.
  if (found2.empty() && !found1.empty()) found2 = discs.disc2_beside(found1);
  // Nothing in the discs folders: the Disc 2 that belongs with the Disc 1 already chosen may lie beside it.
  bool beside_current = false;
  if (found1.empty() && found2.empty() && current1_valid && !current2_valid) {
    found2 = discs.disc2_beside(current.disc1);
    beside_current = !found2.empty();
  }
  // An empty result never clears a box, but a found path replaces what the box holds, even a valid
  // disc.
  if (!found1.empty()) current.disc1 = found1;
  if (!found2.empty()) current.disc2 = found2;
  if (!found1.empty()) {
    status = {found2.empty() ? "Found Disc 1 (no Disc 2 there)." : "Found Disc 1 and Disc 2.", kToneOk};
  } else if (!found2.empty()) {
    if (beside_current) {
      status = {"Found Disc 2 next to your Disc 1.", kToneOk};
    } else if (current1_valid) {
      status = {"Found Disc 2. Your Disc 1 stays as it is.", kToneOk};
    } else {
      status = {"Found Disc 2, but no Disc 1.", kToneWarning};
    }
  } else {
    status = {"No disc images found in the discs folders.", kToneWarning};
  }
  // The first frame's search speaks only when it found a Disc 1; the tone stays as set.
  if (quiet) status.text = found1.empty() ? "" : "Found your discs in the discs folder. Press Save to keep them.";
}

// A swapped answer returns early with its notice. Otherwise the path is stored, the old status
// cleared, and only then is a matching Disc 2 looked for.
void apply_disc_answer(int kind, const std::string& path, const DiscLookups& discs, SettingsSnapshot& current,
                       DiscsStatus& status) {
  using settings::DiscKind;
  const DiscKind chosen = discs.check(path).kind;
  if (kind == kDialogDisc1) {
    // The other box counts as free when its path doesn't check as a Disc 2, so a path that no
    // longer works is replaced as well as an empty one. If it holds a real Disc 2, the answer
    // stays in the Disc 1 box.
    if (chosen == DiscKind::disc2 && discs.check(current.disc2).kind != DiscKind::disc2) {
      current.disc2 = path;
      status = {"That image is Disc 2, so it went into the Disc 2 box. Now choose Disc 1.", kToneWarning};
      return;
    }
    // The path is stored whatever its check says, so the box shows what was chosen and
    // disc_box_tone marks it if it can't be used.
    current.disc1 = path;
  } else {
    if (chosen == DiscKind::disc1 && discs.check(current.disc1).kind != DiscKind::disc1) {
      current.disc1 = path;
      status = {"That image is Disc 1, so it went into the Disc 1 box.", kToneWarning};
      return;
    }
    current.disc2 = path;
  }
  status.text.clear();
  // A Disc 2 box that already goes with the answer keeps what it holds.
  if (discs.check(current.disc2).kind == DiscKind::disc2 &&
      settings::disc2_mismatch_text(discs.check(path), discs.check(current.disc2)).empty()) {
    return;
  }
  if (kind == kDialogDisc1 && chosen == DiscKind::disc1) {
    const std::string beside = discs.disc2_beside(path);
    if (!beside.empty()) {
      // Reaching this point means the Disc 2 box holds no Disc 2, or one that mismatches the new
      // Disc 1, so overwriting it loses no fitting choice.
      current.disc2 = beside;
      status = {"Found Disc 2 next to Disc 1.", kToneOk};
    }
  }
}

std::vector<mods::OrderEntry> order_after_install(const std::vector<std::pair<std::string, bool>>& remembered,
                                                  const mods::Catalog& catalog,
                                                  const mods::ModInstallResult& result) {
  std::vector<mods::OrderEntry> entries;
  for (const auto& [id, enabled] : remembered) {
    // Entries are remembered by id because an index belongs to one catalog and may differ after
    // the install. Ids the new catalog lacks are dropped: "a", "b", "c" without "b" leaves "a",
    // "c".
    const int index = catalog.find(id);
    if (index >= 0) entries.push_back(mods::OrderEntry{index, enabled});
  }
  // A replaced package keeps its place and its enabled flag; a new one goes last, enabled.
  if (!result.replaced) {
    const int index = catalog.find(result.id);
    if (index >= 0) entries.push_back(mods::OrderEntry{index, true});
  }
  // Going through the order text and back gives the list the same form as one parsed from a stored
  // order.
  return mods::parse_mod_order(catalog, mods::mod_order_text(catalog, entries));
}

std::string install_notice(const std::string& name, const mods::ModInstallResult& result) {
  if (result.replaced) {
    return "Replaced " + name + " " + result.previous_version + " with version " + result.version + ".";
  }
  return "Installed " + name + " " + result.version + ", enabled at the end of the list. Save to keep it enabled.";
}

ModListActions mod_list_actions(const mods::Catalog& catalog, const std::vector<mods::OrderEntry>& entries,
                                int selected) {
  ModListActions actions;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].index == selected) actions.position = static_cast<long>(i);
  }
  actions.up = actions.position >= 1;
  // With three entries, position 0 can only go down and position 2 only up, since 2 + 1 is not
  // below 3. Position -1 allows neither.
  actions.down = actions.position >= 0 && actions.position + 1 < static_cast<long>(entries.size());
  // The range test comes first because `selected` may be -1 and is used as an index right after.
  actions.remove = selected >= 0 && selected < static_cast<int>(catalog.packages.size()) &&
                   !catalog.packages[static_cast<std::size_t>(selected)].loose;
  return actions;
}

std::string pending_mod_name(const mods::ModBundle& bundle) {
  return bundle.manifest.name.empty() ? bundle.manifest.id : bundle.manifest.name;
}

bool move_mod(std::vector<mods::OrderEntry>& entries, int selected, int delta) {
  const auto at =
      std::find_if(entries.begin(), entries.end(), [&](const mods::OrderEntry& e) { return e.index == selected; });
  if (at == entries.end()) return false;
  const long i = at - entries.begin();
  const long j = i + delta;
  // There is no wrapping: moving the last of three down gives j = 3 and leaves the order
  // untouched.
  if (j < 0 || j >= static_cast<long>(entries.size())) return false;
  // Whole entries are swapped, so each mod takes its enabled flag along.
  std::swap(entries[static_cast<std::size_t>(i)], entries[static_cast<std::size_t>(j)]);
  return true;
}

std::string header_subtitle(bool from_game, bool banner) {
  // `from_game` outranks `banner`, which only matters when setup was not opened by the game.
  std::string subtitle = from_game ? "Setup  -  the game is waiting for its discs"
                         : banner  ? "Setup"
                                   : "Setup for Aruvell";
  // The two escaped bytes are a middle dot in UTF-8. The space after them ends the hex escape,
  // which would otherwise take in any hex digits that follow.
  return subtitle + "   \xC2\xB7   v" + std::string(kSetupVersion);
}

bool can_save(const SaveReadiness& state) {
  return state.disc1_valid && state.disc_mismatch.empty() && !state.same_cards;
}

// The first match wins. The three errors are the conditions can_save refuses on, so a new refusal
// needs a line here and in save_refused_tooltip too.
BarStatus bottom_bar_status(const SaveReadiness& state) {
  if (!state.disc1_valid) return {"Choose your Disc 1 image to continue.", kToneError};
  if (!state.disc_mismatch.empty()) return {state.disc_mismatch, kToneError};
  if (state.same_cards) return {"Both memory card slots use the same file.", kToneError};
  // Unsaved changes come before the saved note, so an edit after a save is reported even if the
  // note is still set.
  if (!state.unchanged) return {"You have unsaved changes.", kToneWarning};
  if (state.saved_note) return {"Settings saved. Ready to play.", kToneOk};
  return {"Ready to play.", kToneOk};
}

std::string save_refused_tooltip(const SaveReadiness& state) {
  if (!state.disc1_valid) return "Choose a valid Disc 1 image first.";
  if (!state.disc_mismatch.empty()) return "Choose Disc 2 of the same release as Disc 1 (or no Disc 2) first.";
  if (state.same_cards) return "Choose a different file for one of the memory card slots first.";
  return {};
}

std::string unsaved_changes_note(const SaveReadiness& state) {
  if (!state.disc1_valid) return "They can't be saved yet: Disc 1 isn't a valid image.";
  if (!state.disc_mismatch.empty()) return "They can't be saved yet: Disc 1 and Disc 2 are different releases.";
  return {};
}

}  // namespace kv::setup
