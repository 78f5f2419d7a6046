// korvane_soak: the game's own start-up and program loop on the soak's fixture game, played by a seeded random pad
// in the sanitizer build. Once a vblank it watches for hangs (a battle past its bound, a field script held in one
// wait state, a menu or the title that no input leaves), pools held full and memory that keeps growing; a crash or
// a sanitizer report is reported with the seed and the frame that replay it. At the end it prints what the run
// reached.
#include <cxxabi.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "disc/code_module.h"
#include "game/battle/commands/command_ring.h"
#include "game/battle/commands/list_menus.h"
#include "game/battle/core/battle_globals.h"
#include "game/battle/effects/particles.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/scene/model_render.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/spells/spell_cast.h"
#include "game/battle/spells/spell_shots.h"
#include "game/battle/units/level_rules.h"
#include "game/battle/units/member_status.h"
#include "game/battle/units/player_control.h"
#include "game/field/core/field_context.h"
#include "game/field/core/field_program.h"
#include "game/field/core/field_tasks.h"
#include "game/field/fx/fx_pool.h"
#include "game/field/party/inventory.h"
#include "game/field/script/script_vm.h"
#include "game/field/script/vm_services.h"
#include "game/field/text/msg_system.h"
#include "game/field/world/walk_regions.h"
#include "game/field/world_map/world_states.h"
#include "game/menu/framework/menu_context.h"
#include "game/menu/framework/menu_session.h"
#include "game/menu/framework/menu_vram.h"
#include "game/title/title_program.h"
#include "psyq/frame_buffers.h"
#include "runtime/base/log.h"
#include "runtime/host/program_loop.h"
#include "runtime/host/runtime.h"
#include "runtime/startup/startup.h"
#include "tests/soak/soak_discs.h"
#include "tests/soak/soak_pad.h"
#include "tests/soak/soak_route.h"
#include "tests/soak/soak_watch.h"
#include "tests/support/game/fixture_game.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KV_SOAK_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KV_SOAK_ASAN 1
#endif
#if defined(KV_SOAK_ASAN)
#include <sanitizer/allocator_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

extern char** environ;

namespace kv::soak {
namespace {

namespace gb = game::battle;
namespace gf = game::field;

constexpr int kExitClean = 0;
constexpr int kExitFinding = 1;
constexpr int kExitUsage = 2;

// ---- Options ----

// A fault the soak itself injects so that a test can see a watch fire; the game is left as it is.
struct Injection {
  enum class Kind {
    kNoLeader,     // in the field, the controlled-leader slot is cleared every vblank
    kSpriteLeak,   // a battle sprite slot from `a` up counts as taken, one more each battle vblank
    kTaskLeak,     // one battle task table slot more counts as taken each battle vblank
    kPacketLeak,   // `a` bytes more of the battle scene's packet area count as used each battle vblank
    kMemoryLeak,   // `a` bytes allocated and kept each vblank
    kMemorySteps,  // `a` bytes allocated and kept every `b` vblanks
    kLogLine,      // at vblank `a`, a loader error line in the game's log
    kEndlessBattle,  // in a battle, every enemy's hit points are put back to their maximum each vblank
  };
  Kind kind;
  std::uint64_t a = 0;
  std::uint64_t b = 0;
};

struct Options {
  std::uint64_t seed = 1;
  std::uint64_t frames = 0;  // 0: until the minutes run out
  double minutes = 0;        // 0 with frames 0: 2 minutes
  std::filesystem::path folder;
  bool keep = false;
  std::string battle;  // "F:S": the game starts in formation F's battle on stage S (korvane --battle); empty: boot
  std::uint64_t status_every = 0;  // 0: no status lines
  std::uint64_t presses_from = 1;  // presses shown from this frame to presses_to (none while from > to)
  std::uint64_t presses_to = 0;
  // Bounds in vblanks.
  std::uint64_t battle_bound = 10800;
  std::uint64_t battle_ceiling = 54000;
  std::uint64_t wait_bound = 3600;
  std::uint64_t menu_bound = 7200;
  std::uint64_t title_bound = 18000;
  std::uint64_t escape_frames = 1800;
  std::uint64_t progress_bound = 1800;
  std::uint64_t input_window = 300;
  std::uint64_t pool_bound = 300;
  std::uint64_t memory_window = 600;
  std::uint64_t memory_settle = 300;
  std::size_t memory_growth = 3u << 19;  // 1.5 MiB
  double reach_minutes = 30;  // runs this long report each place of the game they missed
  std::vector<Injection> injections;
  std::filesystem::path card1;  // the memory card the game saves to (set from the soak's game)
};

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

// ---- Run state ----

// What the crash reporters print: kept in plain atomics, since they run in a signal handler or the sanitizer's
// death callback.
std::atomic<std::uint64_t> g_seed{0};
std::atomic<std::uint64_t> g_frame{0};

struct Finding {
  std::string kind;
  std::uint64_t frame = 0;
  std::string text;
};

const char* program_name(int kind) {
  switch (kind) {
    case game::kProgramKindTitle:
      return "title";
    case game::kProgramKindField:
      return "field";
    case game::kProgramKindBattle:
      return "battle";
    case game::kProgramKindCredits:
      return "credits";
    default:
      return "other";
  }
}

const char* outcome_name(int outcome) {
  switch (outcome) {
    case gb::kOutcomeWon:
      return "won";
    case gb::kOutcomeFled:
      return "fled";
    case gb::kOutcomeLost:
      return "lost";
    case gb::kOutcomeEscapePoint:
      return "escape point";
    case gb::kOutcomeTimeUp:
      return "time up";
    default:
      return "other";
  }
}

std::string demangled(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  std::string text = status == 0 && name ? std::string(name.get()) : std::string(type.name());
  // The game's namespaces say nothing here.
  for (const std::string_view prefix : {"kv::game::battle::", "kv::game::", "(anonymous namespace)::"}) {
    if (text.rfind(prefix, 0) == 0) text.erase(0, prefix.size());
  }
  return text;
}

std::size_t memory_in_use() {
#if defined(KV_SOAK_ASAN)
  return __sanitizer_get_current_allocated_bytes();
#else
  long pages = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    long size = 0;
    if (std::fscanf(statm, "%ld %ld", &size, &pages) != 2) pages = 0;
    std::fclose(statm);
  }
  return static_cast<std::size_t>(pages) * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
#endif
}

// ---- Routes ----

// The soak game's places a route can walk to: the encounter field (battles, and what only fights give: drops, the
// game over, casts), the camp menu, the town's shop (to
// open it, then to buy and to sell there, which the shop's own presses do) and save point (a step from the start
// toward them, facing them), the vehicle beside the world map's arrival, the story map's battle and, once it is
// won, its way to the credits.
std::vector<RouteGoal> soak_route_goals() {
  return {{"battle", test::kGameFieldMap, 150, 150},
          // What only fights give (the casts' own presses come in the fight): back to the encounter field.
          {"item drop", test::kGameFieldMap, 150, 150},
          {"game over", test::kGameFieldMap, 150, 150},
          {"spell " + std::to_string(test::kGameBolt), test::kGameFieldMap, 150, 150},
          {"spell " + std::to_string(test::kGameShotSpell), test::kGameFieldMap, 150, 150},
          {"spell " + std::to_string(test::kGameFlash), test::kGameFieldMap, 150, 150},
          {"camp menu", -1, 0, 0, false, true},
          {"shop", test::kGameTownMap, test::kGameTownShop[0] + 210, test::kGameTownShop[1], true, false, -1, 0},
          {"save page", test::kGameTownMap, test::kGameTownSave[0], test::kGameTownSave[1] + 210, true, false, 0, -1},
          {"shop: buy", test::kGameTownMap, test::kGameTownShop[0] + 210, test::kGameTownShop[1], true, false, -1, 0},
          {"shop: sell", test::kGameTownMap, test::kGameTownShop[0] + 210, test::kGameTownShop[1], true, false, -1, 0},
          {"vehicle", test::kGameWorldMap, test::kGameVehicle[0], test::kGameVehicle[2] - 100, true},
          {"story battle", test::kGameStoryMap, 220, 0},
          {"credits", test::kGameStoryMap, 0, 320}};
}

// The doors between the maps, a little past each door's edge: the town's up and right to the field, its down and
// left to the world map; the field's
// behind (back to the town) and left (on to the story map); the story map's behind; the second hero's map's up and
// right to the town; the world map's ahead, back to the town.
std::vector<RouteDoor> soak_route_doors() {
  return {{test::kGameTownMap, test::kGameFieldMap, 380, 380},
          {test::kGameTownMap, test::kGameWorldMap, -380, -380},
          {test::kGameFieldMap, test::kGameTownMap, -400, 0},
          {test::kGameFieldMap, test::kGameStoryMap, 0, -400},
          {test::kGameStoryMap, test::kGameFieldMap, -400, 0},
          {test::kGameSecondHeroMap, test::kGameTownMap, 380, 380},
          {test::kGameWorldMap, test::kGameTownMap, test::kGameWorldTownDoor[0] + 100, test::kGameWorldTownDoor[1] + 100}};
}

// ---- The game's log ----

// What the game logs, kept for the soak to read at its next vblank (the sink runs with the log's lock held and
// must not log itself).
std::mutex g_log_mutex;
std::string g_log_text;

void log_sink(const char* text, std::size_t length) {
  const std::lock_guard<std::mutex> lock(g_log_mutex);
  g_log_text.append(text, length);
}

/// Whether a line of the game's log reports a fault: a loader error (the loader's other lines tell of a disc
/// change), a "[port]" report of something the game could not do as asked, or the menus' video memory running out.
bool log_line_is_finding(std::string_view line) {
  return (line.rfind("[loader]", 0) == 0 && line.find("failed") != std::string_view::npos) ||
         line.rfind("[port]", 0) == 0 ||
         line.find("CVram::Valloc Error") != std::string_view::npos;
}

std::string battle_text();
std::string menu_text();
std::string read_whole(const std::filesystem::path& path);
int menu_vram_percent();

// The program the run is in (the game's kinds); kept here for the helpers below.
int g_program = game::kProgramKindTitle;

// The game header as the field bound it, while the field or the battle runs (outside them the view may name a
// block a game over has freed).
gf::BlockView live_header() {
  if (g_program != game::kProgramKindField && g_program != game::kProgramKindBattle) return {};
  return gf::field_context().header_block;
}

// The confirm, cancel and menu buttons as the game header assigns them (the pad's defaults outside the field and
// the battle, or while a role has no button).
struct RoleButtons {
  std::uint16_t confirm, cancel, menu;
};
RoleButtons live_buttons() {
  const gf::BlockView header = live_header();
  const auto role = [&header](std::size_t at, std::uint16_t fallback) {
    return header.valid() && header.u16(at) != 0 ? header.u16(at) : fallback;
  };
  return {role(0, pad::kCross), role(2, pad::kCircle), role(4, pad::kTriangle)};
}

// The party slot (0-7) of the member with party word `word` while the field or the battle runs; -1 when the
// member is not in the party (or set aside). The camp menu's party order page moves members between slots.
int party_slot(int word) {
  if (g_program != game::kProgramKindField && g_program != game::kProgramKindBattle) return -1;
  const gf::BlockView status = gf::field_context().member_status;
  for (int slot = 0; slot < game::kPartySlots; ++slot) {
    if (status.s16(static_cast<std::size_t>(slot) * game::kMemberStatusSize) == word) return slot;
  }
  return -1;
}

// Whether the member with party word `word` is in the party and has learned the spell at `place` of its list (a
// spell learned at a later level stands in the list unlearned, and the list's confirm refuses it).
bool knows_spell_at(int word, int place) {
  const int slot = party_slot(word);
  if (slot < 0) return false;
  return gf::field_context().member_stats.u8(static_cast<std::size_t>(slot) * game::kMemberStatsSize +
                                             gb::kMemberLearned + static_cast<std::size_t>(place)) != 0;
}

class Soak {
 public:
  Soak(const Options& options, std::chrono::steady_clock::time_point started)
      : options_(options),
        started_(started),
        pad_(options.seed),
        battle_(options.battle_bound),
        battle_whole_(options.battle_ceiling),
        wait_(options.wait_bound),
        menu_(options.menu_bound, options.escape_frames),
        title_(options.title_bound, options.escape_frames),
        progress_(options.progress_bound, options.input_window),
        memory_(options.memory_window, options.memory_growth, options.memory_settle) {
    // A run started in a battle begins in the battle program, announced before the soak sees program switches.
    if (!options.battle.empty()) {
      program_ = game::kProgramKindBattle;
      g_program = program_;
    }
    if (!options.card1.empty()) card_at_start_ = read_whole(options.card1);
    const std::uint64_t b = options.pool_bound;
    // The scene's spawners take slots 32-295 only, the overlay's first spawner the whole pool: each part is
    // judged on its own, so scene sprites that fill their part are seen though slots 0-31 stay free.
    pools_.emplace_back("battle sprite pool", gb::kSpritePoolSize, b);
    pools_.emplace_back("battle scene sprites", gb::kSpritePoolSize - gb::kSpriteSceneFirst, b);
    pools_.emplace_back("battle shot pool", gb::kShotPoolSize, b);
    pools_.emplace_back("battle particles", gb::kParticleSlots, b);
    pools_.emplace_back("battle task table", gb::kTaskSlots, b);
    pools_.emplace_back("battle window slots", gb::kWindowSlots, b);
    pools_.emplace_back("battle scene packets (%)", 100, b);
    pools_.emplace_back("field effect pool", gf::kEffectRecords, b);
    pools_.emplace_back("field task table", gf::kTaskSlots, b);
    pools_.emplace_back("field message windows", gf::kMsgWindowCount, b);
    pools_.emplace_back("field primitive area (%)", 100, b);
    pools_.emplace_back("packet pools", psyq::kPacketPools, b);
    pools_.emplace_back("ordering-table slots", psyq::kOtSlots, b);
    pools_.emplace_back("menu video memory (%)", 100, b);
  }

