// Tests of setup's decisions apart from drawing: the program names, the dialogs' start folders, the binding
// capture rules and the mods list's moves and removal.
#include "setup/page_rules.h"

#include <gtest/gtest.h>

#include "runtime/startup/startup.h"
#include "tests/support/temp_dir.h"

namespace kv::setup {
namespace {

namespace fs = std::filesystem;

#if defined(KV_GAME_FILE_NAME) && defined(KV_SETUP_FILE_NAME)
// The expected names come from the build as macros, and the test exists only when both are
// defined. A program renamed in the build but not in its constant fails here rather than when one
// program tries to start the other.
TEST(PageRules, ProgramNamesAreTheBuiltFiles) {
  // Save & Play looks for the game under the name the build gives it, and the game looks for setup likewise.
  EXPECT_STREQ(kGameProgram, KV_GAME_FILE_NAME);
  EXPECT_STREQ(runtime::kSetupProgramName, KV_SETUP_FILE_NAME);
}
#endif

// A folder is used only if it exists; otherwise the next choice is tried. For a seed the choices
// are the chosen seed's folder, the generator's output and then downloads; for a mod package,
// downloads and then a disc folder, whatever the settings hold.
TEST(PageRules, DialogsStartInTheRightFolder) {
  test::TempDir dir;
  const fs::path downloads = dir / "Downloads";
  const fs::path output = dir / "ap-output";
  const fs::path discs = dir / "discs";
  const fs::path seeds = dir / "seeds";
  for (const fs::path& folder : {downloads, output, discs, seeds}) fs::create_directories(folder);
  // The members are the output folder, the downloads folder and the disc folders in order of
  // preference. The first disc folder here is never created, so the search has to pass over it and
  // take the second.
  DialogFolders all{output, downloads, {dir / "no-such-discs", discs}};
  DialogFolders no_output{dir / "missing", downloads, {discs}};
  DialogFolders nothing{{}, dir / "missing", {discs}};
  SettingsSnapshot empty;
  SettingsSnapshot chosen;
  // None of the files named in these settings is written: only the folder around each has to
  // exist.
  chosen.ap_seed = (seeds / "AP_1.zip").string();
  chosen.disc1 = (seeds / "disc1.cue").string();
  chosen.mods_folder = discs.string();
  chosen.card_path[1] = (output / "card.mcd").string();
  SettingsSnapshot gone;
  gone.ap_seed = (dir / "deleted" / "AP_1.zip").string();
  const struct {
    const char* name;
    int kind;
    const SettingsSnapshot* current;
    const DialogFolders* folders;
    fs::path want;
  } cases[] = {
      {"seed: the generator's output", kDialogSeed, &empty, &all, output},
      {"seed: downloads without an output folder", kDialogSeed, &empty, &no_output, downloads},
      {"seed: the chosen seed's folder", kDialogSeed, &chosen, &all, seeds},
      {"seed: a folder that is gone falls back", kDialogSeed, &gone, &no_output, downloads},
      {"mod package: downloads", kDialogModPackage, &chosen, &all, downloads},
      {"mod package: no downloads folder", kDialogModPackage, &empty, &nothing, discs},
      {"disc 1: the first disc folder that exists", kDialogDisc1, &empty, &all, discs},
      {"disc 2: beside disc 1", kDialogDisc2, &chosen, &all, seeds},
      {"mods folder: the folder itself", kDialogModsFolder, &chosen, &all, discs},
      {"card 2: the card's folder", kDialogCard2, &chosen, &all, output},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dialog_request(c.kind, *c.current, *c.folders).start, c.want) << c.name;
  }
  const FileDialogRequest seed = dialog_request(kDialogSeed, empty, all);
  EXPECT_EQ(seed.title, "Choose your Archipelago seed");
  ASSERT_FALSE(seed.filters.empty());
  EXPECT_EQ(seed.filters[0].pattern, "zip;apav2");
  EXPECT_FALSE(seed.folder);
  EXPECT_TRUE(dialog_request(kDialogModsFolder, empty, all).folder);
  // Dialog names are matched exactly, so the capital letter in Seed is enough to get no result.
  EXPECT_EQ(dialog_kind_from_name("mod-package"), kDialogModPackage);
  EXPECT_EQ(dialog_kind_from_name("Seed"), std::nullopt);
}

SDL_Event Key(SDL_Keycode key, bool repeat = false) {
  SDL_Event e{};
  e.type = SDL_EVENT_KEY_DOWN;
  e.key.key = key;
  e.key.repeat = repeat ? 1 : 0;
  return e;
}

// Triggers and sticks arrive as the same kind of event, told apart only by the axis number; 32767
// is the top of the range.
SDL_Event Axis(Uint8 axis, Sint16 value) {
  SDL_Event e{};
  e.type = SDL_EVENT_GAMEPAD_AXIS_MOTION;
  e.gaxis.axis = axis;
  e.gaxis.value = value;
  return e;
}

SDL_Event Button(Uint8 button) {
  SDL_Event e{};
  e.type = SDL_EVENT_GAMEPAD_BUTTON_DOWN;
  e.gbutton.button = button;
  return e;
}

SDL_Event Click() {
  SDL_Event e{};
  e.type = SDL_EVENT_MOUSE_BUTTON_DOWN;
  return e;
}

// A capture waits for either a key or a gamepad control, and input from the other device is
// swallowed while the wait goes on. Delete is the exception: pressed while the gamepad waits, it
// clears the control and leaves the key alone.
TEST(PageRules, BindingCaptureRules) {
  constexpr int kButton = settings::kCross;
  constexpr std::uint32_t kOldKey = 'k';
  constexpr std::int32_t kOldPad = 3;
  const std::string f11 = "F11 switches between the window and full screen while playing: choose another key.";
  // A trigger has to pass the threshold, not just meet it: at kTriggerCaptureThreshold the wait
  // goes on, and one above it binds. Repeats are swallowed, so a key still held down when the
  // capture starts does not bind itself.
  const struct {
    const char* name;
    SDL_Event event;
    bool pad;
    // When this is false the event is left for the page to handle, which here happens only for the
    // click.
    bool used;
    bool finished;
    // No value and an empty text are different answers: binding a key returns an empty text, F11
    // its message, and the other rows no value.
    std::optional<std::string> notice;
    std::uint32_t key;     // the button's key afterwards
    std::int32_t control;  // its gamepad control afterwards
  } cases[] = {
      {"a key binds", Key(SDLK_X), false, true, true, std::string(), SDLK_X, kOldPad},
      {"F11 is refused", Key(SDLK_F11), false, true, false, f11, kOldKey, kOldPad},
      {"Delete unbinds the key", Key(SDLK_DELETE), false, true, true, std::nullopt, 0, kOldPad},
      {"Delete unbinds the control", Key(SDLK_DELETE), true, true, true, std::nullopt, kOldKey, settings::kPadNone},
      {"Escape cancels", Key(SDLK_ESCAPE), false, true, true, std::nullopt, kOldKey, kOldPad},
      {"a repeated key is swallowed", Key(SDLK_X, true), false, true, false, std::nullopt, kOldKey, kOldPad},
      {"a key while the gamepad waits", Key(SDLK_X), true, true, false, std::nullopt, kOldKey, kOldPad},
      {"F11 while the gamepad waits", Key(SDLK_F11), true, true, false, std::nullopt, kOldKey, kOldPad},
      {"trigger at the threshold", Axis(SDL_GAMEPAD_AXIS_LEFT_TRIGGER, kTriggerCaptureThreshold), true, true, false,
       std::nullopt, kOldKey, kOldPad},
      {"trigger past the threshold", Axis(SDL_GAMEPAD_AXIS_LEFT_TRIGGER, kTriggerCaptureThreshold + 1), true, true,
       true, std::nullopt, kOldKey, settings::PAD_TRIGGER_LEFT},
      {"right trigger", Axis(SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, 32767), true, true, true, std::nullopt, kOldKey,
       settings::PAD_TRIGGER_RIGHT},
      {"a stick is no trigger", Axis(SDL_GAMEPAD_AXIS_LEFTX, 32767), true, true, false, std::nullopt, kOldKey,
       kOldPad},
      {"a trigger while the keyboard waits", Axis(SDL_GAMEPAD_AXIS_LEFT_TRIGGER, 32767), false, true, false,
       std::nullopt, kOldKey, kOldPad},
      {"a gamepad button binds", Button(SDL_GAMEPAD_BUTTON_NORTH), true, true, true, std::nullopt, kOldKey,
       SDL_GAMEPAD_BUTTON_NORTH},
      {"a gamepad button while the keyboard waits", Button(SDL_GAMEPAD_BUTTON_NORTH), false, true, false, std::nullopt,
       kOldKey, kOldPad},
      {"a click cancels and reaches the page", Click(), false, false, true, std::nullopt, kOldKey, kOldPad},
  };
  for (const auto& c : cases) {
    settings::InputBindings bindings = settings::input_bindings_defaults();
    bindings.keys[kButton] = kOldKey;
    bindings.pads[kButton] = kOldPad;
    const settings::InputBindings before = bindings;
    const CaptureStep step = capture_binding(c.event, kButton, c.pad, bindings);
    EXPECT_EQ(step.used, c.used) << c.name;
    EXPECT_EQ(step.finished, c.finished) << c.name;
    EXPECT_EQ(step.notice, c.notice) << c.name;
    EXPECT_EQ(bindings.keys[kButton], c.key) << c.name;
    EXPECT_EQ(bindings.pads[kButton], c.control) << c.name;
    // The other buttons must come out of every row unchanged, so a capture for one button may not
    // clear or move the binding of another.
    for (int other = 0; other < settings::kConsoleButtonCount; ++other) {
      if (other == kButton) continue;
      EXPECT_EQ(bindings.keys[static_cast<std::size_t>(other)], before.keys[static_cast<std::size_t>(other)]);
      EXPECT_EQ(bindings.pads[static_cast<std::size_t>(other)], before.pads[static_cast<std::size_t>(other)]);
    }
  }
}

// A package is named by its catalog index throughout; its position is where that index stands in
// the order, or -1. Moving depends on the position, removal on the catalog alone: package 2 is out
// of the order yet can be removed, while the loose patches at index 0 can be moved but not
// removed.
TEST(PageRules, ModsListMovesAndRemoval) {
  mods::Catalog catalog;
  catalog.packages.resize(4);
  catalog.packages[0].loose = true;
  catalog.packages[1].id = "a";
  catalog.packages[2].id = "b";
  catalog.packages[3].id = "c";
  const std::vector<mods::OrderEntry> order = {{3, true}, {0, true}, {1, false}};  // b is not in the order
  const struct {
    const char* name;
    int selected;
    long position;
    bool up, down, remove;
  } cases[] = {
      {"first", 3, 0, false, true, true},       {"loose patches", 0, 1, true, true, false},
      {"last", 1, 2, true, false, true},        {"a package out of the order", 2, -1, false, false, true},
      {"nothing", -1, -1, false, false, false}, {"past the catalog", 9, -1, false, false, false},
  };
  for (const auto& c : cases) {
    // With three entries, position 0 cannot go up and position 2 cannot go down; a selection of -1
    // or 9 matches no package and allows nothing.
    const ModListActions actions = mod_list_actions(catalog, order, c.selected);
    EXPECT_EQ(actions.position, c.position) << c.name;
    EXPECT_EQ(actions.up, c.up) << c.name;
    EXPECT_EQ(actions.down, c.down) << c.name;
    EXPECT_EQ(actions.remove, c.remove) << c.name;
  }
  std::vector<mods::OrderEntry> entries = order;
  EXPECT_FALSE(move_mod(entries, 3, -1));  // the first cannot go up
  EXPECT_FALSE(move_mod(entries, 1, 1));   // the last cannot go down
  EXPECT_FALSE(move_mod(entries, 2, 1));   // not in the order
  EXPECT_EQ(entries, order);
  // Package 1 stands last and swaps with package 0 above it. Its switch travels with it, so it
  // stays off in its new place.
  EXPECT_TRUE(move_mod(entries, 1, -1));
  EXPECT_EQ(entries, (std::vector<mods::OrderEntry>{{3, true}, {1, false}, {0, true}}));
  EXPECT_TRUE(move_mod(entries, 3, 1));
  EXPECT_EQ(entries, (std::vector<mods::OrderEntry>{{1, false}, {3, true}, {0, true}}));
}

// Only the first reason that holds is reported: no valid Disc 1, then discs of two releases, then
// one file in both card slots, then unsaved changes. The rows for the first two set later flags as
// well, which is what tests that order.
TEST(PageRules, BottomBarSaysWhyTheValuesCannotBeSaved) {
  // The table keeps a pointer into this string, so the string has to outlive it and stay
  // unchanged.
  const std::string mismatch = "Disc 2 belongs to another release.";
  const struct {
    const char* name;
    // The values in order: a valid Disc 1, the mismatch text or nothing, both card slots on one
    // file, nothing left to save, and a save already made.
    SaveReadiness state;
    const char* status;
    StatusTone tone;
    const char* tooltip;
    const char* quit_note;
  } cases[] = {
      {"nothing changed, never saved", {true, "", false, true, false}, "Ready to play.", kToneOk, "", ""},
      {"saved, nothing changed since",
       {true, "", false, true, true},
       "Settings saved. Ready to play.",
       kToneOk,
       "",
       ""},
      {"unsaved changes", {true, "", false, false, false}, "You have unsaved changes.", kToneWarning, "", ""},
      {"no valid Disc 1 beats everything",
       {false, mismatch, true, false, true},
       "Choose your Disc 1 image to continue.",
       kToneError,
       "Choose a valid Disc 1 image first.",
       "They can't be saved yet: Disc 1 isn't a valid image."},
      {"discs of two releases",
       {true, mismatch, true, false, false},
       mismatch.c_str(),
       kToneError,
       "Choose Disc 2 of the same release as Disc 1 (or no Disc 2) first.",
       "They can't be saved yet: Disc 1 and Disc 2 are different releases."},
      // The quit dialog leaves the card slots to Save, which refuses them itself.
      {"both card slots on one file",
       {true, "", true, false, false},
       "Both memory card slots use the same file.",
       kToneError,
       "Choose a different file for one of the memory card slots first.",
       ""},
  };
  for (const auto& c : cases) {
    const BarStatus status = bottom_bar_status(c.state);
    EXPECT_EQ(status.text, c.status) << c.name;
    EXPECT_EQ(status.tone, c.tone) << c.name;
    EXPECT_EQ(save_refused_tooltip(c.state), c.tooltip) << c.name;
    // Saving is allowed exactly when the tooltip is empty, so a refused save has a reason to show.
    // It does not depend on there being changes: the rows with nothing changed can be saved too.
    EXPECT_EQ(can_save(c.state), std::string(c.tooltip).empty()) << c.name;
    EXPECT_EQ(unsaved_changes_note(c.state), c.quit_note) << c.name;
  }
}

// The id stands in only while the manifest's name is empty; once a name is set, the name is used.
TEST(PageRules, APackageWithoutANameGoesByItsId) {
  mods::ModBundle bundle;
  bundle.manifest.id = "better_shops";
  EXPECT_EQ(pending_mod_name(bundle), "better_shops");
  bundle.manifest.name = "Better Shops";
  EXPECT_EQ(pending_mod_name(bundle), "Better Shops");
}

TEST(PageRules, HeaderSubtitle) {
  // The first flag is a run started by the game, the second whether there is a banner; without one
  // the text names the game itself. The bytes C2 B7 are a middle dot in UTF-8, and the space after
  // them ends the hex escape.
  EXPECT_EQ(header_subtitle(false, false), "Setup for Aruvell   \xC2\xB7   v0.03.00");
  EXPECT_EQ(header_subtitle(false, true), "Setup   \xC2\xB7   v0.03.00");
  // A run started by the game says so, banner or not.
  EXPECT_EQ(header_subtitle(true, true), "Setup  -  the game is waiting for its discs   \xC2\xB7   v0.03.00");
  EXPECT_EQ(header_subtitle(true, false), header_subtitle(true, true));
}

}  // namespace
}  // namespace kv::setup
