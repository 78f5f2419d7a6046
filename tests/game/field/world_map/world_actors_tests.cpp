// Tests of the world-map actor drawing: vehicle model data and model entries, the model slots with their texture
// uploads, the vehicle models' packets and the boardable vehicle's shadow, characters standing on the bent
// terrain (sink and ground shadow), the pose and turn limit, the map-1 depth bias and the KV_WORLD_DBG trace.
#include "game/field/world_map/world_actors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "game/field/core/field_context.h"
#include "game/field/core/field_program.h"
#include "game/field/core/field_tasks.h"
#include "game/field/core/map_loading.h"
#include "game/field/fx/screen_fade.h"
#include "game/field/world/actor_draw.h"
#include "game/field/world/actor_system.h"
#include "game/field/world_map/world_bg.h"
#include "game/field/world_map/world_camera.h"
#include "game/field/world_map/world_controller.h"
#include "psyq/gpu_library.h"
#include "psyq/gte_library.h"
#include "runtime/host/disc_loader.h"
#include "runtime/host/game_context.h"
#include "runtime/host/runtime.h"
#include "tests/game/field/fixture_map.h"
#include "tests/game/field/map_units.h"
#include "tests/game/field/packet_words.h"
#include "tests/game/field/world_map/base_image.h"
#include "tests/support/field/actor_harness.h"
#include "tests/support/field/korvane_capture.h"
#include "tests/support/field/sprite_pack_builder.h"
#include "tests/support/field/world_builder.h"
#include "tests/support/log_capture.h"
#include "tests/support/slz_encoder.h"
#include "tests/support/temp_dir.h"

