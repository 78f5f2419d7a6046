// Tests of the world-map leader and vehicle controller: controller actors made on the world map, the walk over
// the terrain heights with its probing around blocked ground, the wrap of the world, the encounter area under
// the leader, the camera-follow inputs, the vehicle's thrust, climb, ceiling, roll and bank, and the scripted
// moves on the ground.
#include "game/field/world_map/world_controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "game/field/core/field_context.h"
#include "game/field/core/resident_entries.h"
#include "game/field/world/actor_commands.h"
#include "game/field/world_map/world_bg.h"
#include "game/field/world_map/world_camera.h"
#include "psyq/trig.h"
#include "runtime/host/controller.h"
#include "tests/game/field/fixture_map.h"
#include "tests/game/field/map_units.h"
#include "tests/game/field/world_map/base_image.h"
#include "tests/support/field/actor_harness.h"
#include "tests/support/field/korvane_capture.h"
#include "tests/support/field/world_builder.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace kv::game::field {
namespace {

using kv::runtime::from_whole;
using kv::test::ActorHarness;

constexpr int kFlagNoRunning = 10;
constexpr int kFlagVehicle = 12;
constexpr int kFlagMount = 14;
constexpr std::int32_t kBlockUnits = 12288;
constexpr std::int32_t kCellUnits = 3072;
// The block the tests stand in, and the world-map-1 entry of a block.
constexpr int kColumn = 4;
constexpr int kRow = 3;
int BlockEntry(int column, int row) {
  const int base = kv::game::field::field_context().leader.u16(kv::game::field::leader::kCurrentMap) == 2 ? 4192 : 4052;
  return base + row * 9 + column;
}

/// The world point (whole units) at a block-relative spot of block (column, row).
WholePoint At(int column, int row, std::int32_t dx, std::int32_t dz) {
  return {column * kBlockUnits + dx, 0, row * kBlockUnits + dz};
}

class WorldControllerTest : public ::testing::Test {
 protected:
  explicit WorldControllerTest(const kv::test::FieldProgramImage& image = BaseImage())
      : disc_({{3100u, image.entry()}}) {
    h_.field().globals().set_u8(fs::kWorldMap, 1);
    h_.field().leader().set_u16(leader::kCurrentMap, 1);
    field_context().frames_this_tick = 1;
    field_context().pad_held = {};
    leader_input() = LeaderInput{};
    world_bg_create();
    look_along(0);
  }
  ~WorldControllerTest() override {
    world_bg_destroy();
    world_bg_reset_for_tests();
    leader_input() = LeaderInput{};
  }

  /// Points the camera so that world_view_heading() is `heading` (0 looks along +x).
  static void look_along(int heading) {
    WorldMapState& s = world_map_state();
    s.eye = {0, 0, 0};
    s.target = {psyq::fixed_cos(heading) * 1000, 0, psyq::fixed_sin(heading) * 1000};
  }

  /// Puts a terrain block into the cache for the 3 x 3 blocks around (column, row); `blocks` overrides some.
  static void load_blocks(const std::vector<std::uint8_t>& block,
                          const std::map<std::pair<int, int>, std::vector<std::uint8_t>>& blocks = {}) {
    WorldMapState& s = world_map_state();
    s.block_buffer.assign(static_cast<std::size_t>(kWorldBlockSlots) * kWorldBlockBytes, 0);
    int slot = 0;
    for (int dr = -1; dr <= 1; ++dr) {
      for (int dc = -1; dc <= 1; ++dc, ++slot) {
        const int column = (kColumn + dc + 9) % 9;
        const int row = (kRow + dr + 7) % 7;
        const auto found = blocks.find({column, row});
        const std::vector<std::uint8_t>& bytes = found != blocks.end() ? found->second : block;
        ASSERT_LE(bytes.size(), kWorldBlockBytes);
        std::copy(bytes.begin(), bytes.end(),
                  s.block_buffer.begin() + static_cast<std::ptrdiff_t>(slot) * kWorldBlockBytes);
        s.loaded_blocks[static_cast<std::size_t>(slot)] = static_cast<std::int16_t>(BlockEntry(column, row));
      }
    }
  }

  /// Loads the given blocks into the first slots (the others stay empty).
  static void load_only(const std::vector<std::pair<std::pair<int, int>, std::vector<std::uint8_t>>>& blocks) {
    WorldMapState& s = world_map_state();
    s.block_buffer.assign(static_cast<std::size_t>(kWorldBlockSlots) * kWorldBlockBytes, 0);
    s.loaded_blocks.fill(-1);
    int slot = 0;
    for (const auto& [place, bytes] : blocks) {
      std::copy(bytes.begin(), bytes.end(),
                s.block_buffer.begin() + static_cast<std::ptrdiff_t>(slot) * kWorldBlockBytes);
      s.loaded_blocks[static_cast<std::size_t>(slot++)] =
          static_cast<std::int16_t>(BlockEntry(place.first, place.second));
    }
  }

  ControllerActor* spawn(const WholePoint& place, int slot = kLeaderSlot, std::int32_t base_speed = 5000) {
    ControllerActor* a = as_controller(h_.spawn(slot, 0, place));
    if (a != nullptr) a->base_speed = base_speed;
    return a;
  }

  static void hold(std::uint16_t buttons) { field_context().pad_held[0] = buttons; }
  static void stick(std::int32_t x, std::int32_t y) {
    leader_input().stick_valid = true;
    leader_input().stick[2] = x;
    leader_input().stick[3] = y;
  }
  static std::uint16_t button(std::size_t word) { return field_context().header_block.u16(word); }
  static void set_flag(int n, bool on) {
    BlockView f = field_context().flag_bits;
    const auto byte = static_cast<std::size_t>(n / 8);
    const auto bit = static_cast<std::uint8_t>(1u << (n % 8));
    f.set_u8(byte, static_cast<std::uint8_t>(on ? (f.u8(byte) | bit) : (f.u8(byte) & ~bit)));
  }

