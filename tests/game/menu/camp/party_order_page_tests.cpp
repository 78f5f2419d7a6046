// Tests of the party order pages: a swap with an empty place, a swap undone because nobody in front could act, the
// end of the party order (partners of reserve members, the leader, the current member, the change hook), and the
// bench order page's working copy, rules, held-member note and write-back.
#include "game/menu/camp/party_order_page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "game/field/core/field_context.h"
#include "game/field/party/party_records.h"
#include "game/menu/framework/cursor.h"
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
using kv::test::MemberStatus;
using kv::test::MenuButtonSounds;
using kv::test::MenuSounds;
using kv::test::PartyRecordBuilder;
using kv::test::PutMember;

using kv::test::menu_button::kCancel;
using kv::test::menu_button::kConfirm;
using pad_button::kL1;
constexpr std::size_t kPartner = 59;

std::vector<int>& hook_slots() {
  static std::vector<int> slots;
  return slots;
}

// Places 0-7 show slots 0-7.
std::vector<std::uint8_t> PagesFile() {
  auto image = kv::test::MenuFileImage::Program();
  const unsigned char places[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  kv::test::SetPartyPlaceTable(image, places);
  kv::test::SetPartyOrderTexts(image, kv::test::PartyOrderTexts{});
  return image.entry();
}

// The stand-in seed with the bench option: a bench record, a swap rule that refuses on demand and records what
// it was asked, the split flag and the closing log.
struct BenchSeed {
  std::array<std::uint8_t, 4 * 304> record{};
  bool refuse = false;
  bool split = false;
  std::vector<std::pair<int, int>> asked;
  int closed = 0;
};
BenchSeed& seed() {
  static BenchSeed s;
  return s;
}
const PartyBenchRules kSeedRules = {
    [] { return true; }, [] { return std::span<std::uint8_t>(seed().record); },
    [](int leaving, int coming) {
      seed().asked.emplace_back(leaving, coming);
      return seed().refuse ? std::string("a member here for a while never goes to the bench") : std::string();
    },
    [] { return seed().split; }, [] { ++seed().closed; }};

class PartyOrderPageTest : public kv::test::MenuPageTest {
 protected:
  void SetUp() override {
    StartMenu({{kPartyPagesFile, PagesFile()}});
    hook_slots().clear();
    seed() = BenchSeed{};
    previous_hook_ = f::party_access().member_change_callback;
    f::set_member_change_callback([](int slot) { hook_slots().push_back(slot); });
  }
  void TearDown() override {
    set_party_bench_rules(nullptr);
    f::install_bench_records(nullptr);
    f::set_member_change_callback(previous_hook_);
  }

  static std::vector<std::uint8_t> Bytes(const f::BlockView& v) { return {v.data(), v.data() + v.size()}; }
  template <std::size_t N>
  static std::vector<std::uint8_t> Bytes(const std::array<std::uint8_t, N>& a) {
    return {a.begin(), a.end()};
  }

  PartyOrderPage* EnterPage() {
    MenuPages& pages = h_->pages();
    pages.page = kPartyOrderPage;
    pages.phase = kPagePhaseEnter;
    party_order_page_handler(pages);
    auto* page = dynamic_cast<PartyOrderPage*>(h_->windows().focus());
    h_->run_frames(20);
    return page;
  }

  // Picks place `from`, then confirms on place `to`.
  void Swap(PartyOrderPage& page, int from, int to) {
    page.page_cursor = static_cast<std::int16_t>(from);
    h_->pad({kConfirm});
    h_->run_frames(6);
    page.moving_index = static_cast<std::int16_t>(to);
    h_->pad({kConfirm});
    h_->run_frames(6);
  }

  // Cancels out of the page and runs its fade-out, after which the page is gone.
  void Close() {
    h_->pad({kCancel});
    h_->run_frames(30);
  }

  static std::vector<std::string> HeaderLiterals(const Panel& page) {
    std::vector<std::string> out;
    for (const TextEntry& e : page.header_box->entries) {
      if (e.kind == kEntryLiteral) out.emplace_back(reinterpret_cast<const char*>(e.text.data()));
    }
    return out;
  }

  f::MemberChangeCallback previous_hook_ = nullptr;
};

// ---- Swaps ----

TEST_F(PartyOrderPageTest, SwappingWithAnEmptyPlaceMovesTheMemberAndEmptiesItsPlace) {
  const PartyRecordBuilder first = PartyRecordBuilder().id(1).name("ARN").hp(100, 100, 80);
  const PartyRecordBuilder second = PartyRecordBuilder().id(2).name("BEL").hp(90, 90, 90).level(7);
  PutMember(first, 0);
  PutMember(second, 1);
  f::select_member(0);
  PartyOrderPage* page = EnterPage();
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(dynamic_cast<BenchOrderPage*>(page), nullptr) << "no bench without a seed";

  page->page_cursor = 1;
  h_->pad({kConfirm});
  h_->run_frames(6);
  EXPECT_EQ(page->state, kOrderPicked);
  ASSERT_NE(page->set_aside, nullptr);
  EXPECT_NE(page->cursor, page->set_aside) << "a new cursor moves to the target";

  page->moving_index = 6;
  h_->pad({kConfirm});
  h_->run_frames(6);
  EXPECT_EQ(page->state, kOrderBrowsing);
  EXPECT_EQ(page->set_aside, nullptr);
  EXPECT_EQ(Bytes(MemberStatus(6)), Bytes(second.status()));
  EXPECT_EQ(Bytes(MemberStats(6)), Bytes(second.stats()));
  EXPECT_EQ(Bytes(MemberStatus(1)), std::vector<std::uint8_t>(96, 0));
  EXPECT_EQ(Bytes(MemberStats(1)), std::vector<std::uint8_t>(208, 0));
  EXPECT_EQ(Bytes(MemberStatus(0)), Bytes(first.status()));
  EXPECT_EQ(MenuButtonSounds(), (std::vector<int>{kSoundConfirm, kSoundConfirm}));
}

TEST_F(PartyOrderPageTest, ASwapLeavingNobodyAbleInFrontIsUndoneAndThePickStays) {
  PutMember(PartyRecordBuilder().id(1).name("ARN"), 0);
  PutMember(PartyRecordBuilder().id(3).name("CID").conditions(0x01), 1);
  PutMember(PartyRecordBuilder().id(4).name("DAN").conditions(0x04), 5);
  const std::vector<std::uint8_t> before_status = Bytes(f::field_context().member_status.sub(0, 8 * 96));
  const std::vector<std::uint8_t> before_stats = Bytes(f::field_context().member_stats.sub(0, 8 * 208));
  PartyOrderPage* page = EnterPage();
  ASSERT_NE(page, nullptr);

  Swap(*page, 0, 5);
  EXPECT_EQ(Bytes(f::field_context().member_status.sub(0, 8 * 96)), before_status);
  EXPECT_EQ(Bytes(f::field_context().member_stats.sub(0, 8 * 208)), before_stats);
  EXPECT_EQ(page->state, kOrderPicked);
  EXPECT_EQ(MenuButtonSounds(), (std::vector<int>{kSoundConfirm, kSoundButton}));

  // Cancel drops the pick (the page stays), a second cancel closes it.
  MenuSounds().clear();
  Cursor* picked_with = page->set_aside;
  h_->pad({kCancel});
  h_->run_frames(6);
  EXPECT_EQ(page->state, kOrderBrowsing);
  EXPECT_EQ(page->cursor, picked_with);
  EXPECT_EQ(h_->windows().focus(), page);
  EXPECT_EQ(MenuButtonSounds(), std::vector<int>{kSoundCancel});

  // A swap of two able members goes through.
  PutMember(PartyRecordBuilder().id(4).name("DAN"), 5);
  Swap(*page, 0, 5);
  EXPECT_EQ(MemberStatus(0).s16(0), 4);
  EXPECT_EQ(MemberStatus(5).s16(0), 1);
}

TEST_F(PartyOrderPageTest, ClosingClearsReservePartnersAndReplacesAnEmptyLeaderAndMember) {
  // Slot 1's member (partner 1, combo moves 7 and 8) goes to slot 5; slot 1, the leader and the current member's
  // slot, is then empty.
  PutMember(PartyRecordBuilder().id(1).name("ARN").partner(2).pending(3, 4), 0);
  PutMember(PartyRecordBuilder().id(2).name("BEL").partner(1).pending(7, 8).pair(5, 6), 1);
  PutMember(PartyRecordBuilder().id(3).name("CID"), 2);
  menu_context().header[kHeaderLeaderSlot] = 1;
  f::field_context().encounter_prepared = 1;
  f::field_context().encounter_armed = 1;
  f::select_member(1);
  PartyOrderPage* page = EnterPage();
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->opening_slot, 1);

  Swap(*page, 1, 5);
  EXPECT_EQ(MemberStats(5).u8(kPartner), 1) << "the partner is kept until the page closes";
  Close();

  EXPECT_EQ(MemberStatus(5).s16(0), 2);
  EXPECT_EQ(MemberStats(5).u8(kPartner), 0);
  EXPECT_EQ(MemberStats(5).u8(kStatsComboA), 0);
  EXPECT_EQ(MemberStats(5).u8(kStatsComboB), 0);
  EXPECT_EQ(MemberStats(5).u8(204), 5) << "killer-move slots stay";
  EXPECT_EQ(MemberStats(0).u8(kPartner), 2) << "front members keep their partners";
  EXPECT_EQ(MemberStats(0).u8(kStatsComboA), 3);
  EXPECT_EQ(menu_context().header[kHeaderLeaderSlot], 0);
  EXPECT_EQ(f::current_slot(), 0);
  EXPECT_EQ(hook_slots(), std::vector<int>{1}) << "only front slot 1 changed its member";
  EXPECT_EQ(f::field_context().encounter_prepared, 0);
  EXPECT_EQ(f::field_context().encounter_armed, 0);
}

