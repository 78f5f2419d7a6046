// Tests of the item viewer: the morph table and blends, the model file cache, drawing a fixture model against a
// reference projection, the depth range, damaged models, and the creation viewer's states and dump files.
#include "game/menu/camp/item_viewer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "game/menu/framework/menu_task.h"
#include "game/menu/framework/menu_vram.h"
#include "game/menu/framework/window_list.h"
#include "psyq/frame_buffers.h"
#include "psyq/gpu_library.h"
#include "psyq/gte_library.h"
#include "runtime/host/runtime.h"
#include "tests/support/byte_writer.h"
#include "tests/support/log_capture.h"
#include "tests/support/menu/item_model_builder.h"
#include "tests/support/menu/menu_builder.h"
#include "tests/support/temp_dir.h"

namespace kv::game::menu {
namespace {

using kv::test::ItemModelPolygon;
using kv::test::ItemModelRecipe;

// ---- Pure arithmetic ----

TEST(ItemViewerMorph, FrameGivesRecordAndWeight) {
  struct Row {
    int frame, record, weight;
  };
  // record 0: 39f; record 1: 6144 - 39f; record 2: 39f - 6144; record 3: 12288 - 39f.
  const Row rows[] = {{0, 0, 0},    {78, 0, 3042},  {79, 1, 3063},  {157, 1, 21},
                      {158, 2, 18}, {236, 2, 3060}, {237, 3, 3045}, {300, 3, 588}};
  for (const Row& r : rows) {
    const MorphStep step = creation_morph_step(r.frame);
    EXPECT_EQ(step.record, r.record) << "frame " << r.frame;
    EXPECT_EQ(step.weight, r.weight) << "frame " << r.frame;
  }
}

TEST(ItemViewerMorph, BlendVertexMixesFloorsAndSaturates) {
  struct Row {
    psyq::ShortVector a, b;
    int d;
    psyq::ShortVector want;
  };
  // (b d + a (4095 - d)) >> 12 per component (floor), saturated; pad = sign extension of z.
  const Row rows[] = {
      // d 0: 100 x 4095 >> 12 = 99; -200 x 4095 >> 12 = -200; 300 x 4095 >> 12 = 299.
      {{100, -200, 300, 0}, {-100, 200, -300, 0}, 0, {99, -200, 299, 0}},
      // d 4095: -100 x 4095 >> 12 = -100; 199; -300, pad -1.
      {{100, -200, 300, 0}, {-100, 200, -300, 0}, 4095, {-100, 199, -300, -1}},
      // d 2048: (-204800 + 204700) >> 12 = -1; (409600 - 409400) >> 12 = 0; (-614400 + 614100) >> 12 = -1.
      {{100, -200, 300, 0}, {-100, 200, -300, 0}, 2048, {-1, 0, -1, -1}},
      // A weight past the ends pushes beyond 16 bits: saturated.
      {{32767, -32768, 0, 0}, {-32768, 32767, 0, 0}, -4096, {32767, -32768, 0, 0}},
  };
  for (const Row& r : rows) {
    const psyq::ShortVector got = blend_vertex(r.a, r.b, r.d);
    EXPECT_EQ(got.x, r.want.x) << "d " << r.d;
    EXPECT_EQ(got.y, r.want.y) << "d " << r.d;
    EXPECT_EQ(got.z, r.want.z) << "d " << r.d;
    EXPECT_EQ(got.pad, r.want.pad) << "d " << r.d;
  }
}

TEST(ItemViewerDump, ValueNamesPrefixAndFrame) {
  struct Row {
    const char* value;
    bool parsed;
    const char* prefix;
    int frame;
  };
  const Row rows[] = {{"/tmp/x:12", true, "/tmp/x", 12},
                      {"a:b:5", true, "a:b", 5},
                      {"dump", false, "", 0},
                      {"dump:", false, "", 0},
                      {"dump:1x", false, "", 0}};
  for (const Row& r : rows) {
    const auto got = parse_creation_dump(r.value);
    ASSERT_EQ(got.has_value(), r.parsed) << r.value;
    if (!got) continue;
    EXPECT_EQ(got->first, r.prefix);
    EXPECT_EQ(got->second, r.frame);
  }
}

// ---- Damaged models ----

// A good model: one textured, lit, per-vertex-coloured triangle.
ItemModelRecipe GoodModel() {
  ItemModelRecipe m;
  m.vertices = {{0, 0, 0}, {50, 0, 0}, {0, 50, 0}};
  m.normals = {{0, 0, -4096}, {0, 0, -4096}, {0, 0, -4096}};
  m.colours = {0x102030, 0x405060, 0x708090};
  m.texcoords = {0x0000, 0x0010, 0x1000};
  m.polygons = {{kPolyVertexColours | kPolyThreeNormals | kPolyTextured, {0, 1, 2}, {0, 1, 2}, {0, 1, 2}, {0, 1, 2}}};
  return m;
}

TEST(ItemViewerModelCheck, DamagedModelsAreRefusedWithAReason) {
  struct Row {
    const char* name;
    std::function<void(ItemModelRecipe&)> recipe_change;
    std::function<void(std::vector<std::uint8_t>&)> byte_change;
    const char* reason;  // part of the refusal text; empty: accepted
  };
  const Row rows[] = {
      {"good", nullptr, nullptr, ""},
      // Index fields that the flags do not use may hold anything.
      {"unused indexes",
       [](ItemModelRecipe& m) {
         m.polygons[0].flags = kPolyOneColour;
         m.polygons[0].normal = {900, 900, 900};
         m.polygons[0].texcoord = {900, 900, 900};
         m.polygons[0].colour = {0, 900, 900};
       },
       nullptr, ""},
      {"vertex index", [](ItemModelRecipe& m) { m.polygons[0].vertex[2] = 3; }, nullptr, "names vertex 3 of 3"},
      {"normal index", [](ItemModelRecipe& m) { m.polygons[0].normal[1] = 7; }, nullptr, "names normal 7 of 3"},
      {"one-normal index",
       [](ItemModelRecipe& m) {
         m.polygons[0].flags = kPolyOneNormal;
         m.polygons[0].normal[0] = 3;
       },
       nullptr, "names normal 3"},
      {"colour index", [](ItemModelRecipe& m) { m.polygons[0].colour[0] = 5000; }, nullptr, "names colour 5000"},
      {"texcoord index", [](ItemModelRecipe& m) { m.polygons[0].texcoord[2] = 9000; }, nullptr,
       "names texture coordinate 9000"},
      {"polygon count", nullptr,
       [](std::vector<std::uint8_t>& b) { test::bytes::put16(b, test::kModelPolygonCountAt, 400); },
       "polygons run past"},
      {"polygons offset", nullptr,
       [](std::vector<std::uint8_t>& b) { test::bytes::put32(b, test::kModelPolygonsAt, 0xFFFFFFF0u); },
       "polygons run past"},
      {"vertex count", nullptr,
       [](std::vector<std::uint8_t>& b) { test::bytes::put16(b, test::kModelVertexCountAt, 60000); },
       "vertices run past"},
      {"normals offset", nullptr,
       [](std::vector<std::uint8_t>& b) { test::bytes::put32(b, test::kModelNormalsAt, 0x7FFFFFFF); },
       "normals run past"},
  };
  for (const Row& r : rows) {
    ItemModelRecipe recipe = GoodModel();
    if (r.recipe_change) r.recipe_change(recipe);
    std::vector<std::uint8_t> bytes = test::BuildItemModel(recipe);
    if (r.byte_change) r.byte_change(bytes);
    ItemModel model;
    model.assign(bytes);
    if (std::string(r.reason).empty()) {
      EXPECT_EQ(model.refusal(), "") << r.name;
      EXPECT_EQ(model.bytes().size(), bytes.size()) << r.name;
    } else {
      EXPECT_NE(model.refusal().find(r.reason), std::string::npos) << r.name << ": " << model.refusal();
      EXPECT_TRUE(model.bytes().empty()) << r.name;
      EXPECT_TRUE(model.missing()) << r.name;
    }
  }
}

TEST(ItemViewerModelCheck, TextureMustHoldAllItsBytes) {
  struct Row {
    std::size_t cut;
    bool present;
  };
  // The texture is 8 + 524 + 12 + 16,384 bytes; one byte short of the pixel block and it is not there.
  const Row rows[] = {{0, true}, {1, false}, {16384, false}, {16384 + 12 + 300, false}};
  for (const Row& r : rows) {
    ItemModelRecipe recipe = GoodModel();
    recipe.texture = test::ItemModelTexture{};
    recipe.texture->cut = r.cut;
    ItemModel model;
    model.assign(test::BuildItemModel(recipe));
    ASSERT_EQ(model.refusal(), "");
    const auto texture = model.texture();
    EXPECT_EQ(texture.has_value(), r.present) << "cut " << r.cut;
    if (texture) {
      EXPECT_EQ(texture->colours.size(), 512u);
      EXPECT_EQ(texture->pixels.size(), 16384u);
    }
  }
}

// ---- Viewer on a fixture disc ----

// What the viewer tests stand on: the field program's square-root table, the two matrices, entry 4489 with the
// given model files, and an owner widget with a packet pool and this frame's table.
class ItemViewerDisc : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime::runtime_reset();
    psyq::gte_reset_defaults();
    psyq::frame_buffers_reset();
    bgload_reset();
    vram_upload_clear();
  }
  void TearDown() override {
    owner_.reset();
    if (pool_ >= 0) psyq::packet_pool_release(pool_);
    pool_ = -1;
    disc_.reset();
    bgload_reset();
    vram_upload_clear();
    psyq::frame_buffers_reset();
  }

