// Tests of the actor sprite drawing: the sprite quad's packet (screen place from the projection, texture page,
// CLUT, size, mirrors) and its texels in video memory, shadows, the kept list copied from frame to frame, a
// full primitive area, the draw order of actors and layers, the scene tables and the light cycle.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "game/field/core/field_context.h"
#include "game/field/core/field_tasks.h"
#include "game/field/core/map_loading.h"
#include "game/field/world/actor_commands.h"
#include "game/field/world/actor_draw.h"
#include "game/field/world/actor_system.h"
#include "game/field/world/bg_renderer.h"
#include "game/field/world/cel_cache.h"
#include "psyq/gpu_library.h"
#include "tests/game/field/fixture_map.h"
#include "tests/game/field/map_units.h"
#include "tests/game/field/packet_words.h"
#include "tests/support/field/actor_harness.h"
#include "tests/support/field/sprite_pack_builder.h"
#include "tests/support/field/walk_data_builder.h"

namespace kv::game::field {
namespace {

using kv::test::ActorHarness;
using kv::test::ActorHarnessOptions;
using kv::test::Colour15;
using kv::test::LinkedPacket;
using kv::test::SpriteAttachmentSpec;
using kv::test::SpriteCelSpec;
using kv::test::SpritePackBuilder;
using kv::test::SpriteSetSpec;

// kPlainPose is never mirrored. Pose 13 (standing, compass 1) is drawn mirrored in x; without a field image its
// animation id is 7.
constexpr std::int16_t kMirroredPose = 13;
constexpr std::uint8_t kMirroredAnim = 7;
constexpr int kLayer = 10;
constexpr int kLayerEntry = kLayer + 17;  // packet layer (layer + 1) + 16

// Flags of a plain test sprite: lit (the map's default colour), no shadow, drawn at its cel's pixel size.
constexpr std::uint32_t kPlainFlags = (actor_flag::kDefaults & ~actor_flag::kShadow) | actor_flag::kAbsoluteSize;

// With the harness's view (eye 1,000 units above and 2,000 before the origin, distance 512, 320 x 240), an actor
// at kCentre (0, -1000, 0) projects to the screen centre (kCentreX, kCentreY) at depth 500.

// An 8 x 8 cel whose anchor is its bottom centre: the top row transparent, then red on the left half and green
// on the right half.
SpriteCelSpec TwoColourCel() {
  SpriteCelSpec cel;
  cel.width = 8;
  cel.height = 8;
  cel.anchor_x = 4;
  cel.anchor_y = 8;
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) cel.texels.push_back(y == 0 ? 0 : (x < 4 ? 1 : 2));
  }
  return cel;
}

SpriteSetSpec TwoColourSet(bool eight_bit = false) {
  SpriteSetSpec set = kv::test::SimpleSpriteSet(kSprite, 0, 63, {kMirroredAnim, static_cast<std::uint8_t>(kPlainPose)});
  set.graphics[0].eight_bit = eight_bit;
  std::vector<std::uint16_t> colours(eight_bit ? 256 : 16, 0);
  colours[1] = kRed;
  colours[2] = kGreen;
  set.graphics[0].colours = colours;
  set.graphics[0].cels[0] = TwoColourCel();
  return set;
}

// The harness with the map's default colour at 1.0, so that texels are drawn as they are.
ActorHarnessOptions NeutralMap() {
  ActorHarnessOptions options;
  options.map = true;
  return options;
}

class ActorDrawTest : public ::testing::Test {
 protected:
  ActorDrawTest() : h(NeutralMap()) {
    kv::test::MapEntryBuilder map = ActorHarness::DefaultMap();
    map.header_u16(kDefaultColour, 0x8080).header_u16(kDefaultColour + 2, 0x80);
    h.set_map(map);
  }

  Actor* Spawn(int slot, const WholePoint& at, std::uint32_t flags = kPlainFlags, int layer = kLayer) {
    Actor* a = h.spawn(slot, kSprite, at, 0, layer, flags);
    if (a != nullptr) a->fixed_pose = kPlainPose;
    return a;
  }

  void LoadPack(const SpriteSetSpec& set) {
    SpritePackBuilder pack;
    pack.set(set);
    ASSERT_GE(h.load_pack(pack.bytes()), 0);
  }

  // The next frame of the draw pass alone, on a flipped buffer with its tables cleared.
  void DrawPassOnly() {
    FieldRenderContext* render = field_render_context();
    render->flip();
    render->clear_ordering_tables();
    actors_draw_frame(&h.system());
  }

  static std::uint16_t Vram(int x, int y) { return psyq::gpu_state().vram[static_cast<std::size_t>(y) * 1024 + x]; }

  // Draws the current main ordering table into a cleared 320 x 240 area at (0, 0).
  static void DrawTable() {
    psyq::DrawEnv env{};
    psyq::make_draw_env(&env, 0, 0, 320, 240);
    env.dither = 0;
    psyq::apply_draw_env(&env);
    psyq::GpuRect screen{0, 0, 320, 240};
    psyq::fill_vram_rect(&screen, 0, 0, 0);
    psyq::draw_ot(field_render_context()->current_buffer->ot_main.data());
  }

  ActorHarness h;
};

int TexU(std::uint32_t word) { return static_cast<int>(word & 0xFF); }
int TexV(std::uint32_t word) { return static_cast<int>((word >> 8) & 0xFF); }
std::uint16_t High(std::uint32_t word) { return static_cast<std::uint16_t>(word >> 16); }
std::uint8_t Command(std::uint32_t word) { return static_cast<std::uint8_t>(word >> 24); }
std::uint32_t Colour(std::uint32_t word) { return word & 0xFFFFFF; }