  ActorHarness h_;
  kv::test::InstalledDisc disc_;
};

// ---- Construction ----

TEST_F(WorldControllerTest, ActorsMadeOnTheWorldMapAreControllerActorsWithTheirDefaults) {
  Actor* placed = h_.spawn(3, 0, {100, 0, 200});
  Actor* screen = actor_spawn_or_place(actor_system(), 4, 0, 10, 20, 0);
  ASSERT_TRUE(is_controller_actor(placed));
  ASSERT_TRUE(is_controller_actor(screen));
  for (const ControllerActor* c : {as_controller(placed), as_controller(screen)}) {
    EXPECT_EQ(c->world_scale, (std::array<std::int32_t, 2>{3712, 3712}));
    EXPECT_EQ(c->face_move, 1);
    EXPECT_EQ(c->sink, 0);
    EXPECT_EQ(c->bank, 0);
    EXPECT_EQ(c->ground, kGroundUnknown);
  }
  EXPECT_EQ(placed->position[0], 100 * kUnit);
  EXPECT_EQ(screen->screen_pos[0], 10);
  // An emote child on the world map is a controller actor too.
  EXPECT_TRUE(is_controller_actor(actor_attach_emote(placed)));

  // Off the world map the default kind is made; null is never a controller actor.
  h_.field().globals().set_u8(fs::kWorldMap, 0);
  EXPECT_FALSE(is_controller_actor(h_.spawn(5, 0, {0, 0, 0})));
  EXPECT_FALSE(is_controller_actor(nullptr));
  EXPECT_EQ(as_controller(h_.spawn(6, 0, {0, 0, 0})), nullptr);
}

TEST_F(WorldControllerTest, ResetKeepsWhatItDoesNotName) {
  ControllerActor* a = spawn(WholePoint{0, 0, 0});
  ASSERT_NE(a, nullptr);
  a->face_move = 0;
  a->world_scale = {1, 2};
  a->depth_bias = 9;
  a->ground = 40;
  a->climb = 77;
  a->turn = 66;
  a->thrust = 500;
  a->bank = 12;
  controller_reset(a);
  EXPECT_EQ(a->face_move, 1);
  EXPECT_EQ(a->world_scale, (std::array<std::int32_t, 2>{3712, 3712}));
  EXPECT_EQ(a->depth_bias, 0);
  EXPECT_EQ(a->ground, kGroundUnknown);
  EXPECT_EQ(a->climb, 0);
  EXPECT_EQ(a->turn, 0);
  EXPECT_EQ(a->thrust, 500);
  EXPECT_EQ(a->bank, 12);
}

// ---- Walking ----

// One step up the d-pad on flat open ground: both clearance searches end at +-16, the leader walks 16 angle
// units to the positive side of the heading. With speed 2 x 5000 and one frame: x grows by
// trunc(trunc(trunc(10000 x cos(16) / 1024) x 1) / 4096) x 1024 = trunc(39990 / 4096) x 1024 = 9 x 1024, and z by
// trunc(10000 x 100 / 1024 / 4096) x 1024 = 0.
TEST_F(WorldControllerTest, WalkOnOpenGroundStepsSixteenUnitsRightOfTheHeadingOntoTheGround) {
  load_blocks(kv::test::BuildFlatTerrainBlock(-200));
  ControllerActor* a = spawn(At(kColumn, kRow, 1000, 1000));
  ASSERT_NE(a, nullptr);
  const std::int32_t x0 = a->position[0];
  const std::int32_t z0 = a->position[2];
  hold(pad_button::kUp);
  world_controller_move(a, 0);
  EXPECT_EQ(a->angle, 16);
  EXPECT_EQ(a->position[0], x0 + 9 * 1024);
  EXPECT_EQ(a->position[2], z0);
  EXPECT_EQ(a->position[1], -200 * kUnit);
  EXPECT_EQ(a->ground, -200);
  EXPECT_EQ(a->speed, 10000);
  EXPECT_EQ(a->moved, 1);
  EXPECT_EQ(a->flags & actor_flag::kRunning, 0u);
  EXPECT_EQ(h_.field().globals().s32(24), 10000);  // the step counter grows by speed x frames
  EXPECT_EQ(world_map_state().last_ground.attribute, kv::test::kTerrainWalkable);

  // No input: the actor keeps its place and facing and counts as not moved; 0 frames do nothing at all.
  hold(0);
  const std::int32_t x1 = a->position[0];
  world_controller_move(a, 0);
  EXPECT_EQ(a->position[0], x1);
  EXPECT_EQ(a->moved, 0);
  hold(pad_button::kUp);
  field_context().frames_this_tick = 0;
  world_controller_move(a, 0);
  EXPECT_EQ(a->position[0], x1);
}

struct SpeedCase {
  const char* name;
  bool use_stick;
  std::int32_t magnitude;  // stick x (y 0)
  bool run_button;
  bool no_running;
  bool mount;
  std::int32_t speed;  // base 5000
  bool running;
};

TEST_F(WorldControllerTest, WalkingSpeedFollowsStickButtonsAndFlags) {
  load_blocks(kv::test::BuildFlatTerrainBlock(0));
  const SpeedCase cases[] = {
      {"stick 39 walks", true, 39, false, false, false, 5000 * 39 * 6 / 80, false},
      {"stick 40 runs", true, 40, false, false, false, 5000 * 40 * 6 / 80, true},
      {"flag 10 never runs", true, 80, false, true, false, 5000 * 80 * 6 / 80, false},
      {"mount doubles the stick", true, 20, false, false, true, 2 * (5000 * 20 * 6 / 80), false},
      {"pad walks at 2 x base", false, 0, false, false, false, 10000, false},
      {"run button 6 x base", false, 0, true, false, false, 30000, true},
      {"run button under flag 10", false, 0, true, true, false, 10000, false},
      {"mount pad 12 x base", false, 0, false, false, true, 60000, false},
  };
  for (const SpeedCase& c : cases) {
    SCOPED_TRACE(c.name);
    ControllerActor* a = spawn(At(kColumn, kRow, 0, 0));
    ASSERT_NE(a, nullptr);
    leader_input() = LeaderInput{};
    if (c.use_stick) {
      stick(c.magnitude, 0);
      hold(0);
    } else {
      hold(static_cast<std::uint16_t>(pad_button::kUp | (c.run_button ? button(header::kButtonCancel) : 0)));
    }
    set_flag(kFlagNoRunning, c.no_running);
    set_flag(kFlagMount, c.mount);
    world_controller_move(a, 0);
    EXPECT_EQ(a->speed, c.speed);
    EXPECT_EQ((a->flags & actor_flag::kRunning) != 0, c.running);
  }
}

// The leader's y follows the ramp: a cell column i of the block stands at -100 - 300 i at its low-x edge and
// the height between corners is linear (truncated toward zero): at 1,000 units into column 2 the ground is
// -700 + trunc(1000 x -300 / 3072) = -797.
TEST_F(WorldControllerTest, WalkFollowsTheHeightsOfTheTerrainPolygon) {
  load_blocks(kv::test::BuildRampTerrainBlock(-100, -300));
  struct Case {
    std::int32_t dx;  // block-relative x where the leader starts (units)
    std::int32_t ground;
  };
  // Block-relative x runs 0..12288 here; column i starts at i x 3072.
  const Case cases[] = {{2 * kCellUnits + 1000, -700 - 97}, {kCellUnits, -400}, {3 * kCellUnits + 1536, -1000 - 150}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dx);
    ControllerActor* a = spawn(At(kColumn, kRow, c.dx, 2000));
    ASSERT_NE(a, nullptr);
    hold(0);  // no input: the step only settles the actor on the ground
    world_controller_move(a, 0);
    EXPECT_EQ(a->ground, c.ground);
    EXPECT_EQ(a->position[1], c.ground * kUnit);
  }
  // Walking up the ramp keeps the actor on it.
  ControllerActor* a = spawn(At(kColumn, kRow, 2 * kCellUnits + 1000, 2000));
  hold(pad_button::kUp);
  for (int i = 0; i < 20; ++i) world_controller_move(a, 0);
  const std::int32_t dx = (a->position[0] >> 12) - kColumn * kBlockUnits;
  EXPECT_EQ(a->ground, -700 + (dx - 2 * kCellUnits) * -300 / 3072);
}