  static Soak*& instance() {
    static Soak* soak = nullptr;
    return soak;
  }

  std::uint16_t pad_buttons() {
    // The roles follow the button assignment of the game's header while a game is under way.
    const gf::BlockView header = live_header();
    if (header.valid()) {
      ButtonAssignment buttons{};
      for (std::size_t i = 0; i < buttons.size(); ++i) buttons[i] = header.u16(2 * i);
      if (std::all_of(buttons.begin(), buttons.end(), [](std::uint16_t b) { return b != 0; })) pad_.assign(buttons);
    } else {
      pad_.assign(kNewGameButtons);
    }
    pad_.weigh(program_ == game::kProgramKindBattle ? kBattleWeights : PressWeights{});
    std::uint16_t mask = 0;
    if (escaping()) {
      mask = escape_buttons();
    } else if (const std::optional<std::uint16_t> shop = shop_buttons(); shop.has_value()) {
      mask = *shop;
    } else if (const std::optional<std::uint16_t> cast = cast_buttons(); cast.has_value()) {
      mask = *cast;
    } else if (const std::optional<std::uint16_t> route = route_buttons(); route.has_value()) {
      mask = *route;
    } else {
      mask = pad_.next();
    }
    if (mask != 0 && mask != last_mask_ && frame_ >= options_.presses_from && frame_ <= options_.presses_to) {
      std::printf("[soak] press 0x%04x:", mask);
      status_line();
    }
    last_mask_ = mask;
    return mask;
  }

  /// The route's mask while it walks toward a place not reached yet; none while the pad plays at random.
  std::optional<std::uint16_t> route_buttons();
  std::optional<std::uint16_t> shop_buttons();
  std::optional<std::uint16_t> cast_buttons();
  std::uint16_t next_cast_press(int caster, int place);
  void observe();
  void program_switched(int kind);
  void battle_ended(int encounter, int outcome);
  void game_stopped(int code) {
    read_log();
    if (code != 0) add("game stopped", "korvane's start-up and loop returned " + std::to_string(code), false);
  }

  void report(double seconds);
  /// Reads what the game logged since the last call; lines that report a fault are findings.
  void read_log();
  [[nodiscard]] bool clean() const { return findings_.empty(); }
  /// Puts back the game's own program-switch and battle-end entries.
  void unwrap() const {
    if (!hooks_wrapped_) return;
    game::ProgramEntries& entries = game::program_entries();
    entries.program_switched = next_program_switched_;
    entries.battle_ended = next_battle_ended_;
  }

