// Tests of the party member accessors: selection and the bench, packed field codes, the value changes and
// their dry runs, EXP, specialties, the front members' upkeep, and slots outside the party.
#include "game/field/party/party_records.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "disc/file_image.h"
#include "game/field/party/inventory.h"
#include "runtime/base/log.h"
#include "runtime/host/game_blocks.h"
#include "runtime/host/rng.h"
#include "tests/support/field/field_builder.h"
#include "tests/support/field/party_record_builder.h"

namespace kv::game::field {
namespace {

using kv::test::FieldProgramImage;
using kv::test::PartyRecordBuilder;

/// Field flag table and specialty rows as the tests below use them: specialty 1 needs skills 10, 11 and 12,
/// specialty 2 skill 20; super specialty 0 is specialty 1 with specialty 2.
FieldProgramImage party_image() {
  FieldProgramImage image;
  // A 0 in a specialty row is an unused place, so specialty 2 requires one skill where specialty 1
  // requires three.
  image.party_field_flags().specialty(1, 10, 11, 12).specialty(2, 20, 0, 0).super_specialty(0, 1, 2);
  return image;
}

// Gives each test its own zeroed blocks but installs neither them nor the program image. A test
// calls install_blocks and install_image itself, because several check what the accessors do
// without one of them.
class PartyRecordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset();
    header_ = std::make_unique<GameHeaderBlock>();
    inventory_ = std::make_unique<InventoryBlock>();
    status_ = std::make_unique<MemberStatusBlock>();
    stats_ = std::make_unique<MemberStatsBlock>();
  }
  // Runs before the block members are destroyed, so the party accessors let go of their views
  // while the memory still exists.
  void TearDown() override { reset(); }
  // The accessors, the warn-once keys, the random generator and the disc image are global state
  // shared by all tests. The generator is reset before it is seeded, so each test starts from the
  // same sequence.
  static void reset() {
    party_access_reset_for_tests();
    runtime::warn_once_reset();
    runtime::rng_reset();
    runtime::rng_seed(77);
    disc::file_image_reset();
  }

  /// Installs the image as the field program (archive file 3100) of the current disc.
  void install_image(const FieldProgramImage& image = party_image()) {
    // Assignment alone would build the new disc while the old one still existed. Resetting first
    // ends the old installation before the next begins.
    disc_.reset();
    disc_ = std::make_unique<kv::test::InstalledDisc>(kv::test::InstalledDiscEntries{{3100, image.entry()}});
  }

  // The views point into the fixture's own blocks, so a record written after this call is seen by
  // the accessors without installing again. Many tests rely on that.
  void install_blocks() {
    install_party_data(BlockView{header_->bytes}, BlockView{inventory_->bytes}, BlockView{status_->bytes},
                       BlockView{stats_->bytes});
  }

  // Status records are 96 bytes and stats records 208, so slot 2 starts at 192 in one block and at
  // 416 in the other.
  BlockView status(int slot) const { return BlockView{status_->bytes}.sub(96 * static_cast<std::size_t>(slot), 96); }
  BlockView stats(int slot) const { return BlockView{stats_->bytes}.sub(208 * static_cast<std::size_t>(slot), 208); }

  /// Every block's bytes, to show that a dry run or a refused access changed nothing.
  std::vector<std::uint8_t> snapshot() const {
    // Joins header, status and stats in that order. Inventory bytes are not part of the
    // comparison.
    std::vector<std::uint8_t> all(header_->bytes.begin(), header_->bytes.end());
    all.insert(all.end(), status_->bytes.begin(), status_->bytes.end());
    all.insert(all.end(), stats_->bytes.begin(), stats_->bytes.end());
    return all;
  }

  std::unique_ptr<GameHeaderBlock> header_;
  std::unique_ptr<InventoryBlock> inventory_;
  std::unique_ptr<MemberStatusBlock> status_;
  std::unique_ptr<MemberStatsBlock> stats_;
  // Held as a member so that the installed disc lasts for the whole test.
  std::unique_ptr<kv::test::InstalledDisc> disc_;
};

// ---- Selection, the bench and slots outside the party ----

TEST_F(PartyRecordsTest, CurrentMemberReadsItsRecords) {
  install_image();
  PartyRecordBuilder().id(4).conditions(0x08).skill(7, -128).skill(46, -5).write(*status_, *stats_, 2);
  install_blocks();
  // Comparing addresses shows that the returned view is the slot's stats record itself and not a
  // copy.
  EXPECT_EQ(select_member(2).data(), stats(2).data());
  EXPECT_EQ(current_slot(), 2);
  EXPECT_EQ(current_character_id(), 4);
  EXPECT_EQ(current_active_character(), 4) << "bit 3 is not one of the out-of-action bits";
  EXPECT_EQ(current_status_flags(), 0x08);
  EXPECT_EQ(skill_level(7), 128) << "a stored -128 reads as its magnitude";
  EXPECT_EQ(skill_level(46), 5);
  EXPECT_EQ(skill_level(0), 0);
  // 92 + 116 is 208, the first offset after the record, so the read must be refused and give 0.
  EXPECT_EQ(skill_level(116), 0) << "past the stats record";
  set_skill_level(46, 3);
  EXPECT_EQ(stats(2).u8(138), 3);

  struct Case {
    std::int16_t id;
    std::uint8_t conditions;
    std::uint32_t mask;
    int active;
  };
  // The mask is bit id - 1, so id 12 gives 0x800. A set-aside (negative) id and id 0 give no bit.
  // Condition 0x04 makes the member inactive but leaves its mask bit, 0x010 for id 5.
  const Case cases[] = {{1, 0, 0x001, 1}, {12, 0, 0x800, 12}, {-3, 0, 0, 0}, {0, 0, 0, 0}, {5, 0x04, 0x010, 0}};
  for (const Case& c : cases) {
    // Slot 2 stays selected from above while its record is rewritten, so the accessors have to
    // read the record afresh at each call.
    PartyRecordBuilder().id(c.id).conditions(c.conditions).write(*status_, *stats_, 2);
    EXPECT_EQ(character_mask(), c.mask) << c.id;
    EXPECT_EQ(current_active_character(), c.active) << c.id;
    EXPECT_EQ(current_character_id(), c.id < 0 ? 0 : c.id) << c.id;
  }
}

