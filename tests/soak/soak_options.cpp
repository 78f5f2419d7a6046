// The soak program's options: the usage text and the command-line reader.
#include "tests/soak/soak_options.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace kv::soak {
namespace {

// Reads a whole decimal number: digits only, so an empty text, a sign, a space or a unit is
// refused. `out` is written only on success, so a caller's default survives a bad value.
bool read_u64(std::string_view text, std::uint64_t& out) {
  if (text.empty()) return false;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tested before the multiplication, because an unsigned overflow would wrap silently to a
    // small number. With 1844674407370955161 read so far, a next digit 5 gives exactly UINT64_MAX
    // and passes; a 6 makes the quotient one smaller, so the text is refused.
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  out = value;
  return true;
}

// NAME or NAME:VALUE, as the usage lists them.
bool parse_injection(std::string_view text, Injection& out) {
  // One row per fault, tying the spelling on the command line to the fault hook's value. The usage
  // text repeats these names by hand, so a new row needs a matching change there.
  struct Name {
    std::string_view name;
    runtime::Fault fault;
    bool value;  // whether the fault takes a value (bytes)
  };
  // The array's size must follow the rows: too many do not compile, while too few leave rows with
  // an empty name, which an empty argument would match.
  constexpr std::array<Name, 14> kNames{{{"scene-sprite-leak", runtime::Fault::kSceneSpriteLeak, false},
                                         {"overlay-sprite-leak", runtime::Fault::kOverlaySpriteLeak, false},
                                         {"effect-sprite", runtime::Fault::kEffectSpriteStays, false},
                                         {"task-leak", runtime::Fault::kBattleTaskLeak, false},
                                         {"packet-leak", runtime::Fault::kPacketPoolLeak, false},
                                         {"endless-battle", runtime::Fault::kEndlessBattle, false},
                                         {"memory-leak", runtime::Fault::kMemoryLeak, true},
                                         {"field-memory-leak", runtime::Fault::kFieldMemoryLeak, true},
                                         {"memory-steps", runtime::Fault::kMemorySteps, true},
                                         {"script-wait", runtime::Fault::kScriptWaitStays, false},
                                         {"leader-cannot-walk", runtime::Fault::kLeaderCannotWalk, false},
                                         {"camp-page-overflow", runtime::Fault::kCampPageOverflow, false},
                                         {"member-orders-dropped", runtime::Fault::kMemberOrdersDropped, false},
                                         {"enemy-never-acts", runtime::Fault::kEnemyNeverActs, false}}};
  // Without a colon `find` gives npos, and `substr(0, npos)` is then the whole text, so both forms
  // share the same name lookup.
  const std::size_t colon = text.find(':');
  const std::string_view name = text.substr(0, colon);
  for (const Name& n : kNames) {
    // A row matches only if the colon's presence agrees with its `value` flag: "memory-leak"
    // without bytes and "script-wait:5" both run through the whole table and are refused.
    if (name != n.name || (colon != std::string_view::npos) != n.value) continue;
    out.fault = n.fault;
    // Faults without a value are switched on with 1. For the others this is overwritten by the
    // number after the colon, which must be above 0: "memory-leak:256" gives 256, "memory-leak:0"
    // is refused.
    out.value = 1;
    return !n.value || (read_u64(text.substr(colon + 1), out.value) && out.value > 0);
  }
  return false;
}

}  // namespace