const std::uint32_t* WordsOf(const psyq::GpuPacket* p) { return psyq::packet_words(p); }

// ---- The sprite quad ----

struct QuadCase {
  const char* name;
  bool scaled;
  bool eight_bit;
  std::int16_t pose;
  std::uint16_t page;
  std::uint16_t clut;
  std::array<int, 4> uv;  // u0, v0, u1, v1 of the top-left and bottom-right corners
  bool mirrored;
};

TEST_F(ActorDrawTest, SpriteQuadTakesItsPlaceTextureAndSizeAndShowsItsOpaqueTexels) {
  const QuadCase cases[] = {
      // The palette cache's first slot: halfword x 321 (u 4), row 257 (v 1), palette at (0, 508).
      {"palette 4-bit", false, false, kPlainPose, 0x15, 0x7F00, {4, 1, 12, 9}, false},
      // An 8-bit cel takes two texels a halfword and its palette row 500.
      {"palette 8-bit", false, true, kPlainPose, 0x95, 500 * 64, {2, 1, 10, 9}, false},
      // The scaled cache's first slot at (321, 1) in 15-bit pixels; no CLUT.
      {"scaled", true, false, kPlainPose, 0x105, 0, {1, 1, 9, 9}, false},
      // Mirrored in x: the corners swap and the texture runs from one texel further in.
      {"mirrored pose", false, false, kMirroredPose, 0x15, 0x7F00, {3, 1, 11, 9}, true},
  };
  for (const QuadCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (SpritePackSlot& slot : sprite_pack_slots()) slot = SpritePackSlot{};
    actor_world_reset(&h.system());
    LoadPack(TwoColourSet(c.eight_bit));
    const std::uint32_t flags = kPlainFlags | (c.scaled ? 0 : actor_flag::kNoScaledCache);
    Actor* a = Spawn(3, kCentre, flags);
    ASSERT_NE(a, nullptr);
    a->fixed_pose = c.pose;
    h.run_frames(1);

    const std::vector<LinkedPacket> linked = h.entry_packets(kLayerEntry);
    ASSERT_EQ(linked.size(), 1u);
    ASSERT_EQ(a->packet_count, 1);
    const std::uint32_t* w = WordsOf(linked[0].packet);
    EXPECT_EQ(linked[0].packet->count, 9u);
    EXPECT_EQ(Command(w[0]), 0x2C);
    EXPECT_EQ(Colour(w[0]), 0x808080u);
    EXPECT_EQ(a->screen_pos[0], kCentreX);
    EXPECT_EQ(a->screen_pos[1], kCentreY);
    EXPECT_EQ(a->view_depth, 500);
    // The anchor (bottom centre) at the projection; the quad is the cel's 8 x 8 pixels.
    const int left = c.mirrored ? kCentreX + 4 : kCentreX - 4;
    const int right = c.mirrored ? kCentreX - 4 : kCentreX + 4;
    EXPECT_EQ(lo16(w[1]), left);
    EXPECT_EQ(hi16(w[1]), kCentreY - 8);
    EXPECT_EQ(lo16(w[3]), right);
    EXPECT_EQ(hi16(w[3]), kCentreY - 8);
    EXPECT_EQ(lo16(w[5]), left);
    EXPECT_EQ(hi16(w[5]), kCentreY);
    EXPECT_EQ(lo16(w[7]), right);
    EXPECT_EQ(hi16(w[7]), kCentreY);
    EXPECT_EQ(High(w[2]), c.clut);
    EXPECT_EQ(High(w[4]), c.page);
    EXPECT_EQ(TexU(w[2]), c.uv[0]);
    EXPECT_EQ(TexV(w[2]), c.uv[1]);
    EXPECT_EQ(TexU(w[8]), c.uv[2]);
    EXPECT_EQ(TexV(w[8]), c.uv[3]);
    EXPECT_EQ(a->quad_corners[0], left);
    EXPECT_EQ(a->quad_corners[1], kCentreY - 8);

    DrawTable();
    const int top = kCentreY - 8;
    for (int x = kCentreX - 4; x < kCentreX + 4; ++x) EXPECT_EQ(Vram(x, top), 0) << "transparent row, x " << x;
    const std::uint16_t west = c.mirrored ? kGreen : kRed;
    const std::uint16_t east = c.mirrored ? kRed : kGreen;
    for (int y = top + 1; y < kCentreY; ++y) {
      if (c.scaled) {
        // The scaled cache holds the cel resampled to 15-bit colour: opaque where the cel is.
        EXPECT_NE(Vram(kCentreX - 3, y) & 0x7FFF, 0) << "y " << y;
        EXPECT_NE(Vram(kCentreX + 1, y) & 0x7FFF, 0) << "y " << y;
        continue;
      }
      for (int x = kCentreX - 4; x < kCentreX + 4; ++x) {
        EXPECT_EQ(Vram(x, y) & 0x7FFF, x < kCentreX ? west : east) << "x " << x << " y " << y;
      }
    }
    EXPECT_EQ(Vram(kCentreX - 5, kCentreY - 4), 0);  // nothing beside the sprite
    EXPECT_EQ(Vram(kCentreX + 4, kCentreY - 4), 0);
    EXPECT_EQ(Vram(kCentreX, kCentreY), 0);
    actor_delete(&h.system(), 3);
  }
}