TEST_F(PartyRecordsTest, BenchSlotsUseTheBenchTableAndLookingLeavesTheSelection) {
  auto bench_status = std::make_unique<MemberStatusBlock>();
  auto bench_stats = std::make_unique<MemberStatsBlock>();
  PartyRecordBuilder().id(9).write(*bench_status, *bench_stats, 1);
  // Record 5 becomes entry 1 of the second table, which starts at record 4. Both tables therefore
  // fill slot 9, with id 9 in one and id 11 in the other.
  PartyRecordBuilder().id(11).write(*bench_status, *bench_stats, 5);
  PartyRecordBuilder().id(3).write(*status_, *stats_, 2);
  BenchRecords table;
  BenchRecords other;
  // Bench entry i is party slot 8 + i. The two tables share one pair of blocks, the first using
  // records 0 to 3 and the second records 4 to 7.
  for (int i = 0; i < kBenchSlots; ++i) {
    const auto k = static_cast<std::size_t>(i);
    table.status[k] = BlockView{bench_status->bytes}.sub(96 * k, 96);
    table.stats[k] = BlockView{bench_stats->bytes}.sub(208 * k, 208);
    other.status[k] = BlockView{bench_status->bytes}.sub(96 * (k + 4), 96);
    other.stats[k] = BlockView{bench_stats->bytes}.sub(208 * (k + 4), 208);
  }
  install_blocks();
  EXPECT_EQ(party_slot_count(), 8);
  EXPECT_EQ(select_member_id(9), 0) << "no bench table: slot 9 holds nobody";
  EXPECT_FALSE(status_record_of(9).valid());

  install_bench_records(&table);
  EXPECT_EQ(party_slot_count(), 12);
  ASSERT_NE(bench_records(), nullptr);
  select_member(2);
  // Despite its name this call only looks up the id in a slot; the checks below show that slot 2
  // is still current.
  EXPECT_EQ(select_member_id(9), 9);
  EXPECT_EQ(current_slot(), 2) << "looking at a bench slot leaves the selection";
  EXPECT_EQ(current_character_id(), 3);
  EXPECT_FALSE(bench_slot_selected());

  select_member(9);
  EXPECT_TRUE(bench_slot_selected());
  EXPECT_EQ(current_character_id(), 9);
  // Slot 9 is still selected and is not selected again, so the current views must follow the table
  // that was just installed.
  install_bench_records(&other);
  EXPECT_EQ(current_character_id(), 11) << "a new table re-points the current bench slot";
  // The selected slot no longer exists once the table is gone, so the selection has to move to one
  // that does.
  install_bench_records(nullptr);
  EXPECT_EQ(current_slot(), 0) << "removing the table while a bench slot is current selects slot 0";
  EXPECT_EQ(bench_records(), nullptr);
  EXPECT_EQ(party_slot_count(), 8);
}

TEST_F(PartyRecordsTest, SlotsOutsideThePartySelectNothing) {
  install_image();
  for (int s = 0; s < kPartySlots; ++s)
    PartyRecordBuilder().id(static_cast<std::int16_t>(s + 1)).write(*status_, *stats_, s);
  auto bench_status = std::make_unique<MemberStatusBlock>();
  auto bench_stats = std::make_unique<MemberStatsBlock>();
  BenchRecords table;
  for (int i = 0; i < kBenchSlots; ++i) {
    const auto k = static_cast<std::size_t>(i);
    table.status[k] = BlockView{bench_status->bytes}.sub(96 * k, 96);
    table.stats[k] = BlockView{bench_stats->bytes}.sub(208 * k, 208);
  }
  // The party blocks handed over as one view that runs on past the eight records: the old base + slot x size
  // reached the bytes after them.
  std::vector<std::uint8_t> status_run(12 * 96, 0xEE);
  // Room for twelve records, with 0xEE after the eighth. An access to slots 8 to 11 that was not
  // refused would read or change those bytes.
  std::vector<std::uint8_t> stats_run(12 * 208, 0xEE);
  std::copy(status_->bytes.begin(), status_->bytes.end(), status_run.begin());
  std::copy(stats_->bytes.begin(), stats_->bytes.end(), stats_run.begin());
  install_party_data(BlockView{header_->bytes}, BlockView{inventory_->bytes}, BlockView{status_run},
                     BlockView{stats_run});
  struct Case {
    int slot;
    bool bench;
  };
  // Slots 8 and 11 are outside only while no bench table is installed. With one installed the
  // range ends at 11, so 12 is the first slot refused.
  for (const Case c : {Case{-1, false}, Case{8, false}, Case{11, false}, Case{12, true}, Case{100, true}}) {
    install_bench_records(c.bench ? &table : nullptr);
    // Warnings are given once per key, so the keys are cleared for each case; otherwise the first
    // slot's warning would satisfy the check for all later ones.
    runtime::warn_once_reset();
    const std::vector<std::uint8_t> before_status = status_run;
    const std::vector<std::uint8_t> before_stats = stats_run;
    // A refused selection leaves no current record. The reads that follow must then give 0 and the
    // writes must go nowhere, rather than fall back on the slot selected before.
    EXPECT_FALSE(select_member(c.slot).valid()) << c.slot;
    EXPECT_FALSE(current_status().valid()) << c.slot;
    EXPECT_EQ(current_character_id(), 0) << c.slot;
    EXPECT_EQ(member_field(3), 0) << c.slot;
    set_member_field(3, 99);
    set_equipped_item(0, 5);
    set_skill_level(3, 4);
    StatChange change;
    change.init();
    // The change is a real one, so only the missing record keeps the 500 HP from being stored.
    change_stat(change, 3, 500);
    EXPECT_EQ(status_run, before_status) << c.slot;
    EXPECT_EQ(stats_run, before_stats) << c.slot;
    EXPECT_FALSE(status_record_of(c.slot).valid()) << c.slot;
    EXPECT_EQ(select_member_id(c.slot), 0) << c.slot;
    EXPECT_TRUE(runtime::warned_keys().contains("party:select")) << c.slot;
  }
}