 private:
  void add(const std::string& kind, const std::string& text, bool ends_run);
  void watch_program();
  void watch_battle();
  void watch_field();
  void watch_menu();
  void watch_buffers();
  void note_escape(EscapeWatch::Step step, std::uint64_t frames, const std::string& what, const std::string& state);
  void watch_memory();
  void watch_progress();
  void watch_reach();
  void reach(const std::string& place);
  void inject();
  [[nodiscard]] const Injection* injection(Injection::Kind kind) const {
    for (const Injection& i : options_.injections) {
      if (i.kind == kind) return &i;
    }
    return nullptr;
  }
  [[nodiscard]] bool injected(Injection::Kind kind) const { return injection(kind) != nullptr; }
  void status_line() const;
  [[nodiscard]] bool escaping() const { return menu_.escaping() || title_.escaping(); }
  std::uint16_t escape_buttons();
  PoolWatch& pool(std::size_t index) { return pools_[index]; }
  void pool_step(std::size_t index, bool present, int used);

  Options options_;
  std::chrono::steady_clock::time_point started_;
  RandomPad pad_;
  Router router_{soak_route_goals(), soak_route_doors()};
  std::uint16_t last_mask_ = 0;
  std::uint64_t escape_frame_ = 0;
  std::uint64_t frame_ = 0;
  bool hooks_wrapped_ = false;
  void (*next_program_switched_)(int) = nullptr;
  void (*next_battle_ended_)(int, int) = nullptr;
  int program_ = game::kProgramKindTitle;

  StuckWatch battle_;        // a battle whose state and hit points stand still
  StuckWatch battle_whole_;  // a battle that lasts past the ceiling, moving or not
  StuckWatch wait_;
  EscapeWatch menu_;
  EscapeWatch title_;
  std::vector<PoolWatch> pools_;
  // The injected leaks: sprites counted as taken in the current pool, tasks and scene packet bytes.
  const gb::Sprite* leak_pool_ = nullptr;
  std::array<bool, gb::kSpritePoolSize> leaked_sprites_{};
  std::uint64_t leaked_tasks_ = 0;
  std::uint64_t leaked_packet_bytes_ = 0;
  std::vector<std::unique_ptr<char[]>> leaked_memory_;
  ProgressWatch progress_;
  MemoryWatch memory_;
  std::vector<Finding> findings_;
  bool ending_ = false;

