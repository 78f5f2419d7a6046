// The whole game headless on the fixture game: the game's own start-up and program loop run in this process, as
// `korvane --headless` runs them, to each program (the title screen, the town, the world map, a battle with spells
// and killer moves on screen, the camp menu's pages) and a stretch of vblanks is timed there. Each benchmark
// iteration is one vblank of the game (the `--frames` unit, so frames/s over 60 is how much faster than real time
// a headless run plays); besides frames/s each reports the CPU time of the busiest vblank of its stretch.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_smoke.h"
#include "game/battle/core/battle_debug.h"
#include "game/field/core/field_context.h"
#include "game/field/core/field_hooks.h"
#include "game/field/core/field_program.h"
#include "game/menu/camp/camp_menu.h"
#include "game/title/title_program.h"
#include "psyq/console_host.h"
#include "runtime/host/game_context.h"
#include "runtime/host/program_loop.h"
#include "runtime/host/runtime.h"
#include "runtime/host/runtime_host.h"
#include "runtime/startup/startup.h"
#include "tests/support/game/fixture_game.h"
#include "tests/support/game/fixture_play.h"
#include "tests/support/temp_dir.h"
#include "tools/dev/event_sweep.h"

namespace {

using kv::test::play::Pad;

// ---- The fixture game and the run's surroundings ----

// The fixture game and a home for the runs (settings, cards), written once for the process.
struct GameFolder {
  kv::test::TempDir dir;
  kv::test::FixtureGameFiles files;
  GameFolder() : files(kv::test::MakeFixtureGame(dir.path() / "game")) {
    // A headless run's own home, so no player's settings or folders are read.
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_DOCUMENTS_DIR"}) {
      std::filesystem::create_directories(dir.path() / "home" / name);
      ::setenv(name, (dir.path() / "home" / name).c_str(), 1);
    }
    ::setenv("SDL_VIDEO_DRIVER", "dummy", 1);
    ::setenv("SDL_AUDIO_DRIVER", "dummy", 1);
    // Message windows close by themselves, as in the headless playthrough.
    ::setenv("KV_AUTO_ADVANCE", "1", 1);
  }
};

GameFolder& game_folder() {
  static GameFolder folder;
  return folder;
}

// CPU time of this thread in nanoseconds.
std::int64_t thread_cpu_ns() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// Standard output and error of a run go to a file, shown only when the run did not reach its place.
class OutputToFile {
 public:
  explicit OutputToFile(const std::filesystem::path& path) : path_(path) {
    std::fflush(stdout);
    std::fflush(stderr);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return;
    saved_out_ = ::dup(1);
    saved_err_ = ::dup(2);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    ::close(fd);
  }
  ~OutputToFile() { restore(); }
  OutputToFile(const OutputToFile&) = delete;
  OutputToFile& operator=(const OutputToFile&) = delete;