namespace kv::game::field {
namespace {

using kv::test::ActorHarness;
using kv::test::LinkedPacket;
using kv::test::ModelFaceRecipe;
using kv::test::ModelObjectRecipe;

constexpr int kVehicleSlot = 13;

std::uint8_t CommandOf(const LinkedPacket& p) { return static_cast<std::uint8_t>(p.words[0] >> 24); }

ModelFaceRecipe Face(int section, std::array<std::array<std::int16_t, 3>, 3> v) {
  ModelFaceRecipe f;
  f.section = section;
  f.vertices = v;
  f.normals = {{{0, -4096, 0}, {0, -4096, 0}, {0, -4096, 0}}};
  return f;
}

// ---- Model data ----

TEST(VehicleModelData, DecodesTheDrawnSectionsOfEveryObjectAndStepsOverTheOthers) {
  ModelFaceRecipe lit = Face(2, {{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}});
  lit.colour = 0x30102030u;
  lit.semi = true;
  ModelFaceRecipe textured = Face(6, {{{-1, -2, -3}, {10, 0, 0}, {0, 0, 10}}});
  textured.uv0 = 0x0201;
  textured.uv1 = 0x0403;
  textured.uv2 = 0x0605;
  textured.clut_offset = -3;
  textured.page_offset = 7;
  ModelFaceRecipe tinted = Face(14, {{{100, 0, 0}, {0, 100, 0}, {0, 0, 100}}});
  tinted.colours = {0x32112233u, 0x00445566u, 0x00778899u};
  ModelFaceRecipe tinted_textured = Face(16, {{{5, 5, 5}, {6, 6, 6}, {7, 7, 7}}});
  tinted_textured.colours = {1, 2, 3};
  tinted_textured.uv0 = 9;
  tinted_textured.semi = true;
  ModelObjectRecipe first{{lit, textured}, {{1, 2}, {5, 1}, {7, 3}, {12, 1}, {20, 2}}};
  ModelObjectRecipe second{{tinted, tinted_textured}, {{11, 4}, {13, 1}, {17, 1}}};
  const std::vector<std::uint8_t> data = kv::test::BuildVehicleModelData({first, second});

  std::string error;
  const std::optional<VehicleModel> model = vehicle_model_decode(data, &error);
  ASSERT_TRUE(model.has_value()) << error;
  ASSERT_EQ(model->objects.size(), 2u);
  const std::vector<ModelFace>& a = model->objects[0].faces;
  const std::vector<ModelFace>& b = model->objects[1].faces;
  ASSERT_EQ(a.size(), 2u);
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(a[0].section, 2);
  EXPECT_EQ(a[0].colour, 0x30102030u);
  EXPECT_TRUE(a[0].semi);
  EXPECT_EQ(a[0].vertices[2].x, 7);
  EXPECT_EQ(a[0].vertices[2].z, 9);
  EXPECT_EQ(a[0].normals[1].y, -4096);
  EXPECT_EQ(a[1].section, 6);
  EXPECT_FALSE(a[1].semi);
  EXPECT_EQ(a[1].vertices[0].x, -1);
  EXPECT_EQ(a[1].uv0, 0x0201);
  EXPECT_EQ(a[1].uv1, 0x0403);
  EXPECT_EQ(a[1].uv2, 0x0605);
  EXPECT_EQ(a[1].clut_offset, -3);
  EXPECT_EQ(a[1].page_offset, 7);
  EXPECT_EQ(b[0].section, 14);
  EXPECT_EQ(b[0].colours[0], 0x32112233u);
  EXPECT_EQ(b[0].vertices[1].y, 100);
  EXPECT_EQ(b[1].section, 16);
  EXPECT_TRUE(b[1].semi);
  EXPECT_EQ(b[1].colours[2], 3u);
  EXPECT_EQ(b[1].uv0, 9);
  EXPECT_EQ(b[1].vertices[2].y, 7);
}

TEST(VehicleModelData, CountsThatRunPastTheDataAreRefused) {
  const std::vector<std::uint8_t> good = kv::test::BuildVehicleModelData({ModelObjectRecipe{{Face(2, {})}, {{9, 2}}}});
  ASSERT_TRUE(vehicle_model_decode(good).has_value());
  struct Case {
    const char* what;
    std::vector<std::uint8_t> data;
  };
  std::vector<std::uint8_t> short_by_one(good.begin(), good.end() - 1);
  std::vector<std::uint8_t> many_objects = good;
  many_objects[0] = 2;  // a second object that is not there
  std::vector<std::uint8_t> huge_objects = good;
  huge_objects[3] = 0x40;
  std::vector<std::uint8_t> huge_section = good;
  huge_section[4 + 8 + 3] = 0x7F;  // section 2's count (after the 8-byte head of section 1)
  const std::vector<Case> cases{{"empty", {}},
                                {"short by one byte", short_by_one},
                                {"missing object", many_objects},
                                {"object count past the data", huge_objects},
                                {"record count past the data", huge_section}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    EXPECT_FALSE(vehicle_model_decode(c.data, &error).has_value());
    EXPECT_FALSE(error.empty());
  }
}

TEST(VehicleModelData, SectionsThreeAndFourAreReportedOncePerName) {
  runtime::runtime_reset();
  const std::vector<std::uint8_t> data =
      kv::test::BuildVehicleModelData({ModelObjectRecipe{{}, {{3, 1}, {4, 2}}}, ModelObjectRecipe{{}, {{3, 1}}}});
  kv::test::LogCapture log;
  ASSERT_TRUE(vehicle_model_decode(data).has_value());
  ASSERT_TRUE(vehicle_model_decode(data).has_value());
  const std::string& text = log.text();
  const std::string a = "field model draw (0x8006053c): section G3 (0x2c) not ported";
  const std::string b = "field model draw (0x8006053c): section G3 (0x3c) not ported";
  ASSERT_NE(text.find(a), std::string::npos) << text;
  EXPECT_EQ(text.find(a, text.find(a) + 1), std::string::npos) << text;
  ASSERT_NE(text.find(b), std::string::npos) << text;
  EXPECT_EQ(text.find(b, text.find(b) + 1), std::string::npos) << text;
  // An empty section is stepped over without a report.
  EXPECT_EQ(model_section_skip(std::vector<std::uint8_t>(4, 0), 0, 44, "quiet"), std::optional<std::size_t>(4));
  EXPECT_EQ(text.find("quiet"), std::string::npos);
}

TEST(VehicleModelEntry, TableEndsAtKindZeroOrAnOffsetPastTheEntry) {
  const std::vector<std::uint8_t> entry = kv::test::BuildVehicleModelEntry(
      {{5, std::vector<std::uint8_t>(12, 1)}, {1, std::vector<std::uint8_t>(8, 2)}, {9, {3}}});
  const std::vector<ModelEntryRecord> table = model_entry_table(entry);
  ASSERT_EQ(table.size(), 3u);
  EXPECT_EQ(table[0].kind, 5u);
  EXPECT_EQ(table[0].offset, 32u);
  EXPECT_EQ(table[1].offset, 44u);
  EXPECT_EQ(table[2].kind, 9u);
  // An offset at the entry's end stops the table there.
  std::vector<std::uint8_t> cut(entry.begin(), entry.begin() + 44);
  EXPECT_EQ(model_entry_table(cut).size(), 1u);
  // A table running off the data ends with the data.
  EXPECT_TRUE(model_entry_table(std::vector<std::uint8_t>{5, 0, 0}).empty());
}

// ---- Pose, depth bias, table index, trace switch ----

TEST(WorldActorTables, PoseDirectionIsTwelveCompassPointsAgainstTheCameraHeading) {
  struct Case {
    std::int32_t heading, angle;
    int pose;
  };
  // p = (((heading - angle + 170) & 0xFFF) >> 1) / 171.
  const std::vector<Case> cases{{0, 0, 0},    {0, -171, 0}, {0, -172, 1}, {0, 2048, 6}, {1024, 0, 3},   {0, 170, 0},
                                {0, 171, 11}, {0, 504, 11}, {0, 505, 10}, {0, 846, 10}, {100, 4196, 0}, {-2048, 0, 6}};
  for (const Case& c : cases) {
    EXPECT_EQ(world_pose_direction(c.heading, c.angle), c.pose) << c.heading << " " << c.angle;
  }
}

TEST(WorldActorTables, DepthBiasGrowsTowardTheMapOnePoint) {
  kv::test::InstalledDisc disc({{3100u, BaseImage().entry()}});  // the field square root's table
  struct Case {
    std::int32_t dx, dz;
    int bias;
  };
  // -((9450 - 27 d) / 350) within 349 units, else the bias stays (7 here).
  const std::vector<Case> cases{{0, 0, -27}, {349, 0, 0},   {0, -349, 0}, {175, 0, -13}, {100, 0, -19},
                                {350, 0, 7}, {300, 300, 7}, {5000, 0, 7}, {-90000, 3, 7}};
  for (const Case& c : cases) {
    EXPECT_EQ(world_depth_bias_near_point(kv::runtime::Whole{57787 + c.dx}, kv::runtime::Whole{40526 + c.dz}, 7), c.bias) << c.dx << " " << c.dz;
  }
}

TEST(WorldActorTables, SpriteTableIndexLiesInZeroTo2080) {
  struct Case {
    int bias;
    std::uint32_t depth8;
    int index;
  };
  const std::vector<Case> cases{{0, 26, 2080},    {0, 25, -1},   {0, 2106, 0},        {0, 2107, -1},
                                {-27, 100, 1979}, {5, 31, 2080}, {0, 0xFFFFFFFFu, -1}};
  for (const Case& c : cases) EXPECT_EQ(world_sprite_ot_index(c.bias, c.depth8), c.index) << c.bias << " " << c.depth8;
}

TEST(WorldActorTables, TracePeriodReadsLikeAtoiWithAtLeastTwo) {
  struct Case {
    const char* value;
    int period;
  };
  const std::vector<Case> cases{{nullptr, 0}, {"", 2},  {"0", 2},   {"1", 2},  {"2", 2},
                                {"word", 2},  {"5", 5}, {" 7x", 7}, {"-3", 2}, {"60", 60}};
  for (const Case& c : cases) EXPECT_EQ(world_trace_period(c.value), c.period) << (c.value ? c.value : "(unset)");
}

// ---- Fixture with a world view ----

ModelFaceRecipe FrontFace();

// The model entries on the fixture disc: 4322 and 4323 a one-face model with an 8-bit texture, 4324 damaged (a
// model block whose counts run past its data, a texture whose image header lies far past its block, and a
// model record that is no SLZ block).
std::array<std::uint16_t, 256> ModelPalette() {
  std::array<std::uint16_t, 256> palette{};
  for (std::size_t i = 0; i < palette.size(); ++i) palette[i] = static_cast<std::uint16_t>(0x100 + i);
  return palette;
}
const std::vector<std::uint16_t> kModelPixels{0x1111, 0x2222, 0x3333, 0x4444, 0x5555, 0x6666};

kv::test::InstalledDiscEntries ModelDiscEntries() {
  const std::vector<std::uint8_t> model = kv::test::BuildVehicleModelData({ModelObjectRecipe{{FrontFace()}, {}}});
  const std::vector<std::uint8_t> good = kv::test::BuildVehicleModelEntry(
      {{5, kv::test::BuildSlzBlock(1, model)},
       {1, kv::test::BuildSlzBlock(1, kv::test::BuildVehicleModelTexture(1, ModelPalette(), 3, 2, kModelPixels))}});
  std::vector<std::uint8_t> broken_model = model;
  broken_model[4 + 8] = 0xFF;
  std::vector<std::uint8_t> broken_texture(520, 0);
  broken_texture[2] = 0xFF;
  broken_texture[3] = 0x7F;
  const std::vector<std::uint8_t> damaged = kv::test::BuildVehicleModelEntry(
      {{5, kv::test::BuildSlzBlock(1, broken_model)}, {1, kv::test::BuildSlzBlock(1, broken_texture)}, {5, {1, 2, 3}}});
  return {{3100u, BaseImage().entry()}, {4322u, good}, {4323u, good}, {4324u, damaged}};
}

class WorldActorsTest : public ::testing::Test {
 protected:
  WorldActorsTest() : disc_(ModelDiscEntries()) {
    world_actors_reset_for_tests();
    loader().archive = &disc_.built().archive;
    h_.field().globals().set_u8(fs::kWorldMap, 1);
    h_.field().leader().set_u16(leader::kCurrentMap, 1);
    h_.field().leader().set_u8(leader::kSlot, kLeaderSlot);
    field_context().frames_this_tick = 1;
    world_bg_create();
    field_map_data().value_6a = 512;
    WorldMapState& s = world_map_state();
    s.curve_table = kv::test::BuildGlobeCurveTable(4096);
    s.zoom = 3276;
    s.tilt_degrees = 21;
    s.pitch_angle = 238u << 12;
    // The view block is block (4, 3); the camera looks along +z at the point 6,000 units into it.
    world_bg()->set_position(4 * 12288 + 6000, 3 * 12288 + 6000);
    s.target = {U(6000), U(-40), U(6000)};
    s.eye = {U(6000), U(-1040), U(6000 - 2700)};
    world_view_update();
  }
  ~WorldActorsTest() override {
    world_bg_destroy();
    world_bg_reset_for_tests();
    world_actors_reset_for_tests();
    loader().archive = nullptr;
  }

