// Tests of the party member services: the characters' starting data and talent roll, slot initialisation,
// moving a character into a slot, and the special commands of the map script.
#include "game/field/party/party_services.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "disc/file_image.h"
#include "game/field/core/field_context.h"
#include "game/field/core/map_loading.h"
#include "game/field/core/voice_banks.h"
#include "game/field/script/vm_services.h"
#include "game/field/world/field_world.h"
#include "runtime/base/log.h"
#include "runtime/host/game_blocks.h"
#include "runtime/host/rng.h"
#include "tests/support/field/field_builder.h"
#include "tests/support/field/party_record_builder.h"

namespace kv::game::field {
namespace {

using kv::test::FieldOverlayImage;
using kv::test::FieldProgramImage;
using kv::test::PartyRecordBuilder;

/// The field program image with default names "Default1" .. "Default9", "Defaul10" .. "Defaul12" (8 bytes each)
/// and for character id one sure talent, bit id, in pair id mod 10; every other pair has chance 0.
FieldProgramImage start_image() {
  FieldProgramImage image;
  image.party_field_flags();
  for (int id = 1; id <= 12; ++id) {
    // Both name forms are exactly eight characters long, so they fill the 8-byte field and leave
    // no room for a terminating zero.
    const std::string name = id < 10 ? "Default" + std::to_string(id) : "Defaul" + std::to_string(id);
    image.default_name(id, name);
    // Ids 10 to 12 wrap round to pairs 0 to 2 while the mask still follows the id: id 12 gets mask
    // 0x1000 in pair 2. Twelve is small enough for the bit to fit the 16-bit mask.
    image.talent(id, id % 10, static_cast<std::uint16_t>(1u << id), 100);
  }
  return image;
}

// Reads the name at bytes 36 to 43 of a stats record. It stops at the first zero or after eight
// characters, so a name that fills the field needs no terminator.
std::string name_of(BlockView stats) {
  std::string name;
  for (std::size_t i = 36; i < 44 && stats.u8(i) != 0; ++i) name.push_back(static_cast<char>(stats.u8(i)));
  return name;
}

// Owns the memory blocks that the global field context looks into through views, so services
// called by a test read and write these blocks directly and the test can inspect the bytes
// afterwards.
class PartyServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The reset has to come first: it clears the global field context, and the lines below then
    // point that context at the new blocks.
    reset();
    header_ = std::make_unique<GameHeaderBlock>();
    status_ = std::make_unique<MemberStatusBlock>();
    stats_ = std::make_unique<MemberStatsBlock>();
    state_ = std::make_unique<FieldStateBlock>();
    FieldContext& ctx = field_context();
    ctx.header_block = BlockView{header_->bytes};
    ctx.member_status = BlockView{status_->bytes};
    ctx.member_stats = BlockView{stats_->bytes};
    bind_field_state_views(*state_);
  }
  // Runs before the fixture's members are destroyed, so the global context is reset while the
  // blocks its views refer to still exist.
  void TearDown() override { reset(); }
  static void reset() {
    // Several tests check which warning keys were recorded. The set is global, so a key left by an
    // earlier test would make such a check pass or fail wrongly.
    runtime::warn_once_reset();
    runtime::rng_reset();
    // A fixed seed makes the talent draws in character initialisation the same on each run,
    // whatever order the tests run in.
    runtime::rng_seed(2024);
    vm_services_reset_for_tests();
    voice_banks_reset_for_tests();
    field_context_reset_for_tests();
    field_world_reset_for_tests();
    field_map_globals_reset();
    party_services_reset_for_tests();
    disc::file_image_reset();
  }

  void install_images(const FieldProgramImage& program = start_image(),
                      const FieldOverlayImage& overlay = FieldOverlayImage()) {
    // Destroys the previous disc before the next is built. With the assignment alone, the new one
    // would be constructed while the old one was still alive.
    disc_.reset();
    disc_ = std::make_unique<kv::test::InstalledDisc>(
        kv::test::InstalledDiscEntries{{3100, program.entry()}, {3101, overlay.entry()}});
  }