  // What the run reached.
  std::map<std::string, int> programs_;
  std::set<int> maps_;
  std::set<std::string> menu_pages_;
  std::set<int> spells_;
  std::set<int> spell_modules_;
  std::set<int> items_;
  int battle_item_uses_ = 0;
  int last_item_time_ = 0;
  std::set<std::string> enemy_kinds_;
  std::map<std::string, int> outcomes_;
  int battles_ = 0;
  int returns_to_title_ = 0;
  // The places of the game reached, with the first vblank of each.
  std::map<std::string, std::uint64_t> reached_;
  int last_map_ = -1;
  int battle_map_ = -1;
  int last_field_state_ = -1;
  int inventory_total_ = -1;      // items held, counted every 30 vblanks in the field
  int shop_total_ = -1;           // items held when last counted in the shop
  std::uint64_t shop_frames_ = 0;  // vblanks of the shop visit under way
  std::uint64_t cast_frames_ = 0;  // vblanks of the battle's fight under way
  int cast_battles_ = 0;           // fights in which a cast was tried
  enum class CastStage { kMember, kTarget, kHandBack, kOrdered, kDone };
  CastStage cast_stage_ = CastStage::kMember;  // how far this fight's cast has come
  std::uint16_t cast_press_ = 0;               // the press of the cast's current step
  bool cast_active_ = false;                   // whether the current step's press is the cast's
  int cast_spell_ = 0;                         // the spell this fight's presses order
  std::uint64_t cast_ordered_at_ = 0;          // cast_frames_ when the order was given
  int shop_visits_ = 0;
  int total_before_battle_ = -1;  // items held when the last battle began
  bool won_last_battle_ = false;
  std::string card_at_start_;
};

void Soak::add(const std::string& kind, const std::string& text, bool ends_run) {
  findings_.push_back({kind, frame_, text});
  std::printf("[soak] finding: %s at frame %llu (seed %llu): %s\n", kind.c_str(),
              static_cast<unsigned long long>(frame_), static_cast<unsigned long long>(options_.seed), text.c_str());
  std::fflush(stdout);
  // A hang does not end by itself: the run stops here so its state is the one reported.
  if (ends_run) ending_ = true;
}

void Soak::program_switched(int kind) {
  if (kind == game::kProgramKindTitle && (program_ == game::kProgramKindField || program_ == game::kProgramKindBattle)) {
    ++returns_to_title_;
  }
  if (kind == game::kProgramKindBattle) {
    battle_map_ = last_map_;
    total_before_battle_ = inventory_total_;
    if (last_map_ == test::kGameStoryMap) reach("story battle");
  }
  if (kind == game::kProgramKindCredits) reach("credits");
  program_ = kind;
  g_program = kind;
  ++programs_[program_name(kind)];
  if (next_program_switched_ != nullptr) next_program_switched_(kind);
}

void Soak::battle_ended(int encounter, int outcome) {
  ++battles_;
  ++outcomes_[outcome_name(outcome)];
  won_last_battle_ = outcome == gb::kOutcomeWon;
  if (outcome == gb::kOutcomeLost) reach("game over");
  if (next_battle_ended_ != nullptr) next_battle_ended_(encounter, outcome);
}

void Soak::pool_step(std::size_t index, bool present, int used) {
  PoolWatch& watch = pool(index);
  if (!present) {
    watch.absent();
    return;
  }
  if (watch.step(used)) {
    add("pool held full", watch.name() + " at its capacity " + std::to_string(watch.capacity()) + " for " +
                              std::to_string(watch.full_run()) + " vblanks",
        false);
  }
}

void Soak::observe() {
  runtime::Runtime& runtime = runtime::runtime_instance();
  frame_ = runtime.vblank_count;
  g_frame.store(frame_, std::memory_order_relaxed);
  if (!hooks_wrapped_) {
    // The game's program loop installs its own program-switch and battle-end entries before the first vblank; the
    // soak's wrappers see each switch and outcome and pass it on.
    hooks_wrapped_ = true;
    game::ProgramEntries& entries = game::program_entries();
    next_program_switched_ = entries.program_switched;
    next_battle_ended_ = entries.battle_ended;
    entries.program_switched = [](int kind) { instance()->program_switched(kind); };
    entries.battle_ended = [](int encounter, int outcome) { instance()->battle_ended(encounter, outcome); };
    ++programs_[program_name(program_)];
  }
  inject();
  read_log();
  watch_program();
  watch_battle();
  watch_field();
  watch_menu();
  watch_buffers();
  watch_memory();
  watch_progress();
  watch_reach();
  if (options_.status_every > 0 && frame_ % options_.status_every == 0) status_line();
  if (ending_) throw runtime::QuitRequested();
  // A run in minutes reads the clock every 256 vblanks and ends at the first reading past its time.
  if (options_.frames == 0 && (frame_ & 0xFF) == 0) {
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - started_;
    if (spent.count() >= options_.minutes * 60.0) throw runtime::QuitRequested();
  }
}

// Escape attempts tap a button for 3 vblanks in every 10. In a menu the attempt has three thirds: cancel alone,
// which backs out of most menus; then turns of eight taps, cancel, cancel, down, confirm, start, up, right, confirm
// (the header's confirm and cancel), which leave a name entry, whose cancel deletes letters and whose start takes
// only a name that has one, by a letter typed from its keys or by the commands of its top row (one step right a
// turn until its cancel command); then turns of nine ups and a cancel, which leave the options page from its
// button rows (there cancel and confirm are buttons being assigned, and only the cursor moved past the rows reaches
// a row whose cancel closes the page). On the title: start and confirm in turn.
std::optional<std::uint16_t> Soak::route_buttons() {
  gf::Field* field = program_ == game::kProgramKindField ? gf::field_instance() : nullptr;
  const gf::FieldContext& c = gf::field_context();
  const gf::ScriptCtx* vm = field != nullptr ? gf::script_vm() : nullptr;
  const bool free = field != nullptr && game::menu::menu_context().session == nullptr && c.leader.valid() &&
                    c.script_globals.valid() && c.script_globals.s16(0x10) >= 0 && gf::service_guard_actors() &&
                    (vm == nullptr || vm->wait_state == gf::kWaitNone);
  if (!free) {
    router_.pause();
    return std::nullopt;
  }
  const RoleButtons roles = live_buttons();
  if (gf::field_flag(gf::kFlagRidesVehicle)) {
    // The vehicle flies only while its accelerate button is held, so a route's walking presses leave it standing:
    // a route lands it first (the cancel button, on open ground), with random play between the taps, which may
    // fly it elsewhere when it cannot land where it is.
    router_.pause();
    if (frame_ % 20 < 2) return roles.cancel;
    return std::nullopt;
  }
  const RouteButtons buttons{pad::kUp, pad::kRight, pad::kDown, pad::kLeft, roles.confirm, roles.menu};
  const gf::WholePoint at = gf::to_whole(gf::actor_get_position(c.script_globals.s16(0x10)));
  const RouteLeader leader{c.leader.u16(gf::leader::kCurrentMap), at.x.value, at.z.value};
  return router_.step(buttons, leader, [this](const std::string& place) { return reached_.count(place) != 0; });
}

// In the shop, while buying or selling has not been reached, a visit's presses after the shop has opened: the
// shop's commands run left to right (buy, sell, settle). Selling takes the sell list, one more of its first
// entry, back, on to the settlement and confirm; buying takes the buy list, down to its second entry (the potion,
// which the start money pays for), one more, back, right twice and confirm. Visits take turns while both are
// missing (a hero who holds nothing to sell still buys). After the presses random play goes on.
std::optional<std::uint16_t> Soak::shop_buttons() {
  const game::menu::MenuSession* session = game::menu::menu_context().session;
  if (session == nullptr || session->menu_type != game::menu::kMenuTypeShop) {
    shop_frames_ = 0;
    return std::nullopt;
  }
  if (shop_frames_++ == 0) ++shop_visits_;
  const bool buy = reached_.count("shop: buy") == 0;
  const bool sell = reached_.count("shop: sell") == 0;
  if (!buy && !sell) return std::nullopt;
  const RoleButtons roles = live_buttons();
  const std::uint16_t confirm = roles.confirm;
  const std::uint16_t cancel = roles.cancel;
  const std::vector<std::uint16_t> selling{pad::kRight, confirm, pad::kRight, cancel, pad::kRight, confirm};
  const std::vector<std::uint16_t> buying{confirm, pad::kDown, pad::kRight, cancel, pad::kRight, pad::kRight, confirm};
  const std::vector<std::uint16_t>& presses = sell && (!buy || shop_visits_ % 2 == 1) ? selling : buying;
  constexpr std::uint64_t kOpen = 150;  // the shop's files are read and its page drawn
  constexpr std::uint64_t kStep = 14;
  constexpr std::uint64_t kHold = 4;
  if (shop_frames_ < kOpen) return 0;
  const std::uint64_t at = shop_frames_ - kOpen;
  if (at / kStep >= presses.size()) return std::nullopt;
  return at % kStep < kHold ? presses[at / kStep] : 0;
}

// In a fight, while a spell of the fixture's party has not been cast, the presses of one cast, once a fight, soon
// after the members take orders. Each press is chosen from what the battle shows when it is made, since random
// play before it may have moved the controlled member, turned the command ring or moved the spell menu's cursor
// (both are kept through the fight): with another member controlled, the menu button starts choosing the member
// and right steps until the caster is controlled, then the button again ends the choice; the command ring opens,
// turns to Spell and confirm opens the list; right or left steps the cursor to the spell's place and confirm takes
// it; confirm orders it on the target. Mira knows the bolt first and learns the shot spell second at level 2; Cass
// knows the flash first. Fights take turns among the spells missing; after the presses random play goes on.
std::optional<std::uint16_t> Soak::cast_buttons() {
  if (program_ != game::kProgramKindBattle || gb::battle_globals().state != gb::kStateFight) {
    cast_frames_ = 0;
    return std::nullopt;
  }
  struct Cast {
    int spell, character, place;
  };
  // Mira is party word 2, Cass party word 3.
  static constexpr std::array<Cast, 3> kCasts{{{test::kGameBolt, 2, 0}, {test::kGameShotSpell, 2, 1}, {test::kGameFlash, 3, 0}}};
  std::vector<Cast> missing;
  for (const Cast& c : kCasts) {
    if (spells_.count(c.spell) == 0 && knows_spell_at(c.character, c.place)) missing.push_back(c);
  }
  if (cast_frames_++ == 0) {
    ++cast_battles_;
    cast_stage_ = CastStage::kMember;
    cast_active_ = false;
  }
  if (missing.empty()) return std::nullopt;
  const Cast& cast = missing[static_cast<std::size_t>(cast_battles_) % missing.size()];
  constexpr std::uint64_t kOrders = 120;  // the members take orders
  constexpr std::uint64_t kStep = 30;
  constexpr std::uint64_t kHold = 4;
  constexpr std::uint64_t kMostPresses = 24;
  constexpr std::uint64_t kCastWait = 900;  // how long an ordered spell may charge before random play goes on
  if (cast_frames_ < kOrders) return std::nullopt;
  const std::uint64_t at = cast_frames_ - kOrders;
  if (at % kStep == 0) {
    // A step's press is held to its end even when it is the one that ends the presses.
    cast_active_ = cast_stage_ != CastStage::kOrdered && cast_stage_ != CastStage::kDone && at / kStep < kMostPresses;
    if (cast_active_) {
      cast_spell_ = cast.spell;
      cast_press_ = next_cast_press(party_slot(cast.character), cast.place);
    }
  }
  if (cast_active_) return at % kStep < kHold ? cast_press_ : 0;
  if (cast_stage_ == CastStage::kOrdered) {
    // The pad keeps still while the member charges the ordered spell, so that random presses do not give the
    // member another order or end the fight first.
    if (spells_.count(cast_spell_) == 0 && cast_frames_ - cast_ordered_at_ < kCastWait) return 0;
    cast_stage_ = CastStage::kDone;
  }
  return std::nullopt;
}

// The press that brings the battle's command input one step nearer to ordering the spell at `place` of the
// member in battle slot `caster`.
std::uint16_t Soak::next_cast_press(int caster, int place) {
  const auto [confirm, cancel, ring] = live_buttons();
  const gb::PlayerControl* control = gb::player_control_state();
  const int controlled = gb::battle_globals().controlled_slot;
  switch (control->mode) {
    case gb::kControlFree:
      // Once the target choice closed, the order stands; the caster carries it out once another member is the
      // controlled one, so the button starts choosing that member.
      if (cast_stage_ == CastStage::kTarget) cast_stage_ = CastStage::kHandBack;
      if (cast_stage_ == CastStage::kHandBack) return cancel;
      return controlled != caster ? cancel : ring;
    case gb::kControlCommandInput:
      // Choosing the controlled member; after the list it chooses a spell's target among the party.
      if (cast_stage_ == CastStage::kTarget) return confirm;
      if (cast_stage_ == CastStage::kHandBack) {
        if (controlled == caster) return pad::kRight;
        cast_stage_ = CastStage::kOrdered;
        cast_ordered_at_ = cast_frames_;
        return cancel;
      }
      return controlled != caster ? pad::kRight : cancel;
    case gb::kControlCommandRing:
      // A ring random play opened for another member closes first. Up or left turns the ring to the next slot,
      // right or down to the one before.
      if (controlled != caster) return cancel;
      if (control->ring_slot == gb::kRingSpell) return confirm;
      return control->ring_slot == 3 ? pad::kLeft : pad::kRight;
    case gb::kControlMenu: {
      gb::ListMenu* menu = gb::open_list_menu();
      if (menu == nullptr || menu->phase != 1) return 0;
      const auto* spells = dynamic_cast<const gb::SpellMenu*>(menu);
      if (spells == nullptr || controlled != caster) return cancel;
      if (spells->spell_at(place) == 0) {
        // Not castable after all: leave the list and let random play go on.
        cast_stage_ = CastStage::kDone;
        return cancel;
      }
      const int index = menu->column + 2 * menu->row;
      if (index != place) return index < place ? pad::kRight : pad::kLeft;
      cast_stage_ = CastStage::kTarget;
      return confirm;
    }
    case gb::kControlTargetSelect:
      cast_stage_ = CastStage::kTarget;
      return confirm;
    default:
      return 0;
  }
}

std::uint16_t Soak::escape_buttons() {
  ++escape_frame_;
  if (escape_frame_ % 10 >= 3) return 0;
  const std::uint64_t tap = escape_frame_ / 10;
  if (menu_.escaping()) {
    const RoleButtons buttons = live_buttons();
    const std::uint16_t confirm = buttons.confirm;
    const std::uint16_t cancel = buttons.cancel;
    const std::uint64_t third = std::max<std::uint64_t>(options_.escape_frames / 3, 1);
    if (escape_frame_ / third == 0) return cancel;
    if (escape_frame_ / third >= 2) return tap % 10 == 9 ? cancel : pad::kUp;
    constexpr std::array<int, 8> kTurn{0, 0, 1, 2, 3, 4, 5, 2};  // cancel, down, confirm, start, up, right
    const std::array<std::uint16_t, 6> roles{cancel, pad::kDown, confirm, pad::kStart, pad::kUp, pad::kRight};
    return roles[static_cast<std::size_t>(kTurn[tap % kTurn.size()])];
  }
  return tap % 2 == 0 ? pad::kStart : pad::kCross;
}

const char* escape_presses(const std::string& what) {
  return what == "the title" ? "start and confirm"
                              : "cancel; cancel, cancel, down, confirm, start, up, right and confirm; nine ups and cancel";
}

void Soak::note_escape(EscapeWatch::Step step, std::uint64_t frames, const std::string& what,
                       const std::string& state) {
  switch (step) {
    case EscapeWatch::Step::kAttempt:
      escape_frame_ = 0;
      std::printf("[soak] frame %llu: %s not left by random input for %llu vblanks; pressing %s (%s)\n",
                  static_cast<unsigned long long>(frame_), what.c_str(), static_cast<unsigned long long>(frames),
                  escape_presses(what), state.c_str());
      std::fflush(stdout);
      break;
    case EscapeWatch::Step::kHang:
      add("hang", what + " was not left by random input nor by " + std::to_string(options_.escape_frames) +
                      " vblanks of " + escape_presses(what) + " (" + state + ")",
          true);
      break;
    default:
      break;
  }
}

void Soak::watch_program() {
  const EscapeWatch::Step step = title_.step(program_ == game::kProgramKindTitle ? 1 : 0);
  note_escape(step, title_.frames(), "the title", program_name(program_));
}

void Soak::watch_battle() {
  gb::BattleGlobals& g = gb::battle_globals();
  const bool in_battle = program_ == game::kProgramKindBattle;
  // A battle moves toward its end while its state or some fighter's hit points change: a slow fight by random
  // input can last minutes and still end. The key of a battle standing still mixes the encounter, the battle's
  // state and every fighter's hit points; the whole battle has a ceiling of its own besides.
  std::uint64_t still = 0;
  std::uint64_t whole = 0;
  if (in_battle) {
    still = 0xCBF29CE484222325u;
    const auto mix = [&still](std::int64_t v) { still = (still ^ static_cast<std::uint64_t>(v)) * 0x100000001B3u; };
    mix(g.encounter);
    mix(g.state);
    const auto hit_points = [&mix](const auto& list) {
      for (const gb::Unit* unit : list) {
        if (unit != nullptr) mix(unit->stats != nullptr ? unit->stats->s32(gb::kStatsHpNow) : -1);
      }
    };
    hit_points(g.party_units);
    hit_points(g.enemy_units);
    still |= 1;  // never the key of no state
    whole = (std::uint64_t{1} << 32) + g.encounter;
  }
  if (battle_.step(static_cast<std::int64_t>(still))) {
    add("hang", "battle of encounter " + std::to_string(g.encounter) + " stood still (state and hit points) for " +
                    std::to_string(battle_.frames()) + " vblanks (" + battle_text() + ")",
        true);
  }
  if (battle_whole_.step(static_cast<std::int64_t>(whole))) {
    add("hang", "battle of encounter " + std::to_string(g.encounter) + " still on after " +
                    std::to_string(battle_whole_.frames()) + " vblanks (" + battle_text() + ")",
        true);
  }
  const bool sprite_pool = in_battle && gb::sprite_at(0) != nullptr;
  // Each battle builds its pool anew: the injected leak starts again with it.
  if (!sprite_pool || gb::sprite_at(0) != leak_pool_) {
    leak_pool_ = sprite_pool ? gb::sprite_at(0) : nullptr;
    leaked_sprites_.fill(false);
  }
  if (sprite_pool && injected(Injection::Kind::kSpriteLeak)) {
    const Injection& leak = *injection(Injection::Kind::kSpriteLeak);
    for (int i = static_cast<int>(std::min<std::uint64_t>(leak.a, gb::kSpritePoolSize)); i < gb::kSpritePoolSize; ++i) {
      const auto n = static_cast<std::size_t>(i);
      if (gb::sprite_at(i)->kind == 0 && !leaked_sprites_[n]) {
        leaked_sprites_[n] = true;
        break;
      }
    }
  }
  int sprites = 0;
  int scene_sprites = 0;
  for (int i = 0; sprite_pool && i < gb::kSpritePoolSize; ++i) {
    const int taken = gb::sprite_at(i)->kind != 0 || leaked_sprites_[static_cast<std::size_t>(i)] ? 1 : 0;
    sprites += taken;
    scene_sprites += i >= gb::kSpriteSceneFirst ? taken : 0;
  }
  pool_step(0, sprite_pool, sprites);
  pool_step(1, sprite_pool, scene_sprites);
  int shots = 0;
  const bool shot_pool = in_battle && gb::shot_at(0) != nullptr;
  // A shot spell makes shots instead of taking a cast slot, so the soak knows its cast by the kind of shot only
  // that spell spawns: the shot spell's bolts.
  static_assert(test::kGameShotSpell == 1, "the bolts are spell 1's");
  for (unsigned i = 0; shot_pool && i < static_cast<unsigned>(gb::kShotPoolSize); ++i) {
    const std::uint16_t kind = gb::shot_at(i)->kind;
    shots += kind != 0 ? 1 : 0;
    if (kind == gb::kSpell1BoltKind) spells_.insert(test::kGameShotSpell);
  }
  pool_step(2, shot_pool, shots);
  const std::span<gb::Particle> particles = in_battle ? gb::particle_pool() : std::span<gb::Particle>();
  pool_step(3, !particles.empty(),
            static_cast<int>(std::count_if(particles.begin(), particles.end(),
                                           [](const gb::Particle& p) { return p.kind != 0; })));
  leaked_tasks_ = in_battle && injected(Injection::Kind::kTaskLeak) ? leaked_tasks_ + 1 : 0;
  pool_step(4, in_battle, static_cast<int>(std::min<std::uint64_t>(g.task_count + leaked_tasks_, gb::kTaskSlots)));
  pool_step(5, in_battle,
            static_cast<int>(std::count_if(g.window_slots.begin(), g.window_slots.end(),
                                           [](const gb::DrawList* list) { return list != nullptr; })));
  leaked_packet_bytes_ = in_battle && injected(Injection::Kind::kPacketLeak)
                            ? leaked_packet_bytes_ + injection(Injection::Kind::kPacketLeak)->a
                            : 0;
  const std::int64_t scene = gb::scene_packet_bytes() + static_cast<std::int64_t>(leaked_packet_bytes_);
  pool_step(6, in_battle,
            scene + 256 > gb::kScenePacketBudget ? 100 : static_cast<int>(scene * 100 / gb::kScenePacketBudget));
  if (!in_battle) {
    last_item_time_ = 0;
    return;
  }
  for (const gb::Unit* unit : g.enemy_units) {
    if (unit != nullptr) enemy_kinds_.insert(demangled(typeid(*unit)));
  }
  for (int slot = 0; slot < 2; ++slot) {
    if (const gb::SpellCast* cast = gb::spell_cast_in_slot(slot); cast != nullptr) {
      spells_.insert(cast->spell_id);
      if (cast->handler_row >= 0) spell_modules_.insert(cast->handler_row);
    }
  }
  if (g.item_effect_ticks > last_item_time_) ++battle_item_uses_;
  last_item_time_ = g.item_effect_ticks;
}

// The share of the menus' video memory held by allocations, in percent (100 once a request for a rectangle would
// not fit, whatever is left in smaller pieces), or -1 before the menu areas exist. The allocator splits its areas
// into records without losing any, so the records' whole area is the areas' size.
int menu_vram_percent() {
  std::int64_t whole = 0;
  std::int64_t held = 0;
  for (const game::menu::VramSlot& slot : game::menu::vram_slots()) {
    if ((slot.flags & game::menu::kVramSlotInUse) == 0) continue;
    const std::int64_t area = std::int64_t{slot.w} * slot.h;
    whole += area;
    if ((slot.flags & game::menu::kVramSlotFree) == 0) held += area;
  }
  if (whole <= 0) return -1;
  return static_cast<int>(held * 100 / whole);
}

// The battle's state for a hang report: the flow, the members (state, out or not) and the sprites that are in use
// past the overlay's slots (which the end check waits on).
std::string battle_text() {
  const gb::BattleGlobals& g = gb::battle_globals();
  std::string text = "state " + std::to_string(g.state) + ", outcome " + std::to_string(g.outcome) + ", flags " +
                     std::to_string(g.flags) + ", end timer " + std::to_string(g.end_timer) + ", fight frames " +
                     std::to_string(g.fight_frames) + ", casts " + std::to_string(gb::casts_running()) +
                     ", item time " + std::to_string(g.item_effect_ticks) + ", controlled " +
                     std::to_string(g.controlled_slot) + ", all flee " + std::to_string(g.all_flee) + ", unreachable " +
                     std::to_string(g.unreachable_note) + ", freeze " + std::to_string(g.unit_freeze) + ", hit stop " +
                     std::to_string(g.hit_stop) + ", cut-in " + std::to_string(g.cut_in) + "; members";
  const auto units = [&text](const auto& list) {
    for (const gb::Unit* unit : list) {
      if (unit == nullptr) continue;
      text += " " + demangled(typeid(*unit)) + " at " + std::to_string(unit->x >> 12) + "," +
              std::to_string(unit->z >> 12) + " state " + std::to_string(unit->state) + " action " +
              std::to_string(unit->action) + " order " + std::to_string(unit->order) + " stop " +
              std::to_string(unit->stop_timer) + " blocked " + std::to_string(unit->blocked_ticks) + " target " +
              std::to_string(unit->target != nullptr ? unit->target->slot : -1) + " hp " +
              std::to_string(unit->stats != nullptr ? unit->stats->s32(gb::kStatsHpNow) : -1) +
              (gb::unit_is_out(unit) ? " out" : "") + ",";
    }
  };
  units(g.party_units);
  text += "; enemies";
  units(g.enemy_units);
  // Sprites in use by kind: how many, how many of them move (live) and how many draw from a set of their own.
  std::map<int, std::array<int, 3>> kinds;
  for (int i = 24; i < gb::kSpritePoolSize; ++i) {
    const gb::Sprite* sprite = gb::sprite_at(i);
    if (sprite == nullptr || sprite->kind == 0) continue;
    std::array<int, 3>& k = kinds[sprite->kind];
    ++k[0];
    k[1] += (sprite->motion & gb::kSpriteLive) != 0 ? 1 : 0;
    k[2] += sprite->sprite_set != nullptr ? 1 : 0;
  }
  text += "; sprites in use by kind (live, with a set)";
  for (const auto& [kind, k] : kinds) {
    text += " " + std::to_string(kind) + "x" + std::to_string(k[0]) + " (" + std::to_string(k[1]) + ", " +
            std::to_string(k[2]) + ")";
  }
  int shots = 0;
  for (unsigned i = 0; gb::shot_at(i) != nullptr; ++i) shots += gb::shot_at(i)->kind != 0 ? 1 : 0;
  return text + "; shots " + std::to_string(shots);
}

void Soak::watch_field() {
  gf::Field* field = program_ == game::kProgramKindField ? gf::field_instance() : nullptr;
  const gf::FieldContext& c = gf::field_context();
  std::int64_t wait_key = 0;
  if (field != nullptr) {
    if (c.leader.valid()) maps_.insert(c.leader.u16(gf::leader::kCurrentMap));
    // A script waiting on the camp menu is watched as the menu is.
    if (const gf::ScriptCtx* vm = gf::script_vm();
        vm != nullptr && vm->wait_state != gf::kWaitNone && vm->wait_state != gf::kWaitCampMenu) {
      wait_key = (static_cast<std::int64_t>(c.leader.u16(gf::leader::kCurrentMap)) << 8) + vm->wait_state;
    }
    if (frame_ % 60 == 0 && c.inventory_block.size() >= gf::inv::kBlockBytes) {
      for (std::size_t i = 0; i < 1024; ++i) {
        const std::uint16_t entry = c.inventory_block.u16(gf::inv::kEntries + 2 * i);
        if (gf::inventory_entry_count(entry) > 0) items_.insert(gf::inventory_entry_id(entry));
      }
    }
  }
  if (wait_.step(wait_key)) {
    const gf::ScriptCtx* vm = gf::script_vm();
    add("hang", "the field script on map " + std::to_string(wait_key >> 8) + " has waited in wait state " +
                    std::to_string(wait_key & 0xFF) + " for " + std::to_string(wait_.frames()) +
                    " vblanks of random input (wait argument " + std::to_string(vm != nullptr ? vm->wait_arg : -1) +
                    ", field state " + std::to_string(field != nullptr ? field->state : -1) + ")",
        true);
  }
  const gf::EffectPool& effects = gf::effect_pool();
  int records = 0;
  for (int i = 0; field != nullptr && effects.records && i < effects.record_count; ++i) {
    records += effects.records[static_cast<std::size_t>(i)].kind != gf::fx_kind::kFree ? 1 : 0;
  }
  pool_step(7, field != nullptr && effects.record_count > 0, records);
  pool_step(8, field != nullptr, gf::field_task_count());
  int windows = 0;
  for (int n = 0; field != nullptr && n < gf::kMsgWindowCount; ++n) windows += gf::msg_window(n) != nullptr ? 1 : 0;
  pool_step(9, field != nullptr && gf::msg_system() != nullptr, windows);
  const gf::FieldRenderContext* render = field != nullptr ? gf::field_render_context() : nullptr;
  int prim = 0;
  if (render != nullptr && render->prim_limit > 0) {
    prim = render->prim_used + 64 > render->prim_limit ? 100 : static_cast<int>(render->prim_used * 100 / render->prim_limit);
  }
  pool_step(10, render != nullptr && render->prim_limit > 0, prim);
}

// The open menu's page machine for a hang report.
std::string menu_text() {
  const game::menu::MenuContext& m = game::menu::menu_context();
  if (m.session == nullptr) return "no menu";
  std::string text = "type " + std::to_string(m.session->menu_type) + " page " +
                     std::to_string(m.session->current_page);
  if (m.runtime != nullptr && m.runtime->pages) {
    const game::menu::MenuPages& pages = *m.runtime->pages;
    text += ", page machine page " + std::to_string(pages.page) + " phase " + std::to_string(pages.phase) +
            " stack " + std::to_string(pages.top) + ", input off " + std::to_string(m.runtime->input_off);
  }
  text += ", video memory " + std::to_string(menu_vram_percent()) + "%";
  // The game header's button assignment (confirm, cancel, then the others), which the player may change.
  const gf::BlockView header = live_header();
  if (header.valid()) {
    text += ", buttons";
    for (std::size_t i = 0; i < 8; ++i) text += " " + std::to_string(header.u16(2 * i));
  }
  return text;
}

void Soak::watch_menu() {
  const game::menu::MenuSession* session = game::menu::menu_context().session;
  if (session != nullptr) {
    menu_pages_.insert("type " + std::to_string(session->menu_type) + " page " + std::to_string(session->current_page));
  }
  const EscapeWatch::Step step = menu_.step(session != nullptr ? 1 + session->menu_type : 0);
  note_escape(step, menu_.frames(), "a menu", menu_text());
  const int allocated = menu_vram_percent();
  pool_step(13, session != nullptr && allocated >= 0, allocated);
}

void Soak::watch_buffers() {
  const psyq::FrameBuffers& buffers = psyq::frame_buffers();
  const int pools = static_cast<int>(std::count_if(buffers.pools.begin(), buffers.pools.end(),
                                                   [](const psyq::PacketPool& p) { return p.buffers[0] != nullptr; }));
  const int slots = static_cast<int>(std::count_if(buffers.ot_slots.begin(), buffers.ot_slots.end(),
                                                   [](const psyq::OtSlot& s) { return !s.tables[0].empty(); }));
  pool_step(11, true, pools);
  pool_step(12, true, slots);
}

// The state memory is judged in: the program, with the field's map or the battle's encounter, and the open menu.
// The title after the game has been played is a state of its own: by then the run holds what play loads once and
// keeps (the program images read, the field's render buffers), which the title at boot does not.
constexpr std::uint64_t kTitleAfterPlay = std::uint64_t{1} << 32;

std::uint64_t memory_state(int program, bool played) {
  std::uint64_t key = static_cast<std::uint64_t>(program + 1) << 40;
  if (program == game::kProgramKindTitle && played) key += kTitleAfterPlay;
  if (program == game::kProgramKindField && gf::field_instance() != nullptr && gf::field_context().leader.valid()) {
    key += std::uint64_t{gf::field_context().leader.u16(gf::leader::kCurrentMap)} << 16;
  }
  if (program == game::kProgramKindBattle) key += static_cast<std::uint64_t>(gb::battle_globals().encounter & 0xFFFF) << 16;
  // Each menu page reads files of its own.
  if (const game::menu::MenuSession* session = game::menu::menu_context().session; session != nullptr) {
    key += 1u + session->menu_type + (static_cast<std::uint64_t>(session->current_page & 0xFF) << 8);
  }
  return key;
}

std::string memory_state_text(std::uint64_t key) {
  const int program = static_cast<int>(key >> 40) - 1;
  std::string text = program_name(program);
  if ((key & kTitleAfterPlay) != 0) text += " after play";
  const std::uint64_t place = (key >> 16) & 0xFFFF;
  if (program == game::kProgramKindField) text += " map " + std::to_string(place);
  if (program == game::kProgramKindBattle) text += " encounter " + std::to_string(place);
  if ((key & 0xFF) != 0) {
    text += " menu type " + std::to_string((key & 0xFF) - 1) + " page " + std::to_string((key >> 8) & 0xFF);
  }
  return text;
}

void Soak::watch_memory() {
  if (frame_ % 60 != 0) return;
  // The title keeps what each of its screens read for the rest of the run: that is not judged.
  std::size_t kept = 0;
  if (program_ == game::kProgramKindTitle) {
    const game::title::TitleContext& t = game::title::title_context();
    for (const std::size_t size : {t.title_picture.capacity(), t.new_game_data.capacity(), t.sound_test_data.capacity(),
                                   t.load_data.capacity(), t.prologue_music.capacity()}) {
      kept += size;
    }
  }
  const std::size_t used = memory_in_use();
  if (memory_.sample(frame_, memory_state(program_, returns_to_title_ > 0), used > kept ? used - kept : 0)) {
    add("memory keeps growing", "in " + memory_state_text(memory_.largest_growth_key()) + " the lowest use of the last " +
                                    std::to_string(options_.memory_window) + " vblanks is " +
                                    std::to_string(memory_.found_level() >> 10) + " KiB, " +
                                    std::to_string((memory_.found_level() - memory_.found_base()) >> 10) +
                                    " KiB above its lowest before (" + std::to_string(memory_.found_base() >> 10) +
                                    " KiB)",
        false);
  }
}

// The faults the soak fakes on purpose (--inject), each on the vblank it belongs to.
void Soak::inject() {
  if (injected(Injection::Kind::kNoLeader) && program_ == game::kProgramKindField && gf::field_instance() != nullptr) {
    const gf::BlockView globals = gf::field_context().script_globals;
    if (globals.fits(0x10, 2)) globals.set_u16(0x10, 0xFFFF);
  }
  if (const Injection* leak = injection(Injection::Kind::kMemoryLeak); leak != nullptr && leak->a > 0) {
    leaked_memory_.push_back(std::make_unique<char[]>(leak->a));
    std::memset(leaked_memory_.back().get(), 1, leak->a);
  }
  if (const Injection* steps = injection(Injection::Kind::kMemorySteps);
      steps != nullptr && steps->a > 0 && frame_ > 0 && frame_ % steps->b == 0) {
    leaked_memory_.push_back(std::make_unique<char[]>(steps->a));
    std::memset(leaked_memory_.back().get(), 1, steps->a);
  }
  if (injected(Injection::Kind::kEndlessBattle) && program_ == game::kProgramKindBattle) {
    for (gb::Unit* unit : gb::battle_globals().enemy_units) {
      if (unit != nullptr && unit->stats != nullptr) unit->stats->set_s32(gb::kStatsHpNow, unit->stats->s32(gb::kStatsHpMax));
    }
  }
  if (const Injection* line = injection(Injection::Kind::kLogLine); line != nullptr && frame_ == line->a) {
    runtime::log_printf("[loader] read of entry %d (%d bytes) failed\n", 99999, 0);
  }
}

void Soak::read_log() {
  std::string text;
  {
    const std::lock_guard<std::mutex> lock(g_log_mutex);
    const std::size_t end = g_log_text.rfind('\n');
    if (end == std::string::npos) return;
    text = g_log_text.substr(0, end + 1);
    g_log_text.erase(0, end + 1);
  }
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    const std::string_view line(text.data() + at, end - at);
    if (log_line_is_finding(line)) add("log report", std::string(line), false);
    at = end + 1;
  }
}

