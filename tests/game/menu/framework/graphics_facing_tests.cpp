// Which way an animated menu graphic faces: animations 1 to 5 of every group of twelve are drawn mirrored, the
// others as the sprite is stored (the cell's own mirror flag turns either way again).
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <vector>

#include "game/menu/framework/graphics_cache.h"
#include "game/menu/framework/menu_context.h"
#include "game/menu/framework/menu_task.h"
#include "psyq/frame_buffers.h"
#include "psyq/gpu_library.h"
#include "runtime/base/log.h"
#include "tests/support/menu/graphics_block_builder.h"

namespace {

namespace menu = kv::game::menu;
namespace psyq = kv::psyq;

// Graphics 1 with patterns 36 to 47 (from 36 on the pattern is the animation number), each a held frame of one
// 4 x 1 sprite without offsets or anchor: drawn at x 100 it spans 100 to 104, mirrored 100 to 96.
class GraphicsFacingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    menu::graphics_cache_reset();
    menu::set_menu_extra_resources(nullptr);
    menu::menu_context_reset();
    psyq::gpu_state_reset();
    psyq::frame_buffers_reset();
    kv::runtime::warn_once_reset();
    draw_.pool = psyq::packet_pool_claim(8192);
    draw_.ot_slot = psyq::ot_slot_claim(menu::kWidgetOtCells);
    std::vector<std::uint8_t> patterns;
    for (std::uint8_t p = 36; p < 48; ++p) patterns.push_back(p);
    block_ = kv::test::BuildGraphicsBlock({{kv::test::MakeGraphicsEntry(1, 36, patterns)}});
    ranges_ = {std::span<const std::uint8_t>(block_)};
    menu::set_menu_extra_resources(&ranges_);
  }
  void TearDown() override {
    menu::set_menu_extra_resources(nullptr);
    menu::menu_context_reset();
    menu::graphics_cache_reset();
    psyq::frame_buffers_reset();
  }

  // The x of the quad's top-left and top-right vertices for a graphic of `animation` drawn at (100, 50).
  std::pair<int, int> drawn_x(int animation) {
    menu::graphics_cache_frame_start();
    draw_.ot = psyq::ot_clear(draw_.ot_slot);
    menu::AnimGraphic g;
    menu::anim_graphic_init(g);
    g.cache_slot = menu::graphics_cache_lookup(menu::kTextBoxCacheX0, menu::kTextBoxCacheY0, menu::kTextBoxCacheX1,
                                               menu::kTextBoxCacheY1);
    g.set(100, 50, 1, animation, 4096, 0, 0);
    g.draw(draw_, 4);
    menu::graphics_cache_release(g);
    const psyq::GpuPacket* next = draw_.ot[4].next;
    if (next == &draw_.ot[5]) return {-1, -1};
    const auto* packet = reinterpret_cast<const psyq::GpuPacketOf<9>*>(next);
    return {static_cast<std::int16_t>(packet->words[1] & 0xFFFF), static_cast<std::int16_t>(packet->words[3] & 0xFFFF)};
  }

  menu::WidgetDraw draw_;
  std::vector<std::uint8_t> block_;
  menu::MenuResourceRanges ranges_;
};

TEST_F(GraphicsFacingTest, AnimationsOneToFiveOfEachTwelveAreMirrored) {
  // 36 is 0 of its twelve, 37 to 41 are 1 to 5, 42 to 47 are 6 to 11.
  for (const int animation : {37, 38, 39, 40, 41}) {
    EXPECT_EQ(drawn_x(animation), (std::pair{100, 96})) << "animation " << animation << " faces the other way";
  }
  for (const int animation : {36, 42, 43, 44, 45, 46, 47}) {
    EXPECT_EQ(drawn_x(animation), (std::pair{100, 104})) << "animation " << animation << " faces as stored";
  }
}

}  // namespace
