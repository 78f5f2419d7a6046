// What the start-up keeps for the whole run (options, settings, opened discs, seed, windows), shared by the
// start-up's steps.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "disc/archive.h"
#include "disc/cd_image.h"
#include "game/ap/seed.h"
#include "runtime/host/presenter.h"
#include "runtime/startup/command_line.h"
#include "settings/settings.h"

namespace kv::runtime {

/// The start-up's state, owned by korvane_main for the whole run.
struct StartupState {
  std::string program;  // the first argument, used in the usage line
  StartOptions options;
  settings::Settings store;     // the file as read; only it is ever written
  settings::Settings run_copy;  // what every step reads: options and environment overrides go here
  bool interactive = false;
  bool explicit_disc1 = false;

  std::unique_ptr<disc::CdImage> image1;
  disc::Archive archive1;
  std::unique_ptr<disc::CdImage> image2;
  disc::Archive archive2;

  game::ap::Seed seed;
  bool has_seed = false;

  Presenter window;
  Presenter shot_window;
};

/// Exit code of a step that lets the run go on.
inline constexpr int kContinue = -1;

/// Checks and chooses the discs (starting setup when an interactive start has none) and opens them;
/// kContinue or the exit code.
int choose_and_open_discs(StartupState& state);

/// The tool runs (--dump, --viewer, --render-tracker-maps); kContinue when the run is none of them.
int run_tool(StartupState& state);

/// Chooses the seed, drops the debugging options of an Archipelago game, reads the seed, chooses the memory
/// cards and connects; kContinue or the exit code.
int prepare_archipelago_and_cards(StartupState& state);

/// Writes the store, printing the error when it fails.
void write_store_reporting(const settings::Settings& store);

}  // namespace kv::runtime