  // The disc loader the field reads entries through (the model entries are on the fixture disc).
  static DiscLoader& loader() {
    return field_context().disc != nullptr ? *field_context().disc : game_context()->loader;
  }

  // The actor's world point for a block-relative spot of the view block (whole units).
  static WholePoint At(std::int32_t dx, std::int32_t y, std::int32_t dz) { return {4 * 12288 + dx, y, 3 * 12288 + dz}; }

  static void NewFrame() {
    FieldRenderContext* render = field_render_context();
    render->flip();
    render->clear_ordering_tables();
  }

  // The reference screen point of a block-relative point through the bend: projected with the camera's own
  // block placement, as a plain object-space point.
  static std::uint32_t RefScreen(const psyq::ShortVector& anchor, const psyq::ShortVector& v) {
    world_set_object_matrices(FxPoint{}, psyq::LongVector{4096, 4096, 4096});
    const std::array<std::int32_t, 3> b = world_bend_to_block(anchor);
    world_set_object_matrices(FxPoint{}, psyq::LongVector{4096, 4096, 4096});
    std::int32_t sxy = 0, cue = 0, flag = 0;
    psyq::gte_project_point(
        psyq::ShortVector{static_cast<std::int16_t>(b[0] + v.x), static_cast<std::int16_t>(b[1] + v.y),
                          static_cast<std::int16_t>(b[2] + v.z), 0},
        sxy, cue, flag);
    return static_cast<std::uint32_t>(sxy);
  }

  ControllerActor* SpawnVehicle(int kind, const WholePoint& at, int slot = kVehicleSlot) {
    ControllerActor* a = as_controller(h_.spawn(slot, 0, at));
    if (a != nullptr) a->vehicle_kind = static_cast<std::int8_t>(kind);
    return a;
  }

  static void PutModel(int slot, int tag, const std::vector<ModelObjectRecipe>& objects, std::uint16_t page = 0,
                       std::uint16_t clut = 0) {
    ModelSlot& s = model_slots().slots[static_cast<std::size_t>(slot)];
    s.data = kv::test::BuildVehicleModelData(objects);
    s.model = *vehicle_model_decode(s.data);
    s.tag = static_cast<std::uint8_t>(tag);
    s.page = page;
    s.clut = clut;
  }

