// Tests of the action prompt and the choice highlight: the packets they link into the field's ordering table,
// the bobbing arrow, the underlines' slide after a change of option and the bounds of the choice cache.
#include "game/field/text/action_prompt.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "game/field/core/field_context.h"
#include "game/field/core/field_tasks.h"
#include "game/field/script/script_vm.h"
#include "game/field/script/vm_services.h"
#include "game/field/text/msg_system.h"
#include "psyq/gpu_library.h"
#include "runtime/base/log.h"
#include "runtime/host/game_blocks.h"
#include "runtime/host/runtime.h"
#include "tests/game/field/packet_words.h"

namespace kv::game::field {
namespace {

class OverlayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime::warn_once_reset();
    field_context_reset_for_tests();
    field_tasks_reset();
    vm_services_reset_for_tests();
    msg_windows_free(-1);
    header_ = std::make_unique<GameHeaderBlock>();
    state_ = std::make_unique<FieldStateBlock>();
    field_context().header_block = BlockView{header_->bytes};
    bind_field_state_views(*state_);
    new_frame();
  }
  void TearDown() override {
    field_render_context_destroy();
    msg_windows_free(-1);
    field_context_reset_for_tests();
    runtime::warn_once_reset();
  }

  /// A render context with fresh, empty ordering tables.
  static void new_frame() {
    FieldRenderContext& render = field_render_context_create();
    render.init();
    render.flip();
  }

  /// The packets linked into an ordering-table entry, head first.
  static std::vector<Packet> packets(int slot) {
    const std::vector<psyq::GpuPacket>& table = field_render_context()->current_buffer->ot_main;
    std::vector<Packet> out;
    for (const psyq::GpuPacket* p = table[static_cast<std::size_t>(slot)].next; p != nullptr; p = p->next) {
      const std::uint32_t* words = psyq::packet_words(p);
      out.emplace_back(words, words + p->count);
    }
    return out;
  }

  std::unique_ptr<GameHeaderBlock> header_;
  std::unique_ptr<FieldStateBlock> state_;
};

TEST_F(OverlayTest, PromptWithoutUiDataBuildsFourPacketsOfEmptySprites) {
  // The field holds no UI sprite record: the panel and arrow rectangles are zero (W = 0, sizes 0), the glyph
  // is 16 x 16 at its column. The new game's second action is 0x80 (bit 7): icon column 32.
  field_context().header_block.set_u16(6, 0x0080);
  draw_action_prompt();
  const std::vector<Packet> list = packets(kOtSlotActionPrompt);
  ASSERT_EQ(list.size(), 4u);
  // The two-word mode packet: page (384, 256), 4-bit, mode 0, dithered; no texture window.
  EXPECT_EQ(list[0], (Packet{0xE1000216u, 0xE2000000u})) << "the draw mode is processed first";
  const Packet& glyph = list[1];
  const Packet& arrow = list[2];
  const Packet& panel = list[3];
  EXPECT_EQ(panel[0] >> 24, 0x67u);
  EXPECT_EQ(lo16(panel[1]), 304);
  EXPECT_EQ(hi16(panel[1]), 20);
  EXPECT_EQ(panel[3], 0u) << "zero size";
  EXPECT_EQ(hi16(panel[2]), 0x7FC7);
  EXPECT_EQ(arrow[0] >> 24, 0x65u);
  EXPECT_EQ(lo16(arrow[1]), 291);
  EXPECT_EQ(arrow[3], 0u);
  EXPECT_EQ(hi16(arrow[2]), 0x7FC6);
  EXPECT_EQ(glyph[0] >> 24, 0x65u);
  EXPECT_EQ(glyph[1], (24u << 16) | 288u);
  EXPECT_EQ(glyph[2] & 0xFF, 32u) << "the icon column of button bit 7";
  EXPECT_EQ(hi16(glyph[2]), 0x7FC6);
  EXPECT_EQ(glyph[3], (16u << 16) | 16u);
}

