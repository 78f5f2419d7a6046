// Tests of the world requests and the world-state machine over a world-map field with an actor system, an
// initialised sound driver and a disc holding the music, pack and font entries the sequences read: boarding and
// its reach, the take-off, the descent and the walk off, the mount, the courier's trip and delivery, the
// replayed camp-menu result, the trigger zones and the reports.
#include "game/field/world_map/world_states.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "game/field/core/field_context.h"
#include "game/field/core/field_music.h"
#include "game/field/core/field_program.h"
#include "game/field/core/map_loading.h"
#include "game/field/party/inventory.h"
#include "game/field/script/script_vm.h"
#include "game/field/text/stat_windows.h"
#include "game/field/world/actor_commands.h"
#include "game/field/world/actor_system.h"
#include "game/field/world_map/world_bg.h"
#include "game/field/world_map/world_camera.h"
#include "game/field/world_map/world_controller.h"
#include "psyq/console_host.h"
#include "psyq/sound_driver.h"
#include "psyq/spu.h"
#include "psyq/spu_boot_data.h"
#include "psyq/spu_library.h"
#include "runtime/base/log.h"
#include "runtime/host/controller.h"
#include "runtime/host/disc_loader.h"
#include "runtime/host/runtime.h"
#include "tests/game/field/field_sound.h"
#include "tests/game/field/fixture_map.h"
#include "tests/game/field/log_checks.h"
#include "tests/support/disc_builder.h"
#include "tests/support/field/actor_harness.h"
#include "tests/support/field/field_builder.h"
#include "tests/support/field/korvane_capture.h"
#include "tests/support/field/world_builder.h"
#include "tests/support/shell.h"
#include "tests/support/sound_builder.h"
#include "tests/support/temp_dir.h"

namespace kv::game::field {
namespace {

using Bytes = std::vector<std::uint8_t>;
using kv::runtime::Whole;
// Command ring words.
using CommandWords = std::vector<std::int16_t>;

// The leader's actor slot here (the leader record's slot byte names it).
constexpr int kWorldLeaderSlot = 2;
constexpr std::int16_t kCourierSprite = 77;
constexpr std::array<std::int16_t, 4> kCourierAnims{11, 12, 13, 14};

// Script globals and leader-record offsets the tests read (byte offsets), beside kCameraSlot and fs::kControlSlot.
constexpr std::size_t kSequenceArg = 56, kCourierPack = 60, kCourierSpeed = 92;
constexpr std::size_t kCourierAnchorY = 100, kWorldMapFlag = 104, kScriptRequest = 146;
constexpr std::size_t kMapWord = 26, kMusicWord = 28, kSlotByte = 36, kOrders = 592, kCourierKind = 648;
constexpr std::size_t kReturnTime = 660;

Bytes music_entry(std::uint32_t id) {
  kv::test::InstrumentSpec one;
  one.id = id;
  one.zones.push_back(kv::test::ZoneSpec{});
  return kv::test::BuildMusicEntry(kv::test::BuildBank(0, {one}, Bytes(32, 0)), sequence_of(id));
}
// The song id of the installed field music (0 when none).
std::uint32_t installed_song() {
  const std::vector<std::uint8_t>& s = field_music_sequence();
  return s.size() >= 8 ? static_cast<std::uint32_t>(s[4] | s[5] << 8 | s[6] << 16 | s[7] << 24) : 0;
}

// The words still queued on an actor's command ring.
CommandWords queued(const Actor* a) {
  CommandWords out;
  for (std::uint16_t at = a->cmd_read; at != a->cmd_write;
       at = static_cast<std::uint16_t>((at + 1) % kActorRingWords)) {
    out.push_back(static_cast<std::int16_t>(a->cmd_ring[at]));
  }
  return out;
}
// The actor's commands counted as carried out (the actor system is not stepped in these tests).
void finish(Actor* a) {
  if (a == nullptr) return;
  a->cmd_read = a->cmd_write;
  a->turning = 0;
  a->move_kind = 0;
  a->wait_kind = 0;
  a->fade_active = 0;
}

class WorldStatesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kv::test::ActorHarnessOptions options;
    options.field.subsystems = true;
    harness_ = std::make_unique<kv::test::ActorHarness>(options);
    psyq::spu_reset();
    psyq::spu_library_reset();
    boot_.fill_sound_tables();
    psyq::set_boot_data_resolver(boot_.resolver());
    psyq::snd_init(driver());
    field_context().sound_state = &driver();
    kv::test::FieldProgramImage image;
    image.defaults().courier(1, kCourierSprite, kCourierAnims);
    kv::test::InstalledDiscEntries entries{{3100, image.entry()}};
    for (const std::uint32_t music : {2694u, 2697u, 2698u, 2706u}) entries[music] = music_entry(music);
    for (const std::uint32_t other : {4034u, 4035u, 4036u}) entries[other] = Bytes(64, 0);
    disc_ = std::make_unique<kv::test::InstalledDisc>(entries);
    loader_.archive = &disc_->built().archive;
    field_context().disc = &loader_;
    world_states_reset_for_tests();
    world_bg_reset_for_tests();
    stat_windows_reset_for_tests();
    play_seconds_set(0);
    globals().set_u8(kWorldMapFlag, 1);
    set_flag(11, true);
    leader_record().set_u8(kSlotByte, kWorldLeaderSlot);
    leader_record().set_u16(kMapWord, 1);
    globals().set_u16(fs::kControlSlot, kWorldLeaderSlot);
  }
  void TearDown() override {
    unsetenv("KV_MENU_RESULT");
    psyq::snd_shutdown(driver());
    driver().sequence = {};
    driver().song = {};
    driver().saved.reset();
    std::vector<std::uint8_t>().swap(field_music_sequence());
    world_states_reset_for_tests();
    world_bg_reset_for_tests();
    stat_windows_reset_for_tests();
    harness_.reset();
    disc_.reset();
    psyq::set_boot_data_resolver(nullptr);
    psyq::spu_library_reset();
    psyq::spu_reset();
    play_seconds_reset();
  }

  static BlockView globals() { return field_context().script_globals; }
  static BlockView leader_record() { return field_context().leader; }
  static bool flag(int n) { return kv::test::FieldHarness::flag(n); }
  static void set_flag(int n, bool on) {
    const BlockView flags = field_context().flag_bits;
    const std::uint32_t v = flags.u8(static_cast<std::size_t>(n / 8));
    const std::uint32_t bit = 1u << (n % 8);
    flags.set_u8(static_cast<std::size_t>(n / 8), on ? v | bit : v & ~bit);
  }
  Field& field() { return harness_->field().field(); }
  int control() const { return field_context().script_globals.s16(fs::kControlSlot); }

  Actor* spawn(int slot, const WholePoint& units) { return harness_->spawn(slot, slot, units); }
  static Actor* leader() { return actor_by_slot(kWorldLeaderSlot); }

  // Presses (newly) and holds the button of assignment word `word` (0 board, 2 land) for the next request.
  static void press(std::size_t word) {
    const std::uint16_t button = field_context().header_block.u16(word);
    field_context().pad_held[0] = button;
    field_context().pad_latched[0] = button;
  }
  static void release_pads() {
    field_context().pad_held[0] = 0;
    field_context().pad_latched[0] = 0;
  }