  void Install(const std::vector<std::vector<std::uint8_t>>& files, bool with_sqrt = true) {
    models_ = test::BuildItemModelEntry(files);
    std::map<std::uint32_t, std::vector<std::uint8_t>> entries;
    if (with_sqrt) entries[3100] = test::BuildSquareRootProgram();
    entries[3001] = test::BuildViewerMatrixImage(test::kIdentityMatrix, test::ConsoleMatrixRecipe{});
    entries[kItemModelEntry] = models_.entry;
    disc_ = std::make_unique<test::MenuTestDisc>(entries);
    owner_ = std::make_unique<Widget>();
    pool_ = psyq::packet_pool_claim(0x8000);
    owner_->draw->pool = pool_;
    owner_->draw->ot = psyq::ot_clear(owner_->draw->ot_slot);
  }

  // A viewer owned by the owner widget's child list.
  template <class T = ItemViewer>
  T* MakeViewer(int x, int y, int depth) {
    auto* viewer = new T(owner_.get());
    viewer->set_model_table(models_.table);
    viewer->set_view(x, y, depth);
    return viewer;
  }

  // One menu frame as the owner sees it: the other buffer, the owner's table cleared, then the viewer's run.
  void Frame(ItemViewer* viewer) {
    psyq::frame_flip();
    owner_->draw->ot = psyq::ot_clear(owner_->draw->ot_slot);
    viewer->run();
  }