// ---- The bench order page ----

class BenchOrderPageTest : public PartyOrderPageTest {
 protected:
  void SetUp() override {
    PartyOrderPageTest::SetUp();
    set_party_bench_rules(&kSeedRules);
    // The camp menu installs the bench table over the bench record's four places.
    const std::span<std::uint8_t> record(seed().record);
    for (std::size_t i = 0; i < 4; ++i) {
      table_.status[i] = f::BlockView{record.subspan(304 * i, 96)};
      table_.stats[i] = f::BlockView{record.subspan(304 * i + 96, 208)};
    }
    f::install_bench_records(&table_);
  }
  void PutBench(const PartyRecordBuilder& b, int place) {
    std::copy(b.status().begin(), b.status().end(), seed().record.begin() + 304 * place);
    std::copy(b.stats().begin(), b.stats().end(), seed().record.begin() + 304 * place + 96);
  }
  std::vector<std::uint8_t> BenchStatus(int place) {
    return {seed().record.begin() + 304 * place, seed().record.begin() + 304 * place + 96};
  }
  std::vector<std::uint8_t> BenchStats(int place) {
    return {seed().record.begin() + 304 * place + 96, seed().record.begin() + 304 * place + 304};
  }
  f::BenchRecords table_;
};

TEST_F(BenchOrderPageTest, AReserveMemberHeldAcrossTheSwitchGoesToTheBenchWhenTheRulesAllow) {
  PutMember(PartyRecordBuilder().id(1).name("ARN"), 0);
  PutMember(PartyRecordBuilder().id(2).name("BEL"), 1);
  const PartyRecordBuilder six = PartyRecordBuilder().id(6).name("SIX").partner(1).pending(9, 9);
  const PartyRecordBuilder nine = PartyRecordBuilder().id(9).name("NINE").partner(3).pending(2, 2).level(30);
  PutMember(six, 5);
  PutBench(nine, 0);
  auto* page = dynamic_cast<BenchOrderPage*>(EnterPage());
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(HeaderLiterals(*page), std::vector<std::string>{"L1/R1: Reserve 5-8"});

  // Pick the reserve member in slot 5, then show the bench: the pick is held off screen.
  page->page_cursor = 5;
  h_->pad({kConfirm});
  h_->run_frames(6);
  EXPECT_EQ(page->picked_slot, 5);
  h_->pad({kL1});
  h_->run_frames(6);
  EXPECT_EQ(page->bench_view, kBenchViewBench);
  ASSERT_NE(page->set_aside, nullptr);
  EXPECT_EQ(page->set_aside->cursor_flags & kCursorActive, 0);
  EXPECT_EQ(HeaderLiterals(*page), (std::vector<std::string>{"L1/R1: Bench 9-12", "Held: SIX"}));

  // Refused: nothing changes and the pick stays.
  seed().refuse = true;
  MenuSounds().clear();
  page->moving_index = 4;
  h_->pad({kConfirm});
  h_->run_frames(6);
  EXPECT_EQ(seed().asked, (std::vector<std::pair<int, int>>{{6, 9}}));
  EXPECT_EQ(page->state, kOrderPicked);
  EXPECT_EQ(f::select_member_id(5), 6);
  EXPECT_EQ(f::select_member_id(8), 9);
  EXPECT_EQ(MenuButtonSounds(), std::vector<int>{kSoundButton});

  // Allowed: the working copy changes; the party block waits for the page's end.
  seed().refuse = false;
  h_->pad({kConfirm});
  h_->run_frames(6);
  EXPECT_EQ(seed().asked.size(), 2u);
  EXPECT_EQ(page->state, kOrderBrowsing);
  EXPECT_EQ(page->picked_slot, -1);
  EXPECT_NE(page->cursor->cursor_flags & kCursorActive, 0);
  EXPECT_EQ(f::select_member_id(5), 9);
  EXPECT_EQ(f::select_member_id(8), 6);
  EXPECT_EQ(MemberStatus(5).s16(0), 6) << "the party block is not touched while the page is open";
  EXPECT_EQ(HeaderLiterals(*page), std::vector<std::string>{"L1/R1: Bench 9-12"});

  Close();
  // Slot 5 holds the bench member without its partner; the bench place holds the reserve member, also without.
  PartyRecordBuilder nine_after = nine;
  nine_after.partner(0).pending(0, 0);
  PartyRecordBuilder six_after = six;
  six_after.partner(0).pending(0, 0);
  EXPECT_EQ(Bytes(MemberStatus(5)), Bytes(nine_after.status()));
  EXPECT_EQ(Bytes(MemberStats(5)), Bytes(nine_after.stats()));
  EXPECT_EQ(BenchStatus(0), Bytes(six_after.status()));
  EXPECT_EQ(BenchStats(0), Bytes(six_after.stats()));
  EXPECT_EQ(seed().closed, 1);
  // The blocks and the bench table are the camp menu's own again.
  EXPECT_EQ(f::party_status_records().data(), f::field_context().member_status.data());
  ASSERT_NE(f::bench_records(), nullptr);
  EXPECT_EQ(f::bench_records()->status[0].data(), seed().record.data());
}

