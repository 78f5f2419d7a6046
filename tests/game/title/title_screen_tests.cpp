// Tests of the title screen: the menu's answer to the pad, what it draws, and whole screens on a fixture disc
// driven by scripted buttons (a choice, and the attract mode of an idle title).
#include "game/title/title_screen.h"

#include <gtest/gtest.h>

#include <vector>

#include "game/title/boot_opening.h"
#include "game/title/title_program.h"
#include "psyq/frame_buffers.h"
#include "runtime/host/controller.h"
#include "runtime/host/program_loop.h"
#include "runtime/host/runtime.h"
#include "tests/game/title/title_test_support.h"
#include "tests/support/image_block_builder.h"

namespace kv::game::title {
namespace {

using pad_button::kCross;
using pad_button::kDown;
using pad_button::kStart;
using pad_button::kUp;

// The packets of a draw list's entry in drawing order (the list links at the head, so this is reversed).
std::vector<const psyq::GpuPacket*> linked(const DrawList& list) {
  std::vector<const psyq::GpuPacket*> out;
  for (const psyq::GpuPacket* p = list.ot != nullptr ? list.ot->next : nullptr; p != nullptr; p = p->next) {
    if (p->count != 0) out.push_back(p);
  }
  return out;
}

TEST(TitleScreen, MenuAnswersThePad) {
  struct Case {
    const char* name;
    int cursor;
    std::uint16_t pressed;
    std::uint16_t repeat;
    int card_state;
    TitleMenuAction action;
    int cursor_after;
    int idle_after;
    bool fading;
  };
  const Case cases[] = {
      {"down moves", 0, kDown, kDown, 0, TitleMenuAction::kMoved, 1, kTitleIdleFrames, false},
      {"up at the top stays but delays the attract mode", 0, kUp, kUp, 0, TitleMenuAction::kNone, 0, kTitleIdleFrames,
       false},
      {"down at the bottom stays", 2, 0, kDown, 0, TitleMenuAction::kNone, 2, kTitleIdleFrames, false},
      {"cross on New Game", 0, kCross, 0, 0, TitleMenuAction::kConfirmed, 0, 0, true},
      {"start on the sound test", 2, kStart, 0, 3, TitleMenuAction::kConfirmed, 2, 0, true},
      {"Load without a ready card is refused", 1, kCross, 0, 3, TitleMenuAction::kNone, 1, 0, false},
      {"Load while the card is unknown is refused", 1, kStart, 0, 0, TitleMenuAction::kNone, 1, 0, false},
      {"Load with an empty ready card", 1, kCross, 0, 1, TitleMenuAction::kConfirmed, 1, 0, true},
      {"Load with a save", 1, kCross, 0, 2, TitleMenuAction::kConfirmed, 1, 0, true},
      {"a held button without a repeat does nothing", 1, 0, 0, 2, TitleMenuAction::kNone, 1, 0, false},
  };
  for (const Case& c : cases) {
    TitleMenuState s;
    s.cursor = c.cursor;
    EXPECT_EQ(title_menu_input(s, c.pressed, c.repeat, c.card_state), c.action) << c.name;
    EXPECT_EQ(s.cursor, c.cursor_after) << c.name;
    EXPECT_EQ(s.idle, c.idle_after) << c.name;
    EXPECT_EQ(s.fading, c.fading) << c.name;
    EXPECT_EQ(s.restore, !c.fading) << c.name;
    if (c.fading) {
      EXPECT_EQ(s.result, c.cursor) << c.name;
    }
  }
}

TEST(TitleScreen, ItemsFadeInOverSixFrames) {
  TitleMenuState s;
  std::vector<int> levels;
  for (int i = 0; i < 8; ++i) {
    title_menu_input(s, 0, 0, 0);
    levels.push_back(s.level);
  }
  EXPECT_EQ(levels, (std::vector<int>{48, 64, 80, 96, 112, 128, 128, 128}));
  EXPECT_EQ(s.tint, 7680 + 6 * 3840);
}

TEST(TitleScreen, UnderlineColourPacksTintAndLevel) {
  struct Case {
    int tint, level;
    std::uint32_t colour;
  };
  const Case cases[] = {
      {7680, 32, 0x3C0804},  // blue 0x3C from the tint, green from level << 6, red (level << 4) >> 7
      {30720, 128, 0xF02010},
      {0, 0, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(title_underline_colour(c.tint, c.level), c.colour) << c.tint;
}

class TitleScreenDraw : public TitleTest {
 protected:
  void TearDown() override {
    draw_list_release(list_);
    psyq::frame_buffers_reset();
    TitleTest::TearDown();
  }
  DrawList list_;
};

TEST_F(TitleScreenDraw, ItemsUseTheCardColoursAndTheLowPage) {
  psyq::frame_buffers_reset();
  ASSERT_TRUE(draw_list_claim(list_, kTitlePoolBytes, 1));
  psyq::frame_flip();
  draw_list_begin_frame(list_);
  TitleMenuState s;
  s.cursor = 2;
  s.level = 64;
  s.rects = {TitleMenuRect{0, 0, 100, 20}, TitleMenuRect{10, 30, 70, 50}, TitleMenuRect{-4, 260, 96, 280}};
  title_menu_draw(s, list_, 3);
  const std::vector<const psyq::GpuPacket*> packets = linked(list_);
  // Drawing order is reversed: the underline of item 2, item 2, item 1, item 0.
  ASSERT_EQ(packets.size(), 4u);
  const std::uint32_t* line = psyq::packet_words(packets[0]);
  EXPECT_EQ(line[0], gpu_command(0x40, title_underline_colour(7680, 64)));
  EXPECT_EQ(line[1], gpu_xy(270, 404));
  EXPECT_EQ(line[2], gpu_xy(370, 404));
  struct Expected {
    int x, y;
    std::uint32_t uv0, uv1;
  };
  const Expected expected[] = {
      {270, 384, gpu_uv(-4, 4, 0x7880), gpu_uv(96, 4, 0x9A)},    // highlighted, from row 256 of the labels
      {290, 352, gpu_uv(10, 30, 0x7900), gpu_uv(70, 30, 0x8A)},  // Load without a ready card: disabled colours
      {270, 320, gpu_uv(0, 0, 0x7840), gpu_uv(100, 0, 0x8A)},
  };
  for (std::size_t k = 0; k < 3; ++k) {
    const std::uint32_t* w = psyq::packet_words(packets[k + 1]);
    EXPECT_EQ(w[0], 0x2C404040u) << k;
    EXPECT_EQ(w[1], gpu_xy(expected[k].x, expected[k].y)) << k;
    EXPECT_EQ(w[2], expected[k].uv0) << k;
    EXPECT_EQ(w[4], expected[k].uv1) << k;
  }
}

TEST_F(TitleScreenDraw, MenuRectanglesComeFromTheTitleImage) {
  EXPECT_EQ(title_menu_rects()[1].right, 0);  // no image: empty items
  kv::test::ConsoleImageBuilder image = title_image(kTitleMenuRectsAddress + 24);
  image.put_u16(kTitleMenuRectsAddress + 8, 0xFFF0).put_u16(kTitleMenuRectsAddress + 10, 300);
  image.put_u16(kTitleMenuRectsAddress + 12, 80).put_u16(kTitleMenuRectsAddress + 14, 320);
  use_title_image(image);
  const auto rects = title_menu_rects();
  EXPECT_EQ(rects[1].left, -16);
  EXPECT_EQ(rects[1].top, 300);
  EXPECT_EQ(rects[1].right, 80);
  EXPECT_EQ(rects[1].bottom, 320);
  EXPECT_EQ(rects[0].right, 0);
}

// ---- Whole screens ----

class TitleScreenRun : public TitleTest {
 protected:
  void SetUp() override {
    TitleTest::SetUp();
    kv::test::DiscRecipe fixture = kv::test::MakeGameDiscRecipe(0, 1);
    fixture.entries[kTitlePictureEntry] = kv::test::BuildImageBlockEntry(
        {kv::test::MakeImageBlock(1, 8, 8, 256, 1), kv::test::MakeImageBlock(1, 8, 8, 256, 2),
         kv::test::MakeImageBlock(1, 8, 8, 256, 3), kv::test::MakeImageBlock(1, 8, 8, 256, 4)});
    fixture.entries[kSoundTestDataEntry] = std::vector<std::uint8_t>(2048, 13);
    for (int i = 0; i < 3; ++i) fixture.entries[kNewGameDataEntry + i] = std::vector<std::uint8_t>(2048, 14 + i);
    disc_ = kv::test::OpenBuiltDisc(fixture);
    ASSERT_TRUE(disc_->archive_open);
    new_game_context(false, &disc_->archive);
    title_context().game = game_context();
    title_context().title_picture = load_entry_into(game_context()->loader, kTitlePictureEntry);
    title_object_init(object_);
    runtime::runtime_instance().frame_limit = 4000;
  }
  void TearDown() override {
    object_.draw = DrawList{};
    psyq::frame_buffers_reset();
    game_context_reset();
    kept_sound_buffers_reset();
    TitleTest::TearDown();
  }

  TitleObject object_;
};

TEST_F(TitleScreenRun, ScriptedButtonsChooseAnItemAndItsDataIsRead) {
  struct Case {
    const char* name;
    std::map<std::uint64_t, std::uint16_t> pad;
    int result;
  };
  const Case cases[] = {
      {"cross at once", {{10, kCross}, {11, 0}}, kTitleNewGame},
      {"down, refused Load, down, cross",
       {{10, kDown}, {11, 0}, {20, kCross}, {21, 0}, {30, kDown}, {31, 0}, {40, kStart}, {41, 0}},
       kTitleSoundTest},
  };
  for (const Case& c : cases) {
    runtime::Runtime& rt = runtime::runtime_instance();
    title_context().new_game_data.clear();
    title_context().sound_test_data.clear();
    std::map<std::uint64_t, std::uint16_t> pad;
    for (const auto& [at, buttons] : c.pad) pad[rt.vblank_count + at] = buttons;
    rt.scripted_pad = pad;
    const std::uint64_t start = rt.vblank_count;
    EXPECT_EQ(title_screen(object_), c.result) << c.name;
    // The fade-out from level 128 in steps of 8 follows the choice.
    EXPECT_GE(rt.vblank_count - start, 16u) << c.name;
    EXPECT_FALSE(psyq::display_enabled()) << c.name;
    if (c.result == kTitleNewGame) {
      ASSERT_EQ(title_context().new_game_data.size(), 3u * 2048) << c.name;
      EXPECT_EQ(title_context().new_game_data[2048], 15) << c.name;
    } else {
      ASSERT_EQ(title_context().sound_test_data.size(), 2048u) << c.name;
      EXPECT_EQ(title_context().sound_test_data[0], 13) << c.name;
    }
  }
}

TEST_F(TitleScreenRun, AnIdleTitleShowsTheAttractMovieAfter2400DiscOneFrames) {
  runtime::Runtime& rt = runtime::runtime_instance();
  const std::uint64_t start = rt.vblank_count;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(title_screen(object_), kTitleAttractShown);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_GE(rt.vblank_count - start, static_cast<std::uint64_t>(kTitleAttractAfter));
  EXPECT_LT(rt.vblank_count - start, static_cast<std::uint64_t>(kTitleAttractAfter + 40));
  EXPECT_NE(log.find("[movie] cannot read entry 4563"), std::string::npos);
}

// A confirm that lands on the frame where the idle title would start its attract fade is the player's choice:
// the chosen screen's data is read and the title returns it, never the attract movie with the choice dropped.
// The presses cover the frames around the 2,400th one with Disc 1 in; each run either took the press (New Game,
// its data read) or had already begun the attract fade (no data read), never both.
TEST_F(TitleScreenRun, AConfirmOnTheAttractFrameIsNotLost) {
  runtime::Runtime& rt = runtime::runtime_instance();
  int chosen = 0;
  int attract = 0;
  for (std::uint64_t at = 2394; at <= 2402; ++at) {
    title_context().new_game_data.clear();
    rt.frame_limit = rt.vblank_count + 4000;
    rt.scripted_pad = {{rt.vblank_count + at, kCross}, {rt.vblank_count + at + 1, 0}};
    const int result = title_screen(object_);
    const bool data_read = !title_context().new_game_data.empty();
    EXPECT_EQ(result, data_read ? kTitleNewGame : kTitleAttractShown) << "press at vblank " << at;
    (data_read ? chosen : attract) += 1;
  }
  EXPECT_GT(chosen, 0);
  EXPECT_GT(attract, 0);
}

}  // namespace
}  // namespace kv::game::title
