// Tests of the world-map background task: the world section reader, block selection and streaming through the
// load queue (with failed and dropped reads), the zone lighting, the KV_WORLD_TICKS replay and the world entries
// kept over a battle.
#include "game/field/world_map/world_bg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "disc/file_image.h"
#include "game/field/core/field_context.h"
#include "game/field/core/field_program.h"
#include "game/field/core/load_queue.h"
#include "game/field/core/map_loading.h"
#include "game/field/fx/screen_fade.h"
#include "game/field/world_map/world_camera.h"
#include "psyq/gpu_library.h"
#include "runtime/base/log.h"
#include "runtime/host/program_loop.h"
#include "tests/game/field/log_checks.h"
#include "tests/support/disc_builder.h"
#include "tests/support/field/field_builder.h"
#include "tests/support/field/field_harness.h"
#include "tests/support/field/korvane_capture.h"
#include "tests/support/field/world_builder.h"
#include "tests/support/slz_encoder.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace kv::game::field {
namespace {

constexpr std::int32_t kBase1 = 4052;

std::vector<std::uint16_t> vram_row(int x, int y, int w) {
  const psyq::GpuRect rect{static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), static_cast<std::int16_t>(w), 1};
  std::vector<std::uint16_t> out(static_cast<std::size_t>(w));
  psyq::download_vram_rect(&rect, out.data());
  return out;
}

// A terrain block whose first bytes name its entry, so the slot it lands in can be told apart.
std::vector<std::uint8_t> marked_block(std::int32_t entry) {
  std::vector<std::uint8_t> b = test::BuildFlatTerrainBlock(static_cast<std::int16_t>(-entry % 1000));
  return b;
}

std::int16_t slot_height(int slot) {
  // The first vertex's y (+2 of the vertex at byte 104) tells which marked block a slot holds.
  const auto& buf = world_map_state().block_buffer;
  const std::size_t at = static_cast<std::size_t>(slot) * kWorldBlockBytes + 104 + 2;
  return static_cast<std::int16_t>(buf[at] | buf[at + 1] << 8);
}

class WorldBgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    harness_ = std::make_unique<test::FieldHarness>();
    field_context().leader.set_u16(leader::kCurrentMap, 1);
  }
  void TearDown() override {
    world_bg_destroy();
    if (queue_ != nullptr) load_queue_destroy(queue_);
    game_context()->loader.archive = nullptr;
    disc_.reset();
    harness_.reset();
  }

  // Terrain block entries 4052-4115 on a disc the load queue reads; `big` entries are too long for a slot.
  void open_blocks(const std::set<std::int32_t>& big = {}) {
    test::FieldDiscOptions options;
    options.party_sprite_packs = false;
    for (std::int32_t e = kBase1; e <= 4115; ++e) {
      options.entries[static_cast<std::uint32_t>(e)] =
          big.count(e) != 0 ? std::vector<std::uint8_t>(kWorldBlockBytes + 4096, 0) : marked_block(e);
    }
    disc_ = test::OpenFieldDisc(options);
    game_context()->loader.archive = &disc_->archive;
    queue_ = new LoadQueue();
  }

  // One streaming step as the update runs it.
  static void stream_step(WorldBg& bg) {
    std::array<std::int16_t, kWorldBlockSlots> order{};
    world_select_blocks(bg, order);
    world_stream_blocks(order);
  }

  static std::set<std::int16_t> loaded() {
    std::set<std::int16_t> s;
    for (const std::int16_t e : world_map_state().loaded_blocks) {
      if (e != -1) s.insert(e);
    }
    return s;
  }
  static std::set<std::int16_t> wanted() {
    const auto& w = world_map_state().wanted_blocks;
    return {w.begin(), w.end()};
  }

  std::unique_ptr<test::FieldHarness> harness_;
  std::unique_ptr<test::BuiltDisc> disc_;
  LoadQueue* queue_ = nullptr;
};

// ---- World section ----