TEST_F(WorldControllerTest, WalkNeverEntersGroundThatIsNotWalkableAndSlidesToThePositiveSide) {
  // Cell column 2 (block-relative x 6144..9216) is a wall across the block; the leader walks head-on at it along
  // +x from 200 units before it.
  load_blocks(kv::test::BuildFlatTerrainBlock(0, kv::test::kTerrainWalkable, 0,
                                              {{2, 0x00}, {6, 0x00}, {10, 0x00}, {14, 0x00}}));
  ControllerActor* a = spawn(At(kColumn, kRow, 2 * kCellUnits - 200, kCellUnits + 1536));
  ASSERT_NE(a, nullptr);
  const std::int32_t wall = (kColumn * kBlockUnits + 2 * kCellUnits) * kUnit;
  const std::int32_t z0 = a->position[2];
  hold(pad_button::kUp);
  for (int i = 0; i < 400; ++i) {
    world_controller_move(a, 0);
    ASSERT_LT(a->position[0], wall) << "step " << i;
  }
  // Head-on the two deflections tie and the leader slides along the wall toward +z.
  EXPECT_GT(a->position[2], z0 + 100 * kUnit);
}

TEST_F(WorldControllerTest, StepOntoGroundThatIsNotWalkableIsTakenBack) {
  // The whole block around the leader is not walkable: the ground under it is found, the step restored.
  load_blocks(kv::test::BuildFlatTerrainBlock(-50, 0x00));
  ControllerActor* a = spawn(At(kColumn, kRow, 1000, 1000));
  ASSERT_NE(a, nullptr);
  const auto before = a->position;
  hold(pad_button::kRight);  // input angle 1024: heading 0 - 1024
  world_controller_move(a, 0);
  EXPECT_EQ(a->position, before);
  EXPECT_EQ(a->angle, -1024);
  EXPECT_EQ(a->moved, 0);
  EXPECT_EQ(a->ground, -50);  // the ground is read even where it is not walkable
  // With script flag 14 a step that did not advance still counts as moved.
  set_flag(kFlagMount, true);
  world_controller_move(a, 0);
  EXPECT_EQ(a->moved, 1);
}

TEST_F(WorldControllerTest, MissingBlocksBlockTheWalk) {
  // Only the leader's own block is loaded; it walks toward the missing block next to it in +x.
  load_only({{{kColumn, kRow}, kv::test::BuildFlatTerrainBlock(0)}});
  ControllerActor* a = spawn(At(kColumn, kRow, kBlockUnits - 300, 6000));
  ASSERT_NE(a, nullptr);
  const std::int32_t edge = (kColumn + 1) * kBlockUnits * kUnit;
  hold(pad_button::kUp);
  for (int i = 0; i < 200; ++i) world_controller_move(a, 0);
  EXPECT_LT(a->position[0], edge);
  EXPECT_GT(a->position[0], (kColumn + 1) * kBlockUnits * kUnit - 300 * kUnit);

  // 45 units from the missing block, walking along its edge (-z): one side probe falls into the missing block and
  // is recorded, but a record without a polygon has no outline, so the leader goes on walking beside it.
  ControllerActor* b = spawn(At(kColumn, kRow, kBlockUnits - 45, 6000));
  ASSERT_NE(b, nullptr);
  const std::int32_t z0 = b->position[2];
  hold(pad_button::kRight);
  for (int i = 0; i < 10; ++i) world_controller_move(b, 0);
  EXPECT_LE(b->position[2], z0 - 22 * kUnit);  // 2.25 units a frame
  EXPECT_LT(b->position[0], edge);
}

TEST_F(WorldControllerTest, WalkWrapsAtTheWorldEdges) {
  struct Case {
    const char* name;
    std::uint16_t pad;
    int heading;  // camera heading
    WholePoint start;
    std::int32_t x, z;  // expected 1.12 after one step
  };
  // Speed 2 x 60000 = 120000; one frame along heading + 16: x step trunc(120000 x 4095 / 1024 / 4096) x 1024 =
  // 117 x 1024 (cos 16 = 4095), z step trunc(120000 x 100 / 1024 / 4096) x 1024 = 2 x 1024 (sin 16 is 100 or 101).
  const std::int32_t step_x = 117 * 1024;
  const std::int32_t step_z = 2 * 1024;
  const Case cases[] = {
      {"east edge to 0",
       pad_button::kUp,
       0,
       {110591, 0, 40000},
       110591 * kUnit + step_x - kWorldWrapX,
       40000 * kUnit + step_z},
      {"south edge to 0",
       pad_button::kUp,
       1024,
       {50000, 0, 86015},
       50000 * kUnit - step_z,
       86015 * kUnit + step_x - kWorldWrapZ},
      {"below 0 to the far side", pad_button::kDown, 0, {0, 0, 40000}, kWorldWrapX - step_x, 40000 * kUnit - step_z},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    world_map_state().loaded_blocks.fill(-1);
    world_map_state().block_buffer.clear();
    // Every block walkable: load the ones around both sides of the seam through the 3 x 3 cache.
    const std::vector<std::uint8_t> flat = kv::test::BuildFlatTerrainBlock(0);
    const int column = c.start.x.value / kBlockUnits;
    const int row = c.start.z.value / kBlockUnits;
    std::vector<std::pair<std::pair<int, int>, std::vector<std::uint8_t>>> blocks;
    for (int dr = -1; dr <= 1; ++dr) {
      for (int dc = -1; dc <= 1; ++dc) blocks.push_back({{(column + dc + 9) % 9, (row + dr + 7) % 7}, flat});
    }
    load_only(blocks);
    look_along(c.heading);
    ControllerActor* a = spawn(c.start, kLeaderSlot, 60000);
    ASSERT_NE(a, nullptr);
    hold(c.pad);
    world_controller_move(a, 0);
    EXPECT_EQ(a->position[0], c.x);
    EXPECT_EQ(a->position[2], c.z);
  }
}