  // Runs the state machine for up to `frames` frames (the driver ticked before each), with every actor's
  // commands carried out when `settle` is set; stops once the field is back in state 0.
  void run(int frames, bool settle = true) {
    for (int i = 0; i < frames && field().state != kStateWalk; ++i) {
      psyq::snd_tick(driver());
      if (settle) {
        for (int slot : {kWorldLeaderSlot, kVehicleSlot, kCourierSlot, kMountFigureSlot}) finish(actor_by_slot(slot));
      }
      world_state_machine(field());
    }
  }

  std::unique_ptr<kv::test::ActorHarness> harness_;
  kv::test::FakeBootImage boot_;
  std::unique_ptr<kv::test::InstalledDisc> disc_;
  DiscLoader loader_;
};

// ---- Boarding ----

TEST_F(WorldStatesTest, TheVehicleCanBeBoardedFrom260UnitsAwayButNotFarther) {
  struct Case {
    WholePoint vehicle;  // the leader stands at (1000, 0, 1000)
    bool boards;
  };
  // The distance is the field's table root, which looks at the top 8 bits of the squared distance: 261 units
  // (68,121 squared) read as 66 x 1,024 give 260, so the first refused distance along an axis is 262.
  const Case cases[] = {
      {{1260, 0, 1000}, true},
      {{1261, 0, 1000}, true},
      {{1262, 0, 1000}, false},
      {{1000, 260, 1000}, true},
      {{1000, 0, 740}, true},
      {{1000, 0, 738}, false},
      {{1150, 0, 1200}, true},   // 250 units diagonally
      {{1200, 0, 1200}, false},  // 283 units diagonally
      // 65,536 units apart: the squared distance wraps to 0 in 32 bits, yet the vehicle is far away.
      {{66536, 0, 1000}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.vehicle.x.value) + "," + std::to_string(c.vehicle.y.value) + "," +
                 std::to_string(c.vehicle.z.value));
    field().state = kStateWalk;
    globals().set_u16(fs::kControlSlot, kWorldLeaderSlot);
    spawn(kWorldLeaderSlot, WholePoint{1000, 0, 1000});
    spawn(kVehicleSlot, c.vehicle);
    press(0);
    EXPECT_EQ(world_requests(field()), c.boards);
    EXPECT_EQ(field().state, c.boards ? world_state::kBoard : kStateWalk);
    EXPECT_EQ(control(), c.boards ? -1 : kWorldLeaderSlot);
    if (c.boards) {
      EXPECT_EQ(aux_entry_id(), 2694);
      const std::int16_t dx = static_cast<std::int16_t>(c.vehicle.x.value - 1000);
      const std::int16_t dz = static_cast<std::int16_t>(c.vehicle.z.value - 1000);
      EXPECT_EQ(queued(leader()), (CommandWords{cmd_op::kMoveByXz, dx, dz, 3, cmd_op::kFadeColour, 80, 80, 80, 1, 2,
                                                cmd_op::kFadeColour, 0, 0, 0, 60, 2, cmd_op::kWaitMove}));
    }
  }
}

TEST_F(WorldStatesTest, BoardingNeedsTheWorldMapTheVehicleFlagAndNoRide) {
  spawn(kWorldLeaderSlot, WholePoint{0, 0, 0});
  spawn(kVehicleSlot, WholePoint{100, 0, 0});
  struct Case {
    const char* name;
    bool world_map, flag11, flag12, flag14, held;
  };
  const Case cases[] = {
      {"all set", true, true, false, false, true},          {"field map", false, true, false, false, true},
      {"no vehicle flag", true, false, false, false, true}, {"flying", true, true, true, false, true},
      {"on the mount", true, true, false, true, true},      {"button up", true, true, false, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    field().state = kStateWalk;
    globals().set_u8(kWorldMapFlag, c.world_map ? 1 : 0);
    set_flag(11, c.flag11);
    set_flag(12, c.flag12);
    set_flag(14, c.flag14);
    release_pads();
    if (c.held) field_context().pad_held[0] = field_context().header_block.u16(0);
    const bool expected = std::string(c.name) == "all set";
    EXPECT_EQ(world_requests(field()), expected);
    EXPECT_EQ(field().state, expected ? world_state::kBoard : kStateWalk);
  }
}

TEST_F(WorldStatesTest, BoardingLiftsTheVehicleByHowHighItAlreadyIs) {
  struct Case {
    std::int32_t y_units;
    std::int32_t lift;
  };
  // -1200 from the ground; above 1,100 units it rises to 2,300 units; above 2,200 units only 200 more.
  const Case cases[] = {{0, -1200},    {-1100, -1200}, {-1101, -1199}, {-1500, -800},
                        {-2200, -100}, {-2201, -200},  {-3000, -200}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.y_units);
    world_states_reset_for_tests();
    spawn(kWorldLeaderSlot, WholePoint{0, 0, 0});
    Actor* vehicle = spawn(kVehicleSlot, {0, c.y_units, 0});
    set_flag(12, false);
    field().state = world_state::kBoard;
    world_state_machine(field());
    EXPECT_EQ(field().state, world_state::kTakeOff);
    EXPECT_EQ(field().lift_height, c.lift);
    EXPECT_EQ(field().base_height, c.y_units * 4096);
    EXPECT_EQ(field().countdown, 70);
    // The vehicle now stands in the leader's slot and the camera follows it.
    EXPECT_EQ(leader(), vehicle);
    EXPECT_EQ(actor_by_slot(kVehicleSlot), nullptr);
    EXPECT_EQ(globals().s16(kCameraSlot), kWorldLeaderSlot);
    EXPECT_TRUE(flag(12));
    EXPECT_EQ(world_map_state().tilt_degrees, 18);
    EXPECT_EQ(world_map_state().move_frames, 10);
    EXPECT_EQ(as_controller(vehicle)->face_move, 0);
    EXPECT_EQ(queued(vehicle), (CommandWords{cmd_op::kTurnTo, 0, 4, 0, cmd_op::kWaitMove, cmd_op::kWaitTurn}));
  }
}

// A vehicle that a script took away while the leader walked to it: the leader stays where it is, in control,
// and play goes on (waiting for it would leave nobody in control for good).
TEST_F(WorldStatesTest, AVehicleGoneBeforeTheBoardingEndsGivesControlBackToTheLeader) {
  Actor* walker = spawn(kWorldLeaderSlot, WholePoint{0, 0, 0});
  set_flag(12, false);
  globals().set_u16(fs::kControlSlot, 0xFFFF);
  field().state = world_state::kBoard;
  world_state_machine(field());
  EXPECT_EQ(field().state, kStateWalk);
  EXPECT_EQ(control(), kWorldLeaderSlot);
  EXPECT_EQ(leader(), walker);
  EXPECT_FALSE(flag(12));
}