  // Runs the loader until no load is pending.
  static void FinishLoads() {
    for (int i = 0; i < 64 && !bgload_done(-1); ++i) bgload_step();
  }

  // The packets linked from the owner's first cell on, in drawing order.
  std::vector<std::vector<std::uint32_t>> OwnerPackets() const {
    std::vector<std::vector<std::uint32_t>> out;
    const psyq::GpuPacket* p = owner_->draw->ot;
    for (int guard = 0; p != nullptr && guard < 100000; ++guard, p = p->next) {
      if (p->count == 0) continue;
      const std::uint32_t* w = psyq::packet_words(p);
      out.emplace_back(w, w + p->count);
    }
    return out;
  }

  static std::vector<std::uint8_t> File(const ItemModelRecipe& recipe,
                                        const std::array<std::vector<std::uint8_t>, 3>& details = {}) {
    return test::BuildItemModelFile(test::BuildItemDetails(details), test::BuildItemModel(recipe));
  }

  test::ItemModelEntry models_;
  std::unique_ptr<test::MenuTestDisc> disc_;
  std::unique_ptr<Widget> owner_;
  int pool_ = -1;
};

TEST_F(ItemViewerDisc, MenuSqrtReadsTheFieldProgramTable) {
  Install({});
  struct Row {
    std::uint32_t x;
    std::int32_t want;
  };
  // Table entry i = floor(4096 sqrt(i / 64)); result = entry << (15 - n/2) / 4096 with n the even leading-zero count.
  const Row rows[] = {
      {0, 0},
      {100, 10},             // n 24: index 100, entry 5120, << 3 = 40960 / 4096
      {65536, 256},          // n 14: index 64, entry 4096, << 8
      {2500, 49},            // n 20: index 156, entry 6394, << 5 = 204608 / 4096 = 49.95
      {7588, 86},            // n 18: index 118, entry 5561, << 6 = 355904 / 4096 = 86.9
      {0xFFFFFFFFu, 65400},  // n 0: index 255, entry floor(8175.98) = 8175, << 15 = 267878400 / 4096
  };
  for (const Row& r : rows) {
    EXPECT_EQ(menu_sqrt(r.x), r.want) << r.x;
  }
}

