// Tests of the options page: its value rules (combat mapping, wrapping, button swap, icon cells) and the page
// under a scripted pad: values stepped and committed, the button rows, the message-speed sample and the colour
// dialog with its preview.
#include "game/menu/camp/options_page.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <memory>
#include <vector>

#include "game/field/core/field_context.h"
#include "game/menu/framework/cursor.h"
#include "game/menu/framework/menu_context.h"
#include "game/menu/framework/menu_session.h"
#include "game/menu/framework/text_sprites.h"
#include "game/menu/framework/window_list.h"
#include "psyq/sound_driver.h"
#include "runtime/base/bytes.h"
#include "runtime/host/controller.h"
#include "runtime/host/game_blocks.h"
#include "runtime/host/game_context.h"
#include "tests/support/menu/camp_tables_builder.h"
#include "tests/support/menu/menu_builder.h"
#include "tests/support/menu/menu_harness.h"
#include "tests/support/menu/menu_test_fixtures.h"

namespace kv::game::menu {
namespace {

namespace pb = kv::game::pad_button;

// A new game's button assignment: confirm, cancel, third, fourth, page up, page down, previous, next.
constexpr std::array<std::uint16_t, 8> kNewGameButtons = {pb::kCross, pb::kCircle, pb::kTriangle, pb::kSquare,
                                                          pb::kL1,    pb::kR1,     pb::kL2,       pb::kR2};

// ---- Plain rules ----

TEST(OptionsRules, CombatSettingOneIsShownAndStoredInItsOwnOrder) {
  struct Case {
    int stored;
    int shown;
    int stored_back;
  };
  // A stored 3 or more shows as 0 and is written back as 2.
  const Case cases[] = {{0, 1, 0}, {1, 2, 1}, {2, 0, 2}, {3, 0, 2}, {255, 0, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    EXPECT_EQ(combat1_shown(c.stored), c.shown);
    EXPECT_EQ(combat1_stored(combat1_shown(c.stored)), c.stored_back);
  }
  // The inactive mark does not change the stored value.
  EXPECT_EQ(combat1_stored(static_cast<std::int16_t>(0x8001)), 0);
}

TEST(OptionsRules, ValuesWrapBothWaysAndKeepTheInactiveMark) {
  struct Case {
    std::uint16_t value;
    int d;
    int count;
    std::uint16_t result;
  };
  const Case cases[] = {
      {0, -1, 8, 7}, {7, 1, 8, 0}, {3, 1, 8, 4},  {0, -1, 3, 2},           {2, 1, 3, 0},
      {3, 1, 4, 0},  {1, 1, 2, 0}, {0, -1, 2, 1}, {0x8000, -1, 8, 0x8007}, {0x8007, 1, 8, 0x8000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.value << " " << c.d << " mod " << c.count);
    EXPECT_EQ(static_cast<std::uint16_t>(option_step(static_cast<std::int16_t>(c.value), c.d, c.count)), c.result);
  }
}

TEST(OptionsRules, ButtonIconCellFollowsTheSingleButtonBit) {
  struct Case {
    std::uint16_t word;
    int cell;
  };
  const Case cases[] = {{pb::kCircle, 0}, {pb::kCross, 1}, {pb::kTriangle, 2}, {pb::kSquare, 3},
                        {pb::kL1, 4},     {pb::kR1, 5},    {pb::kL2, 6},       {pb::kR2, 7},
                        {0, 0},           {0x0030, 0},     {pb::kStart, 0},    {pb::kUp, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(button_icon_cell(c.word), c.cell);
  }
}

TEST(OptionsRules, AssigningAButtonSwapsItWithTheActionThatHadIt) {
  struct Case {
    const char* name;
    int row;
    std::uint32_t pressed;
    bool changed;
    std::array<std::uint16_t, 8> words;
  };
  const Case cases[] = {
      {"square to the third action",
       2,
       pb::kSquare,
       true,
       {pb::kCross, pb::kCircle, pb::kSquare, pb::kTriangle, pb::kL1, pb::kR1, pb::kL2, pb::kR2}},
      {"cancel to confirm",
       0,
       pb::kCircle,
       true,
       {pb::kCircle, pb::kCross, pb::kTriangle, pb::kSquare, pb::kL1, pb::kR1, pb::kL2, pb::kR2}},
      {"its own button again", 0, pb::kCross, true, kNewGameButtons},
      {"the lowest of two",
       7,
       pb::kL2 | pb::kR2,
       true,
       {pb::kCross, pb::kCircle, pb::kTriangle, pb::kSquare, pb::kL1, pb::kR1, pb::kR2, pb::kL2}},
      {"a direction", 1, pb::kUp, false, kNewGameButtons},
      {"start", 1, pb::kStart, false, kNewGameButtons},
      {"select", 1, pb::kSelect, false, kNewGameButtons},
      {"a row past the eight", 8, pb::kSquare, false, kNewGameButtons},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::array<std::uint8_t, 16> header{};
    for (int i = 0; i < 8; ++i) runtime::store_u16le(header, 2 * static_cast<std::size_t>(i), kNewGameButtons[i]);
    EXPECT_EQ(assign_button(header, c.row, c.pressed), c.changed);
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(runtime::load_u16le(header, 2 * static_cast<std::size_t>(i)).value_or(0), c.words[i]) << i;
    }
  }
  std::array<std::uint8_t, 15> short_header{};
  EXPECT_FALSE(assign_button(short_header, 0, pb::kSquare));
}

// ---- The page ----

constexpr std::uint32_t kBoxX = 120;
constexpr std::uint32_t kBoxY = 40;

// The page's menu file 3016: the colour dialog's texts and the colour box positions of the four corners.
std::vector<std::uint8_t> OptionsFile() {
  auto program = kv::test::MenuFileImage::Program(0x4000);
  program.text(kColourTextStart, "");
  program.text(kColourTextBefore, "%3");
  program.text(kColourTextAfter, "\n");
  for (std::uint32_t k = 0; k < 4; ++k) {
    program.u16s(kColourBoxPositions + 4 * k,
                 {static_cast<std::uint16_t>(kBoxX + 8 * k), static_cast<std::uint16_t>(kBoxY)});
  }
  return program.entry();
}

class OptionsPageTest : public kv::test::MenuPageTest {
 protected:
  void SetUp() override {
    StartMenu({{kOptionsMenuFile, OptionsFile()}});
    kv::test::WriteMenuButtonMap(kNewGameButtons);  // the page shows and edits a new game's assignment
    menu_context().page_graphics = kv::test::BuildOptionsPageGraphics(kv::test::BuildOptionsColourImage(0x1200));
  }

  static std::span<std::uint8_t> header() { return {menu_context().header, GameHeaderBlock::kSize}; }
  static std::uint16_t word(int i) {
    return runtime::load_u16le(header(), 2 * static_cast<std::size_t>(i)).value_or(0);
  }
  static std::uint8_t& speed_byte() {
    auto* state = menu_runtime_blocks().find_as<FieldStateBlockBytes>(kHandoffFieldState);
    return state->bytes[field::kLeaderRecordOffset + kLeaderMessageSpeed];
  }
  bool open(const OptionsPage* page) { return h_->windows().find(page) != nullptr; }
  // Runs frames until the page is gone from the window list (its destructor has run).
  void run_until_closed(const OptionsPage* page) {
    for (int i = 0; i < 40 && open(page); ++i) h_->run_frames(1);
    ASSERT_FALSE(open(page));
  }
  // The number of codes of the sample string the sample box shows (0 when it shows none).
  static int sample_shown(const OptionsPage& page) {
    const TextBox& box = *page.sample_box;
    if (box.entries.empty() || box.sprites == nullptr) return 0;
    const TextSpriteItem* item = box.sprites->item(box.entries.back().arg);
    return item == nullptr ? 0 : item->width / kv::test::kOptionsFixtureAdvance;
  }
  static std::uint16_t low(std::int16_t v) { return static_cast<std::uint16_t>(v) & 0x7FFF; }
};

TEST_F(OptionsPageTest, OpensWithTheGamesValuesAndCommitsThemWhenItCloses) {
  header()[kHeaderSoundMode] = 2;
  header()[kHeaderVibration] = 1;
  header()[kHeaderCombat1] = 3;
  header()[kHeaderCombat2] = 1;
  header()[kHeaderCombat3] = 0;
  speed_byte() = 5;
  kv::game::pad_state().actuator[0] = 0;
  auto* page = new OptionsPage();
  EXPECT_EQ(low(page->speed), 5);
  EXPECT_EQ(low(page->sound), 2);
  EXPECT_EQ(low(page->combat_1), 0);
  EXPECT_EQ(low(page->combat_2), 1);
  EXPECT_EQ(low(page->combat_3), 0);
  EXPECT_EQ(low(page->vibration), 1);
  h_->run_frames(20);

  // Right on the message speed (5 -> 6), then on vibration (1 -> 0), then cancel from group 0.
  h_->pad({pb::kRight, 0, 0, 0, 0, 0});
  h_->run_frames(6);
  page->cursor->current_group = 3;
  h_->pad({pb::kRight, 0, 0, 0, 0, 0});
  h_->run_frames(6);
  EXPECT_EQ(header()[kHeaderVibration], 1) << "nothing is committed while the page is open";
  EXPECT_EQ(kv::game::pad_state().actuator[0], 0);
  page->cursor->current_group = 0;
  h_->pad({pb::kCircle, 0});
  run_until_closed(page);

  EXPECT_EQ(speed_byte(), 6);
  EXPECT_EQ(header()[kHeaderSoundMode], 2);
  EXPECT_EQ(header()[kHeaderCombat1], 2) << "a stored 3 shows as 0 and is written back as 2";
  EXPECT_EQ(header()[kHeaderCombat2], 1);
  EXPECT_EQ(header()[kHeaderCombat3], 0);
  EXPECT_EQ(header()[kHeaderVibration], 0);
  EXPECT_EQ(kv::game::pad_state().actuator[0], 0);
  EXPECT_EQ(menu_runtime_sound().output_mode_value, 2);
  EXPECT_EQ(menu_runtime_sound().req_output_mode, 1);
  EXPECT_EQ(kv::test::MenuSounds(), (std::vector<int>{kSoundMove, kSoundMove, kSoundCancel}));
}

TEST_F(OptionsPageTest, LeftAndRightStepTheCurrentRowAndWrap) {
  auto* page = new OptionsPage();
  h_->run_frames(20);
  struct Case {
    const char* name;
    int group, row;
    std::int16_t OptionsPage::*value;
    std::int16_t start;
    std::uint16_t pad;
    std::uint16_t result;
  };
  const Case cases[] = {
      {"speed left from 0", 0, 0, &OptionsPage::speed, 0, pb::kLeft, 7},
      {"speed right from 7", 0, 0, &OptionsPage::speed, 7, pb::kRight, 0},
      {"sound left from 0", 0, 1, &OptionsPage::sound, 0, pb::kLeft, 2},
      {"corner right from 3", 0, 2, &OptionsPage::corner, 3, pb::kRight, 0},
      {"combat 1 left from 0", 1, 0, &OptionsPage::combat_1, 0, pb::kLeft, 2},
      {"combat 2 right from 1", 1, 1, &OptionsPage::combat_2, 1, pb::kRight, 0},
      {"combat 3 left from 0", 1, 2, &OptionsPage::combat_3, 0, pb::kLeft, 1},
      {"vibration right from 1", 3, 0, &OptionsPage::vibration, 1, pb::kRight, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    page->cursor->current_group = static_cast<std::int16_t>(c.group);
    page->rows[static_cast<std::size_t>(c.group)] = static_cast<std::int16_t>(c.row);
    page->*c.value = c.start;
    kv::test::MenuSounds().clear();
    h_->pad({c.pad, 0, 0, 0, 0, 0});
    h_->run_frames(6);
    EXPECT_EQ(low(page->*c.value), c.result);
    EXPECT_EQ(kv::test::MenuSounds(), std::vector<int>{kSoundMove});
    // Only the current row's value is active (no inactive mark).
    EXPECT_EQ(static_cast<std::uint16_t>(page->*c.value) & kOptionInactive, 0);
    for (std::int16_t OptionsPage::*other :
         {&OptionsPage::speed, &OptionsPage::sound, &OptionsPage::corner, &OptionsPage::combat_1,
          &OptionsPage::combat_2, &OptionsPage::combat_3, &OptionsPage::vibration}) {
      if (other != c.value) {
        EXPECT_NE(static_cast<std::uint16_t>(page->*other) & kOptionInactive, 0);
      }
    }
  }

  // The button rows change nothing with left and right, and mark every value inactive.
  page->cursor->current_group = 2;
  page->rows[2] = 0;
  const std::int16_t speed = page->speed;
  h_->pad({pb::kRight, 0, 0, 0, 0, 0});
  h_->run_frames(6);
  EXPECT_EQ(low(page->speed), low(speed));
  EXPECT_NE(static_cast<std::uint16_t>(page->vibration) & kOptionInactive, 0);
  EXPECT_EQ(std::vector<std::uint16_t>(kNewGameButtons.begin(), kNewGameButtons.end()),
            (std::vector<std::uint16_t>{word(0), word(1), word(2), word(3), word(4), word(5), word(6), word(7)}));
}

TEST_F(OptionsPageTest, ButtonRowsAssignEveryButtonAtOnceAndCancelDoesNotLeave) {
  auto* page = new OptionsPage();
  h_->run_frames(20);
  EXPECT_EQ(page->keys_box->offset[1], kOptionsScreenOffset);
  page->cursor->current_group = 2;
  page->rows[2] = 2;
  h_->run_frames(1);
  // Screen 2 is shown at once: the option screen moves up, the key screen into place.
  EXPECT_EQ(page->key_screen, 1u);
  EXPECT_EQ(page->keys_box->offset[1], 0);
  EXPECT_EQ(page->options_box->offset[1], -kOptionsScreenOffset);
  EXPECT_EQ(page->row_id, 8);

  // Cancel is assigned to the third action: no sound, the page stays, the header changes before any commit.
  kv::test::MenuSounds().clear();
  h_->pad({pb::kCircle, 0, 0, 0, 0, 0, 0});
  h_->run_frames(7);
  EXPECT_TRUE(open(page));
  EXPECT_EQ(page->fade_state, 0);
  EXPECT_EQ(word(2), pb::kCircle);
  EXPECT_EQ(word(1), pb::kTriangle);
  EXPECT_TRUE(kv::test::MenuSounds().empty());
  // The icon of the third action now shows the circle's cell (u 0), the cancel action's the triangle's (u 32).
  const auto icon_u = [&](int action) {
    int n = 0;
    for (const TextEntry& e : page->keys_box->entries) {
      if (const QuadTemplate* q = e.quad()) {
        if (n++ == action) return static_cast<int>(q->v[0].u);
      }
    }
    return -1;
  };
  EXPECT_EQ(icon_u(2), 0);
  EXPECT_EQ(icon_u(1), 32);
  EXPECT_EQ(icon_u(0), 16);

  // Confirm is assigned likewise; Start and the d-pad assign nothing.
  page->rows[2] = 3;
  h_->pad({pb::kCross, 0, 0, 0, 0, 0, 0, pb::kStart, 0, 0, 0, 0, 0, 0});
  h_->run_frames(14);
  EXPECT_EQ(word(3), pb::kCross);
  EXPECT_EQ(word(0), pb::kSquare);
  EXPECT_TRUE(open(page));
  EXPECT_EQ(word(4), pb::kL1);
}

// Cancel on the button rows is assigned, so the way out of them is the d-pad: up past the first action reaches the
// combat rows, down past the last one the vibration row, and cancel there closes the page. Down and then up
// inside the rows (or cancel alone) never leaves them.
TEST_F(OptionsPageTest, ButtonRowsAreLeftWithTheDpadAndThenCancel) {
  struct Case {
    const char* name;
    int row;
    std::uint16_t direction;
    int group;
    std::uint32_t key_screen;
  };
  const Case cases[] = {
      {"up from the first action", 0, pb::kUp, 1, 0},
      {"down from the last action", 7, pb::kDown, 3, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kv::test::WriteMenuButtonMap(kNewGameButtons);
    menu_context().page_graphics = kv::test::BuildOptionsPageGraphics(kv::test::BuildOptionsColourImage(0x1200));
    auto* page = new OptionsPage();
    h_->run_frames(20);
    page->cursor->current_group = 2;
    page->rows[2] = static_cast<std::int16_t>(c.row);
    h_->run_frames(1);

    // Cancel, then a step into the rows and back: the cursor is still on the same action and the page stays.
    const std::uint16_t inward = c.direction == pb::kUp ? pb::kDown : pb::kUp;
    h_->pad({pb::kCircle, 0, 0, 0, 0, 0, 0, inward, 0, 0, 0, 0, 0, 0, c.direction, 0, 0, 0, 0, 0, 0});
    h_->run_frames(21);
    EXPECT_TRUE(open(page));
    EXPECT_EQ(page->current_group(), 2);
    EXPECT_EQ(page->rows[2], c.row);
    EXPECT_EQ(page->fade_state, 0);

    h_->pad({c.direction, 0, 0, 0, 0, 0, 0});
    h_->run_frames(7);
    EXPECT_EQ(page->current_group(), c.group);
    EXPECT_EQ(page->key_screen, c.key_screen);
    // Cancel is the button that the first cancel handed over: the one the action had before.
    const std::uint16_t cancel = word(1);
    h_->pad({cancel, 0});
    run_until_closed(page);
  }
}

TEST_F(OptionsPageTest, SampleShowsEachStringForSpeedFramesAndFlashesTheLastAtSpeedZero) {
  auto* page = new OptionsPage();
  struct Case {
    int speed;
    std::vector<int> shown;  // codes of the string shown in consecutive frames (string n has n + 1)
  };
  const Case cases[] = {
      {0, {1, 1, 1, 1, 1, 12, 1, 1, 1, 1, 12, 1}},
      {2, {1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.speed);
    page->speed = static_cast<std::int16_t>(c.speed);
    page->sample_step = 0;
    page->sample_timer = 0;
    std::vector<int> shown;
    for (std::size_t i = 0; i < c.shown.size(); ++i) {
      h_->run_frames(1);
      shown.push_back(sample_shown(*page));
    }
    EXPECT_EQ(shown, c.shown);
  }

  // Group 1 keeps the last sample; another row of group 0 clears it.
  page->cursor->current_group = 1;
  h_->run_frames(3);
  EXPECT_EQ(sample_shown(*page), 1);
  page->cursor->current_group = 0;
  page->rows[0] = 1;
  h_->run_frames(1);
  EXPECT_EQ(sample_shown(*page), 0);
}

TEST_F(OptionsPageTest, ColourDialogEditsOneCornerWithALivePreviewAndThePageCommitsIt) {
  runtime::store_u32le(header(), kHeaderWindowColours + 4, 0x00FF0102u);  // corner 1: red 2, green 1, blue 255
  auto* page = new OptionsPage();
  h_->run_frames(20);
  page->rows[0] = 2;
  page->corner = 1;
  kv::test::MenuSounds().clear();
  h_->pad({pb::kCross, 0});
  h_->run_frames(2);
  auto* dialog = dynamic_cast<ColourDialog*>(h_->windows().focus());
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(kv::test::MenuSounds(), std::vector<int>{kSoundConfirm});
  EXPECT_EQ(dialog->corner, 1);
  EXPECT_EQ(dialog->red, 2);
  EXPECT_EQ(dialog->green, 1);
  EXPECT_EQ(dialog->blue, 255);
  EXPECT_EQ(dialog->box->layout_rect[0], static_cast<std::int16_t>(kBoxX + 8));
  EXPECT_EQ(dialog->box->layout_rect[1], static_cast<std::int16_t>(kBoxY));
  h_->run_frames(6);

  // Blue at 255 goes to 0 with right, red at 2 to 1 with left; each edit reaches the preview at once.
  struct Step {
    int row;
    std::uint16_t pad;
    std::uint32_t colour;
  };
  for (const Step& s :
       {Step{2, pb::kRight, 0x00000102u}, Step{0, pb::kLeft, 0x00000101u}, Step{2, pb::kLeft, 0x00FF0101u}}) {
    SCOPED_TRACE(s.colour);
    dialog->row = static_cast<std::int16_t>(s.row);
    kv::test::MenuSounds().clear();
    h_->pad({s.pad, 0, 0, 0, 0, 0});
    h_->run_frames(6);
    EXPECT_EQ(page->colours[1], s.colour);
    EXPECT_EQ(page->preview_box->colours[1], s.colour);
    EXPECT_TRUE(kv::test::MenuSounds().empty());
  }
  // The blue marker stands at the bar's right end: x = box x + 16 + 255 x 48 / 256.
  bool marker = false;
  for (const auto& p : h_->drawn_packets(0x40)) {
    const int x0 = static_cast<int>(p.words[1] & 0xFFFF);
    const int x1 = static_cast<int>(p.words[2] & 0xFFFF);
    if (x0 == static_cast<int>(kBoxX + 8 + 16 + 47) && x1 == x0) marker = true;
  }
  EXPECT_TRUE(marker);

  // Cancel closes the dialog; cancelling the page still commits the colour.
  h_->pad({pb::kCircle, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  h_->run_frames(10);
  EXPECT_EQ(h_->windows().focus(), page);
  EXPECT_EQ(runtime::load_u32le(header(), kHeaderWindowColours + 4).value_or(0), 0x00FF0102u);
  h_->pad({pb::kCircle, 0});
  run_until_closed(page);
  EXPECT_EQ(runtime::load_u32le(header(), kHeaderWindowColours + 4).value_or(0), 0x00FF0101u);
}

TEST_F(OptionsPageTest, PagePictureIsUploadedAndTheGraphicsCutBeforeIt) {
  const std::size_t whole = menu_context().page_graphics.size();
  new OptionsPage();
  EXPECT_LT(menu_context().page_graphics.size(), whole);
  h_->run_frames(1);
  // Pixel word i = 0x1300 + i at (320, 0); colour table word i = 0x1200 + i at (304, 480).
  EXPECT_EQ(kv::test::MenuHarness::vram(320, 0, 2, 1), (std::vector<std::uint16_t>{0x1300, 0x1301}));
  EXPECT_EQ(kv::test::MenuHarness::vram(304, 481, 1, 1), (std::vector<std::uint16_t>{0x1210}));
}

}  // namespace
}  // namespace kv::game::menu