TEST_F(ActorDrawTest, DepthScaledSpriteShrinksWithDistance) {
  LoadPack(TwoColourSet());
  const std::uint32_t flags = (kPlainFlags & ~actor_flag::kAbsoluteSize) | actor_flag::kNoScaledCache;
  Actor* near = Spawn(3, kCentre, flags);
  Actor* far = Spawn(4, WholePoint{0, -1000, 2000}, flags);  // twice as far from the eye
  ASSERT_NE(near, nullptr);
  ASSERT_NE(far, nullptr);
  h.run_frames(1);
  ASSERT_EQ(near->packet_count, 1);
  ASSERT_EQ(far->packet_count, 1);
  EXPECT_EQ(far->view_depth, 2 * near->view_depth);
  auto width = [](const Actor* a) { return a->quad_corners[2] - a->quad_corners[0]; };
  auto height = [](const Actor* a) { return a->quad_corners[5] - a->quad_corners[1]; };
  // At scale 100 an 8-texel cel is 30 units wide (8 x 100 x 90 / 2400); at distance 512 that is 7.7 pixels at
  // depth 500 (drawn 8 wide) and 3.8 at depth 1000 (drawn 4 wide).
  EXPECT_EQ(width(near), 8);
  EXPECT_EQ(width(far), 4);
  EXPECT_GT(height(near), height(far));
}

// Bit 6 holds the size an actor had when its animation started, however far it then walks: the same cel that is
// 8 wide at depth 500 would be 4 wide at depth 1000.
TEST_F(ActorDrawTest, HeldSizeStaysWhileTheSameAnimationWalksAway) {
  LoadPack(TwoColourSet());
  auto width = [](const Actor* a) { return a->quad_corners[2] - a->quad_corners[0]; };
  struct Case {
    bool held;
    int far_width;
  };
  for (const Case& c : {Case{true, 8}, Case{false, 4}}) {
    SCOPED_TRACE(c.held);
    const std::uint32_t flags = (kPlainFlags & ~actor_flag::kAbsoluteSize) | (c.held ? actor_flag::kHoldAnimSize : 0u);
    Actor* a = Spawn(3, kCentre, flags);
    ASSERT_NE(a, nullptr);
    h.run_frames(2);
    ASSERT_EQ(a->packet_count, 1);
    EXPECT_EQ(width(a), 8);
    const std::int16_t anim = a->anim_id;
    // Four steps of 500 units away from the eye, one a frame.
    for (int step = 1; step <= 4; ++step) {
      a->position[2] = U(500 * step);
      h.run_frames(1);
    }
    h.run_frames(1);
    EXPECT_EQ(a->anim_id, anim);
    EXPECT_EQ(a->view_depth, 1000);
    EXPECT_EQ(width(a), c.far_width);
    actor_delete(&h.system(), 3);
  }
}

struct NothingCase {
  const char* name;
  WholePoint at;
  std::uint32_t flags;
  int layer;
  int sprite;
  bool builds_packets;
};

TEST_F(ActorDrawTest, HiddenUnseenOrUnlinkedActorsReachNoOrderingTable) {
  LoadPack(TwoColourSet());
  const NothingCase cases[] = {
      {"hidden", kCentre, kPlainFlags | actor_flag::kHidden, kLayer, kSprite, false},
      {"behind the camera", WholePoint{0, -1000, -3000}, kPlainFlags, kLayer, kSprite, false},
      {"off the screen", WholePoint{2000, -1000, 0}, kPlainFlags, kLayer, kSprite, false},
      {"sprite not loaded", kCentre, kPlainFlags, kLayer, kSprite + 1, false},
      {"layer 0", kCentre, kPlainFlags, 0, kSprite, true},
  };
  for (const NothingCase& c : cases) {
    SCOPED_TRACE(c.name);
    Actor* a = h.spawn(3, c.sprite, c.at, 0, c.layer, c.flags);
    ASSERT_NE(a, nullptr);
    a->fixed_pose = kPlainPose;
    h.run_frames(2);
    EXPECT_TRUE(h.linked_packets().empty());
    EXPECT_EQ(a->packet_count > 0, c.builds_packets);
    actor_delete(&h.system(), 3);
  }
}

// ---- Shadows ----

struct ShadowCase {
  const char* name;
  bool text_block;
  std::int16_t shadow_scale;
  std::uint8_t command;
  std::array<int, 4> uv;
};

TEST_F(ActorDrawTest, ShadowComesBeforeTheSpriteFromTheShadowPage) {
  LoadPack(TwoColourSet());
  const ShadowCase cases[] = {
      // Flat: the text block's rectangle, one texel wider and taller, subtracted (0x2E on page 0x56).
      {"flat", true, 1024, 0x2E, {16, 32, 48, 64}},
      // A shadow scale other than 1.0 takes the blob form, raw texels.
      {"scaled blob", true, 512, 0x2F, {16, 32, 47, 63}},
      // Without a text block the blob has no texture rectangle.
      {"no text block", false, 1024, 0x2F, {0, 0, 0, 0}},
  };
  for (const ShadowCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> text;
    if (c.text_block) {
      text.assign(400, 0);
      text[354] = 16;
      text[355] = 32;
      text[356] = 47;
      text[357] = 63;
    }
    field_map_data().text_block = text;
    Actor* a = Spawn(3, kCentre, kPlainFlags | actor_flag::kShadow);
    ASSERT_NE(a, nullptr);
    a->shadow_scale = {c.shadow_scale, c.shadow_scale};
    h.run_frames(1);
    ASSERT_EQ(a->packet_count, 2);
    const std::uint32_t* shadow = WordsOf(a->packets[0]);
    EXPECT_EQ(Command(shadow[0]), c.command);
    EXPECT_EQ(High(shadow[2]), 0x7FCD);
    EXPECT_EQ(High(shadow[4]), 0x56);
    EXPECT_EQ(TexU(shadow[2]), c.uv[0]);
    EXPECT_EQ(TexV(shadow[2]), c.uv[1]);
    EXPECT_EQ(TexU(shadow[8]), c.uv[2]);
    EXPECT_EQ(TexV(shadow[8]), c.uv[3]);
    // Around the feet: the shadow's box holds the anchor.
    EXPECT_LE(lo16(shadow[1]), kCentreX);
    EXPECT_GE(lo16(shadow[7]), kCentreX);
    EXPECT_EQ(Command(WordsOf(a->packets[1])[0]), 0x2C);
    // Both in the actor's layer, the shadow drawn first.
    const std::vector<LinkedPacket> linked = h.entry_packets(kLayerEntry);
    ASSERT_EQ(linked.size(), 2u);
    EXPECT_EQ(linked[0].packet, a->packets[0]);
    actor_delete(&h.system(), 3);
  }
}

