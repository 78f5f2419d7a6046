// Tests of the tactics page: button names and the bench title, the kept order of order 5, the place table, and
// the page under a scripted pad (orders dialog on a mapped place, an empty place, the bench view's switch).
#include "game/menu/camp/tactics_page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "game/field/core/field_context.h"
#include "game/field/party/party_records.h"
#include "game/menu/framework/menu_context.h"
#include "game/menu/framework/menu_session.h"
#include "game/menu/framework/text_box.h"
#include "game/menu/framework/window_list.h"
#include "runtime/host/controller.h"
#include "tests/support/field/party_record_builder.h"
#include "tests/support/menu/camp_tables_builder.h"
#include "tests/support/menu/menu_builder.h"
#include "tests/support/menu/menu_harness.h"
#include "tests/support/menu/menu_test_fixtures.h"

namespace kv::game::menu {
namespace {

namespace f = kv::game::field;
using kv::test::MemberStats;
using kv::test::MenuButtonSounds;
using kv::test::MenuSounds;
using kv::test::PartyRecordBuilder;
using kv::test::PutMember;

using kv::test::menu_button::kCancel;
using kv::test::menu_button::kConfirm;
using pad_button::kL1;
using pad_button::kR1;

// Cursor positions 0-3 show slots 3, 2, 1, 0 (reversed), positions 4-7 slots 4-7.
std::vector<std::uint8_t> ReversedPlacesFile() {
  auto image = kv::test::MenuFileImage::Program();
  const unsigned char places[8] = {3, 2, 1, 0, 4, 5, 6, 7};
  kv::test::SetPartyPlaceTable(image, places);
  kv::test::SetOrderNameSet(image, 2, 1);
  return image.entry();
}

void SetHeaderWord(int i, std::uint16_t value) {
  std::uint8_t* header = menu_context().header;
  header[2 * i] = static_cast<std::uint8_t>(value & 0xFF);
  header[2 * i + 1] = static_cast<std::uint8_t>(value >> 8);
}

// Rules that stand in for a seed with the bench option on.
bool BenchOn() { return true; }
std::span<std::uint8_t> NoBenchRecord() { return {}; }
std::string AllowSwap(int, int) { return {}; }
bool NotSplit() { return false; }
void NothingToLog() {}
const PartyBenchRules kBenchOnRules = {BenchOn, NoBenchRecord, AllowSwap, NotSplit, NothingToLog};

class TacticsPageTest : public kv::test::MenuPageTest {
 protected:
  void SetUp() override { StartMenu({{kPartyPagesFile, ReversedPlacesFile()}}); }
  void TearDown() override {
    set_party_bench_rules(nullptr);
    f::install_bench_records(nullptr);
  }

  // Runs the page handler's entry phase and returns the page it pushed.
  TacticsPage* EnterPage() {
    MenuPages& pages = h_->pages();
    pages.page = kTacticsPage;
    pages.phase = kPagePhaseEnter;
    tactics_page_handler(pages);
    auto* page = dynamic_cast<TacticsPage*>(h_->windows().focus());
    h_->run_frames(20);  // the fade-in, after which the page takes input
    return page;
  }

