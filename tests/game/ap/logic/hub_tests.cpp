// Tests of the hub state: the lock on the chapter and step, the story-view overlay's reads and stores, the
// dropped party changes and disc switch, the traces and the status text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "game/ap/ap_hooks.h"
#include "game/ap/logic/hub.h"
#include "game/ap/logic/logic_hooks.h"
#include "tests/support/ap/ap_fixture.h"
#include "tests/support/ap/seed_builder.h"
#include "tests/support/field/field_harness.h"

namespace {

namespace logic = kv::game::ap::logic;
namespace fld = kv::game::field;
using kv::test::ApFixture;
using kv::test::FieldHarness;
using kv::test::SeedBuilder;

// Runs each test on a hub seed at map 50. The hub state is shared by the whole process, so tests
// change it in place through hub() and TearDown puts it back. The seed is a member, so it stays
// alive from the apply in SetUp to the apply of null in TearDown.
class Hub : public ::testing::Test {
 protected:
  void SetUp() override {
    // The typical seed built with 3 turns the hub on, with one chamber for encounter 17; the one
    // built with 2 leaves it off.
    seed_ = kv::test::read_ok(SeedBuilder(3).typical());
    logic::hub_state_apply(&seed_);
    // Map 50 is not among the seed's step_maps, 685 and 686, so the step lock holds here.
    map(50);
  }
  void TearDown() override {
    logic::hub_state_apply(nullptr);
    // The variable goes before the reset, so the next look at it finds it gone and tracing does
    // not leak into a later test.
    unsetenv("KV_HUB_TRACE");
    logic::hub_trace_reset_for_tests();
  }
  static void map(int n) { kv::test::set_current_map(n); }
  static logic::HubState& hub() { return logic::hub_state(); }
  // A view on chamber 0 with the chapter and step masked, as a chamber's map load makes it.
  static void view_on() {
    logic::StoryView& v = hub().view;
    // Starting from a fresh view clears the values, flags, stored sets and counters an earlier
    // step may have left.
    v = logic::StoryView{};
    v.on = 1;
    // Bytes 160 to 163 (0xA0) are the chapter and 164 to 167 (0xA4) the step, each a four-byte
    // word.
    for (int i = 160; i < 168; ++i) v.mask[static_cast<std::size_t>(i)] = 1;
  }
  int lines_with(const std::string& part) const {
    int n = 0;
    // A line counts once, however often it contains the text.
    for (const auto& line : ap_.ap_lines()) n += line.find(part) != std::string::npos ? 1 : 0;
    return n;
  }

  ApFixture ap_;
  FieldHarness field_;
  kv::game::ap::Seed seed_;
};

TEST_F(Hub, ApplyTakesTheSeedsLockAndChambersAndArmsTheVm) {
  EXPECT_EQ(hub().hub_on, 1);
  EXPECT_EQ(hub().lock_chapter, 1);
  EXPECT_EQ(hub().step_maps, (std::vector<std::int32_t>{685, 686}));
  ASSERT_EQ(hub().chambers.size(), 1u);
  EXPECT_EQ(kv::game::ap::hub_story_view_active(), 1);
  EXPECT_TRUE(logic::hub_find_chamber(17));
  EXPECT_FALSE(logic::hub_find_chamber(18));

  const kv::game::ap::Seed story = kv::test::read_ok(SeedBuilder(2).typical());
  // Applying a seed without the hub replaces the whole state: the chamber is gone, and a chapter
  // store the lock would have dropped passes again.
  logic::hub_state_apply(&story);
  EXPECT_EQ(hub().hub_on, 0);
  EXPECT_EQ(kv::game::ap::hub_story_view_active(), 0);
  EXPECT_FALSE(logic::hub_find_chamber(17));
  std::int32_t v = 0;
  EXPECT_FALSE(logic::hub_store_globals(0xA0, 4, 9, 0, 0x40));
  EXPECT_FALSE(logic::hub_disc_switch());
  EXPECT_EQ(logic::hub_status_text(), "");
  EXPECT_FALSE(logic::hub_read_flag(800, v));
}

// The lock's reach: which stores it drops and as what.
TEST_F(Hub, LockDropsStoresTouchingTheLockedWords) {
  struct Case {
    bool chapter;
    bool step;
    int map;
    int offset;
    int width;
    const char* dropped_as;  // null: the store passes
  };
  // A store covers the bytes from offset up to, but not including, offset + width, and one byte
  // inside a locked word is enough to drop all of it. Offset 0x9E with width 4 covers 158 to 161
  // and so touches the chapter; with width 2 it ends before 160 and passes.
  const Case cases[] = {
      {true, true, 50, 0xA0, 4, "chapter"},
      {true, false, 50, 0xA3, 1, "chapter"},
      {false, true, 50, 0xA2, 2, nullptr},   // ends at byte 164: not the step
      {false, true, 50, 0xA2, 4, "step"},
      {false, true, 685, 0xA2, 4, nullptr},  // a step_maps map
      {true, true, 50, 0xA7, 1, "step"},
      {true, true, 50, 0xA8, 1, nullptr},
      {true, true, 50, 0x9E, 2, nullptr},    // ends at 160
      {true, true, 50, 0x9E, 4, "chapter"},
      {false, false, 50, 0xA0, 4, nullptr},
  };
  // Each case gets its own script word, because the lock logs a word on a map just once. With a
  // shared word the later dropped stores would log nothing and the count of 1 would fail.
  std::int64_t word = 0x100;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "offset " << c.offset << " width " << c.width << " map " << c.map);
    // The locks are set straight in the state, without a new apply, so each row chooses its own
    // pair.
    hub().lock_chapter = c.chapter ? 1 : 0;
    hub().lock_step = c.step ? 1 : 0;
    map(c.map);
    ap_.clear_log();
    word += 4;
    // True means the store was dropped and the VM must not write it.
    EXPECT_EQ(logic::hub_store_globals(c.offset, c.width, 0x1234, 0, word), c.dropped_as != nullptr);
    if (c.dropped_as != nullptr) {
      EXPECT_EQ(lines_with(std::string("hub: ") + c.dropped_as + " store "), 1);
    } else {
      EXPECT_TRUE(ap_.ap_lines().empty());
    }
  }
}

