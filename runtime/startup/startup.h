// The game's start-up: the whole run of the korvane program from its command line to its exit code, with the
// disc check and hand-off to setup, the tool runs and the Archipelago preparation, and the narrow interfaces
// through which it reaches game parts that are not built yet.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "settings/child_programs.h"
#include "tools/tracker/tracker_canvas.h"

namespace kv::ap_net {
class Link;
}

namespace kv::game::ap {
struct Seed;
}

namespace kv::runtime {

/// Exit codes of the game program.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;     // window, files, Disc 1 in a run that may start setup, seed
inline constexpr int kExitUsage = 2;      // command line, or Disc 1 in a run that may not start setup
inline constexpr int kExitGameError = 3;  // an error ended the program loop

/// The setup program beside the game.
using settings::kSetupProgramName;

/// The whole run of the game program; returns its exit code.
int korvane_main(int argc, char** argv);

/// The message options the start-up hands to the field's text code (instant text, auto-advance delay).
struct TextOptions {
  bool instant_text = false;
  std::uint32_t auto_advance_vblanks = 0;  // 0: auto-advance off
};
/// The run's message options (set once before the program loop).
TextOptions& start_text_options();

/// What the start-up calls of game parts that may not be in this build; a null entry means the part is not
/// there and the start-up takes the fallback its comment names.
struct StartupServices {
  /// Applies the seed file to the Archipelago logic; false with an error. Null: the seed read at start-up
  /// stays the active one.
  bool (*load_seed)(const std::string& path, std::string* error) = nullptr;
  /// The active seed, or null. Null entry: the seed read at start-up.
  const game::ap::Seed* (*active_seed)() = nullptr;
  /// The active seed's DeathLink option. Null: false.
  bool (*deathlink_wanted)() = nullptr;
  /// Takes over the server link and installs the per-vblank poll. Null: no client is made (offline play).
  void (*attach_link)(std::unique_ptr<ap_net::Link> link) = nullptr;
  /// The direct battle start of --battle: returns the first program. Null: the run starts at the title.
  int (*battle_debug_start)(const std::string& battle, const std::string& battle_end) = nullptr;
  /// Records the debug end of later battles from a --battle-end text. Null: the text is not used.
  void (*parse_battle_end)(const std::string& battle_end) = nullptr;
  /// Installs the debug console's command and status hooks. Null: commands are answered as having no game.
  void (*install_debug_console)() = nullptr;
};
/// The services (the game parts install theirs before korvane_main runs; tests install fakes).
StartupServices& startup_services();
/// Back to no services and default text options (tests).
void startup_services_reset();

// ---- Disc check ----

/// True when the image at the UTF-8 path is a Disc 1, or a Disc 2 chosen explicitly; false for an empty path.
bool check_disc1(const std::string& disc1, bool explicit_choice);
/// The explanation of a missing or unusable Disc 1 image.
std::string missing_disc1_text(const std::string& disc1);
/// Shows the explanation through the fatal message box (which also prints it).
void explain_missing_disc1(const std::string& disc1);

// ---- Archipelago and tool runs ----

/// The KV_ variables an Archipelago game keeps.
inline constexpr std::string_view kKeptVariables[] = {
    "KV_AP_SERVER", "KV_AP_SLOT", "KV_AP_GAME", "KV_MODS_DIR", "KV_MOD_ORDER", "KV_INSTANT_TEXT", "KV_AUTO_ADVANCE"};
/// Removes from the process environment every variable whose upper-cased name is longer than 2 characters,
/// begins with "KV_" and is not in `keep`; returns the names removed, as they stood.
std::vector<std::string> clean_environment(const std::vector<std::string_view>& keep);

/// The tracker run's progress lines on standard output; never asks the renderer to stop.
class TrackerProgressPrinter {
 public:
  explicit TrackerProgressPrinter(const std::filesystem::path& folder) : folder_(folder) {}
  bool operator()(const tools::TrackerRenderProgress& progress) const;

 private:
  const std::filesystem::path& folder_;
};

/// A fresh client id: 32 lower-case hex digits from the system's random device.
std::string make_ap_uuid();

}  // namespace kv::runtime