// ---- Encounter area ----

class WorldEncounterTest : public WorldControllerTest {
 protected:
  static const kv::test::FieldProgramImage& Image() {
    static kv::test::FieldProgramImage image = [] {
      kv::test::FieldProgramImage i;
      i.math_tables();
      kv::test::PutWorldAreaByte(i, true, kColumn, kRow, 33);
      kv::test::PutWorldAreaByte(i, true, kColumn + 1, kRow, -2);
      kv::test::PutWorldAreaCells(i, true, 2, {10, 11, 12, 13, 46, 15, 16, 17, 18});
      kv::test::PutWorldAreaByte(i, true, kColumn - 1, kRow, -3);  // its table entry stays 0: unmapped
      kv::test::PutWorldAreaByte(i, false, kColumn, kRow, 7);
      return i;
    }();
    return image;
  }
  WorldEncounterTest() : WorldControllerTest(Image()) {}

  /// Settles a fresh leader at a block-relative spot of block (column, row) on ground of terrain kind `kind`.
  void settle(int column, std::int32_t dx, std::int32_t dz, int kind) {
    const auto attribute = static_cast<std::uint8_t>(kind << 4 | kv::test::kTerrainWalkable);
    load_blocks(kv::test::BuildFlatTerrainBlock(0, attribute));
    ControllerActor* a = spawn(At(column, kRow, dx, dz));
    ASSERT_NE(a, nullptr);
    hold(0);
    world_controller_move(a, 0);
  }
  static BlockView g() { return field_context().script_globals; }
};

TEST_F(WorldEncounterTest, TerrainKindAndZoneGiveEncounterKindStageAndArea) {
  struct Case {
    int kind;
    int zone;
    int encounter_kind, stage, area;
  };
  const Case cases[] = {
      {1, 0, 5, 5, 33},    {6, 2, 5, 20, 33},   {3, 0, 6, 13, 33}, {3, 1, 6, 56, 33}, {3, 2, 6, 57, 33},
      {4, 1, 10, 6, 33},   {5, 0, 2, 9, 34},    {8, 1, 2, 19, 33}, {9, 0, 1, 19, 33}, {10, 0, 11, 21, 33},
      {11, 2, 11, 40, 33}, {12, 0, 11, 41, 33}, {0, 0, 1, 2, 33},  {15, 1, 1, 2, 33},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " zone " << c.zone);
    world_map_state().zone_state = static_cast<std::uint8_t>(c.zone);
    settle(kColumn, 6000, 6000, c.kind);
    EXPECT_EQ(g().u8(49), c.encounter_kind);
    EXPECT_EQ(g().s16(18), c.stage);
    EXPECT_EQ(g().s16(20), c.area);
    EXPECT_EQ(world_map_state().encounter_kind_cache, static_cast<std::uint32_t>(c.kind));
    EXPECT_EQ(world_map_state().encounter_zone_cache, c.zone);
  }
  // Kind 2 draws one random bit: stage 4 or 2 outside a zone, 18 - bit inside one.
  world_map_state().zone_state = 0;
  settle(kColumn, 6000, 6000, 2);
  EXPECT_TRUE(g().s16(18) == 4 || g().s16(18) == 2);
  world_map_state().zone_state = 1;
  settle(kColumn, 6000, 6000, 7);
  EXPECT_TRUE(g().s16(18) == 18 || g().s16(18) == 17);
  EXPECT_EQ(g().u8(49), 1);
}

TEST_F(WorldEncounterTest, AreaComesFromTheBlockGridOrItsFinerCellsAndSetsTheAreaClassOnMapOne) {
  // Block column + 1 names the finer grid 2; the cell at third (1, 1) holds 46 (area class 4).
  settle(kColumn + 1, 4096 + 100, 4096 + 100, 1);
  EXPECT_EQ(g().s16(20), 46);
  EXPECT_EQ(g().u8(48), 4);
  settle(kColumn + 1, 100, 8192 + 100, 1);  // third (0, 2)
  EXPECT_EQ(g().s16(20), 16);
  EXPECT_EQ(g().u8(48), 4);  // other areas leave the class alone
  // A finer-grid entry that points nowhere gives area 0.
  settle(kColumn - 1, 6000, 6000, 1);
  EXPECT_EQ(g().s16(20), 0);
  // Block 33 on map 1: class 1. Off map 1, kinds 10-12 add 2 to the area, read from the other grid.
  settle(kColumn, 6000, 6000, 1);
  EXPECT_EQ(g().u8(48), 1);
  h_.field().leader().set_u16(leader::kCurrentMap, 2);
  settle(kColumn, 6000, 6000, 11);
  EXPECT_EQ(g().s16(20), 9);
}

TEST_F(WorldEncounterTest, TheSameGroundTwiceChangesNothingTheSecondTime) {
  settle(kColumn, 6000, 6000, 3);
  EXPECT_EQ(g().s16(18), 13);
  field_context().encounter_armed = 1;
  field_context().encounter_prepared = 1;
  g().set_u16(18, 999);
  ControllerActor* a = as_controller(actor_by_slot(kLeaderSlot));
  world_controller_move(a, 0);
  EXPECT_EQ(field_context().encounter_armed, 1);
  EXPECT_EQ(g().s16(18), 999);
  // A new zone state is a change: the stage is set again and the encounter bytes cleared.
  world_map_state().zone_state = 1;
  world_controller_move(a, 0);
  EXPECT_EQ(g().s16(18), 56);
  EXPECT_EQ(field_context().encounter_armed, 0);
  EXPECT_EQ(field_context().encounter_prepared, 0);
}

// ---- Camera-follow inputs ----