// ---- The kept list ----

TEST_F(ActorDrawTest, UnchangedActorKeepsItsPacketsCopiedAndMovedByTheScroll) {
  LoadPack(TwoColourSet());
  Actor* a = Spawn(3, kCentre, kPlainFlags | actor_flag::kNoScaledCache);
  ASSERT_NE(a, nullptr);
  BgRenderer* bg = bg_renderer_create();
  ASSERT_NE(bg, nullptr);
  DrawPassOnly();
  ASSERT_EQ(a->packet_count, 1);
  const psyq::GpuPacket* first = a->packets[0];
  const std::array<std::uint32_t, 9> before = [&] {
    std::array<std::uint32_t, 9> w{};
    std::copy_n(WordsOf(first), 9, w.begin());
    return w;
  }();
  int ox = 0;
  int oy = 0;
  bg->screen_origin(ox, oy);
  bg->scroll_x = static_cast<std::int16_t>(bg->scroll_x + 6);
  bg->scroll_y = static_cast<std::int16_t>(bg->scroll_y - 2);
  int nx = 0;
  int ny = 0;
  bg->screen_origin(nx, ny);
  ASSERT_EQ(nx - ox, 6);
  ASSERT_EQ(ny - oy, -2);

  DrawPassOnly();
  ASSERT_EQ(a->packet_count, 1);
  const psyq::GpuPacket* second = a->packets[0];
  EXPECT_NE(second, first);  // a copy in this frame's area
  const std::uint32_t* w = WordsOf(second);
  for (int v = 0; v < 4; ++v) {
    const std::size_t at = 1 + 2 * static_cast<std::size_t>(v);
    EXPECT_EQ(lo16(w[at]), lo16(before[at]) - 6) << "vertex " << v;
    EXPECT_EQ(hi16(w[at]), hi16(before[at]) + 2) << "vertex " << v;
    EXPECT_EQ(w[at + 1], before[at + 1]) << "vertex " << v;  // texture words as they were
  }
  EXPECT_EQ(a->quad_corners[0], lo16(before[1]) - 6);
  ASSERT_EQ(h.entry_packets(kLayerEntry).size(), 1u);
  EXPECT_EQ(h.entry_packets(kLayerEntry)[0].packet, second);
  bg_renderer_destroy();
}

TEST_F(ActorDrawTest, FullPrimitiveAreaLeavesTheSpriteOutForThatFrameOnly) {
  LoadPack(TwoColourSet());
  for (const bool kept_list : {true, false}) {
    SCOPED_TRACE(kept_list ? "kept list copied" : "list rebuilt");
    Actor* a = Spawn(3, kCentre, kPlainFlags | actor_flag::kNoScaledCache);
    ASSERT_NE(a, nullptr);
    h.run_frames(1);
    ASSERT_EQ(a->packet_count, 1);
    if (!kept_list) actor_invalidate_sprite(a);

    FieldRenderContext* render = field_render_context();
    render->flip();
    render->clear_ordering_tables();
    render->prim_used = FieldRenderBuffer::kPrimAreaBytes;  // nothing more fits this frame
    actors_draw_frame(&h.system());
    EXPECT_EQ(a->packet_count, 0);
    for (const psyq::GpuPacket* p : a->packets) EXPECT_EQ(p, nullptr);
    EXPECT_TRUE(h.linked_packets().empty());

    // With room again the sprite is back.
    h.run_frames(1);
    EXPECT_EQ(a->packet_count, 1);
    EXPECT_EQ(h.entry_packets(kLayerEntry).size(), 1u);
    actor_delete(&h.system(), 3);
  }
}

TEST_F(ActorDrawTest, ColourScaleIsAppliedOnceAFrameToEveryPacket) {
  SpriteSetSpec set = TwoColourSet();
  // Attachment A: the same cel drawn again above the sprite.
  SpriteAttachmentSpec att;
  att.corners = {{{-4, -16}, {4, -16}, {-4, -8}, {4, -8}}};
  set.headers[0].attachments[0].push_back(att);
  set.headers[0].frames[0].attach = {1, 0, 0};
  LoadPack(set);
  Actor* a = Spawn(3, kCentre, kPlainFlags | actor_flag::kNoScaledCache);
  ASSERT_NE(a, nullptr);
  a->colour_scale = {64, 64, 64};
  for (int frame = 0; frame < 3; ++frame) {
    SCOPED_TRACE(frame);
    h.run_frames(1);
    const std::vector<LinkedPacket> linked = h.entry_packets(kLayerEntry);
    ASSERT_EQ(linked.size(), 2u);
    for (const LinkedPacket& p : linked) EXPECT_EQ(Colour(p.words[0]), 0x404040u);
  }
}

// ---- Draw order and layers ----

struct OrderCase {
  const char* name;
  WholePoint first;   // slot 3
  WholePoint second;  // slot 7
  bool by_screen_y;
  bool first_on_top;
};