  void restore() {
    if (saved_out_ < 0) return;
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(saved_out_, 1);
    ::dup2(saved_err_, 2);
    ::close(saved_out_);
    ::close(saved_err_);
    saved_out_ = saved_err_ = -1;
  }
  // The last `bytes` of what the run printed.
  [[nodiscard]] std::string tail(std::size_t bytes) const {
    std::ifstream in(path_, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text.size() > bytes ? text.substr(text.size() - bytes) : text;
  }

 private:
  std::filesystem::path path_;
  int saved_out_ = -1;
  int saved_err_ = -1;
};

// ---- Where the game is ----

enum class Place { kTitle, kField, kWorldMap, kBattle, kCampMenu };

const char* place_name(Place place) {
  switch (place) {
    case Place::kTitle:
      return "the title";
    case Place::kField:
      return "a field map";
    case Place::kWorldMap:
      return "the world map";
    case Place::kBattle:
      return "the battle";
    case Place::kCampMenu:
      return "the camp menu";
  }
  return "?";
}

// What the game is running, followed through its own hooks: the program kind the loop tells each program's start,
// and whether the field has a camp menu open.
struct GameWatch {
  int program_kind = kv::game::kProgramKindTitle;
  bool in_camp_menu = false;
  void (*program_switched)(int kind) = nullptr;
  void (*camp_menu_open)(kv::game::field::Field& field) = nullptr;
};

GameWatch& game_watch() {
  static GameWatch watch;
  return watch;
}

void watch_program_switched(int kind) {
  GameWatch& watch = game_watch();
  watch.program_kind = kind;
  if (watch.program_switched != nullptr) watch.program_switched(kind);
}

void watch_camp_menu_open(kv::game::field::Field& field) {
  GameWatch& watch = game_watch();
  struct Open {
    explicit Open(GameWatch& w) : watch(w) { watch.in_camp_menu = true; }
    ~Open() { watch.in_camp_menu = false; }
    GameWatch& watch;
  } open(watch);
  watch.camp_menu_open(field);
}

// Wraps the hooks as soon as the start-up has installed them: the program-switch hook comes with the Archipelago
// logic, before the audio output and the program loop start (and with them the first calls of the console host),
// the camp menu's hooks before the first vblank.
void wrap_game_hooks() {
  GameWatch& watch = game_watch();
  kv::game::ProgramEntries& entries = kv::game::program_entries();
  if (entries.program_switched != nullptr && entries.program_switched != &watch_program_switched) {
    watch.program_switched = entries.program_switched;
    entries.program_switched = &watch_program_switched;
  }
  kv::game::field::FieldHooks& hooks = kv::game::field::field_hooks();
  if (hooks.camp_menu_open != nullptr && hooks.camp_menu_open != &watch_camp_menu_open) {
    watch.camp_menu_open = hooks.camp_menu_open;
    hooks.camp_menu_open = &watch_camp_menu_open;
  }
}

// The map the field's leader is on, or -1 outside the field.
int field_map() {
  if (kv::game::field::field_instance() == nullptr) return -1;
  return kv::game::field::field_context().leader.s16(kv::game::field::leader::kCurrentMap);
}

bool at_place(Place place) {
  const GameWatch& watch = game_watch();
  const bool field = watch.program_kind == kv::game::kProgramKindField && field_map() >= 0;
  switch (place) {
    case Place::kTitle:
      return watch.program_kind == kv::game::kProgramKindTitle;
    case Place::kField:
      return field && !watch.in_camp_menu && field_map() != kv::test::kGameWorldMap;
    case Place::kWorldMap:
      return field && !watch.in_camp_menu && field_map() == kv::test::kGameWorldMap;
    case Place::kBattle:
      return watch.program_kind == kv::game::kProgramKindBattle;
    case Place::kCampMenu:
      return field && watch.in_camp_menu;
  }
  return false;
}

// ---- The timed stretch ----

// The console host the game's vblank waits go through, wrapped: after each of the runtime's vblank steps it
// counts one benchmark iteration once the stretch has begun, and keeps the CPU time of the busiest vblank.
class StretchTimer final : public kv::psyq::ConsoleHost {
 public:
  StretchTimer(benchmark::State& state, kv::psyq::ConsoleHost& inner, Place place, std::uint64_t first)
      : state_(state), inner_(inner), place_(place), first_(first) {}

  std::uint64_t vblank_count() const override { return inner_.vblank_count(); }
  void set_vblank_callback(void (*callback)()) override {
    wrap_game_hooks();
    inner_.set_vblank_callback(callback);
  }
  void set_audio_hooks(void (*feed)(), void (*pause)(bool)) override {
    wrap_game_hooks();
    inner_.set_audio_hooks(feed, pause);
  }

  void step_vblank() override {
    inner_.step_vblank();
    wrap_game_hooks();
    if (finished_ || inner_.vblank_count() < first_) return;
    const std::int64_t now = thread_cpu_ns();
    if (started_ && now - last_ns_ > busiest_ns_) {
      busiest_ns_ = now - last_ns_;
      busiest_vblank_ = inner_.vblank_count();
    }
    if (!at_place(place_)) {
      error_ = std::string("left ") + place_name(place_) + " at vblank " + std::to_string(inner_.vblank_count());
      finished_ = true;
      throw kv::runtime::QuitRequested();
    }
    started_ = true;
    if (!state_.KeepRunning()) {
      finished_ = true;
      throw kv::runtime::QuitRequested();
    }
    // The check and the iteration count belong to no frame.
    last_ns_ = thread_cpu_ns();
  }

  [[nodiscard]] bool finished() const { return finished_; }
  [[nodiscard]] const std::string& error() const { return error_; }
  [[nodiscard]] std::int64_t busiest_ns() const { return busiest_ns_; }
  [[nodiscard]] std::uint64_t busiest_vblank() const { return busiest_vblank_; }