TEST_F(BenchOrderPageTest, TheRulesSeeASetAsideMemberAsSetAsideNotAsAnEmptySlot) {
  // Slot 5 holds member 6 set aside by the story (a negated member word): the rules are asked with that word, so
  // they can refuse, instead of taking the slot for an empty one whose records a bench member may overwrite.
  PutMember(PartyRecordBuilder().id(1).name("ARN"), 0);
  PutMember(PartyRecordBuilder().id(-6).name("SIX"), 5);
  PutBench(PartyRecordBuilder().id(9).name("NINE"), 0);
  auto* page = dynamic_cast<BenchOrderPage*>(EnterPage());
  ASSERT_NE(page, nullptr);
  page->page_cursor = 5;
  h_->pad({kConfirm});
  h_->run_frames(6);
  h_->pad({kL1});
  h_->run_frames(6);
  seed().refuse = true;
  page->moving_index = 4;
  h_->pad({kConfirm});
  h_->run_frames(6);
  EXPECT_EQ(seed().asked, (std::vector<std::pair<int, int>>{{-6, 9}}));
  Close();
  EXPECT_EQ(MemberStatus(5).s16(0), -6);
  EXPECT_EQ(BenchStatus(0)[0], 9);
}

TEST_F(BenchOrderPageTest, SwapsOffTheBenchAreNotAskedAndTheTitleNotes) {
  PutMember(PartyRecordBuilder().id(1).name("ARN"), 0);
  PutMember(PartyRecordBuilder().id(5).name("EVE"), 4);
  PutBench(PartyRecordBuilder().id(9).name("NINE"), 0);
  PutBench(PartyRecordBuilder().id(10).name("TEN"), 2);
  seed().split = true;
  auto* page = dynamic_cast<BenchOrderPage*>(EnterPage());
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(HeaderLiterals(*page), (std::vector<std::string>{"L1/R1: Reserve 5-8", "Bench locked"}));

  // Reserve to front, and bench to bench: the rules are not asked.
  Swap(*page, 4, 1);
  EXPECT_EQ(f::select_member_id(1), 5);
  h_->pad({kL1});
  h_->run_frames(6);
  Swap(*page, 4, 6);
  EXPECT_EQ(f::select_member_id(8), 10);
  EXPECT_EQ(f::select_member_id(10), 9);
  EXPECT_TRUE(seed().asked.empty());

  // The held note names an empty bench place as such.
  struct Case {
    int picked, view;
    bool split;
    const char* note;
  };
  const Case cases[] = {{9, kBenchViewReserve, false, "Held: (empty)"},
                        {10, kBenchViewReserve, false, "Held: NINE"},
                        {10, kBenchViewBench, true, "Bench locked"},
                        {5, kBenchViewReserve, false, ""},
                        {5, kBenchViewBench, false, "Held: (empty)"},
                        {2, kBenchViewBench, true, "Bench locked"},
                        {-1, kBenchViewBench, false, ""}};
  for (const Case& c : cases) {
    EXPECT_EQ(bench_order_note(c.picked, c.view, c.split), c.note) << c.picked << "/" << c.view;
  }
  Close();
  EXPECT_EQ(BenchStatus(0)[0], 10);
  EXPECT_EQ(BenchStatus(2)[0], 9);
}

}  // namespace
}  // namespace kv::game::menu