TEST_F(WorldStatesTest, TheBoardedVehicleTakesOffAndControlComesBackWithItsMusic) {
  spawn(kWorldLeaderSlot, WholePoint{0, 0, 0});
  spawn(kVehicleSlot, WholePoint{100, 0, 0});
  press(0);
  ASSERT_TRUE(world_requests(field()));
  Actor* vehicle = actor_by_slot(kVehicleSlot);
  // While the leader walks to the vehicle the state waits.
  run(3, false);
  EXPECT_EQ(field().state, world_state::kBoard);
  run(1);
  ASSERT_EQ(field().state, world_state::kTakeOff);
  // Frame by frame the vehicle climbs along the sine of the take-off: after the first frame (timer 70) y = base
  // + lift x sin(0), after the second (timer 69) y = lift x sin(1024 / 30 = 34).
  run(1);
  EXPECT_EQ(vehicle->position[1], 0);
  run(1);
  EXPECT_EQ(vehicle->position[1], -1200 * psyq::fixed_sin(34));
  EXPECT_EQ(world_map_state().screen_dy, (psyq::fixed_sin(34) * -50) >> 12);
  run(200);
  EXPECT_EQ(field().state, kStateWalk);
  EXPECT_EQ(control(), kWorldLeaderSlot);
  EXPECT_EQ(world_map_state().move_frames, 0);
  EXPECT_NE(vehicle->flags & 0x1000000u, 0u);
  EXPECT_EQ(as_controller(vehicle)->thrust, 0);
  EXPECT_EQ(leader_record().u16(kMusicWord), 2694);
  EXPECT_EQ(installed_song(), 2694u);
  EXPECT_EQ(world_music_pending(), 0);
}

TEST_F(WorldStatesTest, TakeOffRisesAlongAQuarterSineThenSwingsBackDownTwoHundredUnits) {
  Actor* vehicle = spawn(kWorldLeaderSlot, WholePoint{0, -300, 0});
  ASSERT_NE(vehicle, nullptr);
  set_flag(12, true);
  field().state = world_state::kTakeOff;
  field().lift_height = -1200;
  field().base_height = -300 * 4096;
  struct Case {
    std::int32_t timer;
    std::int32_t y;
  };
  // Timer 40: base + lift x sin(30 x 1024 / 30 = 1024), the top of the rise. From 39 on: lift x 4,096 + base -
  // sin((40 - timer) x 2048 / 30 + 1024) x 100 + 400,000: at 10 the sine is -1 (angle 3072), 200 units lower.
  const std::int32_t top = -300 * 4096 - 1200 * 4096;
  const Case cases[] = {
      {40, top},
      {39, top - psyq::fixed_sin(1 * 2048 / 30 + 1024) * 100 + 400000},
      {25, top - psyq::fixed_sin(15 * 2048 / 30 + 1024) * 100 + 400000},
      {10, top + 4096 * 100 + 400000},
  };
  for (const Case& c : cases) {
    field().countdown = c.timer;
    world_state_machine(field());
    EXPECT_EQ(vehicle->position[1], c.y) << c.timer;
    EXPECT_EQ(field().countdown, c.timer - 1);
  }
  // From 9 down the height stays.
  field().countdown = 9;
  world_state_machine(field());
  EXPECT_EQ(vehicle->position[1], top + 4096 * 100 + 400000);
}

// ---- Landing ----

TEST_F(WorldStatesTest, TheDescentParksTheVehicleAndTheLeaderWalksOffTowardTheCamera) {
  struct Case {
    int map;
    std::size_t xz, y;  // leader-record offsets of the parked position
  };
  for (const Case& c : {Case{1, 620, 652}, Case{2, 628, 656}}) {
    SCOPED_TRACE(c.map);
    world_states_reset_for_tests();
    leader_record().set_u16(kMapWord, static_cast<std::uint32_t>(c.map));
    Actor* vehicle = spawn(kWorldLeaderSlot, WholePoint{5000, -300, 7000});
    actor_delete(actor_system(), kVehicleSlot);
    field().landing_spot = {5260 * 4096, -40 * 4096, 7000 * 4096};
    field().base_height = -40 * 4096;
    field().lift_height = -260;
    field().countdown = 30;
    field().state = world_state::kDescend;
    globals().set_s32(kSequenceArg, 2698);
    aux_entry_load(2698);
    // Timer 30 - 1 = 29: y = base + lift x sin(29 x 1024 / 30 = 989).
    run(1);
    EXPECT_EQ(vehicle->position[1], -40 * 4096 + -260 * psyq::fixed_sin(989));
    run(30);
    ASSERT_EQ(field().state, world_state::kWalkOff);
    EXPECT_EQ(actor_by_slot(kVehicleSlot), vehicle);
    EXPECT_EQ(vehicle->position[1], -40 * 4096);
    EXPECT_EQ(leader_record().s32(c.xz), 5000);
    EXPECT_EQ(leader_record().s32(c.xz + 4), 7000);
    EXPECT_EQ(leader_record().s32(c.y), -40);
    Actor* walker = leader();
    ASSERT_NE(walker, nullptr);
    EXPECT_NE(walker, vehicle);
    EXPECT_EQ(walker->position[0], 5000 * 4096);
    EXPECT_EQ(walker->flags & 0x1200004u, 0x1200004u);
    EXPECT_EQ(queued(walker), (CommandWords{cmd_op::kMoveByXz,
                                            -260,
                                            0,
                                            3,
                                            cmd_op::kFadeColour,
                                            0,
                                            0,
                                            0,
                                            1,
                                            2,
                                            cmd_op::kFadeColour,
                                            128,
                                            128,
                                            128,
                                            60,
                                            2,
                                            cmd_op::kWaitFade,
                                            cmd_op::kFadeColour,
                                            128,
                                            128,
                                            128,
                                            1,
                                            0,
                                            cmd_op::kWaitMove}));
    EXPECT_EQ(globals().s16(kCameraSlot), kWorldLeaderSlot);
    // The walk off ends once the leader has arrived and the world music plays.
    run(100);
    EXPECT_EQ(field().state, kStateWalk);
    EXPECT_EQ(control(), kWorldLeaderSlot);
    EXPECT_EQ(leader_record().u16(kMusicWord), 2698);
    EXPECT_EQ(installed_song(), 2698u);
  }
}

TEST_F(WorldStatesTest, AVehicleGoneWhenTheDescentEndsHandsControlToTheLeaderAtTheLandingSpot) {
  actor_delete(actor_system(), kWorldLeaderSlot);
  globals().set_u16(fs::kControlSlot, 0xFFFF);
  field().landing_spot = {300 * 4096, -10 * 4096, 400 * 4096};
  field().countdown = 0;
  field().state = world_state::kDescend;
  run(1);
  EXPECT_EQ(field().state, kStateWalk);
  EXPECT_EQ(control(), kWorldLeaderSlot);
  ASSERT_NE(leader(), nullptr);
  EXPECT_EQ(leader()->position[0], 300 * 4096);
  EXPECT_EQ(leader()->position[2], 400 * 4096);
  EXPECT_EQ(globals().s16(kCameraSlot), kWorldLeaderSlot);
  EXPECT_TRUE(warned("world_states:descend_no_vehicle"));
}

// ---- Landing ----

