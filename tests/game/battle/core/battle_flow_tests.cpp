// The battle program's flow through the headless harness: the start from the field's handoff blocks, the data
// kinds, the spell data files, the frame loop's hit stop, slow motion, end tests, battle modes and end timer, and
// the exit with its outcome and result blocks; then the start-up routines.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "game/ap/ap_battle.h"
#include "game/battle/core/battle_data.h"
#include "game/battle/core/battle_debug.h"
#include "game/battle/core/battle_flow.h"
#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/core/battle_objects.h"
#include "game/battle/core/battle_startup.h"
#include "game/battle/core/task_table.h"
#include "game/battle/scene/camera.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/scene/stage.h"
#include "game/battle/scene/tex_cache.h"
#include "game/battle/spells/spell_cache.h"
#include "game/battle/units/movement.h"
#include "game/field/core/battle_handover.h"
#include "psyq/frame_buffers.h"
#include "psyq/gpu_library.h"
#include "runtime/base/log.h"
#include "runtime/host/game_context.h"
#include "runtime/host/program_loop.h"
#include "runtime/host/rng.h"
#include "runtime/host/runtime.h"
#include "tests/support/battle/battle_data_builder.h"
#include "tests/support/battle/battle_harness.h"
#include "tests/support/battle/battle_program_image.h"
#include "tests/support/battle/report_checks.h"
#include "tests/support/disc_builder.h"

namespace {

namespace battle = kv::game::battle;
using battle::BattleGlobals;
using kv::game::game_context;
using kv::test::BattleHarness;

using Config = std::array<std::int32_t, 48>;

constexpr int kSizeWord = 15;
constexpr int kEntryWord = 2;

using kv::test::Warned;

std::uint16_t header_u16(const std::uint8_t* header, std::size_t at) {
  return static_cast<std::uint16_t>(header[at] | (header[at + 1] << 8));
}

// A battle started from the party blocks and a battle handoff.
class BattleFlow : public ::testing::Test {
 protected:
  void SetUp() override { kv::runtime::warn_once_reset(); }

  std::optional<int> start(const Config& config) {
    h().put_party_blocks();
    h().seal_inventory();
    h().put_battle_handoff(config);
    return h().start();
  }

  // A started battle with its frame loop set up; the party loader is taken out so the state stays as set.
  void start_frames(std::uint8_t state) {
    Config config{};
    config[0] = 700;
    ASSERT_FALSE(start(config).has_value());
    h().loop_start();
    battle::task_remove(h().g().party_loader.get());
    h().g().state = state;
    h().g().flags = 0;
  }

  // A new battle in place of the last one (one harness at a time).
  void fresh() {
    units.clear();
    harness.reset();
    harness.emplace();
  }
  BattleHarness& h() { return *harness; }

  std::optional<BattleHarness> harness{std::in_place};
  std::vector<std::unique_ptr<battle::Unit>> units;

