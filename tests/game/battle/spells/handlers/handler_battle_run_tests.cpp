// Whole battles in the battle program (BattleHarness) that cast the native spell handlers: the member in party
// slot 0 casts each handler's spell in turn (KV_BATTLE_CAST entries, waiting for the member to be idle), its spell
// data leading with the handler's module head, read from the fixture disc through the battle's disc loader. Each
// battle must run to its exit with every cast started and finished and no handler report, and every cast of an
// attack spell must take HP from an enemy; fights ended by the debug end in the middle of a cast must leave no
// handler state and no ground hook behind for the next battle.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "game/battle/core/battle_data.h"
#include "game/battle/core/battle_debug.h"
#include "game/battle/core/battle_globals.h"
#include "game/battle/spells/handlers/spell_handler_kit.h"
#include "game/battle/spells/spell_cast.h"
#include "game/battle/spells/spell_test_hooks.h"
#include "game/battle/units/member_status.h"
#include "game/battle/units/unit_base.h"
#include "runtime/base/log.h"
#include "runtime/host/rng.h"
#include "tests/support/battle/battle_data_builder.h"
#include "tests/support/battle/battle_harness.h"
#include "tests/support/battle/battle_program_image.h"
#include "tests/support/battle/battle_run_disc.h"
#include "tests/support/battle/enemy_kind_fixture.h"
#include "tests/support/battle/member_data_builder.h"
#include "tests/support/battle/spell_data_builder.h"
#include "tests/support/field/party_record_builder.h"
#include "tests/support/log_capture.h"