TEST_F(WorldControllerTest, CameraActorHandsTheTurnInputsOfTheInputAngleToTheCamera) {
  load_blocks(kv::test::BuildFlatTerrainBlock(0));
  struct Case {
    std::uint16_t pad;
    std::int32_t t, p;  // from the table for the input angle
  };
  // d-pad direction d gives the input angle 512 d. Speed 2 x base: T x speed / (8 x base) = T / 4.
  const Case cases[] = {
      {pad_button::kUp, 0, 1024},                                                                           // a = 0
      {pad_button::kRight, -2048, 0},                                                                       // a = 1024
      {static_cast<std::uint16_t>(pad_button::kRight | pad_button::kDown), (2048 - 1536) * 2048 / 768, 0},  // a = 1536
      {pad_button::kDown, 0, 1024},                                                                         // a = 2048
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pad);
    look_along(0);
    WorldBg* bg = world_bg();
    ASSERT_NE(bg, nullptr);
    bg->yaw_speed = 0;  // the camera's yaw step starts from rest
    ControllerActor* a = spawn(At(kColumn, kRow, 6000, 6000));
    ASSERT_NE(a, nullptr);
    hold(c.pad);
    world_controller_move(a, 1);
    ASSERT_EQ(a->moved, 1);
    EXPECT_EQ(bg->yaw_input, c.t / 4);
    EXPECT_EQ(bg->yaw_damp, c.p / 4 + 1536);
  }
  // Not moved: the speed drops to 0 and the camera gets no input.
  ControllerActor* a = spawn(At(kColumn, kRow, 6000, 6000));
  world_bg()->yaw_speed = 0;
  hold(0);
  world_controller_move(a, 1);
  EXPECT_EQ(a->speed, 0);
  EXPECT_EQ(world_bg()->yaw_input, 0);
  EXPECT_EQ(world_bg()->yaw_damp, 1536);
}

// ---- Vehicle flight ----

class VehicleTest : public WorldControllerTest {
 protected:
  VehicleTest() {
    set_flag(kFlagVehicle, true);
    load_blocks(kv::test::BuildFlatTerrainBlock(-500));
  }
  ControllerActor* vehicle(std::int32_t y_units = -1000) {
    ControllerActor* v = spawn(At(kColumn, kRow, 6000, 6000), kLeaderSlot, 4096);
    if (v != nullptr) v->position[1] = y_units * kUnit;
    return v;
  }
  std::uint16_t accelerate() { return button(header::kButtonConfirm); }
  std::uint16_t hover() { return button(header::kButtonSecond); }
};

TEST_F(VehicleTest, ThrustRisesWhileAcceleratingAndFallsAfterwards) {
  ControllerActor* v = vehicle();
  ASSERT_NE(v, nullptr);
  hold(accelerate());
  const std::int32_t expected[] = {312, 624, 936};
  for (const std::int32_t t : expected) {
    world_controller_move(v, 0);
    EXPECT_EQ(v->thrust, t);
    EXPECT_EQ(v->speed, t * 4096 / 4096 * 32);
  }
  for (int i = 0; i < 20; ++i) world_controller_move(v, 0);
  EXPECT_EQ(v->thrust, 3896);  // capped
  hold(0);
  world_controller_move(v, 0);
  EXPECT_EQ(v->thrust, 3696);
  v->thrust = 150;
  world_controller_move(v, 0);
  EXPECT_EQ(v->thrust, 0);
  EXPECT_EQ(v->speed, 0);
}

