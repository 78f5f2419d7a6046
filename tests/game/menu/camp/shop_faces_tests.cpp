// The shop's faces: each member's mark for the item under the cursor, worked out from the members' equipment and
// the item records below (better, worse, equal, already worn, cannot wear).
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "game/field/party/items.h"
#include "game/field/party/party_records.h"
#include "game/menu/camp/shop_page.h"
#include "game/menu/framework/menu_context.h"
#include "game/menu/framework/menu_session.h"
#include "game/menu/framework/text_box.h"
#include "tests/support/field/field_harness.h"
#include "tests/support/field/item_record_builder.h"
#include "tests/support/menu/menu_builder.h"
#include "tests/support/menu/menu_harness.h"
#include "tests/support/menu/menu_test_fixtures.h"

namespace {

namespace km = kv::game::menu;
namespace kf = kv::game::field;

// Weapons (type 1, the weapon slot 0) and armour (type 8, slot 1; type 12, slot 5).
constexpr int kFacesSword = 30;     // attack 20, worn by characters 1, 3, 4 and 5 only
constexpr int kFacesDagger = 31;    // attack 10
constexpr int kFacesAxe = 32;       // attack 50
constexpr int kFacesBlade = 33;     // attack 20
constexpr int kFacesMail = 40;      // defence 5
constexpr int kFacesPlate = 41;     // defence 9
constexpr int kFacesCharm = 42;     // type 12: slot 5

class ShopFacesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto options = kv::test::PartyTablesDisc({{static_cast<std::uint32_t>(km::kShopMenuFile),
                                               kv::test::MenuFileImage::Program(0x4000).entry(0)}});
    options.menu_type = km::kMenuTypeShop;
    h_ = std::make_unique<kv::test::MenuHarness>(options);
    h_->session().argument = 3;
    kv::test::WriteMenuButtonMap();
    km::menu_context().menu_data = kv::test::BuildMenuDataBlock({}, {});
    kv::test::ItemRecordBuilder records;
    records.item(600).price(0);
    records.item(kFacesSword).type(1).atk(20).mask(0x1D).price(100);
    records.item(kFacesDagger).type(1).atk(10).mask(0xFFF).price(100);
    records.item(kFacesAxe).type(1).atk(50).mask(0xFFF).price(100);
    records.item(kFacesBlade).type(1).atk(20).mask(0xFFF).price(100);
    records.item(kFacesMail).type(8).def(5).mask(0xFFF).price(100);
    records.item(kFacesPlate).type(8).def(9).mask(0xFFF).price(100);
    records.item(kFacesCharm).type(12).def(30).mask(0xFFF).price(100);
    std::vector<kf::ItemRecord> table;
    for (const auto& r : records.record_list()) table.push_back(kf::ItemRecord{r});
    kf::menu_item_table_load(std::move(table));
    kv::test::ClearParty();
    // Members with ids 1-5 in slots 0-4, their weapon and armour:
    //   slot 0: dagger, no armour; slot 1 (id 2, cannot wear the sword): dagger, plate; slot 2: sword;
    //   slot 3: axe, plate; slot 4: blade, mail.
    const int weapons[5] = {kFacesDagger, kFacesDagger, kFacesSword, kFacesAxe, kFacesBlade};
    const int armour[5] = {0, kFacesPlate, 0, kFacesPlate, kFacesMail};
    for (int s = 0; s < 5; ++s) {
      kv::test::MemberStatus(s).set_u16(static_cast<std::size_t>(kf::member::kWord0), static_cast<std::uint32_t>(s + 1));
      kf::select_member(s);
      kf::set_equipped_item(0, weapons[s]);
      kf::set_equipped_item(1, armour[s]);
    }
    kf::select_member(0);
  }
  void TearDown() override {
    h_.reset();
    kf::menu_item_table_reset();
  }

  std::array<std::int32_t, 8> marks_for(km::Shop& shop, int item, int slot) {
    shop.view_item = item;
    shop.view_slot = slot;
    shop.draw_faces();
    return shop.face_marks;
  }

  std::unique_ptr<kv::test::MenuHarness> h_;
};