TEST_F(ItemViewerDisc, MenuSqrtWithoutTheTableIsZero) {
  Install({}, false);
  EXPECT_EQ(menu_sqrt(100), 0);
  EXPECT_EQ(menu_sqrt(0), 0);
}

TEST_F(ItemViewerDisc, MatchTablePicksNearestKeyPointAndBlendMovesTowardIt) {
  Install({});
  // A: vertex 0 at the origin with normal (80, 0, 0); vertex 1 at (30, 40, 0) with no normal of its own.
  ItemModelRecipe a_recipe;
  a_recipe.vertices = {{0, 0, 0}, {30, 40, 0}};
  a_recipe.normals = {{80, 0, 0}};
  a_recipe.polygons = {{0, {0, 1, 0}}};
  // B: three vertices at the origin, normals 0, (80, 0, 0), (80, 0, 0).
  ItemModelRecipe b_recipe;
  b_recipe.vertices = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
  b_recipe.normals = {{0, 0, 0}, {80, 0, 0}, {80, 0, 0}};
  b_recipe.polygons = {{0, {0, 1, 2}}};
  ItemModel a, b;
  a.assign(test::BuildItemModel(a_recipe));
  b.assign(test::BuildItemModel(b_recipe));

  BlendRecord record;
  record.blended.assign(a.bytes());
  record.a_missing = a.missing();
  record.b_missing = b.missing();
  creation_match_table(record, a, b);
  ASSERT_EQ(record.table.size(), 2u);
  // Key points: B0 (-1024, -1024, -1024), B1 = B2 (-1014, -1024, -1024); A0 (-1014, -1024, -1024): distance 0 to
  // B1 and B2, the later one wins.
  EXPECT_EQ(record.table[0].j, 0);
  EXPECT_EQ(record.table[0].k, 2);
  EXPECT_EQ(record.table[0].distance, 0);
  // A1: |v| = menu_sqrt(2500) = 49, g = 1000, key (-970, -960, -1000). To B0: 54, 64, 24 -> 7588 -> 86; to B1 and
  // B2: 44, 64, 24 -> 6608 -> n 18, index 103, entry 5196, << 6 / 4096 = 81.
  EXPECT_EQ(record.table[1].j, 1);
  EXPECT_EQ(record.table[1].k, 2);
  EXPECT_EQ(record.table[1].distance, 81);

  // The blend stops at A's normal count (1): only vertex 0 moves. d 2048: x = (0 x 2048 + 0 x 2047) >> 12 = 0;
  // normal x = (80 x 2048 + 80 x 2047) >> 12 = 327600 >> 12 = 79.
  creation_blend_step(record, a, b, 2048);
  EXPECT_EQ(record.blended.normal(0).x, 79);
  EXPECT_EQ(record.blended.vertex(1).x, 30);
  EXPECT_EQ(record.blended.vertex(1).y, 40);

  // A missing B skips the matching.
  BlendRecord skipped;
  skipped.a_missing = false;
  skipped.b_missing = true;
  creation_match_table(skipped, a, b);
  EXPECT_TRUE(skipped.table.empty());
}