TEST_F(WorldBgTest, SectionLoadsTracksPalettesTexturesCurveAndFirstBlocks) {
  std::array<std::uint16_t, 256> colours{};
  colours[0] = 0x7FFF;
  colours[1] = 0x0005;
  colours[255] = 0x2D6B;  // r 11, g 11, b 11
  const std::vector<std::uint8_t> curve = test::BuildFlatCurveTable(600);
  const std::vector<std::uint8_t> block_a = test::BuildFlatTerrainBlock(-40);
  const std::vector<std::uint8_t> block_b = test::BuildFlatTerrainBlock(-80);
  test::WorldSectionBuilder section;
  section.anim_track(320, 8, {{3, 0, 0, 16, 8}, {5, 16, 0, 32, 8}})
      .anim_track(330, 8, {})
      .anim_track(340, 8, {{7, 4, 4, 12, 20}})
      .palette(0, 490, colours)
      .texture(1, 640, 0, test::BuildWorldTexture(2, {0x7FFF, 0x0005}, 2, 2, {1, 2, 3, 4}))
      .texture(2, 700, 0, test::BuildWorldTexture(2, {0x1234}, 1, 1, {9}))
      .texture(7, 710, 0, test::BuildWorldTexture(0, {}, 1, 1, {7}))
      .curve_table(curve)
      .first_blocks({{0, block_a}, {10, block_b}});
  WorldBg* bg = world_bg_create();
  ASSERT_NE(bg, nullptr);
  bg->view_x = 5;
  world_map_load(*bg, section.bytes());

  const WorldMapState& st = world_map_state();
  EXPECT_EQ(bg->view_x, -1);
  // Tracks: frames counted over all tracks; an empty track starts and ends at the running count.
  EXPECT_EQ(st.anim_first[0], 0);
  EXPECT_EQ(st.anim_end[0], 2);
  EXPECT_EQ(st.anim_first[1], 2);
  EXPECT_EQ(st.anim_end[1], 2);
  EXPECT_EQ(st.anim_first[2], 2);
  EXPECT_EQ(st.anim_end[2], 3);
  EXPECT_EQ(st.anim_first[3], kWorldAnimUnused);
  EXPECT_EQ((std::array<std::int32_t, 2>{340, 8}), st.anim_dest[2]);
  EXPECT_EQ(st.anim_frame_time[1], 5);
  EXPECT_EQ(st.anim_frames[1].x, 16);
  EXPECT_EQ(st.anim_frames[1].w, 16);
  EXPECT_EQ(st.anim_frames[2].y, 4);
  EXPECT_EQ(st.anim_frames[2].h, 16);
  // Palette chunk at (0, 490) and its darkened copy five rows lower: channel - 9 (at least 0), bit 15 set.
  const auto row = vram_row(0, 490, 256);
  EXPECT_EQ(row[0], 0x7FFF);
  EXPECT_EQ(row[255], 0x2D6B);
  const auto dark = vram_row(0, 495, 256);
  EXPECT_EQ(dark[0], 0xDAD6);    // 22, 22, 22
  EXPECT_EQ(dark[1], 0x8000);    // 5 - 9 stays 0
  EXPECT_EQ(dark[255], 0x8842);  // 2, 2, 2
  // Tag 1: its palette at row 480 and darkened at 492; tag 2 at row 507; the pixels at (x, y).
  EXPECT_EQ(vram_row(0, 480, 2), (std::vector<std::uint16_t>{0x7FFF, 0x0005}));
  EXPECT_EQ(vram_row(0, 492, 1)[0], 0xDAD6);
  EXPECT_EQ(vram_row(0, 507, 1)[0], 0x1234);
  EXPECT_EQ(vram_row(640, 0, 2), (std::vector<std::uint16_t>{1, 2}));
  EXPECT_EQ(vram_row(640, 1, 2), (std::vector<std::uint16_t>{3, 4}));
  EXPECT_EQ(vram_row(710, 0, 1)[0], 7);
  // Curvature table and the first blocks in slots 0 and 1.
  EXPECT_EQ(st.curve_table, curve);
  EXPECT_EQ(st.loaded_blocks[0], kBase1);
  EXPECT_EQ(st.loaded_blocks[1], kBase1 + 10);
  EXPECT_EQ(st.loaded_blocks[2], -1);
  ASSERT_EQ(st.block_buffer.size(), kWorldBlockSlots * kWorldBlockBytes);
  EXPECT_TRUE(std::equal(block_b.begin(), block_b.end(), st.block_buffer.begin() + kWorldBlockBytes));
  EXPECT_EQ(st.base_fog_colour, (std::array<std::uint8_t, 3>{48, 96, 96}));
  EXPECT_EQ(st.base_sky_colours, (std::array<std::uint8_t, 6>{0, 60, 24, 184, 255, 255}));
  EXPECT_EQ(st.pending_entry, -1);
  EXPECT_EQ(field_map_data().value_6a, 512);
  EXPECT_EQ(field_map_data().step_unit, 100);
  EXPECT_EQ(bg->intro_camera, 1);
  EXPECT_EQ(bg->grid[0].x, -12288);
  EXPECT_EQ(bg->grid[168].z, 24576);
  EXPECT_EQ(bg->grid[14].y, -100);
}