TEST_F(PartyRecordsTest, SlotSearchesAndPartners) {
  install_blocks();
  PartyRecordBuilder().id(1).partner(7).write(*status_, *stats_, 0);
  // A set-aside member reads as id 0, which makes slot 1 the first match for id 0 and leaves id 2
  // without any slot.
  PartyRecordBuilder().id(-2).write(*status_, *stats_, 1);
  PartyRecordBuilder().id(3).partner(7).write(*status_, *stats_, 3);
  PartyRecordBuilder().id(5).partner(7).write(*status_, *stats_, 4);
  struct Case {
    int id;
    int slot;
  };
  for (const Case c : {Case{1, 0}, Case{0, 1}, Case{2, -1}, Case{3, 3}, Case{5, 4}, Case{12, -1}}) {
    EXPECT_EQ(slot_of_character(c.id), c.slot) << "id " << c.id << " (a set-aside id reads as 0)";
  }
  EXPECT_EQ(find_partner_of(7), 3) << "the last front member with that partner; slot 4 is not a front slot";
  // No match also gives 0, the same number as slot 0, so the result alone does not tell the two
  // apart.
  EXPECT_EQ(find_partner_of(9), 0);

  // Without records every slot reads as id 0, so a search for 0 stops at slot 0 while any real id
  // is not found.
  party_access_reset_for_tests();
  EXPECT_EQ(slot_of_character(0), 0) << "without status records";
  EXPECT_EQ(slot_of_character(3), -1);
}

TEST_F(PartyRecordsTest, RandomActiveSlotDrawsOnlyEligibleMembers) {
  install_blocks();
  // Every slot is ruled out in one of three ways: slot 1 by its condition, slot 3 by its negative
  // id and the rest by id 0.
  PartyRecordBuilder().id(2).conditions(0x02).write(*status_, *stats_, 1);
  PartyRecordBuilder().id(-6).write(*status_, *stats_, 3);
  // Drawing when there is nobody to choose would shift every later random result, so the draw
  // count must not move.
  const std::uint32_t draws = runtime::rng_draw_count();
  EXPECT_EQ(random_active_slot(), -1) << "nobody eligible";
  EXPECT_EQ(runtime::rng_draw_count(), draws) << "and nothing drawn";

  PartyRecordBuilder().id(6).conditions(0x08).write(*status_, *stats_, 5);
  // Slot 5 shows that back slots take part in the draw and that condition bit 3 does not rule a
  // member out.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(random_active_slot(), 5);
}

TEST_F(PartyRecordsTest, HeaderWordsAndInventoryIndexes) {
  install_blocks();
  BlockView header{header_->bytes};
  // Header word n lies at byte 2n, so word 3 is at 6 and word 7, the last one, at 14.
  header.set_u16(6, 0x1234);
  EXPECT_EQ(game_header_word(3), 0x1234);
  EXPECT_EQ(game_header_word(8), 0);
  set_game_header_word(7, 0xBEEF);
  set_game_header_word(8, 0xBEEF);
  EXPECT_EQ(header.u16(14), 0xBEEF);
  EXPECT_EQ(header.u16(16), 0) << "word 8 is not a header word";

  BlockView entries{inventory_->bytes};
  // An entry keeps the item number in its low ten bits. The higher bits differ between the two
  // entries and must not affect the match.
  entries.set_u16(2 * 4, 300 | 7 << 10);
  entries.set_u16(2 * 9, 300 | 2 << 10);
  EXPECT_EQ(inventory_index_of(entries, 300), 4) << "the first entry holding the item";
  EXPECT_EQ(inventory_index_of(entries, 301), -1);
  EXPECT_EQ(inventory_index_of(BlockView{}, 300), -1) << "without an inventory";
}

// ---- Packed field codes ----