class LandingTest : public WorldStatesTest {
 protected:
  static constexpr std::int32_t kGround = -7;
  // The vehicle flies 150 units short of the boundary between cell columns 2 and 3 of block 10 (column 1, row 1).
  static constexpr std::int32_t kX = 12288 + 9216 - 150;
  static constexpr std::int32_t kZ = 12288 + 7000;

  void SetUp() override {
    WorldStatesTest::SetUp();
    ASSERT_NE(world_bg_create(), nullptr);
    set_flag(12, true);
    vehicle_ = spawn(kWorldLeaderSlot, WholePoint{kX, -500, kZ});
    as_controller(vehicle_)->ground = kGround;
    world_map_state().last_ground.attribute = 1;
    globals().set_u16(fs::kControlSlot, kWorldLeaderSlot);
  }
  // Terrain block 10 of world map 1 in cache slot 0; cells listed in `closed` are not walkable.
  static void terrain(const std::map<int, std::uint8_t>& closed = {}) {
    WorldMapState& s = world_map_state();
    const std::vector<std::uint8_t> block = kv::test::BuildFlatTerrainBlock(kGround, 1, 0, closed);
    s.block_buffer.assign(kWorldBlockSlots * kWorldBlockBytes, 0);
    std::copy(block.begin(), block.end(), s.block_buffer.begin());
    s.loaded_blocks.fill(-1);
    s.loaded_blocks[0] = static_cast<std::int16_t>(kWorld1BlockBase + 10);
  }
  Actor* vehicle_ = nullptr;
};

TEST_F(LandingTest, TheVehicleLandsOnlyWhereEveryRingPointIsWalkableAndOutsideTheZones) {
  // Cell column 3 closed: ring points east of the vehicle stand on ground that cannot be walked.
  terrain({{3, 0}, {7, 0}, {11, 0}, {15, 0}});
  press(2);
  EXPECT_FALSE(world_requests(field()));
  EXPECT_EQ(field().state, kStateWalk);
  EXPECT_TRUE(flag(12));
  // All open, but a zone west of the vehicle (not under it) holds a ring point.
  terrain();
  ScriptCtx& vm = harness_->field().vm();
  TriggerEntry& zone = vm.triggers[3];
  zone.corners = {kX - 300, kZ + 300, kX - 250, kZ + 300, kX - 250, kZ - 300, kX - 300, kZ - 300};
  zone.box = {kX - 300, kZ - 300, kX - 250, kZ + 300};
  zone.active = 1;
  EXPECT_FALSE(world_requests(field()));
  EXPECT_EQ(field().state, kStateWalk);
  // Ground under the vehicle that is not walkable (the last ground query) refuses at once.
  zone.active = 0;
  world_map_state().last_ground.attribute = 0;
  EXPECT_FALSE(world_requests(field()));
  world_map_state().last_ground.attribute = 1;
  // The ground not known yet: the ring passes and the request answers, but nothing starts.
  as_controller(vehicle_)->ground = kGroundUnknown;
  EXPECT_TRUE(world_requests(field()));
  EXPECT_EQ(field().state, kStateWalk);
  EXPECT_TRUE(flag(12));
  as_controller(vehicle_)->ground = kGround;

  ASSERT_TRUE(world_requests(field()));
  const std::int32_t h = world_view_heading();
  EXPECT_EQ(field().state, world_state::kDescend);
  EXPECT_EQ(field().countdown, 30);
  EXPECT_EQ(field().base_height, kGround * 4096);
  EXPECT_EQ(field().lift_height, -500 - kGround);
  EXPECT_EQ(field().landing_spot, (std::array<std::int32_t, 3>{kX * 4096 + psyq::fixed_cos(h) * 260, kGround * 4096,
                                                               kZ * 4096 + psyq::fixed_sin(h) * 260}));
  EXPECT_FALSE(flag(12));
  EXPECT_EQ(control(), -1);
  EXPECT_EQ(world_map_state().tilt_degrees, 21);
  EXPECT_EQ(globals().s32(kSequenceArg), 2698);
  EXPECT_EQ(aux_entry_id(), 2698);
  EXPECT_EQ(queued(vehicle_), (CommandWords{cmd_op::kTurnTo, static_cast<std::int16_t>(h * 360 / 4096), 4, 0,
                                            cmd_op::kWaitMove, cmd_op::kWaitTurn}));
}

// ---- The mount ----

TEST_F(WorldStatesTest, TheMountIsCalledOnlyOnAWorldMapWhileNotRiddenAndIsLeftAgain) {
  spawn(kWorldLeaderSlot, WholePoint{100, 0, 100});
  // Refused on a field map and while already riding.
  globals().set_u8(kWorldMapFlag, 0);
  world_menu_result(field(), kMenuResultMount);
  EXPECT_EQ(field().state, kStateWalk);
  globals().set_u8(kWorldMapFlag, 1);
  set_flag(14, true);
  world_menu_result(field(), kMenuResultMount);
  EXPECT_EQ(field().state, kStateWalk);
  set_flag(14, false);
  world_menu_result(field(), 6);
  EXPECT_EQ(field().state, kStateWalk);

  world_menu_result(field(), kMenuResultMount);
  EXPECT_EQ(field().state, world_state::kMountWait);
  EXPECT_EQ(control(), -1);
  run(50);
  ASSERT_EQ(field().state, kStateWalk);
  EXPECT_TRUE(flag(14));
  EXPECT_EQ(control(), kWorldLeaderSlot);
  EXPECT_EQ(leader()->sprite_id, 199);
  EXPECT_NE(leader()->flags & 0x800000u, 0u);
  EXPECT_EQ(leader_record().u16(kMusicWord), 2706);
  EXPECT_EQ(installed_song(), 2706u);
  auto holds_pack = [](std::int32_t id) {
    for (const SpritePackSlot& slot : sprite_pack_slots()) {
      if (slot.id == id) return true;
    }
    return false;
  };
  EXPECT_TRUE(holds_pack(4035));

  // Off the mount only where the ground's attribute has bits 0 and 4.
  press(0);
  world_map_state().last_ground.attribute = 0x01;
  EXPECT_FALSE(world_requests(field()));
  world_map_state().last_ground.attribute = 0x11;
  ASSERT_TRUE(world_requests(field()));
  EXPECT_EQ(field().state, world_state::kDismount);
  Actor* figure = actor_by_slot(kMountFigureSlot);
  ASSERT_NE(figure, nullptr);
  EXPECT_EQ(figure->position[0], 100 * 4096);
  EXPECT_EQ(figure->scale_x, 5120);
  EXPECT_EQ(as_controller(figure)->depth_bias, 10);
  EXPECT_EQ(queued(figure), (CommandWords{cmd_op::kSetAnim, 181, cmd_op::kWaitAnim, 1, 0}));
  EXPECT_EQ(leader_record().u16(kMusicWord), 2698);
  run(100);
  EXPECT_EQ(field().state, kStateWalk);
  EXPECT_FALSE(flag(14));
  EXPECT_EQ(actor_by_slot(kMountFigureSlot), nullptr);
  EXPECT_EQ(leader()->sprite_id, kWorldLeaderSlot);
  EXPECT_EQ(leader()->scale_x, 3712);
  EXPECT_EQ(leader()->flags & 0x800000u, 0u);
  EXPECT_FALSE(holds_pack(4035));
  EXPECT_EQ(installed_song(), 2698u);
  EXPECT_EQ(control(), kWorldLeaderSlot);
}

