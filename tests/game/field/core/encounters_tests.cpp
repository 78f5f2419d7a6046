// Tests of the encounter preparation over fixture tables of the field program image: the formation drawn from an
// encounter table, the EncounterRecord and the load plan, the data-kind tables, the speakers and their voice
// bands, the exclusions, the tables that yield no encounter, and the readiness of the preloaded groups.
#include "game/field/core/encounters.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "disc/file_image.h"
#include "game/field/core/field_context.h"
#include "game/field/core/field_program.h"
#include "game/field/core/resident_entries.h"
#include "game/field/core/voice_banks.h"
#include "game/field/party/party_records.h"
#include "runtime/base/log.h"
#include "runtime/host/rng.h"
#include "tests/game/field/core/loader_fixture.h"
#include "tests/game/field/log_checks.h"
#include "tests/runtime/host/runtime_parts_reset.h"
#include "tests/support/disc_builder.h"
#include "tests/support/field/field_builder.h"

namespace kv::game::field {
namespace {

using kv::test::FieldProgramImage;

// The disc size of a fixture entry.
std::int32_t size_of(std::uint32_t entry) { return static_cast<std::int32_t>(sectors_of(entry) * 2048); }

class EncountersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset();
    runtime::log_set_sink(capture_log);
    runtime::rng_seed(20240611);
    GameContext* game = game_context();
    ASSERT_TRUE(game->handoffs.put_owned(new GameHeaderBlock, kHandoffGameHeader));
    ASSERT_TRUE(game->handoffs.put_owned(new MemberStatusBlock, kHandoffMemberStatus));
    ASSERT_TRUE(game->handoffs.put_owned(new MemberStatsBlock, kHandoffMemberStats));
    ASSERT_TRUE(game->handoffs.put_owned(new InventoryBlock, kHandoffInventory));
  }
  void TearDown() override { reset(); }

  static void reset() {
    runtime::log_set_sink(nullptr);
    resident_entries_clear();
    voice_banks_reset_for_tests();
    encounters_reset();
    field_context_reset_for_tests();
    kv::test::ResetRuntimeParts();
    disc::file_image_reset();
    runtime::rng_reset();
    runtime::warn_once_reset();
    captured_log().clear();
  }

  /// The image as the field program of a disc that also holds every battle data entry the tests name, then the
  /// context bound to the blocks and a new block 9.
  void install(const FieldProgramImage& image) {
    kv::test::DiscRecipe fixture = kv::test::MakeGameDiscRecipe(0, 1);
    fixture.entries[3100] = image.entry();
    std::set<std::uint32_t> entries{1969, 1500};
    for (std::uint32_t e = 1347; e < 1347 + 8; ++e) entries.insert(e);
    for (std::uint32_t e = 1405; e < 1405 + 50; ++e) entries.insert(e);
    for (std::uint32_t e = 1977; e <= 1990; ++e) entries.insert(e);
    for (std::uint32_t e = 3000; e <= 3003; ++e) entries.insert(e);
    for (const std::uint32_t e : entries) {
      fixture.entries[e] = std::vector<std::uint8_t>(sectors_of(e) * 2048, static_cast<std::uint8_t>(e));
    }
    disc_ = kv::test::OpenBuiltDisc(fixture);
    ASSERT_TRUE(disc_->archive_open);
    game_context()->loader.archive = &disc_->archive;
    install_file_image_source();
    bind_field_context(*game_context());
    field_state_block_create();
    bind_field_state_views(*field_state_block());
  }

  /// Front or back member: character id, effective level and condition bits.
  static void member(int slot, int character, int level, std::uint8_t conditions = 0) {
    const BlockView status =
        field_context().member_status.sub(static_cast<std::size_t>(slot) * kMemberStatusSize, kMemberStatusSize);
    status.set_u16(member::kWord0, static_cast<std::uint32_t>(character));
    status.set_u8(member::kConditions, conditions);
    status.set_u16(member::kEffectiveLevel, static_cast<std::uint32_t>(level));
  }

  static const EncounterRecord& record() { return field_context().encounter; }
  static const EncounterLoadPlan& plan() { return prepared_encounter_list(); }