TEST_F(WorldBgTest, DamagedSectionsAreReportedAndWhatLoadedStays) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> tail;  // raw words after one good track
    const char* key;
  };
  const std::vector<Case> cases{
      {"unknown tag", {9, 0, 0}, "world:tag"},
      {"track cut short", {3, 0, 5, 0}, "world:section"},
      {"curve table outside", {4, 0x7FFFFFF0u}, "world:offset:curvature table"},
      {"first blocks outside", {5, 0x7FFFFFF0u}, "world:blocks"},
      {"palette outside", {6, 0, 0x7FFFFFF0u}, "world:palette"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    runtime::warn_once_reset();
    test::WorldSectionBuilder section;
    section.anim_track(320, 8, {{3, 0, 0, 16, 8}}).raw(c.tail);
    WorldBg* bg = world_bg_create();
    world_map_load(*bg, section.bytes());
    EXPECT_TRUE(warned(c.key));
    EXPECT_EQ(world_map_state().anim_end[0], 1);
  }
  // A block number outside the map leaves its slot empty; the other blocks load.
  runtime::warn_once_reset();
  test::WorldSectionBuilder section;
  section.first_blocks({{70, test::BuildFlatTerrainBlock(0)}, {1, test::BuildFlatTerrainBlock(0)}});
  world_map_load(*world_bg_create(), section.bytes());
  EXPECT_TRUE(warned("world:block-number"));
  EXPECT_EQ(world_map_state().loaded_blocks[0], -1);
  EXPECT_EQ(world_map_state().loaded_blocks[1], kBase1 + 1);
}

// ---- Block selection ----

TEST_F(WorldBgTest, SelectionStreamsNearestFirstAndWrapsTheMap) {
  struct Case {
    const char* name;
    int map;
    std::int32_t progress;
    std::int32_t x, z;
    std::array<std::int16_t, 9> wanted;
    std::array<std::int16_t, 9> order;
  };
  // Block (c, r) of map 1 is 4052 + 9 r + c.
  const auto e = [](int c, int r) { return static_cast<std::int16_t>(kBase1 + 9 * r + c); };
  const std::vector<Case> cases{
      // The view at the centre of block (4, 3): its own block and the four edge neighbours have key 0 and come
      // first in row-major order, the diagonals after them (in the order the selection sort's swaps leave).
      {"centre",
       1,
       0,
       4 * 12288 + 6144,
       3 * 12288 + 6144,
       {e(3, 2), e(4, 2), e(5, 2), e(3, 3), e(4, 3), e(5, 3), e(3, 4), e(4, 4), e(5, 4)},
       {e(4, 2), e(3, 3), e(4, 3), e(5, 3), e(4, 4), e(3, 2), e(3, 4), e(5, 2), e(5, 4)}},
      // The last column takes column 0 as its right neighbour, the first row row 6 above.
      {"wraps",
       1,
       0,
       8 * 12288 + 6144,
       0 * 12288 + 6144,
       {e(7, 6), e(8, 6), e(0, 6), e(7, 0), e(8, 0), e(0, 0), e(7, 1), e(8, 1), e(0, 1)},
       {e(8, 6), e(7, 0), e(8, 0), e(0, 0), e(8, 1), e(7, 6), e(7, 1), e(0, 6), e(0, 1)}},
      // Off centre: the product of the squared distances (not their sum) orders the blocks.
      {"off centre",
       1,
       0,
       4 * 12288 + 1000,
       3 * 12288 + 3000,
       {e(3, 2), e(4, 2), e(5, 2), e(3, 3), e(4, 3), e(5, 3), e(3, 4), e(4, 4), e(5, 4)},
       {e(4, 3), e(3, 3), e(4, 2), e(5, 3), e(3, 2), e(4, 4), e(3, 4), e(5, 2), e(5, 4)}},
      // Progress 15..60 on map 1: block 48 (entry 4100) is entry 4115.
      {"swap",
       1,
       20,
       3 * 12288 + 6144,
       5 * 12288 + 6144,
       {e(2, 4), e(3, 4), e(4, 4), e(2, 5), 4115, e(4, 5), e(2, 6), e(3, 6), e(4, 6)},
       {e(3, 4), e(2, 5), 4115, e(4, 5), e(3, 6), e(2, 4), e(2, 6), e(4, 4), e(4, 6)}},
      {"map 3", 3, 0, 100, 100, {4318, 4319, -1, -1, -1, -1, -1, -1, -1}, {4318, 4319, -1, -1, -1, -1, -1, -1, -1}},
  };
  WorldBg* bg = world_bg_create();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    field_context().leader.set_u16(leader::kCurrentMap, static_cast<std::uint32_t>(c.map));
    field_context().leader.set_s32(leader::kProgress, c.progress);
    bg->set_position(c.x, c.z);
    std::array<std::int16_t, kWorldBlockSlots> order{};
    world_select_blocks(*bg, order);
    EXPECT_EQ(world_map_state().wanted_blocks, c.wanted);
    EXPECT_EQ(order, c.order);
  }
}