// ---- The courier ----

class CourierTest : public WorldStatesTest {
 protected:
  void SetUp() override {
    WorldStatesTest::SetUp();
    spawn(kWorldLeaderSlot, WholePoint{100, 0, 100});
    leader_record().set_u8(kCourierKind, 1);
    // An empty inventory.
    for (std::size_t at = 0; at < 2 * 1024; ++at) field_context().inventory_block.set_u8(at, 0);
    // Three orders: 2 of item 5, 20 of item 300 (room only for what the inventory lacks), 1 of item 1023.
    leader_record().set_u16(kOrders + 2, 5 | 2 << 10);
    leader_record().set_u16(kOrders + 6, 300 | 20 << 10);
    leader_record().set_u16(kOrders + 8, 1023 | 1 << 10);
  }
  // Sends the courier away and lets it fly off; the return is due at play second `at`.
  void send(std::int32_t at) {
    leader_record().set_s32(kReturnTime, at);
    world_menu_result(field(), kMenuResultCourier);
    EXPECT_EQ(field().state, world_state::kCourierStart);
    EXPECT_EQ(globals().s32(kCourierPack), 4036);
    run(300);
    ASSERT_EQ(field().state, kStateWalk);
  }
  static int count_of(int id) {
    const BlockView inv = field_context().inventory_block;
    const int at = inventory_find(inv, id);
    return at < 0 ? 0 : inventory_entry_count(inv.u16(2 * static_cast<std::size_t>(at)));
  }
};

TEST_F(CourierTest, TheCourierLeavesReturnsAfterItsTimeAndDeliversTheOrders) {
  send(100);
  EXPECT_TRUE(flag(13));
  EXPECT_EQ(control(), kWorldLeaderSlot);
  EXPECT_EQ(actor_by_slot(kCourierSlot), nullptr);
  EXPECT_EQ(globals().s32(kCourierSpeed), 1400);
  // The return is due only once the play seconds have passed the return time.
  play_seconds_set(100);
  EXPECT_FALSE(world_requests(field()));
  set_flag(20, true);
  play_seconds_set(101);
  EXPECT_FALSE(world_requests(field()));
  set_flag(20, false);
  ASSERT_TRUE(world_requests(field()));
  EXPECT_EQ(field().state, world_state::kCourierStart);
  EXPECT_EQ(globals().s32(kSequenceArg), 1);
  EXPECT_EQ(control(), -1);
  // Back in state 27 the courier comes in (29) with the font entry read, then delivers (30).
  run(1);
  EXPECT_EQ(field().state, world_state::kCourierReturns);
  EXPECT_EQ(aux_entry_id(), 4034);
  run(courier_flight_frames(1400) - 5);
  Actor* courier = actor_by_slot(kCourierSlot);
  ASSERT_NE(courier, nullptr);
  EXPECT_EQ(courier->sprite_id, kCourierSprite);
  EXPECT_EQ(courier->scale_x, 3712);
  run(400);
  EXPECT_EQ(field().state, kStateWalk);
  EXPECT_EQ(count_of(5), 2);
  EXPECT_EQ(count_of(300), 20);
  EXPECT_EQ(count_of(1023), 1);
  // The delivery result words: count | id << 16, in order.
  EXPECT_EQ(globals().s32(kSequenceArg), 2 | 5 << 16);
  EXPECT_EQ(globals().s32(kSequenceArg + 4), 20 | 300 << 16);
  EXPECT_EQ(globals().s32(kSequenceArg + 8), 1 | 1023 << 16);
  EXPECT_FALSE(flag(13));
  EXPECT_EQ(leader_record().s32(kReturnTime), 0);
  EXPECT_EQ(globals().s32(kCourierAnchorY), 4036);
  EXPECT_EQ(actor_by_slot(kCourierSlot), nullptr);
  EXPECT_EQ(control(), kWorldLeaderSlot);
  EXPECT_FALSE(warned("world_states:courier_kept"));
}

TEST_F(CourierTest, OrdersThatDoNotFitStayInTheListAndComeWithTheNextVisit) {
  // 5 of item 300 already: 20 more would pass the stack limit of 20.
  ASSERT_EQ(inventory_add(field_context().inventory_block, 300, 5, 0), 1);
  play_seconds_set(40);
  send(100);  // a trip of 60 seconds
  play_seconds_set(101);
  ASSERT_TRUE(world_requests(field()));
  run(600);
  ASSERT_EQ(field().state, kStateWalk);
  EXPECT_EQ(count_of(5), 2);
  EXPECT_EQ(count_of(300), 5);
  EXPECT_EQ(count_of(1023), 1);
  // Only the order that did not fit is left, first in the list; the courier is away again for as long.
  EXPECT_EQ(leader_record().u16(kOrders), 300 | 20 << 10);
  for (int k = 1; k < 10; ++k) EXPECT_EQ(leader_record().u16(kOrders + 2 * static_cast<std::size_t>(k)), 0) << k;
  EXPECT_TRUE(flag(13));
  EXPECT_EQ(leader_record().s32(kReturnTime), play_seconds() + 60);
  EXPECT_TRUE(warned("world_states:courier_kept"));
  // Once there is room the next visit brings it.
  field_context().inventory_block.set_u16(
      2 * static_cast<std::size_t>(inventory_find(field_context().inventory_block, 300)), 0);
  play_seconds_set(play_seconds() + 61);
  ASSERT_TRUE(world_requests(field()));
  run(600);
  EXPECT_EQ(count_of(300), 20);
  EXPECT_FALSE(flag(13));
  EXPECT_EQ(leader_record().s32(kReturnTime), 0);
}

TEST_F(CourierTest, AReplayedMenuResultSendsTheCourierOnceAtItsVblank) {
  setenv("KV_MENU_RESULT", "500:4", 1);
  runtime::runtime_instance().vblank_count = 499;
  EXPECT_FALSE(world_requests(field()));
  EXPECT_EQ(field().state, kStateWalk);
  runtime::runtime_instance().vblank_count = 500;
  EXPECT_TRUE(world_requests(field()));
  EXPECT_EQ(field().state, world_state::kCourierStart);
  field().state = kStateWalk;
  runtime::runtime_instance().vblank_count = 900;
  EXPECT_FALSE(world_requests(field()));
  EXPECT_EQ(field().state, kStateWalk);
}

// ---- Zones, the script state and the reports ----