TEST_F(PartyRecordsTest, PackedFieldCodesAddressTheirRecordAndWidth) {
  install_image();
  PartyRecordBuilder()
      .id(4)
      .hp(1000, 1200, 800)
      .mp(100, 150, 90)
      .field(3, 30, 31, 32)
      .field(8, 50, 60, 70)
      .field(9, 900, 910, 920)
      .field(10, 100, 110, 120)
      .equipment(0, 539)
      .equipment(6, 118)
      .write(*status_, *stats_, 2);
  install_blocks();
  select_member(2);
  struct Case {
    int code;
    std::int32_t value;
  };
  // The low five bits of a code pick the field and bits 8 to 11 the element; the other bits are
  // ignored. 0x0208 is field 8, element 2, which is 70. 0xF0E3 leaves field 3, element 0, which is
  // 30. Fields 11 to 17 are equipment slots 0 to 6.
  const Case reads[] = {
      {0x0201, 800}, {0x0101, 1200}, {0x0102, 150}, {0x0003, 30}, {0x0208, 70}, {0x0109, 910},
      {0x000A, 100}, {0x000B, 539},  {0x0011, 118}, {0xF0E3, 30}, {0x0012, 4},  // 18: offset 0, word 0
  };
  for (const Case c : reads) EXPECT_EQ(member_field(c.code), c.value) << std::hex << c.code;
  EXPECT_EQ(code_stat(StatChange{}, 0x0205), 70) << "code stat n is field n + 3, element in bits 8-11";
  EXPECT_EQ(equipped_item(6), 118);
  // Slot 7 would be field 18, which reads the id, 4. The result 0 shows that the range is checked
  // before the code is formed.
  EXPECT_EQ(equipped_item(7), 0);

  set_member_field(0x0101, 70000);
  EXPECT_EQ(status(2).s32(24), 70000) << "field 1 holds 32-bit elements";
  // 70000 does not fit in 16 bits: 70000 - 65536 leaves 4464 in the record.
  set_member_field(0x0003, 70000);
  EXPECT_EQ(status(2).s16(42), static_cast<std::int16_t>(70000 & 0xFFFF)) << "16-bit fields keep the low half";
  set_equipped_item(1, 681);
  EXPECT_EQ(stats(2).u16(14), 681);

  // Element 15 of field 8 lies past the status record.
  EXPECT_EQ(member_field(0x0F08), 0);
  EXPECT_TRUE(runtime::warned_keys().contains("party:field-read"));
}

TEST_F(PartyRecordsTest, WithoutTheProgramImageEveryFieldIsAStatusHalfword) {
  PartyRecordBuilder().id(4).hp(1000, 1200, 800).field(10, 100, 110, 120).equipment(0, 539).write(*status_, *stats_, 0);
  install_blocks();
  select_member(0);
  // With the image, this code gives the 32-bit current HP of 800. Without it, elements are two
  // bytes apart, so element 2 lands on offset 24, where max HP is stored.
  EXPECT_EQ(member_field(0x0201), 1200) << "field 1 element 2 read as a halfword at 20 + 2 x 2: max HP's low half";
  EXPECT_EQ(member_field(0x000B), status(0).s16(12)) << "an equipment field reads the status record";
  EXPECT_EQ(specialty_level(1), -1);
}

// ---- Value changes ----

/// Slot 2 of the change tests: character 4 with HP 1000 / 1200 / 800, MP 100 / 150 / 90, field 3 base 30, field 8
/// 50 / 60 / 70, field 10 base 100, item 539 in equipment slot 0; money 5,000.
class StatChangeTest : public PartyRecordsTest {
 protected:
  // The base SetUp must run first, because it creates the blocks and resets the accessors. Slot 2
  // is selected last, once its records are installed.
  void SetUp() override {
    PartyRecordsTest::SetUp();
    install_image();
    fill();
    install_blocks();
    select_member(2);
  }
  // Called again before each table case so that one case's result is not the next one's starting
  // value. It leaves the selection alone.
  void fill() {
    PartyRecordBuilder()
        .id(4)
        .hp(1000, 1200, 800)
        .mp(100, 150, 90)
        .field(3, 30, 30, 30)
        .field(8, 50, 60, 70)
        .field(10, 100, 100, 100)
        .equipment(0, 539)
        .write(*status_, *stats_, 2);
    BlockView{header_->bytes}.set_s32(24, 5000);
  }
};

// The five change marks of a StatChange gathered into one value, so that a case can state all of
// them and an unexpected mark fails as well as a missing one.
struct Marks {
  int hp = 0;
  int mp = 0;
  int money = 0;
  int condition = 0;
  int coded = 0;
};

Marks marks_of(const StatChange& c) {
  return {c.hp_changed, c.mp_changed, c.money_changed, c.condition_changed, c.coded_changed};
}

bool operator==(const Marks& a, const Marks& b) {
  return a.hp == b.hp && a.mp == b.mp && a.money == b.money && a.condition == b.condition && a.coded == b.coded;
}