  ActorHarness h_;
  kv::test::InstalledDisc disc_;
};

// ---- Vehicle models ----

// A triangle 400 units wide facing the camera (seen from the camera it winds the drawn way) and its mirror.
constexpr std::array<std::array<std::int16_t, 3>, 3> kFront{{{-200, -300, 0}, {200, -300, 0}, {0, 0, 0}}};
constexpr std::array<std::array<std::int16_t, 3>, 3> kBack{{{200, -300, 0}, {-200, -300, 0}, {0, 0, 0}}};
ModelFaceRecipe FrontFace() { return Face(2, kFront); }

TEST_F(WorldActorsTest, ModelFacesLandOnTheBentAnchorWithTheirSectionsCommandsAndTextures) {
  ModelFaceRecipe lit = Face(2, kFront);
  lit.colour = 0x00204060u;
  ModelFaceRecipe lit_semi = Face(2, kFront);
  lit_semi.semi = true;
  ModelFaceRecipe textured = Face(6, kFront);
  textured.uv0 = 0x1010;
  textured.uv1 = 0x1020;
  textured.uv2 = 0x2010;
  textured.clut_offset = 2;
  textured.page_offset = 0x20;
  ModelFaceRecipe tinted = Face(14, kFront);
  tinted.colours = {0x32808080u, 0x00808080u, 0x00808080u};
  ModelFaceRecipe back = Face(2, kBack);
  PutModel(0, 3, {ModelObjectRecipe{{lit, lit_semi, textured, tinted, back}, {}}}, 0x0A, 0x7E00);
  ControllerActor* v = SpawnVehicle(3, At(6000, -200, 8000));
  ASSERT_NE(v, nullptr);
  v->ground = 0;
  v->fixed_pose = 12;

  NewFrame();
  world_controller_draw(v, 1);
  std::vector<LinkedPacket> faces;
  std::vector<LinkedPacket> modes;
  for (const LinkedPacket& p : h_.linked_packets()) {
    if (p.words.size() == 2) {
      modes.push_back(p);
    } else {
      faces.push_back(p);
    }
  }
  // The back-facing copy is culled; every other face is drawn, nearer than the far end of the table.
  ASSERT_EQ(faces.size(), 4u);
  const psyq::ShortVector anchor{6000, -200, 8000, 0};
  for (const LinkedPacket& p : faces) {
    EXPECT_GE(p.entry, 2090 - 2037);
    EXPECT_LE(p.entry, 2090);
    const std::size_t stride = p.words.size() == 9 ? 3 : 2;
    for (std::size_t k = 0; k < 3; ++k) {
      const psyq::ShortVector vertex{kFront[k][0], kFront[k][1], kFront[k][2], 0};
      const std::uint32_t ref = RefScreen(anchor, vertex);
      EXPECT_NEAR(lo16(p.words[1 + stride * k]), lo16(ref), 1) << k;
      EXPECT_NEAR(hi16(p.words[1 + stride * k]), hi16(ref), 1) << k;
    }
  }
  std::vector<std::uint8_t> commands;
  for (const LinkedPacket& p : faces) commands.push_back(CommandOf(p));
  std::sort(commands.begin(), commands.end());
  EXPECT_EQ(commands, (std::vector<std::uint8_t>{0x30, 0x32, 0x32, 0x34}));
  for (const LinkedPacket& p : faces) {
    if (CommandOf(p) != 0x34) continue;
    EXPECT_EQ(p.words[2], 0x1010u | (0x7E02u << 16));  // uv0 with the slot's CLUT + offset
    EXPECT_EQ(p.words[5], 0x1020u | (0x2Au << 16));    // uv1 with the slot's page + offset
    EXPECT_EQ(p.words[8] & 0xFFFF, 0x2010u);
  }
  // The semi-transparent lit face takes its draw mode from a packet drawn just before it in its entry.
  ASSERT_EQ(modes.size(), 1u);
  EXPECT_EQ(modes[0].words[0], 0xE1000200u);
  const std::vector<LinkedPacket> entry = h_.entry_packets(modes[0].entry);
  bool mode_then_semi = false;
  for (std::size_t i = 0; i + 1 < entry.size(); ++i) {
    mode_then_semi = mode_then_semi ||
                     (entry[i].words.size() == 2 && entry[i + 1].words.size() == 6 && CommandOf(entry[i + 1]) == 0x32);
  }
  EXPECT_TRUE(mode_then_semi);
}

TEST_F(WorldActorsTest, VehicleWithoutModelDrawsOnlyTheBoardableShadowAndFarVehiclesNothing) {
  std::vector<std::uint8_t>& text = field_map_data().text_block;
  text.assign(460, 0);
  text[450] = 8;
  text[451] = 16;
  text[452] = 40;
  text[453] = 48;
  ControllerActor* boat = SpawnVehicle(1, At(6000, -300, 8000));
  ControllerActor* other = SpawnVehicle(3, At(6000, -300, 8000), 14);
  ASSERT_NE(boat, nullptr);
  ASSERT_NE(other, nullptr);
  boat->ground = 0;
  other->ground = 0;
  boat->fixed_pose = other->fixed_pose = 12;

  NewFrame();
  world_controller_draw(other, 1);
  EXPECT_TRUE(h_.linked_packets().empty());
  world_controller_draw(boat, 1);
  const std::vector<LinkedPacket> linked = h_.linked_packets();
  ASSERT_EQ(linked.size(), 1u);
  const LinkedPacket& shadow = linked[0];
  EXPECT_EQ(shadow.entry, boat->depth_bias - static_cast<int>(boat->depth8) + 2122);
  EXPECT_EQ(CommandOf(shadow), 0x2F);
  EXPECT_EQ(shadow.words[2], 0x1008u | (0x7FCDu << 16));  // (u0, v0) with the shadow CLUT
  EXPECT_EQ(shadow.words[4], 0x1028u | (0x56u << 16));    // (u1, v0) with the shadow page
  EXPECT_EQ(shadow.words[6] & 0xFFFF, 0x3008u);
  EXPECT_EQ(shadow.words[8] & 0xFFFF, 0x3028u);
  // Drawing the shadow leaves the vehicle's height as it was.
  EXPECT_EQ(boat->position[1], U(-300));

  // More than 24,576 units from the view point on one axis: nothing at all.
  NewFrame();
  boat->position[0] = U(4 * 12288 + 6000 + 24577);
  world_controller_draw(boat, 1);
  EXPECT_TRUE(h_.linked_packets().empty());
}

TEST_F(WorldActorsTest, FullPrimitiveAreaDropsTheRestOfTheModel) {
  std::vector<ModelFaceRecipe> faces(40, Face(2, kFront));
  PutModel(0, 3, {ModelObjectRecipe{faces, {}}});
  ControllerActor* v = SpawnVehicle(3, At(6000, -200, 8000));
  ASSERT_NE(v, nullptr);
  v->ground = 0;
  v->fixed_pose = 12;
  NewFrame();
  FieldRenderContext* render = field_render_context();
  // Room for three gouraud triangles (40 bytes each) below the frame's cap (half the area per limit).
  render->prim_used = std::min<std::uint64_t>(2 * render->prim_limit, FieldRenderBuffer::kPrimAreaBytes) - 3 * 40;
  world_controller_draw(v, 1);
  EXPECT_EQ(h_.linked_packets().size(), 3u);
}

// The lit faces take their colour from the back colour alone: the field's tint colour (the one "set_bg_tint"
// stores, 128 neutral) scaled by the world map's model ambient.
TEST_F(WorldActorsTest, LitModelFacesFollowTheFieldTintScaledByTheModelAmbient) {
  ModelFaceRecipe lit = Face(2, kFront);
  lit.colour = 0x00808080u;
  PutModel(0, 3, {ModelObjectRecipe{{lit}, {}}});
  ControllerActor* v = SpawnVehicle(3, At(6000, -200, 8000));
  ASSERT_NE(v, nullptr);
  v->ground = 0;
  v->fixed_pose = 12;
  world_map_state().model_ambient = {64, 64, 64};
  const BgTint saved = field_bg_tint();
  struct Channels {
    int r, g, b;
  };
  auto draw_with_tint = [&](std::int16_t r, std::int16_t g, std::int16_t b) {
    field_bg_tint().r = r;
    field_bg_tint().g = g;
    field_bg_tint().b = b;
    NewFrame();
    world_controller_draw(v, 1);
    const std::vector<LinkedPacket> linked = h_.linked_packets();
    EXPECT_EQ(linked.size(), 1u);
    const std::uint32_t w = linked.empty() ? 0 : linked[0].words[0];
    return Channels{static_cast<int>(w & 0xFF), static_cast<int>((w >> 8) & 0xFF), static_cast<int>((w >> 16) & 0xFF)};
  };
  const Channels neutral = draw_with_tint(128, 128, 128);
  const Channels tinted = draw_with_tint(256, 128, 0);
  field_bg_tint() = saved;
  EXPECT_GT(neutral.r, 0);
  EXPECT_EQ(neutral.r, neutral.g);
  EXPECT_EQ(neutral.g, neutral.b);
  EXPECT_NEAR(tinted.r, 2 * neutral.r, 1);
  EXPECT_EQ(tinted.g, neutral.g);
  EXPECT_EQ(tinted.b, 0);
}

// ---- Model slots and entries ----

TEST_F(WorldActorsTest, ExtraModelsTakeFreeSlotsAndTheirOwnTextureRowAndColumn) {
  world_load_extra_model(h_.field().field(), 4323, 1);
  world_load_extra_model(h_.field().field(), 4322, 3);
  const ModelSlots& slots = model_slots();
  ASSERT_FALSE(slots.slots[0].data.empty());
  EXPECT_EQ(slots.slots[0].tag, 1);
  EXPECT_EQ(slots.slots[1].tag, 3);
  EXPECT_EQ(slots.slots[0].model.objects.size(), 1u);
  EXPECT_EQ(model_slot_for(3), &slots.slots[1]);
  EXPECT_EQ(model_slot_for(4), nullptr);
  // Each model's palette on its own row from 504, its 8-bit image in its own 64-unit column from 640.
  EXPECT_EQ(slots.slots[0].clut, 504 * 64);
  EXPECT_EQ(slots.slots[1].clut, 505 * 64);
  EXPECT_EQ(slots.slots[0].page, psyq::tpage_word(1, 0, 640, 256));
  EXPECT_EQ(slots.slots[1].page, psyq::tpage_word(1, 0, 704, 256));
  const std::vector<std::uint16_t>& vram = psyq::gpu_state().vram;
  EXPECT_EQ(vram[504 * 1024 + 5], 0x105);
  EXPECT_EQ(vram[505 * 1024 + 255], 0x1FF);
  EXPECT_EQ(vram[256 * 1024 + 640], 0x1111);
  EXPECT_EQ(vram[257 * 1024 + 642], 0x6666);
  EXPECT_EQ(vram[257 * 1024 + 706], 0x6666);
  EXPECT_EQ(slots.clut_row, 506);
  EXPECT_EQ(slots.texture_x, 768);

  // Clearing frees the data and keeps the tags and the upload position; a reset also rewinds the position.
  model_slots_clear();
  EXPECT_TRUE(model_slots().slots[0].data.empty());
  EXPECT_EQ(model_slot_for(1), nullptr);
  EXPECT_EQ(model_slots().slots[1].tag, 3);
  EXPECT_EQ(model_slots().clut_row, 506);
  model_slots_reset();
  EXPECT_EQ(model_slots().clut_row, 504);
  EXPECT_EQ(model_slots().texture_x, 640);

  // With all four slots taken a fifth model is not loaded.
  for (int i = 0; i < 4; ++i) world_load_extra_model(h_.field().field(), 4323, 10 + i);
  world_load_extra_model(h_.field().field(), 4322, 20);
  for (const ModelSlot& s : model_slots().slots) EXPECT_NE(s.tag, 20);
}

TEST_F(WorldActorsTest, DamagedModelEntriesLoadNothingBroken) {
  kv::test::LogCapture log;
  world_load_extra_model(h_.field().field(), 4324, 4);
  EXPECT_EQ(model_slot_for(4), nullptr);
  EXPECT_EQ(model_slots().clut_row, 504);
  EXPECT_NE(log.text().find("vehicle model data damaged"), std::string::npos) << log.text();
  EXPECT_NE(log.text().find("vehicle model texture runs past its block"), std::string::npos) << log.text();
}

// ---- Characters ----

class WorldSpriteTest : public WorldActorsTest {
 protected:
  WorldSpriteTest() {
    kv::test::SpriteSetSpec set = kv::test::SimpleSpriteSet(kSprite, 0, 63, {static_cast<std::uint8_t>(kPlainPose)});
    set.graphics[0].colours = kv::test::GreyPalette16();
    set.graphics[0].cels[0] = kv::test::SolidCel(16, 32, 3);
    set.graphics[0].cels[0].anchor_x = 8;
    set.graphics[0].cels[0].anchor_y = 32;
    kv::test::SpritePackBuilder pack;
    pack.set(set);
    EXPECT_GE(h_.load_pack(pack.bytes()), 0);
    std::vector<std::uint8_t>& text = field_map_data().text_block;
    text.assign(460, 0);
    text[354] = 0;
    text[355] = 0;
    text[356] = 32;
    text[357] = 32;
  }

