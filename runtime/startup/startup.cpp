// The game's start-up sequence: arguments, settings, options, discs, tool runs, Archipelago, memory cards,
// mods, debug console, message and display options, windows, audio, then the program loop and the run's end.
#include "runtime/startup/startup.h"

#include <exception>
#include <filesystem>
#include <string_view>

#include "disc/png.h"
#include "game/ap/logic/ap_state.h"
#include "game/ap/logic/seed_apply.h"
#include "game/battle/core/battle_debug.h"
#include "game/battle/core/battle_install.h"
#include "game/field/core/field_program.h"
#include "game/field/text/msg_system.h"
#include "game/menu/framework/menu_install.h"
#include "game/title/title_program.h"
#include "mods/loaded_mods.h"
#include "psyq/audio_output.h"
#include "psyq/gpu.h"
#include "psyq/gpu_library.h"
#include "runtime/base/log.h"
#include "runtime/base/text_convert.h"
#include "runtime/base/version.h"
#include "runtime/host/audio_stream.h"
#include "runtime/host/capture.h"
#include "runtime/host/controller.h"
#include "runtime/host/disc_loader.h"
#include "runtime/host/program_loop.h"
#include "runtime/host/runtime.h"
#include "runtime/host/runtime_host.h"
#include "runtime/startup/startup_state.h"
#include "settings/config_paths.h"
#include "settings/console_log.h"
#include "settings/display_settings.h"
#include "settings/input_bindings.h"
#include "settings/user_paths.h"
#include "tools/dev/debug_console.h"
#include "tools/dev/event_sweep.h"