  battle::Unit* party(std::size_t slot) {
    units.push_back(std::make_unique<battle::PartyUnit>());
    units.back()->slot = static_cast<std::uint8_t>(slot);
    h().g().party_units[slot] = units.back().get();
    return units.back().get();
  }
  battle::Unit* enemy(std::size_t slot) {
    units.push_back(std::make_unique<battle::EnemyUnit>());
    units.back()->slot = static_cast<std::uint8_t>(slot);
    h().g().enemy_units[slot] = units.back().get();
    return units.back().get();
  }
};

// ---- Battle start ----

TEST_F(BattleFlow, StartTakesTheHandoffBlocksAndFreesBlock5) {
  Config config{};
  config[0] = 0x10000 + 123;  // cut to 16 bits
  config[1] = 7;
  config[46] = 0x105;
  config[47] = 9;
  h().put_party_blocks();
  h().seal_inventory();
  kv::game::field::BattleHandoff* handoff = h().put_battle_handoff(config);
  handoff->data[4] = {1, 2, 3};
  handoff->data[12] = {9};
  ASSERT_FALSE(h().start().has_value());

  const BattleGlobals& g = h().g();
  EXPECT_EQ(g.encounter, 123);
  EXPECT_EQ(g.stage, 7);
  EXPECT_EQ(g.config[46], 0x105);
  EXPECT_EQ(g.talk_first, 5);
  EXPECT_EQ(g.talk_answer, 9);
  EXPECT_EQ(g.data[4], (battle::Bytes{1, 2, 3}));
  EXPECT_EQ(g.data[12], (battle::Bytes{9}));
  // Block 5 was freed (ASan would see a leak or a second free) and its id released.
  EXPECT_EQ(game_context()->handoffs.find(kv::game::kHandoffBattle), nullptr);
  EXPECT_EQ(g.game_header, h().header());
  EXPECT_NE(g.inventory, nullptr);
  EXPECT_FALSE(Warned("battle-inventory"));
  // The reset and the standing objects: state 0 with the opening flag, camera, the two lists, five anchors.
  EXPECT_EQ(g.state, battle::kStateSetup);
  EXPECT_EQ(g.flags, battle::kFlagOpening);
  EXPECT_NE(g.camera, nullptr);
  ASSERT_NE(g.scene_list, nullptr);
  ASSERT_NE(g.overlay_list, nullptr);
  for (const auto& anchor : g.anchors) EXPECT_NE(anchor, nullptr);
  EXPECT_EQ(battle::view_globals().zoom, 4096);
  EXPECT_EQ(battle::view_globals().colour_scale_target.g, 128);
  // No field state block: no preload list.
  EXPECT_TRUE(g.preload_list.empty());
}

TEST_F(BattleFlow, StartWithoutHandoffRunsEncounterZero) {
  h().put_party_blocks();
  h().seal_inventory();
  ASSERT_FALSE(h().start().has_value());
  EXPECT_EQ(h().g().encounter, 0);
  EXPECT_EQ(h().g().stage, 0);
  // Encounter 0 takes the rows of 0/538 and of 539.
  EXPECT_EQ(battle::spell_file_table_get(36, 0), 2419);
  EXPECT_EQ(battle::spell_file_table_get(59, 0), 2391);
  EXPECT_EQ(h().g().special_encounter, 1);
}

TEST_F(BattleFlow, MissingHeaderOrInventoryGoesBackToTheField) {
  for (const std::int32_t missing : {kv::game::kHandoffGameHeader, kv::game::kHandoffInventory}) {
    SCOPED_TRACE(missing);
    fresh();
    h().put_party_blocks();
    game_context()->handoffs.release(missing);
    testing::internal::CaptureStderr();
    const std::optional<int> next = h().start();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(*next, kv::game::kProgramField);
    EXPECT_NE(err.find("[battle] no config / inventory handoff; back to the field"), std::string::npos);
    // Nothing else of the battle ran.
    EXPECT_EQ(h().g().camera, nullptr);
  }
}

TEST_F(BattleFlow, FailedInventoryCheckIsReportedOnceAndTheBattleGoesOn) {
  h().put_party_blocks();  // zero check bytes: the check fails
  auto* inventory = static_cast<std::uint8_t*>(game_context()->handoffs.find(kv::game::kHandoffInventory));
  inventory[0] = 5;  // an entry whose check byte does not match
  EXPECT_FALSE(h().start().has_value());
  EXPECT_TRUE(Warned("battle-inventory"));
  EXPECT_NE(h().g().camera, nullptr);
}

TEST_F(BattleFlow, FieldStateGivesA34BytePreloadList) {
  h().put_field_state();
  h().put_party_blocks();
  h().seal_inventory();
  ASSERT_FALSE(h().start().has_value());
  EXPECT_EQ(h().g().preload_list.size(), 34u);
}

// The data-kind loop stops at the first size word of 0: a talk bank (kind 10) handed over is installed only
// when every size word before it is set.
TEST_F(BattleFlow, DataKindLoopStopsAtTheFirstZeroSize) {
  struct Case {
    int zero_kind;  // -1: no zero size before kind 11
    bool loaded;
  };
  for (const Case c : {Case{-1, true}, Case{3, false}, Case{10, false}, Case{11, true}}) {
    SCOPED_TRACE(c.zero_kind);
    fresh();
    Config config{};
    config[0] = 700;
    for (int k = 0; k < 12; ++k) config[kSizeWord + k] = k == c.zero_kind ? 0 : 0x800;
    h().put_party_blocks();
    h().seal_inventory();
    kv::game::field::BattleHandoff* handoff = h().put_battle_handoff(config);
    handoff->data[10] = {0x11, 0x22, 0x33, 0x44};
    ASSERT_FALSE(h().start().has_value());
    EXPECT_EQ(!battle::battle_talk_bank(0).empty(), c.loaded);
    // The loop hands a copy on: the buffer itself stays.
    EXPECT_EQ(h().g().data[10].size(), 4u);
  }
}

// A kind whose buffer the field handed over is taken from it; an empty one is read from its archive entry.
TEST_F(BattleFlow, DataKindsComeFromTheHandoffOrFromTheDisc) {
  const kv::test::DataBytes sequence = {'p', 'Q', 'S', 'q', 1, 2, 3, 4};
  kv::test::DataBytes item(48, 0);
  item[40] = 0x21;  // item 1's table-a byte
  kv::test::BattleDataBuilder on_disc;
  on_disc.closing_music(sequence);
  kv::test::DiscRecipe fixture;
  const std::array<std::int32_t, 13> entries = on_disc.add_to_disc(fixture, 2200);
  const auto disc = kv::test::OpenBuiltDisc(fixture);
  game_context()->loader.archive = &disc->archive;

  Config config{};
  config[0] = 700;
  for (int k = 0; k < 12; ++k) config[kSizeWord + k] = 0x800;
  config[kEntryWord + 1] = entries[1];
  config[kEntryWord + 6] = 2299;  // not read: the handoff holds kind 6
  h().put_party_blocks();
  h().seal_inventory();
  kv::game::field::BattleHandoff* handoff = h().put_battle_handoff(config);
  handoff->data[6] = kv::test::PackBlock(item);
  ASSERT_FALSE(h().start().has_value());
  EXPECT_EQ(h().g().closing_sequence, sequence);
  ASSERT_EQ(h().g().item_block.size(), 48u);
  EXPECT_EQ(h().g().item_table_a[1], 0x21);
  game_context()->loader.archive = nullptr;
}

// Spell data files by the header's byte 78, the random draw and the encounter.
TEST_F(BattleFlow, SpellDataFilesFollowTheHeaderTheDrawAndTheEncounter) {
  struct Case {
    std::int32_t encounter;
    std::uint8_t byte78;
    std::uint32_t draw;  // the generator's next word: rng_below (3) gives draw % 3
    std::int32_t want19_0, want19_3, want20_0, want20_3, want36, want3, want45, want25_0, want25_4;
    std::uint8_t voice_sets, special;
  };
  const Case cases[] = {
      {700, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {700, 0, 4, 0, 0, 0, 0, 0, 0, 0, 2422, 2423, 0, 0},  // r = 1
      {700, 0, 5, 0, 0, 0, 0, 0, 0, 0, 2424, 2425, 0, 0},  // r = 2
      {700, 1, 0, 2409, 2410, 2413, 2414, 0, 0, 0, 0, 0, 0, 0},
      {538, 1, 5, 2409, 2410, 2415, 2414, 2419, 2330, 0, 2426, 2425, 1, 1},
      {540, 0, 0, 0, 0, 2415, 0, 0, 2330, 0, 2426, 0, 1, 1},
      {537, 0, 1, 0, 0, 0, 0, 0, 2329, 2286, 2422, 2423, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.encounter << " " << c.draw);
    fresh();
    std::uint32_t words[56] = {};
    words[1] = c.draw;
    kv::runtime::rng_restore(words, 0);  // the next draw returns words[1]
    Config config{};
    config[0] = c.encounter;
    h().put_party_blocks();
    h().seal_inventory();
    h().header()[78] = c.byte78;
    h().put_battle_handoff(config);
    ASSERT_FALSE(h().start().has_value());
    EXPECT_EQ(battle::spell_file_table_get(19, 0), c.want19_0);
    EXPECT_EQ(battle::spell_file_table_get(19, 4), c.want19_0);
    EXPECT_EQ(battle::spell_file_table_get(19, 3), c.want19_3);
    EXPECT_EQ(battle::spell_file_table_get(20, 0), c.want20_0);
    EXPECT_EQ(battle::spell_file_table_get(20, 3), c.want20_3);
    EXPECT_EQ(battle::spell_file_table_get(36, 0), c.want36);
    EXPECT_EQ(battle::spell_file_table_get(3, 0), c.want3);
    EXPECT_EQ(battle::spell_file_table_get(45, 0), c.want45);
    EXPECT_EQ(battle::spell_file_table_get(25, 0), c.want25_0);
    EXPECT_EQ(battle::spell_file_table_get(25, 4), c.want25_4);
    EXPECT_EQ(h().g().voice_sets_left, c.voice_sets);
    EXPECT_EQ(h().g().special_encounter, c.special);
  }
}

// ---- Frame loop ----

TEST_F(BattleFlow, LoopStartSetsUpTheFirstFrame) {
  start_frames(battle::kStateSetup);
  const BattleGlobals& g = h().g();
  EXPECT_EQ(g.window_slots[0], g.overlay_list);
  EXPECT_EQ(g.window_slots[7], g.scene_list);
  EXPECT_EQ(g.display_delay, 2);
  EXPECT_EQ(g.ticks, 2);
  // Without an opening table in the image the opening camera mode is 1.
  EXPECT_EQ(g.camera->mode, 1);
}

// Hit stop and slow motion on the previous frame's ticks (2): the frozen flag and the counters after one frame.
TEST_F(BattleFlow, HitStopAndSlowMotion) {
  struct Case {
    std::int8_t hit_stop, slow, acc;
    bool frozen_before;
    std::int8_t want_hit_stop, want_slow, want_acc;
    bool want_frozen;
  };
  const Case cases[] = {
      {5, 0, 0, false, 3, 0, 0, true},    // hit stop runs down, frame frozen
      {2, 30, 0, true, 0, 30, 0, false},  // hit stop ends; slow motion waits for the next frame
      {0, 30, 2, false, 0, 30, 4, true},  // 2 + 2 = 4: frozen, accumulated
      {0, 30, 4, true, 0, 28, 0, false},  // 2 + 4 = 6 > 5: this frame runs, slow motion falls by 2
      {0, 1, 4, true, 0, 0, 0, false},    // slow motion ends
      {0, 0, 3, true, 0, 0, 3, true},     // neither: the flag keeps its value
      {0, 0, 3, false, 0, 0, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << int{c.hit_stop} << " " << int{c.slow} << " " << int{c.acc});
    fresh();
    start_frames(battle::kStateOpening);
    BattleGlobals& g = h().g();
    g.ticks = 2;
    g.hit_stop = c.hit_stop;
    g.slow_motion = c.slow;
    g.slow_motion_acc = c.acc;
    g.flags = c.frozen_before ? battle::kFlagFrozen : 0;
    h().frame();
    EXPECT_EQ(g.hit_stop, c.want_hit_stop);
    EXPECT_EQ(g.slow_motion, c.want_slow);
    EXPECT_EQ(g.slow_motion_acc, c.want_acc);
    EXPECT_EQ((g.flags & battle::kFlagFrozen) != 0, c.want_frozen);
  }
}

// Each battle frame asks the Archipelago logic whether a received DeathLink makes the party fall, before the
// defeat test; without the logic's table the hook does nothing.
int g_deathlink_asks = 0;

TEST_F(BattleFlow, EveryFrameAsksTheArchipelagoLogicForADeathLink) {
  start_frames(battle::kStateFight);
  party(0);
  enemy(0);
  h().frame();
  kv::game::ap::ApHooks table;
  table.deathlink_in_battle = [] { ++g_deathlink_asks; };
  kv::game::ap::install_ap_hooks(&table);
  g_deathlink_asks = 0;
  h().frame();
  h().frame();
  kv::game::ap::install_ap_hooks(nullptr);
  EXPECT_EQ(g_deathlink_asks, 2);
  h().frame();
  EXPECT_EQ(g_deathlink_asks, 2);
}

TEST_F(BattleFlow, FrameAdvancesTicksAndCountersByTheVblanksWaited) {
  start_frames(battle::kStateFight);
  party(0);
  enemy(0);
  BattleGlobals& g = h().g();
  h().frame();
  EXPECT_EQ(g.ticks, 2);
  EXPECT_EQ(g.battle_frames, 2);
  EXPECT_EQ(g.fight_frames, 2);
  EXPECT_EQ(g.display_delay, 1);
  g.flags = battle::kFlagPaused;
  h().frame();
  EXPECT_EQ(g.battle_frames, 2);
  EXPECT_EQ(g.display_delay, 0);
}

TEST_F(BattleFlow, VictoryWhenNoEnemyFightsUnlessASpellIsCast) {
  start_frames(battle::kStateFight);
  party(2);
  BattleGlobals& g = h().g();
  g.flags = battle::kFlagSpellCast;
  h().frame();
  EXPECT_EQ(g.state, battle::kStateFight);  // not detected while the cast runs

  g.flags = 0;
  g.ticks = 2;
  const std::uint32_t draws = kv::runtime::rng_draw_count();
  h().frame();
  EXPECT_EQ(g.state, battle::kStateOver);
  EXPECT_EQ(g.outcome, battle::kOutcomeWon);
  EXPECT_EQ(g.hit_stop, 20);
  EXPECT_EQ(g.slow_motion, 30);
  EXPECT_EQ(g.end_timer, 90 - 2);  // the end timer runs in the same frame
  // No deciding unit: slot 0 is empty, so rng_below (4) is drawn until it names a present member. The reset
  // generator draws 0 every time: after the 32nd draw the closing member is 255. The victory lines then look
  // for a speaker with up to 99 more draws of rng_below (4), all naming the empty slot 0.
  EXPECT_EQ(g.closing_member, 255);
  EXPECT_EQ(kv::runtime::rng_draw_count() - draws, 32u + 99u);
}

TEST_F(BattleFlow, BeginVictoryTimersAndClosingMember) {
  struct Case {
    bool casting;
    int decider;  // -1 none; 0..3 party slot; 10 + n enemy in slot n
    std::int8_t want_end, want_slow;
    std::uint8_t want_member;
  };
  for (const Case c : {Case{true, 1, 120, 60, 1}, Case{false, 3, 90, 30, 3}, Case{false, 11, 90, 30, 1}}) {
    SCOPED_TRACE(c.decider);
    fresh();
    start_frames(battle::kStateFight);
    party(1);
    party(3);
    battle::Unit* decider = c.decider >= 10 ? enemy(static_cast<std::size_t>(c.decider - 10))
                                            : h().g().party_units[static_cast<std::size_t>(c.decider)];
    h().g().flags = c.casting ? battle::kFlagSpellCast : 0;
    battle::battle_begin_victory(decider);
    EXPECT_EQ(h().g().end_timer, c.want_end);
    EXPECT_EQ(h().g().slow_motion, c.want_slow);
    EXPECT_EQ(h().g().closing_member, c.want_member);
    EXPECT_EQ(h().g().state, battle::kStateOver);
  }
}

TEST_F(BattleFlow, NoPartyInActionEndsTheFight) {
  struct Case {
    bool all_flee, one_fled;
    std::uint8_t want;
  };
  for (const Case c : {Case{false, false, 2}, Case{true, false, 2}, Case{true, true, 1}, Case{false, true, 2}}) {
    fresh();
    start_frames(battle::kStateFight);
    enemy(0);
    if (c.one_fled) party(0)->removed = 2;
    h().g().all_flee = c.all_flee ? 1 : 0;
    h().frame();
    EXPECT_EQ(h().g().state, battle::kStateOver);
    EXPECT_EQ(h().g().outcome, c.want);
    EXPECT_EQ(h().g().end_timer, 88);
  }
}

TEST_F(BattleFlow, DebugEndStopsTheFightAtItsFrame) {
  start_frames(battle::kStateFight);
  party(0);
  enemy(0);
  battle::battle_debug_end() = {4, 3};
  BattleGlobals& g = h().g();
  h().frame();  // fight_frames 0 -> 2
  h().frame();  // 2 -> 4
  EXPECT_EQ(g.state, battle::kStateFight);
  h().frame();  // 4 >= 4: the end
  EXPECT_EQ(g.state, battle::kStateOver);
  EXPECT_EQ(g.outcome, 3);
  EXPECT_EQ(g.end_timer, 88);
  EXPECT_EQ(g.fight_frames, 4);  // no longer counted once the fight is over
}

// Battle mode 3: the counter rises under the spell flag alone without ending; flags 0 end it past 3600.
TEST_F(BattleFlow, TimeLimitEndsOnlyInAFrameWithoutFlags) {
  start_frames(battle::kStateFight);
  party(0);
  enemy(0);
  BattleGlobals& g = h().g();
  h().header()[385] = 3;
  g.time_limit_ticks = 3600;
  g.flags = battle::kFlagSpellCast;
  h().frame();
  EXPECT_EQ(g.time_limit_ticks, 3602);
  EXPECT_EQ(g.state, battle::kStateFight);
  g.flags = battle::kFlagSpellCast | battle::kFlagMenu;
  h().frame();
  EXPECT_EQ(g.time_limit_ticks, 3602);
  g.flags = 0;
  h().frame();
  EXPECT_EQ(g.state, battle::kStateOver);
  EXPECT_EQ(g.outcome, battle::kOutcomeTimeUp);
}

// Battle mode 2: an enemy within reach of the escape point (1600.0, 0, 300.0) ends the fight with outcome 3.
TEST_F(BattleFlow, EnemyAtTheEscapePointEndsTheFight) {
  struct Case {
    std::int32_t x;
    bool ends;
  };
  // flat_distance keeps whole units: 47 units away is 47 << 12 = 0x2F000 (within 0x2FFFF), 48 units is not.
  for (const Case c : {Case{0x640000, true}, Case{0x640000 + 47 * 4096, true}, Case{0x640000 + 48 * 4096, false}}) {
    fresh();
    h().install_program_image(kv::test::BattleProgramImage().math_tables());
    start_frames(battle::kStateFight);
    party(0);
    battle::Unit* runner = enemy(2);
    runner->x = c.x;
    runner->z = 0x12C000;
    h().header()[385] = 2;
    h().frame();
    EXPECT_EQ(h().g().state, c.ends ? battle::kStateOver : battle::kStateFight);
    if (c.ends) {
      EXPECT_EQ(h().g().outcome, battle::kOutcomeEscapePoint);
    }
  }
}

// The end timer runs out: the fight ends only when all four party slots are done; then the result screen and
// the closing fade bring the state to 5.
TEST_F(BattleFlow, EndTimerWaitsForThePartyThenLeaves) {
  start_frames(battle::kStateOver);
  battle::Unit* member = party(1);
  member->state = 16;  // still acting
  BattleGlobals& g = h().g();
  g.end_timer = 2;
  h().frame();
  EXPECT_EQ(g.end_timer, 2);
  EXPECT_EQ(g.state, battle::kStateOver);

  member->state = 15;
  h().frame();
  EXPECT_EQ(g.end_timer, 0);
  EXPECT_EQ(g.state, battle::kStateResult);
  EXPECT_EQ(g.anchor_hold, 1);
  // The fade waits for the result screen (a fled fight's screen closes on its first frame) and while the camera
  // still travels far (budget above 0xB3FF); without a camera mode it starts and ends the loop.
  g.outcome = battle::kOutcomeFled;
  g.camera->mode = 0;
  h().frame();
  EXPECT_EQ(g.result_fade_started, 0);
  h().frame();
  EXPECT_EQ(g.result_fade_started, 1);
  EXPECT_LT(h().run_until_leave(200), 200);
  EXPECT_EQ(g.state, battle::kStateLeave);
}

// A sprite still playing from a member's killer-move animation table holds the end as one from the member's own
// sprite set does; a sprite drawing from a table that belongs to no one in action does not.
TEST_F(BattleFlow, ASpriteOfAMembersKillerMoveHoldsTheEnd) {
  struct Case {
    const char* what;
    int table;  // 0: the member's own set, 1..4: killer-move slot 0..3, 5: a table of no one
    bool held;
  };
  const Case cases[] = {
      {"the member's own set", 0, true},
      {"killer-move slot 0", 1, true},
      {"killer-move slot 3", 4, true},
      {"a table of no one", 5, false},
  };
  std::array<std::array<std::uint8_t, 4>, 6> tables{};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    start_frames(battle::kStateOver);
    auto* member = static_cast<battle::PartyUnit*>(party(0));
    battle::SpriteSet own{};
    own.animations = tables[0];
    member->sprite_set = &own;
    for (std::size_t k = 0; k < 4; ++k) member->move_section[12 + k] = tables[1 + k];
    battle::SpriteSet drawn{};
    drawn.animations = tables[static_cast<std::size_t>(c.table)];
    battle::Sprite* sprite = battle::sprite_at(100);
    ASSERT_NE(sprite, nullptr);
    sprite->kind = 1;
    sprite->sprite_set = &drawn;
    BattleGlobals& g = h().g();
    battle::battle_end_check();
    EXPECT_EQ(g.state, c.held ? battle::kStateOver : battle::kStateResult);
    EXPECT_EQ(g.end_timer, c.held ? 2 : 0);
    sprite->sprite_set = nullptr;
    sprite->kind = 0;
    member->sprite_set = nullptr;
  }
}

TEST_F(BattleFlow, FrozenFrameKeepsTheEndTimer) {
  start_frames(battle::kStateOver);
  BattleGlobals& g = h().g();
  g.end_timer = 10;
  g.hit_stop = 5;
  h().frame();
  EXPECT_EQ(g.end_timer, 10);
  g.hit_stop = 0;
  g.flags = battle::kFlagPaused;
  h().frame();
  EXPECT_EQ(g.end_timer, 10);
  g.flags = 0;
  h().frame();
  EXPECT_EQ(g.end_timer, 8);
}

// Pacing: a wait of 1 from the developer override runs as 0 (one vertical blank), 3 waits three; ticks follow.
TEST_F(BattleFlow, PacingOverrideOfOneWaitsASingleVblank) {
  setenv("KV_BATTLE_TICKS", "1,3,0", 1);
  battle::battle_debug_reset();
  start_frames(battle::kStateOpening);
  BattleGlobals& g = h().g();
  h().frame();
  EXPECT_EQ(g.ticks, 1);
  h().frame();
  EXPECT_EQ(g.ticks, 3);
  h().frame();  // 0 from the list: the default 2
  EXPECT_EQ(g.ticks, 2);
  unsetenv("KV_BATTLE_TICKS");
  battle::battle_debug_reset();
}

// The whole battle with the stand-ins: the party loader opens the fight, no member is in action, so the fight
// ends lost; the end timer, the end check, the result screen and the closing fade bring the state to 5, and the
// exit switches to the field with outcome 2 in the header.
TEST_F(BattleFlow, AWholeBattleRunsFromTheStartToTheFieldSwitch) {
  Config config{};
  config[0] = 700;
  ASSERT_FALSE(start(config).has_value());
  h().loop_start();
  const int frames = h().run_until_leave(1000);
  EXPECT_LT(frames, 1000);
  EXPECT_EQ(h().g().state, battle::kStateLeave);
  EXPECT_EQ(h().g().outcome, battle::kOutcomeLost);
  EXPECT_EQ(h().g().result_fade_started, 1);
  EXPECT_EQ(h().exit(), kv::game::kProgramField);
  EXPECT_EQ(header_u16(h().header(), 376), 2);
}

// The buffers' background colour each frame: background_colour scaled by colour_scale (128 = 1.0), at most 255.
TEST_F(BattleFlow, BackgroundColourFollowsTheColourScale) {
  start_frames(battle::kStateOpening);
  battle::ViewGlobals& view = battle::view_globals();
  view.background_colour = {100, 200, 250};
  view.colour_scale = {128, 256, 64};
  view.colour_scale_target = view.colour_scale;
  h().frame();
  for (int i = 0; i < 2; ++i) {
    const kv::psyq::DrawEnv* env = kv::psyq::buffer_draw_env(i);
    EXPECT_EQ(env->bg_r, 100);
    EXPECT_EQ(env->bg_g, 255);  // 400 capped
    EXPECT_EQ(env->bg_b, 125);
    EXPECT_EQ(env->clear_bg, 1);
  }
}

// The music sequence of kind 0 starts as soon as it is loaded, unless the game header's byte 384 is set.
TEST_F(BattleFlow, BattleMusicStartsUnlessTheHeaderSilencesIt) {
  for (const std::uint8_t silenced : {std::uint8_t{0}, std::uint8_t{1}}) {
    SCOPED_TRACE(int{silenced});
    fresh();
    kv::test::BattleDataBuilder data;
    data.sound(kv::test::DataBytes(32, 0), {'p', 'Q', 'E', 'S', 0, 0, 0, 1});
    Config config{};
    config[0] = 700;
    config[kSizeWord] = 0x800;
    h().put_party_blocks();
    h().seal_inventory();
    h().header()[384] = silenced;
    h().put_battle_handoff(config)->data[0] = data.kind(0);
    ASSERT_FALSE(h().start().has_value());
    EXPECT_EQ(h().g().music_sequence.empty(), silenced != 0);
    EXPECT_EQ(h().g().music_started, silenced == 0 ? 1 : 0);
  }
}

// A quit from inside the vertical-blank wait unwinds the battle: no exit, nothing handed back, header untouched.
TEST_F(BattleFlow, QuitDuringTheFrameLoopLeavesWithoutTheExit) {
  Config config{};
  config[0] = 700;
  h().put_field_state();
  ASSERT_FALSE(start(config).has_value());
  h().header()[376] = 0x5A;
  kv::runtime::Runtime& rt = kv::runtime::runtime_instance();
  rt.frame_limit = rt.vblank_count + 5;
  EXPECT_THROW(battle::battle_main_loop(), kv::runtime::QuitRequested);
  rt.frame_limit = 0;
  EXPECT_EQ(h().header()[376], 0x5A);
  EXPECT_EQ(game_context()->handoffs.find(kv::game::kHandoffBattleResult2), nullptr);
  EXPECT_NE(h().g().camera, nullptr);  // no cleanup ran; the next battle start (or the harness) empties the globals
}

// ---- Exit ----

TEST_F(BattleFlow, ExitWritesTheOutcomeAndHandsBackTheResultBlocks) {
  struct Case {
    std::uint8_t outcome;
    bool member_present;
    std::uint16_t want;
  };
  for (const Case c : {Case{0, true, 0}, Case{0, false, 2}, Case{1, false, 1}, Case{4, true, 4}}) {
    SCOPED_TRACE(int{c.outcome});
    fresh();
    start_frames(battle::kStateLeave);
    if (c.member_present) party(0);
    BattleGlobals& g = h().g();
    g.outcome = c.outcome;
    g.preload_list.assign(34, 0);
    g.preload_list[0] = 0xFE;
    g.preload_list[33] = 0x7F;
    g.preload_buffer = {1, 2, 3, 4, 5};
    h().header()[377] = 0xAA;
    EXPECT_EQ(h().exit(), kv::game::kProgramField);
    EXPECT_EQ(header_u16(h().header(), 376), c.want);
    auto* list = static_cast<std::uint8_t*>(game_context()->handoffs.find(kv::game::kHandoffBattleResult2));
    auto* buffer = static_cast<std::uint8_t*>(game_context()->handoffs.find(kv::game::kHandoffBattleResult));
    ASSERT_NE(list, nullptr);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(list[0], 0xFE);
    EXPECT_EQ(list[33], 0x7F);
    EXPECT_EQ(buffer[4], 5);
    EXPECT_TRUE(g.preload_list.empty());
    EXPECT_TRUE(g.preload_buffer.empty());
    // The cleanup released the standing objects.
    EXPECT_EQ(g.camera, nullptr);
    EXPECT_TRUE(g.draw_lists.empty());
    EXPECT_EQ(g.party_units[0], nullptr);
  }
}

TEST_F(BattleFlow, ExitTellsTheArchipelagoLogic) {
  start_frames(battle::kStateLeave);
  static int seen_encounter = -1;
  static int seen_outcome = -1;
  kv::game::program_entries().battle_ended = [](int encounter, int outcome) {
    seen_encounter = encounter;
    seen_outcome = outcome;
  };
  h().g().outcome = 3;
  h().exit();
  EXPECT_EQ(seen_encounter, 700);
  EXPECT_EQ(seen_outcome, 3);
}

// With all 16 handoff slots taken the result blocks cannot be handed back: the refusal is reported and the
// copies freed (ASan would report them lost otherwise).
TEST_F(BattleFlow, FullHandoffStoreReportsTheRefusedResultBlocks) {
  start_frames(battle::kStateLeave);
  BattleGlobals& g = h().g();
  g.preload_list.assign(34, 1);
  g.preload_buffer = {1, 2};
  static std::uint8_t filler;
  auto& store = game_context()->handoffs;
  for (std::int32_t id = 100; store.put(&filler, id); ++id) {
  }
  EXPECT_EQ(h().exit(), kv::game::kProgramField);
  EXPECT_TRUE(Warned("battle-handback-12"));
  EXPECT_TRUE(Warned("battle-handback-10"));
  EXPECT_EQ(store.find(kv::game::kHandoffBattleResult2), nullptr);
}

// ---- Start-up routines ----

TEST_F(BattleFlow, ResetTakesTheLeaderAndCreateObjectsTakesThePartyRecords) {
  h().put_party_blocks();
  h().seal_inventory();
  h().header()[0x41] = 2;
  auto* status = static_cast<std::uint8_t*>(game_context()->handoffs.find(kv::game::kHandoffMemberStatus));
  status[0 * 96] = 1;                                               // slot 0: a member
  status[1 * 96 + 1] = 0x80;                                        // slot 1: negative first word, no member
  status[3 * 96] = 4;                                               // slot 3: a member
  game_context()->handoffs.release(kv::game::kHandoffMemberStats);  // no member records
  ASSERT_FALSE(h().start().has_value());
  const BattleGlobals& g = h().g();
  EXPECT_EQ(g.controlled_slot, 2);
  EXPECT_EQ(g.previous_slot, 2);
  EXPECT_EQ(static_cast<const void*>(g.party_stats[0]), status);
  EXPECT_EQ(g.party_stats[1], nullptr);
  EXPECT_EQ(g.party_stats[2], nullptr);
  EXPECT_EQ(static_cast<const void*>(g.party_stats[3]), status + 3 * 96);
  for (const auto* record : g.party_records) EXPECT_EQ(record, nullptr);
  EXPECT_GE(g.scene_list->pool_slot, 0);
  EXPECT_GE(g.scene_list->ot_slot, 0);
  EXPECT_GE(g.overlay_list->ot_slot, 0);
}

// Overlapping units are pushed sideways 0x30000 at a time: toward positive x from x = 0, toward negative x from
// x > 0. With a stage area of zero every place is off the stage: neither way has room, and the unit stays where
// it was placed (before, it was left 4,096 pushes away, some 200,000 units off the stage). With the stage's right
// edge at -0x10000 (a margin of 0x4000 inside it), a unit at 0 finds no room to the right and the first push left,
// to -0x30000, is inside. A hovering unit keeps its height. Inside a stage with room it stays.
TEST_F(BattleFlow, PrepareUnitsPushesOverlappingUnitsSidewaysAndNeverOffTheStage) {
  struct Case {
    std::int32_t x;
    bool hovering;
    std::int32_t right_edge;  // 0: no stage area at all
    std::int32_t want_x;
  };
  const Case cases[] = {
      {0, false, 0, 0},
      {1, true, 0, 1},
      {0, true, 0x4000000, 0},
      {0, false, -0x10000, -0x30000},
      {0, true, -0x10000, -0x30000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << " edge " << c.right_edge);
    fresh();
    if (c.right_edge != 0) battle::stage_globals().area = {-0x4000000, -0x4000000, c.right_edge, 0x4000000};
    battle::Unit* unit = enemy(0);
    unit->x = c.x;
    unit->y = -5000;
    unit->hovering = c.hovering ? 1 : 0;
    battle::battle_prepare_units();
    EXPECT_EQ(unit->x, c.want_x);
    if (c.hovering) {
      EXPECT_EQ(unit->y, -5000);
    }
  }
}

TEST_F(BattleFlow, OpeningCameraMode) {
  BattleGlobals& g = h().g();
  EXPECT_EQ(battle::battle_opening_camera_mode(), 1);  // no table in the image
  battle::Unit* e = enemy(0);
  static_cast<battle::EnemyUnit*>(e)->no_evade = 1;
  EXPECT_EQ(battle::battle_opening_camera_mode(), 13);
  g.stage = 51;
  EXPECT_EQ(battle::battle_opening_camera_mode(), 17);
  g.stage = 3;
  e->removed = 1;  // out: no longer counts
  EXPECT_EQ(battle::battle_opening_camera_mode(), 1);
  // With the table: the byte of placement_mode AND 3.
  h().install_program_image(kv::test::BattleProgramImage().opening_camera_modes({5, 6, 7, 8}));
  g.placement_mode = 6;
  EXPECT_EQ(battle::battle_opening_camera_mode(), 7);
  g.placement_mode = 3;
  EXPECT_EQ(battle::battle_opening_camera_mode(), 8);
}

}  // namespace
