#include "game/battle/units/battle_talk.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <string>
#include <vector>

#include "game/battle/core/battle_globals.h"
#include "psyq/sound_driver.h"
#include "runtime/host/game_context.h"
#include "runtime/host/rng.h"
#include "runtime/host/runtime.h"
#include "tests/support/battle/battle_harness.h"
#include "tests/support/battle/battle_units_builder.h"
#include "tests/support/battle/rng_draw_log.h"
#include "tests/support/field/party_record_builder.h"
#include "tests/support/log_capture.h"

namespace kv::game::battle {
namespace {

using kv::test::LogCapture;
using kv::test::MakeBattleUnits;
using kv::test::PartyRecordBuilder;
using kv::test::RngDrawLog;

constexpr const char* kTalkVariables[] = {"KV_TALK_TRACE", "KV_TALK_OFF", "KV_TALK_FLEE", "KV_TALK_SOUND_DUMP"};

// A headless battle with the talk variables cleared before and after each test.
class BattleTalk : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_variables();
    runtime::rng_reset();
    runtime::runtime_instance().vblank_count = 0;
    battle_globals().game_header = header.data();
  }
  void TearDown() override { clear_variables(); }
  static void clear_variables() {
    for (const char* name : kTalkVariables) ::unsetenv(name);
    talk_reload_variables();
  }
  static void set_variable(const char* name, const char* value) {
    ::setenv(name, value, 1);
    talk_reload_variables();
  }
  // Members of the given character ids in party slots 0.., all in action.
  static std::unique_ptr<kv::test::BattleUnits> party(const std::vector<std::int16_t>& ids) {
    std::vector<PartyRecordBuilder> records;
    for (std::int16_t id : ids) records.push_back(PartyRecordBuilder().id(id).hp(500, 500, 500));
    return MakeBattleUnits(records);
  }
  // Runs talk_update for battle frames first..last.
  static void run_frames(int first, int last) {
    for (int f = first; f <= last; ++f) {
      battle_globals().battle_frames = f;
      talk_update();
    }
  }

  kv::test::BattleHarness harness;
  std::array<std::uint8_t, 672> header{};
};