TEST_F(ItemViewerDisc, DrawsFixtureModelAgainstReferenceProjection) {
  ItemModelRecipe recipe;
  recipe.vertices = {{0, 0, 0}, {50, 0, 0}, {0, 50, 0}, {-40, -30, 0}, {20, -60, 0}};
  recipe.colours = {0x0000FF, 0x00FF00, 0xFF0000};
  recipe.texcoords = {0x0102, 0x0304, 0x0506};
  recipe.polygons = {
      // front-facing, a colour per vertex
      {kPolyVertexColours, {0, 1, 2}, {}, {0, 1, 2}, {}},
      // back-facing: skipped
      {kPolyVertexColours, {0, 2, 1}, {}, {0, 1, 2}, {}},
      // front-facing, one colour, textured, semi-transparent with mode bits 0x40
      {kPolyOneColour | kPolyTextured | kPolySemiTransparent | 0x40, {3, 4, 0}, {}, {2, 0, 0}, {0, 1, 2}},
  };
  recipe.texture = test::ItemModelTexture{};
  for (int i = 0; i < 256; ++i) recipe.texture->colours[i] = static_cast<std::uint16_t>(0x8000 | i);
  for (int i = 0; i < 16384; ++i) recipe.texture->pixels[i] = static_cast<std::uint8_t>(i * 7);
  Install({File(recipe, {std::vector<std::uint8_t>{1, 2, 3, 4}, {5}, {6}})});

  // Depth 1: translation z 256, so with projection 256 a vertex at z 0 lands at offset + (x, y) exactly.
  constexpr int kX = 160, kY = 100;
  ItemViewer* viewer = MakeViewer(kX, kY, 1);
  EXPECT_EQ(viewer->near_z, -256);
  EXPECT_EQ(viewer->far_z, 384);
  viewer->set_model(1);
  const std::uint8_t* sub[3] = {};
  EXPECT_FALSE(viewer->model_ready(&sub[0], &sub[1], &sub[2]));
  FinishLoads();
  viewer->run();  // retires the load, readies the model, spins (phase 0 -> 1, angles stay 0) and draws
  ASSERT_EQ(viewer->ready, 1);
  ASSERT_TRUE(viewer->model_ready(&sub[0], &sub[1], &sub[2]));
  EXPECT_EQ(sub[0][0], 1);
  EXPECT_EQ(sub[1][0], 5);
  EXPECT_EQ(sub[2][0], 6);
  EXPECT_EQ(viewer->clut_word, 0x7800);
  EXPECT_EQ(viewer->tpage_word, 0x98);

  const auto screen = [&](int v) {
    return (static_cast<std::uint32_t>((kY + recipe.vertices[v][1] * 256 / 256) & 0xFFFF) << 16) |
           static_cast<std::uint32_t>((kX + recipe.vertices[v][0] * 256 / 256) & 0xFFFF);
  };
  // Reference drawing order: the viewer's table runs from cell 0 (far) to the near end inside the owner's cell 9;
  // cell 0 starts with the draw mode. Both triangles have average depth 341 x 768 >> 12 = 63, cell 384 - 63 = 321,
  // where the later one (the textured triangle) lies first.
  std::vector<std::vector<std::uint32_t>> want;
  want.push_back({psyq::draw_mode_word(0, 1, 0x36), psyq::texture_window_word(nullptr)});
  want.push_back({(0x36u << 24) | 0xFF0000, screen(3), (0x7800u << 16) | 0x0102, 0xFF0000, screen(4),
                  ((0x98u | 0x40u) << 16) | 0x0304, 0xFF0000, screen(0), 0x0506});
  want.push_back({(0x30u << 24) | 0x0000FF, screen(0), 0x00FF00, screen(1), 0xFF0000, screen(2)});
  EXPECT_EQ(OwnerPackets(), want);

  // The texture went to video memory: colours at (0, 480), pixels at (512, 256).
  vram_upload_flush();
  std::vector<std::uint16_t> row(256);
  psyq::GpuRect clut{0, 480, 256, 1};
  psyq::download_vram_rect(&clut, row.data());
  EXPECT_EQ(row[0], 0x8000);
  EXPECT_EQ(row[255], 0x80FF);
  std::vector<std::uint16_t> pixels(64);
  psyq::GpuRect first_row{512, 256, 64, 1};
  psyq::download_vram_rect(&first_row, pixels.data());
  EXPECT_EQ(pixels[1], static_cast<std::uint16_t>((2 * 7) | ((3 * 7) << 8)));

  // Taking the viewer away takes its table out of the owner's chain.
  viewer->detach();
  owner_->children->run();
  EXPECT_TRUE(OwnerPackets().empty());
}