// Progress while input flows, outside the states that have a watch of their own (menus, script waits, the title,
// the credits, escape attempts): in the field the map, the field state, the controlled leader and the tile it
// stands on; in a battle the battle state, the member in hand, the fighters' hit points and where they stand.
void Soak::watch_progress() {
  std::uint64_t key = 0;
  int control = 0;
  int map = -1;
  const auto mix = [&key](std::int64_t value) {
    key = (key ^ static_cast<std::uint64_t>(value)) * 0x100000001B3u;
  };
  const bool own_watch = game::menu::menu_context().session != nullptr || escaping();
  if (!own_watch && program_ == game::kProgramKindField && gf::field_instance() != nullptr) {
    const gf::FieldContext& c = gf::field_context();
    const gf::ScriptCtx* vm = gf::script_vm();
    if (c.leader.valid() && c.script_globals.valid() && (vm == nullptr || vm->wait_state == gf::kWaitNone)) {
      key = 0xCBF29CE484222325u;
      map = c.leader.u16(gf::leader::kCurrentMap);
      control = c.script_globals.s16(0x10);
      std::int32_t x = 0, z = 0;
      // Asked only while the actors exist: without them (a map or battle hand-over) the service would report
      // itself not wired, a line of the soak's own making.
      if (control >= 0 && gf::service_guard_actors()) {
        const gf::FxPoint at = gf::actor_get_position(control);
        x = at.x.raw;
        z = at.z.raw;
      }
      for (const std::int64_t v : {std::int64_t{1}, std::int64_t{map}, std::int64_t{gf::field_instance()->state},
                                   std::int64_t{control}, std::int64_t{x >> 12}, std::int64_t{z >> 12}}) {
        mix(v);
      }
    }
  } else if (!own_watch && program_ == game::kProgramKindBattle) {
    const gb::BattleGlobals& g = gb::battle_globals();
    key = 0xCBF29CE484222325u;
    for (const std::int64_t v : {std::int64_t{2}, std::int64_t{g.state}, std::int64_t{g.controlled_slot}}) mix(v);
    const auto units = [&mix](const auto& list) {
      for (const gb::Unit* unit : list) {
        if (unit == nullptr) continue;
        mix(unit->x >> 12);
        mix(unit->z >> 12);
        mix(unit->stats != nullptr ? unit->stats->s32(gb::kStatsHpNow) : -1);
      }
    };
    units(g.party_units);
    units(g.enemy_units);
  }
  if (key == 0) {
    progress_.step(0, last_mask_);
    return;
  }
  key |= 1;  // never the key of no state
  if (progress_.step(key, last_mask_)) {
    const std::string frames = std::to_string(progress_.frames());
    if (program_ == game::kProgramKindField && control < 0) {
      add("no progress", "no controlled leader on map " + std::to_string(map) + " for " + frames +
                             " vblanks of input, and no script waiting", true);
    } else if (program_ == game::kProgramKindField) {
      add("no progress", "map " + std::to_string(map) + ", field state and the leader's place unchanged for " +
                             frames + " vblanks of input", true);
    } else {
      add("no progress", "battle state, fighters' hit points and places unchanged for " + frames +
                             " vblanks of input (" + battle_text() + ")", true);
    }
  }
}

