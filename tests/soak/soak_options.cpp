// The soak program's options: the usage text and the command-line reader.
#include "tests/soak/soak_options.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace kv::soak {
namespace {

bool read_u64(std::string_view text, std::uint64_t& out) {
  if (text.empty()) return false;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  out = value;
  return true;
}

// NAME or NAME:A or NAME:A:B, as the usage lists them.
bool parse_injection(std::string_view text, Injection& out) {
  std::vector<std::string_view> parts;
  for (std::size_t at = 0;;) {
    const std::size_t colon = text.find(':', at);
    parts.push_back(text.substr(at, colon == std::string_view::npos ? std::string_view::npos : colon - at));
    if (colon == std::string_view::npos) break;
    at = colon + 1;
  }
  struct Name {
    std::string_view name;
    Injection::Kind kind;
    std::size_t numbers;
  };
  constexpr std::array<Name, 8> kNames{{{"no-leader", Injection::Kind::kNoLeader, 0},
                                        {"sprite-leak", Injection::Kind::kSpriteLeak, 1},
                                        {"task-leak", Injection::Kind::kTaskLeak, 0},
                                        {"packet-leak", Injection::Kind::kPacketLeak, 1},
                                        {"memory-leak", Injection::Kind::kMemoryLeak, 1},
                                        {"memory-steps", Injection::Kind::kMemorySteps, 2},
                                        {"log-line", Injection::Kind::kLogLine, 1},
                                        {"endless-battle", Injection::Kind::kEndlessBattle, 0}}};
  for (const Name& n : kNames) {
    if (parts[0] != n.name || parts.size() != n.numbers + 1) continue;
    out.kind = n.kind;
    if (n.numbers >= 1 && !read_u64(parts[1], out.a)) return false;
    if (n.numbers >= 2 && (!read_u64(parts[2], out.b) || out.b == 0)) return false;
    return true;
  }
  return false;
}

}  // namespace

void usage(const char* program) {
  std::fprintf(stderr,
               "usage: %s [--seed S] [--frames N | --minutes M] [--folder DIR] [--keep] [--battle F:S] [--status-every N]\n"
               "          [--presses-from F --presses-to G]\n"
               "          [--battle-bound N] [--battle-ceiling N] [--wait-bound N] [--menu-bound N] [--title-bound N]\n"
               "          [--escape N] [--progress-bound N] [--input-window N] [--pool-bound N] [--memory-window N]\n"
               "          [--memory-settle N] [--memory-growth BYTES] [--reach-minutes M] [--inject FAULT ...]\n"
               "Plays the fixture game with a random pad seeded by S; bounds are in vblanks. Exits 1 on a finding.\n"
               "--status-every N prints the program, map, leader and script state every N vblanks; --presses-from and\n"
               "--presses-to print each press between those vblanks with the same state. --battle F:S starts the game\n"
               "in formation F's battle on stage S instead of at boot. --inject makes the soak itself fake a fault so that\n"
               "its watch can be seen to fire: no-leader, sprite-leak:FIRST, task-leak, packet-leak:BYTES,\n"
               "memory-leak:BYTES, memory-steps:BYTES:EVERY, log-line:FRAME, endless-battle. --battle-bound is how long a\n"
               "battle's state and hit points may stand still; --battle-ceiling is how long a battle may last at all.\n",
               program);
}

bool parse_options(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--keep") {
      options.keep = true;
      continue;
    }
    if (i + 1 >= argc) return false;
    const std::string_view value = argv[++i];
    std::uint64_t number = 0;
    if (arg == "--folder") {
      options.folder = std::filesystem::path(std::string(value));
      continue;
    }
    if (arg == "--battle") {
      // Two numbers around a colon, passed on to the game as they stand.
      const std::size_t colon = value.find(':');
      std::uint64_t formation = 0;
      std::uint64_t stage = 0;
      if (colon == std::string_view::npos || !read_u64(value.substr(0, colon), formation) ||
          !read_u64(value.substr(colon + 1), stage)) {
        return false;
      }
      options.battle = std::string(value);
      continue;
    }
    if (arg == "--inject") {
      Injection injection{Injection::Kind::kNoLeader};
      if (!parse_injection(value, injection)) return false;
      options.injections.push_back(injection);
      continue;
    }
    if (arg == "--minutes" || arg == "--reach-minutes") {
      char* end = nullptr;
      const std::string text(value);
      const double minutes = std::strtod(text.c_str(), &end);
      if (end == text.c_str() || *end != '\0' || minutes <= 0) return false;
      (arg == "--minutes" ? options.minutes : options.reach_minutes) = minutes;
      continue;
    }
    if (!read_u64(value, number)) return false;
    if (arg == "--seed") {
      options.seed = number;
    } else if (arg == "--frames") {
      options.frames = number;
    } else if (arg == "--status-every") {
      options.status_every = number;
    } else if (arg == "--presses-from") {
      options.presses_from = number;
    } else if (arg == "--presses-to") {
      options.presses_to = number;
    } else if (arg == "--battle-bound") {
      options.battle_bound = number;
    } else if (arg == "--battle-ceiling") {
      options.battle_ceiling = number;
    } else if (arg == "--wait-bound") {
      options.wait_bound = number;
    } else if (arg == "--menu-bound") {
      options.menu_bound = number;
    } else if (arg == "--title-bound") {
      options.title_bound = number;
    } else if (arg == "--escape") {
      options.escape_frames = number;
    } else if (arg == "--progress-bound") {
      options.progress_bound = number;
    } else if (arg == "--input-window") {
      options.input_window = number;
    } else if (arg == "--memory-settle") {
      options.memory_settle = number;
    } else if (arg == "--pool-bound") {
      options.pool_bound = number;
    } else if (arg == "--memory-window") {
      options.memory_window = number;
    } else if (arg == "--memory-growth") {
      options.memory_growth = static_cast<std::size_t>(number);
    } else {
      return false;
    }
  }
  if (options.frames == 0 && options.minutes <= 0) options.minutes = 2;
  return true;
}
}  // namespace kv::soak