// Runs each change twice from the same records. A StatChange prepared with clear is a dry run that
// only sets marks; one prepared with init also writes. Both must set the same marks.
TEST_F(StatChangeTest, DryRunsMarkExactlyWhatTheRealChangeChanges) {
  struct Case {
    const char* name;
    std::function<void(StatChange&)> change;
    Marks marks;
    // Reads the one value the case is about after the real change, through the current selection.
    std::function<std::int32_t(PartyRecordsTest&)> probe;
    std::int32_t after;
  };
  // The probes differ by element: offset 28 is current HP and 20 base max HP, while 34 is max MP
  // and 36 current MP.
  auto hp = [](PartyRecordsTest&) { return current_status().s32(28); };
  auto base_max_hp = [](PartyRecordsTest&) { return current_status().s32(20); };
  auto max_mp = [](PartyRecordsTest&) { return static_cast<std::int32_t>(current_status().s16(34)); };
  auto mp = [](PartyRecordsTest&) { return static_cast<std::int32_t>(current_status().s16(36)); };
  auto money = [](PartyRecordsTest&) { return game_header().s32(24); };
  // Percentages are taken of the maximum and added to the current value: 50% of 1200 is 600, and
  // 800 + 600 stops at 1200; 20% of 150 is 30, and 90 + 30 gives 120. Code stat n is field n + 3:
  // stat 7 is field 10, where 100 + 200 stops at 255, and stat 8 is the first equipment slot,
  // where the cap of 0 turns 539 into 0.
  const Case cases[] = {
      {"change_stat caps HP at 9999", [](StatChange& c) { change_stat(c, 1, 12000); }, {.hp = 1}, base_max_hp, 9999},
      {"change_stat to the same value marks nothing", [](StatChange& c) { change_stat(c, 3, 800); }, {}, hp, 800},
      {"change_stat floors MP at 0", [](StatChange& c) { change_stat(c, 5, -3); }, {.mp = 1}, max_mp, 0},
      {"change_stat caps money", [](StatChange& c) { change_stat(c, 7, 2000000000); }, {.money = 1}, money, 999999999},
      {"change_stat of another type does nothing", [](StatChange& c) { change_stat(c, 8, 5); }, {}, hp, 800},
      {"change_money floors at 0", [](StatChange& c) { change_money(c, -6000); }, {.money = 1}, money, 0},
      {"change_hp_mp caps each HP value", [](StatChange& c) { change_hp_mp(c, 0, 9500); }, {.hp = 1}, hp, 9999},
      {"change_hp_mp floors each MP value", [](StatChange& c) { change_hp_mp(c, 1, -200); }, {.mp = 1}, mp, 0},
      {"change_hp_percent stops at max HP", [](StatChange& c) { change_hp_percent(c, 50); }, {.hp = 1}, hp, 1200},
      {"change_hp_percent adds percent of max", [](StatChange& c) { change_hp_percent(c, 10); }, {.hp = 1}, hp, 920},
      {"change_mp_percent floors at 0", [](StatChange& c) { change_mp_percent(c, -100); }, {.mp = 1}, mp, 0},
      {"change_hp_mp_percent on MP", [](StatChange& c) { change_hp_mp_percent(c, 1, 20); }, {.mp = 1}, mp, 120},
      {"change_mp_floor1 keeps 1 HP", [](StatChange& c) { change_mp_floor1(c, 0, -5000); }, {.hp = 1}, hp, 1},
      {"change_mp_floor1 stops at max MP", [](StatChange& c) { change_mp_floor1(c, 1, 5000); }, {.mp = 1}, mp, 150},
      {"set_status_flags takes the low byte",
       [](StatChange& c) { set_status_flags(c, 0x1F4); },
       {.condition = 1},
       [](PartyRecordsTest&) { return current_status_flags(); },
       0xF4},
      {"set_code_stat caps field 8 at 255",
       [](StatChange& c) { set_code_stat(c, 5, 300); },
       {.coded = 1},
       [](PartyRecordsTest&) { return static_cast<std::int32_t>(current_status().s16(72)); },
       255},
      {"set_code_stat above 7 stores 0",
       [](StatChange& c) { set_code_stat(c, 8, 77); },
       {.coded = 1},
       [](PartyRecordsTest&) { return equipped_item(0); },
       0},
      {"set_code_stat with an element index has cap 0",
       [](StatChange& c) { set_code_stat(c, 0x105, 50); },
       {.coded = 1},
       [](PartyRecordsTest&) { return static_cast<std::int32_t>(current_status().s16(74)); },
       0},
      {"change_code_stat floors at 0",
       [](StatChange& c) { change_code_stat(c, 0, -500); },
       {.coded = 1},
       [](PartyRecordsTest&) { return static_cast<std::int32_t>(current_status().s16(42)); },
       0},
      {"change_code_stat caps field 10 at 255",
       [](StatChange& c) { change_code_stat(c, 7, 200); },
       {.coded = 1},
       [](PartyRecordsTest&) { return static_cast<std::int32_t>(current_stats().s16(0)); },
       255},
      {"change_code_stat caps other fields at 9999",
       [](StatChange& c) { change_code_stat(c, 0, 20000); },
       {.coded = 1},
       [](PartyRecordsTest&) { return static_cast<std::int32_t>(current_status().s16(42)); },
       9999},
      // A negative number would reach below field 3: the HP and MP past their own caps, from -3 on the id.
      {"set_code_stat refuses a negative number",
       [](StatChange& c) { set_code_stat(c, -1, 500); },
       {},
       [](PartyRecordsTest&) { return static_cast<std::int32_t>(current_status().s16(32)); },
       100},
      {"change_code_stat refuses a negative number",
       [](StatChange& c) { change_code_stat(c, -3, 7); },
       {},
       [](PartyRecordsTest&) { return static_cast<std::int32_t>(current_status().s16(0)); },
       4},
  };
  for (const Case& c : cases) {
    fill();
    const std::vector<std::uint8_t> before = snapshot();
    StatChange dry;
    dry.clear();
    c.change(dry);
    EXPECT_TRUE(marks_of(dry) == c.marks) << c.name << ": dry-run marks";
    // Checked before the real run starts, since that run has to begin from the same unchanged
    // records.
    EXPECT_EQ(snapshot(), before) << c.name << ": a dry run writes nothing";

    StatChange real;
    real.init();
    c.change(real);
    EXPECT_TRUE(marks_of(real) == marks_of(dry)) << c.name << ": the real change marks what the dry run did";
    EXPECT_EQ(c.probe(*this), c.after) << c.name;
    // Compares two truth values: whether any byte changed and whether any mark was expected. This
    // also catches a write to a value that the probe does not look at.
    EXPECT_EQ(snapshot() != before, c.marks.hp + c.marks.mp + c.marks.money + c.marks.condition + c.marks.coded > 0)
        << c.name << ": the records change exactly when something is marked";
  }
}

