// The tool runs at start-up (entry dump, disc viewer, tracker maps) and the preparation of a game: the
// Archipelago seed with its own memory card, the memory-card files of every run, and the Archipelago client.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "ap_net/link.h"
#include "game/ap/seed_archive.h"
#include "game/ap/seed_card.h"
#include "game/title/memcard_manager.h"
#include "runtime/base/text_convert.h"
#include "runtime/host/runtime.h"
#include "runtime/startup/startup.h"
#include "runtime/startup/startup_state.h"
#include "settings/config_paths.h"
#include "settings/console_log.h"
#include "settings/user_paths.h"
#include "tools/dev/disc_viewer.h"
#include "tools/tracker/tracker_output.h"
#include "tools/tracker/tracker_render.h"

#ifdef _WIN32
#include <stdlib.h>
#else
// Takes a start either into a tool run or through the preparation of a game, with one StartupState
// shared by the steps and kContinue as the sign to go on. The tool run reads disc 1's archive and
// hands back the tool's own exit code. The preparation settles the seed path first, then removes
// developer options and KV_ variables, loads the seed, assigns the card paths and finally gives a
// network client to the game's services. That order matters: the card step needs the loaded seed,
// and the later steps read environment variables that the removal may have taken away.
extern char** environ;
#endif

namespace kv::runtime {
namespace {

constexpr const char* kHellSeedNote =
    "Hell Seed: no random battles. Killer-move levels and learn points are trained in the Gala Town arena, which "
    "is free on this seed. Expect a very long grind.";
// The progress printer reports every this many images.
constexpr int kProgressEvery = 100;
// At 4 bits a hex digit, 32 digits make a 128-bit id, written without dashes.
constexpr std::size_t kUuidDigits = 32;
// The protocol version the network client announces (0.6.8), as the connecting line shows it.
constexpr const char* kClientVersionText = "0.6.8";

// Changes just the bytes a to z, whatever the locale, so the bytes of multi-byte UTF-8 characters
// pass through untouched: "kv_Disc2" becomes "KV_DISC2".
std::string upper_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// Returns copies of the names, so that clean_environment can remove variables afterwards without
// changing the block while it is being walked.
std::vector<std::string> environment_names() {
  std::vector<std::string> names;
#ifdef _WIN32
  for (wchar_t** entry = _wenviron; entry != nullptr && *entry != nullptr; ++entry) {
    std::u16string wide(reinterpret_cast<const char16_t*>(*entry));
    const std::string text = utf16_to_utf8(wide);
    // The name ends at the first '='; without one, find gives npos and the whole entry is taken.
    names.push_back(text.substr(0, text.find('=')));
  }
#else
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    names.emplace_back(text.substr(0, text.find('=')));
  }
#endif
  return names;
}

void remove_variable(const std::string& name) {
#ifdef _WIN32
  std::u16string wide;
  // Setting an empty value deletes a variable on Windows. A name that does not convert to UTF-16
  // is left as it is.
  if (utf8_to_utf16(name, wide)) _wputenv_s(reinterpret_cast<const wchar_t*>(wide.c_str()), L"");
#else
  // An empty value would still be seen as set by the checks that test presence only.
  ::unsetenv(name.c_str());
#endif
}

// Empty pieces are skipped: "a,,b" gives "a" at 0, nothing at 2, then "b" at 3. Empty text gives
// an empty list.
std::vector<std::string> split_nonempty(std::string_view text, char separator) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t at = text.find(separator, start);
    // Without a further separator the piece runs to the end of the text; start then becomes size +
    // 1, which ends the loop.
    if (at == std::string_view::npos) at = text.size();
    if (at > start) pieces.emplace_back(text.substr(start, at - start));
    start = at + 1;
  }
  return pieces;
}

int run_tracker(StartupState& state) {
  const StartOptions& options = state.options;
  const std::filesystem::path folder =
      options.tracker_dir.empty() ? tools::default_tracker_pack_dir() : options.tracker_dir;
  tools::TrackerRenderOptions render;
  // The default zip path is derived from the folder, so the folder has to be settled first. An
  // explicit path wins over it, and no_ut_zip leaves the field as constructed.
  if (!options.no_ut_zip) render.ut_zip = options.ut_zip.empty() ? tools::default_ut_zip_path(folder) : options.ut_zip;
  render.dots = getenv_utf8("KV_TRACKER_DOTS").value_or(std::string()) == "1";
  if (const std::optional<std::string> only = getenv_utf8("KV_TRACKER_ONLY"); only.has_value()) {
    render.only = split_nonempty(*only, ',');
  }
  render.progress = TrackerProgressPrinter(folder);
  return tools::render_tracker_maps(state.archive1, folder, render);
}