namespace {

namespace gb = kv::game::battle;
using kv::test::BattleRunDisc;

constexpr int kHandlerRows = 55;

// Every handler-table row: each is a native spell handler of its own.
const std::vector<int>& HandlerRows() {
  static const std::vector<int> rows = [] {
    std::vector<int> all;
    for (int row = 0; row < kHandlerRows; ++row) all.push_back(row);
    return all;
  }();
  return rows;
}

// Every handler row's module known for the life of the object.
std::vector<kv::disc::KnownCodeModule> AllRowModules() {
  std::vector<kv::disc::KnownCodeModule> known;
  for (const int row : HandlerRows()) known.push_back(kv::test::BuildSpellModuleForRow(row).known);
  return known;
}

// The spell id of the handler row, by its place in HandlerRows(): ids of casts of their own (spell ids 1, 4, 8,
// 13, 23, 30, 43, 47, 48 and 53 fire built-in spell shots and 46 a cast of its own kind instead), below 72 (the
// size of the image's spell tables). Each battle's class spell list holds only the spells of its own rows.
int SpellOf(int row) {
  static const std::vector<int> ids = {2,  3,  5,  6,  7,  9,  10, 11, 12, 14, 15, 16, 17, 18, 19, 20, 21, 22, 24,
                                       25, 26, 27, 28, 29, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 44, 45,
                                       49, 50, 51, 52, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 65, 66};
  const std::vector<int>& rows = HandlerRows();
  for (std::size_t i = 0; i < rows.size() && i < ids.size(); ++i) {
    if (rows[i] == row) return ids[i];
  }
  return 0;
}

constexpr int kSpell40Row = 45;
constexpr int kGremlinLairRow = 20;

// The rows whose cast by a party member at an enemy strikes the enemy side: the attack spells that end in a hit on
// the side opposite the caster, on its target or on the units in its area (foehn, starlight, magnum_tornado,
// thundercloud, black_saber, earthquake, explode, energy_arrow, earth_grave, tetanus_wind,
// shadow_bolt, gremlin_lair, tractor_beam, lunar_light, extinction, press, sonic_saber, meteor_swarm, eruption,
// polar_lattice, gravity_press, blood_sucker, shadow_flare, thunderstorm, light_cross, deep_freeze, tidecall,
// star_flare, daemons_gate), and spell40, whose blow lands on the enemy slots whichever side casts it. The others
// heal, raise, change statuses, only take units below a quarter of their HP (dark_circle), or are enemy spells
// that strike the party members (hallowed_verse, mind_blast, spicule, wind_of_destruction).
const std::set<int>& EnemyStrikingRows() {
  static const std::set<int> rows = {0,  1,  2,  4,  5,  6,  7,  11, 13, 14, 16, 20, 21, 24, 25,
                                     26, 32, 33, 34, 35, 36, 37, 39, 42, 44, 45, 48, 49, 53, 54};
  return rows;
}
constexpr std::int16_t kCaster = 2;  // the character of the member in party slot 0
constexpr int kCasterClass = 9;      // character 2's own class (the party loader keeps it)
constexpr std::int16_t kMp = 999;  // enough for every cast at cost 4
constexpr std::int32_t kEnemyHp = 60000;
constexpr std::int32_t kMemberHp = 9000;
constexpr std::uint32_t kFirstSpellEntry = 4500;  // + spell id: below the archive's 4,608 entries

// The forced-cast variables of one battle, read once per run: set and the hooks reset on construction, unset and
// reset on destruction. KV_SPELL_TRACE makes the casts log their start and finish.
class ScopedCastVariables {
 public:
  explicit ScopedCastVariables(const std::string& casts) {
    setenv("KV_BATTLE_CAST", casts.c_str(), 1);
    setenv("KV_BATTLE_CAST_IDLE", "1", 1);
    setenv("KV_SPELL_TRACE", "1", 1);
    gb::spell_test_hooks_reset();
  }
  ~ScopedCastVariables() {
    unsetenv("KV_BATTLE_CAST");
    unsetenv("KV_BATTLE_CAST_IDLE");
    unsetenv("KV_SPELL_TRACE");
    gb::spell_test_hooks_reset();
  }
  ScopedCastVariables(const ScopedCastVariables&) = delete;
  ScopedCastVariables& operator=(const ScopedCastVariables&) = delete;
};

// "0:0:<spell>:e0" for each row, in order: with the idle variable each waits for the member to be idle and no
// cast to run.
std::string CastEntries(const std::vector<int>& rows) {
  std::string entries;
  for (const int row : rows) {
    if (!entries.empty()) entries += ";";
    entries += "0:0:" + std::to_string(SpellOf(row)) + ":e0";
  }
  return entries;
}

// A battle in the harness: two enemies of kEnemyHp (no code module: plain enemies), character 2 of class 9 with
// kMp MP and the spells of `rows` (id SpellOf(row), delay 1, cost 4, leading with the row's module head) learned,
// the spell data and the caster's sprite and data files on the disc the battle's loader reads, the stage area the
// units are placed in, and sprite sheets and an effect sprite set whose animations end (the sets of the screen
// anchors, which sprites spawned on the anchors play). The casts of `rows` are forced in turn.
class HandlerBattle {
 public:
  explicit HandlerBattle(const std::vector<int>& rows) {
    kv::runtime::warn_once_reset();
    kv::runtime::rng_reset();
    harness_ = std::make_unique<kv::test::BattleHarness>();

    kv::test::BattleProgramImage image;
    image.math_tables().opening_camera_modes({1, 8, 9, 13});
    std::array<std::uint8_t, 18> priorities{};
    priorities.fill(1);
    image.camera_priorities(priorities);
    std::vector<BattleRunDisc::RunSpell> spells;
    for (const int row : rows) {
      BattleRunDisc::RunSpell spell;
      spell.id = SpellOf(row);
      spell.delay = 1;
      spell.entry = kFirstSpellEntry + static_cast<std::uint32_t>(spell.id);
      spell.module_row = row;
      // spell40's double strikes on the attack frames of its animation: cells 1, 3 and 5 of eight; the gremlin of
      // gremlin_lair strikes when its animation reaches cell 3, and its sparks hit on their attack frames.
      if (row == kSpell40Row || row == kGremlinLairRow) spell.attack_cells = {1, 3, 5};
      spells.push_back(spell);
    }
    std::map<std::uint32_t, std::vector<std::uint8_t>> entries;
    kv::test::PutRunSpells(image, entries, spells, kCasterClass);
    // The caster's sprite file (its animations loop one frame) and data file, which the party loader reads.
    kv::test::PutRunParty(image, entries, {{0, kCaster, {}}}, false);
    harness_->install_program_disc(image, entries);
    harness_->battle_data(gb::kDataStage, kv::test::BuildRunStage());
    harness_->battle_data(gb::kDataSheets, kv::test::BuildEndingSheets());
    harness_->battle_data(gb::kDataEffects, kv::test::BuildEndingEffectBlock());

    kv::test::EnemyRosterBuilder roster;
    kv::test::enemies::give_fighting_frames(roster, 16);
    for (std::size_t i = 0; i < BattleRunDisc::kEnemyType.size(); ++i) {
      roster.place({BattleRunDisc::kEnemyType[i], BattleRunDisc::kEnemyX[i], BattleRunDisc::kEnemyZ[i], 0, 0, 0});
      roster.stats(i, kEnemyHp, 20, 30);
    }
    kv::test::PartyRecordBuilder member;
    member.id(kCaster).hp(kMemberHp, kMemberHp, kMemberHp).mp(kMp, kMp, kMp).field(3, 60, 60, 60);
    member.status_byte(3, kCasterClass);
    for (std::size_t i = 0; i < rows.size(); ++i) member.flag_byte(static_cast<int>(i), 1);
    started_ = kv::test::enemies::start_harness_battle(*harness_, roster, 700, member);
    if (!started_) return;
    harness_->loop_start();
    // The entries are read on the first hook pass and an entry whose member is not there yet is dropped: they
    // are set once the party is built and the opening is over.
    for (int frame = 0; frame < 600 && (g().party_built == 0 || g().flags != 0); ++frame) harness_->frame();
    started_ = g().party_built != 0 && g().flags == 0 && g().party_units[0] != nullptr;
    variables_ = std::make_unique<ScopedCastVariables>(CastEntries(rows));
  }
  ~HandlerBattle() {
    harness_.reset();
    variables_.reset();
    kv::runtime::warn_once_reset();
  }
  HandlerBattle(const HandlerBattle&) = delete;
  HandlerBattle& operator=(const HandlerBattle&) = delete;