void Soak::reach(const std::string& place) { reached_.emplace(place, frame_); }

std::string read_whole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The places of the game this run reached: programs, menus by kind, what was bought, sold, saved, dropped, ridden.
void Soak::watch_reach() {
  const game::menu::MenuSession* session = game::menu::menu_context().session;
  const int menu = session != nullptr ? session->menu_type : -1;
  if (program_ == game::kProgramKindField) reach("field");
  if (program_ == game::kProgramKindBattle) reach("battle");
  if (program_ == game::kProgramKindField && menu == game::menu::kMenuTypeMain) {
    reach("camp menu");
    reach("camp page " + std::to_string(session->current_page));
  }
  if (menu == game::menu::kMenuTypeShop) reach("shop");
  if (menu == game::menu::kMenuTypeSave) reach(program_ == game::kProgramKindTitle ? "title's Load" : "save page");
  gf::Field* field = program_ == game::kProgramKindField ? gf::field_instance() : nullptr;
  // Boarding starts from free play on the world map (its arrival runs world states of its own).
  const int field_state = field != nullptr ? field->state : -1;
  if (last_map_ == test::kGameWorldMap && last_field_state_ == 0 && field_state == gf::world_state::kBoard) {
    reach("vehicle");
  }
  last_field_state_ = field_state;
  for (const int spell : spells_) reach("spell " + std::to_string(spell));
  if (field == nullptr || frame_ % 30 != 0) return;
  const gf::FieldContext& c = gf::field_context();
  if (c.leader.valid()) last_map_ = c.leader.u16(gf::leader::kCurrentMap);
  if (c.inventory_block.size() < gf::inv::kBlockBytes) return;
  int total = 0;
  for (std::size_t i = 0; i < 1024; ++i) total += gf::inventory_entry_count(c.inventory_block.u16(gf::inv::kEntries + 2 * i));
  // A won battle that left more items than there were before it dropped some.
  if (won_last_battle_ && total_before_battle_ >= 0 && total > total_before_battle_) reach("item drop");
  won_last_battle_ = false;
  if (menu == game::menu::kMenuTypeShop) {
    if (shop_total_ >= 0 && total > shop_total_) reach("shop: buy");
    if (shop_total_ >= 0 && total < shop_total_) reach("shop: sell");
    shop_total_ = total;
  } else {
    shop_total_ = -1;
  }
  inventory_total_ = total;
  if (frame_ % 600 == 0 && !card_at_start_.empty() && read_whole(options_.card1) != card_at_start_) reach("a save");
}