  ControllerActor* SpawnCharacter(const WholePoint& at) {
    ControllerActor* a = as_controller(h_.spawn(kLeaderSlot, kSprite, at));
    if (a == nullptr) return nullptr;
    a->fixed_pose = kPlainPose;
    a->ground = 0;
    a->ground_plane = {0, -4096, 0, 0};
    a->flags &= ~actor_flag::kTurnLimit;
    return a;
  }
};

TEST_F(WorldSpriteTest, StandingSpriteHasItsQuadAndFourShadowQuadsInOneEntry) {
  ControllerActor* a = SpawnCharacter(At(6000, 0, 7000));
  ASSERT_NE(a, nullptr);
  NewFrame();
  world_controller_draw(a, 0);
  const std::vector<LinkedPacket> linked = h_.linked_packets();
  ASSERT_EQ(linked.size(), 5u);
  const int index = world_sprite_ot_index(a->depth_bias, a->depth8);
  ASSERT_GE(index, 0);
  for (const LinkedPacket& p : linked) EXPECT_EQ(p.entry, index);
  // The shadow is drawn under the sprite: its four quads come first, then the sprite (raw texture, unlit frame).
  EXPECT_EQ(CommandOf(linked[4]), 0x2D);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(CommandOf(linked[static_cast<std::size_t>(i)]), 0x2F);
    EXPECT_EQ(linked[static_cast<std::size_t>(i)].words[2] >> 16, 0x7FCDu);
    EXPECT_EQ(linked[static_cast<std::size_t>(i)].words[4] >> 16, 0x56u);
  }
  // The shadow's texture halves: hw = hh = 16; the right and bottom cells end one texel short.
  std::vector<std::array<int, 4>> uvs;
  for (int i = 0; i < 4; ++i) {
    const auto& w = linked[static_cast<std::size_t>(i)].words;
    uvs.push_back({static_cast<int>(w[2] & 0xFF), static_cast<int>((w[2] >> 8) & 0xFF), static_cast<int>(w[8] & 0xFF),
                   static_cast<int>((w[8] >> 8) & 0xFF)});
  }
  std::sort(uvs.begin(), uvs.end());
  EXPECT_EQ(uvs, (std::vector<std::array<int, 4>>{{0, 0, 16, 16}, {0, 16, 16, 31}, {16, 0, 31, 16}, {16, 16, 31, 31}}));
  // The sprite stands on its anchor: bottom edge at the projected feet (plus the screen offset, 0 here).
  EXPECT_EQ(hi16(linked[4].words[5]), a->screen_pos[1]);
}

// A character in another block than the view's keeps its shadow under its feet: the shadow's points are placed
// against the view block, as the sprite's anchor is. The centre point of the 3 x 3 grid has offset (0, 0, 0) and
// so projects onto the anchor itself; it is the bottom-right corner of the top-left cell (texture u0 = v0 = 0) and
// stands one row below the sprite's bottom edge (the shadow's vertices are the projected points plus (0, 1)).
TEST_F(WorldSpriteTest, ShadowStaysUnderTheSpriteOfACharacterInTheNextBlock) {
  // The view stands 1,000 units before the edge of block (4, 3), looking along +z into block (4, 4).
  WorldMapState& s = world_map_state();
  world_bg()->set_position(4 * 12288 + 6000, 3 * 12288 + 11288);
  s.target = {U(6000), U(-40), U(11288)};
  s.eye = {U(6000), U(-1040), U(11288 - 2700)};
  world_view_update();
  // 700 units into block (4, 4): 12,988 units from the view block's origin.
  ControllerActor* a = SpawnCharacter(At(6000, 0, 12288 + 700));
  ASSERT_NE(a, nullptr);
  NewFrame();
  world_controller_draw(a, 0);
  const std::vector<LinkedPacket> linked = h_.linked_packets();
  ASSERT_EQ(linked.size(), 5u);
  const LinkedPacket& sprite = linked[4];
  ASSERT_EQ(CommandOf(sprite), 0x2D);
  // The sprite is on screen, straight ahead of the camera: its anchor on the screen's centre column.
  EXPECT_EQ(a->screen_pos[0], 160);
  EXPECT_GT(a->screen_pos[1], 0);
  EXPECT_LT(a->screen_pos[1], 240);
  const LinkedPacket* top_left = nullptr;
  for (std::size_t i = 0; i < 4; ++i) {
    if ((linked[i].words[2] & 0xFFFF) == 0) top_left = &linked[i];
  }
  ASSERT_NE(top_left, nullptr);
  EXPECT_EQ(lo16(top_left->words[7]), 160);
  EXPECT_EQ(hi16(top_left->words[7]), hi16(sprite.words[5]) + 1);
  EXPECT_EQ(hi16(sprite.words[5]), a->screen_pos[1]);
}

TEST_F(WorldSpriteTest, SinkShowsTheTopOfTheCelInTheLowerPartAndDropsTheShadow) {
  ControllerActor* a = SpawnCharacter(At(6000, 0, 7000));
  ASSERT_NE(a, nullptr);
  NewFrame();
  world_controller_draw(a, 0);
  const LinkedPacket full = h_.linked_packets().back();
  a->sink = 32;
  NewFrame();
  world_controller_draw(a, 0);
  const std::vector<LinkedPacket> linked = h_.linked_packets();
  ASSERT_EQ(linked.size(), 1u);
  const LinkedPacket& sunk = linked[0];
  // The bottom edge stays, the top moves down by a quarter of the height, the texture keeps its top 3/4.
  const int top_full = hi16(full.words[1]);
  const int bottom_full = hi16(full.words[5]);
  EXPECT_EQ(hi16(sunk.words[5]), bottom_full);
  EXPECT_NEAR(hi16(sunk.words[1]) - top_full, (bottom_full - top_full) / 4, 1);
  const int v0 = static_cast<int>((sunk.words[2] >> 8) & 0xFF);
  const int v1 = static_cast<int>((sunk.words[6] >> 8) & 0xFF);
  const int v1_full = static_cast<int>((full.words[6] >> 8) & 0xFF);
  EXPECT_EQ(v1 - v0 + 1, (v1_full - v0 + 1) * 3 / 4);
}

TEST_F(WorldSpriteTest, SpritesTooNearOrFarOffScreenAreNotDrawn) {
  ControllerActor* a = SpawnCharacter(At(6000, 0, 7000));
  ASSERT_NE(a, nullptr);
  NewFrame();
  world_controller_draw(a, 0);
  ASSERT_FALSE(h_.linked_packets().empty());
  // Right on the camera (depth 8 or less) and far off to the left: nothing.
  for (const WholePoint& p : {At(6000, -1040, 6000 - 2700), At(6000 - 20000, 0, 6000)}) {
    a->position = {U(p.x.value), U(p.y.value), U(p.z.value), 0};
    NewFrame();
    world_controller_draw(a, 0);
    EXPECT_TRUE(h_.linked_packets().empty()) << a->depth8 << " " << a->screen_pos[0];
  }
}

TEST_F(WorldSpriteTest, TurnLimitKeepsTheFacingWithin341OfTheLastOne) {
  ControllerActor* a = SpawnCharacter(At(6000, 0, 7000));
  ASSERT_NE(a, nullptr);
  a->flags |= actor_flag::kTurnLimit;
  struct Case {
    std::int16_t prev, angle;
    std::int8_t kind;
    std::int16_t want;
  };
  const std::vector<Case> cases{{0, 300, -1, 300}, {0, 1000, -1, 341},   {0, -1000, -1, -341}, {2000, 2100, -1, -1996},
                                {0, 1000, 4, 56},  {4000, 100, -1, 100}, {100, 3000, -1, -241}};
  for (const Case& c : cases) {
    a->prev_angle = c.prev;
    a->angle = c.angle;
    a->vehicle_kind = c.kind;
    world_actor_pose(a, false);
    EXPECT_EQ(a->angle & 0xFFF, c.want & 0xFFF) << c.prev << " -> " << c.angle;
    EXPECT_GE(a->pose, 12);
    EXPECT_LE(a->pose, 23);
  }
}

TEST_F(WorldSpriteTest, PoseStandsRunsOrWalksAndRunningOnTheMountWalks) {
  ControllerActor* a = SpawnCharacter(At(6000, 0, 7000));
  ASSERT_NE(a, nullptr);
  a->angle = 700;
  const int p = world_pose_direction(world_view_heading(), 700);
  struct Case {
    const char* name;
    bool moving, running, mount;
    std::int16_t before;  // the previous pose
    std::int16_t pose;
    std::int16_t step;  // anim_step from 6
  };
  const Case cases[] = {
      {"standing", false, true, false, 30, static_cast<std::int16_t>(p + 12), 0},
      {"running", true, true, false, 5, static_cast<std::int16_t>(p + 24), 6},
      {"walking after a run halves the step", true, false, false, 30, static_cast<std::int16_t>(p), 3},
      {"walking after a walk keeps the step", true, false, false, 23, static_cast<std::int16_t>(p), 6},
      {"running on the mount walks", true, true, true, 30, static_cast<std::int16_t>(p), 3},
  };
  for (const Case& c : cases) {
    kv::game::field::set_field_flag(14, c.mount);
    a->flags = c.running ? (a->flags | actor_flag::kRunning) : (a->flags & ~actor_flag::kRunning);
    a->pose = c.before;
    a->anim_step = 6;
    a->anim_timer = 3;
    a->anim_dir = 0;
    world_actor_pose(a, c.moving);
    EXPECT_EQ(a->pose, c.pose) << c.name;
    EXPECT_EQ(a->anim_step, c.step) << c.name;
    if (!c.moving) {
      EXPECT_EQ(a->anim_timer, 0) << c.name;
      EXPECT_EQ(a->anim_dir, 1) << c.name;
    }
  }
  kv::game::field::set_field_flag(14, false);
}

// ---- Trace ----

TEST_F(WorldActorsTest, TraceWritesFourLinesForTheLeaderInTracedFrames) {
  ControllerActor* leader = as_controller(h_.spawn(kLeaderSlot, 0, At(6000, -20, 7000)));
  ControllerActor* other = as_controller(h_.spawn(3, 0, At(6000, 0, 7000)));
  ASSERT_NE(leader, nullptr);
  ASSERT_NE(other, nullptr);
  leader->thrust = 312;
  leader->ground = -20;
  // "bp" is the encounter-prepared byte, "req" the byte before it (set once the prepared entries are asked for).
  field_context().encounter_prepared = 1;
  field_context().encounter_armed = 0;
  struct Case {
    const char* value;  // null: unset
    std::uint64_t vblank;
    bool traced;
  };
  const std::vector<Case> cases{{nullptr, 0, false}, {"1", 4, true}, {"0", 5, true},  {"word", 6, true},
                                {"2", 7, true},      {"3", 7, true}, {"3", 8, false}, {"3", 9, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.value ? c.value : "(unset)") + " at " + std::to_string(c.vblank));
    if (c.value != nullptr) {
      setenv("KV_WORLD_DBG", c.value, 1);
    } else {
      unsetenv("KV_WORLD_DBG");
    }
    world_trace_env_reset();
    runtime::runtime_instance().vblank_count = c.vblank;
    testing::internal::CaptureStdout();
    world_trace(other);
    world_trace(leader);
    const std::string out = testing::internal::GetCapturedStdout();
    if (!c.traced) {
      EXPECT_EQ(out, "");
      continue;
    }
    const std::string v = "[world] v" + std::to_string(c.vblank);
    EXPECT_EQ(out.find(v + " actor 0 pos 55152 -20 43864 screen "), 0u) << out;
    EXPECT_NE(out.find(v + " a0 ang "), std::string::npos) << out;
    EXPECT_NE(out.find(" veh -1 thr 312 climb 0 turn 0 bank 0 ground -20 sf1 0 ctl "), std::string::npos) << out;
    EXPECT_NE(out.find(v + " voice "), std::string::npos) << out;
    EXPECT_NE(out.find(" bp 1 req 0 dist "), std::string::npos) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 4);
    EXPECT_EQ(out.find("actor 3"), std::string::npos);
  }
  unsetenv("KV_WORLD_DBG");
  world_trace_env_reset();
}

}  // namespace
}  // namespace kv::game::field

