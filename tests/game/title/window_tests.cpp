// Tests of the window base: draw-list claims, the packets of the framed window, the shade panel, the content
// clip, the backdrops, colour scaling, and windows that run out of packet memory.
#include "game/title/window.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "game/title/title_program.h"
#include "game/title/title_text.h"
#include "psyq/frame_buffers.h"
#include "runtime/host/game_blocks.h"
#include "runtime/host/game_context.h"
#include "tests/game/title/draw_list_packets.h"
#include "tests/game/title/title_test_support.h"
#include "tests/support/gpu_packets.h"

namespace kv::game {
namespace {

using Words = std::vector<std::uint32_t>;

constexpr std::uint32_t kCornerU = 0x8004D570u;
constexpr std::uint32_t kCornerV = 0x8004D574u;

Words Mode(int dither, int tpage) {
  return {psyq::draw_mode_word(0, dither, tpage), psyq::texture_window_word(nullptr)};
}

Words Area(int x, int y, int w, int h) { return kv::test::BuildDrawArea(x, y, x + w - 1, y + h - 1); }

Words ShadedQuad(std::uint32_t code, const std::array<std::uint32_t, 4>& c, const std::array<int, 4>& xs,
                 const std::array<int, 4>& ys) {
  return {code << 24 | c[0], Xy(xs[0], ys[0]), c[1], Xy(xs[1], ys[1]), c[2], Xy(xs[2], ys[2]), c[3], Xy(xs[3], ys[3])};
}

class WindowTest : public title::TitleTest {
 protected:
  void SetUp() override {
    title::TitleTest::SetUp();
    clean();
    game_context()->handoffs.put(&header_, kHandoffGameHeader);
  }
  void TearDown() override {
    clean();
    title::TitleTest::TearDown();
  }
  static void clean() {
    psyq::frame_buffers_reset();
    psyq::frame_buffers().area_y[0] = psyq::frame_buffers().area_y[1] = 0;
    title::title_text_reset();
  }

  /// A title image holding the border corners' texture coordinates.
  void use_border_image() {
    kv::test::ConsoleImageBuilder image = title_image(0x8004D600u);
    image.put(kCornerU, std::vector<std::uint8_t>{0, 40, 0, 40});
    image.put(kCornerV, std::vector<std::uint8_t>{48, 48, 88, 80});
    use_title_image(image);
  }

  /// Starts a frame for the window's list, as a screen driver does before update.
  static void begin(Window& window) {
    psyq::frame_flip();
    draw_list_begin_frame(window.list);
  }