 private:
  benchmark::State& state_;
  kv::psyq::ConsoleHost& inner_;
  Place place_;
  std::uint64_t first_;
  bool started_ = false;
  bool finished_ = false;
  std::string error_;
  std::int64_t last_ns_ = 0;
  std::int64_t busiest_ns_ = 0;
  std::uint64_t busiest_vblank_ = 0;  // the vblank count after the busiest vblank's step
};

// The game-wide state one run leaves behind that the next run's start-up does not set again itself.
void reset_game() {
  kv::runtime::runtime_reset();
  kv::runtime::runtime_host_reset();
  kv::runtime::startup_services_reset();
  kv::game::program_entries_reset();
  kv::game::game_context_reset();
  kv::game::title::title_reset_for_tests();
  kv::game::field::field_program_reset_for_tests();
  kv::game::menu::camp_menu_state_reset();
  kv::game::battle::battle_debug_reset();
  kv::tools::sweep_reset_for_tests();
  game_watch() = GameWatch{};
}

// One run of the game: its options (beside the discs, the card and the frame limit), its pad, where the timed
// stretch begins and where the game must be throughout it.
struct Run {
  std::string name;
  std::vector<std::string> options;
  std::vector<std::pair<std::string, std::string>> env;  // variables set for the run only
  Pad pad;
  std::uint64_t first_vblank = 0;
  Place place = Place::kTitle;
};

// Vblanks after the last timed one before the frame limit ends a run that somehow went on.
constexpr std::uint64_t kFrameLimitMargin = 60;

void run_game(benchmark::State& state, const Run& run) {
  const GameFolder& folder = game_folder();
  const std::filesystem::path card = folder.dir.path() / (run.name + ".mcd");
  std::filesystem::copy_file(folder.files.card1, card, std::filesystem::copy_options::overwrite_existing);
  const std::uint64_t frames = static_cast<std::uint64_t>(state.max_iterations);
  std::vector<std::string> words = {"korvane",
                                    "--headless",
                                    "--no-audio",
                                    "--disc1",
                                    folder.files.disc1.string(),
                                    "--disc2",
                                    folder.files.disc2.string(),
                                    "--memcard1",
                                    card.string(),
                                    "--frames",
                                    std::to_string(run.first_vblank + frames + kFrameLimitMargin)};
  if (const std::string input = run.pad.input(); !input.empty()) {
    words.emplace_back("--input");
    words.push_back(input);
  }
  words.insert(words.end(), run.options.begin(), run.options.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  for (const auto& [name, value] : run.env) ::setenv(name.c_str(), value.c_str(), 1);
  reset_game();
  kv::psyq::ConsoleHost& inner = kv::psyq::console_host();
  StretchTimer timer(state, inner, run.place, run.first_vblank);
  kv::psyq::set_console_host(&timer);
  OutputToFile output(folder.dir.path() / (run.name + ".log"));
  const int code = kv::runtime::korvane_main(static_cast<int>(argv.size() - 1), argv.data());
  output.restore();
  kv::psyq::set_console_host(&inner);
  reset_game();
  for (const auto& [name, value] : run.env) ::unsetenv(name.c_str());

  if (!timer.error().empty() || !timer.finished() || code != kv::runtime::kExitOk) {
    const std::string why = !timer.error().empty() ? timer.error()
                            : !timer.finished()    ? "ended before its stretch (exit code " + std::to_string(code) + ")"
                                                   : "exit code " + std::to_string(code);
    state.SkipWithError((run.name + ": " + why + "; its output ends:\n" + output.tail(2000)).c_str());
    return;
  }
  state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
  state.counters["busiest_frame_us"] = static_cast<double>(timer.busiest_ns()) / 1000.0;
  // Where to look when the busiest vblank stands out: its number, as `--frames` and `--capture-frames` count.
  state.counters["busiest_at"] = static_cast<double>(timer.busiest_vblank() - 1);
}

// ---- The programs ----

// Timed vblanks of each stretch; the smoke run times a few.
std::int64_t stretch(std::int64_t frames) { return kv::bench::smoke_run() ? 20 : frames; }

// The buttons held in turn for `hold` vblanks each, over and over from `first` until `last`.
void walk_in_turn(Pad& pad, int first, int last, int hold, const std::vector<const char*>& buttons) {
  for (int at = first; at < last;) {
    for (const char* button : buttons) {
      if (at >= last) break;
      pad.press(at, button, hold);
      at += hold;
    }
  }
}

// The start-map short cut puts a new game's hero on the town (map 7) at vblank 2; a step up faces the talker and
// confirm talks: he gives money and three characters join the party.
void talk_in_town(Pad& pad) { pad.press(10, "up").press(30, "cross", 2); }

// The title screen (shown from vblank 602, after the two boot movies), its cursor moved down and up again and
// again; the attract movie waits for 600 vblanks without such a move.
void BM_Title(benchmark::State& state) {
  Run run;
  run.name = "title";
  run.first_vblank = 640;
  run.place = Place::kTitle;
  run.pad.repeat(660, 4000, 40, "down").repeat(680, 4000, 40, "up");
  run_game(state, run);
}
BENCHMARK(BM_Title)->Iterations(stretch(1500))->Unit(benchmark::kMicrosecond);

// The town from its first frames: the talk with its message windows and the party joining, then walks down, up,
// left and right from the middle of the town, clear of its doors.
void BM_Field(benchmark::State& state) {
  Run run;
  run.name = "field";
  run.options = {"--map", std::to_string(kv::test::kGameTownMap)};
  run.first_vblank = 4;
  run.place = Place::kField;
  talk_in_town(run.pad);
  walk_in_turn(run.pad, 200, 4000, 40, {"down", "up", "left", "right"});
  run_game(state, run);
}
BENCHMARK(BM_Field)->Iterations(stretch(3000))->Unit(benchmark::kMicrosecond);

// World map 1 from its first frames: walks left and right from the arrival, between the door to the town and the
// courier's post.
void BM_WorldMap(benchmark::State& state) {
  Run run;
  run.name = "world_map";
  run.options = {"--map", std::to_string(kv::test::kGameWorldMap)};
  run.first_vblank = 4;
  run.place = Place::kWorldMap;
  walk_in_turn(run.pad, 40, 4000, 60, {"left", "right"});
  run_game(state, run);
}
BENCHMARK(BM_WorldMap)->Iterations(stretch(3000))->Unit(benchmark::kMicrosecond);

// Formation 1 started directly, the party of four: from the fight's start (vblank 262) Mira is made the controlled
// member and casts the bolt at every enemy (its effects play from vblank 500 to 824), then the hero is controlled
// again and orders his killer move; the others fight on their own until the victory and the result screen.
void BM_Battle(benchmark::State& state) {
  Run run;
  run.name = "battle";
  run.options = {"--battle",
                 std::to_string(kv::test::kGameFieldFormation) + ":" + std::to_string(kv::test::kGameStage)};
  run.env = {{"KV_BATTLE_PARTY", "1,2,3,4"}};
  run.first_vblank = 270;
  run.place = Place::kBattle;
  kv::test::play::Presses(run.pad, {{264, "circle"},
                                    {284, "right"},
                                    {304, "circle"},
                                    {324, "triangle"},
                                    {354, "cross"},
                                    {384, "cross"},
                                    {414, "cross"},
                                    {880, "circle"},
                                    {900, "left"},
                                    {920, "circle"},
                                    {960, "l1"},
                                    {990, "l1"}});
  run_game(state, run);
}
BENCHMARK(BM_Battle)->Iterations(stretch(1500))->Unit(benchmark::kMicrosecond);

// The camp menu opened in the town once the party has joined: its root, the Items page sorted by value, the
// Status page of the hero, and back to the root, again and again.
void BM_CampMenu(benchmark::State& state) {
  Run run;
  run.name = "camp_menu";
  run.options = {"--map", std::to_string(kv::test::kGameTownMap)};
  run.first_vblank = 240;
  run.place = Place::kCampMenu;
  talk_in_town(run.pad);
  // The root menu opens with its cursor one row above Items.
  run.pad.press(200, "triangle", 2).press(260, "down", 2);
  for (int at = 280; at < 4000;) {
    // Items, its commands (triangle) sorting by value (six steps right), back to the root; Status (three rows
    // down), the hero's page, back to the root (one cancel) and up to Items again.
    for (const char* button : {"cross", "wait",  "wait",   "wait", "wait",  "triangle", "right", "right", "right",
                               "right", "right", "right",  "cross", "circle", "wait",   "circle", "wait", "down",
                               "down",  "down",  "cross",  "wait", "cross", "wait",     "wait",  "wait",  "circle",
                               "wait",  "wait",  "up",     "up",   "up",    "wait"}) {
      if (std::string(button) != "wait") run.pad.press(at, button, 2);
      at += 20;
    }
  }
  run_game(state, run);
}
BENCHMARK(BM_CampMenu)->Iterations(stretch(1500))->Unit(benchmark::kMicrosecond);

}  // namespace
