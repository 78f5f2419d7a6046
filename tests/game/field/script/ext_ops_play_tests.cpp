// Extended script operations as a player meets them: music changes, party changes, windows and notices, angles
// and directions, sprite-pack preloads and doors, with every expected value worked out from the fixture's numbers.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "game/field/core/field_context.h"
#include "game/field/script/script_vm.h"
#include "runtime/host/controller.h"
#include "tests/support/field/field_builder.h"
#include "tests/support/field/field_harness.h"

namespace kv::game::field {
namespace {

using kv::test::ScriptArg;
using kv::test::ScriptBuilder;
using kv::test::ScriptGlobal;
using kv::test::ScriptType;

// A script global the cases write last, so a test can see that the script went on past the operation.
constexpr std::uint32_t kPlayMarker = 0x300;
constexpr std::int32_t kPlayMarkerValue = 77;

// The map-music table of the fixture program image: index 5 lists sequence entry 2700, index 6 is empty.
constexpr int kPlayMusicIndex = 5;
constexpr std::int16_t kPlayMusicEntry = 2700;
constexpr int kPlayEmptyMusicIndex = 6;
// Sprite-pack table index 3 lists entry 3117.
constexpr int kPlayPackIndex = 3;
constexpr std::uint16_t kPlayPackEntry = 3117;

class ExtOpsPlay : public ::testing::Test {
 protected:
  void SetUp() override { make_harness({}); }

  void make_harness(kv::test::FieldHarnessOptions options) {
    disc_.reset();
    harness_.reset();
    harness_ = std::make_unique<kv::test::FieldHarness>(options);
    kv::test::FieldProgramImage image;
    image.math_tables()
        .music(kPlayMusicIndex, static_cast<std::uint16_t>(kPlayMusicEntry))
        .music(kPlayEmptyMusicIndex, 0)
        .sprite_pack(kPlayPackIndex, kPlayPackEntry);
    disc_ = std::make_unique<kv::test::InstalledDisc>(kv::test::InstalledDiscEntries{{3100, image.entry()}});
    // An empty party: the cases place the members they need.
    for (int slot = 0; slot < 8; ++slot) status_word(slot, 0);
  }

  void TearDown() override {
    disc_.reset();
    harness_.reset();
  }

  kv::test::FieldHarness& h() { return *harness_; }
  ScriptCtx& vm() { return harness_->vm(); }

  static void status_word(int slot, std::int16_t word) {
    kv::test::FieldHarness::member_status().set_u16(static_cast<std::size_t>(slot) * 96, static_cast<std::uint16_t>(word));
  }
  static std::int16_t status_word_of(int slot) {
    return kv::test::FieldHarness::member_status().s16(static_cast<std::size_t>(slot) * 96);
  }
  static BlockView stats_of(int slot) {
    return kv::test::FieldHarness::member_stats().sub(static_cast<std::size_t>(slot) * 208, 208);
  }
  static std::int16_t leader_music() { return kv::test::FieldHarness::leader().s16(leader::kMapMusic); }
  static void set_leader_music(std::int16_t m) {
    kv::test::FieldHarness::leader().set_u16(leader::kMapMusic, static_cast<std::uint16_t>(m));
  }
  static std::int32_t marker() { return kv::test::FieldHarness::globals().s32(kPlayMarker); }

  // Ends a case: the marker store, which shows the script went on past the operation.
  static void finish(ScriptBuilder& s) {
    s.store(ScriptType::kS32, ScriptGlobal(kPlayMarker), kPlayMarkerValue);
  }

