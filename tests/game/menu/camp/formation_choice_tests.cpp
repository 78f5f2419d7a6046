// The formation page entered through the page machine from its own menu files: the header's formation read
// from file 3018 and the leader's marker projected above the leader's place.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "game/field/party/party_records.h"
#include "game/menu/camp/formation_page.h"
#include "game/menu/framework/menu_session.h"
#include "tests/support/disc_builder.h"
#include "tests/support/menu/camp_tables_builder.h"
#include "tests/support/menu/menu_builder.h"
#include "tests/support/menu/menu_test_fixtures.h"
#include "tests/support/slz_encoder.h"

namespace {

namespace field = kv::game::field;
namespace menu = kv::game::menu;
using kv::test::PartyRecordBuilder;

constexpr std::uint16_t kMarkerPalette = 0x7813;

// One drawn leader marker: its four corners.
struct DrawnFormationMarker {
  std::vector<std::uint32_t> corners;
};

// Formation 3's leader place at (160, 80); the view looks straight on from 4096 away, so with the projection
// 256 a place (x, y) lands on the screen at (160 + x / 16, 130 - y / 16): (170, 125). Its average depth is
// 341 x 3 x 4096 / 4096 = 1023 (the menu's depth factor 341), so it is drawn at cell 1780 - 1023 = 757.
// Members in front slots 0 and 2; slots 1 and 3 empty. The header holds formation 3 and leader slot 0.
class FormationChoiceTest : public kv::test::MenuPageTest {
 protected:
  void SetUp() override {
    auto program = kv::test::MenuFileImage::Program(0x3000);
    kv::test::SetFormationPlaces(program, 3, {{160, 80}, {-64, 32}, {0, 0}, {32, -32}});
    kv::test::SetFormationView(program, {0, 0, 0}, {0, 0, 4096});
    auto entries = *kv::test::PartyTablesDisc().disc;
    entries[3018] = program.entry();
    entries[3019] = kv::test::BuildSlzBlock(1, kv::test::BuildLoadScreenFiles().page_graphics);
    kv::test::MenuHarnessOptions options;
    options.menu_type = menu::kFormationPage;
    StartMenu(entries, options);
    kv::test::ClearParty();
    kv::test::PutMember(PartyRecordBuilder().id(1).level(3), 0);
    kv::test::PutMember(PartyRecordBuilder().id(3).level(3), 2);
    field::game_header().set_u8(menu::kHeaderFormation, 3);
    field::game_header().set_u8(menu::kHeaderLeader, 0);
    menu::formation_marker_reset();
    menu::register_menu_page(menu::kFormationPage, menu::formation_page_handler);
  }

  // The leader markers of the last frame: flat-textured quads with the marker's palette.
  std::vector<DrawnFormationMarker> markers() const {
    std::vector<DrawnFormationMarker> out;
    for (const auto& p : h_->drawn_packets(0x2C)) {
      if (p.words.size() < 9 || (p.words[2] >> 16) != kMarkerPalette) continue;
      out.push_back({{p.words[1], p.words[3], p.words[5], p.words[7]}});
    }
    return out;
  }
  static std::uint32_t xy(int x, int y) { return static_cast<std::uint32_t>((y & 0xFFFF) << 16 | (x & 0xFFFF)); }
};

TEST_F(FormationChoiceTest, ThePageEnteredFromItsFilesShowsTheLeaderMarkerAboveTheHeadersFormation) {
  h_->run_pages(4);
  // The marker's corners (sx + 2, sy - 36) to (sx + 18, sy - 20) around (170, 125).
  for (int frame = 0; frame < 3; ++frame) {
    h_->run_pages(1);
    const auto m = markers();
    ASSERT_EQ(m.size(), 1u) << "frame " << frame;
    EXPECT_EQ(m[0].corners, (std::vector<std::uint32_t>{xy(172, 89), xy(188, 89), xy(172, 105), xy(188, 105)}));
  }
}

}  // namespace