// Marks: 0 cannot wear, 1 already worn there, 2 equal, 3 better, 4 worse; the weapon slot compares attack (total
// 0), armour slots 1-4 compare defence (total 1), slots 5 and 6 always show equal. Empty party slots stay 0.
TEST_F(ShopFacesTest, MarksCompareTheItemWithWhatEachMemberWears) {
  auto* shop = new km::Shop();
  EXPECT_EQ(marks_for(*shop, kFacesSword, 0), (std::array<std::int32_t, 8>{3, 0, 1, 4, 2, 0, 0, 0}));
  // Mail (defence 5) in slot 1: none 0 -> 5 better; plate 9 -> 5 worse; already worn; plate -> worse.
  EXPECT_EQ(marks_for(*shop, kFacesMail, 1), (std::array<std::int32_t, 8>{3, 4, 3, 4, 1, 0, 0, 0}));
  // Slot 5: equal for everyone who can wear it, however much it adds.
  EXPECT_EQ(marks_for(*shop, kFacesCharm, 5), (std::array<std::int32_t, 8>{2, 2, 2, 2, 2, 0, 0, 0}));
  // The comparison puts every member's own item back.
  for (int s = 0; s < 5; ++s) {
    kf::select_member(s);
    EXPECT_EQ(kf::equipped_item(0), (std::array<int, 5>{kFacesDagger, kFacesDagger, kFacesSword, kFacesAxe,
                                                         kFacesBlade})[static_cast<std::size_t>(s)]);
    EXPECT_EQ(kf::equipped_item(5), 0);
  }
}

// Faces stand at their party slot's place, four to a row, 22 pixels apart and 32 lines between the rows: a gap in
// the party leaves its place empty rather than moving the later faces up.
TEST_F(ShopFacesTest, EachFaceStandsAtItsPartySlotsPlace) {
  // Slot 5 stays empty; slot 6 holds character 7.
  kv::test::MemberStatus(6).set_u16(static_cast<std::size_t>(kf::member::kWord0), 7);
  auto* shop = new km::Shop();
  shop->view_item = 0;
  shop->view_slot = 0;
  shop->draw_faces();
  std::vector<std::pair<int, int>> places;
  for (const auto& e : shop->faces_box->entries)
    if (e.graphic() != nullptr) places.emplace_back(e.x, e.y);
  ASSERT_EQ(places.size(), 6u);  // slots 0-4 and 6
  const auto [x0, y0] = places[0];
  const std::vector<std::pair<int, int>> expected = {{x0, y0},      {x0 + 22, y0}, {x0 + 44, y0},
                                                     {x0 + 66, y0}, {x0, y0 + 32}, {x0 + 44, y0 + 32}};
  EXPECT_EQ(places, expected);
}

// The fourth armour slot (kind 11) compares defence like the other armour slots.
TEST_F(ShopFacesTest, FourthArmourSlotComparesDefence) {
  kv::test::ItemRecordBuilder records;
  records.item(600).price(0);
  records.item(43).type(11).def(6).mask(0xFFF).price(100);
  records.item(44).type(11).def(9).mask(0xFFF).price(100);
  std::vector<kf::ItemRecord> table;
  for (const auto& r : records.record_list()) table.push_back(kf::ItemRecord{r});
  kf::menu_item_table_load(std::move(table));
  kf::select_member(1);
  kf::set_equipped_item(4, 44);  // slot 1's member wears the better one
  kf::select_member(0);
  auto* shop = new km::Shop();
  EXPECT_EQ(marks_for(*shop, 43, 4), (std::array<std::int32_t, 8>{3, 4, 3, 3, 3, 0, 0, 0}));
}

}  // namespace