TEST_F(VehicleTest, ClimbFollowsTheStickDirectionAndMovesTheHeight) {
  struct Case {
    const char* name;
    std::uint16_t pad;
    std::int32_t climb0;
    std::int32_t climb;
  };
  // Up (h = 0) dives, down (h = 2048 > 1152) climbs; right (h = 1024) is neither K nor not-L.
  const Case cases[] = {
      {"up from level dives", pad_button::kUp, 0, 0x5000},
      {"down from level climbs", pad_button::kDown, 0, -0x5000},
      {"up while climbing", pad_button::kUp, -0x8000, -0x8000 + 0x6000},
      {"down while climbing", pad_button::kDown, -0x8000, -0x8000 - 0x4000},
      {"down at the limit", pad_button::kDown, -0x27000, -0x28000},
      {"up while diving", pad_button::kUp, 0x8000, 0x8000 + 0x4000},
      {"up at the limit", pad_button::kUp, 0x27000, 0x28000},
      {"down while diving", pad_button::kDown, 0x8000, 0x8000 - 0x6000},
      {"right eases", pad_button::kRight, 0x8000, 0x8000 - 4096},
      {"no input eases", 0, -0x3000, -0x2000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ControllerActor* v = vehicle(-1000);
    ASSERT_NE(v, nullptr);
    v->climb = c.climb0;
    hold(c.pad);
    world_controller_move(v, 0);
    EXPECT_EQ(v->climb, c.climb);
    EXPECT_EQ(v->position[1], -1000 * kUnit + c.climb);
  }
}

TEST_F(VehicleTest, HeightStaysBetweenTheGroundClearanceAndTheCeiling) {
  struct Case {
    const char* name;
    std::int32_t y;       // units
    std::int32_t climb0;  // diving or climbing into the limits
    std::int32_t expected_y;
  };
  // Ground -500: the lowest allowed y is (-500 - 100) x 4096; the ceiling is -0x8FC000.
  const Case cases[] = {
      {"held 100 units above the ground", -610, 0x28000, -600 * kUnit},
      {"held under the ceiling", -2299, -0x28000, -0x8FC000},
      {"free in between", -1000, 0, -1000 * kUnit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ControllerActor* v = vehicle(c.y);
    ASSERT_NE(v, nullptr);
    v->climb = c.climb0;
    hold(0);
    world_controller_move(v, 0);
    EXPECT_EQ(v->position[1], c.expected_y);
    EXPECT_EQ(v->ground, -500);
    if (c.expected_y != -1000 * kUnit) {
      EXPECT_EQ(v->climb, 0);
    }
  }
  // Over a point without any polygon the vehicle is held 100 units above height 0 while the ground is unknown.
  load_blocks(kv::test::BuildFlatTerrainBlock(0, kv::test::kTerrainWalkable, 0, {}),
              {{{kColumn, kRow}, kv::test::BuildTerrainBlock({})}});
  ControllerActor* v = vehicle(-50);
  v->ground = kGroundUnknown;
  world_controller_move(v, 0);
  EXPECT_EQ(v->position[1], -409600);
  EXPECT_EQ(v->ground, 0);
}

TEST_F(VehicleTest, NoFlyGroundAndMissingBlocksTakeTheStepBack) {
  // Terrain kind 15 without the walkable bit is a no-fly zone.
  load_blocks(kv::test::BuildFlatTerrainBlock(-500, 0xF0));
  ControllerActor* v = vehicle(-1000);
  ASSERT_NE(v, nullptr);
  v->thrust = 3000;
  const auto before = v->position;
  hold(accelerate());
  world_controller_move(v, 0);
  EXPECT_EQ(v->position[0], before[0]);
  EXPECT_EQ(v->position[2], before[2]);
  EXPECT_EQ(v->thrust, 3312);
  // Kind 15 with the walkable bit flies.
  load_blocks(kv::test::BuildFlatTerrainBlock(-500, 0xF1));
  world_controller_move(v, 0);
  EXPECT_NE(v->position[0], before[0]);
  // No block loaded at all: restored as well.
  load_only({});
  const auto here = v->position;
  world_controller_move(v, 0);
  EXPECT_EQ(v->position[0], here[0]);
  EXPECT_EQ(v->position[2], here[2]);
}

TEST_F(VehicleTest, HoverStopsAtOnceWithoutDirectionAndMovesTowardTheInput) {
  ControllerActor* v = vehicle();
  ASSERT_NE(v, nullptr);
  v->thrust = 3000;
  v->speed = 1000;
  hold(hover());
  world_controller_move(v, 0);
  EXPECT_EQ(v->thrust, 0);
  EXPECT_EQ(v->speed, 0);
  // With a direction, m counts as 80: thrust = min(0 + 512, 80 x 4096 / 170) - 200 = 312, and the vehicle moves
  // toward camera heading - h (right: h = 1024, so toward -z with heading 0) without turning.
  const auto before = v->position;
  const std::int16_t angle = v->angle;
  hold(static_cast<std::uint16_t>(hover() | pad_button::kRight));
  world_controller_move(v, 0);
  EXPECT_EQ(v->thrust, 312);
  EXPECT_EQ(v->angle, angle);
  EXPECT_EQ(v->position[0], before[0]);
  EXPECT_LT(v->position[2], before[2]);
}

TEST_F(VehicleTest, RollAndBankFollowTheShoulderButtonsAndSteering) {
  ControllerActor* v = vehicle();
  ASSERT_NE(v, nullptr);
  WorldMapState& s = world_map_state();
  // R1 while accelerating: roll - 2 per frame; o = +512 turns the turn rate and banks toward -s, s = 512 x 5 / 6.
  hold(static_cast<std::uint16_t>(accelerate() | pad_button::kR1));
  world_controller_move(v, 1);
  EXPECT_EQ(s.roll, -2);
  EXPECT_EQ(v->bank, -32);
  for (int i = 0; i < 60; ++i) world_controller_move(v, 1);
  EXPECT_EQ(s.roll, -80);
  EXPECT_EQ(v->bank, -(512 * 5 / 6));
  // L1: roll + 2; released: a roll over 72 in size snaps to 64 and then eases by 8.
  hold(static_cast<std::uint16_t>(accelerate() | pad_button::kL1));
  world_controller_move(v, 1);
  EXPECT_EQ(s.roll, -78);
  hold(accelerate());
  world_controller_move(v, 1);
  EXPECT_EQ(s.roll, -64);
  world_controller_move(v, 1);
  EXPECT_EQ(s.roll, -56);
  // Without accelerating the roll eases by 8; with no steering the bank is the facing against the camera.
  hold(0);
  world_controller_move(v, 1);
  EXPECT_EQ(s.roll, -48);
  EXPECT_EQ(v->bank, -(((world_view_heading() - v->angle + 2048) & 4095) - 2048));
}

TEST_F(VehicleTest, ShoulderButtonsWindTheTurnAndReleasingThemCentresItOnTheFacing) {
  ControllerActor* v = vehicle();
  ASSERT_NE(v, nullptr);
  ASSERT_EQ(v->turn, 0);
  // The camera looks along +z (heading 1,024), so the facing and the heading are told apart.
  world_map_state().eye = {0, 0, 0};
  world_map_state().target = {0, 0, 100 * kUnit};
  ASSERT_EQ(world_view_heading(), 1024);
  // R1 alone: o = 512, limit 64 x 512; each frame the turn first eases 1,536 toward 0, then takes 5 x 512 off.
  hold(pad_button::kR1);
  const std::int32_t wound[] = {-2560, -3584, -4608};
  for (const std::int32_t t : wound) {
    world_controller_move(v, 1);
    EXPECT_EQ(v->turn, t);
  }
  // The bank has moved 32 a frame toward -(512 x 5 / 6) and the facing follows the camera by it.
  EXPECT_EQ(v->bank, -96);
  // Released with no direction: the facing lies 96 left of the camera heading, so the centring rate
  // -96 x 4,096 is held to -8,192 (the eased turn, 3,072, was within 8,191).
  hold(0);
  world_controller_move(v, 1);
  EXPECT_EQ(v->turn, -8192);
}

TEST_F(VehicleTest, CentringTakesTheFacingRateWithinItsBoundOrOnlyToTurnBackBeyondIt) {
  struct Case {
    std::int32_t turn;   // before the step; it first eases 1,536 toward 0
    std::int32_t facing;  // the facing minus the camera heading
    std::int32_t after;
  };
  // Y = facing x 4,096 (one frame). Within 8,191 the turn becomes Y held to 8,192; beyond it, Y only when Y is 0 or
  // turns the other way.
  const Case cases[] = {
      {0, 1, 4096},         {0, 3, 8192},         {0, -3, -8192},      {9727, 1, 4096},  // 8,191: within
      {9728, 1, 8192},      {12000, 1, 10464},    {12000, -2, -8192},  {12000, 0, 0},
      {-12000, 2, 8192},    {-12000, -1, -10464},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.turn) + " " + std::to_string(c.facing));
    ControllerActor* v = vehicle();
    ASSERT_NE(v, nullptr);
    world_map_state().eye = {0, 0, 0};
    world_map_state().target = {0, 0, 100 * kUnit};
    ASSERT_EQ(world_view_heading(), 1024);
    v->turn = c.turn;
    v->angle = static_cast<std::int16_t>(1024 + c.facing);
    hold(0);
    world_controller_move(v, 1);
    EXPECT_EQ(v->turn, c.after);
  }
  // Over a tick of two frames the rate is halved: 1 x 4,096 / 2.
  ControllerActor* v = vehicle();
  ASSERT_NE(v, nullptr);
  world_map_state().eye = {0, 0, 0};
  world_map_state().target = {0, 0, 100 * kUnit};
  v->turn = 0;
  v->angle = 1025;
  h_.set_frames_per_tick(2);
  world_controller_move(v, 1);
  h_.set_frames_per_tick(1);
  EXPECT_EQ(v->turn, 2048);
}

// ---- Motion slot ----

