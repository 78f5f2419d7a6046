// Tests of the script triggers (walk-in, hold, button and alternate entries, the door guard of a door region),
// the talk and pickpocket search and the trigger table's bounds. Actors are the services' fallback actors:
// the field world is not built, so positions and view coordinates are what the tests set.
#include "game/field/script/script_triggers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "disc/file_image.h"
#include "game/field/core/field_context.h"
#include "game/field/core/field_tasks.h"
#include "game/field/core/map_loading.h"
#include "game/field/script/script_vm.h"
#include "game/field/script/vm_services.h"
#include "game/field/text/msg_system.h"
#include "psyq/gte.h"
#include "runtime/base/log.h"
#include "runtime/host/game_blocks.h"
#include "tests/game/field/fixture_map.h"
#include "tests/game/field/map_units.h"
#include "tests/support/field/field_builder.h"

namespace kv::game::field {
namespace {

// Pad bits that SetUp writes into button-map words 0-3, in the order confirm, cancel, third,
// second. A trigger mask of 0x10000 << n picks word n, so 0x80000 means kSecond in these tests.
constexpr std::uint16_t kConfirm = 0x0020;
constexpr std::uint16_t kCancel = 0x0040;
constexpr std::uint16_t kThird = 0x0010;
constexpr std::uint16_t kSecond = 0x0080;
constexpr int kTriggerMap = 7;
// Actor flag bit of a running leader. Hold triggers count only while it is set, and a firing
// trigger clears it.
constexpr std::uint32_t kRunning = 0x400000;

using Corners = std::array<std::int32_t, 8>;

/// A square over (x0, z0)-(x1, z1) with its corners clockwise (x right, z up), as the region test wants.
Corners square(std::int32_t x0, std::int32_t z0, std::int32_t x1, std::int32_t z1) {
  // For (0, 0)-(10, 10) this gives (0,0), (0,10), (10,10), (10,0). The order matters: the same
  // corners the other way round contain no point at all.
  return {x0, z0, x0, z1, x1, z1, x1, z0};
}

// Fixture for the trigger checks. The field code works on process-wide state, so it is reset both
// before and after a test; the fixture owns the blocks, the script and the vm that this state
// refers to while the test runs.
class TriggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime::warn_once_reset();
    field_context_reset_for_tests();
    field_tasks_reset();
    field_map_globals_reset();
    vm_services_reset_for_tests();
    door_guard_reset();
    talk_zone_queries_reset();
    msg_windows_free(-1);

    state_ = std::make_unique<FieldStateBlock>();
    header_ = std::make_unique<GameHeaderBlock>();
    status_ = std::make_unique<MemberStatusBlock>();
    stats_ = std::make_unique<MemberStatsBlock>();
    FieldContext& ctx = field_context();
    // The context gets the bytes of blocks owned by the fixture. TearDown resets the context
    // before the members are destroyed, so the blocks outlive their use.
    bind_field_state_views(*state_);
    ctx.header_block = BlockView{header_->bytes};
    ctx.member_status = BlockView{status_->bytes};
    ctx.member_stats = BlockView{stats_->bytes};
    const std::uint16_t buttons[] = {kConfirm, kCancel, kThird, kSecond};  // button-map words 0-3
    // The words are 16 bits wide, so word k sits at byte 2k: 0, 2, 4 and 6.
    for (std::size_t k = 0; k < 4; ++k) ctx.header_block.set_u16(2 * k, buttons[k]);
    ctx.leader.set_u8(leader::kSlot, kLeaderSlot);
    ctx.leader.set_u16(leader::kCurrentMap, kTriggerMap);
    // The leader starts in control. Firing a trigger sets this slot to -1 and keeps the old value
    // in saved_control_slot, which fired() checks.
    ctx.field_state.set_u16(fs::kControlSlot, kLeaderSlot);