  Field field_;
  std::unique_ptr<kv::test::BuiltDisc> disc_;
};

/// Voice entries of a character whose three choices in each band give the same clip: band b (0, 3, 6, 9) gives
/// base + b / 3.
std::array<std::uint16_t, 12> banded_voices(std::uint16_t base) {
  std::array<std::uint16_t, 12> voices{};
  for (int i = 0; i < 12; ++i) voices[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(base + i / 3);
  return voices;
}

TEST_F(EncountersTest, TableFormationBuildsTheRecordAndTheLoadPlan) {
  FieldProgramImage image;
  // Character 1's even band (3-5) speaks clip 1985, the entry right after the last data kind.
  std::array<std::uint16_t, 12> voices{};
  voices.fill(1990);
  voices[3] = voices[4] = voices[5] = 1985;
  image.encounter_table(3, {42}).formation_level(42, 12).battle_voices(1, voices);
  install(image);
  member(0, 1, 10);
  FieldContext& c = field_context();
  c.field_state.set_s32(fs::kArmedAt, 77);
  ASSERT_TRUE(resident_entry_place(3300, 2, std::vector<std::uint8_t>(4, 1)));

  encounter_prepare(field_, 3, 5);

  const std::vector<std::int32_t> entries{1977, 1978, 1352, 1979, 1980, 1981, 1983, 1447, 1982, 1984, 1985, 0, 0};
  const std::vector<std::int32_t> order{1352, 1447, 1977, 1978, 1979, 1980, 1981, 1982, 1983, 1984, 1985, 0, 0};
  EXPECT_EQ(record()[enc::kFormation], 42);
  EXPECT_EQ(record()[enc::kStage], 5);
  EXPECT_EQ(std::vector<std::int32_t>(record().begin() + 2, record().begin() + 15), entries);
  EXPECT_EQ(std::vector<std::int32_t>(record().begin() + 15, record().begin() + 28), order);
  EXPECT_EQ(record()[enc::kKindCount], 11);
  for (std::size_t w = 29; w <= 45; ++w) EXPECT_EQ(record()[w], 0) << w;
  EXPECT_EQ(record()[enc::kVoiceMemberA], 0);   // the only front member speaks
  EXPECT_EQ(record()[enc::kVoiceMemberB], -1);  // and nobody answers

  // 1977-1984 read as one group; the clip opens its own group although it follows 1984.
  EXPECT_EQ(plan().group_count, 4);
  EXPECT_EQ(std::vector<std::int32_t>(plan().group_entry.begin(), plan().group_entry.begin() + 4),
            (std::vector<std::int32_t>{1352, 1447, 1977, 1985}));
  EXPECT_EQ(std::vector<std::int32_t>(plan().group_entries.begin(), plan().group_entries.begin() + 4),
            (std::vector<std::int32_t>{1, 1, 8, 1}));
  std::int32_t eight = 0;
  for (std::uint32_t e = 1977; e <= 1984; ++e) eight += size_of(e);
  EXPECT_EQ(std::vector<std::int32_t>(plan().group_bytes.begin(), plan().group_bytes.begin() + 4),
            (std::vector<std::int32_t>{size_of(1352), size_of(1447), eight, size_of(1985)}));
  EXPECT_EQ(std::vector<std::int32_t>(plan().sorted_kind.begin(), plan().sorted_kind.begin() + 11),
            (std::vector<std::int32_t>{2, 7, 0, 1, 3, 4, 5, 8, 6, 9, 10}));
  EXPECT_EQ(plan().last_formation, 3);
  EXPECT_EQ(plan().last_stage, 5);

  EXPECT_EQ(c.encounter_prepared, 1);
  EXPECT_EQ(c.field_state.s32(fs::kArmedAt), 0);
  EXPECT_EQ(resident_entry(3300, nullptr, nullptr), nullptr);  // every resident entry was dropped
  EXPECT_NE(voice_bank_state().load_step, kVoiceBanksIdle);

  // The same table and stage again while prepared: nothing is drawn or rebuilt.
  const std::uint32_t draws = runtime::rng_draw_count();
  c.encounter[enc::kFormation] = 99;
  encounter_prepare(field_, 3, 5);
  EXPECT_EQ(runtime::rng_draw_count(), draws);
  EXPECT_EQ(record()[enc::kFormation], 99);
  // Encounters switched off (flag byte 1, bit 4): nothing either, even for new arguments.
  c.flag_bits.set_u8(1, 0x10);
  encounter_prepare(field_, -7, 1);
  EXPECT_EQ(record()[enc::kFormation], 99);
}

TEST_F(EncountersTest, DataKindTablesChooseKindZeroAndTheKindsLoaded) {
  struct Case {
    const char* name;
    int formation;
    std::int32_t kind0;
    std::vector<std::int32_t> group_entries;
  };
  const std::vector<Case> cases{
      // Nine kinds without voice clips: kinds 0-8, of which 1977-1983 are neighbours.
      {"plain", 20, 1977, {1, 1, 7}},
      {"alternate kind 0", 21, 1969, {1, 1, 1, 6}},
      {"a pair takes precedence", 22, 1500, {1, 1, 1, 6}},
      {"short: the two highest sorted entries are not loaded", 23, 1977, {1, 1, 5}},
  };
  FieldProgramImage image;
  image.alt_kind0_formation(4, 21).alt_kind0_formation(5, 22).kind0_pair(7, 22, 1500).short_formation(9, 23);
  install(image);  // no front member: no voice clips
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    field_context().encounter_prepared = 0;
    encounter_prepare(field_, -k.formation, 0);
    EXPECT_EQ(record()[enc::kFormation], k.formation);  // a fixed formation is used negated
    EXPECT_EQ(record()[enc::kEntries], k.kind0);
    EXPECT_EQ(record()[enc::kEntries + 7], 1405 + k.formation);
    EXPECT_EQ(record()[enc::kKindCount], 9);
    ASSERT_EQ(plan().group_count, k.group_entries.size());
    EXPECT_EQ(
        std::vector<std::int32_t>(plan().group_entries.begin(),
                                  plan().group_entries.begin() + static_cast<std::ptrdiff_t>(k.group_entries.size())),
        k.group_entries);
  }
}