  // The header box's literals (the bench title line and its note).
  static std::vector<std::string> HeaderLiterals(const Panel& page) {
    std::vector<std::string> out;
    if (page.header_box == nullptr) return out;
    for (const TextEntry& e : page.header_box->entries) {
      if (e.kind == kEntryLiteral) out.emplace_back(reinterpret_cast<const char*>(e.text.data()));
    }
    return out;
  }
};

// ---- Plain decisions ----

TEST_F(TacticsPageTest, ButtonWordsAreNamedByTheirSingleBit) {
  struct Case {
    std::uint16_t word;
    const char* name;
  };
  const Case cases[] = {{0x0001, "L2"}, {0x0004, "L1"}, {0x0008, "R1"},  {0x0010, "Tri"}, {0x0020, "O"},
                        {0x0040, "X"},  {0x0080, "Sq"}, {0x0100, "Sel"}, {0x0800, "St"},  {0x1000, "Up"},
                        {0x8000, "Lt"}, {0x000C, "?"},  {0x0000, "?"}};
  for (const Case& c : cases) EXPECT_EQ(pad_button_name(c.word), c.name) << c.word;

  EXPECT_EQ(bench_title_text(kBenchViewReserve), "L1/R1: Reserve 5-8");
  EXPECT_EQ(bench_title_text(kBenchViewBench), "L1/R1: Bench 9-12");
  SetHeaderWord(5, 0x000C);
  EXPECT_EQ(bench_title_text(kBenchViewReserve), "L1/?: Reserve 5-8");
}

TEST_F(TacticsPageTest, OrderFiveKeepsTheOrderBeforeItOnlyOnce) {
  PutMember(PartyRecordBuilder().id(1).stats_byte(kStatsOrder, 2).stats_byte(kStatsKeptOrder, 0), 0);
  struct Step {
    int order, order_after, kept_after;
  };
  for (const Step& s : {Step{5, 5, 2}, Step{5, 5, 2}, Step{1, 1, 2}, Step{5, 5, 1}, Step{0, 0, 1}}) {
    SCOPED_TRACE(s.order);
    store_member_order(MemberStats(0), s.order);
    EXPECT_EQ(MemberStats(0).u8(kStatsOrder), s.order_after);
    EXPECT_EQ(MemberStats(0).u8(kStatsKeptOrder), s.kept_after);
  }
}

TEST_F(TacticsPageTest, PlacesMapToSlotsAndTheBenchViewMovesTheRightColumn) {
  struct Case {
    int cursor, view, slot;
  };
  const Case cases[] = {{0, 0, 3}, {3, 0, 0},  {4, 0, 4}, {7, 0, 7}, {0, 1, 3},
                        {4, 1, 8}, {7, 1, 11}, {8, 0, 0}, {-1, 1, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(party_place_slot(c.cursor, c.view), c.slot) << c.cursor << "/" << c.view;
  }
  EXPECT_EQ(party_box_slot(2, kBenchViewBench), 2);
  EXPECT_EQ(party_box_slot(5, kBenchViewBench), 9);
  EXPECT_EQ(party_box_slot(5, kBenchViewReserve), 5);
  // The order-name sets: character 2 has set 1, others 0; ids outside 1-12 read none.
  EXPECT_EQ(order_name_set(2), 1);
  EXPECT_EQ(order_name_set(3), 0);
  EXPECT_EQ(order_name_set(200), 0);
}

TEST(TacticsPageNoTables, AMissingFileShowsSlotZeroAndSetZero) {
  kv::test::MenuHarness h;
  EXPECT_EQ(party_place_slot(5, kBenchViewBench), 0);
  EXPECT_EQ(order_name_set(2), 0);
}

// ---- The page under the pad ----

TEST_F(TacticsPageTest, ConfirmOpensTheOrdersOfTheMappedSlotAndStoresTheChoice) {
  PutMember(PartyRecordBuilder().id(1).stats_byte(kStatsOrder, 0), 0);
  PutMember(PartyRecordBuilder().id(2).stats_byte(kStatsOrder, 3).stats_byte(kStatsKeptOrder, 4), 2);
  f::select_member(0);
  TacticsPage* page = EnterPage();
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(dynamic_cast<BenchTacticsPage*>(page), nullptr) << "no bench without a seed";

  // Cursor position 1 shows slot 2: its dialog opens on its order 3 and makes it the current member.
  page->page_cursor = 1;
  h_->pad({kConfirm});
  h_->run_frames(8);
  auto* dialog = dynamic_cast<OrdersDialog*>(h_->windows().focus());
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->slot, 2);
  EXPECT_EQ(dialog->order, 3);
  EXPECT_EQ(f::current_slot(), 2);

  dialog->order = 5;
  h_->pad({kConfirm});
  h_->run_frames(12);
  EXPECT_EQ(MemberStats(2).u8(kStatsOrder), 5);
  EXPECT_EQ(MemberStats(2).u8(kStatsKeptOrder), 3);
  EXPECT_EQ(MemberStats(0).u8(kStatsOrder), 0) << "only the chosen member changes";
  EXPECT_EQ(h_->windows().focus(), page);
  EXPECT_EQ(f::current_slot(), 2) << "the chosen member stays current";
  EXPECT_EQ(MenuButtonSounds(), (std::vector<int>{kSoundConfirm, kSoundConfirm}));

  // Cursor position 2 shows slot 1, which is empty: nothing opens and the button sound stays.
  MenuSounds().clear();
  page->page_cursor = 2;
  h_->pad({kConfirm});
  h_->run_frames(8);
  EXPECT_EQ(h_->windows().focus(), page);
  EXPECT_EQ(MenuButtonSounds(), std::vector<int>{kSoundButton});
}

TEST_F(TacticsPageTest, BenchViewSwitchesWithThePageButtonAndEditsTheBenchMember) {
  // A bench of four places with character 9 in the first (slot 8).
  std::array<std::uint8_t, 4 * 96> bench_status{};
  std::array<std::uint8_t, 4 * 208> bench_stats{};
  const PartyRecordBuilder benched = PartyRecordBuilder().id(9).stats_byte(kStatsOrder, 1);
  std::copy(benched.status().begin(), benched.status().end(), bench_status.begin());
  std::copy(benched.stats().begin(), benched.stats().end(), bench_stats.begin());
  f::BenchRecords table;
  for (std::size_t i = 0; i < 4; ++i) {
    table.status[i] = f::BlockView{std::span<std::uint8_t>(bench_status).subspan(96 * i, 96)};
    table.stats[i] = f::BlockView{std::span<std::uint8_t>(bench_stats).subspan(208 * i, 208)};
  }
  f::install_bench_records(&table);
  set_party_bench_rules(&kBenchOnRules);
  PutMember(PartyRecordBuilder().id(1), 0);
  PutMember(PartyRecordBuilder().id(5).stats_byte(kStatsOrder, 2), 4);
  f::select_member(0);

  auto* page = dynamic_cast<BenchTacticsPage*>(EnterPage());
  ASSERT_NE(page, nullptr);
  const auto literals = HeaderLiterals(*page);
  EXPECT_NE(std::find(literals.begin(), literals.end(), "L1/R1: Reserve 5-8"), literals.end());

  h_->pad({kL1});
  h_->run_frames(6);
  EXPECT_EQ(page->bench_view, kBenchViewBench);
  const auto switched = HeaderLiterals(*page);
  EXPECT_NE(std::find(switched.begin(), switched.end(), "L1/R1: Bench 9-12"), switched.end());
  EXPECT_EQ(MenuSounds(), std::vector<int>{kSoundMove});

  // Position 4 now shows bench slot 8: its order changes, the reserve member in slot 4 keeps its own.
  page->page_cursor = 4;
  h_->pad({kConfirm});
  h_->run_frames(8);
  auto* dialog = dynamic_cast<OrdersDialog*>(h_->windows().focus());
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->slot, 8);
  EXPECT_EQ(dialog->order, 1);
  dialog->order = 4;
  h_->pad({kConfirm});
  h_->run_frames(12);
  EXPECT_EQ(bench_stats[kStatsOrder], 4);
  EXPECT_EQ(MemberStats(4).u8(kStatsOrder), 2);

  // The other page button switches back.
  h_->pad({kR1});
  h_->run_frames(6);
  EXPECT_EQ(page->bench_view, kBenchViewReserve);
}

}  // namespace
}  // namespace kv::game::menu