TEST_F(WorldStatesTest, TriggerZonesCountWhenInUseAndHoldThePointInsideEveryEdge) {
  ScriptCtx& vm = harness_->field().vm();
  TriggerEntry& zone = vm.triggers[7];
  // A diamond around (0, 0) with corners 100 units out, clockwise with x right and z up.
  zone.corners = {0, 100, 100, 0, 0, -100, -100, 0};
  zone.box = {-100, -100, 100, 100};
  struct Case {
    std::int32_t x, z;
    bool inside;
  };
  const Case cases[] = {{0, 0, true},    {50, 50, true},    {51, 50, false}, {100, 0, true},
                        {0, -100, true}, {-60, -60, false}, {101, 0, false}};
  zone.active = 1;
  for (const Case& c : cases) EXPECT_EQ(trigger_zone_contains(&vm, Whole{c.x}, Whole{c.z}), c.inside) << c.x << "," << c.z;
  zone.active = 0;
  EXPECT_FALSE(trigger_zone_contains(&vm, Whole{0}, Whole{0}));
  zone.active = 1;
  EXPECT_FALSE(trigger_zone_contains(nullptr, Whole{0}, Whole{0}));
  // The leader's point: inside at (10, 10), and no leader means no zone.
  spawn(kWorldLeaderSlot, WholePoint{10, 0, 10});
  EXPECT_TRUE(trigger_zone_contains(&vm, kLeaderPoint, Whole{0}));
  actor_delete(actor_system(), kWorldLeaderSlot);
  EXPECT_FALSE(trigger_zone_contains(&vm, kLeaderPoint, Whole{0}));
}

TEST_F(WorldStatesTest, TheScriptStateCountsDownThenAsksTheScript) {
  field().state = world_state::kScript;
  field().countdown = 2;
  globals().set_u16(fs::kControlSlot, 0xFFFF);
  world_state_machine(field());
  EXPECT_EQ(field().countdown, 1);
  world_state_machine(field());
  EXPECT_EQ(field().countdown, 0);
  EXPECT_EQ(globals().u8(kScriptRequest), 0);
  world_state_machine(field());
  EXPECT_EQ(globals().u8(kScriptRequest), 1);
  EXPECT_EQ(control(), kWorldLeaderSlot);
  EXPECT_EQ(field().state, world_state::kScript);
}

TEST_F(WorldStatesTest, AnUnknownWorldStateIsReportedOnceAndChangesNothing) {
  for (const int state : {40, 15, 8}) {
    field().state = state;
    world_state_machine(field());
    world_state_machine(field());
    EXPECT_EQ(field().state, state);
    EXPECT_TRUE(warned("field_world_state_" + std::to_string(state)));
  }
  EXPECT_EQ(control(), kWorldLeaderSlot);
}

}  // namespace
}  // namespace kv::game::field

// ---- Inside korvane ----