namespace kv::game::menu {
namespace {

// When the page closes, the voice banks are reloaded for exactly the front slots whose member differs from the
// one they held at opening, in slot order; a swap made and then undone by the player reloads nothing. The member
// slot and the leader slot stay where they were when they still hold a member.
TEST_F(PartyOrderPageTest, ClosingReloadsOnlyTheFrontSlotsWhoseMemberChanged) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> swaps;  // (picked place, target place)
    std::vector<int> reloaded;
  };
  const Case cases[] = {
      {"front 2 and front 0 trade", {{2, 0}}, {0, 2}},
      {"a swap undone by a second one", {{0, 1}, {0, 1}}, {}},
      {"a reserve member comes to front 3", {{6, 3}}, {3}},
      {"two reserve places trade", {{4, 6}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ClearParty();
    for (int slot = 0; slot < 8; ++slot) {
      if (slot == 5 || slot == 7) continue;
      PutMember(PartyRecordBuilder().id(static_cast<std::int16_t>(slot + 1)), slot);
    }
    menu_context().header[kHeaderLeaderSlot] = 2;
    f::select_member(1);
    hook_slots().clear();
    PartyOrderPage* page = EnterPage();
    ASSERT_NE(page, nullptr);
    for (const auto& [from, to] : c.swaps) Swap(*page, from, to);
    Close();
    EXPECT_EQ(hook_slots(), c.reloaded);
    EXPECT_EQ(f::current_slot(), 1);
    EXPECT_EQ(menu_context().header[kHeaderLeaderSlot], 2);
  }
}

}  // namespace
}  // namespace kv::game::menu
