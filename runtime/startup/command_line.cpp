// The game's command line: the option loop, the usage text and the readers of the option texts.
#include "runtime/startup/command_line.h"

#include <limits>

#include "runtime/base/log.h"
#include "runtime/base/text_convert.h"
#include "runtime/base/version.h"
#include "runtime/host/runtime.h"
#include "settings/console_log.h"

namespace kv::runtime {
namespace {

// Turns the argument list into start options, settings for this run and a few runtime fields.
// parse_command_line walks the arguments once and hands each value text to a small reader; the
// readers take the number at the front of a text and ignore what follows it. Disc, card, dither
// and audio options go through set_run_setting, which also notes the key for the later save. The
// loop stops at the first argument that ends the parse, and what earlier arguments set stays set.
constexpr const char* kUsageFormat =
    "usage: %.*s [--help] [--version] [--disc1 IMAGE] [--disc2 IMAGE] [--no-dither|--dither|--reference-dither] "
    "[--viewer] [--dump DIR] [--entry N]\n"
    "       [--render-tracker-maps [DIR] [--ut-zip FILE|--no-ut-zip]]\n"
    "       [--memcard1 FILE] [--memcard2 FILE] [--no-memcard] [--headless] [--frames N] [--map N] "
    "[--map-pos X,Y,Z[,F[,C]]] [--capture DIR --capture-frames A,B,...] [--input F:buttons,...]\n"
    "       [--audio|--no-audio] [--audio-wav FILE] [--mods DIR] [--debug] [--ap-seed FILE [--ap-seed-entry NAME]]\n";

struct ButtonName {
  std::string_view name;
  std::uint16_t mask;
};

// The console pad bits by name; 512 (l3) and 1024 (r3) have no name here.
constexpr ButtonName kButtonNames[] = {
    {"l2", 1},      {"r2", 2},       {"l1", 4},       {"r1", 8},       {"triangle", 16},
    {"circle", 32}, {"cross", 64},   {"square", 128}, {"select", 256}, {"start", 2048},
    {"up", 4096},   {"right", 8192}, {"down", 16384}, {"left", 32768}, {"none", 0},
};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads an optionally signed decimal at `pos` like scanf's %d; false when no digit is there.
bool scan_int(std::string_view text, std::size_t& pos, int& value) {
  // Work is done on a copy of the position, so a failed read leaves both pos and value as the
  // caller had them.
  std::size_t i = pos;
  while (i < text.size() && is_blank(text[i])) ++i;
  bool negative = false;
  // The digits must follow the sign directly: "-5" is read, "- 5" is not.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i >= text.size() || !is_digit(text[i])) return false;
  std::int64_t magnitude = 0;
  // One above the largest int, because the negative range reaches one further: "-2147483648" is
  // kept exactly, while "2147483648" is brought down to 2147483647 after the loop.
  constexpr std::int64_t kCap = static_cast<std::int64_t>(std::numeric_limits<int>::max()) + 1;
  for (; i < text.size() && is_digit(text[i]); ++i) {
    magnitude = magnitude * 10 + (text[i] - '0');
    if (magnitude > kCap) magnitude = kCap;  // saturate; further digits cannot bring it back
  }
  std::int64_t signed_value = negative ? -magnitude : magnitude;
  if (signed_value > std::numeric_limits<int>::max()) signed_value = std::numeric_limits<int>::max();
  value = static_cast<int>(signed_value);
  pos = i;
  return true;
}

// Empty pieces are kept, so "a,,b" gives "a", "" and "b", and an empty text gives one empty piece.
// The pieces are views into the text, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

// The per-run copy takes the value and the key is remembered for the save after the loop. A value the store
// refuses (a line break in a path) leaves both untouched and gives the error: saved, the key would become empty
// and switch the disc or card off for every later run.
bool set_run_setting(settings::Settings& run_copy, StartOptions& options, std::string_view key, std::string_view value,
                     std::string* error) {
  if (!settings::settings_set(run_copy, key, value, error)) return false;
  // An option given twice appends its key twice; the value in run_copy is that of the last one.
  options.saved_keys.emplace_back(key);
  options.settings_changed = true;
  return true;
}

// The options whose values are fixed texts the store always takes.
void set_run_flag(settings::Settings& run_copy, StartOptions& options, std::string_view key, std::string_view value) {
  (void)set_run_setting(run_copy, options, key, value, nullptr);
}

}  // namespace

void print_version() { settings::print_message("Korvane %s\n", kVersionText); }

// A string_view need not end in a null character, so its length goes along for the format's
// "%.*s".
std::string usage_text(std::string_view program) {
  return format_text(kUsageFormat, static_cast<int>(program.size()), program.data());
}

void print_usage(std::string_view program) {
  print_version();
  // The finished text is passed as an argument, not as the format, so a percent sign in the
  // program name is printed as it is.
  settings::print_message("%s", usage_text(program).c_str());
}

// "12abc" gives 12. A text without a leading number gives 0, which the caller cannot tell from a
// real 0.
int read_int_prefix(std::string_view text) {
  std::size_t pos = 0;
  int value = 0;
  return scan_int(text, pos, value) ? value : 0;
}

// Unlike scan_int this takes no sign: "-5" and "+5" both stop before the first digit and give 0.
std::uint64_t read_u64_prefix(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && is_blank(text[i])) ++i;
  std::uint64_t value = 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (; i < text.size() && is_digit(text[i]); ++i) {
    const auto digit = static_cast<std::uint64_t>(text[i] - '0');
    // The test comes before the multiplication, which would otherwise wrap. 1844674407370955161
    // followed by 5 is exactly the maximum and passes; followed by 6 it saturates, and further
    // digits leave it at the maximum.
    value = (value > (kMax - digit) / 10) ? kMax : value * 10 + digit;
  }
  return value;
}

