// Ending the file-dialog program (zenity) that SDL started for setup, when setup quits with a dialog open.
#include "setup/dialog_programs.h"

#include <charconv>
#include <exception>
#include <fstream>
#include <iterator>
#include <system_error>

#ifdef __linux__
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace kv::setup {

bool read_process_stat(const std::filesystem::path& stat_file, std::string& name, long long& parent) {
  std::string line;
  try {
    std::ifstream in(stat_file, std::ios::binary);
    if (!in) return false;
    line.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) return false;
  } catch (const std::exception&) {
    // The stream library throws when the read itself fails: the process ended after the file was opened.
    return false;
  }
  const std::size_t open = line.find('(');
  const std::size_t close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open || close + 4 >= line.size()) {
    return false;
  }
  name = line.substr(open + 1, close - open - 1);
  // After ") " come the state letter and a space, then the parent's id.
  const char* first = line.data() + close + 4;
  const char* last = line.data() + line.size();
  long long value = 0;
  if (std::from_chars(first, last, value).ec != std::errc()) return false;
  parent = value;
  return true;
}

#ifdef __linux__

int end_dialog_programs() {
  const pid_t self = getpid();
  int ended = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    long long id = 0;
    const auto [rest, error] = std::from_chars(entry.data(), entry.data() + entry.size(), id);
    if (error != std::errc() || rest != entry.data() + entry.size() || id <= 0) continue;
    std::string name;
    long long parent = 0;
    // A process that ended meanwhile has no stat file any more, or one that cannot be read: it is skipped.
    if (!read_process_stat(it->path() / "stat", name, parent) || parent != self || name != kDialogProgramName) {
      continue;
    }
    // SDL starts the program from a thread of its own that blocks SIGTERM, and the program inherits the blocked
    // signal: only SIGKILL ends it. A dialog holds nothing of the player's.
    if (kill(static_cast<pid_t>(id), SIGKILL) == 0) ++ended;
  }
  return ended;
}

#else

int end_dialog_programs() { return -1; }

#endif

}  // namespace kv::setup