TEST_F(EncountersTest, ExcludedPositionsAreDrawnAgain) {
  FieldProgramImage image;
  image.encounter_table(1, {100, 101, 102, 103}).exclusion_list(0, {1, 2, 3}).exclusion_list(1, {2, 3});
  install(image);
  struct Case {
    std::uint32_t flags;
    std::set<std::int32_t> allowed;
  };
  // Position 0 ends an exclusion list, so it is never excluded: with bit 3 only the first formation is left.
  for (const Case& k : std::vector<Case>{{0x08, {100}}, {0x10, {100, 101}}, {0x18, {100}}, {0, {100, 101, 102, 103}}}) {
    SCOPED_TRACE(k.flags);
    party_equipment_flags_set(k.flags);
    std::set<std::int32_t> seen;
    for (int i = 0; i < 60; ++i) {
      field_context().encounter_prepared = 0;
      encounter_prepare(field_, 1, i);
      seen.insert(record()[enc::kFormation]);
    }
    EXPECT_EQ(seen, k.allowed);
  }
}

TEST_F(EncountersTest, ATableThatGivesNoFormationPreparesNothing) {
  FieldProgramImage image;
  image.encounter_table(2, {}).put_u32(FieldProgramImage::kEncounterTables + 4 * 5, 0x90000000u);
  // Table 0 reads the address of table 1, which is not set: it lies outside the image (address 0).
  install(image);
  struct Case {
    int table;
    const char* report;
  };
  for (const Case& k : std::vector<Case>{{2, "table 2 lists no formation"},
                                         {5, "table 5 does not lie in the field image"},
                                         {0, "table 0 does not lie in the field image"},
                                         {0x7FFFFFFF, "does not lie in the field image"}}) {
    SCOPED_TRACE(k.table);
    encounter_prepare(field_, k.table, 1);
    EXPECT_EQ(field_context().encounter_prepared, 0);
    EXPECT_EQ(plan().group_count, 0);
    EXPECT_EQ(plan().last_stage, -1);
    EXPECT_NE(captured_log().find(k.report), std::string::npos) << captured_log();
  }
}