TEST_F(ActorDrawTest, ActorsAreDrawnFarthestFirstOrByScreenHeight) {
  LoadPack(TwoColourSet());
  const OrderCase cases[] = {
      {"nearer on top", kCentre, WholePoint{0, -1000, 100}, false, true},
      {"farther below", WholePoint{0, -1000, 100}, kCentre, false, false},
      {"same depth: lower slot on top", kCentre, WholePoint{2, -1000, 0}, false, true},
      // Sorted by screen height the lower sprite is on top, whatever its depth.
      {"lower on screen on top", WholePoint{0, -990, 100}, kCentre, true, true},
      {"higher on screen below", kCentre, WholePoint{0, -990, 100}, true, false},
  };
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(c.name);
    field_context().script_globals.set_u8(128, c.by_screen_y ? 1 : 0);
    Actor* a = Spawn(3, c.first);
    Actor* b = Spawn(7, c.second);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    h.run_frames(1);
    const std::vector<LinkedPacket> linked = h.entry_packets(kLayerEntry);
    ASSERT_EQ(linked.size(), 2u);
    // The GPU draws an entry's packets in list order: the last one drawn is on top.
    const Actor* top = c.first_on_top ? a : b;
    EXPECT_EQ(linked[1].packet, top->packets[0]);
    actor_delete(&h.system(), -1);
  }
  field_context().script_globals.set_u8(128, 0);
}

TEST_F(ActorDrawTest, EachActorGoesToItsLayersEntry) {
  LoadPack(TwoColourSet());
  Actor* low = Spawn(3, kCentre, kPlainFlags, 4);
  Actor* high = Spawn(7, kCentre, kPlainFlags, 200);
  ASSERT_NE(low, nullptr);
  ASSERT_NE(high, nullptr);
  h.run_frames(1);
  ASSERT_EQ(h.entry_packets(4 + 17).size(), 1u);
  ASSERT_EQ(h.entry_packets(200 + 17).size(), 1u);
  EXPECT_EQ(h.entry_packets(4 + 17)[0].packet, low->packets[0]);
  EXPECT_EQ(h.entry_packets(200 + 17)[0].packet, high->packets[0]);
  EXPECT_EQ(h.linked_packets().size(), 2u);
}

struct SceneCase {
  const char* name;
  std::int32_t depth;
  bool entry_has_packet;
  bool linked;
};

TEST_F(ActorDrawTest, SceneLayerPacketsGoAfterTheFirstPacketOfTheirDepthEntry) {
  LoadPack(TwoColourSet());
  const SceneCase cases[] = {
      {"depth 500", 500, true, true}, {"entry without a packet", 500, false, false}, {"nearest depth", -28, true, true},
      {"too near", -30, true, false}, {"farthest depth", 4095, true, true},          {"too far", 4096, true, false},
  };
  for (const SceneCase& c : cases) {
    SCOPED_TRACE(c.name);
    Actor* a = Spawn(3, kCentre);
    ASSERT_NE(a, nullptr);
    h.run_frames(1);
    ASSERT_EQ(a->packet_count, 1);
    field_render_context()->clear_ordering_tables();
    a->view_depth = c.depth;

    std::vector<psyq::GpuPacket> scene(FieldRenderBuffer::kMainEntries);
    psyq::clear_ot(scene.data(), static_cast<int>(scene.size()));
    const int e = std::clamp(2080 - (c.depth >> 1), 0, static_cast<int>(scene.size()) - 1);
    psyq::GpuPacket marker;  // the entry's first packet (a draw-mode packet in the scene renderer's tables)
    if (c.entry_has_packet) {
      marker.next = scene[static_cast<std::size_t>(e)].next;
      scene[static_cast<std::size_t>(e)].next = &marker;
    }
    psyq::GpuPacket* const after = c.entry_has_packet ? marker.next : scene[static_cast<std::size_t>(e)].next;
    actor_link_packets(a, 0, kLayer + 1, scene.data());
    if (c.linked) {
      EXPECT_EQ(marker.next, a->packets[0]);
      EXPECT_EQ(a->packets[0]->next, after);
    } else {
      EXPECT_EQ(c.entry_has_packet ? marker.next : scene[static_cast<std::size_t>(e)].next, after);
    }
    EXPECT_TRUE(h.linked_packets().empty());  // never the main table as well
    actor_delete(&h.system(), 3);
  }
}

TEST_F(ActorDrawTest, LayerHookInUseStillLinksActorsWithoutALayerTable) {
  LoadPack(TwoColourSet());
  Actor* a = Spawn(3, kCentre);
  ASSERT_NE(a, nullptr);
  actor_layer_hook() = [] { return 1; };
  h.run_frames(1);
  actor_layer_hook() = nullptr;
  ASSERT_EQ(h.entry_packets(kLayerEntry).size(), 1u);
  EXPECT_EQ(h.entry_packets(kLayerEntry)[0].packet, a->packets[0]);
}

// ---- Poses ----

struct PoseCase {
  const char* name;
  std::int16_t angle;
  bool moving;
  bool running;
  std::int16_t last_pose;
  int pose;
  std::int16_t anim_step;  // after, from 6
};

TEST_F(ActorDrawTest, PoseFollowsTheFacingSeenFromTheCamera) {
  const PoseCase cases[] = {
      {"facing the camera, standing", 2048, false, false, 0, 12, 0},
      {"facing the camera, walking", 2048, true, false, 0, 0, 6},
      {"one compass step on, walking", 2048 + 342, true, false, 0, 1, 6},
      {"one compass step back", 2048 - 342, true, false, 0, 11, 6},
      {"running", 2048, true, true, 0, 24, 6},
      {"walking after running halves the step", 2048, true, false, 30, 0, 3},
  };
  h.system().view_yaw = 0;
  for (const PoseCase& c : cases) {
    SCOPED_TRACE(c.name);
    Actor a;
    a.angle = c.angle;
    a.pose = c.last_pose;
    a.anim_step = 6;
    a.anim_timer = 9;
    if (c.running) a.flags |= actor_flag::kRunning;
    EXPECT_EQ(actor_pose_from_facing(&a, c.moving), c.pose);
    EXPECT_EQ(a.anim_step, c.anim_step);
    EXPECT_EQ(a.anim_timer, c.moving ? 9 : 0);
  }
}