    // Five entries that return at once. Only where a script starts matters here, so distinct
    // labels are enough to tell the entries apart.
    kv::test::ScriptBuilder s;
    s.label("main").ret();
    s.label("alt").ret();
    s.label("other").ret();
    s.label("talk").ret();
    s.label("pick").ret();
    script_ = s.build();
    // The order is fixed: main_word(), alt_word() and other_word() read entries 0-2, and partner()
    // takes 3 for talk and 4 for pickpocket. The values are label indexes; code_offset_of() turns
    // them into code positions.
    labels_ = {s.label_index("main"), s.label_index("alt"), s.label_index("other"), s.label_index("talk"),
               s.label_index("pick")};
    script_block_set(script_);
    vm_ = std::make_unique<ScriptCtx>();
    vm_->bind_map_script();
    vm_->call_sp = 0;

    actor_create(kLeaderSlot, 0, 0, 0, 0, 0, 0, -1, -1, 0);
    // Outside the regions the tests check, so a first check finds nothing until the test moves the
    // leader.
    place(100, 100);
  }

  void TearDown() override {
    // The door guard can still hold this vm's address in last_ctx; no trigger check runs between
    // here and door_guard_reset().
    vm_.reset();
    field_render_context_destroy();
    msg_windows_free(-1);
    talk_zone_queries_reset();
    door_guard_reset();
    vm_services_reset_for_tests();
    field_map_globals_reset();
    field_context_reset_for_tests();
    runtime::warn_once_reset();
  }

  std::uint32_t main_word() const { return labels_[0]; }
  std::uint32_t alt_word() const { return labels_[1]; }
  std::uint32_t other_word() const { return labels_[2]; }

  /// Puts the leader at view coordinates (vx, vz), world position (x, h, z) in whole units.
  void place(std::int32_t vx, std::int32_t vz, std::int32_t h = 0, std::int32_t x = 0, std::int32_t z = 0) {
    // The two positions are independent. Regions are tested against the view position, while the
    // height range and the door guard's entry distance use the world position.
    actor_set_view_pos(kLeaderSlot, vx, vz);
    actor_set_position(kLeaderSlot, from_whole(whole_point(x, h, z)));
  }
  // The value replaces the flags instead of being added to them, so false really ends the run,
  // along with any other flag set there.
  void set_running(bool on) { actor_set_flags(kLeaderSlot, 0, on ? kRunning : 0); }

  int add(const Corners& corners, std::uint32_t word, std::int32_t low = -32768, std::int32_t high = 32767,
          std::uint32_t mask = kWalkInMask) {
    // The mask alone selects the kind: kWalkInMask makes a field trigger, anything else a button
    // trigger. The default heights span the full signed 16-bit range, so height plays no part
    // unless a test narrows it. Returns the entry's index, or -1 when the table is full.
    return trigger_add(*vm_, mask == kWalkInMask ? TriggerKind::kField : TriggerKind::kButton, corners, word, low, high,
                       mask);
  }

  /// True when trigger i fired into code word `word` in this check.
  bool fired(int i, std::uint32_t word) const {
    // Firing leaves several marks at once: the running index, the jump, one call level and control
    // taken from the leader. Ask before end_script() or check(), which wipe them.
    return vm_->trigger_running == i && vm_->code_pos == vm_->code_offset_of(word) && vm_->call_depth == 1 &&
           field_context().field_state.s16(fs::kControlSlot) == -1 && vm_->saved_control_slot == kLeaderSlot;
  }

  /// The trigger's script ends: control goes back to the leader.
  void end_script() {
    // trigger_inside is left alone on purpose: it is what tells the next check that the leader
    // still stands in the region and must not fire a walk-in again.
    vm_->trigger_running = -1;
    vm_->call_depth = 0;
    vm_->call_sp = 0;
    field_context().field_state.set_u16(fs::kControlSlot, kLeaderSlot);
  }

  /// Checks once; the trigger that fired (its script then ends), or -1.
  int check() {
    vm_->check_triggers();
    // Read before end_script() sets it back to -1. Tests that need fired() call check_triggers()
    // directly instead.
    const int running = vm_->trigger_running;
    if (running != -1) end_script();
    return running;
  }

  void make_render_context() {
    FieldRenderContext& render = field_render_context_create();
    render.init();
    render.flip();
  }

  std::unique_ptr<FieldStateBlock> state_;
  std::unique_ptr<GameHeaderBlock> header_;
  std::unique_ptr<MemberStatusBlock> status_;
  std::unique_ptr<MemberStatsBlock> stats_;
  std::vector<std::uint8_t> script_;
  std::vector<std::uint32_t> labels_;
  std::unique_ptr<ScriptCtx> vm_;
};