void Soak::status_line() const {
  std::string text = std::string("[soak] frame ") + std::to_string(frame_) + " " + program_name(program_);
  if (program_ == game::kProgramKindField && gf::field_instance() != nullptr) {
    const gf::FieldContext& c = gf::field_context();
    const gf::ScriptCtx* vm = gf::script_vm();
    std::int32_t x = 0, z = 0;
    const int slot = c.script_globals.s16(0x10) >= 0 ? c.script_globals.s16(0x10) : 0;
    // The actor services are asked only while actors exist (asked without them, they report it in the log).
    std::int32_t view_x = 0, view_y = 0;
    if (gf::service_guard_actors()) {
      const gf::FxPoint at = gf::actor_get_position(slot);
      x = at.x.raw;
      z = at.z.raw;
      view_x = gf::actor_get_view_x(slot);
      view_y = gf::actor_get_view_y(slot);
    }
    text += " map " + std::to_string(c.leader.u16(gf::leader::kCurrentMap)) + " leader at " + std::to_string(x >> 12) +
            "," + std::to_string(z >> 12) + " view " + std::to_string(view_x) + "," + std::to_string(view_y) +
            " regions " + std::to_string(gf::walk_regions().count) +
            " field state " + std::to_string(gf::field_instance()->state) + " wait " +
            std::to_string(vm != nullptr ? vm->wait_state : -1) + " control " +
            std::to_string(c.script_globals.s16(0x10)) + " encounter rate " +
            std::to_string(c.field_state.u8(gf::fs::kEncounterRate)) + " walked " +
            std::to_string(c.field_state.s32(gf::fs::kWalkCounter) >> 12) + " encounter at " +
            std::to_string(c.field_state.s32(gf::fs::kEncounterAt) >> 12);
  }
  if (!router_.goal().empty()) text += " route to " + router_.goal();
  if (program_ == game::kProgramKindBattle) text += " " + battle_text();
  if (game::menu::menu_context().session != nullptr) text += " menu " + menu_text();
  std::printf("%s\n", text.c_str());
  std::fflush(stdout);
}

