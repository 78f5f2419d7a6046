// The specialty dialogs' draws at their bounds, with the random generator's next values laid down by hand: the
// talent roll, composing a song and the familiar's errand each succeed on a draw below the bound, and the
// session's waiver spares the scout its random sign and lets the familiar roll.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "game/field/core/field_context.h"
#include "game/field/party/party_records.h"
#include "game/menu/camp/specialty_dialogs.h"
#include "game/menu/framework/menu_context.h"
#include "game/menu/framework/menu_session.h"
#include "runtime/host/rng.h"
#include "tests/support/menu/menu_builder.h"
#include "tests/support/menu/menu_test_fixtures.h"

namespace {

namespace field = kv::game::field;
namespace menu = kv::game::menu;
using kv::test::PartyRecordBuilder;

constexpr std::uint32_t kSpecialtyDrawsFile = 3004;
constexpr int kFamiliarSpecialty = 12;
constexpr int kScoutSpecialty = 9;

// The next draws of the generator are exactly `values` (from position 0 the generator hands out words 1, 2, ...
// before its first refill).
void LaySpecialtyDraws(std::initializer_list<std::uint32_t> values) {
  kv::runtime::RngSnapshot s;
  std::size_t i = 1;
  for (const std::uint32_t v : values) s.words[i++] = v;
  s.index = 0;
  kv::runtime::rng_restore(s);
}
int SpecialtyDrawsTaken() { return kv::runtime::rng_save().index; }

// Character 1; the talent masks: specialty 3 talents 1 and 3 (0x5), the familiar and the scout talent 1 (0x1); the chance
// of character 1 revealing talent 1 is 0, talent 3 is 100/256, talent 4 is 1/256.
class SpecialtyDrawsTest : public kv::test::MenuPageTest {
 protected:
  void SetUp() override {
    auto file = kv::test::MenuFileImage::Program(0x6800);
    file.put_u16(menu::kTalentMaskTable + 2 * 3, 0x5);
    file.put_u16(menu::kTalentMaskTable + 2 * kFamiliarSpecialty, 0x1);
    file.put_u16(menu::kTalentMaskTable + 2 * kScoutSpecialty, 0x1);
    file.put_u8(menu::kTalentChanceTable + 0 + 10 * 1, 0);
    file.put_u8(menu::kTalentChanceTable + 2 + 10 * 1, 100);
    file.put_u8(menu::kTalentChanceTable + 3 + 10 * 1, 1);
    auto options = kv::test::PartyTablesDisc({{kSpecialtyDrawsFile, file.entry()}});
    StartMenu(*options.disc);
    member(0, 50);
  }
  void member(std::uint32_t talents, int skill_points) {
    kv::test::ClearParty();
    kv::test::PutMember(PartyRecordBuilder().id(1).level(5).talents(talents), 0);
    field::select_member(0);
    field::current_stats().set_u16(26, static_cast<std::uint16_t>(skill_points));
  }
  static std::uint32_t talents() { return field::current_stats().u32(field::member::kTalents); }
  static int skill_points() { return field::current_stats().s16(26); }
  static field::BlockView leader() { return field::field_context().leader; }
};

TEST_F(SpecialtyDrawsTest, TalentRollRevealsOnlyOnADrawBelowTheChance) {
  struct Case {
    const char* name;
    int skill_before;
    std::uint32_t second_draw;
    int talent;
    std::uint32_t talents_after;
    int skill_after;
  };
  // Mask 0x7, talent 2 known: talent 1 (chance 0) still takes a draw, talent 2 takes none, talent 3 succeeds
  // on a draw below 100.
  const Case cases[] = {
      {"a draw below the chance reveals talent 3", 50, 99, 3, 0x6, 150},
      {"a draw at the chance reveals nothing", 50, 100, 0, 0x2, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    member(0x2, c.skill_before);
    LaySpecialtyDraws({5, c.second_draw});
    EXPECT_EQ(menu::roll_talent(1, 0x7), c.talent);
    EXPECT_EQ(SpecialtyDrawsTaken(), 2);
    EXPECT_EQ(talents(), c.talents_after);
    EXPECT_EQ(skill_points(), c.skill_after);
  }
}

TEST_F(SpecialtyDrawsTest, TheSmallestChanceRevealsOnADrawOfZeroAndMasksHoldOnlyTenTalents) {
  member(0, 50);
  LaySpecialtyDraws({0});
  EXPECT_EQ(menu::roll_talent(1, 0x8), 4) << "chance 1: the draw 0 lies below it";
  EXPECT_EQ(talents(), 0x8u);
  // Bit 10 names no talent: nothing is drawn for it.
  LaySpecialtyDraws({0});
  EXPECT_EQ(menu::roll_talent(1, 0x400), 0);
  EXPECT_EQ(SpecialtyDrawsTaken(), 0);
}

TEST_F(SpecialtyDrawsTest, ComposeSucceedsOnlyBelowEightTimesTheLevelOverEightOrFour) {
  struct Case {
    const char* name;
    int position;
    int level;
    std::initializer_list<std::uint32_t> draws;
    bool known_before;
    int result;
    int song;
    int draws_taken;
  };
  // Level 4: the roll must be below 4 x 8 / 8 = 4 when h = 1, below 4 x 8 / 4 = 8 when h = 0.
  const Case cases[] = {
      {"h 1, roll 3 < 4: song 2", 0, 4, {1, 3}, false, 2, 2, 2},
      {"h 1, roll 4: fails", 0, 4, {1, 4}, false, 0, 2, 2},
      {"h 0, roll 7 < 8: song 7 from position 3", 3, 4, {0, 7}, false, 7, 7, 2},
      {"h 0, roll 8: fails", 3, 4, {0, 8}, false, 0, 7, 2},
      {"h 0 from position 0 (material 45): song 1", 0, 4, {0, 7}, false, 1, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int s = 1; s <= 16; ++s) field::set_field_flag(menu::kSongFlagBase + s, false);
    if (c.known_before) field::set_field_flag(menu::kSongFlagBase + c.song, true);
    LaySpecialtyDraws(c.draws);
    int song = -1;
    EXPECT_EQ(menu::compose_song(c.position, c.level, song), c.result);
    EXPECT_EQ(song, c.song);
    EXPECT_EQ(SpecialtyDrawsTaken(), c.draws_taken);
    EXPECT_EQ(field::field_flag(menu::kSongFlagBase + c.song), c.result != 0 || c.known_before);
  }
}

TEST_F(SpecialtyDrawsTest, TheSessionsWaiverAloneSparesTheScoutItsSignAndLetsTheFamiliarRoll) {
  // Talent 1 missing, but the session's always-succeed byte is set. The scout draws no sign: +5 x 3 in byte
  // 614. The familiar rolls after all: 15 < 8 x 2 at level 2.
  member(0, 50);
  h_->session().always_succeed = 1;
  LaySpecialtyDraws({1});
  menu::scout_apply(kScoutSpecialty, 1, 3);
  EXPECT_EQ(SpecialtyDrawsTaken(), 0);
  EXPECT_EQ(leader().s8(menu::kLeaderScoutRaise), 15);
  LaySpecialtyDraws({15});
  EXPECT_TRUE(menu::familiar_errand(kFamiliarSpecialty, 2));
  EXPECT_EQ(SpecialtyDrawsTaken(), 1);
  h_->session().always_succeed = 0;
}

TEST_F(SpecialtyDrawsTest, FamiliarErrandSucceedsOnlyBelowEightTimesTheLevel) {
  struct Case {
    const char* name;
    std::uint32_t talents;
    int level;
    std::uint32_t draw;
    bool success;
    int draws_taken;
    int errand;
    int shop;
  };
  // The roll must be below 8 x level; e = (level - 1) / 2.
  const Case cases[] = {
      {"level 2, roll 15 < 16", 0x1, 2, 15, true, 1, 1, 90},
      {"level 1, roll 8", 0x1, 1, 8, false, 1, 0, 90},
      {"level 10, roll 79 < 80", 0x1, 10, 79, true, 1, 5, 94},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    member(c.talents, 50);
    leader().set_u8(menu::kLeaderErrandByte, 0);
    h_->session().argument = 0;
    LaySpecialtyDraws({c.draw});
    EXPECT_EQ(menu::familiar_errand(kFamiliarSpecialty, c.level), c.success);
    EXPECT_EQ(SpecialtyDrawsTaken(), c.draws_taken);
    EXPECT_EQ(leader().u8(menu::kLeaderErrandByte), c.errand);
    EXPECT_EQ(h_->session().argument, c.shop);
  }
}

}  // namespace