  // Status records are 96 bytes each, so slot 3 starts at byte 288. The matching stats record is
  // 208 bytes long and starts at 624 for the same slot.
  BlockView status(int slot) const {
    return field_context().member_status.sub(96 * static_cast<std::size_t>(slot), 96);
  }
  BlockView stats(int slot) const {
    return field_context().member_stats.sub(208 * static_cast<std::size_t>(slot), 208);
  }
  // The first status word is the signed character id, counted from 1. A negative value marks a
  // set-aside member, so -2 is character 2 set aside.
  int word(int slot) const { return status(slot).s16(0); }

  // Joins the bytes of all four blocks, so comparing two snapshots shows whether a command wrote
  // anywhere in them. State kept outside the blocks, such as the scene flags, is not covered.
  std::vector<std::uint8_t> snapshot() const {
    std::vector<std::uint8_t> all(header_->bytes.begin(), header_->bytes.end());
    all.insert(all.end(), status_->bytes.begin(), status_->bytes.end());
    all.insert(all.end(), stats_->bytes.begin(), stats_->bytes.end());
    all.insert(all.end(), state_->bytes.begin(), state_->bytes.end());
    return all;
  }

  std::unique_ptr<GameHeaderBlock> header_;
  std::unique_ptr<MemberStatusBlock> status_;
  std::unique_ptr<MemberStatsBlock> stats_;
  std::unique_ptr<FieldStateBlock> state_;
  std::unique_ptr<kv::test::InstalledDisc> disc_;
};

// ---- Starting data ----

TEST_F(PartyServicesTest, MemberInitOfAnUnknownIdOrWithoutTheImageLeavesOnlyTheId) {
  struct Case {
    const char* name;
    bool image;
    int id;
    int word;
  };
  // 269 is 0x10D, and its low byte 0x0D is 13. The image names only ids 1 to 12, so both of the
  // first two cases ask for a character without starting data.
  for (const Case c : {Case{"id 13", true, 13, 13}, Case{"id 269 keeps its low byte", true, 269, 13},
                       Case{"no field program image", false, 4, 4}}) {
    // Each case needs fresh blocks and no image left from the case before; the last one depends on
    // the image being absent.
    reset();
    SetUp();
    if (c.image) install_images();
    // Fills the slot with an old member first, so that the zero checks prove the records were
    // cleared and not merely never written.
    PartyRecordBuilder().id(7).hp(5, 5, 5).name("Old").write(*status_, *stats_, 2);
    party_member_init(status(2), stats(2), c.id);
    EXPECT_EQ(word(2), c.word) << c.name;
    std::vector<std::uint8_t> zero_status(96, 0);
    std::vector<std::uint8_t> zero_stats(208, 0);
    zero_status[0] = static_cast<std::uint8_t>(c.word);
    EXPECT_TRUE(std::equal(zero_status.begin(), zero_status.end(), status(2).bytes.begin())) << c.name;
    EXPECT_TRUE(std::equal(zero_stats.begin(), zero_stats.end(), stats(2).bytes.begin())) << c.name;
    // Only the missing image is reported. An unknown id with the image present gives the same
    // cleared records without a warning.
    EXPECT_EQ(runtime::warned_keys().contains("character_init_data"), !c.image) << c.name;
  }
}