// The text goes through fprintf as its format, with `program` filling the one %s, so a literal
// percent sign added here must be doubled. The default named for --reach-frames is typed in and
// must follow the one in Options.
void usage(const char* program) {
  std::fprintf(stderr,
               "usage: %s [--seed S] [--frames N | --minutes M] [--folder DIR] [--keep] [--battle F:S | --map N [--camp]]\n"
               "          [--no-routes] [--status-every N] [--presses-from F --presses-to G] [--walk-bound N]\n"
               "          [--battle-bound N] [--battle-ceiling N] [--act-bound N] [--quiet-fight-bound N] [--drop-bound N]\n"
               "          [--wait-bound N] [--menu-bound N] [--title-bound N] [--escape N] [--progress-bound N] [--input-window N] [--pool-bound N]\n"
               "          [--memory-window N] [--memory-settle N] [--memory-growth BYTES] [--reach-frames N]\n"
               "          [--inject FAULT ...]\n"
               "Plays the fixture game with a random pad seeded by S; bounds are in vblanks. Exits 1 on a finding.\n"
               "--status-every N prints the program, map, leader and script state every N vblanks; --presses-from and\n"
               "--presses-to print each press between those vblanks with the same state. --battle F:S starts the game\n"
               "in formation F's battle on stage S instead of at boot; --map N on field map N (korvane --map), and --camp\n"
               "opens the camp menu there as soon as the leader is free; --no-routes keeps the pad from walking routes to the\n"
               "places not reached yet, so a run stays where it started. --inject switches on a fault that the game's\n"
               "own code makes, so that a watch can be seen to find it: scene-sprite-leak, overlay-sprite-leak,\n"
               "effect-sprite, task-leak, packet-leak, endless-battle, memory-leak:BYTES, field-memory-leak:BYTES,\n"
               "memory-steps:BYTES, script-wait, leader-cannot-walk, camp-page-overflow, member-orders-dropped,\n"
               "enemy-never-acts (give both for a fight nobody can win). --battle-bound is how long a battle's state and\n"
               "hit points may stand still; --battle-ceiling is how long a battle may last at all; --act-bound how many\n"
               "fight ticks a side of a fight that can act may go without starting an action or landing a blow, and\n"
               "--quiet-fight-bound how long a whole fight may last in which such a side never acted, and --drop-bound\n"
               "how many approaches its fighters may end beside their target in a row without starting an action;\n"
               "--walk-bound how many vblanks of free play with a direction pressed the leader may stay on one spot;\n"
               "a run of --reach-frames vblanks or more (300,000 unless given) reports each place of the game it missed.\n",
               program);
}

// Works through the arguments once, left to right. A repeated option overwrites its earlier value,
// except --inject, which adds to the list. On false, `options` may already hold the values read
// before the bad one, so the caller should not run with it.
bool parse_options(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // The switches without a value are handled before the next argument is taken; below this point
    // an option always consumes one, so a new switch belongs here.
    if (arg == "--keep" || arg == "--camp" || arg == "--no-routes") {
      (arg == "--keep" ? options.keep : arg == "--camp" ? options.camp : options.no_routes) = true;
      continue;
    }
    // An option standing last has no value to take, and this also keeps the read below inside
    // argv.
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
      // The two numbers are read only to check the form. "3:1" passes; "3", ":1" and "3:1:2" are
      // refused, the last because a second colon is not a digit.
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
      // The starting fault is only a placeholder: parse_injection replaces it whenever it returns
      // true, and on false the injection is dropped.
      Injection injection{runtime::Fault::kCount};
      if (!parse_injection(value, injection)) return false;
      options.injections.push_back(injection);
      continue;
    }
    if (arg == "--minutes") {
      char* end = nullptr;
      // strtod needs a terminated string, which a string_view does not promise, hence the copy.
      const std::string text(value);
      const double minutes = std::strtod(text.c_str(), &end);
      // The number must fill the whole value: "1.5" is taken, "2m" stops at the m and is refused,
      // and so is a text with no number at all.
      if (end == text.c_str() || *end != '\0' || minutes <= 0) return false;
      options.minutes = minutes;
      continue;
    }
    // Every option from here on takes a whole number, so a new one with another kind of value must
    // be handled above this line.
    if (!read_u64(value, number)) return false;
    if (arg == "--seed") {
      options.seed = number;
    } else if (arg == "--map") {
      // Clamped before the cast, since a large number could turn negative as an int, and a
      // negative map means a start at boot.
      options.map = static_cast<int>(std::min<std::uint64_t>(number, 0xFFFF));
    } else if (arg == "--reach-frames") {
      options.reach_frames = number;
    } else if (arg == "--walk-bound") {
      options.walk_bound = number;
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
    } else if (arg == "--act-bound") {
      options.act_bound = number;
    } else if (arg == "--quiet-fight-bound") {
      options.quiet_fight_bound = number;
    } else if (arg == "--drop-bound") {
      // Held to 1048576 so that the cast to int keeps the value positive.
      options.drop_bound = static_cast<int>(std::min<std::uint64_t>(number, 1u << 20));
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
      // An unknown name ends here, after its value was read as a number; either failure gives the
      // same false.
      return false;
    }
  }
  // Without a length the run would have no end, so it gets two minutes. This waits until all
  // arguments are read, because --frames may come anywhere; "--frames 0" counts as not given.
  if (options.frames == 0 && options.minutes <= 0) options.minutes = 2;
  // The camp menu is opened from the field, and a run starts in one place.
  if ((options.camp && options.map < 0) || (options.map >= 0 && !options.battle.empty())) return false;
  return true;
}
}  // namespace kv::soak