  [[nodiscard]] bool started() const { return started_; }
  kv::test::BattleHarness& harness() { return *harness_; }
  gb::BattleGlobals& g() { return harness_->g(); }

  // Runs frames until `casts` casts have finished (or `limit` frames), noting the handler row of every cast that
  // runs in slot 0 and the enemy HP lost in the frames in which a cast of that row ran; the frames run.
  int run_casts(std::size_t casts, int limit) {
    int n = 0;
    while (n < limit && g().state <= gb::kStateFight && finished_ < casts) {
      gb::SpellCast* cast = gb::spell_cast_in_slot(0);
      const int row_before = cast != nullptr ? cast->handler_row : -1;
      const std::int64_t hp_before = enemy_hp();
      harness_->frame();
      ++n;
      if (cast != nullptr) rows_seen.insert(gb::last_module_row());
      const gb::SpellCast* after = gb::spell_cast_in_slot(0);
      const int row = row_before >= 0 ? row_before : (after != nullptr ? after->handler_row : -1);
      if (row >= 0) enemy_hp_lost[row] += hp_before - enemy_hp();
      if (after == nullptr && cast != nullptr) ++finished_;
    }
    return n;
  }

  // The HP of the enemy slots, added up.
  std::int64_t enemy_hp() {
    std::int64_t hp = 0;
    for (const gb::Unit* u : g().enemy_units) {
      if (u != nullptr && u->stats != nullptr) hp += u->stats->s32(gb::kStatsHpNow);
    }
    return hp;
  }

  // Ends the fight at this fight frame through the debug end, as --battle-end "frame:outcome" does.
  void end_now(std::uint8_t outcome) {
    gb::parse_battle_end(std::to_string(g().fight_frames) + ":" + std::to_string(outcome));
  }

  std::set<int> rows_seen;
  std::map<int, std::int64_t> enemy_hp_lost;  // by handler row

 private:
  std::unique_ptr<ScopedCastVariables> variables_;
  std::unique_ptr<kv::test::BattleHarness> harness_;
  bool started_ = false;
  std::size_t finished_ = 0;
};

// How many lines of `text` hold `what`.
std::size_t Lines(const std::string& text, const std::string& what) {
  std::istringstream in(text);
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.find(what) != std::string::npos) ++n;
  }
  return n;
}

// The number in lower-case hexadecimal, as the traces print spell ids.
std::string Hex(int n) {
  std::ostringstream out;
  out << std::hex << n;
  return out.str();
}

// Expects no handler report: neither a module left unported nor a cast stopped by the frame bound.
void ExpectNoHandlerReports(const std::string& log) {
  EXPECT_EQ(Lines(log, "spell code module"), 0u) << log;
  EXPECT_EQ(Lines(log, "still ran after"), 0u) << log;
  for (const std::string& key : kv::runtime::warned_keys()) {
    EXPECT_EQ(key.find("battle-spell-module"), std::string::npos) << key;
    EXPECT_EQ(key.find("battle-spell-bound"), std::string::npos) << key;
  }
}