TEST_F(Hub, LockLogsEachWordOnEachMapOnce) {
  EXPECT_TRUE(logic::hub_store_globals(0xA0, 4, 61, 0, 0x40));
  // The same word on the same map: still dropped, but without a second line, so 62 is missing from
  // the list below. A different word (63) or a different map (64) logs again.
  EXPECT_TRUE(logic::hub_store_globals(0xA0, 4, 62, 0, 0x40));
  EXPECT_TRUE(logic::hub_store_globals(0xA0, 4, 63, 0, 0x44));
  map(51);
  EXPECT_TRUE(logic::hub_store_globals(0xA0, 4, 64, 0, 0x40));
  EXPECT_EQ(ap_.ap_lines(), (std::vector<std::string>{
                                "hub: chapter store 61 dropped at map 50 offset 0x40 (the lock)",
                                "hub: chapter store 63 dropped at map 50 offset 0x44 (the lock)",
                                "hub: chapter store 64 dropped at map 51 offset 0x40 (the lock)",
                            }));
  // A narrow store shows only its own bytes; a new seed logs again.
  logic::hub_state_apply(&seed_);
  ap_.clear_log();
  // Two bytes of -1 are 0xFFFF, so the line shows 65535 and not -1.
  EXPECT_TRUE(logic::hub_store_globals(0xA4, 2, -1, 0, 0x40));
  EXPECT_TRUE(ap_.logged("hub: step store 65535 dropped at map 51 offset 0x40 (the lock)"));
}

TEST_F(Hub, ScriptStoresToTheChapterAreDroppedThroughTheVm) {
  // Without the hooks the VM's stores would not reach the hub, and the chapter would become 12.
  logic::install_logic_hooks();
  FieldHarness::globals().set_s32(0xA0, 60);
  kv::test::ScriptBuilder s;
  // The second store goes to 0xA8, the first byte after the step. Its 7 arriving shows that the
  // script carried on after the dropped store.
  s.store(kv::test::ScriptType::kS32, kv::test::ScriptGlobal(0xA0), 12)
      .store(kv::test::ScriptType::kS32, kv::test::ScriptGlobal(0xA8), 7)
      .ret();
  field_.bind(s);
  field_.run_frames(2);
  EXPECT_EQ(FieldHarness::globals().s32(0xA0), 60);
  EXPECT_EQ(FieldHarness::globals().s32(0xA8), 7);
  EXPECT_TRUE(ap_.logged("hub: chapter store 12 dropped at map 50"));
}