// Returns how many numbers were read from the front and leaves the other entries unchanged.
// "10,20,30" gives 3 and keeps the last two; "10,20,x" gives 2, with those two already written.
int read_map_pos(std::string_view text, std::array<int, 5>& values) {
  std::size_t pos = 0;
  int count = 0;
  for (int& value : values) {
    if (count > 0) {
      if (pos >= text.size() || text[pos] != ',') break;
      ++pos;
    }
    int read = 0;
    if (!scan_int(text, pos, read)) break;
    value = read;
    ++count;
  }
  return count;
}

// "5,,9,5" gives 5 and 9: empty pieces are skipped and the set drops repeats. A piece that does
// not start with a number counts as vblank 0.
std::set<std::uint64_t> parse_capture_frames(std::string_view text) {
  std::set<std::uint64_t> frames;
  if (text.empty()) return frames;
  for (std::string_view piece : split(text, ',')) {
    if (!piece.empty()) frames.insert(read_u64_prefix(piece));
  }
  return frames;
}

// Each entry is split at its first colon, so "30:C:/a.png" keeps the drive colon in the path. A
// comma always ends an entry and so cannot be part of a path. When a vblank is repeated, the last
// path wins.
std::map<std::uint64_t, std::filesystem::path> parse_shots(std::string_view text) {
  std::map<std::uint64_t, std::filesystem::path> shots;
  if (text.empty()) return shots;
  for (std::string_view piece : split(text, ',')) {
    const std::size_t colon = piece.find(':');
    if (colon == std::string_view::npos || colon == 0) continue;
    shots[read_u64_prefix(piece.substr(0, colon))] = utf8_to_path(piece.substr(colon + 1));
  }
  return shots;
}

// The result is separate from the mask because "none" is a valid name with mask 0. Names match
// exactly, in lower case, and an unknown one leaves the mask unchanged.
bool input_button_mask(std::string_view name, std::uint16_t& mask) {
  for (const ButtonName& row : kButtonNames) {
    if (row.name == name) {
      mask = row.mask;
      return true;
    }
  }
  return false;
}

// "10:up+cross,20:none" maps 10 to 4096 | 64 = 4160 and 20 to 0. A piece without a colon is
// skipped, but an unknown button fails the whole script, and the entries before it stay in the
// map. "10:" fails as well, since its one part is an empty name.
bool parse_input_script(std::string_view text, std::map<std::uint64_t, std::uint16_t>& out, std::string* bad_button) {
  if (text.empty()) return true;
  for (std::string_view piece : split(text, ',')) {
    const std::size_t colon = piece.find(':');
    if (colon == std::string_view::npos) continue;
    std::uint16_t mask = 0;
    for (std::string_view part : split(piece.substr(colon + 1), '+')) {
      std::uint16_t bit = 0;
      if (!input_button_mask(part, bit)) {
        if (bad_button != nullptr) *bad_button = std::string(part);
        return false;
      }
      mask = static_cast<std::uint16_t>(mask | bit);
    }
    out[read_u64_prefix(piece.substr(0, colon))] = mask;
  }
  return true;
}

