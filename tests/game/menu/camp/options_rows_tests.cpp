// The options page follows the cursor: which row is current, which of the two stacked screens shows, and which
// option values carry the inactive mark (no pulsing bar) while another row is current.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "game/menu/camp/options_page.h"
#include "game/menu/framework/cursor.h"
#include "game/menu/framework/menu_context.h"
#include "tests/support/menu/camp_tables_builder.h"
#include "tests/support/menu/menu_builder.h"
#include "tests/support/menu/menu_harness.h"
#include "tests/support/menu/menu_test_fixtures.h"

namespace {

namespace km = kv::game::menu;

class OptionsRowsTest : public kv::test::MenuPageTest {
 protected:
  void SetUp() override {
    StartMenu({{static_cast<std::uint32_t>(km::kOptionsMenuFile), kv::test::MenuFileImage::Program(0x4000).entry()}});
    km::menu_context().page_graphics = kv::test::BuildOptionsPageGraphics(kv::test::BuildOptionsColourImage(0x0300));
  }
};

// Rows: group 0 rows 0-2 are rows 0-2 (speed, sound, colour corner), group 1 rows 0-2 are rows 3-5 (the three
// combat settings), group 2 row r (a button) is row 6 + r, group 3 (vibration) is row 7. The key screen shows for
// groups 2 and 3: the option boxes move up by 216 lines and the key box comes to 0. On the button rows every value
// is inactive, vibration included even where the row number is 7.
TEST_F(OptionsRowsTest, CurrentRowScreenAndInactiveMarksFollowTheCursor) {
  struct Case {
    int group;
    std::int16_t row;
    int row_id;
    bool key_screen;
    int active;  // number of the one value without the mark (0-5 speed..combat 3, 7 vibration); -1 none
  };
  const Case cases[] = {
      {0, 0, 0, false, 0}, {0, 2, 2, false, 2}, {1, 0, 3, false, 3}, {1, 2, 5, false, 5},
      {2, 4, 10, true, -1}, {2, 1, 7, true, -1}, {3, 0, 7, true, 7}, {0, 1, 1, false, 1},
      {3, 0, 7, true, 7},  // straight from the option screen to vibration
  };
  auto* page = new km::OptionsPage();
  ASSERT_NE(page->cursor, nullptr);
  for (const auto& c : cases) {
    page->rows[static_cast<std::size_t>(c.group)] = c.row;
    page->cursor->current_group = static_cast<std::int16_t>(c.group);
    page->tick();
    EXPECT_EQ(page->row_id, c.row_id) << "group " << c.group << " row " << c.row;
    EXPECT_EQ(page->key_screen, c.key_screen ? 1u : 0u) << "group " << c.group;
    EXPECT_EQ(page->options_box->offset[1], c.key_screen ? -216 : 0) << "group " << c.group;
    EXPECT_EQ(page->preview_box->offset[1], c.key_screen ? -216 : 0) << "group " << c.group;
    EXPECT_EQ(page->sample_box->offset[1], c.key_screen ? -216 : 0) << "group " << c.group;
    EXPECT_EQ(page->keys_box->offset[1], c.key_screen ? 0 : 216) << "group " << c.group;
    const std::array<std::int16_t, 8> values = {page->speed,    page->sound,    page->corner, page->combat_1,
                                                page->combat_2, page->combat_3, 0,            page->vibration};
    for (int n = 0; n < 8; ++n) {
      if (n == 6) continue;
      const bool marked = (static_cast<std::uint16_t>(values[static_cast<std::size_t>(n)]) & 0x8000) != 0;
      EXPECT_EQ(marked, n != c.active) << "group " << c.group << " row " << c.row << ": value " << n;
    }
  }
}

// The message-speed sample steps through strings 0 to 11 and starts again at 0: with speed 1 one string a frame.
TEST_F(OptionsRowsTest, SpeedSampleCyclesThroughItsTwelveStrings) {
  auto* page = new km::OptionsPage();
  page->speed = 1;
  page->rows[0] = 0;
  page->cursor->current_group = 0;
  std::vector<int> steps;
  for (int frame = 0; frame < 14; ++frame) {
    page->tick();
    steps.push_back(page->sample_step);
  }
  EXPECT_EQ(steps, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0, 1, 2}));
}

}  // namespace