namespace kv::runtime {
namespace {

constexpr const char* kAppIdentifier = "net.korvane.game";
// The design size of the console's picture; the window scale multiplies it.
constexpr int kDesignWidth = 320;
constexpr int kDesignHeight = 240;
// The KV_SHOT window renders at four times the design size.
constexpr int kShotWidth = 1280;
constexpr int kShotHeight = 960;

struct StartupGlobals {
  StartupServices services;
  TextOptions text;
};

StartupGlobals& startup_globals() {
  static StartupGlobals globals;
  return globals;
}

bool env_present(const char* name) { return getenv_utf8(name).has_value(); }

std::string env_or(const char* name, const std::string& fallback) { return getenv_utf8(name).value_or(fallback); }

// KV_INSTANT_TEXT / KV_AUTO_ADVANCE: an empty value changes nothing; otherwise a non-zero integer is on.
bool env_override_int(const char* name, int& value) {
  const std::optional<std::string> text = getenv_utf8(name);
  if (!text.has_value() || text->empty()) return false;
  value = read_int_prefix(*text);
  return true;
}

void apply_message_options(const StartupState& state) {
  settings::MessageOptions messages;
  if (state.options.headless) {
    messages.instant_text = false;
    messages.auto_advance = false;
    messages.auto_advance_delay = 1000;
  } else {
    messages = settings::read_message_options(state.run_copy);
  }
  int value = 0;
  if (env_override_int("KV_INSTANT_TEXT", value)) messages.instant_text = value != 0;
  if (env_override_int("KV_AUTO_ADVANCE", value)) {
    messages.auto_advance = value != 0;
    if (value > 1) messages.auto_advance_delay = value;
  }
  TextOptions& text = start_text_options();
  text.instant_text = messages.instant_text;
  text.auto_advance_vblanks = messages.auto_advance ? settings::auto_advance_vblanks(messages) : 0;
  // The field's message windows (and the battle's, which read the same record) take them from here.
  game::field::TextOptions& field_text = game::field::text_options();
  field_text.instant_text = text.instant_text ? 1 : 0;
  field_text.auto_advance_frames = static_cast<std::int32_t>(text.auto_advance_vblanks);
}

// Display settings into the GPU and the runtime's frame limit, captures, screenshots and scripted input. An
// --input part that names no button ends the run with 2 (kExitUsage).
int apply_display_and_capture(StartupState& state, Runtime& runtime) {
  const settings::DisplaySettings display = settings::read_display_settings(state.run_copy);
  psyq::GpuState& gpu = psyq::gpu_state();
  if (state.options.reference_dither) {
    gpu.dither_allowed = 1;
    gpu.dither_flat_textured = 0;
    gpu.dither_lines = 0;
    gpu.blend_before_dither = 1;
    gpu.blend_unclamped_texels = 1;
    gpu.expand_by_shift = 1;
  } else {
    gpu.dither_allowed = display.dither ? 1 : 0;
  }
  runtime.frame_limit = state.options.frames;
  runtime.capture_dir = state.options.capture_dir;
  runtime.capture_frames = parse_capture_frames(state.options.capture_frames);
  runtime.shots = parse_shots(getenv_utf8("KV_SHOT").value_or(std::string()));
  std::string bad_button;
  if (!parse_input_script(state.options.input, runtime.scripted_pad, &bad_button)) {
    settings::print_message(runtime::LogLevel::kError, "unknown button '%s' in --input\n", bad_button.c_str());
    return kExitUsage;
  }
  return kContinue;
}

int open_game_window(StartupState& state, Runtime& runtime) {
  const settings::DisplaySettings display = settings::read_display_settings(state.run_copy);
  PresenterOptions window;
  window.mode = display.mode == settings::kBorderless ? 1 : display.mode == settings::kFullscreen ? 2 : 0;
  window.width = display.scale * kDesignWidth;
  window.height = display.scale * kDesignHeight;
  window.fs_width = display.width;
  window.fs_height = display.height;
  window.fs_refresh = display.refresh;
  window.monitor = display.monitor;
  window.vsync = display.vsync;
  std::string error;
  if (!state.window.open("Korvane", window, &error)) {
    settings::fatal_message_box("The game window could not be opened (" + error +
                                ").\n\nThe game needs OpenGL 3.3: updating the graphics driver usually helps.");
    state.window.close();
    return kExitFailed;
  }
  runtime_presenter(runtime) = &state.window;
  const settings::InputBindings bindings = settings::read_input_bindings(state.run_copy);
  state.window.apply_bindings(bindings);
  game::pad_set_stick_options(settings::deadzone_units(bindings), bindings.stick_dpad ? -1 : 0);
  return kContinue;
}

void open_shot_window(StartupState& state, Runtime& runtime) {
  if (runtime.shots.empty()) return;
  PresenterOptions shot;
  shot.width = kShotWidth;
  shot.height = kShotHeight;
  shot.monitor = 1;
  shot.vsync = false;
  std::string error;
  if (state.shot_window.open("Korvane (KV_SHOT)", shot, &error)) {
    runtime_shot_presenter(runtime) = &state.shot_window;
  } else {
    // The screenshots asked for cannot be made: an error, though the game runs on.
    log_error_printf("KV_SHOT: could not open an offscreen window (%s); no screenshots will be written\n",
                     error.c_str());
  }
}

void open_audio(const StartupState& state) {
  const settings::AudioSettings audio = settings::read_audio_options(state.run_copy);
  psyq::AudioOptions options;
  options.audio_on = (!state.options.headless || state.options.forced_audio) && audio.audio;
  options.volume = audio.volume;
  options.wav_path = path_to_utf8(state.options.audio_wav);
  // The output feeds the sound driver's tick, so it runs (and hands the host its hooks) even without a device.
  std::unique_ptr<psyq::AudioSink> sink;
  std::string device_error;
  if (options.audio_on) sink = runtime::open_sdl_audio_sink(device_error);
  std::string error;
  if (!psyq::audio_open_with_sink(options, std::move(sink), &error)) {
    settings::print_message(runtime::LogLevel::kWarning, "audio: %s\n", error.c_str());
  } else if (options.audio_on && !device_error.empty()) {
    settings::print_message(runtime::LogLevel::kWarning, "audio: %s\n", device_error.c_str());
  }
}

void close_windows(StartupState& state, Runtime& runtime) {
  runtime_shot_presenter(runtime) = nullptr;
  runtime_presenter(runtime) = nullptr;
  state.shot_window.close();
  state.window.close();
}

// The programs whose archive file (of the same number) is the image they read their tables from.
bool is_program_file(int program) {
  return program == game::kProgramTitle || program == game::kProgramField || program == game::kProgramBattle ||
         program == game::kProgramCredits;
}

// The Archipelago logic: the seed's application and the server link for the start-up, and its program-switch and
// battle-end entries for the program loop. Entries a test installed beforehand stay.
void install_ap_logic() {
  StartupServices& services = startup_services();
  if (services.load_seed == nullptr) services.load_seed = &game::ap::logic::load_seed;
  if (services.active_seed == nullptr) services.active_seed = &game::ap::logic::active_seed;
  if (services.deathlink_wanted == nullptr) services.deathlink_wanted = &game::ap::logic::ap_deathlink_wanted;
  if (services.attach_link == nullptr) services.attach_link = &game::ap::logic::attach_link;
  game::ap::logic::install_ap_logic_programs();
}

// The program loop: each program leaves by a switch to the next; QuitRequested ends the run normally.
int run_program_loop(StartupState& state, Runtime& runtime) {
  int program = game::new_game_context(false, &state.archive1);
  game::battle::install_battle();
  StartupServices& services = startup_services();
  services.battle_debug_start = game::battle::battle_debug_start;
  services.parse_battle_end = game::battle::parse_battle_end;
  if (!state.options.battle.empty()) {
    program = services.battle_debug_start(state.options.battle, state.options.battle_end);
  } else {
    services.parse_battle_end(state.options.battle_end);
  }
  game::field::install_field_program();
  game::title::install_title_program();
  game::menu::install_menus();
  tools::install_event_sweep();
  try {
    while (true) {
      try {
        if (is_program_file(program)) game::check_program_image(program);
        game::run_program(program);
        // A program that returns instead of switching idles no further: the loop ends as if asked to quit.
        throw QuitRequested();
      } catch (const game::ProgramSwitch& next) {
        program = next.next_program;
      }
    }
  } catch (const QuitRequested&) {
    // The normal end of a run.
  } catch (const std::exception& error) {
    if (state.options.headless) throw;
    settings::fatal_message_box(std::string("The game stopped because of an error:\n\n") + error.what());
    psyq::audio_close();
    close_windows(state, runtime);
    return kExitGameError;
  }

  // The picture of video memory a caller asked for: a picture that cannot be written is reported and ends
  // the run with 1, as in the disc-entry dump, so a script does not read an old or missing file as this run's.
  int code = kExitOk;
  if (const std::optional<std::string> vram_png = getenv_utf8("KV_VRAM_PNG"); vram_png.has_value()) {
    std::vector<std::uint32_t> pixels;
    psyq::vram_to_rgba(psyq::gpu_state(), pixels);
    const std::filesystem::path path = utf8_to_path(*vram_png);
    if (!disc::png_write_rgba(path, pixels, psyq::kVramWidth, psyq::kVramHeight)) {
      settings::print_message(runtime::LogLevel::kError, "could not write %s\n", path_to_utf8(path).c_str());
      code = kExitFailed;
    }
  }
  psyq::audio_close();
  std::printf("stopped after %llu vblanks\n", static_cast<unsigned long long>(runtime.vblank_count));
  std::fflush(stdout);
  close_windows(state, runtime);
  return code;
}

int run_start_up(int argc, char** argv) {
  Utf8Args args = utf8_argv(argc, argv);
  StartupState state;
  state.program = args.argc() > 0 ? args.strings[0] : std::string("korvane");
  const std::vector<std::string> options(args.strings.begin() + (args.strings.empty() ? 0 : 1), args.strings.end());

  set_app_metadata("Korvane", kVersionText, kAppIdentifier, true);

  bool saw_headless = false;
  bool saw_debug = false;
  bool saw_tracker = false;
  for (const std::string& arg : options) {
    saw_headless = saw_headless || arg == "--headless";
    saw_debug = saw_debug || arg == "--debug";
    saw_tracker = saw_tracker || arg == "--render-tracker-maps";
  }
  settings::set_console_attached(settings::attach_console(saw_debug || saw_tracker));

  if (!saw_headless && !saw_tracker && !env_present("KV_DISC1") && !env_present("KV_DISC2")) {
    settings::open_log_file(settings::config_folder() / "korvane.log");
  }

  state.store = settings::settings_read(settings::settings_path());
  state.run_copy = state.store;

  if (const std::optional<std::string> wav = getenv_utf8("KV_AUDIO_WAV"); wav.has_value()) {
    state.options.audio_wav = utf8_to_path(*wav);
  }

  Runtime& runtime = runtime_instance();
  const ParseResult parsed = parse_command_line(options, state.options, state.run_copy, runtime);
  switch (parsed.outcome) {
    case ParseOutcome::kRun:
      break;
    case ParseOutcome::kVersion:
      print_version();
      return kExitOk;
    case ParseOutcome::kHelp:
      print_usage(state.program);
      return kExitOk;
    case ParseOutcome::kUsageError:
      print_usage(state.program);
      return kExitUsage;
    case ParseOutcome::kRefusedValue:
      settings::print_message(runtime::LogLevel::kError, "%s\n", parsed.refusal.c_str());
      print_usage(state.program);
      return kExitUsage;
  }

  const bool env_disc1 = env_present("KV_DISC1");
  const bool env_disc2 = env_present("KV_DISC2");
  state.interactive = !env_disc1 && !env_disc2 && !state.options.headless && !state.options.tracker;

  if (state.options.settings_changed && !state.options.headless && !state.options.tracker) {
    for (const std::string& key : state.options.saved_keys) {
      settings::settings_set(state.store, key, settings::settings_get(state.run_copy, key, ""));
    }
    write_store_reporting(state.store);
  }

  // Environment overrides go into the run's copy only.
  if (env_disc1) settings::settings_set(state.run_copy, "disc1", env_or("KV_DISC1", ""));
  if (env_disc2) settings::settings_set(state.run_copy, "disc2", env_or("KV_DISC2", ""));
  state.explicit_disc1 = state.options.headless || env_disc1 || state.options.disc1_given;

  if (const int code = choose_and_open_discs(state); code != kContinue) return code;
  if (const int code = run_tool(state); code != kContinue) return code;
  install_ap_logic();
  if (const int code = prepare_archipelago_and_cards(state); code != kContinue) return code;

  // Mods: an explicit --mods folder leaves the order empty; a non-empty KV_MODS_DIR names another folder, whose
  // order the mods code reads from KV_MOD_ORDER alone. Set but empty, it names no folder: the settings' folder and
  // its order stand.
  if (runtime.mods_dir.empty()) {
    if (env_or("KV_MODS_DIR", "").empty()) runtime.mod_order = settings::read_mod_order(state.run_copy);
    runtime.mods_dir = path_to_utf8(settings::mods_folder(state.run_copy));
  }
  mods::set_mods_source(runtime.mods_dir, runtime.mod_order);

  if (state.options.debug) {
    // The console of this build, unless a test installed its own beforehand.
    if (startup_services().install_debug_console == nullptr) {
      startup_services().install_debug_console = &tools::install_debug_console;
    }
    if (startup_services().install_debug_console != nullptr) startup_services().install_debug_console();
    runtime.start_console();
    runtime.console_on = true;
  }

  apply_message_options(state);
  if (const int code = apply_display_and_capture(state, runtime); code != kContinue) return code;

  if (!state.options.headless) {
    if (const int code = open_game_window(state, runtime); code != kContinue) return code;
  }
  open_shot_window(state, runtime);
  open_audio(state);

  return run_program_loop(state, runtime);
}

}  // namespace

void write_store_reporting(const settings::Settings& store) {
  std::string error;
  if (!settings::settings_write(store, &error))
    settings::print_message(runtime::LogLevel::kError, "%s\n", error.c_str());
}

TextOptions& start_text_options() { return startup_globals().text; }

StartupServices& startup_services() { return startup_globals().services; }

void startup_services_reset() { startup_globals() = StartupGlobals{}; }

int korvane_main(int argc, char** argv) {
  // The server link (and its network thread) goes before korvane_main returns: the TLS library's exit handlers,
  // registered from that thread after the Archipelago state was made, would run before the state's destruction
  // and free tables the thread may still be reading.
  struct LinkCloser {
    ~LinkCloser() {
      if (game::ap::logic::ap_state().link) game::ap::logic::attach_link(nullptr);
    }
  } link_closer;
  try {
    return run_start_up(argc, argv);
  } catch (const std::filesystem::filesystem_error& error) {
    settings::fatal_message_box(std::string("A file or folder could not be used: ") + error.what());
    return kExitFailed;
  } catch (const std::exception& error) {
    // A headless run passes the program loop's errors on: reported on the error stream, no message box.
    settings::print_message(runtime::LogLevel::kError, "The game stopped because of an error: %s\n", error.what());
    return kExitGameError;
  }
}

}  // namespace kv::runtime
