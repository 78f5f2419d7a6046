// Setup's decisions apart from drawing: the program names, where each file dialog opens, what a key or button
// does while a binding waits for one, and how the mods list moves and removes.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <SDL3/SDL.h>

#include "mods/catalog.h"
#include "mods/install.h"
#include "settings/child_programs.h"
#include "settings/disc_identity.h"
#include "settings/disc_search.h"
#include "settings/input_bindings.h"
#include "setup/snapshot.h"
#include "setup/widgets.h"

namespace kv::setup {

/// The name of the game's program beside setup.
inline constexpr const char* kGameProgram = settings::kGameProgramName;

/// What Save & Play tells the player when the game is not beside setup.
std::string game_missing_text();

/// What a file or folder dialog is for.
enum DialogKind : int {
  kDialogDisc1 = 0,
  kDialogDisc2 = 1,
  kDialogCard1 = 2,
  kDialogCard2 = 3,
  kDialogModsFolder = 4,
  kDialogSeed = 5,
  kDialogModPackage = 6,
};

/// The dialog kind of a script name ("disc1", "disc2", "card1", "card2", "mods-folder", "seed", "mod-package");
/// nothing for any other text.
std::optional<int> dialog_kind_from_name(std::string_view name);

/// One filter of a file dialog: its name and its extensions separated by ';' ("*" for all files).
struct DialogFilter {
  std::string name;
  std::string pattern;
};

/// What a file or folder dialog asks: a file or a folder, the window title, the filters and the start folder
/// (empty: none).
struct FileDialogRequest {
  bool folder = false;
  std::string title;
  std::vector<DialogFilter> filters;
  std::filesystem::path start;
};

/// The folders a dialog may open in besides the current value's own (each empty when unknown).
struct DialogFolders {
  std::filesystem::path archipelago_output;
  std::filesystem::path downloads;
  std::vector<std::filesystem::path> disc_folders;
};

/// The request for a dialog of `kind`: file or folder, title, filters, and the start folder: the folder of the
/// current value when it exists; else for a seed the Archipelago output folder; else for a seed or a mod package
/// the downloads folder; else the first disc folder that exists. Only existing folders are chosen.
FileDialogRequest dialog_request(int kind, const SettingsSnapshot& current, const DialogFolders& folders);

/// A gamepad trigger counts as pressed for a binding once its axis passes this (of 32767).
inline constexpr int kTriggerCaptureThreshold = 20000;

/// What one event does to a binding that waits for a key or button.
struct CaptureStep {
  bool used = false;                  // the event goes no further (not to the page)
  bool finished = false;              // the binding stops waiting
  std::optional<std::string> notice;  // the line shown under the table, when it changes
};

/// Applies one event to console button `button`'s key (or gamepad control when `pad`): Escape cancels, Delete
/// unbinds, F11 is refused (it switches full screen in the game), a key binds the keyboard, a gamepad button or
/// a trigger pressed past kTriggerCaptureThreshold binds the gamepad, a mouse click cancels and goes on to the
/// page; other key and controller events are swallowed while waiting.
CaptureStep capture_binding(const SDL_Event& event, int button, bool pad, settings::InputBindings& bindings);

/// Where the selected mod stands in the load order and what its buttons may do.
struct ModListActions {
  long position = -1;  // its place in the order, -1 when nothing is selected
  bool up = false;
  bool down = false;
  bool remove = false;  // a package (the loose patches are files, not removed from here)
};

/// What the Discs page knows of disc images: the check of a path (the App's cached one) and the Disc 2 image
/// lying beside a Disc 1 image ("" when there is none).
struct DiscLookups {
  std::function<const settings::DiscIdentity&(const std::string& path)> check;
  std::function<std::string(const std::string& disc1)> disc2_beside;
};

/// The Discs page's status line: its text (empty: no line) and tone.
struct DiscsStatus {
  std::string text;
  StatusTone tone = kToneInfo;
};

/// The tone of disc box `box` (1 or 2) for the checks of the two paths. Disc 1: ok for a Disc 1 that plays, a
/// warning when none is chosen, an error otherwise. Disc 2: an error when it does not go with Disc 1; ok for a
/// Disc 2 that plays, info when none is chosen, a warning otherwise. A disc whose release is recognised but not
/// playable in this build is one that cannot be used, never ok.
StatusTone disc_box_tone(int box, const settings::DiscIdentity& disc1, const settings::DiscIdentity& disc2);

/// Auto-detect: puts the discs found in the search folders (and a Disc 2 found beside the found or the current
/// Disc 1) into the boxes of `current` and says what happened in `status`. Quiet (the first frame) says only
/// that discs were found, or nothing.
void autodetect_discs(const settings::FoundDiscs& found, bool quiet, const DiscLookups& discs,
                      SettingsSnapshot& current, DiscsStatus& status);

/// Applies the answer `path` of the Disc 1 (kDialogDisc1) or Disc 2 dialog: a Disc 2 chosen for Disc 1 goes into
/// an empty Disc 2 box and a Disc 1 chosen for Disc 2 into an empty Disc 1 box, each with a notice; otherwise the
/// path goes into its own box, the status line is cleared, and a Disc 1 brings the Disc 2 beside it when the
/// Disc 2 box holds none that goes with it.
void apply_disc_answer(int kind, const std::string& path, const DiscLookups& discs, SettingsSnapshot& current,
                       DiscsStatus& status);

/// The load order after an install: the entries remembered before it (package id, enabled), in their order, as
/// far as the new catalog still has them; a package that replaced none is added enabled at the end.
std::vector<mods::OrderEntry> order_after_install(const std::vector<std::pair<std::string, bool>>& remembered,
                                                  const mods::Catalog& catalog,
                                                  const mods::ModInstallResult& result);

/// The notice under the mods list after an install of the package named `name`.
std::string install_notice(const std::string& name, const mods::ModInstallResult& result);

/// The actions open to the mod of catalog index `selected` (-1: none).
ModListActions mod_list_actions(const mods::Catalog& catalog, const std::vector<mods::OrderEntry>& entries,
                                int selected);

/// The name a package read from a zip goes by in the install notice and the "Replace mod" dialog: its mod.json
/// name, or its id when the mod.json gives none (as the list names installed packages).
std::string pending_mod_name(const mods::ModBundle& bundle);

/// Moves the mod of catalog index `selected` one place up (delta -1) or down (1); false when it cannot move.
bool move_mod(std::vector<mods::OrderEntry>& entries, int selected, int delta);

/// The header's subtitle: what setup is here for, then its version.
std::string header_subtitle(bool from_game, bool banner);

/// What decides whether the page values may be saved, as the bottom bar and the quit dialog see it.
struct SaveReadiness {
  bool disc1_valid = false;
  std::string disc_mismatch;  // why Disc 2 does not go with Disc 1; empty when they go together
  bool same_cards = false;    // both memory-card slots are on and name the same file
  bool unchanged = true;      // the page values equal the saved ones
  bool saved_note = false;    // a save succeeded and nothing changed since
};

/// Disc 1 is valid, the discs go together and the card slots use different files.
bool can_save(const SaveReadiness& state);

/// The bottom bar's status line and its tone.
struct BarStatus {
  std::string text;
  StatusTone tone = kToneOk;
};
BarStatus bottom_bar_status(const SaveReadiness& state);

/// The tooltip of Save and Save & Play while they are disabled because the values cannot be saved; empty when
/// they can be (Save disabled only because nothing changed has no tooltip).
std::string save_refused_tooltip(const SaveReadiness& state);

/// The note of the "Unsaved changes" dialog on why its "Save and quit" is disabled; empty when it is not. The
/// memory-card slots are not looked at: saving refuses them itself.
std::string unsaved_changes_note(const SaveReadiness& state);

}  // namespace kv::setup
