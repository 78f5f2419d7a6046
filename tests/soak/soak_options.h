// The soak program's options: the seed, the run's length, the bounds of its watches and the faults it switches on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/base/fault_hook.h"

namespace kv::soak {


// A fault the game's own code makes, switched on through its fault hook so that a test can see a watch find it
// where the game would make it.
struct Injection {
  runtime::Fault fault;
  std::uint64_t value = 1;
};

struct Options {
  std::uint64_t seed = 1;
  std::uint64_t frames = 0;  // 0: until the minutes run out
  double minutes = 0;        // 0 with frames 0: 2 minutes
  std::filesystem::path folder;
  bool keep = false;
  std::string battle;  // "F:S": the game starts in formation F's battle on stage S (korvane --battle); empty: boot
  int map = -1;        // the game starts on this field map (korvane --map); -1: boot
  bool camp = false;   // the camp menu is opened as soon as the leader on the start map is free
  bool no_routes = false;  // the pad walks no routes: a run stays where it started unless random play leaves
  std::uint64_t status_every = 0;  // 0: no status lines
  std::uint64_t presses_from = 1;  // presses shown from this frame to presses_to (none while from > to)
  std::uint64_t presses_to = 0;
  // Bounds in vblanks.
  std::uint64_t battle_bound = 10800;
  std::uint64_t battle_ceiling = 54000;
  std::uint64_t act_bound = 2400;          // fight ticks a side that can act may go without acting
  std::uint64_t quiet_fight_bound = 2000;  // a whole fight this long in which a side never acted is a finding
  int drop_bound = 6;                      // approaches a side may end in a row without acting
  std::uint64_t wait_bound = 3600;
  std::uint64_t menu_bound = 7200;
  std::uint64_t title_bound = 18000;
  std::uint64_t escape_frames = 1800;
  std::uint64_t progress_bound = 1800;
  std::uint64_t walk_bound = 1800;
  std::uint64_t input_window = 300;
  std::uint64_t pool_bound = 300;
  std::uint64_t memory_window = 600;
  std::uint64_t memory_settle = 300;
  std::size_t memory_growth = 4u << 20;  // 4 MiB
  std::size_t climb_growth = 5u << 19;   // 2.5 MiB through one stretch of play
  std::size_t climb_settle = 5;          // samples (of 60 vblanks) that a state takes to load
  std::size_t climb_window = 10;         // samples (of 60 vblanks) of a window of the trend rule
  std::size_t climb_windows = 3;         // windows in a row that must each rise
  std::size_t climb_step = 96u << 10;    // by this much (a leak of 256 bytes a vblank lifts a window by 150 KiB)
  std::uint64_t reach_frames = 300000;  // runs of this many vblanks report each place of the game they missed
  std::vector<Injection> injections;
  std::filesystem::path card1;  // the memory card the game saves to (set from the soak's game)
};


/// Prints the usage text to the error stream.
void usage(const char* program);
/// Reads the command line into `options`; false on an unknown option or a bad value.
bool parse_options(int argc, char** argv, Options& options);

}  // namespace kv::soak