// ---- Streaming ----

TEST_F(WorldBgTest, BlocksStreamInAsTheViewCrossesIntoTheNextColumn) {
  open_blocks();
  WorldBg* bg = world_bg_create();
  bg->set_position(4 * 12288 + 6144, 3 * 12288 + 6144);
  // One read at a time: each step installs the last read and asks for the next block.
  for (int i = 0; i < 10; ++i) stream_step(*bg);
  EXPECT_EQ(loaded(), wanted());
  for (int k = 0; k < kWorldBlockSlots; ++k) {
    const std::int16_t entry = world_map_state().loaded_blocks[static_cast<std::size_t>(k)];
    EXPECT_EQ(slot_height(k), static_cast<std::int16_t>(-entry % 1000)) << "slot " << k;
  }
  // Into column 5: the three blocks of column 6 come in, in the slots of column 3.
  const auto before = world_map_state().loaded_blocks;
  bg->set_position(5 * 12288 + 6144, 3 * 12288 + 6144);
  stream_step(*bg);
  EXPECT_EQ(world_map_state().pending_entry, kBase1 + 9 * 3 + 6);  // the nearest new block first
  for (int i = 0; i < 3; ++i) stream_step(*bg);
  EXPECT_EQ(loaded(), wanted());
  for (int k = 0; k < kWorldBlockSlots; ++k) {
    const auto sk = static_cast<std::size_t>(k);
    const std::int16_t old = before[sk];
    const std::int16_t now = world_map_state().loaded_blocks[sk];
    if ((old - kBase1) % 9 == 3) {
      EXPECT_EQ((now - kBase1) % 9, 6) << "slot " << k;
    } else {
      EXPECT_EQ(now, old) << "slot " << k;
    }
    EXPECT_EQ(slot_height(k), static_cast<std::int16_t>(-now % 1000)) << "slot " << k;
  }
}

TEST_F(WorldBgTest, FailedOrDroppedReadsAreNeverTerrainAndAreAskedAgain) {
  // The centre block cannot be read into a slot (too long); it is reported, its slot stays empty, the others
  // stream meanwhile, and after the wait it is asked for again.
  const std::int16_t centre = kBase1 + 9 * 3 + 4;
  open_blocks({centre});
  WorldBg* bg = world_bg_create();
  bg->set_position(4 * 12288 + 6144, 3 * 12288 + 6144);
  stream_step(*bg);  // asks for the first of the order (4, 2)
  stream_step(*bg);  // installs it, asks for (3, 3)
  stream_step(*bg);  // asks for the centre, which fails at once
  EXPECT_EQ(world_map_state().pending_entry, centre);
  EXPECT_EQ(world_map_state().pending_done, kLoadFailed);
  stream_step(*bg);
  EXPECT_TRUE(warned("world:block-failed"));
  EXPECT_EQ(std::count(world_map_state().loaded_blocks.begin(), world_map_state().loaded_blocks.end(), centre), 0);
  EXPECT_NE(world_map_state().pending_entry, centre);
  for (int i = 0; i < 8; ++i) stream_step(*bg);
  std::set<std::int16_t> others = wanted();
  others.erase(centre);
  EXPECT_EQ(loaded(), others);
  // The retry waits 30 updates, then the block is asked for again.
  bool asked = false;
  for (int i = 0; i < 40 && !asked; ++i) {
    stream_step(*bg);
    asked = world_map_state().pending_entry == centre;
  }
  EXPECT_TRUE(asked);

  // A read the queue forgets (its ring is cleared while the read waits) is asked for again.
  runtime::warn_once_reset();
  world_map_state().loaded_blocks.fill(-1);
  world_map_state().pending_entry = -1;
  world_map_state().block_retry = {};
  queue_->reading = 1;  // a read under way: the push only queues
  stream_step(*bg);
  const std::int16_t first = world_map_state().pending_entry;
  ASSERT_NE(first, -1);
  queue_->clear();
  queue_->reading = 1;
  stream_step(*bg);
  EXPECT_TRUE(warned("world:block-dropped"));
  EXPECT_EQ(world_map_state().pending_entry, first);
  EXPECT_FALSE(queue_->empty());
  stream_step(*bg);  // the queued read is still held: nothing new
  EXPECT_EQ(world_map_state().pending_entry, first);
  queue_->reading = 0;
  queue_->update();
  stream_step(*bg);
  EXPECT_EQ(std::count(world_map_state().loaded_blocks.begin(), world_map_state().loaded_blocks.end(), first), 1);
}