TEST_F(WorldControllerTest, ScreenActorSlidesFromItsStartToItsTargetAndCountsTheStall) {
  ControllerActor* a = spawn(At(kColumn, kRow, 1000, 1000));
  ASSERT_NE(a, nullptr);
  a->flags |= actor_flag::kScreenSpace;
  a->move_kind = move_kind::kStraight;
  a->move_step = {10, 200};
  a->move_target = {90, 40, 0, 0};
  a->move_frames = 8;
  a->move_left = 8;
  a->moved = 0;
  a->stuck_frames = 0;
  // 2 of 8 frames: (10 + 80 x 2 / 8, 200 - 160 x 2 / 8).
  h_.set_frames_per_tick(2);
  world_controller_motion(a);
  EXPECT_EQ(a->screen_pos[0], 30);
  EXPECT_EQ(a->screen_pos[1], 160);
  EXPECT_EQ(a->move_kind, move_kind::kStraight);
  // 6 more frames: done, on the target.
  h_.set_frames_per_tick(6);
  world_controller_motion(a);
  EXPECT_EQ(a->move_kind, move_kind::kNone);
  EXPECT_EQ(a->screen_pos[0], 90);
  EXPECT_EQ(a->screen_pos[1], 40);
  // A screen move never sets `moved`: the frames count as stalled.
  EXPECT_EQ(a->stuck_frames, 8);
  h_.set_frames_per_tick(1);
}

TEST_F(WorldControllerTest, GroundMoveReachesItsTargetOnTheGround) {
  load_blocks(kv::test::BuildRampTerrainBlock(-100, -300));
  ControllerActor* a = spawn(At(kColumn, kRow, 1000, 1000));
  ASSERT_NE(a, nullptr);
  a->move_kind = move_kind::kFloor;
  const WholePoint target = At(kColumn, kRow, 1500, 1000);
  a->move_target = {from_whole(target.x).raw, 0, from_whole(target.z).raw, 0};
  a->move_origin = a->position;
  a->move_angle = 0;
  a->speed = 40 * kUnit;
  int frames = 0;
  while (a->move_kind != 0 && frames < 100) {
    world_controller_motion(a);
    ++frames;
  }
  EXPECT_EQ(a->move_kind, 0);
  EXPECT_EQ(a->position[0], from_whole(target.x).raw);
  EXPECT_EQ(a->position[2], from_whole(target.z).raw);
  // Settled on the ramp: column 0 starts at -100 and falls 300 over 3,072 units.
  EXPECT_EQ(a->position[1], (-100 + 1500 * -300 / 3072) * kUnit);
  EXPECT_EQ(a->moved, 0);
}

TEST_F(WorldControllerTest, SteeringGroundMoveStopsBeforeGroundThatIsNotWalkable) {
  // Cell (1, 0) is not walkable; the move heads into it with the steering flag.
  load_blocks(kv::test::BuildFlatTerrainBlock(0, kv::test::kTerrainWalkable, 0, {{1, 0x00}}));
  ControllerActor* a = spawn(At(kColumn, kRow, kCellUnits - 50, 1500));
  ASSERT_NE(a, nullptr);
  a->flags |= actor_flag::kSteers;
  const auto before = a->position;
  a->move_kind = move_kind::kFloor;
  a->move_target = {before[0] + 1000 * kUnit, 0, before[2], 0};
  a->speed = 10 * kUnit;
  world_controller_motion(a);
  EXPECT_EQ(a->move_kind, 0);
  EXPECT_EQ(a->position, before);
}

TEST_F(WorldControllerTest, StalledPatrolTurnsBack) {
  load_blocks(kv::test::BuildFlatTerrainBlock(0));
  ControllerActor* a = spawn(At(kColumn, kRow, 3000, 3000));
  ASSERT_NE(a, nullptr);
  a->flags |= actor_flag::kPatrol;
  a->radius = 30;
  a->move_kind = move_kind::kStraight;
  a->move_target = a->position;  // speed 0: the actor stalls on its way
  a->move_target[0] += 1000 * kUnit;
  a->move_origin = {a->position[0] - 100 * kUnit, a->position[1], a->position[2], 0};
  a->speed = 0;
  const auto target = a->move_target;
  const auto origin = a->move_origin;
  for (int i = 0; i < 121; ++i) world_controller_motion(a);
  EXPECT_EQ(a->move_target, origin);
  EXPECT_EQ(a->move_origin, target);
  EXPECT_EQ(a->stuck_frames, 0);
  EXPECT_EQ(a->turning, 1);
  EXPECT_EQ(a->patrol_leg, move_kind::kStraight);
}

// ---- Inside korvane ----

// korvane on a world-map-1 fixture. A new game enters world map 1 at (86,054, 25,733): in cell (0, 0) of block
// (7, 2), next to block (6, 2). The only walkable ground is that cell and cell (3, 0) of block (6, 2) beside it,
// both ramps that meet at the blocks' seam; everything else is not walkable. Under the pad the leader walks
// across the seam (the view follows it into block 6, and block column 5 is asked for) over the ramps' heights
// (its y is the ground's height under its x at every traced vblank), never leaves the walkable strip, and comes
// to rest at its edge.
// ---- Sinking into the ground ----

// Terrain vertex records {x, y, z, pad} with the given heights.
std::vector<std::uint8_t> SinkVertices(const std::vector<std::int16_t>& heights) {
  std::vector<std::uint8_t> bytes(8 * heights.size(), 0);
  for (std::size_t i = 0; i < heights.size(); ++i) {
    bytes[8 * i + 2] = static_cast<std::uint8_t>(heights[i]);
    bytes[8 * i + 3] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(heights[i]) >> 8);
  }
  return bytes;
}

TEST(ControllerSink, DeepGroundSinksByItsLowestCornerOtherwiseTheHintBitsDecide) {
  struct Case {
    const char* name;
    std::uint8_t attribute;
    std::vector<std::int16_t> heights;  // three: a triangle; four: a quad
    bool first_missing;
    std::int32_t ground;
    int sink;
  };
  // Bit 2: (largest corner y - ground) x 32 / 250 as an unsigned byte, at most 32.
  const Case cases[] = {
      {"triangle, lowest corner 20 below", 0x04, {-10, 20, 5}, false, 0, 2},        // 640 / 250
      {"quad, its fourth corner counts", 0x04, {0, 0, 0, 100}, false, -25, 16},      // 125 x 32 / 250
      {"250 below: the full 32", 0x04, {250, 0, 0}, false, 0, 32},
      {"deeper still stays 32", 0x04, {400, 0, 0}, false, 0, 32},
      {"every corner above the ground wraps past 32", 0x04, {-100, -100, -100}, false, 0, 32},
      {"a missing first corner counts as the ground", 0x04, {300, 50, 60}, true, 10, 6},  // 60 - 10 = 50
      {"a missing first corner over high corners", 0x04, {300, -20, -30}, true, 10, 0},     // the ground itself
      {"240 below: 30.72 is 30", 0x04, {240, 0, 0}, false, 0, 30},
      {"39 below: 4.992 is 4", 0x04, {39, 0, 0}, false, 0, 4},
      {"no depth hint, half sunk hint", 0x02, {250, 0, 0}, false, 0, 32},
      {"no hints", 0x01, {250, 0, 0}, false, 0, 0},
  };
  for (const Case& c : cases) {
    const std::vector<std::uint8_t> bytes = SinkVertices(c.heights);
    GroundRecord g;
    g.attribute = c.attribute;
    g.kind = c.heights.size() == 4 ? GroundRecord::kQuad : GroundRecord::kTriangle;
    for (std::size_t i = 0; i < c.heights.size(); ++i) g.vertices[i] = bytes.data() + 8 * i;
    if (c.first_missing) g.vertices[0] = nullptr;
    EXPECT_EQ(controller_sink(g, runtime::Whole{c.ground}), c.sink) << c.name;
  }
}