// The opening exchange: who speaks, on which frame, with ticks of 2 (no sound driver: every line has ended at
// once, so the answer waits only for the 61 ticks).
TEST_F(BattleTalk, OpeningExchangeTimingAndSpeakersByBankMask) {
  struct Case {
    const char* name;
    std::uint8_t mask;
    bool first_out;
    int first_starts;   // frame on which the opening speaker starts, -1 never
    int answer_starts;  // frame on which the answering speaker starts, -1 never
    std::uint8_t final_phase;
  };
  // Phase 1 from frame 130, the line on 131; the counter gains 2 per frame from 132 and passes 60 on frame 162
  // (62); the answer starts on 163, 64 ticks after the opening line. Without an opening line the exchange keeps
  // the same time and the answer speaks alone.
  const Case cases[] = {
      {"both banks", 3, false, 131, 163, 4},
      {"opening bank only", 1, false, 131, -1, 4},
      {"answer bank only: the answer alone", 2, false, -1, 163, 4},
      {"opening speaker out: the answer alone", 3, true, -1, 163, 4},
      {"no talk banks: nobody speaks", 0, false, -1, -1, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto units = party({1, 2, 3});
    if (c.first_out) units->member_stats(0).set_u8(kStatsStatus, 0x01);
    talk_reset();
    BattleGlobals& g = battle_globals();
    g.ticks = 2;
    g.talk_bank_mask = c.mask;
    g.talk_first = 0;
    g.talk_answer = 2;
    int first = -1, answer = -1;
    for (int f = 0; f <= 200; ++f) {
      g.battle_frames = f;
      talk_update();
      if (first == -1 && units->member(0)->talking != 0) first = f;
      if (answer == -1 && units->member(2)->talking != 0) answer = f;
    }
    EXPECT_EQ(first, c.first_starts);
    EXPECT_EQ(answer, c.answer_starts);
    EXPECT_EQ(talk_state().phase, c.final_phase);
    EXPECT_EQ(units->member(1)->talking, 0);
  }
}

TEST_F(BattleTalk, TracePrintsTheExchangeWithVblankDrawsAndPartyIndex) {
  set_variable("KV_TALK_TRACE", "1");
  auto units = party({1, 2});
  talk_reset();
  BattleGlobals& g = battle_globals();
  g.talk_bank_mask = 3;
  g.talk_first = 1;
  g.talk_answer = 0;
  g.ticks = 4;
  runtime::runtime_instance().vblank_count = 77;
  LogCapture log;
  run_frames(0, 200);
  // With ticks of 4 the counter passes 60 on the 16th frame of phase 2 (frames 132..147), the answer on 148.
  EXPECT_EQ(log.text(),
            "[talk] vblank 77 rng 0 op1 p1 ffffffff\n"
            "[talk] vblank 77 rng 0 talk p1 ffffffff\n"
            "[talk] vblank 77 rng 0 op2 p0 ffffffff\n"
            "[talk] vblank 77 rng 0 talk p0 ffffffff\n");
  EXPECT_EQ(units->member(1)->talk_handle, -1);
  EXPECT_EQ(units->member(0)->talk_handle, -1);
}

TEST_F(BattleTalk, TraceIsSilentWithoutTheVariableAndNamesNonMembersMinusOne) {
  auto units = party({1});
  {
    LogCapture log;
    talk_trace("x", units->member(0), 1);
    EXPECT_EQ(log.text(), "");
  }
  set_variable("KV_TALK_TRACE", "");
  LogCapture log;
  EnemyUnit stranger;
  talk_trace("ally", &stranger, 0x12AB);
  talk_trace_member("throw", units->member(0), 3);
  EXPECT_EQ(log.text(),
            "[talk] vblank 0 rng 0 ally p-1 000012ab\n"
            "[talk] vblank 0 rng 0 throw p0 00000003\n");
}

TEST_F(BattleTalk, FleeVariableFiresOncePerBattleAndIgnoresTalkOff) {
  struct Case {
    const char* name;
    const char* flee;
    bool off;
    std::vector<int> fire_frames;  // frames on which the flight fires
  };
  // While the battle is in its first two frames the latch is cleared, so a flight of frame 0 fires on both.
  const Case cases[] = {
      {"frame 5", "5", false, {5}},  {"frame 5 with lines off", "5", true, {5}}, {"frame 0", "0", false, {0, 1}},
      {"unset", nullptr, false, {}}, {"not a number", "soon", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clear_variables();
    if (c.flee != nullptr) set_variable("KV_TALK_FLEE", c.flee);
    if (c.off) set_variable("KV_TALK_OFF", "");
    auto units = party({1, 2});
    units->member_stats(1).set_u8(kStatsStatus, 0x04);  // out of action: no flee timer
    talk_reset();
    BattleGlobals& g = battle_globals();
    g.talk_bank_mask = 3;
    std::vector<int> fired;
    for (int f = 0; f <= 140; ++f) {
      g.all_flee = 0;
      g.battle_frames = f;
      talk_update();
      if (g.all_flee != 0) fired.push_back(f);
    }
    EXPECT_EQ(fired, c.fire_frames);
    EXPECT_EQ(units->member(0)->flee_timer, c.fire_frames.empty() ? 0 : 60);
    EXPECT_EQ(units->member(1)->flee_timer, 0);
    // KV_TALK_OFF keeps the opening line silent.
    EXPECT_EQ(units->member(0)->talking, c.off ? 0 : 1);
  }
}

TEST_F(BattleTalk, TalkEndsWhenItsLineHasStopped) {
  set_variable("KV_TALK_TRACE", "1");
  auto units = party({1});
  PartyUnit& m = *units->member(0);
  LogCapture log;
  m.talk_end_check();  // not talking: nothing
  talk_begin(&m, 0x5000001);
  EXPECT_EQ(m.talking, 1);
  EXPECT_EQ(m.talk_handle, 0x5000001);
  m.talk_end_check();  // no sound driver: the line has stopped
  EXPECT_EQ(m.talking, 0);
  EXPECT_EQ(m.talk_handle, 0);
  EXPECT_EQ(log.text(),
            "[talk] vblank 0 rng 0 talk p0 05000001\n"
            "[talk] vblank 0 rng 0 talkend p0 05000001\n");
}

TEST_F(BattleTalk, FuryMakesTheMemberBusyAndFurious) {
  auto units = party({1, 2});
  PartyUnit& m = *units->member(1);
  m.action = 3;
  talk_fury(&m, 0x40000123);
  EXPECT_EQ(m.action, 0);
  EXPECT_EQ(m.talk_handle, 0x40000123);
  EXPECT_EQ(m.talking, 1);
  EXPECT_EQ(m.fury_timer, 1200);
  EXPECT_EQ(units->member_stats(1).u8(kStatsStatus) & 0x10, 0x10);
}

// Requested and flee lines: an out member draws nothing; otherwise one draw (of 4 or of 2) picks the line.
TEST_F(BattleTalk, RequestedAndFleeLinesDrawTheirNumberOnlyForMembersInAction) {
  set_variable("KV_TALK_TRACE", "1");
  auto units = party({1, 2});
  units->member_stats(1).set_u8(kStatsStatus, 0x01);
  {
    RngDrawLog draws;
    EXPECT_EQ(talk_line(units->member(1)), -1);
    talk_extra_line(units->member(1));
    EXPECT_EQ(draws.count(), 0u);
  }
  LogCapture log;
  RngDrawLog draws;
  // No voice stream is free yet: the member stays silent and not busy.
  EXPECT_EQ(talk_line(units->member(0)), -1);
  EXPECT_EQ(units->member(0)->talking, 0);
  talk_extra_line(units->member(0));
  EXPECT_EQ(draws.count(), 2u);
  EXPECT_EQ(log.text(),
            "[talk] vblank 0 rng 0 line p0 00000000\n"
            "[talk] vblank 0 rng 1 line_ret p0 ffffffff\n"
            "[talk] vblank 0 rng 1 extra p0 00000000\n");
}

// The outburst of a friend: candidates with a relationship sum above 7 draw one number each, in slot order;
// the fallen member, members out of action and members in state 2 or more are passed over without a draw.
TEST_F(BattleTalk, AllyTalkDrawsOncePerCandidateWithEnoughFriendship) {
  struct Case {
    const char* name;
    std::uint8_t a1, b1;  // relationship bytes of the fallen character 1 toward the character of slot 1
    std::uint8_t a2, b2;  // toward the character of slot 2
    bool slot2_out;
    std::uint8_t slot2_state;
    std::uint32_t draws;
  };
  const Case cases[] = {
      {"no friend: no draw", 2, 3, 1, 5, false, 0, 0},
      {"b + 2a = 7 is not enough", 2, 3, 0, 7, false, 0, 0},
      {"one friend", 0, 8, 0, 0, false, 0, 1},
      {"two friends, both fail to speak", 4, 0, 3, 2, false, 0, 2},
      {"a friend out of action", 0, 0, 9, 9, true, 0, 0},
      {"a friend busy in state 2", 0, 0, 9, 9, false, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    header.fill(0);
    auto units = party({1, 4, 5});
    // s = 1 (the fallen member), l = 4 and 5: bytes 75 + s + 12 l and 219 + s + 12 l.
    header[75 + 1 + 12 * 4] = c.a1;
    header[219 + 1 + 12 * 4] = c.b1;
    header[75 + 1 + 12 * 5] = c.a2;
    header[219 + 1 + 12 * 5] = c.b2;
    if (c.slot2_out) units->member_stats(2).set_u8(kStatsStatus, 0x02);
    units->member(2)->state = c.slot2_state;
    units->member_stats(0).set_u8(kStatsStatus, 0x01);
    RngDrawLog draws;
    units->member(0)->ally_talk();
    EXPECT_EQ(draws.count(), c.draws);
    EXPECT_EQ(units->member(1)->talking + units->member(2)->talking, 0);
  }
}

// Character ids come from the status records; an id far beyond the twelve characters must not read past the
// game header (672 bytes) and counts as no friendship.
TEST_F(BattleTalk, AllyTalkWithOutlandishCharacterIdsReadsNothingPastTheHeader) {
  header.fill(9);
  auto units = party({1000, 2, 3000});
  RngDrawLog draws;
  units->member(0)->ally_talk();
  // Slot 1 (l = 2): 75 + 1000 + 24 lies past the header: no friendship, no draw. Slot 2 likewise.
  EXPECT_EQ(draws.count(), 0u);
}

TEST_F(BattleTalk, ResetCopiesTalkTablesOfCharactersOneToTwelve) {
  kv::test::BattleProgramImage image;
  for (int k = 0; k < kTalkTableBytes; ++k) {
    image.put_u8(0x800799D4u + 84u * 2u + static_cast<std::uint32_t>(k), static_cast<std::uint8_t>(k + 1));
    image.put_u8(0x800799D4u + 84u * 11u + static_cast<std::uint32_t>(k), static_cast<std::uint8_t>(200 - k));
  }
  harness.install_program_image(image);
  // The ids come from the member status records of handoff block 3 (96 bytes each).
  harness.put_party_blocks();
  auto* status = static_cast<std::uint8_t*>(game_context()->handoffs.find(kHandoffMemberStatus));
  ASSERT_NE(status, nullptr);
  const std::array<std::uint16_t, 4> ids = {3, 13, 12, 0};
  for (std::size_t i = 0; i < 4; ++i) {
    status[96 * i] = static_cast<std::uint8_t>(ids[i]);
    status[96 * i + 1] = static_cast<std::uint8_t>(ids[i] >> 8);
  }
  talk_state().tables[1].fill(0xEE);
  talk_state().phase = 4;
  talk_reset();
  const TalkState& t = talk_state();
  EXPECT_EQ(t.phase, 0);
  EXPECT_EQ(t.tables[0][0], 1);
  EXPECT_EQ(t.tables[0][83], 84);
  EXPECT_EQ(t.tables[1], (std::array<std::uint8_t, kTalkTableBytes>{}));  // id 13 keeps a zero table
  EXPECT_EQ(t.tables[2][0], 200);
  EXPECT_EQ(t.tables[2][83], 117);
  EXPECT_EQ(t.tables[3], (std::array<std::uint8_t, kTalkTableBytes>{}));
}

// At battle start each of the four sound bank slots is traced: valid flag << 24, the bytes in use (0xF400 minus
// the free bytes) and the slot << 28.
TEST_F(BattleTalk, ResetTracesTheSoundBankSlots) {
  set_variable("KV_TALK_TRACE", "1");
  psyq::SoundDriver& d = game_context()->sound;
  battle_globals().sound = &d;
  d.slot_valid = {0, 1, 0, 1, 0, 0, 0, 0};
  d.slots[1].ram_base = 0x1000;
  d.slots[1].ram_current = 0x1100;
  d.slots[3].ram_base = 0;
  d.slots[3].ram_current = 0xF400;
  LogCapture log;
  talk_reset();
  EXPECT_EQ(log.text(),
            "[talk] vblank 0 rng 0 bank p-1 00000000\n"
            "[talk] vblank 0 rng 0 bank p-1 11000100\n"
            "[talk] vblank 0 rng 0 bank p-1 20000000\n"
            "[talk] vblank 0 rng 0 bank p-1 3100f400\n");
  battle_globals().sound = nullptr;
  d.slots = {};
  d.slot_valid = {};
}

}  // namespace
}  // namespace kv::game::battle