TEST_F(PartyServicesTest, TalentRollKeepsSureTalentsAndStopsAtFour) {
  // Builds the 40-byte row that the roll reads: ten pairs of mask and chance, each a 16-bit value
  // with the low byte first. The pair {0x0080, 100} becomes 80 00 64 00.
  auto row_of = [](const std::array<std::pair<std::uint16_t, std::uint16_t>, 10>& pairs) {
    std::vector<std::uint8_t> row;
    for (const auto& [mask, chance] : pairs) {
      for (const std::uint16_t v : {mask, chance}) {
        row.push_back(static_cast<std::uint8_t>(v));
        row.push_back(static_cast<std::uint8_t>(v >> 8));
      }
    }
    return row;
  };
  std::array<std::pair<std::uint16_t, std::uint16_t>, 10> one_sure{};
  std::array<std::pair<std::uint16_t, std::uint16_t>, 10> all_sure{};
  std::array<std::pair<std::uint16_t, std::uint16_t>, 10> none{};
  std::array<std::pair<std::uint16_t, std::uint16_t>, 10> sure_and_likely{};
  for (std::size_t p = 0; p < 10; ++p) {
    const auto mask = static_cast<std::uint16_t>(1u << p);
    one_sure[p] = {mask, static_cast<std::uint16_t>(p == 7 ? 100 : 0)};
    all_sure[p] = {mask, 100};
    none[p] = {mask, 0};
    // Nine talents at 99 come before the sure one in pair 9. Taken in row order they would nearly
    // always fill the four places before bit 0x200 had its turn.
    sure_and_likely[p] = {mask, static_cast<std::uint16_t>(p == 9 ? 100 : 99)};
  }
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    runtime::rng_seed(seed);
    // All bits start set, so the result 0x80 shows that the roll replaces the old talents and does
    // not add to them.
    stats(0).set_u32(32, 0xFFFFFFFF);
    roll_talents(stats(0), row_of(one_sure));
    EXPECT_EQ(stats(0).u32(32), 0x80u) << seed;
    roll_talents(stats(0), row_of(all_sure));
    EXPECT_EQ(std::popcount(stats(0).u32(32)), 4) << seed << ": ten sure talents give exactly four";
    roll_talents(stats(0), row_of(none));
    EXPECT_EQ(stats(0).u32(32), 0u) << seed;
    // The sure talent moves to the front, so the four-talent limit never crowds it out.
    roll_talents(stats(0), row_of(sure_and_likely));
    EXPECT_NE(stats(0).u32(32) & 0x200u, 0u) << seed;
    EXPECT_LE(std::popcount(stats(0).u32(32)), 4) << seed;
  }
  stats(0).set_u32(32, 0xFFFFFFFF);
  const std::uint32_t draws = runtime::rng_draw_count();
  std::vector<std::uint8_t> short_row = row_of(all_sure);
  // Leaves 39 of the 40 bytes, one too few for ten whole pairs.
  short_row.pop_back();
  roll_talents(stats(0), short_row);
  EXPECT_EQ(stats(0).u32(32), 0u) << "a short row clears the bits";
  EXPECT_EQ(runtime::rng_draw_count(), draws) << "and draws nothing";
}

// ---- Slot moves ----

TEST_F(PartyServicesTest, MovingACharacterSwapsRecordsAndReleasesFrontVoices) {
  // The character field counts from 0 while the stored ids count from 1, so character 4 is the
  // member with id 5. The from field is the slot where that member starts.
  struct Case {
    const char* name;
    int character;
    int target;
    int from;  // -1: nothing moves
    bool voices_reset;
  };
  const Case cases[] = {
      {"already there: not even the voice reset", 0, 0, -1, false},
      {"between back slots: voices alone", 5, 6, 5, false},
      {"a set-aside member is found by magnitude", 6, 5, 6, false},
      {"into a front slot", 4, 1, 4, true},
      {"out of a front slot", 1, 5, 1, true},
      {"between front slots", 3, 0, 3, true},
      {"not in the party", 11, 2, -1, false},
      {"target past the party", 0, 8, -1, false},
      {"negative target", 0, -1, -1, false},
  };
  for (const Case& c : cases) {
    // Every slot is rewritten for each case, which undoes the previous swap. Slot s gets id s + 1
    // and the marker 0xA0 + s in its stats; slot 6 gets -7 and so is set aside.
    for (int s = 0; s < kPartySlots; ++s) {
      PartyRecordBuilder()
          .id(static_cast<std::int16_t>(s == 6 ? -(s + 1) : s + 1))
          .stats_byte(100, static_cast<std::uint8_t>(0xA0 + s))
          .write(*status_, *stats_, s);
    }
    // Any step other than 0 would do here: a voice reset shows up as 0, and an untouched bank
    // still reads 3.
    voice_bank_set_step(3);
    move_character_to_slot(c.character, c.target);
    for (int s = 0; s < kPartySlots; ++s) {
      // Works out whose record the slot should hold now. For character 4 moved to slot 1, slot 1
      // holds the record from slot 4, slot 4 the one from slot 1, and the rest keep their own.
      int holds = s;
      if (c.from >= 0 && s == c.from) holds = c.target;
      if (c.from >= 0 && s == c.target) holds = c.from;
      EXPECT_EQ(std::abs(word(s)), holds + 1) << c.name << ": slot " << s;
      EXPECT_EQ(stats(s).u8(100), 0xA0 + holds) << c.name << ": the stats record moves with the status record";
    }
    EXPECT_EQ(voice_bank_get_step(), c.voices_reset ? 0 : 3) << c.name;
  }
  EXPECT_TRUE(runtime::warned_keys().contains("party:move-slot"));
}