// Drops what an Archipelago game plays without: the developer options and the KV_ variables outside the keep
// list; prints what was dropped.
void drop_debugging(StartupState& state, Runtime& runtime) {
  StartOptions& options = state.options;
  std::vector<std::string> dropped;
  // The names are collected before anything is reset, because these tests read the same fields
  // that are cleared below.
  if (options.debug) dropped.emplace_back("--debug");
  if (runtime.start_map >= 0 || runtime.has_start_pos) dropped.emplace_back("--map");
  if (!options.battle.empty() || !options.battle_end.empty()) dropped.emplace_back("--battle");
  if (!options.input.empty()) dropped.emplace_back("--input");
  if (!options.capture_dir.empty()) dropped.emplace_back("--capture");
  if (options.memcard_given[0] || options.memcard_given[1]) dropped.emplace_back("--memcard (for the seed)");
  runtime.start_map = -1;
  runtime.has_start_pos = false;
  options.battle.clear();
  options.battle_end.clear();
  options.input.clear();
  options.capture_dir.clear();
  // With these flags left set, choose_memory_cards would take the configured card for that slot
  // before it considered the seed's own card.
  options.memcard_given = {false, false};
  const std::vector<std::string_view> keep(std::begin(kKeptVariables), std::end(kKeptVariables));
  for (std::string& name : clean_environment(keep)) dropped.push_back(std::move(name));
  if (!dropped.empty()) {
    std::string list;
    // The separator goes in front of an item once the list has text: "--debug", then "--debug,
    // --map".
    for (const std::string& item : dropped) list += (list.empty() ? "" : ", ") + item;
    settings::print_message(runtime::LogLevel::kWarning,
                            "[ap] an Archipelago game plays without debugging; ignored: %s\n", list.c_str());
  }
  options.debug = false;
}

int read_seed(StartupState& state) {
  std::filesystem::path seed_file;
  std::string error;
  if (!game::ap::copy_seed_from_archive(utf8_to_path(state.options.ap_seed), state.options.ap_seed_entry, seed_file,
                                        &error, settings::config_folder() / "archipelago")) {
    settings::fatal_message_box("Archipelago seed " + state.options.ap_seed + ": " + error);
    return kExitFailed;
  }
  // From here on the option holds the path of the file that was produced, which both
  // load_seed_file and the later load_seed service receive.
  state.options.ap_seed = path_to_utf8(seed_file);
  if (!game::ap::load_seed_file(state.options.ap_seed, state.seed, &error)) {
    settings::fatal_message_box("Archipelago seed: " + error);
    return kExitFailed;
  }
  // Set after a successful load, since choose_memory_cards takes it as leave to build a path from
  // the seed and slot names.
  state.has_seed = true;
  return kContinue;
}