TEST_F(EncountersTest, SpeakersTakeTheVoiceBandOfTheFormationAgainstThePartyLevel) {
  FieldProgramImage image;
  image.battle_voices(1, banded_voices(3000)).battle_voices(4, banded_voices(2000));
  struct Case {
    int formation;
    std::uint16_t level;
    std::uint16_t clip;  // 3000 + band / 3
  };
  // Party average 10: above 13 is the high band, 6-13 the even band, below 6 the low band; bit 15 the top band.
  const std::vector<Case> cases{{1, 14, 3002}, {2, 13, 3001}, {3, 6, 3001}, {4, 5, 3000}, {5, 0x8001, 3003}};
  for (const Case& k : cases) image.formation_level(k.formation, k.level);
  install(image);
  member(1, 1, 10);
  member(5, 4, 40);  // a back member does not count
  for (const Case& k : cases) {
    SCOPED_TRACE(k.formation);
    EncounterRecord r{};
    r[enc::kFormation] = k.formation;
    EXPECT_EQ(battle_voices_pick(r), k.clip);  // one able speaker: no clip B
    EXPECT_EQ(r[enc::kVoiceMemberA], 1);
    EXPECT_EQ(r[enc::kVoiceMemberB], -1);
  }

  // A second member out of action counts in the average but never speaks: speaker A's draws repeat until the
  // fifth takes A again as speaker B, whose clip equals A's and is not added.
  member(1, 1, 8);
  member(2, 9, 12, 0x01);
  EncounterRecord once{};
  once[enc::kFormation] = 2;
  EXPECT_EQ(battle_voices_pick(once), 3001u);
  EXPECT_EQ(once[enc::kVoiceMemberA], 1);
  EXPECT_EQ(once[enc::kVoiceMemberB], 1);

  // Two able members speak both; the clips follow the speakers' characters.
  member(2, 4, 12);
  EncounterRecord r{};
  r[enc::kFormation] = 2;
  const std::uint32_t clips = battle_voices_pick(r);
  const std::set<std::int32_t> speakers{r[enc::kVoiceMemberA], r[enc::kVoiceMemberB]};
  EXPECT_EQ(speakers, (std::set<std::int32_t>{1, 2}));
  const std::uint32_t a = r[enc::kVoiceMemberA] == 1 ? 3001 : 2001;
  const std::uint32_t b = r[enc::kVoiceMemberA] == 1 ? 2001 : 3001;
  EXPECT_EQ(clips, a | (b << 16));

  // Nobody able: no clip, and the speaker words stay as they were.
  member(1, 1, 8, 0x04);
  member(2, 4, 12, 0x02);
  r[enc::kVoiceMemberA] = 7;
  EXPECT_EQ(battle_voices_pick(r), 0u);
  EXPECT_EQ(r[enc::kVoiceMemberA], 7);
  EXPECT_FALSE(battle_voice_table(0).has_value());
  EXPECT_FALSE(battle_voice_table(13).has_value());
}

TEST_F(EncountersTest, ReadinessFollowsTheLandedGroups) {
  struct Case {
    int groups;
    int ready;
    int readiness;
  };
  for (const Case& k : std::vector<Case>{{4, 0, 0}, {4, 2, 0}, {4, 3, 1}, {4, 4, 2}, {1, 0, 1}, {0, 0, 2}}) {
    SCOPED_TRACE(testing::Message() << k.groups << " groups, " << k.ready << " ready");
    resident_entries_clear();
    prepared_encounter_list().group_count = static_cast<std::uint8_t>(k.groups);
    for (int i = 0; i < k.ready; ++i) ASSERT_TRUE(resident_entry_place(1977 + i, 1, std::vector<std::uint8_t>(8)));
    ASSERT_TRUE(resident_entry_place(3300, 2, std::vector<std::uint8_t>(8)));  // another level does not count
    EXPECT_EQ(encounter_load_status(), k.readiness);
  }
}

}  // namespace
}  // namespace kv::game::field