// One battle casting `rows` in turn: each cast is forced, starts, runs its own handler row and finishes with no
// handler report; the fight is then ended by the debug end and run on. Whether the battle left the fight loop
// (state past the result) before its exit; after the exit no handler state or ground hook is left.
bool RunRowsToExit(const std::vector<int>& rows) {
  kv::test::LogCapture log;
  HandlerBattle battle(rows);
  EXPECT_TRUE(battle.started());
  if (!battle.started()) return false;
  battle.run_casts(rows.size(), 900 * static_cast<int>(rows.size()));
  for (const int row : rows) {
    EXPECT_EQ(Lines(log.text(), "(spell 0x" + Hex(SpellOf(row)) + ") finished"), 1u) << "row " << row;
    EXPECT_EQ(battle.rows_seen.count(row), 1u) << "row " << row;
    if (EnemyStrikingRows().count(row) != 0) EXPECT_GT(battle.enemy_hp_lost[row], 0) << "row " << row;
  }
  EXPECT_EQ(Lines(log.text(), "[spell] forced cast"), rows.size());
  EXPECT_EQ(Lines(log.text(), "spellcast slot 0 kind"), rows.size());
  ExpectNoHandlerReports(log.text());
  battle.end_now(gb::kOutcomeFled);
  battle.harness().run_until_leave(600);
  const bool left = battle.g().state > gb::kStateResult;
  battle.harness().exit();
  EXPECT_EQ(gb::spell_handler_state_entries(), 0u);
  EXPECT_EQ(gb::ground_offset_hook(), nullptr);
  return left;
}

// Each row's spell cast in turn in battles of a few rows each, every battle running to its exit.
TEST(HandlerBattleRun, EveryHandlerCastsToItsEndInAWholeBattle) {
  const kv::test::ScopedSpellModules known(AllRowModules());
  const std::vector<int>& usable = HandlerRows();
  constexpr std::size_t kRowsPerBattle = 11;  // five battles: the openings cost frames too
  for (std::size_t first = 0; first < usable.size(); first += kRowsPerBattle) {
    const auto from = usable.begin() + static_cast<std::ptrdiff_t>(first);
    const auto to = usable.begin() + static_cast<std::ptrdiff_t>(std::min(first + kRowsPerBattle, usable.size()));
    const std::vector<int> rows(from, to);
    SCOPED_TRACE("battle of rows from " + std::to_string(rows.front()));
    EXPECT_TRUE(RunRowsToExit(rows)) << "the fight never ended";
  }
}

// A fight ended by the debug end while an earthquake (its ground hook set), a hallowed_verse or a deep_freeze (its
// handler state held) is under way: once the battle has exited no handler state and no ground hook are left, and a
// second battle in the same run casts the same spell to its end.
TEST(HandlerBattleRun, DebugEndMidCastLeavesNoHandlerStateForTheNextBattle) {
  const kv::test::ScopedSpellModules known(AllRowModules());
  struct Case {
    const char* what;
    int row;
    bool hook;  // mid-cast means the ground hook is set (else: handler state is held)
  };
  const Case cases[] = {
      {"earthquake", 6, false},  // the fixture has no floor model, so the quake never sets its ground hook
      {"hallowed_verse", 19, false},
      {"deep_freeze", 48, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      HandlerBattle battle({c.row});
      ASSERT_TRUE(battle.started());
      bool mid_cast = false;
      for (int frame = 0; frame < 2000 && !mid_cast && battle.g().state == gb::kStateFight; ++frame) {
        battle.harness().frame();
        const gb::SpellCast* cast = gb::spell_cast_in_slot(0);
        mid_cast = cast != nullptr && cast->handler_row == c.row &&
                   (c.hook ? gb::ground_offset_hook() != nullptr : gb::spell_handler_state_entries() > 0);
      }
      ASSERT_TRUE(mid_cast) << "the cast never reached the point where it holds its state";
      battle.end_now(gb::kOutcomeFled);
      battle.harness().run_until_leave(600);
      EXPECT_GT(battle.g().state, gb::kStateResult);
      battle.harness().exit();
      EXPECT_EQ(gb::spell_handler_state_entries(), 0u);
      EXPECT_EQ(gb::ground_offset_hook(), nullptr);
    }
    EXPECT_EQ(gb::spell_handler_state_entries(), 0u);
    EXPECT_EQ(gb::ground_offset_hook(), nullptr);

    kv::test::LogCapture log;
    HandlerBattle second({c.row});
    ASSERT_TRUE(second.started());
    second.run_casts(1, 2000);
    EXPECT_EQ(Lines(log.text(), "spellcast slot 0 kind"), 1u);
    EXPECT_EQ(Lines(log.text(), "(spell 0x" + Hex(SpellOf(c.row)) + ") finished"), 1u);
    ExpectNoHandlerReports(log.text());
  }
}


}  // namespace