// The places of the fixture game a run must reach.
std::vector<std::string> reach_places() {
  std::vector<std::string> places{"field",   "battle",     "camp menu", "shop",       "shop: buy",   "shop: sell",
                                  "save page", "a save",   "title's Load", "vehicle", "game over", "story battle",
                                  "credits", "item drop"};
  for (const test::GameSpell& spell : test::kGameSpells) places.push_back("spell " + std::to_string(spell.id));
  return places;
}

void Soak::report(double seconds) {
  const auto join = [](const auto& values) {
    std::string text;
    for (const auto& v : values) {
      if (!text.empty()) text += ", ";
      if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::string>) {
        text += v;
      } else {
        text += std::to_string(v);
      }
    }
    return text.empty() ? std::string("none") : text;
  };
  std::string programs;
  for (const auto& [name, count] : programs_) programs += (programs.empty() ? "" : ", ") + name + " x" + std::to_string(count);
  std::string outcomes;
  for (const auto& [name, count] : outcomes_) outcomes += (outcomes.empty() ? "" : ", ") + name + " " + std::to_string(count);
  std::printf("[soak] seed %llu: %llu frames in %.1f s, %.0f frames per second\n",
              static_cast<unsigned long long>(options_.seed), static_cast<unsigned long long>(frame_), seconds,
              seconds > 0 ? static_cast<double>(frame_) / seconds : 0.0);
  std::printf("[soak]   programs: %s; back to the title %d times\n", programs.c_str(), returns_to_title_);
  std::printf("[soak]   left only by an escape attempt: menus %d, title %d; routes walked: %d\n", menu_.escapes(),
              title_.escapes(), router_.attempts());
  std::printf("[soak]   maps: %s\n", join(maps_).c_str());
  std::printf("[soak]   menu pages: %s\n", join(menu_pages_).c_str());
  std::printf("[soak]   spells cast: %s (handler rows %s)\n", join(spells_).c_str(), join(spell_modules_).c_str());
  std::printf("[soak]   items held: %s; items used in battle: %d\n", join(items_).c_str(), battle_item_uses_);
  std::printf("[soak]   enemy kinds: %s\n", join(enemy_kinds_).c_str());
  std::printf("[soak]   battles: %d (%s)\n", battles_, outcomes.empty() ? "none" : outcomes.c_str());
  for (const PoolWatch& p : pools_) {
    std::printf("[soak]   high water %-28s %5d of %5d; full %llu vblanks, longest %llu\n", p.name().c_str(),
                p.high_water(), p.capacity(), static_cast<unsigned long long>(p.frames_full()),
                static_cast<unsigned long long>(p.longest_full()));
  }
  std::printf("[soak]   memory in use: peak %zu MiB; the most a state's low point rose: %zu KiB (%s)\n",
              memory_.peak() >> 20, memory_.largest_growth() >> 10,
              memory_.largest_growth() > 0 ? memory_state_text(memory_.largest_growth_key()).c_str() : "none");
  // The reach table: each place of the game with the first vblank it was reached at. A run of the full length
  // that missed a place the game holds reports it.
  const double minutes = seconds / 60.0;
  const bool judged = minutes >= options_.reach_minutes;
  std::printf("[soak]   reach (%s):\n", judged ? "every place must be reached" : "a short run: misses are not findings");
  for (const std::string& place : reach_places()) {
    const auto it = reached_.find(place);
    if (it != reached_.end()) {
      std::printf("[soak]     %-16s at frame %llu\n", place.c_str(), static_cast<unsigned long long>(it->second));
    } else {
      std::printf("[soak]     %-16s MISSED\n", place.c_str());
      if (judged) add("place not reached", place + " was not reached in " + std::to_string(frame_) + " vblanks", false);
    }
  }
  std::string pages;
  for (const auto& [place, frame] : reached_) {
    if (place.rfind("camp page ", 0) == 0) pages += (pages.empty() ? "" : ", ") + place.substr(10);
  }
  std::printf("[soak]     camp pages: %s\n", pages.empty() ? "none" : pages.c_str());
  std::printf("[soak] seed %llu: %zu finding(s)\n", static_cast<unsigned long long>(options_.seed), findings_.size());
  for (const Finding& f : findings_) {
    std::printf("[soak]   %s at frame %llu: %s; replay: scripts/soak.sh --seed %llu --frames %llu\n", f.kind.c_str(),
                static_cast<unsigned long long>(f.frame), f.text.c_str(),
                static_cast<unsigned long long>(options_.seed), static_cast<unsigned long long>(f.frame + 1));
  }
  std::fflush(stdout);
}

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