TEST_F(PartyServicesTest, SlotServicesReachTheServices) {
  install_images();
  // The second argument is an id counted from 1, unlike the move service below, where character 1
  // means id 2.
  party_slot_init(3, 4);
  EXPECT_EQ(word(3), 4);
  EXPECT_EQ(status(3).s32(28), 1500) << "the slot holds character 4's starting data";
  EXPECT_EQ(service_not_wired_count(), 0u);

  const std::vector<std::uint8_t> before = snapshot();
  party_slot_init(8, 4);
  EXPECT_EQ(snapshot(), before) << "a slot past the party blocks selects nothing";

  // The move service finds a set-aside member too.
  status(6).set_u16(0, static_cast<std::uint32_t>(-2));
  party_move_character_to_slot(1, 3);
  EXPECT_EQ(word(3), -2);
  EXPECT_EQ(word(6), 4);
}

// ---- Special commands ----

TEST_F(PartyServicesTest, FlagCommandsSetTheirByte) {
  FieldContext& ctx = field_context();
  // The probe is a function so that the same case can read the live value both before and after
  // the command.
  struct Case {
    int code;
    std::function<int()> probe;
    int before;
    int after;
  };
  const Case cases[] = {
      {6, [&ctx] { return ctx.script_globals.u8(128); }, 0, 1},
      {7, [&ctx] { return ctx.header_block.u8(76); }, 0, 1},
      {11, [&ctx] { return ctx.script_globals.u8(130); }, 0, 1},
      {8, [] { return field_scene_flags().windows_shown; }, 1, 0},
      {9, [] { return field_scene_flags().windows_shown; }, 0, 1},
      {14, [&ctx] { return ctx.movie_frame; }, 0, 1},
      {15, [&ctx] { return ctx.movie_frame; }, 1, 0},
  };
  for (const Case& c : cases) {
    // Puts these two flags into the state the case starts from. The bytes in the blocks need no
    // such step, since each is used by one case and starts at 0.
    field_scene_flags().windows_shown = static_cast<std::uint8_t>(c.before);
    ctx.movie_frame = static_cast<std::uint8_t>(c.before);
    EXPECT_EQ(c.probe(), c.before) << c.code;
    field_special_command(c.code);
    EXPECT_EQ(c.probe(), c.after) << c.code;
  }
  const std::vector<std::uint8_t> before = snapshot();
  for (const int code : {10, 16, 17, 20, -1}) run_special_command(code);
  EXPECT_EQ(snapshot(), before) << "codes without an effect";

  unbind_field_state_views();
  // The case for code 7 above left this byte at 1. It must be cleared, or the check below could
  // not tell a skipped command from one that ran.
  ctx.header_block.set_u8(76, 0);
  run_special_command(7);
  EXPECT_EQ(ctx.header_block.u8(76), 0) << "nothing without the leader record";
}

