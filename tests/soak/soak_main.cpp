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
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "disc/code_module.h"
#include "game/battle/core/battle_globals.h"
#include "game/battle/effects/particles.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/scene/model_render.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/spells/spell_cast.h"
#include "game/battle/units/member_status.h"
#include "game/field/core/field_context.h"
#include "game/field/core/field_program.h"
#include "game/field/core/field_tasks.h"
#include "game/field/fx/fx_pool.h"
#include "game/field/party/inventory.h"
#include "game/field/script/script_vm.h"
#include "game/field/script/vm_services.h"
#include "game/field/text/msg_system.h"
#include "game/field/world/walk_regions.h"
#include "game/menu/framework/menu_context.h"
#include "game/menu/framework/menu_session.h"
#include "game/menu/framework/menu_vram.h"
#include "psyq/frame_buffers.h"
#include "runtime/host/program_loop.h"
#include "runtime/host/runtime.h"
#include "runtime/startup/startup.h"
#include "tests/soak/soak_discs.h"
#include "tests/soak/soak_pad.h"
#include "tests/soak/soak_watch.h"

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
  std::uint64_t wait_bound = 3600;
  std::uint64_t menu_bound = 7200;
  std::uint64_t title_bound = 18000;
  std::uint64_t escape_frames = 1800;
  std::uint64_t pool_bound = 1800;
  std::uint64_t memory_window = 18000;
  std::size_t memory_growth = 32u << 20;
};