// A section's first blocks replace the whole cache: a block read still waiting in the queue is withdrawn, so it
// never lands in a slot that now holds one of the section's blocks.
TEST_F(WorldBgTest, FirstBlocksWithdrawAWaitingRead) {
  open_blocks();
  WorldBg* bg = world_bg_create();
  bg->set_position(6144, 6144);
  queue_->reading = 1;  // a read under way: the push only queues
  stream_step(*bg);
  ASSERT_NE(world_map_state().pending_entry, -1);
  const std::vector<std::uint8_t> block_a = test::BuildFlatTerrainBlock(-40);
  test::WorldSectionBuilder section;
  section.first_blocks({{0, block_a}});
  world_map_load(*bg, section.bytes());
  EXPECT_EQ(world_map_state().pending_entry, -1);
  queue_->reading = 0;
  queue_->update();
  EXPECT_TRUE(queue_->empty());
  const WorldMapState& st = world_map_state();
  EXPECT_EQ(st.loaded_blocks[0], kBase1);
  EXPECT_TRUE(std::equal(block_a.begin(), block_a.end(), st.block_buffer.begin()));
}

TEST_F(WorldBgTest, ReleasingThePendingReadCancelsIt) {
  open_blocks();
  WorldBg* bg = world_bg_create();
  bg->set_position(6144, 6144);
  queue_->reading = 1;
  stream_step(*bg);
  ASSERT_NE(world_map_state().pending_entry, -1);
  world_map_release_entry();
  EXPECT_EQ(world_map_state().pending_entry, -1);
  queue_->reading = 0;
  queue_->update();
  // Nothing was read into the buffer after the release, and freeing the data leaves no request behind.
  EXPECT_TRUE(queue_->empty());
  world_map_free_data(bg);
  EXPECT_TRUE(world_map_state().block_buffer.empty());
}

// ---- Zone lighting ----