TEST_F(PartyServicesTest, NameCommandsNameTheHeroAndPutTheLeadFirst) {
  install_images(start_image(), FieldOverlayImage().hero_name("Aren").name(3, "Vessa"));
  const BlockView leader = field_context().leader;
  const char kEntry0[] = "Kira";
  // The name table starts at byte 40 of the leader record with 20 bytes per entry. The copied size
  // includes the terminating zero.
  std::memcpy(leader.data() + 40, kEntry0, sizeof kEntry0);
  PartyRecordBuilder().id(3).write(*status_, *stats_, 0);
  PartyRecordBuilder().id(2).write(*status_, *stats_, 1);
  PartyRecordBuilder().id(1).name("XXXXXXXX").write(*status_, *stats_, 2);
  PartyRecordBuilder().id(-1).name("XXXXXXXX").write(*status_, *stats_, 5);

  // Ids 3, 2 and 1 sit in slots 0 to 2, so bringing character 1 to the front sends id 3 to slot 2.
  // The name comes from the overlay and not from entry 0 of the table.
  run_special_command(1);
  EXPECT_EQ(word(0), 1) << "character 1 moves to slot 0";
  EXPECT_EQ(word(2), 3);
  EXPECT_EQ(name_of(stats(0)), "Aren");
  EXPECT_EQ(name_of(stats(5)), "Aren") << "a set-aside character 1 is named too";
  EXPECT_EQ(stats(5).u8(36 + 5), 'X') << "the copy ends with the terminating zero";

  // Builds on the order left by command 1: id 2 swaps from slot 1 with id 1 in slot 0. Character 1
  // then takes the name in entry 0 of the table, which replaces "Aren".
  run_special_command(2);
  EXPECT_EQ(word(0), 2);
  EXPECT_EQ(word(1), 1);
  EXPECT_EQ(name_of(stats(1)), "Kira");

  // Refills all twelve table entries from the overlay, so "Kira" in entry 0 gives way to "Name1".
  // Only entry 3 was given a name of its own.
  run_special_command(5);
  for (int i = 0; i < 12; ++i) {
    const std::string expected = i == 3 ? "Vessa" : "Name" + std::to_string(i + 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(leader.data() + 40 + 20 * i)), expected) << i;
  }
}

TEST_F(PartyServicesTest, EntryCommandsEditTheMapsSubEntries) {
  // Two entries at 200: entry 0 with sub-entries naming records 1 and 3, entry 1 claiming 20 sub-entries (only
  // the twelve that fit in it are edited); records of 8 bytes at 600.
  std::vector<std::uint8_t> data(1200, 0);
  BlockView map{data};
  // The map data holds the entry count at 100, the offset of the records at 120 and the offset of
  // the entries at 136. Entries are 160 bytes apart, with 12-byte sub-entries from byte 16 on.
  map.set_u16(100, 2);
  map.set_u32(136, 200);
  map.set_u32(120, 600);
  map.set_u8(200 + 4, 2);
  map.set_u16(200 + 16, 1);
  map.set_u16(200 + 28, 3);
  map.set_u8(360 + 4, 20);
  for (int i = 0; i < 4; ++i) map.set_u8(600 + 8 * static_cast<std::size_t>(i) + 4, 0xFF);
  // Stores a copy, so the commands edit that copy and the results must be read through a new view,
  // not through the local one.
  field_map_data().map_data = data;
  const BlockView globals = field_context().script_globals;
  // Only the low part of 0x105 may arrive: command 3 stores it as the byte 5, and command 4 puts 5
  // into the low three bits of a record byte, turning 0xFF into 0xFD.
  globals.set_u32(56, 0x105);
  globals.set_u32(60, 6);
  globals.set_u32(64, 7);

  run_special_command(3);
  const BlockView edited{field_map_data().map_data};
  for (const std::size_t sub : {216u, 228u, 376u, 376u + 11 * 12}) {
    EXPECT_EQ(edited.u8(sub + 4), 5) << sub;
    EXPECT_EQ(edited.u8(sub + 5), 6) << sub;
    EXPECT_EQ(edited.u8(sub + 6), 7) << sub;
  }
  // Entry 1's twelfth sub-entry starts at 508, so a thirteenth would start at 520. Byte 524 is
  // where its first edited value would land.
  EXPECT_EQ(edited.u8(360 + 160 + 4), 0) << "nothing past the entry's own sub-entries";
  EXPECT_TRUE(runtime::warned_keys().contains("special:sub-entries"));

  run_special_command(4);
  EXPECT_EQ(edited.u8(600 + 8 * 1 + 4), 0xF8 | 5);
  EXPECT_EQ(edited.u8(600 + 8 * 3 + 4), 0xF8 | 5);
  // Record 2 is the one to check because entry 1's sub-entries are all zero and so name record 0,
  // while entry 0 names records 1 and 3.
  EXPECT_EQ(edited.u8(600 + 8 * 2 + 4), 0xFF) << "a record no sub-entry names";

  field_map_data().map_data.clear();
  run_special_command(3);  // no map data: nothing to edit
}

struct TournamentHookCalls {
  std::vector<std::pair<int, int>> keep;
  std::vector<int> over;
  bool prize_is_check = false;
};

// The hooks are lambdas without captures, so they record through this static object. It outlives
// each test, and a test that uses it has to clear it first.
TournamentHookCalls& tournament_hook_calls() {
  static TournamentHookCalls calls;
  return calls;
}