void usage(const char* program) {
  std::fprintf(stderr,
               "usage: %s [--seed S] [--frames N | --minutes M] [--folder DIR] [--keep] [--battle F:S] [--status-every N]\n"
               "          [--presses-from F --presses-to G]\n"
               "          [--battle-bound N] [--wait-bound N] [--menu-bound N] [--title-bound N] [--escape N]\n"
               "          [--pool-bound N] [--memory-window N] [--memory-growth BYTES]\n"
               "Plays the fixture game with a random pad seeded by S; bounds are in vblanks. Exits 1 on a finding.\n"
               "--status-every N prints the program, map, leader and script state every N vblanks; --presses-from and\n"
               "--presses-to print each press between those vblanks with the same state. --battle F:S starts the game\n"
               "in formation F's battle on stage S instead of at boot.\n",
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
    if (arg == "--minutes") {
      char* end = nullptr;
      const std::string text(value);
      options.minutes = std::strtod(text.c_str(), &end);
      if (end == text.c_str() || *end != '\0' || options.minutes <= 0) return false;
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
    } else if (arg == "--wait-bound") {
      options.wait_bound = number;
    } else if (arg == "--menu-bound") {
      options.menu_bound = number;
    } else if (arg == "--title-bound") {
      options.title_bound = number;
    } else if (arg == "--escape") {
      options.escape_frames = number;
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

std::string battle_text();
std::string menu_text();
int menu_vram_percent();

// The program the run is in (the game's kinds); kept here for the helpers below.
int g_program = game::kProgramKindTitle;

// The game header as the field bound it, while the field or the battle runs (outside them the view may name a
// block a game over has freed).
gf::BlockView live_header() {
  if (g_program != game::kProgramKindField && g_program != game::kProgramKindBattle) return {};
  return gf::field_context().header_block;
}

class Soak {
 public:
  Soak(const Options& options, std::chrono::steady_clock::time_point started)
      : options_(options),
        started_(started),
        pad_(options.seed),
        battle_(options.battle_bound),
        wait_(options.wait_bound),
        menu_(options.menu_bound, options.escape_frames),
        title_(options.title_bound, options.escape_frames),
        memory_(options.memory_window, options.memory_growth) {
    // A run started in a battle begins in the battle program, announced before the soak sees program switches.
    if (!options.battle.empty()) {
      program_ = game::kProgramKindBattle;
      g_program = program_;
    }
    const std::uint64_t b = options.pool_bound;
    pools_.emplace_back("battle sprite pool", gb::kSpritePoolSize, b);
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
    const std::uint16_t mask = escaping() ? escape_buttons() : pad_.next();
    if (mask != 0 && mask != last_mask_ && frame_ >= options_.presses_from && frame_ <= options_.presses_to) {
      std::printf("[soak] press 0x%04x:", mask);
      status_line();
    }
    last_mask_ = mask;
    return mask;
  }

  void observe();
  void program_switched(int kind);
  void battle_ended(int encounter, int outcome);
  void game_stopped(int code) {
    if (code != 0) add("game stopped", "korvane's start-up and loop returned " + std::to_string(code), false);
  }

  void report(double seconds) const;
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
  void status_line() const;
  [[nodiscard]] bool escaping() const { return menu_.escaping() || title_.escaping(); }
  std::uint16_t escape_buttons();
  PoolWatch& pool(std::size_t index) { return pools_[index]; }
  void pool_step(std::size_t index, bool present, int used);

  Options options_;
  std::chrono::steady_clock::time_point started_;
  RandomPad pad_;
  std::uint16_t last_mask_ = 0;
  std::uint64_t escape_frame_ = 0;
  std::uint64_t frame_ = 0;
  bool hooks_wrapped_ = false;
  void (*next_program_switched_)(int) = nullptr;
  void (*next_battle_ended_)(int, int) = nullptr;
  int program_ = game::kProgramKindTitle;

  StuckWatch battle_;
  StuckWatch wait_;
  EscapeWatch menu_;
  EscapeWatch title_;
  std::vector<PoolWatch> pools_;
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
  program_ = kind;
  g_program = kind;
  ++programs_[program_name(kind)];
  if (next_program_switched_ != nullptr) next_program_switched_(kind);
}

void Soak::battle_ended(int encounter, int outcome) {
  ++battles_;
  ++outcomes_[outcome_name(outcome)];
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
  watch_program();
  watch_battle();
  watch_field();
  watch_menu();
  watch_buffers();
  watch_memory();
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
std::uint16_t Soak::escape_buttons() {
  ++escape_frame_;
  if (escape_frame_ % 10 >= 3) return 0;
  const std::uint64_t tap = escape_frame_ / 10;
  if (menu_.escaping()) {
    const gf::BlockView header = live_header();
    const std::uint16_t confirm = header.valid() && header.u16(0) != 0 ? header.u16(0) : pad::kCross;
    const std::uint16_t cancel = header.valid() && header.u16(2) != 0 ? header.u16(2) : pad::kCircle;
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
  // The key of a battle: never 0 (no state), whatever the encounter number.
  constexpr std::int64_t kBattleKey = std::int64_t{1} << 32;
  if (battle_.step(in_battle ? kBattleKey + g.encounter : 0)) {
    add("hang", "battle of encounter " + std::to_string(g.encounter) + " still on after " +
                    std::to_string(battle_.frames()) + " vblanks (" + battle_text() + ")",
        true);
  }
  int sprites = 0;
  const bool sprite_pool = in_battle && gb::sprite_at(0) != nullptr;
  for (int i = 0; sprite_pool && i < gb::kSpritePoolSize; ++i) sprites += gb::sprite_at(i)->kind != 0 ? 1 : 0;
  pool_step(0, sprite_pool, sprites);
  int shots = 0;
  const bool shot_pool = in_battle && gb::shot_at(0) != nullptr;
  for (unsigned i = 0; shot_pool && i < static_cast<unsigned>(gb::kShotPoolSize); ++i) {
    shots += gb::shot_at(i)->kind != 0 ? 1 : 0;
  }
  pool_step(1, shot_pool, shots);
  const std::span<gb::Particle> particles = in_battle ? gb::particle_pool() : std::span<gb::Particle>();
  pool_step(2, !particles.empty(),
            static_cast<int>(std::count_if(particles.begin(), particles.end(),
                                           [](const gb::Particle& p) { return p.kind != 0; })));
  pool_step(3, in_battle, g.task_count);
  pool_step(4, in_battle,
            static_cast<int>(std::count_if(g.window_slots.begin(), g.window_slots.end(),
                                           [](const gb::DrawList* list) { return list != nullptr; })));
  const std::int32_t scene = gb::scene_packet_bytes();
  pool_step(5, in_battle,
            scene + 256 > gb::kScenePacketBudget ? 100 : static_cast<int>(std::int64_t{scene} * 100 / gb::kScenePacketBudget));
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
  pool_step(6, field != nullptr && effects.record_count > 0, records);
  pool_step(7, field != nullptr, gf::field_task_count());
  int windows = 0;
  for (int n = 0; field != nullptr && n < gf::kMsgWindowCount; ++n) windows += gf::msg_window(n) != nullptr ? 1 : 0;
  pool_step(8, field != nullptr && gf::msg_system() != nullptr, windows);
  const gf::FieldRenderContext* render = field != nullptr ? gf::field_render_context() : nullptr;
  int prim = 0;
  if (render != nullptr && render->prim_limit > 0) {
    prim = render->prim_used + 64 > render->prim_limit ? 100 : static_cast<int>(render->prim_used * 100 / render->prim_limit);
  }
  pool_step(9, render != nullptr && render->prim_limit > 0, prim);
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
  pool_step(12, session != nullptr && allocated >= 0, allocated);
}

void Soak::watch_buffers() {
  const psyq::FrameBuffers& buffers = psyq::frame_buffers();
  const int pools = static_cast<int>(std::count_if(buffers.pools.begin(), buffers.pools.end(),
                                                   [](const psyq::PacketPool& p) { return p.buffers[0] != nullptr; }));
  const int slots = static_cast<int>(std::count_if(buffers.ot_slots.begin(), buffers.ot_slots.end(),
                                                   [](const psyq::OtSlot& s) { return !s.tables[0].empty(); }));
  pool_step(10, true, pools);
  pool_step(11, true, slots);
}

void Soak::watch_memory() {
  if (frame_ % 60 != 0) return;
  if (memory_.sample(frame_, memory_in_use())) {
    const std::vector<std::size_t>& floors = memory_.floors();
    std::string trail;
    for (const std::size_t f : floors) trail += (trail.empty() ? "" : ", ") + std::to_string(f >> 10) + " KiB";
    add("memory keeps growing", "the lowest use of each window of " + std::to_string(options_.memory_window) +
                                    " vblanks: " + trail,
        false);
  }
}

void Soak::status_line() const {
  std::string text = std::string("[soak] frame ") + std::to_string(frame_) + " " + program_name(program_);
  if (program_ == game::kProgramKindField && gf::field_instance() != nullptr) {
    const gf::FieldContext& c = gf::field_context();
    const gf::ScriptCtx* vm = gf::script_vm();
    std::int32_t x = 0, y = 0, z = 0;
    const int slot = c.script_globals.s16(0x10) >= 0 ? c.script_globals.s16(0x10) : 0;
    gf::actor_get_position(slot, x, y, z);
    text += " map " + std::to_string(c.leader.u16(gf::leader::kCurrentMap)) + " leader at " + std::to_string(x >> 12) +
            "," + std::to_string(z >> 12) + " view " + std::to_string(gf::actor_get_view_x(slot)) + "," +
            std::to_string(gf::actor_get_view_y(slot)) + " regions " + std::to_string(gf::walk_regions().count) +
            " field state " + std::to_string(gf::field_instance()->state) + " wait " +
            std::to_string(vm != nullptr ? vm->wait_state : -1) + " control " +
            std::to_string(c.script_globals.s16(0x10)) + " encounter rate " +
            std::to_string(c.field_state.u8(gf::fs::kEncounterRate)) + " walked " +
            std::to_string(c.field_state.s32(gf::fs::kWalkCounter) >> 12) + " encounter at " +
            std::to_string(c.field_state.s32(gf::fs::kEncounterAt) >> 12);
  }
  if (program_ == game::kProgramKindBattle) text += " " + battle_text();
  if (game::menu::menu_context().session != nullptr) text += " menu " + menu_text();
  std::printf("%s\n", text.c_str());
  std::fflush(stdout);
}

void Soak::report(double seconds) const {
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
  std::printf("[soak]   left only by an escape attempt: menus %d, title %d\n", menu_.escapes(), title_.escapes());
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
  std::string floors;
  for (const std::size_t f : memory_.floors()) floors += (floors.empty() ? "" : " ") + std::to_string(f >> 20);
  std::printf("[soak]   memory in use: peak %zu MiB; lowest of each window (MiB): %s\n", memory_.peak() >> 20,
              floors.empty() ? "none" : floors.c_str());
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

  Soak soak(options, started);
  Soak::instance() = &soak;
  runtime::Runtime& runtime = runtime::runtime_instance();
  runtime.pad_source = [] { return Soak::instance()->pad_buttons(); };
  runtime.vblank_observer = [] { Soak::instance()->observe(); };
  install_crash_reports();
  if (frame_limit > 0) {
    std::printf("[soak] seed %llu: %llu vblanks\n", static_cast<unsigned long long>(options.seed),
                static_cast<unsigned long long>(frame_limit));
  } else {
    std::printf("[soak] seed %llu: %.1f minutes\n", static_cast<unsigned long long>(options.seed), options.minutes);
  }
  std::fflush(stdout);

  const int code = runtime::korvane_main(static_cast<int>(argv_game.size() - 1), argv_game.data());
  soak.game_stopped(code);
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
