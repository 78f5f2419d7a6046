// Tests of the field program's per-frame pieces: frame timing, random and forced encounters, the voice-bank
// follow-up, poison, the game-over sequence, the unknown-state report, the developer variables, the ownership of
// the Field through the program's exits and the installed entries.
#include "game/field/core/field_program.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "game/field/core/battle_handover.h"
#include "game/field/core/encounters.h"
#include "game/field/core/field_context.h"
#include "game/field/core/field_hooks.h"
#include "game/field/core/field_state_env.h"
#include "game/field/core/field_tasks.h"
#include "game/field/core/load_queue.h"
#include "game/field/core/map_loading.h"
#include "game/field/core/resident_entries.h"
#include "game/field/core/voice_banks.h"
#include "game/field/party/item_data.h"
#include "game/field/world/actor_system.h"
#include "psyq/gpu_library.h"
#include "runtime/base/log.h"
#include "runtime/host/program_loop.h"
#include "runtime/host/rng.h"
#include "runtime/host/runtime.h"
#include "tests/game/field/log_checks.h"
#include "tests/runtime/host/runtime_parts_reset.h"
#include "tests/support/temp_dir.h"

namespace kv::game::field {
namespace {

void reset_field_parts() {
  for (const char* name : {"KV_STATE_DUMP", "KV_STATE_POKE", "KV_TRACE_LEADER", "KV_SCRIPT_GLOBALS"}) unsetenv(name);
  battle_handover_reset();
  field_tasks_reset();
  field_render_context_destroy();
  kv::test::ResetRuntimeParts();
  runtime::rng_reset();
  runtime::warn_once_reset();
  runtime::log_set_sink(nullptr);
  field_program_reset_for_tests();
  field_context_reset_for_tests();
  field_map_globals_reset();
  encounters_reset();
  voice_banks_reset_for_tests();
  resident_slots_reset();
  item_data_reset();
  field_hooks() = FieldHooks{};
  captured_log().clear();
}

/// Block 9 made in the game context's store, the context bound to it and to the other blocks stored.
void bind_state_block() {
  bind_field_context(*game_context());
  field_state_block_create();
  bind_field_state_views(*field_state_block());
}

/// Runs `body` inside a field program over a fresh game header and gives the program it switched to (0 if none).
int program_after(void (*body)(Field& field)) {
  GameContext* game = game_context();
  EXPECT_TRUE(game->handoffs.put_owned(new GameHeaderBlock, kHandoffGameHeader));
  try {
    field_run_owned(game, body);
  } catch (const ProgramSwitch& next) {
    return next.next_program;
  }
  return 0;
}

class FieldProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_field_parts();
    runtime::log_set_sink(capture_log);
  }
  void TearDown() override { reset_field_parts(); }

  static FieldContext& ctx() { return field_context(); }
};

// ---- Frame timing ----

TEST_F(FieldProgramTest, FramesThisTickFollowTheElapsedVblanks) {
  const std::pair<std::uint64_t, std::int32_t> cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 3}, {10, 3}, {~0ull, 3}};
  for (const auto& [elapsed, frames] : cases) EXPECT_EQ(frames_for_elapsed(elapsed), frames) << elapsed;
}

// ---- Encounters ----

TEST_F(FieldProgramTest, AdjustedRateFollowsTheModifier) {
  struct Case {
    std::int32_t rate, m, expected;
  };
  const Case cases[] = {
      {10, 200, 3},                                                             // lowered, never below 3
      {10, -100, 20},                                                           // doubled
      {10, 0, 10},    {10, 50, 5}, {10, 95, 3}, {100, -50, 150}, {33, 10, 30},  // (10 x 33) / 100 truncates to 3
  };
  for (const Case& c : cases) EXPECT_EQ(adjusted_encounter_rate(c.rate, c.m), c.expected) << c.rate << " " << c.m;
}

TEST_F(FieldProgramTest, RateModifierAddsTheRecordsAndTheEquipment) {
  bind_state_block();
  ctx().leader.set_u8(leader::kRateModifier1, 30);
  ctx().leader.set_u8(leader::kRateModifier2, static_cast<std::uint8_t>(-10));
  ctx().field_state.set_u8(fs::kEncounterModifier, 5);
  EXPECT_EQ(encounter_rate_modifier(), 25);
  const std::pair<std::uint32_t, std::int32_t> flags[] = {{1, 5}, {2, -25}, {4, 45}, {7, -25}, {8, 25}};
  for (const auto& [bits, m] : flags) {
    party_equipment_flags_set(bits);
    EXPECT_EQ(encounter_rate_modifier(), m) << bits;
  }
}