// ---- Inside korvane ----

namespace kv::game::field {
namespace {

// The number of strongly red pixels of a captured frame (the test model's colour; the world's ground, sea, sky
// and fog hold no such colour).
int RedPixels(const kv::test::DecodedPng& png) {
  int count = 0;
  for (const std::uint32_t p : png.pixels) {
    const std::uint32_t r = p & 0xFF;
    const std::uint32_t g = (p >> 8) & 0xFF;
    const std::uint32_t b = (p >> 16) & 0xFF;
    if (r >= 160 && g < 64 && b < 64) ++count;
  }
  return count;
}

// A world-map run with the boardable vehicle owned (script flag 11): the map loader loads its model entry 4323
// into a model slot and parks the vehicle in front of the camera, and the world draw puts its red model faces on
// the screen; without the model entry only the vehicle's shadow is drawn.
TEST(WorldActorsRun, TheParkedVehicleIsDrawnFromItsModelEntry) {
  ModelObjectRecipe object;
  for (const auto& v : {std::array<std::array<std::int16_t, 3>, 3>{{{-400, -500, 0}, {400, -500, 0}, {0, 0, 0}}},
                        std::array<std::array<std::int16_t, 3>, 3>{{{400, -500, 0}, {-400, -500, 0}, {0, 0, 0}}},
                        std::array<std::array<std::int16_t, 3>, 3>{{{0, -500, -400}, {0, -500, 400}, {0, 0, 0}}},
                        std::array<std::array<std::int16_t, 3>, 3>{{{0, -500, 400}, {0, -500, -400}, {0, 0, 0}}}}) {
    ModelFaceRecipe f = Face(14, v);
    f.colours = {0x300000FFu, 0x000000FFu, 0x000000FFu};
    object.faces.push_back(f);
  }
  const std::vector<std::uint8_t> model = kv::test::BuildVehicleModelData({object});
  const std::vector<std::uint8_t> entry = kv::test::BuildVehicleModelEntry({{5, kv::test::BuildSlzBlock(1, model)}});

  auto run = [&](bool with_model, const std::filesystem::path& dir) {
    kv::test::WorldDiscOptions world;
    kv::test::ScriptBuilder s;
    s.store(kv::test::ScriptType::kS16, kv::test::ScriptGlobal(0x10), 0)
        .store(kv::test::ScriptType::kS16, kv::test::ScriptGlobal(0x0E), 0)
        .ext(0x7C, {kFadeInFromBlack, 4})  // the screen fade in
        .sleep(3000)
        .ret();
    world.script = s;
    if (with_model) world.field.entries[4323] = entry;
    const auto files = kv::test::MakeFieldDisc(kv::test::MakeWorldDiscOptions(world), dir);
    // Flag 11 (vehicle owned); the leader at (6000, 0, 6000) of block 0, the vehicle parked 1,200 units away
    // along -x, where the camera (heading 0, behind the leader along +x) looks.
    const std::string poke = "sf:1:1:8,gs:620:4:4800,gs:624:4:6000,gs:652:4:-300";
    const std::filesystem::path captures = dir / "captures";
    return std::make_pair(
        kv::test::RunKorvaneOnDisc(dir, files.cue,
                                   "--frames 100 --map 1 --map-pos 6000,0,6000 --capture " +
                                       kv::test::ShellQuote(captures.string()) + " --capture-frames 90",
                                   "KV_TRACE=1 KV_STATE_POKE=" + kv::test::ShellQuote(poke)),
        captures);
  };
  kv::test::TempDir dir;
  const auto [with, with_captures] = run(true, dir.path() / "with");
  ASSERT_EQ(with.exit_code, 0) << with.output.substr(0, 4000);
  EXPECT_NE(with.output.find("world: vehicle 1 (the Wyvarn) parked at 4800,-300,6000 on map 1"), std::string::npos)
      << with.output.substr(0, 4000);
  const auto frame = kv::test::ReadCapture(with_captures, 90);
  ASSERT_TRUE(frame.has_value());
  EXPECT_GT(RedPixels(*frame), 200) << with.output.substr(0, 4000);

  const auto [without, without_captures] = run(false, dir.path() / "without");
  ASSERT_EQ(without.exit_code, 0) << without.output.substr(0, 4000);
  const auto bare = kv::test::ReadCapture(without_captures, 90);
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(RedPixels(*bare), 0);
}

}  // namespace
}  // namespace kv::game::field
