// The game program's entry: the command line, then the start-up.
#include <cstdio>
#include <string>
#include <string_view>

#include "runtime/log.h"
#include "runtime/text_convert.h"
#include "runtime/version.h"

namespace {

// Checks the command line against lists of known options and ends without starting a game.
// --version and --help print and return 0 at once, a command line that passes gives one message
// and 0, and an argument that does not fit prints the usage and returns 2. Option values are
// skipped here, not read or checked.
constexpr const char* kUsage =
    "usage: %s [--help] [--version] [--disc1 IMAGE] [--disc2 IMAGE] [--no-dither|--dither|--reference-dither] "
    "[--viewer] [--dump DIR] [--entry N]\n"
    "       [--render-tracker-maps [DIR] [--ut-zip FILE|--no-ut-zip]]\n"
    "       [--memcard1 FILE] [--memcard2 FILE] [--no-memcard] [--headless] [--frames N] [--map N] "
    "[--map-pos X,Y,Z[,F[,C]]] [--capture DIR --capture-frames A,B,...] [--input F:buttons,...]\n"
    "       [--audio|--no-audio] [--audio-wav FILE] [--mods DIR] [--debug] [--ap-seed FILE [--ap-seed-entry NAME]]\n";

// Options that take the next argument as their value.
constexpr std::string_view kValueOptions[] = {
    "--disc1", "--disc", "--disc2", "--dump", "--entry", "--ut-zip", "--memcard1", "--memcard2",
    "--frames", "--map", "--map-pos", "--capture", "--capture-frames", "--input", "--audio-wav", "--mods",
    "--ap-seed", "--ap-seed-entry", "--battle", "--battle-end"};

// Options that stand alone.
constexpr std::string_view kFlagOptions[] = {
    "--dither", "--no-dither", "--reference-dither", "--viewer", "--no-ut-zip", "--no-memcard",
    "--headless", "--audio", "--no-audio", "--debug"};

void print_version() { kv::runtime::log_printf("Korvane %s\n", kv::runtime::kVersionText); }

// The usage text is itself the format string and takes one argument, the program name, so a
// literal percent sign added to it must be doubled.
void print_usage(const char* program) {
  print_version();
  kv::runtime::log_printf(kUsage, program);
}

// The array length N is deduced, so a list can grow without a change here. Only the whole text
// matches: "--disc1=x" is not found.
template <std::size_t N>
bool is_one_of(std::string_view arg, const std::string_view (&list)[N]) {
  for (std::string_view option : list) {
    if (arg == option) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  kv::runtime::Utf8Args args = kv::runtime::utf8_argv(argc, argv);
  const char* program = args.argc() > 0 ? args.strings[0].c_str() : "korvane";
  for (int i = 1; i < args.argc(); ++i) {
    const std::string_view arg = args.strings[static_cast<std::size_t>(i)];
    if (arg == "--version") {
      print_version();
      return 0;
    }
    if (arg == "--help") {
      print_usage(program);
      return 0;
    }
    if (is_one_of(arg, kFlagOptions)) continue;
    if (arg == "--render-tracker-maps") {
      // The folder is optional: the next argument is taken only when it is not another option.
      if (i + 1 < args.argc() && !args.strings[static_cast<std::size_t>(i) + 1].starts_with("--")) ++i;
      continue;
    }
    // The next argument is skipped whatever it looks like, so in "--disc1 --help" the second is
    // the image. An option of this list that comes last fails the test and falls through to the
    // usage text.
    if (is_one_of(arg, kValueOptions) && i + 1 < args.argc()) {
      ++i;
      continue;
    }
    print_usage(program);
    return 2;
  }
  kv::runtime::log_line("korvane: this build reads its command line only; the game does not start yet");
  return 0;
}
