// The soak's run: the observer that the game calls once a vblank, its pad, its watches and what it reached.
#pragma once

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
#include "game/battle/units/party_tactics.h"
#include "game/battle/units/party_unit.h"
#include "game/battle/units/player_control.h"
#include "game/field/core/field_context.h"
#include "game/field/core/field_program.h"
#include "game/field/core/field_tasks.h"
#include "game/field/fx/fx_pool.h"
#include "game/field/party/inventory.h"
#include "game/field/party/party_records.h"
#include "game/field/script/script_vm.h"
#include "game/field/script/vm_services.h"
#include "game/field/text/msg_system.h"
#include "game/field/world/walk_regions.h"
#include "game/field/world_map/world_states.h"
#include "game/menu/camp/camp_root.h"
#include "game/menu/camp/creation_page.h"
#include "game/menu/camp/items_page.h"
#include "game/menu/camp/picture_page.h"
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
#include <sanitizer/common_interface_defs.h>
// g++ ships no allocator_interface.h, though its sanitizer runtime has the function the memory watch reads.
#if __has_include(<sanitizer/allocator_interface.h>)
#include <sanitizer/allocator_interface.h>
#else
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif
#endif
#include "tests/soak/soak_options.h"

namespace kv::soak {

namespace gb = game::battle;
namespace gf = game::field;

// What the crash reporters print: kept in plain atomics, since they run in a signal handler or the sanitizer's
// death callback.
extern std::atomic<std::uint64_t> g_seed;
extern std::atomic<std::uint64_t> g_frame;
// The program the run is in (the game's kinds).
extern int g_program;

struct Finding {
  std::string kind;
  std::uint64_t frame = 0;
  std::string text;
};

/// The name of a program kind in the report.
const char* program_name(int kind);
/// The name of a battle outcome in the report.
const char* outcome_name(int outcome);
/// A class's name without the game's namespaces.
std::string demangled(const std::type_info& type);
/// Bytes of memory the program holds (the sanitizer's count of live allocations in the sanitizer build).
std::size_t memory_in_use();
/// The soak game's places a route can walk to, and the doors between its maps.
std::vector<RouteGoal> soak_route_goals();
std::vector<RouteDoor> soak_route_doors();
/// The places of the fixture game a run must reach.
std::vector<std::string> reach_places();
/// Keeps what the game logs for the soak to read at its next vblank.
void log_sink(runtime::LogLevel level, const char* text, std::size_t length);
/// The battle's and the open menu's state for a hang report.
std::string battle_text();
std::string menu_text();
std::string read_whole(const std::filesystem::path& path);
/// The share of the menus' video memory held by allocations, in percent; -1 before the menu areas exist.
int menu_vram_percent();
/// The presses an escape attempt makes from `what` ("the title" or "a menu"), in words.
const char* escape_presses(const std::string& what);
/// The state memory is judged in, and its name in a report.
std::uint64_t memory_state(int program, bool played);
std::string memory_state_text(std::uint64_t key);
/// The game header as the field bound it, while the field or the battle runs.
gf::BlockView live_header();

// The confirm, cancel and menu buttons as the game header assigns them (the pad's defaults outside the field and
// the battle, or while a role has no button).
struct RoleButtons {
  std::uint16_t confirm, cancel, menu;
};
RoleButtons live_buttons();
/// The party slot (0-7) of the member with party word `word` while the field or the battle runs; -1 otherwise.
int party_slot(int word);
/// Whether the member with party word `word` is in the party and has learned the spell at `place` of its list.
bool knows_spell_at(int word, int place);
/// Whether the member with party word `word` is in the party and has a level in field skill `skill`.
bool knows_skill(int word, int skill);
/// Whether every member in the party's front slots has HP left, while the field runs.
bool front_members_standing();
/// The inventory slot holding the fixture's antidote while the field runs (the camp menu over it too) and the party
/// holds one; -1 otherwise.
int antidote_slot();

class Soak {
 public:
  Soak(const Options& options, std::chrono::steady_clock::time_point started)
      : options_(options),
        started_(started),
        pad_(options.seed),
        battle_(options.battle_bound),
        battle_whole_(options.battle_ceiling),
        acts_(options.act_bound, options.quiet_fight_bound, options.drop_bound),
        wait_(options.wait_bound),
        menu_(options.menu_bound, options.escape_frames),
        title_(options.title_bound, options.escape_frames),
        progress_(options.progress_bound, options.input_window),
        climb_(options.climb_growth, options.climb_settle, options.climb_window, options.climb_windows,
               options.climb_step),
        walk_(options.walk_bound),
        memory_(options.memory_window, options.memory_growth, options.memory_settle) {
    // A run started in a battle or on a map begins in that program, announced before the soak sees program
    // switches (the title takes the short cut to the map before its first vblank).
    if (!options.battle.empty() || options.map >= 0) {
      program_ = options.map >= 0 ? game::kProgramKindField : game::kProgramKindBattle;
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
    } else if (const std::optional<std::uint16_t> camp = camp_buttons(); camp.has_value()) {
      mask = *camp;
    } else if (const std::optional<std::uint16_t> shop = shop_buttons(); shop.has_value()) {
      mask = *shop;
    } else if (const std::optional<std::uint16_t> page = camp_page_buttons(); page.has_value()) {
      mask = *page;
    } else if (const std::optional<std::uint16_t> load = load_buttons(); load.has_value()) {
      mask = *load;
    } else if (const std::optional<std::uint16_t> cast = cast_buttons(); cast.has_value()) {
      mask = *cast;
    } else if (const std::optional<std::uint16_t> lose = lose_buttons(); lose.has_value()) {
      mask = *lose;
    } else if (const std::optional<std::uint16_t> push = push_buttons(); push.has_value()) {
      mask = *push;
    } else if (const std::optional<std::uint16_t> route = route_buttons(); route.has_value()) {
      mask = *route;
    } else {
      // Random presses, less the buttons the fight's goal keeps out.
      mask = pad_.next() & static_cast<std::uint16_t>(~fight_withheld());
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
  std::optional<std::uint16_t> camp_buttons();
  std::optional<std::uint16_t> camp_page_buttons();
  /// Whether the leader is free to walk: the field with a controlled leader, no menu and no script wait.
  [[nodiscard]] bool free_play() const;
  /// The map and the spot (whole units) of the controlled leader; asked only in free play.
  [[nodiscard]] RouteLeader leader_place() const;
  std::optional<std::uint16_t> cast_buttons();
  /// The buttons random presses leave out in a fight the run means to play to its end.
  [[nodiscard]] std::uint16_t fight_withheld() const;
  /// Whether the run means to lose the fight under way (the deadly formation's, once a save is made).
  [[nodiscard]] bool losing() const;
  /// The presses that walk the controlled member up to the deadly formation's knight while the fight is to be lost.
  std::optional<std::uint16_t> lose_buttons();
  /// The presses that send the member nearest a standing enemy at it once a fight has stood still for half the
  /// progress watch's bound, until a blow lands.
  std::optional<std::uint16_t> push_buttons();
  std::uint16_t cursor_step(std::size_t wanted) const;
  /// Confirm taps on the title's load screen until a save has been loaded from it.
  std::optional<std::uint16_t> load_buttons();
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
  void watch_acts();
  /// The findings of the liveness watch's last step, for the fight numbered `fight`.
  void report_acts(unsigned found, std::uint64_t fight);
  void watch_field();
  void watch_menu();
  void watch_buffers();
  void note_escape(EscapeWatch::Step step, std::uint64_t frames, const std::string& what, const std::string& state);
  void watch_memory();
  void watch_progress();
  void watch_walk();
  void watch_reach();
  void reach(const std::string& place);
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
  LivenessWatch acts_;       // a side of a fight that can act and does not
  std::uint64_t fights_ = 0;   // fights begun in the run (the fight under way is number fights_)
  bool in_fight_ = false;      // the battle under way is in its fight state
  std::array<std::uint8_t, 12> fighter_states_{};   // each fighter's state at the last look (party 0-3, enemies)
  std::array<std::uint8_t, 12> fighter_actions_{};  // and its action
  std::array<std::int64_t, 2> side_hit_points_{};  // each side's hit points at the last look
  StuckWatch wait_;
  EscapeWatch menu_;
  EscapeWatch title_;
  std::vector<PoolWatch> pools_;
  ProgressWatch progress_;
  ClimbWatch climb_;
  WalkWatch walk_;
  bool camp_opened_ = false;  // a start in the camp menu has opened it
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
  int inventory_total_ = -1;       // items held, counted every 30 vblanks in the field
  int shop_total_ = -1;            // items held when last counted in the shop
  std::uint64_t shop_frames_ = 0;  // vblanks of the shop visit under way
  std::uint64_t cast_frames_ = 0;  // vblanks of the battle's fight under way
  int cast_battles_ = 0;           // fights in which a cast was tried
  enum class CastStage { kMember, kTarget, kHandBack, kOrdered, kDone };
  CastStage cast_stage_ = CastStage::kMember;  // how far this fight's cast has come
  std::uint16_t cast_press_ = 0;               // the press of the cast's current step
  bool cast_active_ = false;                   // whether the current step's press is the cast's
  int cast_spell_ = 0;                         // the spell this fight's presses order
  std::uint64_t cast_ordered_at_ = 0;          // cast_frames_ when the order was given
  bool pushing_ = false;                       // a member is being sent at an enemy of a fight that stood still
  std::uint64_t push_hit_points_ = 0;          // the fighters' hit points when it was sent
  std::uint64_t push_from_ = 0;                // the vblank it was sent
  std::uint64_t push_given_up_ = 0;            // the fight (fights_) in which a push gave up; 0 none
  unsigned push_passed_over_ = 0;              // members (bit per slot) whose pushed target proved unreachable
  bool push_stuck_ = false;                    // no standing member is left to send
  int push_aims_ = 0;                          // cursor presses toward the pushed enemy in this target choice
  std::int16_t unreachable_timer_ = 0;         // the battle's unreachable notice timer at the last vblank
  bool refusal_seen_ = false;                  // an order was refused as unreachable since the push last looked
  std::int64_t push_fight_from_ = 0;           // the fight frames when it was sent
  std::uint64_t push_spot_ = 0;                // where the sent member last stood while walking
  std::uint64_t push_spot_at_ = 0;             // the vblank it came there
  int shop_visits_ = 0;
  int camp_page_ = -1;                  // the camp menu's page at the last look (-1 outside the main kind)
  std::uint64_t camp_page_frames_ = 0;  // vblanks on that page
  int camp_target_ = -1;                // the page the camp menu's visit goes for (-1 none)
  std::uint64_t camp_presses_from_ = 0;  // the vblank on the root page its fixed presses begin (0 not yet)
  int total_before_battle_ = -1;  // items held when the last battle began
  bool won_last_battle_ = false;
  bool talked_ = false;                 // the town's talker has spoken in the game under way
  bool story_won_ = false;              // and the story battle has been won in it
  bool creation_ready_ = false;         // and its party holds the specialties that open pages 15 and 16
  std::uint64_t title_load_frame_ = 0;  // the last vblank the title's load screen was open (0: never)
  std::string card_at_start_;
};
}  // namespace kv::soak