namespace kv::game::field {
namespace {

// The courier-order run's timing (vblanks): the first visit is over by the first dump, the script takes the
// items away after it and before the second visit, which is over by the second dump.
constexpr int kFirstDump = 1500;
constexpr std::int16_t kTakeAt = 1550;
constexpr int kSecondDump = 2600;

// A world-map run: the courier is sent by a replayed camp-menu result, flies off, and at the return time the
// fixture poked into the leader record comes back with the order list, which lands in the inventory.
// ---- Courier figure and pack slots ----

TEST(CourierFigure, OnAFieldMapItIsScaledToTheLeadersDepth) {
  kv::test::ActorHarness h;  // a field map with projection distance 512
  struct Case {
    const char* name;
    bool leader;
    std::int32_t depth;
    std::int32_t scale;
  };
  // scale = 512 x 4,096 / (4 x the leader's depth, a depth of 0 or less counting as 1); without a leader the
  // divisor is 4.
  const Case cases[] = {
      {"leader at depth 500", true, 500, 512 * 4096 / 2000},
      {"leader at depth 64", true, 64, 512 * 4096 / 256},
      {"leader without depth", true, 0, 512 * 4096 / 4},
      {"leader behind the camera", true, -3, 512 * 4096 / 4},
      {"no leader", false, 0, 512 * 4096 / 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    field_context().leader.set_u8(36, 3);
    Actor* leader = c.leader ? h.spawn(3, 0, {0, 0, 0}) : nullptr;
    if (leader != nullptr) leader->view_depth = c.depth;
    Actor* courier = courier_actor_spawn(40, 50);
    ASSERT_NE(courier, nullptr);
    EXPECT_EQ(actor_by_slot(14), courier);
    EXPECT_EQ(courier->screen_pos[0], 40);
    EXPECT_EQ(courier->screen_pos[1], 50);
    EXPECT_EQ(courier->layer, 256);
    EXPECT_EQ(courier->scale_x, c.scale);
    EXPECT_EQ(courier->scale_y, c.scale);
    actor_delete(&h.system(), 14);
    if (leader != nullptr) actor_delete(&h.system(), 3);
  }
}

TEST(CourierFigure, FreeingAPackEmptiesEverySlotHoldingItAndNoOther) {
  kv::test::FieldHarness h;
  auto& slots = sprite_pack_slots();
  for (SpritePackSlot& slot : slots) slot = SpritePackSlot{};
  slots[2] = SpritePackSlot{std::vector<std::uint8_t>(8, 1), 4036, 0};
  slots[3] = SpritePackSlot{std::vector<std::uint8_t>(8, 2), 4035, 0};
  slots[5] = SpritePackSlot{std::vector<std::uint8_t>(8, 3), 4036, 0};
  sprite_pack_free(4036);
  EXPECT_TRUE(slots[2].data.empty());
  EXPECT_EQ(slots[2].id, 0);
  EXPECT_TRUE(slots[5].data.empty());
  EXPECT_EQ(slots[5].id, 0);
  EXPECT_EQ(slots[3].id, 4035);
  EXPECT_EQ(slots[3].data.size(), 8u);
  for (SpritePackSlot& slot : slots) slot = SpritePackSlot{};
}

TEST(WorldStatesRun, ACourierSentByTheMenuResultDeliversTheOrdersAtItsReturnTime) {
  kv::test::TempDir dir;
  kv::test::WorldDiscOptions world;
  kv::test::ScriptBuilder s;
  // The leader (slot 0) is steered and followed by the camera; the script then sleeps.
  s.store(kv::test::ScriptType::kS16, kv::test::ScriptGlobal(0x10), 0)
      .store(kv::test::ScriptType::kS16, kv::test::ScriptGlobal(0x0E), 0)
      .sleep(3000)
      .ret();
  world.script = s;
  kv::test::FieldProgramImage image;
  image.defaults().courier(0, 0, {-1, -1, -1, -1});
  world.field.field_program = image.entry();
  world.field.entries[4035] = Bytes(64, 0);  // the courier's pack (kind 0)
  world.field.entries[4034] = Bytes(64, 0);  // the courier's font block
  const kv::test::FieldDiscOptions options = kv::test::MakeWorldDiscOptions(world);
  const auto files = kv::test::MakeFieldDisc(options, dir.path());
  const std::filesystem::path away = dir.path() / "away.bin";
  const std::filesystem::path back = dir.path() / "back.bin";
  // Orders: 2 of item 5 and 3 of item 300; courier kind 0; back after play second 6.
  const std::string poke = "gs:592:2:" + std::to_string(5 | 2 << 10) + ",gs:594:2:" + std::to_string(300 | 3 << 10) +
                           ",gs:648:1:0,gs:660:4:6";
  const std::string env = "KV_MENU_RESULT=120:4 KV_STATE_POKE=" + kv::test::ShellQuote(poke) +
                          " KV_STATE_DUMP=" + kv::test::ShellQuote("300:" + away.string() + ",1500:" + back.string());
  const auto r = kv::test::RunKorvaneOnDisc(dir.path(), files.cue, "--frames 1600 --map 1", env);
  ASSERT_EQ(r.exit_code, 0) << r.output.substr(0, 4000);

  kv::test::StateDump a = kv::test::ReadStateDump(away);
  ASSERT_EQ(a.field.size(), kv::test::kStateDumpField) << r.output.substr(0, 4000);
  const BlockView away_flags{std::span<std::uint8_t>(a.field).subspan(kFlagBitsOffset, kFlagBitsBytes)};
  const BlockView away_leader{std::span<std::uint8_t>(a.field).subspan(kLeaderRecordOffset, kLeaderRecordBytes)};
  // Away: flag 13 set, the orders still listed and nothing delivered yet.
  EXPECT_NE(away_flags.u8(1) & 0x20, 0) << r.output.substr(0, 4000);
  EXPECT_EQ(away_leader.u16(592), 5 | 2 << 10);
  const BlockView away_inventory{std::span<std::uint8_t>(a.inventory)};
  EXPECT_LT(inventory_find(away_inventory, 300), 0);

  kv::test::StateDump b = kv::test::ReadStateDump(back);
  ASSERT_EQ(b.field.size(), kv::test::kStateDumpField) << r.output.substr(0, 4000);
  const BlockView back_flags{std::span<std::uint8_t>(b.field).subspan(kFlagBitsOffset, kFlagBitsBytes)};
  const BlockView back_leader{std::span<std::uint8_t>(b.field).subspan(kLeaderRecordOffset, kLeaderRecordBytes)};
  const BlockView back_globals{std::span<std::uint8_t>(b.field).subspan(kScriptGlobalsOffset, kScriptGlobalsBytes)};
  const BlockView inventory{std::span<std::uint8_t>(b.inventory)};
  // Delivered: both orders in the inventory, the result words written, the courier home and control back.
  const int at5 = inventory_find(inventory, 5);
  const int at300 = inventory_find(inventory, 300);
  ASSERT_GE(at300, 0) << r.output.substr(0, 4000);
  EXPECT_EQ(inventory_entry_count(inventory.u16(2 * static_cast<std::size_t>(at300))), 3);
  ASSERT_GE(at5, 0);
  EXPECT_GE(inventory_entry_count(inventory.u16(2 * static_cast<std::size_t>(at5))), 2);
  EXPECT_EQ(back_globals.s32(56), 2 | 5 << 16);
  EXPECT_EQ(back_globals.s32(60), 3 | 300 << 16);
  EXPECT_EQ(back_flags.u8(1) & 0x20, 0);
  EXPECT_EQ(back_leader.s32(660), 0);
  EXPECT_EQ(back_globals.s16(16), 0);
}

// The courier's orders that do not fit stay with it: the map script gives 5 of item 300 before the courier, sent
// at vblank 120 with 2 of item 5 and 20 of item 300 ordered, comes back after play second 6 (a trip of 4 seconds
// from its departure at second 2). Item 5 lands; 5 + 20 of item 300 would pass the stack limit of 20, so that
// order stays first in the list, the courier is away again (flag 13) for the same 4 seconds, and the report is
// made once. The script then takes the 5 away; the second visit brings the 20 and clears the return time and
// flag 13.
TEST(WorldStatesRun, OrdersThatDoNotFitComeWithTheCouriersNextVisit) {
  kv::test::TempDir dir;
  kv::test::WorldDiscOptions world;
  kv::test::ScriptBuilder s;
  s.store(kv::test::ScriptType::kS16, kv::test::ScriptGlobal(0x10), 0)
      .store(kv::test::ScriptType::kS16, kv::test::ScriptGlobal(0x0E), 0);
  for (int i = 0; i < 5; ++i) s.page(0xFF, 0x60, {300});  // give one of item 300
  s.sleep(kTakeAt).page(0xFF, 0x63, {300, 5}).sleep(3000).ret();
  world.script = s;
  kv::test::FieldProgramImage image;
  image.defaults().courier(0, 0, {-1, -1, -1, -1});
  world.field.field_program = image.entry();
  world.field.entries[4035] = Bytes(64, 0);  // the courier's pack (kind 0)
  world.field.entries[4034] = Bytes(64, 0);  // the courier's font block
  const auto files = kv::test::MakeFieldDisc(kv::test::MakeWorldDiscOptions(world), dir.path());
  const std::filesystem::path first = dir.path() / "first.bin";
  const std::filesystem::path second = dir.path() / "second.bin";
  const std::string poke = "gs:592:2:" + std::to_string(5 | 2 << 10) + ",gs:594:2:" + std::to_string(300 | 20 << 10) +
                           ",gs:648:1:0,gs:660:4:6";
  const std::string env = "KV_MENU_RESULT=120:4 KV_STATE_POKE=" + kv::test::ShellQuote(poke) +
                          " KV_STATE_DUMP=" +
                          kv::test::ShellQuote(std::to_string(kFirstDump) + ":" + first.string() + "," +
                                               std::to_string(kSecondDump) + ":" + second.string());
  const auto r =
      kv::test::RunKorvaneOnDisc(dir.path(), files.cue, "--frames " + std::to_string(kSecondDump + 20) + " --map 1", env);
  ASSERT_EQ(r.exit_code, 0) << r.output.substr(0, 4000);
  EXPECT_EQ(kv::test::CountOf(r.output, "the courier keeps them for its next visit"), 1) << r.output.substr(0, 8000);
  const auto count_of = [](const BlockView& inventory, int id) {
    const int at = inventory_find(inventory, id);
    return at < 0 ? 0 : inventory_entry_count(inventory.u16(2 * static_cast<std::size_t>(at)));
  };

  kv::test::StateDump a = kv::test::ReadStateDump(first);
  ASSERT_EQ(a.field.size(), kv::test::kStateDumpField) << r.output.substr(0, 8000);
  const BlockView a_flags{std::span<std::uint8_t>(a.field).subspan(kFlagBitsOffset, kFlagBitsBytes)};
  const BlockView a_leader{std::span<std::uint8_t>(a.field).subspan(kLeaderRecordOffset, kLeaderRecordBytes)};
  const BlockView a_inventory{std::span<std::uint8_t>(a.inventory)};
  EXPECT_EQ(count_of(a_inventory, 5), 2) << r.output.substr(0, 8000);
  EXPECT_EQ(count_of(a_inventory, 300), 5);
  EXPECT_EQ(a_leader.u16(592), 300 | 20 << 10);
  for (std::size_t k = 1; k < 10; ++k) EXPECT_EQ(a_leader.u16(592 + 2 * k), 0) << k;
  EXPECT_NE(a_flags.u8(1) & 0x20, 0);
  EXPECT_NE(a_leader.s32(660), 0);

  kv::test::StateDump b = kv::test::ReadStateDump(second);
  ASSERT_EQ(b.field.size(), kv::test::kStateDumpField) << r.output.substr(0, 8000);
  const BlockView b_flags{std::span<std::uint8_t>(b.field).subspan(kFlagBitsOffset, kFlagBitsBytes)};
  const BlockView b_leader{std::span<std::uint8_t>(b.field).subspan(kLeaderRecordOffset, kLeaderRecordBytes)};
  const BlockView b_inventory{std::span<std::uint8_t>(b.inventory)};
  EXPECT_EQ(count_of(b_inventory, 300), 20);
  EXPECT_EQ(b_flags.u8(1) & 0x20, 0);
  EXPECT_EQ(b_leader.s32(660), 0);
}

// A world-map run with the vehicle owned (script flag 11) and parked beside the leader. Under the pad the leader
// boards it (cross held), the vehicle takes off and settles with its music, flies ahead with cross held
// (accelerate), and lands on circle: the field states go 0, 9, 10, 11, 0 (flying), 12, 14, 0, and the state dumps
// show flag 12 and the music word following them, the vehicle parked where it came down.
TEST(WorldStatesRun, TheLeaderBoardsTheVehicleFliesAndLands) {
  kv::test::TempDir dir;
  kv::test::WorldDiscOptions world;
  kv::test::ScriptBuilder s;
  s.store(kv::test::ScriptType::kS16, kv::test::ScriptGlobal(0x10), 0)
      .store(kv::test::ScriptType::kS16, kv::test::ScriptGlobal(0x0E), 0)
      .sleep(3000)
      .ret();
  world.script = s;
  for (const std::uint32_t music : {2694u, 2697u, 2698u}) world.field.entries[music] = music_entry(music);
  const auto files = kv::test::MakeFieldDisc(kv::test::MakeWorldDiscOptions(world), dir.path());
  const std::filesystem::path flying = dir.path() / "flying.bin";
  const std::filesystem::path landed = dir.path() / "landed.bin";
  // Flag 11; the vehicle parked 100 units along +x of the leader's start (6000, 0, 6000), on the ground.
  const std::string poke = "sf:1:1:8,gs:620:4:6100,gs:624:4:6000,gs:652:4:0";
  const std::string env = "KV_TRACE_LEADER=1 KV_STATE_POKE=" + kv::test::ShellQuote(poke) + " KV_STATE_DUMP=" +
                          kv::test::ShellQuote("450:" + flying.string() + ",790:" + landed.string());
  const auto r = kv::test::RunKorvaneOnDisc(
      dir.path(), files.cue,
      "--frames 800 --map 1 --map-pos 6000,0,6000 --input 60:cross,70:none,300:cross,400:none,500:circle,505:none",
      env);
  ASSERT_EQ(r.exit_code, 0) << r.output.substr(0, 4000);

  struct Sample {
    long vblank, state, x, y, z, control;
  };
  std::vector<Sample> track;
  std::istringstream lines(r.output);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("[leader] ", 0) != 0) continue;
    // vblank, map, state, x, y, z, view x, view y, control, money
    const std::vector<long> v = kv::test::TraceNumbers(line);
    ASSERT_EQ(v.size(), 10u) << line;
    track.push_back({v[0], v[2], v[3], v[4], v[5], v[8]});
  }
  ASSERT_GT(track.size(), 350u) << r.output.substr(0, 4000);
  std::vector<long> states;
  for (const Sample& t : track) {
    if (states.empty() || states.back() != t.state) states.push_back(t.state);
  }
  EXPECT_EQ(states, (std::vector<long>{0, 9, 10, 11, 0, 12, 14, 0})) << r.output.substr(0, 4000);