TEST_F(Hub, ViewTakesStoresThatTouchItsBytes) {
  view_on();
  FieldHarness::globals().set_s32(0xA0, 60);
  ap_.clear_log();
  // The chapter goes into the view, never into the lock, even with lock_chapter on.
  EXPECT_TRUE(logic::hub_store_globals(0xA0, 4, 12, 0, 0x40));
  EXPECT_EQ(FieldHarness::globals().s32(0xA0), 60);
  // The caller passes the real value in and the view replaces its masked bytes. All four are
  // masked here, so 60 becomes 12.
  std::int32_t v = 60;
  EXPECT_TRUE(logic::hub_read_globals(0xA0, 4, 0, v));
  EXPECT_EQ(v, 12);
  EXPECT_TRUE(ap_.ap_lines().empty());

  // Bytes 0x200-0x201 masked, 0x202-0x203 not: two bytes each way.
  hub().view.mask[0x200] = hub().view.mask[0x201] = 1;
  FieldHarness::globals().set_u32(0x200, 0xAAAAAAAAu);
  // Stores are split byte by byte, lowest byte first: 0x44 and 0x33 go into the view at 0x200 and
  // 0x201, while 0x22 and 0x11 go to real memory, turning 0xAAAAAAAA into 0x1122AAAA. The call
  // returns true because it has done the real part itself, so the VM must not store again.
  EXPECT_TRUE(logic::hub_store_globals(0x200, 4, 0x11223344, 0, 0x48));
  EXPECT_EQ(FieldHarness::globals().u32(0x200), 0x1122AAAAu);
  EXPECT_EQ(hub().view.values[0x200], 0x44);
  EXPECT_EQ(hub().view.values[0x201], 0x33);
  // Stored bytes are recorded one by one, so the chapter store from above counts as four entries.
  EXPECT_EQ(hub().view.stored_globals, (std::set<std::int32_t>{160, 161, 162, 163, 0x200, 0x201}));

  // Unmasked stores pass; beyond the overlay they are the VM's own.
  EXPECT_FALSE(logic::hub_store_globals(0x300, 4, 1, 0, 0x4C));
  EXPECT_FALSE(logic::hub_store_globals(900, 4, 1, 0, 0x4C));
}