// ---- The light cycle ----

struct LightCase {
  const char* name;
  int keys;
  bool bounce;
  int frames_per_tick;
  std::vector<int> shown;  // the key shown after each frame
};

// ---- Colour, tint and reflection regions ----

// The default map with a 4 x 4 zone grid at the origin and the given records in the cell under the screen centre:
// (120 / 128 + 1) x 4 + 160 / 128 + 1 = 6.
constexpr int kCentreZoneCell = 6;

TEST_F(ActorDrawTest, ColourIsTheMapDefaultUnlessTheActorKeepsItsOwn) {
  kv::test::MapEntryBuilder map = ActorHarness::DefaultMap();
  map.header_u16(kDefaultColour, 0x5040).header_u16(kDefaultColour + 2, 0x60);  // r 0x40, g 0x50, b 0x60
  h.set_map(map);
  LoadPack(TwoColourSet());
  struct Case {
    const char* name;
    bool keep;
    std::uint32_t colour;
  };
  const Case cases[] = {
      {"the map's default colour", false, 0x605040u},
      {"kept colour", true, 0x030201u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Actor* a = Spawn(3, kCentre, kPlainFlags | actor_flag::kNoScaledCache |
                                     (c.keep ? actor_flag::kKeepColour : 0u));
    ASSERT_NE(a, nullptr);
    a->colour = {1, 2, 3};
    h.run_frames(1);
    ASSERT_GE(a->packet_count, 1);
    EXPECT_EQ(Colour(WordsOf(a->packets[0])[0]), c.colour);
    actor_delete(&h.system(), 3);
  }
}

TEST_F(ActorDrawTest, TintRegionAddsItsColourLessTheDefaultClamped) {
  // The first region holding the screen point (160, 120) tints: a region ending at x 150 holds only (120, 120).
  kv::test::ZoneShape left = kv::test::ZoneShape::Box(100, 100, 150, 130);
  left.byte1 = 0xFF;
  kv::test::ZoneShape tint = kv::test::ZoneShape::Box(155, 100, 200, 130);
  tint.byte1 = 0x90;  // +0x10 over the default 0x80
  tint.byte2 = 0x70;  // -0x10
  tint.byte3 = 0x00;  // -0x80, to 0
  kv::test::ZoneShape later = tint;
  later.byte1 = 0x00;
  const std::vector<std::vector<kv::test::ZoneShape>> lists = {{left, tint, later}, {tint, later}};
  for (const auto& list : lists) {
    SCOPED_TRACE(list.size());
    kv::test::MapEntryBuilder map = ActorHarness::DefaultMap();
    map.header_u16(kDefaultColour, 0x8080).header_u16(kDefaultColour + 2, 0x80);
    map.zone_grid(4, 4);
    for (const kv::test::ZoneShape& shape : list) map.zone_record(kCentreZoneCell, 8, kv::test::BuildZoneShape(shape, 36));
    h.set_map(map);
    actor_world_reset(&h.system());
    for (auto& slot : sprite_pack_slots()) slot = SpritePackSlot{};
    LoadPack(TwoColourSet());
    Actor* a = Spawn(3, kCentre, kPlainFlags | actor_flag::kNoScaledCache);
    ASSERT_NE(a, nullptr);
    h.run_frames(1);
    ASSERT_GE(a->packet_count, 1);
    EXPECT_EQ(Colour(WordsOf(a->packets[0])[0]), 0x007090u);
    actor_delete(&h.system(), 3);
  }
}

struct ReflectionCase {
  const char* name;
  std::int16_t level;
  std::int32_t height_offset;  // units
  std::uint8_t blend;
  bool eight_bit;
  std::uint8_t command;
  std::uint16_t page;
};

TEST_F(ActorDrawTest, ReflectionCopyHangsBelowTheMirrorLineInTheRegionsLayerAndBlend) {
  // The mirror line is the screen height of (x, level - height offset, z); the copy's bottom corners lie on it and
  // its top corners the quad's height (8) below it. Its v are one less than the sprite's.
  const ReflectionCase cases[] = {
      {"at the feet, blend 2", -1000, 0, 2, false, 0x2E, 0x15 + (1 << 5)},
      {"ten below the feet, opaque", -990, 0, 0, false, 0x2C, 0x15},
      {"raised sprite: the line drops by the offset", -1000, -10, 0, false, 0x2C, 0x15},
      {"8-bit cel, blend 1", -1000, 0, 1, true, 0x2E, 0x15 | 0x80},
  };
  for (const ReflectionCase& c : cases) {
    SCOPED_TRACE(c.name);
    kv::test::ZoneShape mirror = kv::test::ZoneShape::Box(100, 100, 200, 130);
    mirror.tail = {3, c.blend, static_cast<std::uint8_t>(c.level & 0xFF), static_cast<std::uint8_t>((c.level >> 8) & 0xFF)};
    kv::test::MapEntryBuilder map = ActorHarness::DefaultMap();
    map.header_u16(kDefaultColour, 0x8080).header_u16(kDefaultColour + 2, 0x80);
    map.zone_grid(4, 4).zone_record(kCentreZoneCell, 9, kv::test::BuildZoneShape(mirror, 40));
    h.set_map(map);
    actor_world_reset(&h.system());
    for (auto& slot : sprite_pack_slots()) slot = SpritePackSlot{};
    LoadPack(TwoColourSet(c.eight_bit));
    // Where the mirror line lies: the screen height of a plain actor standing at level - offset.
    Actor* probe = Spawn(7, WholePoint{0, c.level - c.height_offset, 0},
                         (kPlainFlags & ~actor_flag::kFollowsFloor) | actor_flag::kHidden);
    Actor* a = Spawn(3, kCentre, kPlainFlags | actor_flag::kNoScaledCache);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(probe, nullptr);
    a->height_offset = c.height_offset * kUnit;
    h.run_frames(1);
    const int line = probe->screen_pos[1];
    ASSERT_EQ(a->packet_count, 2);
    const std::uint32_t* main = WordsOf(a->packets[0]);
    const std::uint32_t* copy = WordsOf(a->packets[1]);
    EXPECT_EQ(a->packet_layers[1], 3);
    EXPECT_EQ(Command(copy[0]), c.command);
    EXPECT_EQ(High(copy[4]), c.page);
    EXPECT_EQ(hi16(copy[1]), line + 8);
    EXPECT_EQ(hi16(copy[3]), line + 8);
    EXPECT_EQ(hi16(copy[5]), line);
    EXPECT_EQ(hi16(copy[7]), line);
    for (int k : {1, 3, 5, 7}) EXPECT_EQ(lo16(copy[k]), lo16(main[k])) << k;
    for (int k : {2, 4, 6, 8}) EXPECT_EQ(TexV(copy[k]), TexV(main[k]) - 1) << k;
    // The copy is linked in its own layer's entry (layer 3 + 16).
    EXPECT_EQ(h.entry_packets(3 + 16).size(), 1u);
    actor_delete(&h.system(), 3);
    actor_delete(&h.system(), 7);
  }
}

// ---- Steps ----

TEST_F(ActorDrawTest, SpriteOnASteppedSlopeStandsOnTheTopOfItsStep) {
  // A slope (y = -1001 + (x + 1200) / 100 from corner A) over corners at -1001, -955 and -970, with steps of
  // 16: at x = -200 the floor lies at -991: (-991 + 1001) / 16 + 1 = 1 step, drawn at -1001 + 16 = -985. At
  // x = 2,500 the floor lies at -964: 3 steps would reach -953, past the highest corner: drawn at -955.
  // A second slope whose third corner is the lowest (-1000; A at -980): at x = 11,000 the floor lies at -990,
  // one step up from -1000: -984.
  kv::test::WalkRegion slope;
  slope.vertices = {{{-1200, -1001, -1000}, {-1200, -955, 3000}, {3000, -970, -1000}}};
  slope.normal = {-1, 100, 0};
  slope.step_height = 16;
  kv::test::WalkRegion falling;
  falling.vertices = {{{10000, -980, -1000}, {10000, -955, 3000}, {14000, -1000, -1000}}};
  falling.normal = {1, 100, 0};
  falling.step_height = 16;
  kv::test::MapEntryBuilder map = ActorHarness::DefaultMap();
  map.header_u16(kDefaultColour, 0x8080).header_u16(kDefaultColour + 2, 0x80);
  kv::test::WalkDataBuilder().region(slope).region(falling).place(map);
  h.set_map(map);
  LoadPack(TwoColourSet());
  constexpr std::uint32_t kNoFloor = kPlainFlags & ~actor_flag::kFollowsFloor;
  struct Case {
    WholePoint at;
    std::int32_t floor, drawn;
  };
  const Case cases[] = {
      {{-200, -991, 0}, -991, -985}, {{2500, -964, -900}, -964, -955}, {{11000, -990, 0}, -990, -984}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.floor);
    Actor* stepped = Spawn(3, c.at);
    Actor* plain = Spawn(7, WholePoint{c.at.x, runtime::Whole{c.drawn}, c.at.z}, kNoFloor);
    Actor* unstepped = Spawn(8, c.at, kNoFloor);
    ASSERT_NE(stepped, nullptr);
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(unstepped, nullptr);
    ASSERT_EQ(stepped->position[1], U(c.floor));
    ASSERT_TRUE(stepped->walk_region.valid());
    h.run_frames(1);
    EXPECT_EQ(stepped->position[1], U(c.floor));  // only the drawing point moves
    EXPECT_EQ(stepped->screen_pos, plain->screen_pos);
    EXPECT_EQ(stepped->quad_corners, plain->quad_corners);
    EXPECT_NE(unstepped->screen_pos[1], plain->screen_pos[1]);
    for (int slot : {3, 7, 8}) actor_delete(&h.system(), slot);
  }
}