TEST_F(StatChangeTest, OutOfActionMembersAreSkippedByTheRelativeChanges) {
  // Set directly in the record after selection; the changes must notice the condition when they
  // run.
  status(2).set_u8(2, 0x01);
  const std::vector<std::uint8_t> before = snapshot();
  StatChange change;
  change.init();
  change_hp_percent(change, 50);
  change_mp_percent(change, 50);
  change_mp_floor1(change, 0, 100);
  EXPECT_TRUE(marks_of(change) == Marks{});
  EXPECT_EQ(snapshot(), before);
  // Setting a value does not look at the condition. Only the three relative changes above skip the
  // member.
  change_stat(change, 3, 5);
  EXPECT_EQ(status(2).s32(28), 5) << "a set value still applies";
}

TEST_F(StatChangeTest, AbsentRecordsStillReportARequestedChange) {
  struct Case {
    const char* name;
    std::function<void(StatChange&)> change;
    Marks marks;
  };
  // The marks are those of a starting value of 0. Money down is floored at 0 and changes nothing,
  // but HP down has a floor of 1, which differs from 0 and is marked. A status value of 0x100 has
  // low byte 0, and 50 percent of a maximum of 0 adds nothing.
  const Case cases[] = {
      {"money up", [](StatChange& c) { change_money(c, 5); }, {.money = 1}},
      {"money down", [](StatChange& c) { change_money(c, -5); }, {}},
      {"set HP", [](StatChange& c) { change_stat(c, 3, 5); }, {.hp = 1}},
      {"set HP to 0", [](StatChange& c) { change_stat(c, 3, 0); }, {}},
      {"MP up", [](StatChange& c) { change_hp_mp(c, 1, 5); }, {.mp = 1}},
      {"HP down with a floor", [](StatChange& c) { change_mp_floor1(c, 0, -5); }, {.hp = 1}},
      {"status low byte 0", [](StatChange& c) { set_status_flags(c, 0x100); }, {}},
      {"status", [](StatChange& c) { set_status_flags(c, 3); }, {.condition = 1}},
      {"coded value", [](StatChange& c) { set_code_stat(c, 2, 7); }, {.coded = 1}},
      {"coded value capped to 0", [](StatChange& c) { set_code_stat(c, 9, 7); }, {}},
      {"percent", [](StatChange& c) { change_hp_percent(c, 50); }, {}},
      {"all members", [](StatChange& c) { change_all_members(c, 0, 50); }, {}},
  };
  // Takes away the blocks that SetUp installed, so the changes find no records at all.
  party_access_reset_for_tests();
  for (const Case& c : cases) {
    StatChange change;
    change.init();
    c.change(change);
    EXPECT_TRUE(marks_of(change) == c.marks) << c.name;
  }
}

TEST_F(StatChangeTest, ChangeAllMembersVisitsPresentMembersAndKeepsTheSelection) {
  PartyRecordBuilder().id(1).hp(500, 500, 400).write(*status_, *stats_, 0);
  PartyRecordBuilder().id(-2).hp(500, 500, 400).write(*status_, *stats_, 1);
  PartyRecordBuilder().id(7).hp(500, 500, 400).conditions(0x04).write(*status_, *stats_, 5);
  // An empty slot other than those changed, so that the check at the end can tell a restored
  // selection from one left on the last visited member.
  select_member(6);
  StatChange change;
  change.init();
  // The change keeps at least 1 HP: slot 0 would go from 400 to -50 and ends at 1, while slot 2
  // goes from 800 to 350.
  change_all_members(change, 0, -450);
  EXPECT_EQ(status(0).s32(28), 1);
  EXPECT_EQ(status(2).s32(28), 350);
  EXPECT_EQ(status(1).s32(28), 400) << "a set-aside member is skipped";
  EXPECT_EQ(status(5).s32(28), 400) << "an out-of-action member is skipped";
  // Two members changed but the value is 1, so this is a mark and not a count.
  EXPECT_EQ(change.hp_changed, 1);
  EXPECT_EQ(current_slot(), 6);
}

TEST_F(StatChangeTest, ADryChanceRollLeavesTheGeneratorForTheRealOne) {
  // 0 and 100 are included because the real roll must draw even when the outcome is certain.
  for (const int percent : {0, 30, 50, 70, 100}) {
    for (int i = 0; i < 10; ++i) {
      const runtime::RngSnapshot before = runtime::rng_save();
      StatChange dry;
      dry.clear();
      // The dry roll must foretell the result and still leave the generator's words and index as
      // they were.
      const bool would = chance_roll(dry, percent);
      const runtime::RngSnapshot after = runtime::rng_save();
      EXPECT_EQ(after.words, before.words);
      EXPECT_EQ(after.index, before.index);
      StatChange real;
      real.init();
      // Starts from the same generator state as the dry roll, so the same percentage must give the
      // same answer.
      EXPECT_EQ(chance_roll(real, percent), would) << percent;
      EXPECT_NE(runtime::rng_save().index, before.index) << "the real roll draws";
    }
  }
  // The lower limit is 0 and the second argument is the upper limit.
  EXPECT_EQ(clamp_nonneg(-4, 10), 0);
  EXPECT_EQ(clamp_nonneg(14, 10), 10);
  EXPECT_EQ(percent_of(1200, 15), 180);
  EXPECT_EQ(percent_of(-150, 10), -15) << "truncating toward zero";
}

// ---- EXP ----