TEST_F(WorldBgTest, ZoneLightingBlendsTintFogAndSkyByDistance) {
  const auto disc = std::make_unique<test::InstalledDisc>(
      test::InstalledDiscEntries{{3100, test::FieldProgramImage().math_tables().entry()}});
  WorldBg* bg = world_bg_create();
  WorldMapState& st = world_map_state();
  st.base_fog_colour = {48, 96, 96};
  st.base_sky_colours = {0, 60, 24, 184, 255, 255};
  // Heading 1024 (target straight ahead in +z): the cool weight is 2048, so radii A, B, C are d5, d6, d7.
  st.eye = {0, 0, 0};
  st.target = {0, 0, 4096 << 12};
  ASSERT_EQ(world_view_heading(), 1024);
  std::vector<std::int32_t> entry{1000, 1000, 1000, 800, 600, 400, 0, 700, 500, 300, 0, 1, 2, 3};
  world_add_entry(entry);
  struct Case {
    std::int32_t dx, dz;  // from the view to the entry
    std::uint8_t zone;
    std::array<std::int16_t, 3> tint;
    std::array<std::uint8_t, 3> fog;
    std::array<std::uint8_t, 6> sky;
  };
  // Worked from the blend rules with fog cool (140, 64, 31) and sky cool (200, 80, 0). The distances are
  // sqrt(q) x 2^k with q a square in 64..255, which the field's square-root table gives exactly.
  const std::vector<Case> cases{
      {1024, 0, 0, {128, 128, 128}, {48, 96, 96}, {0, 60, 24, 184, 255, 255}},   // outside the box
      {768, 768, 0, {128, 128, 128}, {48, 96, 96}, {0, 60, 24, 184, 255, 255}},  // in the box, past d0
      {960, 0, 1, {134, 112, 102}, {60, 91, 87}, {26, 26, 31, 31, 221, 221}},
      {640, 0, 1, {160, 50, 0}, {140, 64, 31}, {200, 200, 80, 80, 0, 0}},
      {576, 0, 1, {144, 44, 15}, {140, 64, 31}, {200, 200, 80, 80, 0, 0}},
      {448, 0, 1, {61, 12, 97}, {103, 47, 22}, {155, 155, 59, 59, 33, 33}},
      {352, 0, 2, {30, 0, 128}, {36, 16, 8}, {74, 74, 20, 20, 94, 94}},
      {256, 0, 2, {30, 0, 128}, {0, 0, 0}, {30, 30, 0, 0, 128, 128}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dx);
    bg->set_position(1000 - c.dx, 1000 - c.dz);
    world_zone_lighting(*bg);
    EXPECT_EQ(st.zone_state, c.zone);
    EXPECT_EQ(st.tint, c.tint);
    EXPECT_EQ(st.fog_colour, c.fog);
    EXPECT_EQ(st.sky_colours, c.sky);
  }
}

// ---- KV_WORLD_TICKS ----

TEST_F(WorldBgTest, WorldTicksReplayTheListedWaitsAndRepeatTheLast) {
  test::TempDir dir;
  const auto path = dir.path() / "ticks.txt";
  // 300 does not fit the byte the wait is kept in: it is held to 255, never wrapped to 44.
  std::ofstream(path) << "3 0\n 300 2 x 9";
  ::setenv("KV_WORLD_TICKS", path.string().c_str(), 1);
  std::vector<int> waits;
  for (int i = 0; i < 5; ++i) {
    world_ticks_apply();
    waits.push_back(field_context().vblank_wait);
  }
  ::unsetenv("KV_WORLD_TICKS");
  EXPECT_EQ(waits, (std::vector<int>{3, 1, 255, 2, 2}));
}

// ---- World entries ----

TEST_F(WorldBgTest, EntriesSurviveABattleThroughBlock16) {
  WorldBg* bg = world_bg_create();
  bg->set_heading(3000);
  for (int i = 0; i < 17; ++i) {
    std::vector<std::int32_t> e{100 * i, -50 * i};
    for (int k = 0; k < 12; ++k) e.push_back(i * 12 + k);
    world_add_entry(e);
  }
  EXPECT_EQ(world_map_state().entry_count, 16);  // the seventeenth is ignored
  const WorldMapState kept = world_map_state();
  world_entries_save();
  EXPECT_EQ(field_context().leader.u16(leader::kWorldView), 3000);
  ASSERT_TRUE(world_entries_hand_off(test::FieldHarness::store(), world_entries_take()));
  EXPECT_EQ(world_entries_take(), nullptr);  // handed over and forgotten
  world_entries_clear();
  EXPECT_EQ(world_map_state().entry_count, 0);
  world_entries_restore();
  EXPECT_EQ(world_map_state().entry_count, 16);
  EXPECT_EQ(world_map_state().entry_pos[15].x, 1500);
  EXPECT_EQ(world_map_state().entry_pos[15].z, -750);
  EXPECT_EQ(world_map_state().entry_data, kept.entry_data);
  EXPECT_EQ(test::FieldHarness::store().find(kHandoffWorldEntries), nullptr);

  // A kept list of 20 entries restores 16; a count past the list's bytes is cut to what is there.
  const std::vector<std::pair<std::vector<std::uint8_t>, int>> lists{
      {test::BuildWorldEntryList(std::vector<test::WorldEntryRecipe>(20, test::WorldEntryRecipe{7, 8, {}})), 16},
      {test::BuildWorldEntryList({{1, 2, {}}, {3, 4, {}}}, 9), 2},
  };
  for (const auto& [bytes, count] : lists) {
    auto* block = new std::vector<std::uint8_t>(bytes);
    ASSERT_TRUE(test::FieldHarness::store().put(block, kHandoffWorldEntries, &world_entries_free));
    world_entries_restore();
    EXPECT_EQ(world_map_state().entry_count, count);
  }
  // Block 16 of a field map (another owner's free function) is dropped, not read as entries.
  world_entries_clear();
  auto* foreign = new std::vector<std::uint8_t>(test::BuildWorldEntryList({{1, 2, {}}}));
  ASSERT_TRUE(test::FieldHarness::store().put(foreign, kHandoffWorldEntries,
                                              [](void* p) { delete static_cast<std::vector<std::uint8_t>*>(p); }));
  world_entries_restore();
  EXPECT_EQ(world_map_state().entry_count, 0);
  EXPECT_TRUE(warned("world:block16"));
}