TEST_F(OverlayTest, PromptGlyphShowsTheIconOfTheButtonThePlayerAssignedToTheSecondAction) {
  // The game header's button words hold one of the eight face and shoulder buttons (bits 0-7); the glyph
  // column follows the button sheet's icon order: 96, 112, 64, 80, 16, 0, 48, 32 for bits 0 to 7. A mask no
  // header holds (a d-pad or start bit, two bits at once) shows column 0.
  struct Case {
    std::uint16_t mask;
    std::uint32_t column;
  };
  const Case cases[] = {{0x0001, 96}, {0x0002, 112}, {0x0004, 64}, {0x0008, 80}, {0x0010, 16}, {0x0020, 0},
                        {0x0040, 48}, {0x0080, 32},  {0x0800, 0},  {0x0100, 0},  {0x0003, 0}};
  for (const Case& c : cases) {
    new_frame();
    field_context().header_block.set_u16(6, c.mask);
    draw_action_prompt();
    const std::vector<Packet> list = packets(kOtSlotActionPrompt);
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[1][2] & 0xFF, c.column) << c.mask;
  }
}

TEST_F(OverlayTest, PromptArrowSitsLowSixteenFramesOfEveryFortyEight) {
  struct Case {
    std::uint64_t frame;
    int arrow_y;
    int glyph_v;
  };
  const Case cases[] = {{0, 11, 0}, {15, 11, 0}, {16, 16, 16}, {47, 16, 16}, {48, 11, 0}, {64, 16, 16}};
  for (const Case& c : cases) {
    new_frame();
    field_context().vblank_base = runtime::runtime_instance().vblank_count - c.frame;
    draw_action_prompt();
    const std::vector<Packet> list = packets(kOtSlotActionPrompt);
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(hi16(list[2][1]), c.arrow_y) << c.frame;
    EXPECT_EQ((list[1][2] >> 8) & 0xFF, static_cast<std::uint32_t>(c.glyph_v)) << c.frame;
  }
}

TEST_F(OverlayTest, NothingIsDrawnWithoutARenderContext) {
  field_render_context_destroy();
  draw_action_prompt();
  ScriptCtx ctx;
  draw_choice_highlight(ctx);
  SUCCEED();
}

class ChoiceTest : public OverlayTest {
 protected:
  void SetUp() override {
    OverlayTest::SetUp();
    system_ = std::make_unique<MsgSystem>();
    // A window at pixel (8, 16) with four lines.
    ASSERT_EQ(msg_window_create(system_.get(), 1, 2, 20, 4, {}, 0), 1);
    MsgWindow* window = msg_window(0);
    ASSERT_EQ(window->lines.size(), 4u);
    // Four laid-out lines, each revealed to one glyph ending 100, 80, 60 and 40 pixels in.
    for (std::size_t i = 0; i < 4; ++i) {
      MsgLine& line = window->lines[i];
      line.height = kMsgLineHeight;
      line.revealed = 1;
      line.glyph_ends[1] = static_cast<std::int16_t>(100 - 20 * i);
    }
    ctx_ = std::make_unique<ScriptCtx>();
    ctx_->wait_arg = 0;
    ctx_->choice_first_line = 0;
    ctx_->choice_enabled.fill(1);
    ctx_->choice_highlight[0][0] = -1;  // a choice starts
  }
  void TearDown() override {
    ctx_.reset();
    system_.reset();
    OverlayTest::TearDown();
  }

  /// The y of window line i.
  static int line_y(int i) { return 16 + 8 + 13 * i; }

  std::unique_ptr<MsgSystem> system_;
  std::unique_ptr<ScriptCtx> ctx_;
};