TEST_F(ActorDrawTest, SpriteOffTheScreenIsNotDrawnButStillPlacesItsChild) {
  LoadPack(TwoColourSet());
  Actor* a = Spawn(3, WholePoint{4000, -1000, 0});  // far to the right of the screen
  ASSERT_NE(a, nullptr);
  Actor* child = actor_attach_emote(a);
  ASSERT_NE(child, nullptr);
  child->scale_x = 1;
  h.run_frames(1);
  EXPECT_GT(a->screen_pos[0], 320);
  EXPECT_EQ(a->packet_count, 0);
  EXPECT_EQ(a->child.get(), child);
  EXPECT_EQ(child->position[0], U(4000));
  EXPECT_EQ(child->position[1], U(-1000));
  EXPECT_NE(child->scale_x, 1);  // scaled for the parent's depth again
}

TEST_F(ActorDrawTest, RunningPosesCastAShadowFifteenThirteenthsWide) {
  // Without a field image pose 12 (standing) shows animation 7 and pose 24 (running) animation 14.
  LoadPack(kv::test::SimpleSpriteSet(kSprite, 0, 63, {7, 14}));
  std::vector<std::uint8_t> text(400, 0);
  text[356] = 15;
  text[357] = 15;
  field_map_data().text_block = text;
  auto shadow_width = [&](std::int16_t pose) {
    Actor* a = Spawn(3, kCentre, kPlainFlags | actor_flag::kShadow);
    a->fixed_pose = pose;
    a->radius = 400;  // Q = 200 units standing, 400 x 15 / 13 = 461 / 2 = 230 running
    h.run_frames(1);
    if (a->packet_count < 2) return 0;
    const std::uint32_t* w = WordsOf(a->packets[0]);
    const int width = lo16(w[3]) - lo16(w[1]);
    actor_delete(&h.system(), 3);
    return width;
  };
  const int standing = shadow_width(12);
  const int running = shadow_width(24);
  // The ground is seen edge on from the eye's height, 2,000 units off: 400 units make about 102 pixels.
  EXPECT_GT(standing, 90);
  EXPECT_NEAR(running * 13, standing * 15, 2 * 15);
}