// Each slot is decided on its own, first match wins: environment variable, card option, seed card,
// then the settings. A headless run with none of the first three has no card.
void choose_memory_cards(StartupState& state) {
  const StartOptions& options = state.options;
  // A headless run gets the seed's card just when KV_AP_SEED_CARD is "1".
  const bool seed_card = state.has_seed && (!options.headless || getenv_utf8("KV_AP_SEED_CARD") == "1");
  std::string cards[2];
  for (int card = 0; card < 2; ++card) {
    const std::optional<std::string> env = getenv_utf8(card == 0 ? "KV_MEMCARD1" : "KV_MEMCARD2");
    if (env.has_value()) {
      cards[card] = *env;
    } else if (options.memcard_given[static_cast<std::size_t>(card)]) {
      cards[card] = settings::memcard_path(state.run_copy, card + 1);
    } else if (seed_card) {
      // The seed's card goes in slot 1; slot 2 stays empty here, so the player's second card is
      // not mounted by default.
      if (card == 0) {
        cards[0] = path_to_utf8(game::ap::seed_memcard_path(state.seed.seed, state.seed.slot_name,
                                                            settings::config_folder() / "archipelago"));
      }
    } else if (!options.headless) {
      cards[card] = settings::memcard_path(state.run_copy, card + 1);
    }
  }

  // Repeats the tests that come before the seed card above, so saves are copied only when slot 1
  // really holds the seed's path and never into a card chosen by variable or option.
  if (seed_card && !getenv_utf8("KV_MEMCARD1").has_value() && !options.memcard_given[0]) {
    std::vector<std::filesystem::path> player_cards;
    for (int card = 1; card <= 2; ++card) {
      const std::string path = settings::memcard_path(state.run_copy, card);
      if (!path.empty() && path != "none") player_cards.push_back(utf8_to_path(path));
    }
    std::string error;
    std::vector<std::string> without_sidecar;
    const int copied = game::ap::copy_seed_saves(utf8_to_path(cards[0]), player_cards, state.seed.seed,
                                                 state.seed.slot_name, &error, &without_sidecar);
    // The result has three cases: a positive count of saves copied, zero for nothing copied and no
    // message, and a negative value for a failure described in error.
    if (copied > 0) {
      settings::print_message("[ap] %d save(s) of this seed copied from your memory card to %s\n", copied,
                              cards[0].c_str());
    } else if (copied < 0) {
      settings::print_message(runtime::LogLevel::kError,
                              "[ap] this seed's saves could not be copied from your memory card: %s\n", error.c_str());
      // The card slots make a missing card file as soon as the title looks at the card, and an empty seed card
      // in place would stop the next start from copying the saves again: this run plays without it.
      settings::print_message(runtime::LogLevel::kWarning,
                              "[ap] this run has no memory card in slot 1; the next start copies the saves again\n");
      cards[0].clear();
    }
    // Such a save is on the seed card, but without the Archipelago state its sidecar would carry.
    for (const std::string& save : without_sidecar)
      settings::print_message(runtime::LogLevel::kWarning, "[ap] copied without its sidecar: %s\n", save.c_str());
    // The path was cleared if the copy failed, so this line is not printed for a card the run does
    // not use.
    if (!cards[0].empty()) {
      settings::print_message("[ap] the seed plays on its own memory card: %s\n", cards[0].c_str());
    }
  }

  if (options.no_memcard) {
    // Overrides whatever was chosen above, environment variables included.
    game::title::memcard_set_paths(nullptr, nullptr);
    return;
  }
  // An empty path and the word "none" both mean no card and become nullptr.
  auto usable = [](const std::string& path) { return path.empty() || path == "none" ? nullptr : path.c_str(); };
  game::title::memcard_set_paths(usable(cards[0]), usable(cards[1]));
}

int apply_seed_and_connect(StartupState& state) {
  StartupServices& services = startup_services();
  // The service loads the seed before active_seed is asked for it; without an active_seed service,
  // the copy in the state is used.
  if (services.load_seed != nullptr) {
    std::string error;
    if (!services.load_seed(state.options.ap_seed, &error)) {
      settings::fatal_message_box("Archipelago seed: " + error);
      return kExitFailed;
    }
  }
  const game::ap::Seed* active = services.active_seed != nullptr ? services.active_seed() : &state.seed;
  if (active != nullptr && active->hell_seed) settings::print_message("[ap] %s\n", kHellSeedNote);

  // The configured server is ignored in a headless run, so such a run connects only when
  // KV_AP_SERVER names one.
  std::string server = state.options.headless ? std::string() : settings::settings_get(state.run_copy, "ap_server", "");
  if (const std::optional<std::string> env = getenv_utf8("KV_AP_SERVER"); env.has_value()) server = *env;
  if (server.empty()) return kContinue;  // the seed plays offline

  ap_net::ConnectInfo info;
  info.server = server;
  info.slot = settings::settings_get(state.run_copy, "ap_slot", "");
  if (const std::optional<std::string> env = getenv_utf8("KV_AP_SLOT"); env.has_value()) info.slot = *env;
  // The slot comes from KV_AP_SLOT, else the settings, else the seed. This test follows the
  // variable, so an empty value there also falls back to the seed's slot name.
  if (info.slot.empty() && active != nullptr) info.slot = active->slot_name;
  info.password = settings::settings_get(state.run_copy, "ap_password", "");
  info.deathlink = services.deathlink_wanted != nullptr && services.deathlink_wanted();
  info.game = "Aruvell";
  if (const std::optional<std::string> env = getenv_utf8("KV_AP_GAME"); env.has_value()) info.game = *env;
  info.uuid = settings::settings_get(state.run_copy, "ap_uuid", "");
  if (info.uuid.empty()) {
    info.uuid = make_ap_uuid();
    if (state.interactive) {
      // The new id goes into the store, not the run copy, because the store is what gets written;
      // the next start then reads the same id. A non-interactive run uses its id without saving
      // it.
      settings::settings_set(state.store, "ap_uuid", info.uuid);
      // A store that cannot be written only means the next start makes another id: nothing to report.
      (void)settings::settings_write(state.store);
    }
  }
  info.items_handling = 1;

  // Without the game logic nothing would read the link's events: the seed plays offline.
  if (services.attach_link == nullptr) return kContinue;
  settings::print_message("Archipelago: connecting to %s as %s (client version %s)\n", info.server.c_str(),
                          info.slot.c_str(), kClientVersionText);
  services.attach_link(ap_net::make_client(info));
  return kContinue;
}

}  // namespace