// ---- Inside korvane ----

// World map 1 from a fixture disc: the task runs, streams the nine blocks around the leader's start (block (7, 2),
// entry 4077) through the load queue, and the start block, too long for its slot, is reported and never made
// terrain; a block far from the view (entry 4099) is never asked for.
// ---- The party's world sprites ----

TEST_F(WorldBgTest, PartySpritesTakeTheLeadersPacksFirstThenEachMembersInCharacterOrder) {
  // Fourteen packs, each 16 bytes of its own index, behind a table of 14 offsets from the table's start.
  std::vector<std::vector<std::uint8_t>> packs;
  for (int i = 0; i < 14; ++i) {
    const std::vector<std::uint8_t> plain(16, static_cast<std::uint8_t>(i));
    packs.push_back(test::BuildSlzBlock(1, plain));
  }
  std::vector<std::uint8_t> table(4 * packs.size(), 0);
  for (std::size_t i = 0; i < packs.size(); ++i) {
    const auto at = static_cast<std::uint32_t>(table.size());
    for (int b = 0; b < 4; ++b) table[4 * i + static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(at >> (8 * b));
    table.insert(table.end(), packs[i].begin(), packs[i].end());
  }
  for (SpritePackSlot& slot : sprite_pack_slots()) slot = SpritePackSlot{};
  // The party: character 3 leads (L = 2), then characters 5 and 1 (k = 4 and k = 0).
  const BlockView status = field_context().member_status;
  for (std::size_t slot = 0; slot < 8; ++slot) status.set_u16(96 * slot, 0);
  status.set_u16(0, 3);
  status.set_u16(96, 5);
  status.set_u16(192, 1);
  world_load_party_sprites(table);
  // From slot 2: pack L as -2, pack 2 + (L xor 1) = 5 as -3, then pack 2 + k for k = 0 and 4 as -4 and -5.
  struct Want {
    int slot;
    std::int32_t id;
    std::uint8_t pack;
  };
  const Want wants[] = {{2, -2, 2}, {3, -3, 5}, {4, -4, 2}, {5, -5, 6}};
  for (const Want& w : wants) {
    const SpritePackSlot& slot = sprite_pack_slots()[static_cast<std::size_t>(w.slot)];
    EXPECT_EQ(slot.id, w.id) << "slot " << w.slot;
    ASSERT_FALSE(slot.data.empty()) << "slot " << w.slot;
    EXPECT_EQ(slot.data[0], w.pack) << "slot " << w.slot;
  }
  EXPECT_TRUE(sprite_pack_slots()[6].data.empty());
  EXPECT_TRUE(sprite_pack_slots()[0].data.empty());
  for (SpritePackSlot& slot : sprite_pack_slots()) slot = SpritePackSlot{};
}

TEST(WorldBgRun, BlocksAroundTheStartStreamAndAnUnreadableOneIsReported) {
  test::TempDir dir;
  test::WorldDiscOptions world;
  const std::vector<std::uint8_t> too_long(kWorldBlockBytes + 4096, 0);
  world.blocks[2 * 9 + 7] = too_long;
  world.blocks[5 * 9 + 2] = too_long;
  world.section.curve_table(test::BuildFlatCurveTable()).first_blocks({{0, test::BuildFlatTerrainBlock(0)}});
  const auto cue = test::MakeFieldDisc(test::MakeWorldDiscOptions(world), dir.path() / "disc").cue;
  const auto r = test::RunKorvaneOnDisc(dir.path(), cue, "--frames 120 --map 1", "KV_TRACE=1");
  ASSERT_EQ(r.exit_code, 0) << r.output.substr(0, 4000);
  EXPECT_NE(r.output.find("world map (WorldBg update)"), std::string::npos) << r.output.substr(0, 4000);
  EXPECT_NE(r.output.find("world: terrain block 4077 could not be read"), std::string::npos)
      << r.output.substr(0, 4000);
  EXPECT_EQ(r.output.find("terrain block 4099"), std::string::npos);
}

// World map 1 with KV_BATTLE_STUB: the script adds a world entry whose core (every radius 20,000 units) holds the
// leader's place, fades in and asks for an encounter. Leaving for the battle keeps the entry in handoff block 16;
// the battle stand-in reports a victory, the field comes back to map 1 and the entry is restored from the block
// (the script goes on after the encounter and adds none again). Inside an entry's core the zone lighting makes the
// sky (30, 0, 128) instead of the map's own (0, 24, 255) at the top: a frame after the return shows the core's sky.
TEST(WorldBgRun, AnEncounterKeepsTheWorldEntriesInBlock16AndRestoresThem) {
  test::TempDir dir;
  test::WorldDiscOptions world;
  world.section.curve_table(test::BuildGlobeCurveTable()).first_blocks({});
  test::ScriptBuilder s;
  std::vector<test::ScriptArg> entry{6000, 6000};
  for (int k = 0; k < 12; ++k) entry.push_back(20000);  // d0 .. d11: the whole neighbourhood is the entry's core
  s.page(0xFE, 0x24, entry)  // add a world entry: x, z and twelve values
      .ext(0x7C, {kFadeInFromBlack, 4})
      .sleep(40)
      .ext(0xB7, {42, 2, 0})  // prepare formation 42 on stage 2 and leave for the battle
      .ext(0x7C, {kFadeInFromBlack, 4})
      .sleep(3000)
      .ret();
  world.script = s;
  world.field.entries[kProgramBattle] = test::ConsoleImageBuilder(disc::kProgramImageBase, 4096).entry(2);
  for (const std::uint32_t e : {1349u, 1447u, 1977u, 1978u, 1979u, 1980u, 1981u, 1982u, 1983u, 1984u}) {
    world.field.entries[e] = std::vector<std::uint8_t>((e % 3 + 1) * 2048, static_cast<std::uint8_t>(e));
  }
  const auto cue = test::MakeFieldDisc(test::MakeWorldDiscOptions(world), dir.path() / "disc").cue;
  const std::filesystem::path captures = dir.path() / "captures";
  const auto r = test::RunKorvaneOnDisc(dir.path(), cue,
                                        "--frames 600 --map 1 --map-pos 6000,0,6000 --capture " +
                                            test::ShellQuote(captures.string()) + " --capture-frames 30,560",
                                        "KV_BATTLE_STUB=1 KV_TRACE=1");
  ASSERT_EQ(r.exit_code, 0) << r.output.substr(0, 4000);
  ASSERT_NE(r.output.find("battle stub: victory, back to the field"), std::string::npos) << r.output.substr(0, 6000);
  EXPECT_EQ(r.output.find("handoff block 16 does not hold world entries"), std::string::npos);
  const auto top_sky = [&](std::uint64_t vblank) -> std::uint32_t {
    const std::optional<test::DecodedPng> screen = test::ReadCapture(captures, vblank);
    if (!screen.has_value()) return 0xFFFFFFFF;
    return screen->pixels[0] & 0xFFFFFF;  // 0xBBGGRR
  };
  // Before the battle, with the entry the script added, and after the return, with the entry kept in block 16:
  // the core's sky (30, 0, 128), which the fixture's 15-bit colours show as (24, 0, 128).
  for (const std::uint64_t vblank : {30u, 560u}) {
    SCOPED_TRACE(vblank);
    const std::uint32_t sky = top_sky(vblank);
    ASSERT_NE(sky, 0xFFFFFFFFu) << r.output.substr(0, 4000);
    EXPECT_NEAR(static_cast<int>(sky & 0xFF), 30, 8);
    EXPECT_LE(static_cast<int>((sky >> 8) & 0xFF), 8);
    EXPECT_NEAR(static_cast<int>((sky >> 16) & 0xFF), 128, 8);
  }
}

}  // namespace
}  // namespace kv::game::field