TEST_F(ChoiceTest, AnOptionOfThreeLinesGetsThreeUnderlinesAndOneCursor) {
  ctx_->choice_enabled[1] = 3;
  ctx_->choice_cursor = 1;
  draw_choice_highlight(*ctx_);
  EXPECT_EQ(ctx_->choice_cache_count, 3);
  const std::vector<Packet> gold = packets(kOtSlotChoiceHighlight);
  const std::vector<Packet> black = packets(kOtSlotMessageWindows);
  ASSERT_EQ(gold.size(), 5u);  // draw mode, cursor, then the three gold lines
  ASSERT_EQ(black.size(), 3u);
  EXPECT_EQ(gold[0], (Packet{0xE1000216u, 0xE2000000u}));
  EXPECT_EQ(gold[1][0] >> 24, 0x65u);
  EXPECT_EQ(lo16(gold[1][1]), 16 - 2);
  EXPECT_EQ(hi16(gold[1][1]), line_y(1) + 3) << "the cursor stands at the option's first line";
  EXPECT_EQ(hi16(gold[1][2]), 0x7FC4);
  for (int k = 0; k < 3; ++k) {
    // Packets come head first: the last line drawn is first in the list.
    const Packet& line = gold[static_cast<std::size_t>(4 - k)];
    const int under = line_y(1 + k) + 13;
    const int width = 100 - 20 * (1 + k);
    EXPECT_EQ(line[0], 0x4018D8F0u) << k;
    EXPECT_EQ(line[1], static_cast<std::uint32_t>(((under - 1) << 16) | (16 + 14))) << k;
    EXPECT_EQ(line[2], static_cast<std::uint32_t>(((under - 1) << 16) | (16 + width))) << k;
    const Packet& shadow = black[static_cast<std::size_t>(2 - k)];
    EXPECT_EQ(shadow[0], 0x40000000u) << k;
    EXPECT_EQ(shadow[1], static_cast<std::uint32_t>((under << 16) | (16 + 15))) << k;
  }
}

TEST_F(ChoiceTest, AHiddenOptionTakesNoLineSoTheNextOptionSitsDirectlyBelow) {
  ctx_->choice_enabled[1] = 0;  // option 1 is not shown
  ctx_->choice_cursor = 2;
  draw_choice_highlight(*ctx_);
  // first = 1 + 0: option 2 is window line 1, 80 pixels revealed.
  const std::vector<Packet> gold = packets(kOtSlotChoiceHighlight);
  ASSERT_EQ(gold.size(), 3u);  // draw mode, cursor, one gold line
  EXPECT_EQ(hi16(gold[1][1]), line_y(1) + 3);
  EXPECT_EQ(gold[2][1], static_cast<std::uint32_t>(((line_y(1) + 12) << 16) | (16 + 14)));
  EXPECT_EQ(gold[2][2], static_cast<std::uint32_t>(((line_y(1) + 12) << 16) | (16 + 80)));
}

TEST_F(ChoiceTest, UnderlinesFollowAChangeOfOptionAfterTheSlide) {
  struct Case {
    int frames_per_tick;
    int frames_with_old_underline;
  };
  for (const Case& c : {Case{1, 4}, Case{2, 2}, Case{3, 2}, Case{4, 1}}) {
    SetUp();
    field_context().frames_this_tick = c.frames_per_tick;
    ctx_->choice_cursor = 0;
    draw_choice_highlight(*ctx_);
    ASSERT_EQ(ctx_->choice_highlight[0][1], line_y(0));
    ctx_->choice_cursor = 2;
    int old_frames = 0;
    for (int frame = 0; frame < 10 && ctx_->choice_highlight[0][1] == line_y(0); ++frame) {
      new_frame();
      draw_choice_highlight(*ctx_);
      const std::vector<Packet> gold = packets(kOtSlotChoiceHighlight);
      ASSERT_EQ(gold.size(), 3u);
      EXPECT_EQ(hi16(gold[1][1]), line_y(2) + 3) << "the cursor moves at once";
      if (ctx_->choice_highlight[0][1] == line_y(0)) ++old_frames;
    }
    EXPECT_EQ(old_frames, c.frames_with_old_underline) << c.frames_per_tick << " frames a tick";
    EXPECT_EQ(ctx_->choice_highlight[0][1], line_y(2));
    TearDown();
  }
}

TEST_F(ChoiceTest, CursorAndOptionSizeFromTheScriptStayInsideTheCache) {
  for (int cursor : {-1, kChoiceLines, 0x7FFF}) {
    ctx_->choice_cursor = static_cast<std::int16_t>(cursor);
    draw_choice_highlight(*ctx_);
    EXPECT_TRUE(packets(kOtSlotChoiceHighlight).empty()) << cursor;
  }
  ctx_->choice_cursor = kChoiceLines - 1;
  ctx_->choice_enabled[kChoiceLines - 1] = 300;
  draw_choice_highlight(*ctx_);
  EXPECT_EQ(ctx_->choice_cache_count, kChoiceLines);

  ctx_->wait_arg = 7;  // no such window
  new_frame();
  draw_choice_highlight(*ctx_);
  EXPECT_TRUE(packets(kOtSlotChoiceHighlight).empty());
}

}  // namespace
}  // namespace kv::game::field