TEST_F(TriggerTest, RegionTestWantsClockwiseCorners) {
  TriggerEntry clockwise;
  clockwise.corners = square(0, 0, 10, 10);
  TriggerEntry counter = clockwise;
  // The same square in reverse order. The loop expects it to refuse even (5, 5), while the
  // clockwise one also accepts points on its edges, such as (0, 7) and (10, 10).
  counter.corners = {10, 0, 10, 10, 0, 10, 0, 0};
  struct Case {
    std::int32_t x, z;
    bool inside;
  };
  const Case cases[] = {{5, 5, true},   {0, 0, true},   {10, 10, true}, {0, 7, true},
                        {11, 5, false}, {-1, 5, false}, {5, 11, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(trigger_region_contains(clockwise, c.x, c.z), c.inside) << c.x << "," << c.z;
    EXPECT_FALSE(trigger_region_contains(counter, c.x, c.z)) << c.x << "," << c.z;
  }
}

TEST_F(TriggerTest, WalkInFiresOnceOnEnteringAndAgainAfterLeaving) {
  ASSERT_EQ(add(square(0, 0, 10, 10), main_word()), 0);
  // The script sees the new index too, through the accumulator.
  EXPECT_EQ(vm_->accumulator(), 0);
  EXPECT_EQ(check(), -1);

  place(5, 5);
  vm_->check_triggers();
  EXPECT_TRUE(fired(0, main_word()));
  end_script();
  EXPECT_EQ(check(), -1) << "standing in the region it entered";
  // The remembered region is what blocked the second firing; only a check made outside sets it
  // back to -1.
  EXPECT_EQ(vm_->trigger_inside, 0);

  place(50, 50);
  EXPECT_EQ(check(), -1);
  EXPECT_EQ(vm_->trigger_inside, -1);
  place(6, 6);
  EXPECT_EQ(check(), 0);
}

TEST_F(TriggerTest, HeightRangeAndSilencingFlagsKeepATriggerQuiet) {
  add(square(0, 0, 10, 10), main_word(), 0, 10);
  place(5, 5, 20);
  EXPECT_EQ(check(), -1) << "the leader stands above the range";
  // The upper bound is inclusive: height 10 passes a range of 0 to 10.
  place(5, 5, 10);
  EXPECT_EQ(check(), 0);

  // The firing above left the region marked as entered, which would also give -1. Clearing it
  // makes the flag the only reason for the next result.
  vm_->trigger_inside = -1;
  // Byte 1, bit 4: 1 x 8 + 4 = 12.
  field_context().flag_bits.set_u8(1, 0x10);  // global flag 12
  EXPECT_EQ(check(), -1);
  trigger_set_always(*vm_, 0);
  EXPECT_EQ(check(), 0);
}

TEST_F(TriggerTest, HoldTriggerCountsOnlyChecksWhileRunning) {
  add(square(0, 0, 10, 10), main_word());
  // Three running checks are needed. Below, the count goes 1, stays 1 while walking, then 2, and
  // the check that brings it to 3 fires.
  trigger_set_hold(*vm_, 0, 3);
  place(5, 5);
  set_running(true);
  EXPECT_EQ(check(), -1);
  EXPECT_EQ(vm_->hold_count, 1);
  set_running(false);
  EXPECT_EQ(check(), -1);
  EXPECT_EQ(vm_->hold_count, 1) << "walking neither counts nor resets";
  set_running(true);
  EXPECT_EQ(check(), -1);
  vm_->check_triggers();
  EXPECT_TRUE(fired(0, main_word()));
  EXPECT_EQ(actor_get_flags(kLeaderSlot) & kRunning, 0u) << "firing stops the leader's run";
  end_script();

  place(50, 50);
  check();
  EXPECT_EQ(vm_->hold_count, 3) << "a check that finds no region leaves the count";
}

TEST_F(TriggerTest, LowerIndexOfOverlappingRegionsFires) {
  add(square(0, 0, 10, 10), main_word());
  add(square(5, 5, 20, 20), other_word());
  // (7, 7) lies in both squares, so the index decides. (15, 15) lies only in the second, which
  // fires without the leader first standing outside both, because the remembered region is 0 and
  // not 1.
  place(7, 7);
  vm_->check_triggers();
  EXPECT_TRUE(fired(0, main_word()));
  end_script();
  place(15, 15);
  vm_->check_triggers();
  EXPECT_TRUE(fired(1, other_word()));
}

TEST_F(TriggerTest, ButtonTriggerFiresEachTimeItsButtonIsPressedInside) {
  struct Case {
    const char* name;
    std::uint32_t mask;
    std::uint16_t pressed;
    bool fires;
  };
  // The low half of a mask holds raw pad bits and the bits from 0x10000 up pick button-map words.
  // Mask 0x20000 resolves to kCancel (0x40), so a pressed kConfirm (0x20) does not match.
  const Case cases[] = {
      {"button-map word 0 (confirm)", 0x10000, kConfirm, true},
      {"button-map word 3 (second)", 0x80000, kSecond, true},
      {"a raw pad bit", kThird, kThird, true},
      {"word 1 while confirm is pressed", 0x20000, kConfirm, false},
      {"nothing pressed", 0x10000, 0, false},
  };
  for (const Case& c : cases) {
    // Emptying the table makes the next add take index 0 again, which the expected result relies
    // on.
    for (TriggerEntry& t : vm_->triggers) t.active = 0;
    vm_->trigger_inside = -1;
    add(square(0, 0, 10, 10), main_word(), -32768, 32767, c.mask);
    place(5, 5);
    field_context().pad_latched[0] = c.pressed;
    EXPECT_EQ(check(), c.fires ? 0 : -1) << c.name;
    if (c.fires) {
      // The latched button is still set and the leader has not moved: being inside already does
      // not hold back a button trigger as it does a walk-in.
      EXPECT_EQ(check(), 0) << c.name << ": pressed again";
    }
  }
}

TEST_F(TriggerTest, AlternateEntryFiresWithTheSecondButtonAndThePromptStopsOnceUsed) {
  make_render_context();
  FieldRenderContext& render = *field_render_context();
  add(square(0, 0, 10, 10), main_word());
  trigger_set_alternate(*vm_, 0, static_cast<int>(alt_word()));
  place(5, 5);
  vm_->check_triggers();
  EXPECT_TRUE(fired(0, main_word())) << "entering runs the main script";
  EXPECT_GT(render.prim_used, 0u) << "the prompt is drawn";
  end_script();

  // The leader is still inside, so the main script stays quiet and the held button starts the
  // alternate entry, which also sets field flag 2.
  field_context().pad_held[0] = kSecond;
  vm_->check_triggers();
  EXPECT_TRUE(fired(0, alt_word()));
  EXPECT_TRUE(field_flag(2));
  end_script();

  field_context().pad_held[0] = 0;
  // Starts a new frame with an empty primitive count; otherwise the earlier prompts would still be
  // counted below.
  render.flip();
  EXPECT_EQ(check(), -1);
  EXPECT_EQ(render.prim_used, 0u) << "no prompt once flag bit 2 is set";
}

TEST_F(TriggerTest, AFullTableRefusesTheAddWithoutWritingPastIt) {
  for (int i = 0; i < kTriggerEntries; ++i) ASSERT_EQ(add(square(i, 0, i + 1, 1), main_word()), i);
  const TriggerEntry last = vm_->triggers[kTriggerEntries - 1];
  // An arbitrary marker, so that a refused add that touches this field shows up.
  vm_->trigger_running = 1234;
  EXPECT_EQ(trigger_first_free(*vm_), 58);
  EXPECT_EQ(add(square(0, 0, 5, 5), other_word()), -1);
  // The two results differ when the table is full: the function returns -1, while the script's
  // accumulator gets 58, the value trigger_first_free() gives for no free entry.
  EXPECT_EQ(vm_->accumulator(), 58);
  EXPECT_EQ(vm_->trigger_running, 1234);
  EXPECT_EQ(vm_->triggers[kTriggerEntries - 1].code_pos, last.code_pos);
  EXPECT_EQ(vm_->triggers[kTriggerEntries - 1].corners, last.corners);

  trigger_clear(*vm_, 20);
  trigger_clear(*vm_, kTriggerEntries);  // ignored
  // Entry 20 is the only free one, so the add must reuse it.
  EXPECT_EQ(add(square(0, 0, 5, 5), other_word()), 20);
}

TEST_F(TriggerTest, DoorRegionWithoutASeedFiresAndArmsTheGuard) {
  add(square(0, 0, 10, 10), main_word());
  place(5, 5);
  vm_->check_triggers();
  EXPECT_TRUE(fired(0, main_word())) << "no seed: the door is not locked";
  const DoorGuard& guard = door_guard();
  EXPECT_EQ(guard.last_ctx, vm_.get());
  EXPECT_EQ(guard.last_map, kTriggerMap);
  EXPECT_EQ(guard.shut_region, -1);
  EXPECT_TRUE(trigger_contains_leader(*vm_, 0));
  EXPECT_FALSE(trigger_contains_leader(*vm_, 1));
}

TEST_F(TriggerTest, ShutDoorRegionHoldsTheLeaderWithinTwiceTheEntryStep) {
  // A region shut on an earlier check (the seed has since let the door go): the leader entered at world x 10
  // moving one unit along +x.
  add(square(0, 0, 10, 10), main_word());
  DoorGuard& guard = door_guard();
  // Puts guard and vm in the state of a region already shut around the leader. It is called again
  // before each case because the checks clear shut_region. Guard points are in kUnit fixed point,
  // the scale place() converts whole world units to.
  const auto shut = [&] {
    guard.last_ctx = vm_.get();
    guard.last_map = kTriggerMap;
    guard.shut_region = 0;
    guard.entry_point = {10 * kUnit, 0};
    guard.entry_dir = {kUnit, 0};
    vm_->trigger_inside = 0;
  };
  shut();
  place(5, 5, 0, 11, 0);  // one step in: 2 x the squared step allows it
  EXPECT_EQ(check(), -1);
  EXPECT_EQ(vm_->trigger_inside, 0);
  EXPECT_EQ(guard.shut_region, 0);
  // While the region holds the leader, the check records the current world position as the last
  // good one.
  EXPECT_EQ(guard.good_pos, (std::array<std::int32_t, 3>{11 * kUnit, 0, 0}));

  place(5, 5, 0, 13, 0);  // three steps in: deeper than allowed, and the door is open now
  EXPECT_EQ(check(), 0);
  EXPECT_EQ(guard.shut_region, -1);

  shut();
  // The guard still names the old map, so the mismatch drops the shut region. trigger_inside is
  // still 0, so nothing fires even three units in.
  field_context().leader.set_u16(leader::kCurrentMap, kTriggerMap + 1);
  place(5, 5, 0, 13, 0);
  EXPECT_EQ(check(), -1) << "the region counts as entered";
  EXPECT_EQ(guard.shut_region, -1) << "another map clears the shut region";
  EXPECT_EQ(guard.last_map, kTriggerMap + 1);

  shut();
  // The leader is still on kTriggerMap + 1 and shut() wrote kTriggerMap. Without this line the map
  // change would clear the region and the box would go untested.
  guard.last_map = kTriggerMap + 1;
  place(30, 30);
  check();
  EXPECT_EQ(guard.shut_region, -1) << "leaving the widened box clears it";
}

TEST_F(TriggerTest, ProjectionScalesByTheMapsDistanceOverDepth) {
  std::vector<std::uint8_t> header(0x80, 0);
  header[0x04] = 0x40;  // width 320
  header[0x05] = 0x01;
  header[0x06] = 0xF0;  // height 240
  // Little-endian at 0x6a: 0x00, 0x01 is 256.
  header[0x6b] = 0x01;  // distance 256
  psyq::GteState& gte = psyq::gte_state();
  psyq::gte_reset(gte);
  // Identity rotation: 4096 is 1.0 in the GTE's fixed point.
  gte.rotation = {{{4096, 0, 0}, {0, 4096, 0}, {0, 0, 4096}}};
  std::int32_t x = -1;
  std::int32_t y = -1;
  // Inputs are in sixteenths, so this is (100, -50) at depth 256. Distance and depth cancel out,
  // and the offsets are added to the screen centre (160, 120).
  ASSERT_TRUE(field_project_point(header, {16 * 100, 16 * -50, 16 * 256}, x, y));
  EXPECT_EQ(x, 160 + 100);
  // -12672 / 256 is -49.5, which becomes -49, giving y = 71.
  EXPECT_EQ(y, 120 - 49) << "(-12800 + 128) / 256 truncates toward zero";
  x = y = -1;
  // 15 / 16 is 0 in whole units, and a zero depth cannot be divided by. The outputs keep their -1
  // on both failures.
  EXPECT_FALSE(field_project_point(header, {100, 100, 15}, x, y)) << "depth 0";
  EXPECT_FALSE(field_project_point(std::span(header).first(0x20), {0, 0, 4096}, x, y)) << "short header";
  EXPECT_EQ(x, -1);
  EXPECT_EQ(y, -1);
  psyq::gte_reset(gte);
}

// ---- Talk and pickpocket ----

class TalkTest : public TriggerTest {
 protected:
  void SetUp() override {
    // Must come first, since it resets the field globals that are filled in below.
    TriggerTest::SetUp();
    // The distances of the search come from the field image's square-root table.
    disc::file_image_reset();
    // Released before the new one is built; assigning alone would construct the second disc while
    // the first still exists.
    disc_.reset();
    disc_ = std::make_unique<kv::test::InstalledDisc>(
        kv::test::InstalledDiscEntries{{3100, kv::test::FieldProgramImage().math_tables().entry()}});
    FieldMapData& data = field_map_data();
    data.map_data.assign(0x100, 0);
    data.map_data[0x04] = 0x40;  // background 320 x 240
    data.map_data[0x05] = 0x01;
    data.map_data[0x06] = 0xF0;
    set_probe_distance(10);  // a probe step of 9 units
    // The leader faces +x; the projection sees the world straight on.
    psyq::GteState& gte = psyq::gte_state();
    psyq::gte_reset(gte);
    gte.rotation = {{{4096, 0, 0}, {0, 4096, 0}, {0, 0, 4096}}};
    // World z 100 is the line the partners stand on, so a partner's x is its distance in front of
    // the leader.
    place(0, 0, 0, 0, 100);
  }
  void TearDown() override {
    psyq::gte_reset(psyq::gte_state());
    disc::file_image_reset();
    disc_.reset();
    TriggerTest::TearDown();
  }

  void set_probe_distance(std::uint16_t d) {
    FieldMapData& data = field_map_data();
    // The distance is kept twice, as a field and as little-endian header bytes, and both must
    // agree. The probe step is d x 90 / 100 in integers: 10 gives 9, 1 gives 0.
    data.value_6a = d;
    data.map_data[0x6a] = static_cast<std::uint8_t>(d);
    data.map_data[0x6b] = static_cast<std::uint8_t>(d >> 8);
  }

  /// An actor at world (x, 0, 100) with the talk and pickpocket entries of the labels.
  void partner(int slot, std::int32_t x) {
    actor_create(slot, 0, x, 0, 100, 0, 0, static_cast<int>(labels_[3]), static_cast<int>(labels_[4]), 0);
  }

  std::unique_ptr<kv::test::InstalledDisc> disc_;
};

TEST_F(TalkTest, TalkSearchStartsThePartnerInFrontOfTheLeader) {
  // x 9 is exactly the first probe point. The search argument is 1 for talk and 0 for pickpocket.
  partner(5, 9);
  EXPECT_TRUE(vm_->find_talk_target(1));
  EXPECT_EQ(vm_->talk_target, 5);
  EXPECT_EQ(vm_->code_pos, vm_->code_offset_of(labels_[3]));
  EXPECT_EQ(vm_->call_depth, 1);

  vm_->talk_target = -1;
  actor_set_flags(5, 0, 0x20000);  // not a talk partner
  EXPECT_FALSE(vm_->find_talk_target(1));

  // Makes the actor a valid partner again, so that only the open window can explain the next
  // refusal.
  actor_set_flags(5, 0, 0);
  MsgSystem messages;
  msg_window_create(&messages, 1, 1, 10, 2, {}, 0);
  EXPECT_FALSE(vm_->find_talk_target(1)) << "window 0 is open";
}

TEST_F(TalkTest, PickpocketNeedsAMemberWearingATool) {
  partner(5, 9);
  FieldContext& ctx = field_context();
  // Status records are 96 bytes apart; these two writes fill party slots 0 and 1.
  ctx.member_status.set_u16(0, 1);
  ctx.member_status.set_u16(96, 2);
  vm_->pick_level = 7;
  EXPECT_FALSE(vm_->find_talk_target(0));
  // A failed search still clears a level left over from before.
  EXPECT_EQ(vm_->pick_level, 0);

  ctx.member_stats.set_u16(208 + 12 + 2 * 6, 444);  // slot 1 wears the second tool in equipment slot 6
  EXPECT_TRUE(vm_->find_talk_target(0));
  // This is the party slot, not the 2 stored in that slot's status word.
  EXPECT_EQ(vm_->pick_member, 1);
  EXPECT_EQ(vm_->pick_wears_second, 1);
  EXPECT_EQ(vm_->talk_target, -1);
  EXPECT_EQ(vm_->code_pos, vm_->code_offset_of(labels_[4]));
}

struct ZoneFake {
  int tests = 0;
  int contained_tests = 0;  // the first this many tests find the probe inside a shape
};
// The fakes are free functions without a state argument, so they share this one object; a test
// assigns it anew to restart the count.
ZoneFake& zone_fake() {
  static ZoneFake fake;
  return fake;
}
int fake_cell(int, int, int) { return 0; }
int fake_shapes(int) { return 2; }
int fake_test(int, int shape, int, int, int) {
  ZoneFake& fake = zone_fake();
  // A runaway walk is cut off here so that the test ends either way.
  if (++fake.tests > 100000) return 0;
  // Only shape 1 ever contains the probe, and each probe point costs two calls, one per shape,
  // hence the factor 2. With contained_tests 1, call 2 hits and call 4 misses. The product is
  // 64-bit because 2 x (1 << 30) overflows an int.
  return shape == 1 && fake.tests <= std::int64_t{fake.contained_tests} * 2 ? 1 : 0;
}

TEST_F(TalkTest, ProbeWalksAcrossAZoneShapeToReachAPartnerBeyondIt) {
  partner(5, 18);  // one probe step past the first probe point
  // The first point, x 9, is inside a shape, so the probe moves one step to 18; there it is
  // outside and stops, level with the partner.
  zone_fake() = ZoneFake{0, 1};
  talk_zone_queries() = TalkZoneQueries{fake_cell, fake_shapes, fake_test};
  EXPECT_TRUE(vm_->find_talk_target(1));
  EXPECT_EQ(vm_->talk_target, 5);

  vm_->talk_target = -1;
  zone_fake() = ZoneFake{0, 0};
  EXPECT_FALSE(vm_->find_talk_target(1)) << "a probe outside every shape does not move";
}

TEST_F(TalkTest, ProbeWalkIsBoundedWhenItsStepIsZero) {
  set_probe_distance(1);  // 1 x 90 / 100: a step of 0
  zone_fake() = ZoneFake{0, 1 << 30};
  talk_zone_queries() = TalkZoneQueries{fake_cell, fake_shapes, fake_test};
  EXPECT_FALSE(vm_->find_talk_target(1));
  // With a zero step the probe never leaves the shape, so only the step limit ends the walk. Two
  // shapes per step give the factor 2.
  EXPECT_LE(zone_fake().tests, 2 * kTalkProbeMaxSteps);

  // A shape that holds every point ends the walk as well, and the second pass runs from where it stopped.
  set_probe_distance(10);
  // The first probe point plus the full number of 9-unit steps, which is where the bounded walk
  // ends.
  partner(6, 9 + 9 * kTalkProbeMaxSteps);
  zone_fake() = ZoneFake{0, 1 << 30};
  EXPECT_TRUE(vm_->find_talk_target(1));
  EXPECT_EQ(vm_->talk_target, 6);
}

}  // namespace
}  // namespace kv::game::field