  GameHeaderBlock header_;
};

// ---- Draw lists ----

TEST_F(WindowTest, DrawListClaimsAndReleasesBothSlots) {
  DrawList a;
  EXPECT_EQ(a.pool_slot, -1);
  EXPECT_EQ(a.ot_slot, -1);
  EXPECT_EQ(draw_list_begin_frame(a), nullptr);  // unclaimed: no entry, nothing can be linked
  EXPECT_FALSE(draw_list_emit(a, std::array<std::uint32_t, 1>{0}));

  ASSERT_TRUE(draw_list_claim(a, 64, 1));
  DrawList b;
  ASSERT_TRUE(draw_list_claim(b, 64, 1));
  EXPECT_NE(a.pool_slot, b.pool_slot);
  EXPECT_NE(a.ot_slot, b.ot_slot);
  ASSERT_NE(draw_list_begin_frame(a), nullptr);
  EXPECT_TRUE(draw_list_emit(a, std::array<std::uint32_t, 2>{1, 2}));
  EXPECT_TRUE(draw_list_emit(a, std::array<std::uint32_t, 1>{3}));
  EXPECT_EQ(Linked(a), (std::vector<Words>{{3}, {1, 2}}));  // linked at the head: the last is drawn first

  const std::int32_t pool = a.pool_slot;
  const std::int32_t slot = a.ot_slot;
  draw_list_release(a);
  EXPECT_EQ(a.pool_slot, -1);
  EXPECT_EQ(a.ot_slot, -1);
  EXPECT_EQ(a.ot, nullptr);
  DrawList again;
  ASSERT_TRUE(draw_list_claim(again, 64, 1));
  EXPECT_EQ(again.pool_slot, pool);  // the released slots are free again
  EXPECT_EQ(again.ot_slot, slot);
  draw_list_release(again);
  draw_list_release(b);
}

TEST_F(WindowTest, ConstructionClaimsItsListAndRefreshesTheHeader) {
  title::title_context().header = nullptr;
  std::int32_t pool = -1;
  std::int32_t slot = -1;
  {
    Window window(128);
    EXPECT_GE(window.list.pool_slot, 0);
    EXPECT_GE(window.list.ot_slot, 0);
    EXPECT_EQ(window.list.ot, nullptr);  // set by the driver each frame
    EXPECT_EQ(window.x, 0);
    EXPECT_EQ(window.width, 0);
    EXPECT_EQ(window.value, 0);
    EXPECT_EQ(title::title_context().header, &header_);
    pool = window.list.pool_slot;
    slot = window.list.ot_slot;
    window.set_rect(0x12345, -3, 70000, 40);  // kept to 16 bits
    EXPECT_EQ(window.x, 0x2345);
    EXPECT_EQ(window.y, -3);
    EXPECT_EQ(window.width, static_cast<std::int16_t>(70000 & 0xFFFF));
  }
  // The destructor gave both back.
  EXPECT_EQ(psyq::packet_pool_claim(16), pool);
  EXPECT_EQ(psyq::ot_slot_claim(1), slot);
}

// ---- The framed window ----

TEST_F(WindowTest, FramedWindowPacketsInDrawingOrder) {
  use_border_image();
  const std::array<std::uint32_t, 4> colours{0x102030, 0x405060, 0x708090, 0xA0B0C0};
  for (std::size_t i = 0; i < 4; ++i) {
    for (std::size_t b = 0; b < 4; ++b)
      header_.bytes[48 + 4 * i + b] = static_cast<std::uint8_t>(colours[i] >> (8 * b));
  }
  Window window(128);
  window.set_rect(10, 20, 40, 56);
  begin(window);
  window.update();

  // 40 wide: no full horizontal piece, a 24-pixel remainder; 56 high: one full vertical piece (off 0 < 9)
  // and an 8-pixel remainder.
  const std::uint32_t sprite = 0x65808080u;
  const std::uint32_t corner = 0x75808080u;
  const std::vector<Words> expected{
      Mode(1, 0),
      ShadedQuad(0x3A, colours, {13, 48, 13, 48}, {22, 22, 74, 74}),
      Mode(0, 15),
      {sprite, Xy(42, 60), 0x7F813828u, Xy(8, 8)},   // right remainder (u 40, v 56)
      {sprite, Xy(10, 60), 0x7F813800u, Xy(8, 8)},   // left remainder
      {sprite, Xy(42, 28), 0x7F813828u, Xy(8, 32)},  // right piece
      {sprite, Xy(10, 28), 0x7F813800u, Xy(8, 32)},  // left piece
      {sprite, Xy(18, 68), 0x7F815808u, Xy(24, 8)},  // bottom remainder (u 8, v 88)
      {sprite, Xy(18, 20), 0x7F813008u, Xy(24, 8)},  // top remainder (u 8, v 48)
      {corner, Xy(42, 68), 0x7F815028u},             // corner 3 (u 40, v 80)
      {corner, Xy(10, 68), 0x7F815800u},             // corner 2
      {corner, Xy(42, 20), 0x7F813028u},             // corner 1
      {corner, Xy(10, 20), 0x7F813000u},             // corner 0
  };
  EXPECT_EQ(Linked(window.list), expected);
}

TEST_F(WindowTest, FrameEdgePiecesFollowTheSize) {
  struct Case {
    int width, height;
    std::vector<std::pair<int, int>> top;   // (x, width) of the top pieces, in the order added
    std::vector<std::pair<int, int>> left;  // (y, height) of the left pieces
  };
  const int x = 100;
  const int y = 50;
  const std::vector<Case> cases{
      {40, 40, {{108, 24}}, {{58, 24}}},
      {48, 48, {{108, 32}}, {{58, 32}}},  // (48 - 16) remainder 32 is 0: no remainder piece
      {80, 16, {{108, 32}, {140, 32}}, {}},
      {232,
       60,
       {{108, 32}, {140, 32}, {172, 32}, {204, 32}, {236, 32}, {268, 32}, {300, 24}},  // remainder ends at x + 224
       {{58, 32}, {90, 12}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    Window window(512);
    window.set_rect(x, y, c.width, c.height);
    begin(window);
    window.draw_frame();
    std::vector<std::pair<int, int>> top;
    std::vector<std::pair<int, int>> bottom;
    std::vector<std::pair<int, int>> left;
    std::vector<std::pair<int, int>> right;
    const std::vector<Words> packets = Linked(window.list);
    for (auto p = packets.rbegin(); p != packets.rend(); ++p) {
      if ((*p)[0] >> 24 != 0x65) continue;
      const int px = static_cast<std::int16_t>((*p)[1] & 0xFFFF);
      const int py = static_cast<std::int16_t>((*p)[1] >> 16);
      const int w = static_cast<int>((*p)[3] & 0xFFFF);
      const int h = static_cast<int>((*p)[3] >> 16);
      const int v = static_cast<int>(((*p)[2] >> 8) & 0xFF);
      const int u = static_cast<int>((*p)[2] & 0xFF);
      EXPECT_EQ((*p)[2] >> 16, kBorderClut);
      if (v == 48) top.emplace_back(px, w);
      if (v == 88) {
        bottom.emplace_back(px, w);
        EXPECT_EQ(py, y + c.height - 8);
      }
      if (v == 56 && u == 0) left.emplace_back(py, h);
      if (v == 56 && u == 40) {
        right.emplace_back(py, h);
        EXPECT_EQ(px, x + c.width - 8);
      }
    }
    EXPECT_EQ(top, c.top);
    EXPECT_EQ(bottom, c.top);
    EXPECT_EQ(left, c.left);
    EXPECT_EQ(right, c.left);
  }
}

class HookedWindow : public Window {
 public:
  HookedWindow() : Window(128) {}
  void frame_hook() override { emit(std::array<std::uint32_t, 1>{0xDEADBEEF}); }
};

TEST_F(WindowTest, FrameHookRunsBetweenBorderAndBackground) {
  HookedWindow window;
  window.set_rect(0, 0, 48, 48);
  begin(window);
  window.update();
  const std::vector<Words> packets = Linked(window.list);
  ASSERT_GE(packets.size(), 4u);
  EXPECT_EQ(packets[0], Mode(1, 0));
  EXPECT_EQ(packets[1][0] >> 24, 0x3Au);
  EXPECT_EQ(packets[2], Words{0xDEADBEEF});
  EXPECT_EQ(packets[3], Mode(0, 15));
}

// ---- Clip, shade and backdrops ----

TEST_F(WindowTest, ClipAndScreenAreaFollowTheDisplay) {
  struct Case {
    int x, y, width, height, display_y;
    Words area;
  };
  const std::vector<Case> cases{
      {20, 30, 100, 60, 0, Area(28, 34, 84, 52)},    {20, 30, 100, 60, 240, Area(28, 274, 84, 52)},
      {200, 30, 200, 60, 0, Area(208, 34, 112, 52)},  // past the right edge: 312 - x wide
      {228, 30, 100, 60, 0, Area(236, 34, 84, 52)},   // x + width 328: still width - 16
      {229, 30, 100, 60, 0, Area(237, 34, 83, 52)},   // x + width 329: 312 - x
      {10, 184, 50, 60, 0, Area(18, 188, 34, 52)},    // y + height 244: still height - 8
      {10, 185, 50, 60, 0, Area(18, 189, 34, 51)},    // y + height 245: 236 - y
      {-9, -5, 100, 60, 0, Area(0, 0, 84, 52)},       // past the left and top edges: clipped from the edge
      {-8, -4, 100, 60, 0, Area(0, 0, 84, 52)},       // x + 8 = 0, y + 4 = 0
      {10, 200, 50, 60, 0, Area(18, 204, 34, 36)},    // past the bottom: 236 - y high
      {10, 20, 12, 4, 0, Area(18, 24, 0, 0)},         // negative sizes become 0
      {320, 20, 50, 40, 0, Area(328, 24, 0, 32)},     // wholly off to the right
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " " << c.width << "x" << c.height);
    psyq::frame_buffers().area_y[0] = psyq::frame_buffers().area_y[1] = c.display_y;
    Window window(16);
    window.set_rect(c.x, c.y, c.width, c.height);
    begin(window);
    window.push_clip();
    window.push_screen_area();
    EXPECT_EQ(Linked(window.list), (std::vector<Words>{Area(0, c.display_y, 320, 240), Mode(0, 31), c.area}));
  }
}

TEST_F(WindowTest, ShadePanelDarkensTowardsTheInside) {
  Window window(128);
  window.set_rect(10, 20, 100, 50);
  begin(window);
  window.draw_shade();
  const std::uint32_t g = 0x808080;
  const std::vector<Words> expected{
      Mode(1, 64),
      ShadedQuad(0x3A, {0, 0, g, g}, {10, 110, 18, 94}, {70, 70, 54, 54}),   // bottom
      ShadedQuad(0x3A, {0, 0, g, g}, {110, 110, 94, 94}, {20, 70, 28, 54}),  // right
      ShadedQuad(0x3A, {0, 0, g, g}, {10, 110, 18, 94}, {20, 20, 28, 28}),   // top
      ShadedQuad(0x3A, {0, 0, g, g}, {10, 10, 18, 18}, {20, 70, 28, 54}),    // left
      ShadedQuad(0x3A, {g, g, g, g}, {18, 94, 18, 94}, {28, 28, 54, 54}),    // inner
  };
  EXPECT_EQ(Linked(window.list), expected);
}

TEST_F(WindowTest, BackdropKindsColourTheCorners) {
  struct Case {
    BackdropKind kind;
    std::array<std::uint32_t, 4> colours;
  };
  const std::vector<Case> cases{
      {BackdropKind::kA, {0x606000, 0x303000, 0x000000, 0x303000}},
      {BackdropKind::kB, {0x000000, 0x303000, 0x303000, 0x606000}},
      {BackdropKind::kC, {0x303000, 0x606000, 0x303000, 0x000000}},
  };
  for (const Case& c : cases) {
    DrawList list;
    ASSERT_TRUE(draw_list_claim(list, 256, 1));
    psyq::frame_flip();
    draw_list_begin_frame(list);
    push_backdrop(list, c.kind);
    EXPECT_EQ(Linked(list),
              (std::vector<Words>{Mode(1, 0), ShadedQuad(0x38, c.colours, {0, 320, 0, 320}, {0, 0, 240, 240})}));
    draw_list_release(list);
  }
}

TEST(ScaleColour, ScalesEachChannelAndClamps) {
  struct Case {
    std::uint32_t colour;
    std::int32_t k;
    std::uint32_t expected;
  };
  const std::vector<Case> cases{
      {0x808080, 128, 0x404040},
      {0x808080, 1024, 0xFFFFFF},
      {0x123456, 256, 0x123456},
      {0xFF000000, 256, 0},
      {0xFF123456, 256, 0x123456},  // the top byte is dropped
      {0x808080, 0, 0},
      {0x808080, -1, 0},
      {0x808080, -2048, 0},
      {0x030201, 128, 0x010100},  // floor(c x k / 256)
      {0x4000FF, 512, 0x8000FF},  // 510 clamps to 255
      {0x808080, 2047, 0xFFFFFF},
      {0x808080, 2048, 0},               // k x 16 wraps to -32,768
      {0x808080, 4096 + 256, 0x808080},  // k x 16 wraps to 4,096: as k 256
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scale_colour(c.colour, c.k), c.expected) << std::hex << c.colour << " k " << std::dec << c.k;
  }
}

// ---- Windows without packet memory ----

TEST_F(WindowTest, WindowWithoutPoolOrSlotDrawsNothing) {
  title::title_text().font = {1, 0, 0, 0, 1, 0, 0, 0, 4, 0, 0, 0, 0xFF, 0xFF};
  const std::vector<std::uint8_t> text{1, 1, 0};
  // Every pool taken: the window gets none and skips every primitive.
  for (int i = 0; i < psyq::kPacketPools; ++i) ASSERT_GE(psyq::packet_pool_claim(16), 0);
  {
    Window window(128);
    EXPECT_EQ(window.list.pool_slot, -1);
    window.set_rect(0, 0, 100, 100);
    begin(window);
    window.update();
    window.draw_shade();
    window.push_clip();
    window.draw_text(0, 0, text, 0x8001);
    EXPECT_TRUE(Linked(window.list).empty());
  }
  psyq::frame_buffers_reset();
  // Every ordering-table slot taken: no entry to link at.
  for (int i = 0; i < psyq::kOtSlots; ++i) ASSERT_GE(psyq::ot_slot_claim(1), 0);
  Window window(128);
  EXPECT_EQ(window.list.ot_slot, -1);
  window.set_rect(0, 0, 100, 100);
  begin(window);
  EXPECT_EQ(window.list.ot, nullptr);
  window.update();
  window.draw_text(0, 0, text, 0);
}

TEST_F(WindowTest, FullPoolSkipsTheRestOfTheFrame) {
  Window roomy(512);
  roomy.set_rect(10, 10, 232, 120);
  begin(roomy);
  roomy.update();
  const std::vector<Words> whole = Linked(roomy.list);

  Window tiny(1);  // room for a few packets only
  tiny.set_rect(10, 10, 232, 120);
  draw_list_begin_frame(tiny.list);
  tiny.update();
  const std::vector<Words> part = Linked(tiny.list);
  ASSERT_FALSE(part.empty());
  ASSERT_LT(part.size(), whole.size());
  // What fitted is whole packets of the full frame, in the same order.
  std::size_t at = 0;
  for (const Words& packet : part) {
    while (at < whole.size() && whole[at] != packet) ++at;
    ASSERT_LT(at, whole.size()) << "a packet the full frame does not have";
    ++at;
  }
}

}  // namespace
}  // namespace kv::game