TEST_F(ItemViewerDisc, DepthRangeKeepsNearExclusiveFarInclusive) {
  // Depth 10: translation z 2560, near 320, far 960, 640 cells. A triangle at z 1284 has sz 3844 and average
  // depth 341 x 11532 >> 12 = 960 (cell 0); one at z -1278 has sz 1282 and 341 x 3846 >> 12 = 320 (dropped).
  ItemModelRecipe recipe;
  recipe.vertices = {{0, 0, 1284}, {400, 0, 1284}, {0, 400, 1284}, {0, 0, -1278}, {400, 0, -1278}, {0, 400, -1278}};
  recipe.colours = {0x111111};
  recipe.polygons = {{kPolyOneColour, {0, 1, 2}, {}, {0, 0, 0}, {}}, {kPolyOneColour, {3, 4, 5}, {}, {0, 0, 0}, {}}};
  Install({File(recipe)});
  ItemViewer* viewer = MakeViewer(160, 100, 10);
  EXPECT_EQ(viewer->near_z, 320);
  EXPECT_EQ(viewer->far_z, 960);
  EXPECT_EQ(psyq::frame_buffers().ot_slots[viewer->ot_slot].tables[0].size(), 640u);
  viewer->set_model(1);
  FinishLoads();
  EXPECT_FALSE(viewer->show_ready_model());  // loaded, but the load is retired only by the next run
  viewer->run();
  const auto packets = OwnerPackets();
  ASSERT_EQ(packets.size(), 2u);  // the draw mode and the far triangle
  EXPECT_EQ(packets[0][0] >> 24, 0xE1u);
  EXPECT_EQ(packets[1][0], (0x30u << 24) | 0x111111);
  // Both at the head of cell 0: the mode packet first, then the triangle, then cell 1.
  const psyq::GpuPacket* cell0 =
      &psyq::frame_buffers().ot_slots[viewer->ot_slot].tables[psyq::frame_buffers().current][0];
  ASSERT_NE(cell0->next, nullptr);
  ASSERT_NE(cell0->next->next, nullptr);
  EXPECT_EQ(cell0->next->next->next, cell0 + 1);
}