TEST_F(PartyRecordsTest, ExpByLevel) {
  struct Case {
    int level;
    std::int32_t exp;
  };
  // Levels below 1 give 0 and level 255 gives a flat 1,000,000,000. No program image is installed
  // in this test, so the values cannot depend on one.
  const Case cases[] = {{-3, 0},       {0, 0},         {1, 10},         {7, 735},         {10, 1975},
                        {99, 3908511}, {100, 4058526}, {254, 81405411}, {255, 1000000000}};
  for (const Case c : cases) EXPECT_EQ(exp_for_level(c.level), c.exp) << c.level;

  install_blocks();
  PartyRecordBuilder().id(3).exp(700).write(*status_, *stats_, 0);
  select_member(0);
  // The result is the EXP still missing to the level's total: 735 - 700 = 35. With 1000 EXP the
  // difference would be -265, so it stops at 0.
  EXPECT_EQ(exp_for_level_scaled(7), 35);
  status(0).set_s32(16, 1000);
  EXPECT_EQ(exp_for_level_scaled(7), 0) << "never below 0";
}

// ---- Specialties ----

TEST_F(PartyRecordsTest, SpecialtyLevels) {
  install_image();
  install_blocks();
  struct Case {
    const char* name;
    int row;
    std::vector<std::pair<int, std::int8_t>> skills;
    std::vector<int> specialty_items;  // equipment slots holding item 436
    // -1 means that no skill of the row is learned and 0 that only some are. A learned specialty
    // gets the average, rounded down.
    int level;
    int learned;
    int required;
    int sum;
  };
  // Skill levels 3, 4 and 6 add up to 13, and 13 / 3 gives level 4. Each item 436 in equipment
  // slots 5 and 6 adds one level: 6 / 3 + 1 is 3, and 27 / 3 + 2 is 11, capped at 10. The item
  // adds nothing while the specialty is not learned.
  const Case cases[] = {
      {"none learned", 1, {}, {}, -1, 0, 3, 0},
      {"two of three", 1, {{10, 5}, {11, 3}}, {}, 0, 2, 3, 8},
      {"all three averaged", 1, {{10, 3}, {11, 4}, {12, 6}}, {}, 4, 3, 3, 13},
      {"levels count by magnitude", 1, {{10, -3}, {11, 4}, {12, -6}}, {}, 4, 3, 3, 13},
      {"item 436 in one slot", 1, {{10, 2}, {11, 2}, {12, 2}}, {6}, 3, 3, 3, 6},
      {"item 436 in both slots, capped", 1, {{10, 9}, {11, 9}, {12, 9}}, {5, 6}, 10, 3, 3, 27},
      {"item 436 without the specialty", 1, {}, {5, 6}, -1, 0, 3, 0},
      {"a one-skill row", 2, {{20, 7}}, {}, 7, 1, 1, 7},
      {"row 0 is no row", 0, {{10, 5}}, {}, -1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // Each case starts from a new builder and writes to slot 0 again, so a case without skills
    // needs the earlier case's skills to be replaced.
    PartyRecordBuilder b;
    b.id(2);
    for (const auto& [skill, level] : c.skills) b.skill(skill, level);
    for (const int slot : c.specialty_items) b.equipment(slot, 436);
    b.write(*status_, *stats_, 0);
    select_member(0);
    SpecialtyInfo info;
    // The return value is the sum of the skill magnitudes; the level comes back in info and must
    // agree with specialty_level.
    EXPECT_EQ(specialty_detail(c.row, info), c.sum) << c.name;
    EXPECT_EQ(info.level, c.level) << c.name;
    EXPECT_EQ(info.learned, c.learned) << c.name;
    EXPECT_EQ(info.required, c.required) << c.name;
    EXPECT_EQ(specialty_level(c.row), c.level) << c.name;
  }
  SpecialtyInfo info;
  specialty_detail(1, info);
  // The extra parentheses keep the commas of the array type and its values from being read as
  // separate macro arguments.
  EXPECT_EQ(info.skills, (std::array<std::int16_t, 3>{10, 11, 12}));
}

TEST_F(PartyRecordsTest, SuperSpecialtyOverThePartyRestoresTheSelection) {
  install_image();
  install_blocks();
  struct Case {
    const char* name;
    std::vector<std::int8_t> levels;  // specialty A level of members in slots 0, 1, ...
    bool someone_knows_b;
    int kind;
    int level;
  };
  // A member counts as an expert from specialty A level 4. With two or more experts and someone
  // who knows B, the kind is 2 and the level is the experts' sum / 3: 10 + 10 + 10 + 5 = 35 gives
  // 11, capped at 10, and 4 + 4 = 8 gives 2. An expert without both conditions met gives kind 1
  // and level 0.
  const Case cases[] = {
      {"many experts: capped", {10, 10, 10, 5}, true, 2, 10},
      {"two experts: sum / 3", {4, 4}, true, 2, 2},
      {"one expert knowing B", {4, 2}, true, 1, 0},
      {"experts without B", {4, 4}, false, 1, 0},
      {"no experts, no B", {3, 3}, false, 0, -1},
  };
  for (const Case& c : cases) {
    *status_ = {};
    *stats_ = {};
    // All three skills get the same level, so each member's specialty A level is exactly the
    // number in the case.
    for (std::size_t i = 0; i < c.levels.size(); ++i) {
      const std::int8_t l = c.levels[i];
      PartyRecordBuilder()
          .id(static_cast<std::int16_t>(i + 1))
          .skill(10, l)
          .skill(11, l)
          .skill(12, l)
          .write(*status_, *stats_, static_cast<int>(i));
    }
    // A set-aside member who is an expert and knows B does not count.
    PartyRecordBuilder().id(-9).skill(10, 9).skill(11, 9).skill(12, 9).skill(20, 5).write(*status_, *stats_, 6);
    // Skill 20 alone makes up specialty B. It goes to slot 1, who in the third case is not the
    // expert, so the two need not be the same member.
    if (c.someone_knows_b) stats(1).set_u8(92 + 20, 2);
    // Slot 7 is empty here. The calculation goes through the members and must return to this slot.
    select_member(7);
    SuperSpecialtyInfo info;
    EXPECT_EQ(super_specialty_detail(0, info), c.level) << c.name;
    EXPECT_EQ(info.kind, c.kind) << c.name;
    EXPECT_EQ(info.level, c.level) << c.name;
    EXPECT_EQ(info.specialty_a, 1);
    EXPECT_EQ(info.specialty_b, 2);
    EXPECT_EQ(info.constant, 2);
    EXPECT_EQ(super_specialty_level(0), c.level) << c.name;
    EXPECT_EQ(current_slot(), 7) << c.name;
  }
}

// ---- Upkeep ----

std::vector<int>& callback_slots() {
  // The callback receives only a slot number, so the list it fills is a function-local static that
  // outlives each test and has to be cleared before use.
  static std::vector<int> slots;
  return slots;
}

void record_callback(int slot) { callback_slots().push_back(slot); }

TEST_F(PartyRecordsTest, PartyTickPromotesPendingPairsAndTellsTheCallback) {
  install_image();
  install_blocks();
  callback_slots().clear();
  set_member_change_callback(record_callback);
  // Pending values sit at stats offsets 206 and 207 and move to 204 and 205 only where the current
  // value is 0. In slot 1, A already holds 5, so the pending 6 is dropped, while B takes 7.
  PartyRecordBuilder().id(1).pending(3, 4).write(*status_, *stats_, 0);             // both move
  PartyRecordBuilder().id(2).pair(5, 0).pending(6, 7).write(*status_, *stats_, 1);  // only B moves
  PartyRecordBuilder().id(-3).pending(3, 4).write(*status_, *stats_, 2);            // set aside: skipped
  PartyRecordBuilder().id(4).pending(3, 4).write(*status_, *stats_, 5);             // a back slot
  // The selected slot is a back slot, which the tick does not process. It must be current again
  // afterwards.
  select_member(5);
  party_tick();
  EXPECT_EQ(stats(0).u8(204), 3);
  EXPECT_EQ(stats(0).u8(205), 4);
  EXPECT_EQ(stats(0).u8(206), 0);
  EXPECT_EQ(stats(1).u8(204), 5);
  EXPECT_EQ(stats(1).u8(205), 7);
  EXPECT_EQ(stats(1).u8(206), 0) << "members without a partner lose their pending values";
  EXPECT_EQ(stats(2).u8(206), 3);
  EXPECT_EQ(stats(5).u8(206), 3);
  // One call for each front member whose pair changed, in slot order; the set-aside member and the
  // back slot cause none.
  EXPECT_EQ(callback_slots(), (std::vector<int>{0, 1}));
  EXPECT_EQ(current_slot(), 5);
  // Takes the callback out again so that a later tick does not add to the list.
  set_member_change_callback(nullptr);
}

TEST_F(PartyRecordsTest, PartyTickKeepsAPartnerOnlyWithItsItemAndPartnerInFront) {
  install_image();
  install_blocks();
  struct Case {
    const char* name;
    std::uint8_t partner;
    int item_slot;  // equipment slot holding item 348, -1 none
    bool kept;
  };
  // A partner is kept if item 348 is worn in slot 5 or 6 and the partner is a front member.
  // Partner 16 needs only the item, as no member here has that id.
  const Case cases[] = {
      {"front partner with the item in slot 5", 3, 5, true},
      {"front partner with the item in slot 6", 3, 6, true},
      {"partner 16 with the item", 16, 6, true},
      {"front partner without the item", 3, -1, false},
      {"partner not in front", 9, 5, false},
  };
  for (const Case& c : cases) {
    *status_ = {};
    *stats_ = {};
    PartyRecordBuilder b;
    // Both current values are already set, so the pending 5 cannot move. It either stays at offset
    // 207 or is cleared together with the partner.
    b.id(1).partner(c.partner).pair(1, 2).pending(0, 5);
    if (c.item_slot >= 0) b.equipment(c.item_slot, 348);
    b.write(*status_, *stats_, 0);
    // Slot 2 keeps its own pending values (partner 16 with the item) unless it is held as a partner.
    PartyRecordBuilder().id(3).partner(16).equipment(5, 348).pair(4, 5).pending(6, 0).write(*status_, *stats_, 2);
    // Id 9 is in the party but in slot 4, behind the front slots, so it does not count as a
    // partner in front.
    PartyRecordBuilder().id(9).pair(4, 5).write(*status_, *stats_, 4);
    party_tick();
    EXPECT_EQ(stats(0).u8(59), c.kept ? c.partner : 0) << c.name;
    EXPECT_EQ(stats(0).u8(207), c.kept ? 5 : 0) << c.name << ": pending B goes with the partner";
    EXPECT_EQ(stats(0).u8(204), 1) << c.name << ": current pairs stay";
    // True for the first two cases only. Partner 16 is kept too, but it is not the member in slot
    // 2.
    const bool partner_held = c.kept && c.partner == 3;
    // Being held clears the partner's own pair and pending values, although its partner and item
    // would otherwise let it keep them.
    EXPECT_EQ(stats(2).u8(204), partner_held ? 0 : 4) << c.name << ": the held partner keeps no pair values";
    EXPECT_EQ(stats(2).u8(206), partner_held ? 0 : 6) << c.name;
    EXPECT_EQ(stats(4).u8(204), 4) << c.name << ": back slots are left alone";
  }
}

}  // namespace
}  // namespace kv::game::field