  std::unique_ptr<kv::test::FieldHarness> harness_;
  std::unique_ptr<kv::test::InstalledDisc> disc_;
};

// ---- Music ----------------------------------------------------------------------------------------------------

// The same music again: ext 0xC5 restarts it with the script's fade and nothing is stopped or reloaded; ext 0xB8
// leaves it playing untouched. Either way the script goes on in the same frame.
TEST_F(ExtOpsPlay, SameMusicAgainRestartsWithTheFadeOrIsLeftAlone) {
  struct Case {
    const char* name;
    std::uint8_t op;
    int fades;
  };
  for (const Case& c : {Case{"0xC5 restarts with its fade", 0xC5, 1}, Case{"0xB8 does nothing", 0xB8, 0}}) {
    SCOPED_TRACE(c.name);
    make_harness({});
    set_leader_music(kPlayMusicEntry);
    ScriptBuilder s;
    if (c.op == 0xC5) {
      s.ext(0xC5, {kPlayMusicIndex, 10, 20});
    } else {
      s.ext(0xB8, {kPlayMusicIndex});
    }
    finish(s);
    s.ret();
    h().bind(s);
    h().run_frames(1);
    EXPECT_EQ(h().service_count("sound_play_sequence_fade"), c.fades);
    if (c.fades == 1) EXPECT_EQ(h().last_service_text("sound_play_sequence_fade"), "10,20");
    EXPECT_EQ(h().service_count("sound_stop"), 0);
    EXPECT_EQ(h().service_count("field_load_entry"), 0);
    EXPECT_EQ(leader_music(), kPlayMusicEntry);
    EXPECT_EQ(vm().music_request, -1);
    EXPECT_EQ(vm().wait_state, kWaitNone);
    EXPECT_EQ(marker(), kPlayMarkerValue);
  }
}

// Another music: the old one stops, the leader record takes the new number, the sequence entry loads and the VM
// waits (state 8) until the music step has installed it (first frame) and started it (second frame): plainly for
// ext 0xB8, with the script's fade for ext 0xC5.
TEST_F(ExtOpsPlay, NewMusicStopsTheOldLoadsAndStartsTheNew) {
  struct Case {
    const char* name;
    std::uint8_t op;
    int index;           // the script's music number
    std::int16_t entry;  // the sequence entry it names
  };
  for (const Case& c : {Case{"0xB8 by table index", 0xB8, kPlayMusicIndex, kPlayMusicEntry},
                        Case{"0xC5 by table index", 0xC5, kPlayMusicIndex, kPlayMusicEntry},
                        Case{"0xB8 above 99 is the entry itself", 0xB8, 150, 150}}) {
    SCOPED_TRACE(c.name);
    make_harness({});
    set_leader_music(2699);
    ScriptBuilder s;
    if (c.op == 0xC5) {
      s.ext(0xC5, {c.index, 10, 20});
    } else {
      s.ext(0xB8, {c.index});
    }
    finish(s);
    s.ret();
    h().bind(s);
    h().run_frames(1);
    EXPECT_EQ(h().service_count("sound_stop"), 1);
    EXPECT_EQ(leader_music(), c.entry);
    EXPECT_EQ(h().last_service_text("field_load_entry"), "entry=" + std::to_string(c.entry) + " a3=0");
    EXPECT_EQ(vm().wait_state, kWaitMusic);
    EXPECT_EQ(vm().music_request, c.entry);
    EXPECT_EQ(h().last_service_text("field_install_music"), "entry=" + std::to_string(c.entry));
    EXPECT_NE(marker(), kPlayMarkerValue);

    h().run_frames(1);
    EXPECT_EQ(vm().music_request, -1);
    EXPECT_EQ(vm().wait_state, kWaitNone);
    EXPECT_EQ(marker(), kPlayMarkerValue);
    if (c.op == 0xC5) {
      EXPECT_EQ(h().service_count("sound_play_sequence"), 0);
      EXPECT_EQ(h().last_service_text("sound_play_sequence_fade"), "10,20");
    } else {
      EXPECT_EQ(h().service_count("sound_play_sequence"), 1);
      EXPECT_EQ(h().service_count("sound_play_sequence_fade"), 0);
    }
  }
}

// Ext 0xBA fades the field music out only while one is set and no change is pending.
TEST_F(ExtOpsPlay, MusicFadeOutOnlyWhileAFieldMusicIsSet) {
  for (const std::int16_t music : {kPlayMusicEntry, std::int16_t{-1}}) {
    make_harness({});
    set_leader_music(music);
    ScriptBuilder s;
    s.ext(0xBA, {30});
    finish(s);
    s.ret();
    h().bind(s);
    h().run_frames(1);
    EXPECT_EQ(h().service_count("sound_fade_out"), music == -1 ? 0 : 1) << music;
    if (music != -1) EXPECT_EQ(h().last_service_text("sound_fade_out"), "30");
  }
}

// ---- Party ----------------------------------------------------------------------------------------------------

// Joining: walking the slots from 0, a set-aside member met before the first empty slot moves (its records whole)
// into that empty slot and the newcomer takes its place. Leaving sets the member aside in its own slot.
TEST_F(ExtOpsPlay, JoinAndLeaveKeepTheSlotsInOrder) {
  status_word(0, 1);   // character 0
  status_word(1, -3);  // character 2 set aside
  status_word(2, 4);   // character 3
  stats_of(1).set_u8(100, 0x5A);  // a byte that travels with the set-aside member's record
  ScriptBuilder s;
  s.ext(0xAE, {5});  // character 5 joins
  s.ext(0xAF, {3});  // character 3 leaves
  finish(s);
  s.ret();
  h().bind(s);
  h().run_frames(1);
  EXPECT_EQ(status_word_of(0), 1);
  EXPECT_EQ(status_word_of(1), 6);
  EXPECT_EQ(status_word_of(2), -4);
  EXPECT_EQ(status_word_of(3), -3);
  EXPECT_EQ(stats_of(3).u8(100), 0x5A);
}

// ---- Windows and notices -------------------------------------------------------------------------------------

// Ext 0x64 in the immediate form: x from the word, y and width from the next word, the height from the second
// (its high half unused) and the message index from the whole third; the stack form pops five values. 0x65 adds
// the window. The second message starts 6 bytes into the texts ("Hello" and its terminator).
TEST_F(ExtOpsPlay, WindowWithARectangleReadsItsArguments) {
  ScriptBuilder s;
  s.message("Hello");
  const int second = s.message("There");
  s.ext(0x64, {12, 34, 20, 5, 0, ScriptArg::wide(static_cast<std::uint32_t>(second))});
  s.push(3).push(4).push(22).push(6).push(second).ext_stack(0x64);
  s.ext(0x65, {7, 8, 9, 2, 0, ScriptArg::wide(static_cast<std::uint32_t>(second)), 4});
  s.ext(0x66, {0, ScriptArg::wide(static_cast<std::uint32_t>(second))});
  finish(s);
  s.ret();
  h().bind(s);
  h().run_frames(1);
  std::vector<std::string> opens;
  for (const auto& call : h().services()) {
    if (call.name == "msg_window_open" || call.name == "msg_window_open_default") opens.push_back(call.text);
  }
  EXPECT_EQ(opens, (std::vector<std::string>{"rect=12,34,20,5 text=+0x6 window=0", "rect=3,4,22,6 text=+0x6 window=0",
                                             "rect=7,8,9,2 text=+0x6 window=4", "text=+0x6 window=0"}));
  EXPECT_EQ(marker(), kPlayMarkerValue);
}

// A notice reads its 32-bit text index from a1 and a2 in both forms, and its hold from a3; without a leader it
// shows at the bottom (top 0) in window 7.
TEST_F(ExtOpsPlay, NoticeReadsAWideIndexInBothForms) {
  ScriptBuilder s;
  s.message("Hello");
  const int second = s.message("Got it");
  s.ext(0xB9, {0, ScriptArg::wide(static_cast<std::uint32_t>(second)), 90});
  s.push(0).push(second).push(0).push(45).ext_stack(0xB9);
  finish(s);
  s.ret();
  h().bind(s);
  h().run_frames(1);
  std::vector<std::string> notices;
  for (const auto& call : h().services()) {
    if (call.name == "notice_show") notices.push_back(call.text);
  }
  EXPECT_EQ(notices, (std::vector<std::string>{"text=+0x6 hold=90 window=7 top=0", "text=+0x6 hold=45 window=7 top=0"}));
}

// ---- Angles and directions ---------------------------------------------------------------------------------

// An actor made at angle 100 degrees keeps 1137 (409,600 / 360, truncated), which reads back as 99 degrees; 90
// degrees is 1024 and reads back as 90. Directions use the arctangent table: 45 degrees for equal steps in x and
// z, 270 for straight down along z. One degree is angle 11 (4,096 / 360 truncated), whose sine is 69.
TEST_F(ExtOpsPlay, AnglesAndDirectionsInScriptUnits) {
  struct Case {
    const char* name;
    std::function<void(ScriptBuilder&)> build;
    std::int32_t expected;
  };
  const std::vector<Case> cases{
      {"angle 100 reads 99", [](ScriptBuilder& s) { s.ext(0xDB, {5}); }, 99},
      {"angle 90 reads 90", [](ScriptBuilder& s) { s.ext(0xDB, {6}); }, 90},
      {"actor to actor", [](ScriptBuilder& s) { s.ext(0xD7, {5, 6}); }, 45},
      {"actor to point", [](ScriptBuilder& s) { s.ext(0xE2, {5, 20, -10}); }, 45},
      {"point to point down along z", [](ScriptBuilder& s) { s.ext(0xEF, {0, 0, 0, -10}); }, 270},
      {"sine of 1 degree (angle 11)", [](ScriptBuilder& s) { s.ext(0xE6, {1}); }, 69},
      {"cosine of 90", [](ScriptBuilder& s) { s.ext(0xE7, {90}); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make_harness({});
    ScriptBuilder s;
    // Actor 5 at (10, 0, -20) facing 100 degrees; actor 6 at (30, 0, 0) facing 90 degrees.
    s.ext(0x70, {5, 1, 10, 0, -20, 100, 0, ScriptArg::wide(0xFFFF)});
    s.ext(0x70, {6, 1, 30, 0, 0, 90, 0, ScriptArg::wide(0xFFFF)});
    c.build(s);
    s.sleep(50).ret();
    h().bind(s);
    h().run_frames(1);
    EXPECT_EQ(vm().accumulator(), c.expected);
  }
}

// Actor queries leave the accumulator alone for a slot without an actor.
TEST_F(ExtOpsPlay, PositionQueriesOfAMissingActorLeaveTheAccumulator) {
  ScriptBuilder s;
  s.store(ScriptType::kS32, ScriptGlobal(0x320), 1234);  // acc = 1234
  s.ext(0xE3, {9}).ext(0xE4, {9}).ext(0xE5, {9}).ext(0xE2, {9, 5, 5});
  s.sleep(50).ret();
  h().bind(s);
  h().run_frames(1);
  EXPECT_EQ(vm().accumulator(), 1234);
}

// ---- Preloads and doors --------------------------------------------------------------------------------------

// Ext 0xBB preloads the sprite pack that the console table lists at the index and waits for it.
TEST_F(ExtOpsPlay, SpritePackByTableIndexPreloadsTheListedEntry) {
  ScriptBuilder s;
  s.ext(0xBB, {kPlayPackIndex});
  finish(s);
  s.ret();
  h().bind(s);
  h().run_frames(1);
  EXPECT_EQ(h().last_service_text("preload_start"), "entry=3117 kind=2 tag=-1 extra=0");
  EXPECT_EQ(marker(), kPlayMarkerValue);
}

// A door with fade mode 3 pushes the fade (3, 16) and the map change waits for it; with mode 2 there is no fade
// and the map loads in the same frame. The leader record takes the door's position and the leader actor is made
// in slot 1 (global flag 1 clear) at it, with the door's angle and parameter 0x80; map 12's entry is 3219.
TEST_F(ExtOpsPlay, DoorFadeModeDecidesWhetherTheMapChangeWaits) {
  for (const int mode : {3, 2}) {
    SCOPED_TRACE(mode);
    kv::test::FieldHarnessOptions options;
    options.subsystems = true;
    make_harness(options);
    set_field_flag(kFlagLeaderSlot, false);
    ScriptBuilder s;
    s.door(12, static_cast<std::int16_t>(mode), 100, 0, 200, 90);
    s.ret();
    h().bind(s);
    h().run_frames(1);
    EXPECT_EQ(h().service_count("fade_push"), mode == 3 ? 1 : 0);
    if (mode == 3) EXPECT_EQ(h().last_service_text("fade_push"), "3,16,0,0");
    EXPECT_EQ(h().leader().s32(leader::kPosX), 100);
    EXPECT_EQ(h().leader().s32(leader::kPosZ), 200);
    EXPECT_EQ(h().last_service_text("preload_start"), "entry=3219 kind=2 tag=-1 extra=0");
    EXPECT_EQ(field_control_slot(), -1);
    if (mode == 3) {
      EXPECT_EQ(vm().wait_state, kWaitMapChange);
      EXPECT_EQ(h().service_count("field_load_map"), 0);
      h().run_frames(20);
    }
    EXPECT_EQ(h().last_service_text("field_load_map"), "map=12 keep=1 flags=0");
    EXPECT_EQ(h().last_service_text("actor_create"),
              "slot=1 model=1 pos=100,0,200 angle=90 param=128 talk=65535 pick=65535 flags=0x1000f");
  }
}

}  // namespace
}  // namespace kv::game::field
