// Tests of the battle message window's hand-over: a new message cutting a slide-in short, the queued message
// opening (sized by its own width) once the first has slid past row 231, and an empty queued message.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "disc/release.h"
#include "game/battle/core/battle_globals.h"
#include "game/battle/hud/battle_windows.h"
#include "game/battle/hud/message_window.h"
#include "tests/support/battle/battle_data_builder.h"
#include "tests/support/battle/battle_program_image.h"
#include "tests/support/battle/battle_scene.h"

namespace kv::game::battle {
namespace {

class MessageWindowSlideTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::ResetBattleScene();
    disc::release_reset();
    test::BattleProgramImage image;
    image.math_tables();
    disc_ = test::InstallBattleProgramImage(image);
    battle_globals().game_header = header_.data();
    // Glyph 1 is 5 wide, glyph 2 is 4 wide: message 30 (glyphs 1, 2) is 9 wide, message 31 (glyph 1 four times)
    // 20 wide, message 32 is empty.
    test::BattleFontRecipe font;
    font.height = 12;
    font.widths = {5, 4};
    font.rows = {{0x8000}, {0x8000}};
    battle_globals().glyph_block = test::BuildBattleFont(font);
    battle_globals().message_block = test::BuildBattleMessages({{30, {1, 2}}, {31, {1, 1, 1, 1}}, {32, {}}});
    battle_globals().state = kStateFight;
    battle_globals().flags = 0;
    text_buffer_clear();
  }
  void TearDown() override {
    destroy_message_window();
    disc::release_reset();
    test::ClearBattleProgramImage();
  }
  static void frame(std::int32_t ticks) {
    battle_globals().ticks = ticks;
    test::ClearWindowLists();
    message_window()->draw();
  }

  std::unique_ptr<test::BuiltDisc> disc_;
  std::array<std::uint8_t, 672> header_{};
};

TEST_F(MessageWindowSlideTest, ANewMessageCutsTheSlideInAndOpensOnceTheFirstHasSlidOut) {
  show_battle_message(30);
  MessageWindow* w = message_window();
  ASSERT_NE(w, nullptr);
  frame(2);  // 226, sliding in
  show_battle_message(32);
  show_battle_message(31);  // replaces the queued 32
  EXPECT_EQ(w->phase, 2);
  EXPECT_EQ(w->queued, 31);
  EXPECT_EQ(w->message, 30);
  frame(1);  // 229: not yet past 231
  ASSERT_EQ(message_window(), w);
  EXPECT_EQ(w->y, 229);
  frame(1);  // 232: past 231, so it closes and message 31 opens in a new window at the bottom edge
  MessageWindow* next = message_window();
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->message, 31);
  EXPECT_EQ(next->phase, 0);
  EXPECT_EQ(next->queued, 0);
  EXPECT_EQ(next->y, 232);
  // Width 20 + 24 = 44, x = 160 - 22 = 138.
  EXPECT_EQ(next->width, 44);
  EXPECT_EQ(next->x, 138);
}

TEST_F(MessageWindowSlideTest, AnEmptyMessageQueuedBehindAnotherLeavesNoWindow) {
  show_battle_message(30);
  show_battle_message(32);
  message_window()->phase = 2;
  message_window()->y = 229;
  frame(1);
  EXPECT_EQ(message_window(), nullptr);
}

}  // namespace
}  // namespace kv::game::battle