// The names in keep must be in upper case with their KV_ prefix, since they are compared with the
// upper-cased name.
std::vector<std::string> clean_environment(const std::vector<std::string_view>& keep) {
  std::vector<std::string> removed;
  for (const std::string& name : environment_names()) {
    const std::string upper = upper_ascii(name);
    if (upper.size() <= 2 || !upper.starts_with("KV_")) continue;
    if (std::find(keep.begin(), keep.end(), std::string_view(upper)) != keep.end()) continue;
    // Keeps the original spelling, which removal needs where variable names are case-sensitive:
    // "kv_debug" matches as "KV_DEBUG" but is removed as "kv_debug".
    removed.push_back(name);
  }
  for (const std::string& name : removed) remove_variable(name);
  return removed;
}

bool TrackerProgressPrinter::operator()(const tools::TrackerRenderProgress& progress) const {
  if (progress.stage == "zip") {
    if (progress.done == 0) {
      std::printf("tracker maps: writing the Universal Tracker zip %s (%d files)\n", progress.path.c_str(),
                  progress.total);
    }
  } else if (!progress.path.empty()) {
    // For 250 images this prints the opening line at 0, then progress at 100 and 200. A report
    // with an empty path prints nothing.
    if (progress.done == 0) {
      std::printf("tracker maps: rendering %d image(s) into %s\n", progress.total, path_to_utf8(folder_).c_str());
    } else if (progress.done % kProgressEvery == 0) {
      std::printf("tracker maps: %d of %d done\n", progress.done, progress.total);
    }
  }
  // Pushes the lines out during a long render even when the output is a pipe or a file, which is
  // normally buffered.
  std::fflush(stdout);
  return true;
}

std::string make_ap_uuid() {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::random_device device("default");
  std::string uuid;
  uuid.reserve(kUuidDigits);
  // The mask keeps the low four bits, an index from 0 to 15: 0x2B gives 11, the digit 'b'.
  for (std::size_t i = 0; i < kUuidDigits; ++i) uuid.push_back(kDigits[device() & 15u]);
  return uuid;
}

int run_tool(StartupState& state) {
  // When several tools are asked for, the first match runs alone: dump, then viewer, then tracker.
  if (!state.options.dump_dir.empty())
    return tools::dump_disc_entry(state.archive1, state.options.entry, state.options.dump_dir);
  if (state.options.viewer) {
    // Limits the count to the largest int before the cast: 3000000000 becomes 2147483647 instead
    // of a negative number.
    const int frames = static_cast<int>(std::min<std::uint64_t>(state.options.frames, 0x7FFFFFFF));
    return tools::run_disc_viewer(state.archive1, state.options.entry, frames);
  }
  if (state.options.tracker) return run_tracker(state);
  return kContinue;
}

int prepare_archipelago_and_cards(StartupState& state) {
  StartOptions& options = state.options;
  Runtime& runtime = runtime_instance();
  // A seed already in the options wins over the settings. Headless runs never pick one up from the
  // settings, and ap_enabled counts as on when it is missing.
  if (options.ap_seed.empty() && !options.headless && state.run_copy.get_bool("ap_enabled", true)) {
    options.ap_seed = settings::settings_get(state.run_copy, "ap_seed", "");
    if (!options.ap_seed.empty() && !options.ap_seed_given) {
      options.ap_seed_entry = settings::settings_get(state.run_copy, "ap_seed_entry", "");
    }
  }
  const bool with_seed = !options.ap_seed.empty();
  // Comes before the card and connection steps, which read the options and KV_ variables dropped
  // here. A headless run keeps its debugging options even with a seed.
  if (with_seed && !options.headless) drop_debugging(state, runtime);
  if (with_seed) {
    if (const int code = read_seed(state); code != kContinue) return code;
  }
  // Runs without a seed too, as ordinary games also get their card paths here.
  choose_memory_cards(state);
  if (with_seed) return apply_seed_and_connect(state);
  return kContinue;
}

}  // namespace kv::runtime