TEST_F(FieldProgramTest, RateZeroClearsTheEncounterPointEveryFrame) {
  bind_state_block();
  Field field;
  for (int frame = 0; frame < 3; ++frame) {
    ctx().field_state.set_s32(fs::kEncounterAt, 12345 + frame);
    ctx().encounter_armed = 1;
    Field::encounter_step(field);
    EXPECT_EQ(ctx().field_state.s32(fs::kEncounterAt), 0);
    EXPECT_EQ(ctx().encounter_armed, 0);
  }
}

// An armed encounter of two entries, one read and one whose read failed: the load status counts the failed one as
// outstanding (one outstanding: status 1), so once the walk has passed both marks the battle starts with kind
// 1 - 1 = 0, and the hand-over counts the failed read as done (1 ready + 1 failed = the plan's 2 groups) and
// leaves for the battle without it.
TEST_F(FieldProgramTest, ArmedEncounterWithAnEntryThatCouldNotBeReadStartsWithoutIt) {
  const int program = program_after([](Field& field) {
    bind_state_block();
    FieldContext& c = field_context();
    c.field_state.set_u8(fs::kEncounterRate, 10);
    c.field_state.set_s32(fs::kEncounterAt, 5 << 12);
    c.field_state.set_s32(fs::kArmedAt, 1 << 12);
    c.field_state.set_s32(fs::kWalkCounter, 6 << 12);
    field.encounter_extra_walk = runtime::Fx12{};
    c.encounter_prepared = 1;
    c.encounter_armed = 1;
    voice_bank_state().load_step = kVoiceBanksLoaded;
    prepared_encounter_list().group_count = 2;
    ASSERT_TRUE(resident_entry_place(1977, 1, {1, 2}));
    ASSERT_TRUE(resident_entry_place(1978, 1, {}));
    resident_entries()[1].ready = kLoadFailed;  // its read failed
    ASSERT_EQ(encounter_load_status(), 1);

    Field::encounter_step(field);
    EXPECT_EQ(field.state, kStateBattleTransition);
    EXPECT_EQ(c.encounter_armed, 1);
    ASSERT_NE(battle_transition_task(), nullptr);
    EXPECT_EQ(battle_transition_task()->mode, 0);
    battle_transition_task()->done = 1;
    field_update(field);
    EXPECT_EQ(field.state, kStateBattleHandOver);
    field_update(field);  // leaves for the battle
    ADD_FAILURE() << "the hand-over returned";
  });
  EXPECT_EQ(program, kProgramBattle);
}

TEST_F(FieldProgramTest, StepUnitZeroChoosesTheEncounterPointAgainEveryFrame) {
  bind_state_block();
  runtime::rng_seed(7);
  ctx().field_state.set_u8(fs::kEncounterRate, 10);
  Field field;
  for (int frame = 0; frame < 3; ++frame) {
    const std::uint32_t draws = runtime::rng_draw_count();
    Field::encounter_step(field);
    EXPECT_EQ(ctx().field_state.s32(fs::kEncounterAt), 0);
    EXPECT_EQ(runtime::rng_draw_count(), draws + 2);  // the distance and its sign, drawn again
  }
}