  // Flying (state 0 between the take-off and the descent): the vehicle holds the leader's slot and control, stays
  // in the air, and with cross held flies along -x (the camera's heading 0 looks along -x) across the world's x
  // seam (0 wraps to 110,592).
  bool flew = false, crossed_seam = false;
  long last_flying_x = 0, previous_x = 6100;
  for (std::size_t i = 0; i < track.size(); ++i) {
    const Sample& t = track[i];
    const bool after_take_off =
        std::any_of(track.begin(), track.begin() + static_cast<long>(i), [](const Sample& e) { return e.state == 11; });
    const bool before_descent = std::none_of(track.begin(), track.begin() + static_cast<long>(i),
                                             [](const Sample& e) { return e.state == 12; });
    if (t.state != 0 || !after_take_off || !before_descent) continue;
    SCOPED_TRACE(t.vblank);
    flew = true;
    EXPECT_EQ(t.control, 0);
    EXPECT_LE(t.y, -100);
    EXPECT_EQ(t.z, 6000);
    crossed_seam = crossed_seam || (previous_x < 2000 && t.x > 100000);
    previous_x = t.x;
    last_flying_x = t.x;
  }
  EXPECT_TRUE(flew);
  EXPECT_TRUE(crossed_seam);
  // Landed: the leader walked off to the inner ring's point ahead of the view (260 units along +x) on the ground.
  const Sample& end = track.back();
  EXPECT_EQ(end.x, last_flying_x + 260);
  EXPECT_EQ(end.y, 0);
  EXPECT_EQ(end.z, 6000);
  EXPECT_EQ(end.control, 0);

  struct Views {
    kv::test::StateDump dump;
    BlockView flags, leader, globals;
  };
  const auto read = [&](const std::filesystem::path& path) {
    Views v{kv::test::ReadStateDump(path), {}, {}, {}};
    if (v.dump.field.size() != kv::test::kStateDumpField) return v;
    const std::span<std::uint8_t> f(v.dump.field);
    v.flags = BlockView{f.subspan(kFlagBitsOffset, kFlagBitsBytes)};
    v.leader = BlockView{f.subspan(kLeaderRecordOffset, kLeaderRecordBytes)};
    v.globals = BlockView{f.subspan(kScriptGlobalsOffset, kScriptGlobalsBytes)};
    return v;
  };
  const Views air = read(flying);
  ASSERT_EQ(air.dump.field.size(), kv::test::kStateDumpField) << r.output.substr(0, 4000);
  EXPECT_EQ(air.flags.u8(1) & 0x18, 0x18);  // flags 11 (owned) and 12 (riding)
  EXPECT_EQ(air.leader.u16(kMusicWord), 2694);
  EXPECT_EQ(air.globals.s16(fs::kControlSlot), 0);
  EXPECT_EQ(air.globals.s16(kCameraSlot), 0);
  const Views ground = read(landed);
  ASSERT_EQ(ground.dump.field.size(), kv::test::kStateDumpField);
  EXPECT_EQ(ground.flags.u8(1) & 0x18, 0x08);        // still owned, no longer ridden
  EXPECT_EQ(ground.leader.s32(620), last_flying_x);  // parked where it came down
  EXPECT_EQ(ground.leader.s32(624), 6000);
  EXPECT_EQ(ground.leader.s32(652), 0);
  EXPECT_EQ(ground.leader.u16(kMusicWord), 2698);
  EXPECT_EQ(ground.globals.s32(kSequenceArg), 2698);
  EXPECT_EQ(ground.globals.s16(fs::kControlSlot), 0);
}

}  // namespace
}  // namespace kv::game::field