// ---- Flat screen sprites ----

TEST_F(ActorDrawTest, FlatScreenSpriteStandsOnItsScreenPointAtItsOwnScale) {
  LoadPack(TwoColourSet());
  struct Case {
    std::int32_t scale;
    std::array<int, 4> box;  // left, top, right, bottom
  };
  // The 8 x 8 cel anchored at its bottom centre: offsets -4..4 across and -8..0 down, times the scale.
  const Case cases[] = {{4096, {96, 72, 104, 80}}, {8192, {92, 64, 108, 80}}, {2048, {98, 76, 102, 80}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scale);
    Actor* a = Spawn(3, kCentre, actor_flag::kScreenActor | actor_flag::kLit);
    ASSERT_NE(a, nullptr);
    a->screen_pos = {100, 80};
    a->scale_x = c.scale;
    a->scale_y = c.scale;
    h.run_frames(1);
    ASSERT_EQ(a->packet_count, 1);
    const std::uint32_t* w = WordsOf(a->packets[0]);
    EXPECT_EQ(Command(w[0]), 0x2C);
    EXPECT_EQ(High(w[4]), 0x15);  // the palette cache's 4-bit page
    EXPECT_EQ(lo16(w[1]), c.box[0]);
    EXPECT_EQ(hi16(w[1]), c.box[1]);
    EXPECT_EQ(lo16(w[3]), c.box[2]);
    EXPECT_EQ(hi16(w[3]), c.box[1]);
    EXPECT_EQ(lo16(w[5]), c.box[0]);
    EXPECT_EQ(hi16(w[5]), c.box[3]);
    EXPECT_EQ(lo16(w[7]), c.box[2]);
    EXPECT_EQ(hi16(w[7]), c.box[3]);
    EXPECT_EQ(a->cel_slot_count, 1);
    actor_delete(&h.system(), 3);
  }
}

// ---- The child ----

TEST_F(ActorDrawTest, ChildSitsAboveTheSpriteScaledByDepthButNeverBelow55000OverTheSpriteScale) {
  LoadPack(TwoColourSet());
  Actor* a = Spawn(3, kCentre);
  ASSERT_NE(a, nullptr);
  Actor* child = actor_attach_emote(a);
  ASSERT_NE(child, nullptr);
  struct Case {
    std::int32_t depth;
    std::int32_t scale;
  };
  // c = 512 x 4,096 / (depth x 4); the map's sprite scale is 100: c x 100 <= 54,999 gives 55,000 / 100 = 550.
  const Case cases[] = {{500, 1048}, {1000, 550}, {1024, 550}, {524, 1000}};
  for (const Case& c : cases) {
    a->view_depth = c.depth;
    a->screen_pos = {150, 100};
    a->quad_corners = {140, 80, 160, 78, 140, 120, 160, 121};  // top-right y 78, bottom-left y 120
    actor_place_child(a, fx_point(U(7), U(-9), U(11)), 512);
    ASSERT_EQ(a->child.get(), child);
    EXPECT_EQ(child->scale_x, c.scale) << c.depth;
    EXPECT_EQ(child->scale_y, c.scale) << c.depth;
    // Above the sprite: the parent's screen y moved up by the sprite's height (78 + 100 - 120).
    EXPECT_EQ(child->screen_pos[0], 150);
    EXPECT_EQ(child->screen_pos[1], 58);
    EXPECT_EQ(child->position[0], U(7));
    EXPECT_EQ(child->position[1], U(-9));
    EXPECT_EQ(child->position[2], U(11));
  }
}

TEST(ActorDrawLight, LightCyclePlaysItsKeysForwardOrBackAndForth) {
  const LightCase cases[] = {
      {"three keys bouncing", 3, true, 1, {0, 1, 2, 1, 0, 1, 2, 1, 0}},
      {"two keys bouncing restart after the second", 2, true, 1, {0, 1, 0, 1, 0}},
      {"three keys looping", 3, false, 1, {0, 1, 2, 0, 1, 2}},
      {"three frames a tick show the last", 4, false, 3, {2, 1, 0}},
  };
  for (const LightCase& c : cases) {
    SCOPED_TRACE(c.name);
    ActorHarnessOptions options;
    for (int k = 0; k < c.keys; ++k) {
      options.view.light_keys.push_back({static_cast<std::uint8_t>(10 * (k + 1)), 0, 0, 1});
    }
    options.view.light_bounce = c.bounce;
    ActorHarness h(options);
    h.set_frames_per_tick(c.frames_per_tick);
    for (std::size_t f = 0; f < c.shown.size(); ++f) {
      h.run_frames(1);
      EXPECT_EQ(h.system().light[0], 10 * (c.shown[f] + 1)) << "frame " << f;
    }
  }
}

}  // namespace
}  // namespace kv::game::field
