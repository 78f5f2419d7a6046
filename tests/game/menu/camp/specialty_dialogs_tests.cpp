// Tests of the specialty dialogs: the talent roll, the oracle, compose, play, scout and familiar draws and effects
// against values worked out from the generator's own draws, the bounds on file 3004's tables, and the dialogs
// under a scripted pad.
#include "game/menu/camp/specialty_dialogs.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

#include "game/field/core/field_context.h"
#include "game/field/fx/callways.h"
#include "game/field/party/item_data.h"
#include "game/field/party/party_records.h"
#include "game/menu/camp/specialty_page.h"
#include "game/menu/framework/menu_context.h"
#include "game/menu/framework/menu_session.h"
#include "game/menu/framework/window_list.h"
#include "runtime/host/controller.h"
#include "runtime/host/rng.h"
#include "tests/support/field/field_builder.h"
#include "tests/support/field/party_record_builder.h"
#include "tests/support/menu/camp_tables_builder.h"
#include "tests/support/menu/menu_builder.h"
#include "tests/support/menu/menu_harness.h"
#include "tests/support/menu/menu_test_fixtures.h"

namespace kv::game::menu {
namespace {

namespace f = kv::game::field;
using kv::test::PartyRecordBuilder;

using kv::test::menu_button::kCancel;
using kv::test::menu_button::kConfirm;

// The member of the tests: character 5, whose skill s gives specialty s its level (one skill per specialty).
constexpr int kCharacter = 5;

/// The next `count` raw draws modulo the given bounds, without moving the generator.
std::vector<std::uint32_t> Peek(const std::vector<std::uint32_t>& bounds) {
  // The bounds must be listed in the order in which the code under test draws. Saving and
  // restoring the generator's state means the next call sees exactly the values returned here.
  const runtime::RngSnapshot keep = runtime::rng_save();
  std::vector<std::uint32_t> out;
  for (const std::uint32_t n : bounds) out.push_back(runtime::rng_below(n));
  runtime::rng_restore(keep);
  return out;
}

/// Seeds the generator with the first seed from `first` whose next draws satisfy the predicate.
template <typename Pred>
void SeedWhere(const std::vector<std::uint32_t>& bounds, Pred pred, std::uint32_t first = 1) {
  // Peek leaves the generator where it was, so on return it stands at the accepted seed with the
  // matching draws still to come. The search covers 2000 seeds from `first`.
  for (std::uint32_t seed = first; seed < first + 2000; ++seed) {
    runtime::rng_seed(seed);
    if (pred(Peek(bounds))) return;
  }
  // FAIL returns from this helper only. The calling test is marked failed but goes on with the
  // last seed tried.
  FAIL() << "no seed gives the draws the test needs";
}

// Builds the specialty menu file that the fixture loads. The expected values in the tests below
// are worked out from these entries, so a change here must be carried into them.
std::vector<std::uint8_t> TalentTablesFile() {
  auto image = kv::test::MenuFileImage::Program(kv::test::kSpecialtyFileBytes);
  // Scout (9) and familiar (12) reveal talents 1 and 3 (bits 0, 2); music (3) talent 2.
  kv::test::SetSpecialtyTalentMask(image, kSpecialtyScout, 0x0005);
  kv::test::SetSpecialtyTalentMask(image, kSpecialtyFamiliar, 0x0005);
  kv::test::SetSpecialtyTalentMask(image, kSpecialtyMusic, 0x0002);
  // Talent indexes count from 0 here, while the talents named above and the results of roll_talent
  // count from 1. Index 2 with chance 200 is therefore talent 3, and the roll returns 3 for it.
  kv::test::SetTalentChance(image, kCharacter, 0, 0);
  kv::test::SetTalentChance(image, kCharacter, 1, 128);
  kv::test::SetTalentChance(image, kCharacter, 2, 200);
  kv::test::SetSongFile(image, 3, 4321);
  return image.entry();
}

// Each test starts with character 5 selected in slot 0 and the talent and song tables above
// loaded. The helpers write straight into the field's records, so a test can set up one case after
// another without a new session.
class SpecialtyDialogsTest : public kv::test::MenuPageTest {
 protected:
  void SetUp() override {
    StartMenu({{kSpecialtyMenuFile, TalentTablesFile()}, {3100, kv::test::SpecialtySkillsFieldProgram()}});
    Member(PartyRecordBuilder());
  }
  // A Callways task holds bonuses that change talent rolls and play levels, so one left behind
  // would alter the tests that run after this one.
  void TearDown() override { f::callways_reset_for_tests(); }