TEST(WorldControllerRun, LeaderWalksOverTheHeightsAndStopsWhereTheGroundIsNotWalkable) {
  constexpr int kRowOfBlocks = 2;
  constexpr long kSeamX = 7 * kBlockUnits;
  constexpr long kStripLowX = kSeamX - kCellUnits;
  constexpr long kStripHighX = kSeamX + kCellUnits;
  constexpr long kStripLowZ = kRowOfBlocks * kBlockUnits;
  constexpr long kStripHighZ = kStripLowZ + kCellUnits;
  constexpr long kStartX = 86054;
  constexpr long kStartZ = 25733;
  // Block 6 rises from -100 by -100 a cell (its cell column 3 from -400 to -500); block 7 goes on from -500.
  auto ground_at = [](long x) {
    if (x >= kSeamX) return -500 + (x - kSeamX) * -100 / kCellUnits;
    return -400 + (x - kStripLowX) * -100 / kCellUnits;
  };
  auto only_cell = [](int walkable) {
    std::map<int, std::uint8_t> walls;
    for (int c = 0; c < 16; ++c) {
      if (c != walkable) walls[c] = 0x00;
    }
    return walls;
  };
  kv::test::TempDir dir;
  kv::test::WorldDiscOptions world;
  world.default_block = kv::test::BuildFlatTerrainBlock(0, 0x00);
  world.blocks[kRowOfBlocks * 9 + 6] =
      kv::test::BuildRampTerrainBlock(-100, -100, kv::test::kTerrainWalkable, only_cell(3));
  world.blocks[kRowOfBlocks * 9 + 7] =
      kv::test::BuildRampTerrainBlock(-500, -100, kv::test::kTerrainWalkable, only_cell(0));
  // Column 5 lies outside the start's 3 x 3 (columns 6-8): it is asked for only once the view crosses into block
  // 6. Its blocks are too long for a slot, so each read of them fails with a report naming the entry.
  for (int row = kRowOfBlocks - 1; row <= kRowOfBlocks + 1; ++row) {
    world.blocks[row * 9 + 5] = std::vector<std::uint8_t>(kWorldBlockBytes + 4096, 0);
  }
  kv::test::ScriptBuilder s;
  s.store(kv::test::ScriptType::kS16, kv::test::ScriptGlobal(0x10), 0)
      .store(kv::test::ScriptType::kS16, kv::test::ScriptGlobal(0x0E), 0)
      .sleep(3000)
      .ret();
  world.script = s;
  const auto files = kv::test::MakeFieldDisc(kv::test::MakeWorldDiscOptions(world), dir.path());
  const auto r = kv::test::RunKorvaneOnDisc(dir.path(), files.cue, "--frames 900 --map 1 --input 60:up,860:none",
                                            "KV_TRACE_LEADER=10");
  ASSERT_EQ(r.exit_code, 0) << r.output;

  const std::vector<kv::test::LeaderSample> track = kv::test::ReadLeaderTrack(r.output);
  ASSERT_GT(track.size(), 50u) << r.output.substr(0, 4000);
  // Blocks stream in as the leader crosses: block (5, 2) (entry 4052 + 23) is read only once the leader has left
  // block 7, after the last traced sample east of the seam.
  std::size_t last_east = std::string::npos, first_west = std::string::npos;
  for (std::size_t at = r.output.find("[leader] "); at != std::string::npos; at = r.output.find("[leader] ", at + 1)) {
    const std::string line = r.output.substr(at, r.output.find('\n', at) - at);
    const std::vector<long> v = kv::test::TraceNumbers(line.substr(0, line.find(" view ")));
    if (v.size() != 6) continue;
    if (v[3] >= kSeamX) {
      last_east = at;
    } else {
      first_west = at;
      break;
    }
  }
  const std::size_t streamed = r.output.find("[loader] read of entry 4075 ");
  ASSERT_NE(last_east, std::string::npos);
  ASSERT_NE(first_west, std::string::npos);
  ASSERT_NE(streamed, std::string::npos) << r.output.substr(0, 4000);
  EXPECT_GT(streamed, last_east) << r.output.substr(0, 3000);
  kv::test::LeaderSample at60{}, at110{};
  bool crossed = false;
  for (const kv::test::LeaderSample& t : track) {
    if (t.vblank < 20) continue;  // the first steps settle the leader
    SCOPED_TRACE(t.vblank);
    EXPECT_GE(t.x, kStripLowX);
    EXPECT_LT(t.x, kStripHighX);
    EXPECT_GE(t.z, kStripLowZ);
    EXPECT_LT(t.z, kStripHighZ);
    EXPECT_EQ(t.y, ground_at(t.x));
    crossed = crossed || t.x < kSeamX;
    if (t.vblank == 60) at60 = t;
    if (t.vblank == 110) at110 = t;
  }
  EXPECT_TRUE(crossed);
  // Until the pad is pressed the leader stands at its start; then it walks about 6 units a vblank (speed
  // 2 x 12,288, each axis truncated to whole quarter units).
  EXPECT_EQ(at60.x, kStartX);
  EXPECT_EQ(at60.z, kStartZ);
  const double walked = std::hypot(static_cast<double>(at110.x - at60.x), static_cast<double>(at110.z - at60.z));
  EXPECT_GT(walked, 50 * 4.5);
  EXPECT_LE(walked, 50 * 6.0 + 6.0);
  // It reached the strip's edge and rests there: the last two samples agree and lie within 100 units of an edge.
  const kv::test::LeaderSample& last = track.back();
  const kv::test::LeaderSample& before = track[track.size() - 2];
  EXPECT_EQ(last.x, before.x);
  EXPECT_EQ(last.z, before.z);
  const long margin = std::min({last.x - kStripLowX, kStripHighX - last.x, last.z - kStripLowZ, kStripHighZ - last.z});
  EXPECT_LT(margin, 100);
}

}  // namespace
}  // namespace kv::game::field