TEST_F(PartyServicesTest, TournamentCommandsActOnCharacterFive) {
  install_images();
  tournament_hook_calls() = {};
  PartyApHooks& hooks = party_ap_hooks();
  hooks.tournament_keep = [](int slot, int which) { tournament_hook_calls().keep.emplace_back(slot, which); };
  hooks.tournament_over = [](int slot) { tournament_hook_calls().over.push_back(slot); };
  const char kEntry4[] = "Kaelo";
  std::memcpy(field_context().leader.data() + 40 + 20 * 4, kEntry4, sizeof kEntry4);

  const std::vector<std::uint8_t> before = snapshot();
  run_special_command(12);
  EXPECT_EQ(snapshot(), before) << "character 5 is not in the party";
  EXPECT_TRUE(tournament_hook_calls().keep.empty());

  // The starting figures are small and differ from the expected ones, so the values checked below
  // must have been written by the command.
  PartyRecordBuilder().id(5).hp(10, 10, 3).conditions(0x01).level(2).write(*status_, *stats_, 3);
  run_special_command(12);
  EXPECT_EQ(status(3).s32(16), 96982);
  EXPECT_EQ(status(3).s32(28), 2500);
  EXPECT_EQ(status(3).s16(36), 250);
  EXPECT_EQ(status(3).s16(40), 35);
  EXPECT_EQ(status(3).s16(42), 460);
  EXPECT_EQ(status(3).s16(48), 300);
  EXPECT_EQ(status(3).s16(72), 100);
  EXPECT_EQ(status(3).u8(2), 0);
  EXPECT_EQ(tournament_hook_calls().keep, (std::vector<std::pair<int, int>>{{3, 0}}));

  // Runs on the record that command 12 changed, so the value at 42 falling from 460 to 175 shows
  // the starting data being loaded again.
  run_special_command(13);
  EXPECT_EQ(status(3).s16(42), 175) << "character 5's starting data again";
  EXPECT_EQ(stats(3).u16(12), 492);
  // The image's own default would be "Default5", so this name shows that the table entry is
  // applied after the starting data.
  EXPECT_EQ(name_of(stats(3)), "Kaelo") << "named from the name table";
  EXPECT_EQ(tournament_hook_calls().keep, (std::vector<std::pair<int, int>>{{3, 0}, {3, 1}}));
  EXPECT_EQ(tournament_hook_calls().over, (std::vector<int>{3, 3}));
}

TEST_F(PartyServicesTest, TrialPrizeGivesSkill46ToPresentMembersWithoutIt) {
  PartyRecordBuilder().id(1).write(*status_, *stats_, 0);
  PartyRecordBuilder().id(2).skill(46, 3).write(*status_, *stats_, 1);
  PartyRecordBuilder().id(-3).write(*status_, *stats_, 2);
  PartyRecordBuilder().id(4).write(*status_, *stats_, 7);
  tournament_hook_calls() = {};
  // The hook reads the flag at each call, so one installed hook can answer both parts of the test.
  party_ap_hooks().skillsanity_trial_prize = [] { return tournament_hook_calls().prize_is_check; };

  // The refusing case comes first because it leaves the records as they were, and the granting
  // case can then use the same party.
  tournament_hook_calls().prize_is_check = true;
  run_special_command(18);
  EXPECT_EQ(stats(0).u8(138), 0) << "the seed made the prize a location check";

  tournament_hook_calls().prize_is_check = false;
  run_special_command(18);
  EXPECT_EQ(stats(0).u8(138), 1);
  EXPECT_EQ(stats(1).u8(138), 3) << "a member who has the skill keeps its level";
  EXPECT_EQ(stats(2).u8(138), 0) << "a set-aside member gets nothing";
  EXPECT_EQ(stats(7).u8(138), 1);
}

TEST_F(PartyServicesTest, RainbowCommandWithoutItsSectionIsReported) {
  // The fixture installs no disc image by itself, so the command runs without its section and only
  // the recorded warning is checked.
  run_special_command(0);
  EXPECT_TRUE(runtime::warned_keys().contains("special:special 0 without #3104 at 0x801f9800"));
}

}  // namespace
}  // namespace kv::game::field