TEST_F(ItemViewerDisc, SixModelsEvictTheLeastRecentlyRequested) {
  ItemModelRecipe recipe = GoodModel();
  std::vector<std::vector<std::uint8_t>> files(6, File(recipe));
  Install(files);
  ItemViewer* viewer = MakeViewer(0, 0, 10);
  for (int n = 1; n <= 5; ++n) viewer->set_model(n);
  viewer->set_model(1);  // model 1 is now the most recently requested; model 2 the least
  FinishLoads();
  viewer->run();
  viewer->set_model(6);
  int holding_six = -1;
  for (int i = 0; i < kModelSlots; ++i) {
    EXPECT_NE(viewer->slots[i].model, 2) << "slot " << i;
    if (viewer->slots[i].model == 6) holding_six = i;
  }
  EXPECT_EQ(holding_six, 1);  // model 2's slot
  EXPECT_NE(viewer->slots[1].load_handle, 0);
  // A cached model loads nothing again and is shown at once.
  FinishLoads();
  viewer->run();
  const std::int16_t handles_before = viewer->slots[2].load_handle;
  viewer->set_model(3);
  EXPECT_EQ(viewer->slots[2].load_handle, handles_before);
  EXPECT_TRUE(bgload_done(-1));  // nothing queued
  EXPECT_TRUE(viewer->show_ready_model());
  EXPECT_EQ(viewer->requested, 3);
  EXPECT_EQ(viewer->age_counter, 8);
}