  /// Character 5 in slot 0 with the given records, selected.
  static void Member(PartyRecordBuilder b) {
    // The id is set last and overrides any the caller gave, because the chance table has entries
    // for character 5 only. Calling this again within a test replaces the record, which undoes the
    // points and talents an earlier roll wrote.
    b.id(kCharacter);
    kv::test::PutMember(b, 0);
    f::select_member(0);
  }
  // The view covers the 208 bytes of slot 0. The tests read skill points as a signed 16-bit value
  // at 26, the known talents as a bit mask at 32 and the practice flag in byte 58.
  static f::BlockView Stats() { return f::field_context().member_stats.sub(0, 208); }
  static f::BlockView Leader() { return f::field_context().leader; }
  // Flags are packed eight to a byte, lowest bit first: flag 48 is bit 0 of byte 6. The other
  // seven bits of the byte are kept.
  static void SetFlag(int n, bool on) {
    const f::BlockView& bits = f::field_context().flag_bits;
    const auto byte = static_cast<std::size_t>(n / 8);
    bits.set_u8(byte, on ? bits.u8(byte) | (1u << (n % 8)) : bits.u8(byte) & ~(1u << (n % 8)));
  }
  // A count of 0 adds nothing, which the "no item" case of the familiar test relies on.
  static void Give(int item, int count) {
    for (int i = 0; i < count; ++i) f::inventory_add_one(item);
  }
};

// ---- Talent roll ----

TEST_F(SpecialtyDialogsTest, TalentRollDrawsOncePerCandidateUntilTheFirstSuccess) {
  // Talents 0 (chance 0), 1 (128) and 2 (200) of character 5; mask and known bits pick the candidates.
  struct Case {
    const char* name;
    int mask;
    std::uint32_t known;
    int bonus;  // the Callways talent bonus (percent); 0: no task
  };
  // Mask 0x208 picks indexes 3 and 9, which have no chance set in the file. The bonus of 20
  // percent adds 20 x 256 / 100 = 51, so the chances 128 and 200 become 179 and 251.
  const Case cases[] = {
      {"all three candidates", 0x7, 0, 0},      {"known talent 1 is skipped", 0x7, 0x2, 0},
      {"zero chance still draws", 0x1, 0, 0},   {"talents without a chance byte still draw", 0x208, 0, 0},
      {"talent bonus adds 256ths", 0x6, 0, 20},
  };
  // This repeats the chances written by TalentTablesFile and must stay equal to them; the indexes
  // not listed are 0.
  const int chances[10] = {0, 128, 200};
  for (const Case& c : cases) {
    for (std::uint32_t seed = 1; seed <= 12; ++seed) {
      SCOPED_TRACE(::testing::Message() << c.name << " seed " << seed);
      // The record is rebuilt for every seed because a successful roll adds points and a talent
      // bit, which would change the next seed's candidates.
      Member(PartyRecordBuilder().talents(c.known).stats_byte(26, 50));
      if (c.bonus != 0) {
        f::Callways* task = f::callways_create();
        task->success_bonus = static_cast<std::uint8_t>(c.bonus);
      }
      runtime::rng_seed(seed);
      // Four draws are enough, as no mask in the table has more than three candidates.
      const std::vector<std::uint32_t> r = Peek({256, 256, 256, 256});
      // Worked out from the rule: candidates in order, each one draw; the first r < chance wins.
      int expected = 0;
      int draws = 0;
      for (int i = 0; i < 10 && expected == 0; ++i) {
        if ((c.mask & (1 << i)) == 0 || (c.known & (1u << i)) != 0) continue;
        // The bonus is added only to a chance that is not 0, so a talent with no chance stays out
        // of reach whatever the bonus. It still uses up a draw.
        const int chance = chances[i] == 0 ? 0 : chances[i] + c.bonus * 256 / 100;
        if (static_cast<int>(r[static_cast<std::size_t>(draws)]) < chance && chances[i] != 0) expected = i + 1;
        ++draws;
      }
      // Read after Peek, so that only the draws made by roll_talent are counted.
      const std::uint32_t before = runtime::rng_draw_count();
      EXPECT_EQ(roll_talent(kCharacter, c.mask), expected);
      EXPECT_EQ(runtime::rng_draw_count() - before, static_cast<std::uint32_t>(draws));
      // A revealed talent pays 100 skill points, 50 becoming 150, and sets bit (result - 1) in the
      // known mask. A roll without success leaves both as they were.
      EXPECT_EQ(Stats().s16(26), expected != 0 ? 150 : 50);
      EXPECT_EQ(Stats().u32(32), expected != 0 ? (c.known | 1u << (expected - 1)) : c.known);
      f::callways_reset_for_tests();
    }
  }
}

// Two limits of the roll: the points it pays stop at 999, and a chance pushed below zero by the
// bonus can't succeed.
TEST_F(SpecialtyDialogsTest, TalentRollCapsSkillPointsAndANegativeBonusNeverReveals) {
  // 950 points + 100 stop at 999.
  SeedWhere({256}, [](const std::vector<std::uint32_t>& r) { return r[0] < 200; });
  // 950 is 0x3B6, stored low byte first as 0xB6 and 0x03.
  Member(PartyRecordBuilder().stats_byte(26, 950 & 0xFF).stats_byte(27, 950 >> 8));
  EXPECT_EQ(roll_talent(kCharacter, 0x4), 3);
  EXPECT_EQ(Stats().s16(26), 999);

  // The recorded signed compare: a song played at a negative level leaves a negative talent bonus:
  // 200 + (-100 x 256 / 100) = -56. Compared as unsigned numbers the chance would become huge and reveal the
  // talent on every draw; it reveals nothing.
  f::Callways* task = f::callways_create();
  // The field is an unsigned byte, so -100 is stored as 156 and the roll has to read it back as
  // signed. Draws run from 0 to 255, so none lies below -56.
  task->success_bonus = static_cast<std::uint8_t>(-100);
  for (std::uint32_t seed = 1; seed <= 20; ++seed) {
    runtime::rng_seed(seed);
    Member(PartyRecordBuilder());
    EXPECT_EQ(roll_talent(kCharacter, 0x4), 0) << "seed " << seed;
    EXPECT_EQ(Stats().u32(32), 0u);
  }
}

// ---- Oracle, compose, play level ----

TEST_F(SpecialtyDialogsTest, OracleDrawsFromFiveMessagesPerLevelUpToThirtySix) {
  struct Case {
    int level;
    std::uint32_t n;
  };
  // The range is the smaller of 5 x level and 36: level 7 gives 35, while level 8 would give 40
  // and is held at 36.
  for (const Case c : {Case{1, 5}, Case{7, 35}, Case{8, 36}, Case{10, 36}}) {
    for (std::uint32_t seed = 1; seed <= 8; ++seed) {
      SCOPED_TRACE(::testing::Message() << "level " << c.level << " seed " << seed);
      runtime::rng_seed(seed);
      const std::uint32_t expected = Peek({c.n})[0];
      EXPECT_EQ(oracle_message(c.level), static_cast<int>(expected));
    }
  }
}

// The first draw, below 2, picks one of the position's two songs; the second, below 100, decides
// whether it is made. A song already known is not made again, though both draws still happen.
TEST_F(SpecialtyDialogsTest, ComposeMakesSongTwoPPlusHPlusOneOnceWithTheLevelsChance) {
  struct Case {
    const char* name;
    int position;
    int level;
    int session_bonus;
    bool known;
  };
  const Case cases[] = {
      {"level 1, no bonus", 0, 1, 0, false},       {"level 10", 7, 10, 0, false},
      {"sure by bonus", 3, 5, 100, false},         {"already known", 3, 5, 100, true},
      {"level 0 draws no roll", 2, 0, 100, false},
  };
  for (const Case& c : cases) {
    for (std::uint32_t seed = 1; seed <= 10; ++seed) {
      SCOPED_TRACE(::testing::Message() << c.name << " seed " << seed);
      // Bytes 5 to 7 hold flags 40 to 63, which covers the flags 47 to 62 of songs 1 to 16.
      // Without the clearing, a song made under one seed would count as known under the next.
      f::field_context().flag_bits.sub(0, 16).bytes[5] = 0;
      f::field_context().flag_bits.sub(0, 16).bytes[6] = 0;
      f::field_context().flag_bits.sub(0, 16).bytes[7] = 0;
      h_->session().success_bonus = static_cast<std::int8_t>(c.session_bonus);
      runtime::rng_seed(seed);
      const std::vector<std::uint32_t> r = Peek({2, 100});
      const int h = static_cast<int>(r[0]);
      // Position 7 gives song 15 or 16, and position 3 gives song 7 or 8.
      const int song = 2 * c.position + h + 1;
      // The flag can be set only now, because which song has to be known depends on the draw h.
      if (c.known) SetFlag(46 + song, true);
      // The second song of a pair has half the chance of the first. At level 10 without a bonus
      // that is 80 / 4 = 20 percent for h = 0 and 80 / 8 = 10 for h = 1. Level 0 fails even with a
      // bonus of 100.
      const bool roll = c.level != 0 && static_cast<int>(r[1]) < c.session_bonus + c.level * 8 / (h == 1 ? 8 : 4);
      const bool made = roll && !c.known;
      const std::uint32_t before = runtime::rng_draw_count();
      int shown = 0;
      EXPECT_EQ(compose_song(c.position, c.level, shown), made ? song : 0);
      // The song number is handed out whether or not the song was made, while the return value is
      // 0 on failure.
      EXPECT_EQ(shown, song);
      EXPECT_EQ(runtime::rng_draw_count() - before, c.level != 0 ? 2u : 1u);
      EXPECT_EQ(f::field_flag(46 + song), made || c.known);
    }
  }
  h_->session().success_bonus = 0;

  // Material 45 (position 0) with h = 1 makes song 2: flag 48.
  SeedWhere({2}, [](const std::vector<std::uint32_t>& r) { return r[0] == 1; });
  h_->session().success_bonus = 100;
  int song = 0;
  EXPECT_EQ(compose_song(0, 3, song), 2);
  EXPECT_TRUE(f::field_flag(48));
}

// A missing talent turns level 4 into -4. Either the session's always_succeed or the Callways
// task's sure_sign keeps it positive. Talent mask 0x5 lacks bit 1, so knowing other talents
// doesn't help.
TEST_F(SpecialtyDialogsTest, PlayLevelIsNegativeWhenATalentIsMissingAndNothingWaivesIt) {
  struct Case {
    std::uint32_t talents;
    int session_always;
    int callways_always;
    int level;
  };
  // Music's mask is talent 2 (bit 1).
  const Case cases[] = {{0, 0, 0, -4}, {0x2, 0, 0, 4}, {0, 1, 0, 4}, {0, 0, 1, 4}, {0x5, 0, 0, -4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.talents << "/" << c.session_always << "/" << c.callways_always);
    Member(PartyRecordBuilder().talents(c.talents));
    h_->session().always_succeed = static_cast<std::uint8_t>(c.session_always);
    if (c.callways_always != 0) f::callways_create()->sure_sign = 1;
    EXPECT_EQ(play_level(kSpecialtyMusic, 4), c.level);
    // The fourth case creates a task with sure_sign set; if it stayed, the fifth case would come
    // out as 4 instead of -4.
    f::callways_reset_for_tests();
  }
  h_->session().always_succeed = 0;
}

// ---- Scout ----

TEST_F(SpecialtyDialogsTest, ScoutSetsItsFlagsAndBytesWithARandomSignForAMissingTalent) {
  struct Case {
    int choice;
    std::uint32_t talents;  // the scout's mask is 0x5
    bool raise_flag, lower_flag;
  };
  const Case cases[] = {
      {1, 0x5, true, false}, {2, 0x5, false, true}, {0, 0x5, false, false},
      {1, 0x1, true, false}, {2, 0x4, false, true}, {0, 0x1, false, false},
  };
  for (const Case& c : cases) {
    for (std::uint32_t seed = 1; seed <= 6; ++seed) {
      SCOPED_TRACE(::testing::Message() << "choice " << c.choice << " talents " << c.talents << " seed " << seed);
      Member(PartyRecordBuilder().talents(c.talents));
      // Both flags start opposite to the expected result, so the test passes only if scout_apply
      // writes each of them, clearing as well as setting.
      SetFlag(34, !c.raise_flag);
      SetFlag(35, !c.lower_flag);
      // 0x55 is 85, which no case expects, so a byte that scout_apply left alone would show up
      // even where 0 is wanted.
      Leader().set_u8(614, 0x55);
      Leader().set_u8(615, 0x55);
      runtime::rng_seed(seed);
      const bool lacks = c.talents != 0x5;
      const int h = static_cast<int>(Peek({2})[0]);
      // e = 5 x level (level 6); with a missing talent n = +-e by h and e = n; choice 0 writes n.
      const int n = lacks ? (h == 1 ? -30 : 30) : 0;
      const int e = lacks ? n : 30;
      const std::uint32_t before = runtime::rng_draw_count();
      scout_apply(kSpecialtyScout, c.choice, 6);
      EXPECT_EQ(runtime::rng_draw_count() - before, lacks ? 1u : 0u);
      EXPECT_EQ(f::field_flag(34), c.raise_flag);
      EXPECT_EQ(f::field_flag(35), c.lower_flag);
      // Byte 614 takes the raise value, or the random +-30 when choice 0 is made with a talent
      // missing. Byte 615 is used by choice 2 alone, and a byte that doesn't apply is written as
      // 0.
      EXPECT_EQ(Leader().s8(614), c.choice == 1 ? e : c.choice == 0 ? n : 0);
      EXPECT_EQ(Leader().s8(615), c.choice == 2 ? e : 0);
    }
  }
}

TEST_F(SpecialtyDialogsTest, ScoutRollsForATalentOnlyOnceWithinSixtySeconds) {
  f::game_header().set_u32(kHeaderLastScout, 100);
  struct Step {
    std::int32_t seconds;
    bool due;
    std::uint32_t stored;
  };
  // The steps share one stored time. 160 - 100 is exactly 60 and not yet due, while 161 is due and
  // becomes the new start. A refused call keeps the old time, so 222 is measured from 161 and not
  // from 200.
  for (const Step s : {Step{160, false, 100}, Step{161, true, 161}, Step{200, false, 161}, Step{222, true, 222}}) {
    SCOPED_TRACE(s.seconds);
    kv::game::play_seconds_set(s.seconds);
    EXPECT_EQ(scout_roll_due(), s.due);
    EXPECT_EQ(f::game_header().u32(kHeaderLastScout), s.stored);
  }
}

// ---- Familiar ----

TEST_F(SpecialtyDialogsTest, FamiliarChoosesItsShopByLevelAndRollsOnlyWithEveryTalent) {
  struct Case {
    int level;
    std::uint32_t talents;
    int session_bonus;
    int shop;
  };
  // The shop is 90 + (level - 1) / 2 in whole numbers: levels 1 and 2 give 90, level 5 gives 92
  // and level 10 gives 94.
  const Case cases[] = {{1, 0x5, 0, 90}, {2, 0x5, 0, 90}, {5, 0x5, 0, 92}, {10, 0x5, 100, 94}, {10, 0x1, 100, 94}};
  for (const Case& c : cases) {
    for (std::uint32_t seed = 1; seed <= 6; ++seed) {
      SCOPED_TRACE(::testing::Message() << "level " << c.level << " talents " << c.talents << " seed " << seed);
      Member(PartyRecordBuilder().talents(c.talents));
      Leader().set_u8(648, 0);
      h_->session().success_bonus = static_cast<std::int8_t>(c.session_bonus);
      runtime::rng_seed(seed);
      const bool rolls = c.talents == 0x5;
      // Level 5 without a bonus succeeds on draws below 40. Level 10 with the bonus of 100 reaches
      // 180, above any draw, so its last case fails purely for the missing talent.
      const bool success = rolls && static_cast<int>(Peek({100})[0]) < c.session_bonus + 8 * c.level;
      const std::uint32_t before = runtime::rng_draw_count();
      EXPECT_EQ(familiar_errand(kSpecialtyFamiliar, c.level), success);
      EXPECT_EQ(runtime::rng_draw_count() - before, rolls ? 1u : 0u);
      // The shop is set whether or not the errand succeeds. Byte 648 instead holds the shop's
      // offset from 90 plus 1, so that 0 can mean no success: level 5 stores 3.
      EXPECT_EQ(h_->session().argument, c.shop);
      EXPECT_EQ(Leader().u8(648), success ? 1 + (c.level - 1) / 2 : 0);
    }
  }
  h_->session().success_bonus = 0;
}

TEST_F(SpecialtyDialogsTest, FamiliarIsUnavailableWithoutItsItemWhileAwayOrBlocked) {
  struct Case {
    const char* name;
    int items;
    std::uint32_t away;
    int flag;
    bool available;
  };
  const Case cases[] = {{"ready", 1, 0, 0, true},
                        {"no item", 0, 0, 0, false},
                        {"away", 1, 7, 0, false},
                        {"flag 12", 1, 0, 12, false},
                        {"flag 14", 1, 0, 14, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    while (f::inventory_count(kItemFamiliar) > 0) f::inventory_remove_one(kItemFamiliar);
    // The inventory has just been emptied of this item, so the count is exactly the case's and
    // nothing carries over from the one before.
    Give(kItemFamiliar, c.items);
    Leader().set_u32(660, c.away);
    // Both flags are written in every case, which also clears the one the previous case set.
    SetFlag(12, c.flag == 12);
    SetFlag(14, c.flag == 14);
    EXPECT_EQ(familiar_available(), c.available);
  }
}

// ---- File 3004 bounds ----

TEST_F(SpecialtyDialogsTest, TableReadsOutsideTheirRangesGiveZero) {
  // Songs count from 1 to 16, so 0 and 17 lie just outside, as does talent index 10 after 0 to 9.
  // Reads beyond a table give 0 and not a neighbouring byte.
  EXPECT_EQ(song_file(3), 4321);
  EXPECT_EQ(song_file(0), 0);
  EXPECT_EQ(song_file(17), 0);
  EXPECT_EQ(talent_chance(kCharacter, 2), 200);
  EXPECT_EQ(talent_chance(kCharacter, 10), 0);
  EXPECT_EQ(talent_chance(13, 0), 0);
  EXPECT_EQ(specialty_talent_mask(kSpecialtyScout), 0x5);
  EXPECT_EQ(specialty_talent_mask(-1), 0);
}

// ---- The dialogs under the pad ----

class SpecialtyDialogsPadTest : public SpecialtyDialogsTest {
 protected:
  /// A specialty page with the member's specialty `specialty` at level 5, and its dialog opened over it.
  SpecialtyDialog* Open(int specialty, PartyRecordBuilder b = PartyRecordBuilder()) {
    // With one skill per specialty, skill level 5 is also the specialty's level. The member is
    // stored before the page is created.
    Member(b.skill(specialty, 5));
    page_ = new SpecialtyPage();
    h_->run_frames(20);
    current_specialty_id() = specialty;
    SpecialtyDialog* dialog = make_specialty_dialog(*page_, specialty);
    page_->wait_for(dialog, kSpecialtyTagDialog);
    h_->run_frames(8);
    return dialog;
  }
  void Press(std::uint16_t button) {
    // One frame with the button down and nine without it make a single press, and leave the
    // dialogs time to react before the test looks at them.
    h_->pad({button, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    h_->run_frames(10);
  }

  SpecialtyPage* page_ = nullptr;
};

// With nothing to compose from, the list still holds one entry, with item 0. Confirming it must
// cost no compose item and make no draw, and must leave the list open.
TEST_F(SpecialtyDialogsPadTest, ComposeWithoutMaterialOffersOneEmptyEntryThatDoesNothing) {
  Give(kItemCompose, 2);
  auto* music = static_cast<MusicDialog*>(Open(kSpecialtyMusic));
  EXPECT_EQ(music->level, 5);
  music->cursor_index = 0;
  Press(kConfirm);
  auto* list = dynamic_cast<ComposeList*>(h_->windows().focus());
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->entries.size(), 1u);
  EXPECT_EQ(list->entries[0].item, 0);
  const std::uint32_t before = runtime::rng_draw_count();
  Press(kConfirm);
  EXPECT_EQ(f::inventory_count(kItemCompose), 2);
  EXPECT_EQ(runtime::rng_draw_count(), before);
  EXPECT_EQ(h_->windows().focus(), list);
}

TEST_F(SpecialtyDialogsPadTest, ComposeOfAHeldMaterialConsumesItemFortyFourAndLearnsTheSong) {
  Give(kItemCompose, 1);
  Give(47, 1);  // position 2: songs 5 and 6
  auto* music = static_cast<MusicDialog*>(Open(kSpecialtyMusic));
  music->cursor_index = 0;
  Press(kConfirm);
  auto* list = dynamic_cast<ComposeList*>(h_->windows().focus());
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->entries.size(), 1u);
  EXPECT_EQ(list->entries[0].position, 2);
  EXPECT_EQ(list->entries[0].item, 47);
  // With a bonus of 100 every draw below 100 succeeds, so only the choice between songs 5 and 6 is
  // left to chance.
  h_->session().success_bonus = 100;
  // The predicate accepts anything, so this simply seeds with 7. The h read below matches the
  // dialog's only if composing makes the first draw after this point.
  SeedWhere(
      {2}, [](const std::vector<std::uint32_t>&) { return true; }, 7);
  const int h = static_cast<int>(Peek({2})[0]);
  Press(kConfirm);
  EXPECT_EQ(f::inventory_count(kItemCompose), 0);
  EXPECT_EQ(f::inventory_count(47), 1) << "the material is not used up";
  EXPECT_TRUE(f::field_flag(46 + 5 + h));
  EXPECT_NE(dynamic_cast<ConfirmDialog*>(h_->windows().focus()), nullptr) << "the message is shown";
  h_->session().success_bonus = 0;
}

TEST_F(SpecialtyDialogsPadTest, PlayConsumesItemFiftyThreeAndFinishesTheLoadWithoutCallways) {
  Give(kItemPlay, 1);
  // Flag 46 + song marks a song as known, and song 3 is the one that TalentTablesFile gives a file
  // number.
  SetFlag(46 + 3, true);
  auto* music = static_cast<MusicDialog*>(Open(kSpecialtyMusic, PartyRecordBuilder().talents(0x2)));
  music->cursor_index = 1;
  Press(kConfirm);
  auto* list = dynamic_cast<PlayList*>(h_->windows().focus());
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->entries.size(), 1u);
  EXPECT_EQ(list->entries[0].song, 3);
  // Only one frame is run, to catch the list while the load is still under way: the item is
  // already spent and input is switched off.
  h_->pad({kConfirm});
  h_->run_frames(1);
  EXPECT_EQ(f::inventory_count(kItemPlay), 0);
  EXPECT_NE(list->load, 0);
  EXPECT_EQ(list->level, 5) << "the member knows music's talent";
  EXPECT_NE(list->flags & kWidgetInputOff, 0);
  // The song's file 4321 is not on the fixture disc: the load gives up, input comes back, nothing plays.
  h_->run_frames(400);
  EXPECT_EQ(list->load, 0);
  EXPECT_EQ(list->flags & kWidgetInputOff, 0);
}

TEST_F(SpecialtyDialogsPadTest, PracticeSwitchesTheStatsBitAndCloses) {
  auto* practice = Open(kSpecialtyPractice);
  EXPECT_EQ(practice->cursor_index, 0);
  practice->cursor_index = 1;
  Press(kConfirm);
  EXPECT_EQ(Stats().u8(58) & kStatsFlagPractice, kStatsFlagPractice);
  EXPECT_EQ(h_->windows().focus(), page_);

  // Bit 0 is set beside the practice bit to show that switching practice off leaves the rest of
  // the byte alone.
  auto* again = Open(kSpecialtyPractice, PartyRecordBuilder().stats_flags(kStatsFlagPractice | 1));
  EXPECT_EQ(again->cursor_index, 1) << "the cursor starts on the current setting";
  again->cursor_index = 0;
  Press(kConfirm);
  EXPECT_EQ(Stats().u8(58), 1) << "only the practice bit is cleared";
}

TEST_F(SpecialtyDialogsPadTest, ScoutCursorStartsOnTheSetFlagLowerWinning) {
  // With both flags set the cursor stands on 2, the choice that sets flag 35 in scout_apply, and
  // not on 1, which sets flag 34.
  SetFlag(34, true);
  SetFlag(35, true);
  EXPECT_EQ(Open(kSpecialtyScout)->cursor_index, 2);
}

}  // namespace
}  // namespace kv::game::menu
