// korvane_soak: the game's own start-up and program loop on the soak's fixture game, played by a seeded random pad
// in the sanitizer build. Once a vblank it watches for hangs (a battle past its bound, a field script held in one
// wait state, a menu or the title that no input leaves), pools held full and memory that keeps growing; a crash or
// a sanitizer report is reported with the seed and the frame that replay it. At the end it prints what the run
// reached.
#include "tests/soak/soak_run.h"

extern char** environ;

namespace kv::soak {
namespace {

constexpr int kExitClean = 0;
constexpr int kExitFinding = 1;
constexpr int kExitUsage = 2;
// ---- Crashes ----

// Writes the decimal digits of `value` with the system's write (safe in a signal handler).
void write_number(std::uint64_t value) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0 && n < 24);
  char out[24];
  for (int i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
  (void)!write(STDOUT_FILENO, out, static_cast<std::size_t>(n));
}

void write_text(const char* text) { (void)!write(STDOUT_FILENO, text, std::strlen(text)); }

void report_crash(const char* what) {
  write_text("[soak] finding: ");
  write_text(what);
  write_text(" at frame ");
  write_number(g_frame.load(std::memory_order_relaxed));
  write_text(" (seed ");
  write_number(g_seed.load(std::memory_order_relaxed));
  // The frame after the observer's last vblank crashed: the limit must let that frame run.
  write_text("); replay: scripts/soak.sh --seed ");
  write_number(g_seed.load(std::memory_order_relaxed));
  write_text(" --frames ");
  write_number(g_frame.load(std::memory_order_relaxed) + 2);
  write_text("\n");
}

void on_signal(int signal) {
  report_crash(signal == SIGABRT ? "crash (abort)" : "crash (signal)");
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

void install_crash_reports() {
#if defined(KV_SOAK_ASAN)
  // The sanitizers report a crash, a memory error, undefined behaviour or a leak, then die through this callback.
  __sanitizer_set_death_callback([] { report_crash("sanitizer report (above)"); });
#else
  for (const int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) std::signal(signal, on_signal);
#endif
  std::signal(SIGABRT, on_signal);
}

// ---- Environment ----

// The game reads KV_ variables and the user's settings: none of the caller's may change the soak's run.
void clean_environment(const std::filesystem::path& home) {
  std::vector<std::string> names;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    if (text.rfind("KV_", 0) == 0) names.emplace_back(text.substr(0, text.find('=')));
  }
  for (const std::string& name : names) unsetenv(name.c_str());
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_DOCUMENTS_DIR"}) {
    const std::filesystem::path folder = home / name;
    std::filesystem::create_directories(folder);
    setenv(name, folder.c_str(), 1);
  }
  setenv("SDL_VIDEO_DRIVER", "dummy", 1);
  setenv("SDL_AUDIO_DRIVER", "dummy", 1);
}

}  // namespace
int soak_main(int argc, char** argv) {
  Options options;
  if (!parse_options(argc, argv, options)) {
    usage(argc > 0 ? argv[0] : "korvane_soak");
    return kExitUsage;
  }
  g_seed.store(options.seed);
  std::filesystem::path folder = options.folder;
  const bool own_folder = folder.empty();
  if (own_folder) {
    folder = std::filesystem::temp_directory_path() / ("korvane_soak_" + std::to_string(getpid()) + "_" +
                                                       std::to_string(options.seed));
  }
  std::filesystem::create_directories(folder);
  clean_environment(folder / "home");
  const SoakGame game = soak_discs(folder / "game");
  std::filesystem::create_directories(folder / "mods");

  // The fixture's enemy kinds and spell handlers are known only to this program; the game's table stays as it ships.
  disc::set_known_code_modules(game.modules);

  // A frame count is the game's own frame limit; a limit in minutes is the observer's, read from the clock.
  const auto started = std::chrono::steady_clock::now();
  const std::uint64_t frame_limit = options.frames;
  std::vector<std::string> args = {"korvane",   "--headless",          "--no-audio",
                                   "--disc1",   game.disc1.string(),   "--disc2",
                                   game.disc2.string(), "--memcard1",  game.card1.string(),
                                   "--memcard2", game.card2.string(),  "--mods",
                                   (folder / "mods").string()};
  if (!options.battle.empty()) {
    args.emplace_back("--battle");
    args.push_back(options.battle);
  }
  if (options.map >= 0) {
    args.emplace_back("--map");
    args.push_back(std::to_string(options.map));
  }
  // The faults asked for are made by the game's own code, which reads them through its fault hook.
  for (const Injection& injection : options.injections) runtime::fault_set(injection.fault, injection.value);
  if (frame_limit > 0) {
    args.emplace_back("--frames");
    args.push_back(std::to_string(frame_limit));
  }
  std::vector<char*> argv_game;
  for (std::string& a : args) argv_game.push_back(a.data());
  argv_game.push_back(nullptr);

  options.card1 = game.card1;
  Soak soak(options, started);
  Soak::instance() = &soak;
  runtime::Runtime& runtime = runtime::runtime_instance();
  runtime.pad_source = [] { return Soak::instance()->pad_buttons(); };
  runtime.vblank_observer = [] { Soak::instance()->observe(); };
  install_crash_reports();
  runtime::log_set_sink(&log_sink);
  if (frame_limit > 0) {
    std::printf("[soak] seed %llu: %llu vblanks\n", static_cast<unsigned long long>(options.seed),
                static_cast<unsigned long long>(frame_limit));
  } else {
    std::printf("[soak] seed %llu: %.1f minutes\n", static_cast<unsigned long long>(options.seed), options.minutes);
  }
  std::fflush(stdout);

  const int code = runtime::korvane_main(static_cast<int>(argv_game.size() - 1), argv_game.data());
  soak.game_stopped(code);
  runtime::log_set_sink(nullptr);
  const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - started;
  soak.report(spent.count());
  runtime.pad_source = nullptr;
  runtime.vblank_observer = nullptr;
  soak.unwrap();
  Soak::instance() = nullptr;
  disc::code_module_reset();
  runtime::fault_reset();
  if (own_folder && !options.keep && soak.clean()) {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  } else {
    std::printf("[soak] the game's files are in %s\n", folder.string().c_str());
  }
  return soak.clean() ? kExitClean : kExitFinding;
}

}  // namespace kv::soak

int main(int argc, char** argv) { return kv::soak::soak_main(argc, argv); }