TEST_F(FieldProgramTest, ForcedEncounterRunsThroughTheTransitionToTheBattle) {
  GameContext* game = game_context();
  const int program = program_after([](Field& field) {
    bind_state_block();
    FieldContext& c = field_context();
    c.header_block.set_s32(header::kBattleCount, 5);  // after the new game cleared it
    c.leader.set_u16(leader::kForcedEncounter, static_cast<std::uint16_t>(-5));
    c.field_state.set_u16(fs::kControlSlot, static_cast<std::uint16_t>(-1));
    c.encounter[0] = 417;
    c.battle_data[3] = {1, 2, 3};
    field.forced_return_slot = 3;
    field.state = kStateForcedEncounter;

    field_update(field);
    EXPECT_EQ(field.state, kStateForcedTransition);
    EXPECT_EQ(c.field_state.s16(fs::kControlSlot), 3);
    EXPECT_EQ(c.leader.s16(leader::kForcedEncounter), 0);
    EXPECT_EQ(c.voice_banks_forced, 0);
    EXPECT_NE(voice_bank_state().load_step, kVoiceBanksIdle);
    EXPECT_EQ(program_image_entry(), kProgramBattle);
    ASSERT_NE(battle_transition_task(), nullptr);
    EXPECT_EQ(battle_transition_task()->mode, 2);

    field_update(field);  // the voice banks are still streaming
    EXPECT_EQ(field.state, kStateForcedTransition);
    voice_bank_state().load_step = kVoiceBanksLoaded;
    field_update(field);  // the transition is not done yet
    EXPECT_EQ(field.state, kStateForcedTransition);
    battle_transition_task()->done = 1;  // the transition has played
    field_update(field);
    EXPECT_EQ(field.state, kStateBattleHandOver);
    EXPECT_EQ(c.ot_enabled, 0);
    EXPECT_EQ(battle_transition_task(), nullptr);
    field_update(field);  // leaves for the battle
    ADD_FAILURE() << "the hand-over returned";
  });
  EXPECT_EQ(program, kProgramBattle);
  EXPECT_EQ(field_instance(), nullptr);
  auto* handoff = game->handoffs.find_as<BattleHandoff>(kHandoffBattle);
  ASSERT_NE(handoff, nullptr);
  std::int32_t first_word = 0;
  std::memcpy(&first_word, handoff, sizeof first_word);  // what the battle reads as the encounter number
  EXPECT_EQ(first_word, 417);
  EXPECT_EQ(handoff->data[3], (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_TRUE(field_context().battle_data[3].empty());
  EXPECT_EQ(field_context().field_state.u8(fs::kBattleFromField), 1);
  EXPECT_EQ(field_context().field_state.u8(fs::kExitKind), 0);
  EXPECT_EQ(field_context().header_block.s32(header::kBattleCount), 6);
}

// ---- Voice banks and poison ----

TEST_F(FieldProgramTest, VoiceBankFollowUpRaisesTheRateAndStartsAndStopsTheBanks) {
  bind_state_block();
  Field field;
  ctx().field_state.set_u8(fs::kEncounterRate, 5);
  Field::voice_bank_follow(field);
  EXPECT_EQ(ctx().field_state.u8(fs::kEncounterRate), 10);
  EXPECT_EQ(field.last_encounter_rate, 10);
  EXPECT_EQ(voice_bank_state().load_step, kVoiceBanksStarted);  // the banks then stream on the queue's idle pumps
  EXPECT_EQ(voice_bank_state().enabled, 1);

  ctx().field_state.set_u8(fs::kEncounterRate, 0);
  Field::voice_bank_follow(field);
  EXPECT_EQ(voice_bank_state().load_step, kVoiceBanksIdle);
  EXPECT_EQ(voice_bank_state().enabled, 0);
  EXPECT_EQ(field.last_encounter_rate, 0);

  // Flag byte 1 bit 4 switches them off whatever the rate.
  ctx().field_state.set_u8(fs::kEncounterRate, 40);
  Field::voice_bank_follow(field);
  EXPECT_EQ(voice_bank_state().load_step, kVoiceBanksStarted);
  ctx().flag_bits.set_u8(1, 0x10);
  Field::voice_bank_follow(field);
  EXPECT_EQ(voice_bank_state().load_step, kVoiceBanksIdle);
  EXPECT_EQ(voice_bank_state().enabled, 0);
}

TEST_F(FieldProgramTest, PoisonLowersTheHpOfPoisonedMembersOnly) {
  auto* status = new MemberStatusBlock;
  ASSERT_TRUE(game_context()->handoffs.put_owned(status, kHandoffMemberStatus));
  bind_state_block();
  struct Case {
    std::uint32_t word0;
    std::int32_t max_hp, hp, expected;
  };
  const Case cases[] = {
      {0x00080001, 20, 10, 9},    // max 32 or less: 1
      {0x00080002, 330, 50, 40},  // max / 33
      {0x00080003, 330, 5, 1},    // never below 1
      {0x00090004, 330, 50, 50},  // another condition
      {0x00080000, 330, 50, 50},  // empty slot
      {0x0008FFFF, 330, 50, 50},  // set aside (negative)
  };
  const BlockView& view = ctx().member_status;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    view.set_u32(i * 96, cases[i].word0);
    view.set_s32(i * 96 + 0x18, cases[i].max_hp);
    view.set_s32(i * 96 + 0x1c, cases[i].hp);
  }
  party_poison_step();
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(view.s32(i * 96 + 0x1c), cases[i].expected) << i;
}

// ---- Game over ----

TEST_F(FieldProgramTest, GameOverCountdownEndsSoonerWhenFramesAreSkipped) {
  bind_state_block();
  // t runs down from 540; below 120 the countdown ends at once and the next frame moves on to state 8.
  const std::pair<std::int32_t, int> cases[] = {{1, 422}, {2, 212}, {3, 142}};
  for (const auto& [frames, calls_expected] : cases) {
    Field field;
    field.state = kStateGameOver;
    field.countdown = 540;
    ctx().frames_this_tick = frames;
    ctx().field_state.set_s32(fs::kGameOverCleared, 0);
    int calls = 0;
    while (field.state == kStateGameOver && calls < 1000) {
      Field::game_over_step(field);
      ++calls;
    }
    EXPECT_EQ(calls, calls_expected) << frames;
    EXPECT_EQ(field.state, kStateBackToTitle);
    EXPECT_EQ(ctx().field_state.s32(fs::kGameOverCleared), 1);
  }
}

TEST_F(FieldProgramTest, GameOverTintFadesFromTheColour) {
  bind_state_block();
  Field field;
  field.state = kStateGameOver;
  ctx().field_state.set_s32(fs::kGameOverColour, 120);
  ctx().field_state.set_s32(fs::kGameOverColour + 4, 60);
  ctx().field_state.set_s32(fs::kGameOverColour + 8, 30);
  const struct {
    std::int32_t countdown;
    bool on;
    std::int16_t r, g, b;
  } cases[] = {{482, false, 0, 0, 0}, {481, true, 120, 60, 30}, {451, true, 60, 30, 15}, {421, true, 0, 0, 0}};
  for (const auto& c : cases) {
    field_bg_tint() = BgTint{};
    field.countdown = c.countdown;
    Field::game_over_step(field);
    EXPECT_EQ(field_bg_tint().on, c.on) << c.countdown;
    EXPECT_EQ(field_bg_tint().r, c.r) << c.countdown;
    EXPECT_EQ(field_bg_tint().g, c.g) << c.countdown;
    EXPECT_EQ(field_bg_tint().b, c.b) << c.countdown;
  }
}

TEST_F(FieldProgramTest, GameOverDimsTheActorsThroughTheirTint) {
  bind_state_block();
  ASSERT_NE(actor_system_create(), nullptr);
  Field field;
  field.state = kStateGameOver;
  ctx().frames_this_tick = 1;
  // t = countdown - 1: the tint fade sets 128 (t - 420) / 60, the dimming 128 - 128 (360 - t) / 60, the picture 0.
  const std::pair<std::int32_t, std::uint8_t> cases[] = {{452, 66}, {331, 64}, {200, 0}};
  for (const auto& [countdown, level] : cases) {
    actor_system()->scene_tint_active = 0;
    field.countdown = countdown;
    Field::game_over_step(field);
    EXPECT_EQ(actor_system()->scene_tint_active, 1) << countdown;
    EXPECT_EQ(actor_system()->scene_tint, (std::array<std::uint8_t, 3>{level, level, level})) << countdown;
  }
}

TEST_F(FieldProgramTest, GameOverPictureBrightness) {
  const std::pair<std::int32_t, std::int32_t> cases[] = {{299, 2},   {270, 64}, {240, 128}, {181, 128},
                                                         {180, 128}, {150, 64}, {120, 0},   {119, 0}};
  for (const auto& [t, b] : cases) EXPECT_EQ(game_over_picture_brightness(t), b) << t;
}

TEST_F(FieldProgramTest, GameOverPictureIsFirstDrawnBelow300) {
  bind_state_block();
  std::vector<std::uint8_t> graphics(512, 0);
  graphics[12] = 20;  // sprite rectangles at 32; the picture's rectangle at 32 + 0x1ba
  graphics[32 + 0x1ba] = 0;
  graphics[32 + 0x1bb] = 0;
  graphics[32 + 0x1bc] = 64;
  graphics[32 + 0x1bd] = 32;
  field_system_graphics_install(graphics);
  FieldRenderContext& render = field_render_context_create();
  render.init();
  render.flip();
  std::vector<psyq::GpuPacket>& ot = render.current_buffer->ot_main;
  const auto picture_linked = [&ot] { return ot[kOtSlotFieldPicture].next != &ot[kOtSlotFieldPicture + 1]; };

  Field field;
  field.state = kStateGameOver;
  field.countdown = 301;
  render.clear_ordering_tables();
  Field::game_over_step(field);  // t = 300
  EXPECT_FALSE(picture_linked());
  render.clear_ordering_tables();
  Field::game_over_step(field);  // t = 299
  ASSERT_TRUE(picture_linked());
  const std::uint32_t* words = psyq::packet_words(ot[kOtSlotFieldPicture].next);
  EXPECT_EQ(ot[kOtSlotFieldPicture].next->count, 9u);
  EXPECT_EQ(words[0], 0x2E020202u);                 // semi-transparent textured quad, brightness 2
  EXPECT_EQ(words[1], (96u << 16) | 128u);          // centred: (160 - 32, 112 - 16)
  EXPECT_EQ(words[7], ((96u + 32u) << 16) | 192u);  // bottom right
  EXPECT_EQ(words[8], (32u << 8) | 64u);            // (u1, v1)
  EXPECT_EQ(words[2] >> 16, psyq::clut_word(0, 511));

  // Without the rectangle's bytes nothing is drawn.
  field_system_graphics_install(std::vector<std::uint8_t>(40, 0));
  render.clear_ordering_tables();
  Field::game_over_step(field);
  EXPECT_FALSE(picture_linked());
}

TEST_F(FieldProgramTest, BackToTitleWaitsForTheTitleImageThenFreesTheFieldState) {
  GameContext* game = game_context();
  int program = 0;
  try {
    field_run_owned(game, [](Field& field) {
      bind_state_block();
      field.state = kStateBackToTitle;
      field_update(field);  // the title image is not queued: nothing happens
      EXPECT_EQ(field.state, kStateBackToTitle);
      EXPECT_NE(field_state_block(), nullptr);
      title_image_prefetch();
      field_update(field);
      ADD_FAILURE() << "state 8 returned";
    });
  } catch (const ProgramSwitch& next) {
    program = next.next_program;
  }
  EXPECT_EQ(program, kProgramTitle);
  EXPECT_EQ(field_instance(), nullptr);
  EXPECT_EQ(game->handoffs.find(kHandoffFieldState), nullptr);
  EXPECT_FALSE(field_context().state_block.valid());
  EXPECT_FALSE(psyq::display_enabled());
}

// ---- Ownership of the Field ----

TEST_F(FieldProgramTest, FreeingTheRunningFieldKeepsItUntilTheProgramLeaves) {
  field_run_owned(game_context(), [](Field& field) {
    EXPECT_EQ(field_instance(), &field);
    field_free(&field);
    EXPECT_EQ(field_instance(), nullptr);
    EXPECT_TRUE(field_marked_freed());
    // Frames below the exit still use the Field after it was freed: it must still be there.
    field.state = 5;
    EXPECT_EQ(field.state, 5);
  });
  EXPECT_EQ(field_instance(), nullptr);
  // Any other Field is deleted at once (the leak checker sees it go).
  field_free(new Field);
  field_free(nullptr);
}

TEST_F(FieldProgramTest, EnterRunsFramesUntilTheRunEndsAndFreesTheField) {
  runtime::runtime_instance().frame_limit = 40;
  ASSERT_TRUE(game_context()->handoffs.put_owned(new GameHeaderBlock, kHandoffGameHeader));
  EXPECT_THROW(Field::enter(game_context()), runtime::QuitRequested);
  EXPECT_EQ(field_instance(), nullptr);
  for (int slot = 0; slot < kTaskSlots; ++slot) EXPECT_EQ(field_task_at(slot), nullptr) << slot;  // tasks gone too
  EXPECT_NE(field_state_block(), nullptr);  // block 9 stays for the next field run
  EXPECT_EQ(field_context().frames_this_tick, 1);
}

// ---- Unknown states ----

TEST_F(FieldProgramTest, StateWithoutAHandlerIsReportedOnce) {
  bind_state_block();
  Field field;
  for (std::int32_t state : {-1, 34}) {
    field.state = state;
    field_update(field);
    field_update(field);
    EXPECT_EQ(field.state, state);
    const std::string what = "field_update: state " + std::to_string(state);
    EXPECT_EQ(count_of(captured_log(), "[port] field: not ported yet: " + what + "\n"), 1) << captured_log();
    EXPECT_EQ(runtime::warned_keys().count("field:" + what), 1u);
  }
}

// ---- Developer variables ----

TEST_F(FieldProgramTest, StatePokeWritesInsideItsRegion) {
  struct Case {
    const char* text;
    const char* region;  // where the bytes are checked
    std::size_t offset;
    std::vector<std::uint8_t> expected;
    int applied;
  };
  const Case cases[] = {
      {"gs:4:2:|0x10", "gs", 4, {0x11, 0x22}, 1},   // ORed: 0x10 into byte 4, 0 into byte 5
      {"gs:4:2:0x10", "gs", 4, {0x10, 0x00}, 1},    // stored
      {"gs:2079:1:7", "gs", 2079, {7}, 1},          // last byte of the leader record
      {"gs:2079:2:0x0707", "gs", 2078, {0, 0}, 0},  // passes the end by one: skipped whole
      {"sf:382:2:0x1234", "sf", 382, {0x34, 0x12}, 1},
      {"sf:383:2:0x1234", "sf", 383, {0}, 0},  // passes the end of the flag bits
      {"sf:400:1:1", "sf", 0, {0}, 0},         // past the flag bits (inside the block)
      {"zz:2236:4:-1", "zz", 2236, {0xFF, 0xFF, 0xFF, 0xFF}, 1},
      {"zz:2237:4:-1", "zz", 2236, {0, 0, 0, 0}, 0},
      {"ab:0:0:5", "zz", 0, {0}, 0},              // a count of 0 writes nothing
      {"gs:-1:1:5,gs:8:1:5", "gs", 8, {0}, 0},    // a negative offset ends the list
      {"sf:999:1:1,sf:3:1:9", "sf", 3, {9}, 1},   // a skipped entry does not end the list
      {"sf:3:1:9;sf:4:1:9", "sf", 3, {9, 0}, 1},  // no "," after an entry ends the list
      {"s1:3:1:9", "sf", 3, {0}, 0},              // not a region name
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    FieldStateBlock block;
    const BlockView whole{block.bytes};
    const BlockView globals = whole.sub(kScriptGlobalsOffset, kScriptGlobalsBytes);
    const BlockView leader_record = whole.sub(kLeaderRecordOffset, kLeaderRecordBytes);
    const BlockView flags = whole.sub(kFlagBitsOffset, kFlagBitsBytes);
    leader_record.set_u8(4, 0x01);
    leader_record.set_u8(5, 0x22);
    const FieldStateBlock before = block;
    EXPECT_EQ(apply_state_poke(c.text, globals, leader_record, flags), c.applied);
    if (c.applied == 0) {
      EXPECT_EQ(block.bytes, before.bytes);
      continue;
    }
    const std::string region = c.region;
    const BlockView& view = region == "gs" ? leader_record : region == "sf" ? flags : globals;
    for (std::size_t i = 0; i < c.expected.size(); ++i) EXPECT_EQ(view.u8(c.offset + i), c.expected[i]) << i;
  }
  EXPECT_EQ(runtime::warned_keys().count("state-poke-range"), 1u);
}

TEST_F(FieldProgramTest, StatePokeVariableWritesTheBoundBlock) {
  setenv("KV_STATE_POKE", "gs:4:2:|0x10,sf:0:1:3,xy:16:2:0x1234", 1);
  bind_state_block();
  ctx().leader.set_u8(4, 0x01);
  field_state_poke();
  EXPECT_EQ(ctx().leader.u8(4), 0x11);
  EXPECT_EQ(ctx().flag_bits.u8(0), 3);
  EXPECT_EQ(ctx().field_state.u16(fs::kControlSlot), 0x1234);
}

TEST_F(FieldProgramTest, StateDumpScheduleFiresInListOrder) {
  struct Case {
    const char* text;
    std::vector<std::pair<std::uint64_t, std::vector<std::string>>> frames;
  };
  const Case cases[] = {
      {"10:a,20:b", {{5, {}}, {25, {"a", "b"}}, {30, {}}}},
      {"10:a,20:b", {{10, {"a"}}, {19, {}}, {20, {"b"}}}},
      {"20:b,10:a", {{15, {"a"}}, {25, {}}}},  // a fired: b, before it, is retired
      {"10:a,x:b", {{99, {"a"}}}},             // the malformed entry ends the list
      {"10a", {{99, {}}}},
      {"", {{99, {}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    StateDumpSchedule schedule;
    schedule.entries = parse_state_dump(c.text);
    for (const auto& [vblank, fired] : c.frames) EXPECT_EQ(state_dump_due(schedule, vblank), fired) << vblank;
  }
}

TEST_F(FieldProgramTest, StateDumpWritesTheFiveBlocks) {
  kv::test::TempDir dir;
  const std::string full = (dir / "full.bin").string();
  const std::string empty = (dir / "empty.bin").string();
  const std::string missing = (dir / "no" / "such" / "dir.bin").string();
  HandoffStore store;
  EXPECT_TRUE(write_state_dump(empty, store));
  EXPECT_TRUE(kv::test::read_file(empty).empty());  // no block 9: an empty file

  auto state = std::make_unique<FieldStateBlock>();
  auto game_header = std::make_unique<GameHeaderBlock>();
  auto inventory = std::make_unique<InventoryBlock>();
  state->bytes.fill(0x99);
  game_header->bytes.fill(0x22);
  inventory->bytes.fill(0x66);
  ASSERT_TRUE(store.put(state.get(), kHandoffFieldState));
  ASSERT_TRUE(store.put(game_header.get(), kHandoffGameHeader));
  ASSERT_TRUE(store.put(inventory.get(), kHandoffInventory));
  EXPECT_FALSE(write_state_dump(missing, store));

  setenv("KV_STATE_DUMP", ("3:" + full + ",4:" + missing).c_str(), 1);
  bind_field_context(*game_context());
  field_context().handoff_store = &store;
  runtime::runtime_instance().vblank_count = 2;
  field_state_dump();
  EXPECT_TRUE(kv::test::read_file(full).empty());
  runtime::runtime_instance().vblank_count = 9;
  field_state_dump();
  const std::vector<std::uint8_t> bytes = kv::test::read_file(full);
  ASSERT_EQ(bytes.size(), 2624u + 672u + 768u + 1664u + 3112u);
  EXPECT_EQ(bytes[0], 0x99);
  EXPECT_EQ(bytes[2623], 0x99);
  EXPECT_EQ(bytes[2624], 0x22);
  EXPECT_EQ(bytes[2624 + 671], 0x22);
  EXPECT_EQ(bytes[2624 + 672], 0);  // block 3 is missing: zeros keep the places
  EXPECT_EQ(bytes[2624 + 672 + 768 + 1664], 0x66);
  EXPECT_EQ(bytes.back(), 0x66);
  EXPECT_EQ(count_of(captured_log(), "[state] dumped " + full + " at vblank 9\n"), 1) << captured_log();
  EXPECT_EQ(count_of(captured_log(), "[state] dumped"), 1);  // the unopenable path says nothing
}

TEST_F(FieldProgramTest, LeaderTraceLine) {
  const std::pair<const char*, std::uint64_t> intervals[] = {{nullptr, 0}, {"abc", 1}, {"0", 1},
                                                             {"-3", 1},    {"5", 5},   {"12x", 12}};
  for (const auto& [value, interval] : intervals) EXPECT_EQ(parse_trace_interval(value), interval);

  ASSERT_TRUE(game_context()->handoffs.put_owned(new GameHeaderBlock, kHandoffGameHeader));
  bind_state_block();
  ctx().header_block.set_s32(header::kMoney, 500);
  ctx().leader.set_u16(leader::kCurrentMap, 9);
  ctx().field_state.set_u16(fs::kControlSlot, 0xFFFF);
  setenv("KV_TRACE_LEADER", "abc", 1);
  runtime::runtime_instance().vblank_count = 7;
  Field field;
  field.state = 3;
  field_trace_leader(field);
  EXPECT_EQ(captured_log(), "[leader] vblank 7 map 9 state 3 pos (none) 0,0,0 view 0,0 control -1 dren 500\n");
}

// ---- Installing ----

TEST_F(FieldProgramTest, InstallSetsTheFieldEntryAndTheBattleOutcomeWriter) {
  install_field_program();
  EXPECT_EQ(program_entries().field, &Field::enter);
  ASSERT_NE(program_entries().set_last_battle_outcome, nullptr);
  GameHeaderBlock header;
  program_entries().set_last_battle_outcome(&header, 2);
  EXPECT_EQ(header.bytes[header::kBattleResult], 2);
  EXPECT_EQ(header.bytes[header::kBattleResult + 1], 0);
  program_entries().set_last_battle_outcome(nullptr, 2);  // no header: nothing
}

}  // namespace
}  // namespace kv::game::field