TEST_F(Hub, ViewReadsMixViewAndRealBytes) {
  view_on();
  struct Case {
    int offset;
    int width;
    std::uint32_t real;
    bool from_view;
    std::uint32_t expected;
  };
  // Masking two bytes in the middle of a word makes reads that start before them or run past them
  // mix both sources. At 829 with width 2, the real 0xAA stays the low byte and the view's 0x01
  // becomes the high one: 0x01AA.
  hub().view.mask[830] = hub().view.mask[831] = 1;
  hub().view.values[830] = 0x01;
  hub().view.values[831] = 0x02;
  hub().view.values[160] = 0x3C;
  const Case cases[] = {
      {830, 4, 0xDDCCBBAAu, true, 0xDDCC0201u},  // bytes 832-833 are real memory
      {829, 2, 0x0000BBAAu, true, 0x000001AAu},
      {160, 1, 0x000000FFu, true, 0x3Cu},
      {0x300, 4, 0x12345678u, false, 0x12345678u},
      {832, 4, 0x12345678u, false, 0x12345678u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    // The value starts as what real memory holds; a read that touches no masked byte must leave it
    // as it was and return false.
    auto v = static_cast<std::int32_t>(c.real);
    EXPECT_EQ(logic::hub_read_globals(c.offset, c.width, 0, v), c.from_view);
    EXPECT_EQ(static_cast<std::uint32_t>(v), c.expected);
  }
  // Switching the view off is enough: its mask and values are still filled, but reads ignore them.
  hub().view.on = 0;
  std::int32_t v = 5;
  EXPECT_FALSE(logic::hub_read_globals(830, 4, 0, v));
  EXPECT_EQ(v, 5);
}

TEST_F(Hub, ViewFlagsShadowOnlyTheirOwnFlags) {
  view_on();
  // Having an entry in the map is what puts a flag into the view; its value may be 0 or 1.
  hub().view.flags[800] = 1;
  // Flags are packed eight to a byte, so flag 800 is in byte 800 / 8 = 100. Flag 801 shares that
  // byte, yet the view must not take it.
  FieldHarness::flags().set_u8(100, 0);  // flag 800 real: clear
  std::int32_t v = 0;
  EXPECT_TRUE(logic::hub_read_flag(800, v));
  EXPECT_EQ(v, 1);
  EXPECT_FALSE(logic::hub_read_flag(801, v));
  EXPECT_TRUE(logic::hub_store_flag(800, 0));
  EXPECT_EQ(hub().view.flags[800], 0);
  EXPECT_EQ(hub().view.stored_flags.count(800), 1u);
  // False leaves the store to the caller, and the flag is not recorded as stored by the view.
  EXPECT_FALSE(logic::hub_store_flag(801, 1));
  EXPECT_EQ(hub().view.stored_flags.count(801), 0u);
  EXPECT_FALSE(FieldHarness::flag(800));
}

TEST_F(Hub, TraceIsOnWheneverTheVariableExists) {
  // The value "0" is chosen on purpose: it is the variable's presence that turns tracing on, not
  // its value.
  setenv("KV_HUB_TRACE", "0", 1);
  // The setting is remembered, so the reset must follow each change of the variable.
  logic::hub_trace_reset_for_tests();
  view_on();
  hub().view.flags[800] = 1;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(logic::hub_store_flag(801, 1));
  std::int32_t v = 0;
  logic::hub_read_flag(800, v);
  // A repeated read of the same flag adds no line; the search below starts one character after the
  // first match to prove it.
  logic::hub_read_flag(800, v);
  logic::hub_store_globals(0xA0, 4, -5, 0, 0x40);
  const std::string err = testing::internal::GetCapturedStderr();
  // "through" marks an access left to real memory, "view" one that the story view answered.
  EXPECT_NE(err.find("[ap] hub trace: flag 801 = 1 at map 50 (through)\n"), std::string::npos) << err;
  EXPECT_NE(err.find("[ap] hub trace: read flag 800 = 1 at map 50 (view)\n"), std::string::npos) << err;
  EXPECT_EQ(err.find("read flag 800", err.find("read flag 800") + 1), std::string::npos) << "traced once";
  EXPECT_NE(err.find("[ap] hub trace: store G[0xa0]:4 @0x40 = -5 at map 50 (view)\n"), std::string::npos) << err;

  unsetenv("KV_HUB_TRACE");
  logic::hub_trace_reset_for_tests();
  testing::internal::CaptureStderr();
  logic::hub_store_flag(801, 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(Hub, PartyChangesAreDroppedOnlyInAView) {
  EXPECT_FALSE(logic::hub_party_change(1, 1));
  EXPECT_TRUE(ap_.ap_lines().empty());
  view_on();
  // The character argument counts from 0 and character_name from 1, so 1 is logged as character 2.
  // Adds and removes are dropped alike and share one counter.
  EXPECT_TRUE(logic::hub_party_change(1, 1));
  EXPECT_TRUE(logic::hub_party_change(0, 0));
  EXPECT_EQ(hub().view.party_changes, 2);
  EXPECT_EQ(ap_.ap_lines(), (std::vector<std::string>{
                                "hub: story view: party_add " + kv::game::ap::character_name(2) + " at map 50 dropped",
                                "hub: story view: party_remove " + kv::game::ap::character_name(1) +
                                    " at map 50 dropped",
                            }));
}

// No view is needed here, unlike for party changes: hub mode alone drops the switch. The second
// call is dropped as well but adds no line.
TEST_F(Hub, DiscSwitchIsDroppedAndLoggedOncePerSeed) {
  EXPECT_TRUE(logic::hub_disc_switch());
  EXPECT_TRUE(logic::hub_disc_switch());
  EXPECT_EQ(ap_.ap_lines(), (std::vector<std::string>{
                                "hub: disc switch (B 0x6a) at map 50 dropped: the hub stays on disc 2"}));
}

TEST_F(Hub, StatusTextNamesTheLockTheChambersAndTheView) {
  EXPECT_EQ(logic::hub_status_text(), "hub | lock chapter on step on | chambers 1");
  hub().lock_step = 0;
  view_on();
  // Both values land in the view through its mask, so the status shows the view's chapter 12 and
  // step 300, not the words in real memory.
  logic::hub_store_globals(0xA0, 4, 12, 0, 0);
  logic::hub_store_globals(0xA4, 4, 300, 0, 0);
  hub().view.won = 1;
  EXPECT_EQ(logic::hub_status_text(),
            "hub | lock chapter on step off | chambers 1 | story view Warden, encounter 17 (chapter 12 step 300, won)");
  // A chamber without a name is labelled "boss", so log and status lines still identify it by its
  // encounter.
  hub().chambers[0].name.clear();
  EXPECT_EQ(logic::hub_chamber_label(0), "boss, encounter 17");
}

}  // namespace