ParseResult parse_command_line(const std::vector<std::string>& args, StartOptions& options,
                               settings::Settings& run_copy, Runtime& runtime) {
  ParseResult result;
  const std::size_t count = args.size();
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view arg = args[i];
    const bool has_value = i + 1 < count;
    // Views into args, so whatever is kept beyond this call is copied or converted first.
    const std::string_view value = has_value ? std::string_view(args[i + 1]) : std::string_view();

    // Options without a value.
    if (arg == "--version") return {ParseOutcome::kVersion, {}};
    // Returns on the spot, so later arguments are not looked at, not even for errors.
    if (arg == "--help") return {ParseOutcome::kHelp, {}};
    if (arg == "--dither") {
      set_run_flag(run_copy, options, "dither", "1");
      continue;
    }
    if (arg == "--no-dither") {
      set_run_flag(run_copy, options, "dither", "0");
      continue;
    }
    if (arg == "--reference-dither") {
      options.reference_dither = true;
      continue;
    }
    if (arg == "--viewer") {
      options.viewer = true;
      continue;
    }
    if (arg == "--render-tracker-maps") {
      options.tracker = true;
      // The folder is optional: the next argument is taken only when it is not another option.
      if (has_value && !value.starts_with("--")) {
        options.tracker_dir = utf8_to_path(value);
        ++i;
      }
      continue;
    }
    if (arg == "--no-ut-zip") {
      // --ut-zip and --no-ut-zip each undo the other, so the later one on the command line wins.
      options.ut_zip.clear();
      options.no_ut_zip = true;
      continue;
    }
    if (arg == "--no-memcard") {
      options.no_memcard = true;
      continue;
    }
    if (arg == "--headless") {
      options.headless = true;
      continue;
    }
    if (arg == "--audio") {
      set_run_flag(run_copy, options, "audio", "1");
      options.forced_audio = true;
      continue;
    }
    if (arg == "--no-audio") {
      set_run_flag(run_copy, options, "audio", "0");
      continue;
    }
    if (arg == "--debug") {
      options.debug = true;
      continue;
    }

    // Options with a value: the next argument, whatever it looks like.
    bool known = true;
    // A refusal is only noted here and reported after the chain, where one place handles it for
    // the disc and card options.
    bool refused = false;
    std::string error;
    if (arg == "--disc1" || arg == "--disc") {
      // Without the has_value test, a --disc1 at the end of the line would put a path made from an
      // empty text into the settings before the usage error is returned.
      if (has_value) refused = !set_run_setting(run_copy, options, "disc1", arg_to_path(value), &error);
      options.disc1_given = has_value;
    } else if (arg == "--disc2") {
      if (has_value) refused = !set_run_setting(run_copy, options, "disc2", arg_to_path(value), &error);
      options.disc2_given = has_value;
    } else if (arg == "--dump") {
      options.dump_dir = utf8_to_path(value);
    } else if (arg == "--entry") {
      options.entry = read_int_prefix(value);
    } else if (arg == "--ut-zip") {
      options.ut_zip = utf8_to_path(value);
      options.no_ut_zip = false;
    } else if (arg == "--memcard1" || arg == "--memcard2") {
      const int card = arg == "--memcard1" ? 0 : 1;
      if (has_value) {
        // The word "none" is stored as it stands and does not go through the path conversion.
        refused = !set_run_setting(run_copy, options, card == 0 ? "memcard1" : "memcard2",
                                   value == "none" ? std::string("none") : arg_to_path(value), &error);
        options.memcard_given[static_cast<std::size_t>(card)] = true;
      }
    } else if (arg == "--frames") {
      options.frames = read_u64_prefix(value);
    } else if (arg == "--map") {
      runtime.start_map = read_int_prefix(value);
    } else if (arg == "--map-pos") {
      // X, Y and Z must all be there for the position to count; the fourth and fifth numbers are
      // optional and keep their earlier values when left out.
      runtime.has_start_pos = read_map_pos(value, runtime.start_pos) >= 3;
    } else if (arg == "--capture") {
      options.capture_dir = utf8_to_path(value);
    } else if (arg == "--capture-frames") {
      options.capture_frames = std::string(value);
    } else if (arg == "--input") {
      options.input = std::string(value);
    } else if (arg == "--audio-wav") {
      options.audio_wav = utf8_to_path(value);
    } else if (arg == "--mods") {
      runtime.mods_dir = arg_to_path(value);
    } else if (arg == "--ap-seed") {
      options.ap_seed = arg_to_path(value);
      options.ap_seed_given = true;
    } else if (arg == "--ap-seed-entry") {
      options.ap_seed_entry = std::string(value);
    } else if (arg == "--battle") {
      options.battle = std::string(value);
    } else if (arg == "--battle-end") {
      options.battle_end = std::string(value);
    } else {
      known = false;
    }
    // A known option at the very end has run its branch with an empty value by now; it is turned
    // into a usage error here, the same as an unknown option.
    if (!known || !has_value) return {ParseOutcome::kUsageError, {}};
    if (refused) return {ParseOutcome::kRefusedValue, std::string(arg) + ": " + error};
    // Steps over the value; the loop's own step then moves to the next option. Options without a
    // value have already continued above and do not reach this line.
    ++i;
  }
  return result;
}

}  // namespace kv::runtime
