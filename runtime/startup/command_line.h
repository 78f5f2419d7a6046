// The game's command line: the start-up state it fills, the usage text, and the readers of the option texts
// (--map-pos, --capture-frames, --input and KV_SHOT).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "settings/settings.h"

namespace kv::runtime {

class Runtime;

/// The start-up state filled by the option loop and the environment, read by the later start-up steps.
struct StartOptions {
  bool disc1_given = false;
  bool disc2_given = false;
  bool tracker = false;
  std::filesystem::path tracker_dir;
  std::filesystem::path ut_zip;
  bool no_ut_zip = false;
  std::filesystem::path dump_dir;
  bool viewer = false;
  int entry = 10;
  std::uint64_t frames = 0;
  std::array<bool, 2> memcard_given{};
  bool no_memcard = false;
  bool reference_dither = false;
  bool headless = false;
  bool debug = false;
  std::string battle;
  std::string battle_end;
  std::string ap_seed;
  bool ap_seed_given = false;
  std::string ap_seed_entry;
  std::filesystem::path capture_dir;
  std::string capture_frames;
  std::string input;
  bool forced_audio = false;
  std::filesystem::path audio_wav;
  bool settings_changed = false;
  std::vector<std::string> saved_keys;  // in the order given, duplicates kept
};

/// How the option loop ended.
enum class ParseOutcome {
  kRun,            // go on with the start-up
  kVersion,        // --version: print the version line, exit 0
  kHelp,           // --help: print the version line and the usage, exit 0
  kUsageError,     // an unknown option or a value option given last: version line and usage, exit 2
  kRefusedValue    // a value the settings cannot hold (a line break in a path): its message, the usage, exit 2
};

/// What the option loop found.
struct ParseResult {
  ParseOutcome outcome = ParseOutcome::kRun;
  std::string refusal;     // kRefusedValue: the option and why its value was refused (never the value itself)
};

/// Parses the arguments after the program name into the options, the per-run settings copy and the runtime
/// object (start map and position, mods folder). Stops at --version, --help or the first bad argument, and at
/// the first value the settings refuse (that key is neither set nor listed for saving). The --input text is kept
/// as written: its button names are checked when the runtime is filled.
ParseResult parse_command_line(const std::vector<std::string>& args, StartOptions& options,
                               settings::Settings& run_copy, Runtime& runtime);

/// "Korvane 0.03.00\n" through print_message.
void print_version();
/// The version line, then the usage with the program name, through print_message.
void print_usage(std::string_view program);
/// The usage text with the program name, without the version line.
std::string usage_text(std::string_view program);

/// A signed decimal int like C's atoi: leading blanks and a sign allowed, stops at the first other character,
/// 0 when no digit leads; saturated at the int range.
int read_int_prefix(std::string_view text);
/// An unsigned 64-bit decimal number: leading blanks allowed, stops at the first other character, 0 when no
/// digit leads; saturated at the largest value.
std::uint64_t read_u64_prefix(std::string_view text);

/// Reads "X,Y,Z[,F[,C]]" into the five values in order (values not read keep their contents); returns how many
/// were read.
int read_map_pos(std::string_view text, std::array<int, 5>& values);

/// The numbers of a --capture-frames text ("A,B,..."; empty pieces skipped).
std::set<std::uint64_t> parse_capture_frames(std::string_view text);

/// The pictures of a KV_SHOT value ("N:file,..."): pieces without a colon or with the colon first are skipped;
/// a later piece with the same number replaces the file.
std::map<std::uint64_t, std::filesystem::path> parse_shots(std::string_view text);

/// The console pad mask of a --input button name (exact, case included); false for an unknown name.
bool input_button_mask(std::string_view name, std::uint16_t& mask);

/// Reads a --input text ("F:buttons,..." with buttons joined by '+') into masks by vblank number. Pieces without
/// a colon are skipped. False, with the first unknown part in `bad_button`, when a part names no button.
bool parse_input_script(std::string_view text, std::map<std::uint64_t, std::uint16_t>& out, std::string* bad_button);

}  // namespace kv::runtime