TEST_F(ItemViewerDisc, RefusedOrMissingModelsReadyButDrawNothing) {
  struct Row {
    const char* name;
    std::vector<std::uint8_t> file;
    const char* log;  // expected report, empty: none
  };
  ItemModelRecipe bad = GoodModel();
  bad.polygons[0].vertex[0] = 40;
  std::vector<std::uint8_t> bad_details = test::BuildItemDetails({});
  test::bytes::put32(bad_details, 4, 5000);
  const Row rows[] = {
      {"vertex index", File(bad), "menu: item model 1 refused: polygon 0 names vertex 40 of 3"},
      {"no blocks", std::vector<std::uint8_t>(2048, 0), ""},
      {"details offset", test::BuildItemModelFile(bad_details, test::BuildItemModel(GoodModel())),
       "menu: item model 1 has a details offset past its block"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TearDown();
    SetUp();
    Install({r.file});
    test::LogCapture log;
    ItemViewer* viewer = MakeViewer(160, 100, 1);
    viewer->set_model(1);
    FinishLoads();
    viewer->run();
    EXPECT_EQ(viewer->ready, 1);
    const std::uint8_t* sub[3] = {};
    EXPECT_FALSE(viewer->model_ready(&sub[0], &sub[1], &sub[2]));
    const auto packets = OwnerPackets();
    if (std::string(r.name) == "details offset") {
      EXPECT_FALSE(packets.empty());  // the model itself is fine
    } else {
      EXPECT_TRUE(packets.empty());
    }
    if (*r.log != '\0') {
      EXPECT_NE(log.text().find(r.log), std::string::npos) << log.text();
    }
  }
}

TEST_F(ItemViewerDisc, ModelOutsideTheTableIsNotRequested) {
  Install({File(GoodModel())});
  test::LogCapture log;
  ItemViewer* viewer = MakeViewer(160, 100, 1);
  viewer->set_model(2);
  EXPECT_EQ(viewer->requested, 0);
  for (const ModelSlot& slot : viewer->slots) EXPECT_EQ(slot.state, 1);
  EXPECT_NE(log.text().find("menu: item model 2 is not in the model table"), std::string::npos);
}

// ---- Creation viewer ----

TEST_F(ItemViewerDisc, CreationMorphsFramesZeroTo300AndDumpsFrame12) {
  // Four models; model 1 (A of record 0) and model 4 (B) with one vertex each that moves.
  const auto one_triangle = [](std::int16_t x) {
    ItemModelRecipe m;
    m.vertices = {{x, 0, 0}, {50, 0, 0}, {0, 50, 0}};
    m.normals = {{0, 0, 4096}, {0, 0, 4096}, {0, 0, 4096}};
    m.colours = {0x808080};
    m.polygons = {{kPolyOneColour, {0, 1, 2}, {}, {0, 0, 0}, {}}};
    return m;
  };
  Install({File(one_triangle(-10)), File(one_triangle(-20)), File(one_triangle(-30)), File(one_triangle(-40))});
  test::TempDir dir;
  const std::string prefix = (dir / "morph").string();
  setenv("KV_CREATION_DUMP", (prefix + ":12").c_str(), 1);

  auto* viewer = MakeViewer<CreationViewer>(156, 112, 12);
  for (int n = 1; n <= 4; ++n) viewer->set_model(n);
  viewer->set_model(0);
  viewer->start(1);
  viewer->set_models(1, 2, 3, 4);
  EXPECT_EQ(viewer->wanted_copy, 4);
  EXPECT_EQ(viewer->state, 1);
  for (int i = 0; i < 20 && viewer->state == 1; ++i) {
    bgload_step();
    Frame(viewer);
  }
  ASSERT_EQ(viewer->state, 2);
  EXPECT_EQ(viewer->spin_phase, 1);
  EXPECT_EQ(viewer->speed_y, 64);
  EXPECT_EQ(viewer->models[2].tpage, 0x98 + 2);                          // pixels at (512 + 64 x 2, 256)
  EXPECT_EQ(viewer->models[2].clut, 0x7800 + 2 * 64);                    // colours at (0, 482)
  for (const ModelSlot& slot : viewer->slots) EXPECT_EQ(slot.state, 1);  // every file freed once taken

  creation_viewer_blend(*viewer);
  ASSERT_EQ(viewer->state, 3);
  int frames = 0;
  while (viewer->state == 3 && frames < 400) {
    Frame(viewer);
    ++frames;
  }
  unsetenv("KV_CREATION_DUMP");
  EXPECT_EQ(frames, 301);  // frames 0 to 300 drawn
  EXPECT_EQ(viewer->state, 4);
  // The last frame, 300, was record 3 (model 4 towards model 3) with weight 588: vertex 0 x =
  // (-30 x 588 + -40 x 3507) >> 12 = -157920 >> 12 = -39 (floor of -38.55).
  EXPECT_EQ(viewer->blends[3].blended.vertex(0).x, -39);

  // Frame 12 dumped the seven files; a_v holds model A's vertex table.
  for (const char* name : {"a_v", "a_n", "b_v", "b_n", "blend_v", "blend_n", "table"})
    EXPECT_TRUE(std::filesystem::exists(prefix + "_" + name + ".bin")) << name;
  const std::vector<std::uint8_t> a_v = test::read_file(prefix + "_a_v.bin");
  ASSERT_EQ(a_v.size(), 24u);
  EXPECT_EQ(static_cast<std::int16_t>(a_v[0] | (a_v[1] << 8)), -10);
  EXPECT_EQ(test::read_file(prefix + "_table.bin").size(), 18u);  // three entries of three values

  viewer->free_models();
  EXPECT_EQ(viewer->state, 0);
  EXPECT_TRUE(viewer->blends[0].table.empty());
}

TEST_F(ItemViewerDisc, CreationDumpIgnoresFramesOfLaterRecords) {
  ItemModelRecipe recipe = GoodModel();
  Install({File(recipe)});
  test::TempDir dir;
  const std::string prefix = (dir / "late").string();
  auto* viewer = MakeViewer<CreationViewer>(156, 112, 12);
  // A zero frees that model in the loading state; the others are loaded.
  viewer->set_model(1);
  viewer->start(1);
  viewer->set_models(1, 0, 1, 1);
  EXPECT_EQ(viewer->wanted[1], -1);
  for (int i = 0; i < 20 && viewer->state == 1; ++i) {
    bgload_step();
    Frame(viewer);
  }
  ASSERT_EQ(viewer->state, 2);
  EXPECT_TRUE(viewer->models[1].model.bytes().empty());
  creation_viewer_blend(*viewer);
  setenv("KV_CREATION_DUMP", (prefix + ":79").c_str(), 1);
  for (int i = 0; i < 301; ++i) Frame(viewer);
  unsetenv("KV_CREATION_DUMP");
  EXPECT_FALSE(std::filesystem::exists(prefix + "_a_v.bin"));
}

}  // namespace
}  // namespace kv::game::menu
