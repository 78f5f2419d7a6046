// Tests of the party building at battle start: members built from their records, equipment and sprite and
// killer-move files; placement; the loader task's party-wide modifiers and equipment effects; the party buffers;
// and the refusal of unusable archive entries and oversized images.
#include "game/battle/units/party_loader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/task_table.h"
#include "game/battle/scene/stage.h"
#include "game/battle/scene/tex_cache.h"
#include "psyq/gpu.h"
#include "psyq/gpu_library.h"
#include "runtime/base/log.h"
#include "runtime/host/disc_loader.h"
#include "tests/support/battle/battle_harness.h"
#include "tests/support/battle/party_sprite_builder.h"
#include "tests/support/battle/report_checks.h"
#include "tests/support/battle/world_unit.h"
#include "tests/support/field/item_record_builder.h"
#include "tests/support/field/party_record_builder.h"
#include "tests/support/log_capture.h"
#include "tests/support/slz_encoder.h"

namespace kv::game::battle {
namespace {

using kv::test::BattleProgramImage;
using kv::test::ItemRecordBuilder;
using kv::test::PartyRecordBuilder;

using kv::test::kUnit;

// A member record with a 16-bit value written at a status-record offset.
PartyRecordBuilder& Status16(PartyRecordBuilder& b, std::size_t off, std::int16_t v) {
  // The low byte goes first, as the 16-bit status reads expect. The cast to unsigned before the
  // shift keeps the sign out of it: -100 is 0xFF9C and is stored as 0x9C at off and 0xFF at off +
  // 1.
  b.status_byte(off, static_cast<std::uint8_t>(v));
  b.status_byte(off + 1, static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) >> 8));
  return b;
}

// An item field written as a 16-bit value.
ItemRecordBuilder::Item& Item16(ItemRecordBuilder::Item& item, std::size_t off, std::int16_t v) {
  // Same byte order as Status16, but for an item record: 0x0104 at offset 6 becomes 0x04 at 6 and
  // 0x01 at 7. The item comes back by reference, so further setters can be chained on it.
  item.byte(off, static_cast<std::uint8_t>(v));
  item.byte(off + 1, static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) >> 8));
  return item;
}

// Reads one 16-bit unit of the emulated video memory. Coordinates count units, not texels, and
// rows follow each other directly, so an x of kVramWidth or more would read from a later row.
std::uint16_t Vram(int x, int y) {
  return psyq::gpu_state().vram[static_cast<std::size_t>(y) * psyq::kVramWidth + static_cast<std::size_t>(x)];
}

using kv::test::Occurrences;

// Fixture for building single members. A test describes slots with Member, the program image,
// items and disc entries through the builders, makes them live with Install, and then calls
// build_party_unit. The build writes its results into stats_ and records_ through the global
// pointers, so those arrays are both input and output.
class PartyLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // All of this is process-wide state that outlives a test, so it is cleared before the test as
    // well as after it.
    party_buffers_reset();
    sprite_set_pool_reset();
    tex_cache_pool_reset();
    psyq::gpu_state_reset();
    runtime::warn_once_reset();
    stage_globals_reset();
    // The area is 800 wide with its centre at x 200 and 300 deep with its centre at z 50. The
    // placement expectations are worked out from these numbers, so changing the area changes them
    // too.
    stage_globals().area = {-200 * kUnit, -100 * kUnit, 600 * kUnit, 200 * kUnit};
    // The global points at the fixture's own array, so a test can write header_ at any time before
    // the build without installing anything again.
    g().game_header = header_.data();
  }
  void TearDown() override {
    // Destroys the members first, while the records, the loader and the other fixture objects they
    // were built from still exist.
    party_buffers_reset();
    // These globals hold pointers into the fixture, whose arrays and loader die with it. They must
    // be cleared here or the next test would start with dangling pointers.
    g().disc_loader = nullptr;
    g().game_header = nullptr;
    g().party_stats.fill(nullptr);
    g().party_records.fill(nullptr);
    g().party_units.fill(nullptr);
    g().item_block.clear();
    g().placement_mode = 0;
    stage_globals_reset();
    sprite_set_pool_reset();
    tex_cache_pool_reset();
    runtime::warn_once_reset();
  }

  static BattleGlobals& g() { return battle_globals(); }

  // Party slot a holds the builder's records.
  void Member(int a, const PartyRecordBuilder& b) {
    const auto as = static_cast<std::size_t>(a);
    // The two records cross names: the builder's status() bytes fill UnitStats and its stats()
    // bytes fill MemberStats. Both are copied, so later changes to the builder have no effect, and
    // calling Member again restores the inputs that an earlier build has changed.
    std::memcpy(stats_[as].bytes.data(), b.status().data(), 96);
    std::memcpy(records_[as].bytes.data(), b.stats().data(), 208);
    g().party_stats[as] = &stats_[as];
    g().party_records[as] = &records_[as];
  }

  // The program image, the item block and the disc of the sprite files go live.
  void Install() {
    h_.install_program_image(image_);
    // The block is assigned here, so an item changed after Install reaches the loader only when
    // this assignment is repeated, as the test of single effect codes does.
    g().item_block = items_.records();
    built_ = kv::test::OpenBuiltDisc(disc_);
    // Assigning built_ replaces the disc of an earlier Install, so the loader's archive pointer
    // has to be set again after it. Tests that loop over cases call Install once per case and rely
    // on this order.
    loader_.archive = &built_->archive;
    g().disc_loader = &loader_;
  }

  // The party buffers own the unit. The pointer is null before the first build and after a reset,
  // and a rebuild of the slot destroys the old unit, so it must be fetched again after each build.
  PartyUnit* Unit(int a) { return party_buffers().member_units[static_cast<std::size_t>(a)].get(); }

  kv::test::BattleHarness h_;
  BattleProgramImage image_;
  ItemRecordBuilder items_;
  kv::test::DiscRecipe disc_;
  std::unique_ptr<kv::test::BuiltDisc> built_;
  // Declared after built_ and so destroyed before it: the loader never outlives the archive it
  // points to.
  DiscLoader loader_;
  std::array<UnitStats, 4> stats_{};
  std::array<MemberStats, 4> records_{};
  // Starts as all zeros, which means formation 0, no party-wide modifiers (byte 77) and no
  // affinity between characters until a test writes them.
  std::array<std::uint8_t, kv::test::kHarnessHeaderBytes> header_{};
};

// ---- build_party_unit ----

TEST_F(PartyLoaderTest, StatsComeFromTheBaseValuesAndTheSevenEquipmentItems) {
  // The values are picked so that some sums stay in range and others pass their limit. The item
  // sits in equipment slot 0, from which the build also takes the weapon variant (byte 42).
  auto& weapon = items_.item(1).atk(30).def(5).bonus3(7).bonus4(9).field8_bonus(3).field9_bonus(15).field10_bonus(4);
  weapon.byte(23, 100).byte(24, 50).byte(27, 200).byte(26, 250).byte(42, 1).resistance(0, 3).resistance(1, 1);
  weapon.byte(39, 9);
  Item16(weapon, 6, 0x0003);
  Item16(weapon, 10, 1000);
  auto& armour = items_.item(2).atk(10).def(20).bonus3(1).field8_bonus(10).field10_bonus(250);
  armour.byte(23, 200).byte(27, 100).byte(26, 10).resistance(0, 2).resistance(1, 4);
  // Shares no bits with the weapon's 0x0003 at the same offset, so the expected 0x0107 at status
  // offset 92 shows that the two masks are combined.
  Item16(armour, 6, 0x0104);
  Item16(armour, 10, 2000);
  armour.byte(20, 200);
  PartyRecordBuilder b;
  // Only slots 0 and 3 of the seven are filled; item number 1 is the weapon and item number 2 the
  // armour.
  b.id(4).equipment(0, 1).equipment(3, 2);
  for (auto [off, v] : std::vector<std::pair<std::size_t, std::int16_t>>{
           {40, 77}, {42, 100}, {48, 9990}, {54, 20}, {60, 30}, {66, 40}, {72, 250}, {78, 5}, {84, 60}}) {
    Status16(b, off, v);
  }
  // The bytes 0x06 and 0x27 form 0x2706. Being 9 short of the limit of 9999, the value lets the
  // equipment push it over, so offset 10 of the record must come out as exactly 9999.
  b.stats_byte(0, 10).stats_byte(6, 0x06).stats_byte(7, 0x27);  // +6 = 9990
  Member(0, b);
  // Two different distances are stored for the character, so the result 55 shows which of them a
  // weapon with variant 1 selects.
  kv::test::PutBaseKeepDistance(image_, 4, false, 33);
  kv::test::PutBaseKeepDistance(image_, 4, true, 55);
  Install();

  build_party_unit(0);
  const UnitStats& s = stats_[0];
  struct Case {
    std::size_t off;
    std::int32_t want;
  };
  // Most values appear at two neighbouring offsets that must agree. Attack is 100 + 30 + 10 = 140
  // at 44 and 46. Defence would be 9990 + 5 + 20 = 10015 and stops at 9999. Evasion is 20 + 7 + 1
  // = 28 and accuracy 30 + 7 + 1 = 38, both from the same item bonus, and spell power is 40 + 9 =
  // 49.
  for (const Case& c : std::vector<Case>{{38, 77},
                                         {44, 140},
                                         {46, 140},
                                         {50, 9999},
                                         {52, 9999},
                                         {56, 28},
                                         {58, 28},
                                         {62, 38},
                                         {64, 38},
                                         {68, 49},
                                         {70, 49},
                                         {74, 255},
                                         {76, 255},
                                         {80, 255},
                                         {82, 255},
                                         {86, 110},
                                         {88, 110},
                                         {90, 255},
                                         {92, 0x107}}) {
    EXPECT_EQ(s.s16(c.off), c.want) << "status offset " << c.off;
  }
  // Resistances are not added up: the highest item value counts. The pairs are 3 and 2, giving 3,
  // then 1 and 4, giving 4; no item sets the third.
  EXPECT_EQ(s.u8(4), 3);
  EXPECT_EQ(s.u8(5), 4);
  EXPECT_EQ(s.u8(6), 0);
  EXPECT_EQ(s.u8(15), 9);
  // Reads a signed 16-bit value from the member record, low byte first. It is the counterpart of
  // s16, which covers only the status record.
  const auto member16 = [this](std::size_t off) {
    return static_cast<std::int16_t>(records_[0].bytes[off] | (records_[0].bytes[off + 1] << 8));
  };
  EXPECT_EQ(member16(2), 255);
  EXPECT_EQ(member16(4), 255);
  EXPECT_EQ(member16(10), 9999);
  ASSERT_NE(Unit(0), nullptr);
  // The sum of the two 16-bit item values at offset 10: 1000 + 2000.
  EXPECT_EQ(Unit(0)->item_bonus, 3000);
  // Byte 26 of the items gives 250 + 10 = 260, and with 16 added the result wraps as a byte
  // instead of stopping at 255: 276 - 256 = 20.
  EXPECT_EQ(Unit(0)->miss_recoil, (260 + 16) % 256);
  EXPECT_EQ(Unit(0)->weapon_variant, 1);
  EXPECT_EQ(Unit(0)->base_keep_distance, 55);
  // The unit points at the caller's records and does not copy them, so they have to live as long
  // as the unit does.
  EXPECT_EQ(Unit(0)->member, &records_[0]);
  EXPECT_EQ(Unit(0)->stats, &stats_[0]);
}

TEST_F(PartyLoaderTest, CharacterRowsGiveBodySpeedAndStatusByte) {
  // Byte 3 is seeded with 0x55 to show whether the build touches it: characters 1, 8 and 11 get
  // their own value, while character 4 has a row and still ends with 0x55.
  struct Case {
    std::int16_t id;
    std::uint8_t byte3;
    std::int16_t hw, h, hd;
    std::int32_t speed, reach;
  };
  // An id outside 1..12 has no row: the fields keep their zero start and byte 3 stays.
  for (const Case& c : std::vector<Case>{{1, 1, 24, 44, 24, 15 * kUnit, 24},
                                         {4, 0x55, 24, 46, 24, 17 * kUnit, 24},
                                         {8, 10, 16, 32, 20, 11 * kUnit, 20},
                                         {11, 12, 24, 48, 24, 13 * kUnit, 21},
                                         {13, 0x55, 0, 0, 0, 0, 0}}) {
    SCOPED_TRACE(c.id);
    PartyRecordBuilder b;
    // 0xF1 sets bit 0, the knocked-out mark, together with bits 4..7. Bit 0 has to survive the
    // build and the upper four must not, which leaves 0x01.
    b.id(c.id).status_byte(3, 0x55).conditions(0xF1);
    Member(0, b);
    Install();
    build_party_unit(0);
    PartyUnit* u = Unit(0);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(stats_[0].u8(3), c.byte3);
    EXPECT_EQ(u->half_width, c.hw);
    EXPECT_EQ(u->height, c.h);
    EXPECT_EQ(u->half_depth, c.hd);
    EXPECT_EQ(u->speed, c.speed);
    EXPECT_EQ(u->base_speed, c.speed);
    EXPECT_EQ(u->reach_height, c.reach);
    // Knocked out: down; status bits 4..7 cleared.
    EXPECT_EQ(u->state, 5);
    EXPECT_EQ(stats_[0].u8(2), 0x01);
    EXPECT_EQ(u->member_flags, 1);
    EXPECT_EQ(g().party_units[0], u);
  }
}

TEST_F(PartyLoaderTest, PlacementUsesTheFormationFactorsAndThePlacementMode) {
  // Area x -200..600 (W 800, centre 200), z -100..200 (depth 300, centre 50); formation 1.
  header_[64] = 1;
  // Slot 2 in formation 1 gets an x factor of -1000 and a z factor of -4100. The second equals the
  // divisor, so it moves the member by one whole area depth.
  kv::test::PutPlacementFactors(image_, 2, 1, -1000, -4100);
  struct Case {
    std::uint8_t mode;
    std::int32_t x;
    std::int32_t facing;
  };
  // x = trunc(-1000 x 800 / 4100) + 200 = 5; mode 1 adds -trunc(800 x 2800 / 4100) - 200, mode 2
  // -trunc(800 x 1500 / 4100) - 200; mode 2 turns slots 2 and 3 round.
  for (const Case& c :
       std::vector<Case>{{0, 5, -100 * kUnit}, {1, 5 - 546 - 200, -100 * kUnit}, {2, 5 - 292 - 200, 100 * kUnit}}) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    g().placement_mode = c.mode;
    PartyRecordBuilder b;
    b.id(4);
    Member(2, b);
    Install();
    build_party_unit(2);
    PartyUnit* u = Unit(2);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->x, c.x * kUnit);
    // z is trunc(-4100 x 300 / 4100) + 50 = -250. The placement mode changes only x and the
    // facing, so the value is the same in each case.
    EXPECT_EQ(u->z, (-300 + 50) * kUnit);
    EXPECT_EQ(u->facing, (std::array<std::int32_t, 3>{c.facing, 0, 0}));
    // The home position is the final placement with the mode's shift included, so it has to be
    // stored after x and z are settled.
    EXPECT_EQ(u->home, (std::array<std::int32_t, 3>{u->x, u->y, u->z}));
    EXPECT_EQ(u->slot, 2);
  }
  g().placement_mode = 0;
}

TEST_F(PartyLoaderTest, ApproachMemoryStartsFromTheStageCopyWhenItIsLongEnough) {
  // Slot 0 holds character 4 (work area 864 -> 880), slot 1 character 7 (904 -> 920): D = 0xFDD0 + 880 + 920.
  constexpr std::size_t kD = 0xFDD0 + 880 + 920;
  struct Case {
    std::size_t length;
    std::int32_t want;
  };
  // The word is looked up kD bytes before the end of the copy: at offset 8 for a length of kD + 8
  // and at offset 0 for exactly kD. One byte less and it would start before the copy, so the
  // memory stays 0.
  for (const Case& c : std::vector<Case>{{kD + 8, 0x12345678}, {kD, 0x0BADF00D}, {kD - 1, 0}}) {
    SCOPED_TRACE(c.length);
    std::vector<std::uint8_t> copy(c.length, 0);
    const std::size_t at = c.length >= kD ? c.length - kD : 0;
    for (int i = 0; i < 4 && at + 4 <= copy.size(); ++i) {
      // Stored low byte first: 0x12345678 becomes 78 56 34 12. In the case that is too short, want
      // is 0 and only zeros are written.
      copy[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(c.want) >> (8 * i));
    }
    party_keep_stage_copy(copy);
    PartyRecordBuilder first, second;
    first.id(4);
    second.id(7);
    // Slot 0 is never built here, but its record must be present, because its character's work
    // area is part of the distance kD.
    Member(0, first);
    Member(1, second);
    Install();
    build_party_unit(1);
    ASSERT_NE(Unit(1), nullptr);
    EXPECT_EQ(Unit(1)->approach_memory, c.want);
  }
}

class PartySpriteFiles : public PartyLoaderTest {
 protected:
  // Character 4 in slot 1 with weapon variant 0 and its main sprite file at entry 3000.
  void MemberWithSpriteFile(const kv::test::PartySpriteFile& file) {
    // The record here is bare: just character 4, without moves or equipment. A test that needs
    // more calls Member for slot 1 again afterwards. Nothing is live until Install.
    PartyRecordBuilder b;
    b.id(4);
    Member(1, b);
    kv::test::PutMainSpriteEntry(image_, 4, 0, 3000);
    // Slot 0's places are needed although the member stands in slot 1: the second image's texture
    // coordinates are moved by the difference between the two slots' places.
    kv::test::PutPartyImagePlaces(image_, 0, 640, 0, 640, 256);
    kv::test::PutPartyImagePlaces(image_, 1, 704, 0, 648, 260);
    disc_.entries[3000] = kv::test::BuildPartySpriteFile(file);
  }
};

TEST_F(PartySpriteFiles, SectionsPalettesImagesAndTextureCacheOfTheMainFile) {
  const kv::test::PartySpriteFile file = kv::test::MakePartySpriteFile(5);
  MemberWithSpriteFile(file);
  Install();
  build_party_unit(1);
  PartyUnit* u = Unit(1);
  ASSERT_NE(u, nullptr);
  const std::vector<std::uint8_t>& kept = party_buffers().sprite_file[1];
  // The disc entry is packed, and the buffer keeps the unpacked bytes. The unit's section pointers
  // lead straight into this vector, so it must not be resized or replaced while the unit is in
  // use.
  ASSERT_EQ(kept.size(), kv::test::BuildPartySpriteBytes(file).size());
  const auto offsets = kv::test::PartySpriteSectionOffsets(file);
  for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(u->own_sprite_data[k], kept.data() + offsets[k]) << k;
  // The image sections are stored with each pair swapped: index 0 holds file section 5, index 1
  // section 4, index 2 section 7 and index 3 section 6.
  const std::array<std::size_t, 4> image_order{5, 4, 7, 6};
  for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(u->image_sections[k].data(), kept.data() + offsets[image_order[k]]);

  // First image: CLUT at (0, 498), pixels at (704, 0) (texture page 11); second: CLUT at (0, 494).
  constexpr std::uint16_t kFirstClut = 498 << 6;
  // A CLUT id is the row shifted left by 6 plus x / 16. With x = 0 only the row counts.
  constexpr std::uint16_t kSecondClut = 494 << 6;
  // The texture page sits in the upper 16 bits and the CLUT id in the lower 16. Page 11 is 704 /
  // 64, as a page is 64 units wide.
  EXPECT_EQ(u->own_palette, (11u << 16) | kFirstClut);
  EXPECT_EQ(u->second_clut, static_cast<std::int16_t>(kSecondClut));
  ASSERT_NE(u->main_set, nullptr);
  EXPECT_EQ(u->main_set->tpage[0], 11);
  EXPECT_EQ(u->main_set->tpage[1], 11);
  EXPECT_EQ(u->main_set->tpage[2], 25);
  EXPECT_EQ(u->main_set->tpage[3], 11);
  EXPECT_EQ(u->main_set->palette[0], kFirstClut);
  EXPECT_EQ(u->main_set->palette[1], kFirstClut);
  EXPECT_EQ(u->main_set->palette[2], kSecondClut);
  const auto& colours = file.sections[5].image->colours;
  for (int i = 0; i < 4; ++i) {
    const std::uint16_t c = colours[static_cast<std::size_t>(i)];
    EXPECT_EQ(Vram(i, 498), c) << i;
    // Each colour is stored a second time 128 units to the right with the top bit set, the half
    // that is drawn semi-transparent. Colour 0 stays 0 in both halves, because the hardware skips
    // only the value 0; 0x8000 would be drawn as black.
    EXPECT_EQ(Vram(128 + i, 498), c == 0 ? 0 : (c | 0x8000)) << i;
  }
  // The test image has four colours, so the entry after them must be 0 in both halves instead of
  // keeping older video memory.
  EXPECT_EQ(Vram(4, 498), 0);
  EXPECT_EQ(Vram(132, 498), 0);
  EXPECT_EQ(Vram(0, 494), file.sections[7].image->colours[0]);
  const auto& pixels = file.sections[5].image->pixels;
  // Two pixel bytes form one unit, low byte first. A row is 2 units wide here, so unit 1 of row 3
  // is unit 3 x 2 + 1 = 7 of the image, which is bytes 14 and 15.
  EXPECT_EQ(Vram(704, 0), pixels[0] | (pixels[1] << 8));
  EXPECT_EQ(Vram(705, 3), pixels[14] | (pixels[15] << 8));

  // The second image's coordinates move by 4 x (648 - 640) in u and 260 - 256 in v, modulo 256.
  const std::size_t records = offsets[7] + 18;
  // The move is made in the kept file itself, on 8-byte records that start 18 bytes into section
  // 7. Only the first four bytes of a record change. They wrap as bytes: 26 is what 250 + 32 = 282
  // leaves, and 2 is what 254 + 4 = 258 leaves.
  EXPECT_EQ((std::vector<std::uint8_t>(kept.begin() + static_cast<std::ptrdiff_t>(records),
                                       kept.begin() + static_cast<std::ptrdiff_t>(records + 16))),
            (std::vector<std::uint8_t>{32, 4, 40, 6, 0xAA, 0xBB, 0xCC, 0xDD, 26, 2, 31, 14, 1, 2, 3, 4}));

  // Texture cache from (704 + 2 + 1, 0 + 3) to (704 + 63, 254), owned.
  ASSERT_NE(u->tex_cache, nullptr);
  EXPECT_EQ(u->tex_cache->x0, 707);
  EXPECT_EQ(u->tex_cache->y0, 3);
  EXPECT_EQ(u->tex_cache->x1, 767);
  EXPECT_EQ(u->tex_cache->y1, 254);
  EXPECT_EQ(u->shared_cache, 0);
}

TEST_F(PartySpriteFiles, FirstImageFallsBackToSectionThreeAndNoImageLeavesTheSetAlone) {
  struct Case {
    const char* name;
    bool section5_flagged;
    bool section3_image;
    bool has_first;
  };
  for (const Case& c : std::vector<Case>{
           {"section 5", false, false, true}, {"section 3", true, true, true}, {"none", true, false, false}}) {
    SCOPED_TRACE(c.name);
    kv::test::PartySpriteFile file = kv::test::MakePartySpriteFile(9);
    // Flag 0x2 marks the section as having no image, so the build has to look at section 3 next.
    if (c.section5_flagged) file.sections[5].image->flags = 0x2;
    file.sections[3].raw.at(8) = 0x2;  // raw section 3 reads as "no image"
    if (c.section3_image) {
      file.sections[3].image = file.sections[5].image;
      // The copy taken from section 5 brings its 0x2 flag along, which has to be cleared for
      // section 3 to count as an image. The different left value then shows in tex_cache->x0 which
      // section was used.
      file.sections[3].image->flags = 0;
      file.sections[3].image->left = 7;
    }
    MemberWithSpriteFile(file);
    tex_cache_pool_reset();
    Install();
    build_party_unit(1);
    PartyUnit* u = Unit(1);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->own_palette != 0, c.has_first);
    EXPECT_EQ(u->tex_cache != nullptr, c.has_first);
    if (c.section3_image) {
      EXPECT_EQ(u->tex_cache->x0, 704 + 7 + 1);
    }
    // The second image comes from its own section and is loaded in each case, even when no first
    // image was found.
    EXPECT_EQ(u->second_clut, static_cast<std::int16_t>(494 << 6));
  }
}

// An entry the member cannot use: the table value, the archive's size word or the file itself.
TEST_F(PartySpriteFiles, UnusableMainEntriesLeaveTheMemberWithoutSpriteData) {
  const std::string report = "[port] battle: not ported yet: party data entry for character 4";
  struct Case {
    const char* name;
    std::uint16_t table_value;
    bool reported;
    bool has_data;
  };
  std::vector<std::uint8_t> short_file(31, 1);
  // This entry and the next are read and then rejected for their contents, unlike the entries that
  // are refused before the file is loaded. Only the refused ones write the report.
  disc_.entries[3003] = std::vector<std::uint8_t>(2048, 0xEE);   // not an SLZ block
  disc_.entries[3004] = kv::test::BuildSlzBlock(1, short_file);  // unpacks to fewer than 32 bytes
  disc_.entries[3005] = kv::test::BuildPartySpriteFile(kv::test::MakePartySpriteFile(1));
  // 4,096 sectors from LBA 400: a size that reaches far past the end of the disc.
  disc_.table_rows[3002] = kv::disc::ArchiveEntry{400, 0x1000};
  // 0x8001 is negative as a signed 16-bit value. Entry 3001 is never given any contents, so it is
  // empty on the built disc.
  for (const Case& c : std::vector<Case>{{"table value 0", 0, true, false},
                                         {"negative table value", 0x8001, true, false},
                                         {"empty entry", 3001, true, false},
                                         {"size that cannot be used", 3002, true, false},
                                         {"damaged file", 3003, false, false},
                                         {"short file", 3004, false, false},
                                         {"good file", 3005, false, true}}) {
    SCOPED_TRACE(c.name);
    // Reports are written once until this reset, so each case needs it to be able to see its own
    // report.
    runtime::warn_once_reset();
    PartyRecordBuilder b;
    b.id(4).pair(1, 0);
    Member(1, b);
    kv::test::PutMainSpriteEntry(image_, 4, 0, c.table_value);
    // The killer-move file is a good one in each case. If its buffer is empty, the reason is that
    // the build stopped earlier and not that the move file was missing.
    kv::test::PutKillerMoveEntry(image_, 4, 1, 1, 3100);
    disc_.entries[3100] = kv::test::BuildKillerMoveFile(kv::test::MakeKillerMoveFile(1));
    Install();
    kv::test::LogCapture log;
    build_party_unit(1);
    // The second build meets the same entry again; the count of 1 below shows that the report is
    // not repeated.
    build_party_unit(1);
    EXPECT_EQ(Occurrences(log.text(), report), c.reported ? 1u : 0u) << log.text();
    PartyUnit* u = Unit(1);
    ASSERT_NE(u, nullptr);
    // The member is registered even without sprite data, so its slot is not left empty in the
    // fight.
    EXPECT_EQ(g().party_units[1], u);
    EXPECT_EQ(u->own_sprite_data[0] != nullptr, c.has_data);
    EXPECT_EQ(party_buffers().sprite_file[1].empty(), !c.has_data);
    // The build stops with the main file: no killer-move file without it.
    EXPECT_EQ(party_buffers().move_file[1][0].empty(), !c.has_data);
  }
}

TEST_F(PartySpriteFiles, ImageSizesFromTheFileAreBoundedByVideoMemory) {
  // Both images claim 65,535 x 65,535 pixels (the builder pads pixels to the full image, so the size words
  // are patched into a file built from small images).
  kv::test::PartySpriteFile small = kv::test::MakePartySpriteFile(3);
  std::vector<std::uint8_t> bytes = kv::test::BuildPartySpriteBytes(small);
  const auto offsets = kv::test::PartySpriteSectionOffsets(small);
  for (std::size_t k : {std::size_t{5}, std::size_t{7}}) {
    // The section holds a 24-bit offset to its image block at bytes 4..6, low byte first, counted
    // from the start of the section.
    const std::size_t block =
        offsets[k] + (bytes[offsets[k] + 4] | (bytes[offsets[k] + 5] << 8) | (bytes[offsets[k] + 6] << 16));
    // Overwrites the block's first two 16-bit words, width and height, with 65,535 each. The pixel
    // data behind them stays small.
    for (std::size_t i = 0; i < 4; ++i) bytes[block + i] = 0xFF;
  }
  MemberWithSpriteFile(small);
  // Has to follow MemberWithSpriteFile, which stores the unpatched file under the same entry.
  disc_.entries[3000] = kv::test::BuildSlzBlock(1, bytes);
  Install();
  build_party_unit(1);
  PartyUnit* u = Unit(1);
  ASSERT_NE(u, nullptr);
  EXPECT_NE(u->tex_cache, nullptr);
  EXPECT_NE(u->own_palette, 0u);
  EXPECT_EQ(u->second_clut, static_cast<std::int16_t>(494 << 6));
  // Video memory is a vector, so an unchanged size shows that the upload was cut to the memory and
  // did not enlarge it.
  EXPECT_EQ(psyq::gpu_state().vram.size(), static_cast<std::size_t>(psyq::kVramPixels));
}

TEST_F(PartyLoaderTest, SpanUploadImageCopiesRowsByModeAndBoundsTheSize) {
  // The bytes read as the four units 1, 2, 3 and 4. At two units a row the second row starts with
  // 3; at three units a row (mode 2, width 3) it starts with 4 and the rest of the row is 0.
  const std::vector<std::uint8_t> span{1, 0, 2, 0, 3, 0, 4, 0};
  struct Case {
    int mode;
    std::int32_t w, h;
    std::uint16_t at_1_0;  // the unit right of the origin
    std::uint16_t at_0_1;  // the first unit of the second row
  };
  // Mode 0: w / 4 units a row, mode 1: w / 2, mode 2: w; past the span's end the units are 0; negative sizes
  // upload nothing.
  for (const Case& c : std::vector<Case>{
           {0, 8, 2, 2, 3}, {1, 4, 2, 2, 3}, {2, 3, 2, 2, 4}, {0, -8, 2, 0, 0}, {0, 8, -1, 0, 0}, {2, 2, 3, 2, 3}}) {
    SCOPED_TRACE(c.mode * 1000 + c.w);
    // Clears the units written by the previous case, so that 0 after a negative size means that
    // nothing was uploaded.
    psyq::gpu_state_reset();
    span_upload_image(span, 0, c.mode, 0, 16, 16, c.w, c.h);
    EXPECT_EQ(Vram(17, 16), c.at_1_0);
    EXPECT_EQ(Vram(16, 17), c.at_0_1);
  }
  psyq::gpu_state_reset();
  // The product of these sizes does not fit in 32 bits, so the size has to be limited before the
  // amount of data is worked out. The four units of the span still arrive, followed by zeros.
  span_upload_image(span, 0, 2, 0, 0, 0, 0x7FFFFFFF, 0x7FFFFFFF);
  EXPECT_EQ(Vram(3, 0), 4);
  EXPECT_EQ(Vram(4, 0), 0);
}

TEST_F(PartyLoaderTest, ColourTablesFromSpans) {
  // Seven bytes give the colours 0x0001, 0x0000 and 0x1234 and then half a colour. The lone 0xFF
  // is dropped, so the fourth colour is 0 and not 0x00FF.
  const std::vector<std::uint8_t> span{0x01, 0x00, 0x00, 0x00, 0x34, 0x12, 0xFF};
  std::array<std::uint16_t, 256> table{};
  // A filler that the function never produces here: each entry that reads 0 below was really
  // written, including those beyond the requested five colours.
  table.fill(0xEEEE);
  span_build_clut(table.data(), span, 0, 5);
  EXPECT_EQ((std::vector<std::uint16_t>(table.begin(), table.begin() + 5)),
            (std::vector<std::uint16_t>{0x0001, 0x0000, 0x1234, 0x0000, 0x0000}));
  EXPECT_EQ((std::vector<std::uint16_t>(table.begin() + 128, table.begin() + 133)),
            (std::vector<std::uint16_t>{0x8001, 0x0000, 0x9234, 0x0000, 0x0000}));
  EXPECT_EQ(table[5], 0);
  EXPECT_EQ(table[255], 0);
  table.fill(0xEEEE);
  span_build_clut(table.data(), span, 0, 1000);  // at most 128 colours
  EXPECT_EQ(table[127], 0);
  // The second half starts at entry 128, so a count that was not limited would have overwritten
  // this entry with a plain colour.
  EXPECT_EQ(table[128], 0x8001);
  span_build_clut(table.data(), span, 1 << 20, 3);  // offset outside: zero colours
  EXPECT_EQ(table[0], 0);

  // Offset 4 skips the first two colours. The returned id is x / 16 plus the row times 64: 2 +
  // 32000 = 32002.
  EXPECT_EQ(span_upload_clut(span, 4, 32, 500), (32 >> 4) | (500 << 6));
  EXPECT_EQ(Vram(32, 500), 0x1234);
  EXPECT_EQ(Vram(33, 500), 0);  // a lone byte past the end counts as nothing
  // The id depends only on the position, so it is returned even when the offset lies outside the
  // span.
  EXPECT_EQ(span_upload_clut(span, 1 << 20, 48, 500), (48 >> 4) | (500 << 6));
}

// ---- Killer moves ----

class PartyKillerMoves : public PartySpriteFiles {
 protected:
  void SetUp() override {
    PartySpriteFiles::SetUp();
    // Characters 1 and 5 need a usable main file for the weapon variants used below, since the
    // build stops before the killer moves without one. Character 4 gets its entry from
    // MemberWithSpriteFile.
    kv::test::PutMainSpriteEntry(image_, 1, 0, 3000);
    kv::test::PutMainSpriteEntry(image_, 1, 1, 3000);
    kv::test::PutMainSpriteEntry(image_, 1, 3, 3000);
    kv::test::PutMainSpriteEntry(image_, 5, 0, 3000);
    disc_.entries[3000] = kv::test::BuildPartySpriteFile(kv::test::MakePartySpriteFile(1));
  }
};

TEST_F(PartyKillerMoves, ValuesFilesAndPalettesOfTheFourSlots) {
  PartyRecordBuilder b;
  // pair fills move slots 0 and 1 and pending slots 2 and 3, so the slots name the moves 3, none,
  // 1 and 40. move_level goes by move number instead: 42 belongs to move 3 and shows up in slot 0.
  b.id(4).pair(3, 0).pending(1, 40).move_level(3, 42).move_level(1, 7);
  kv::test::PutKillerMoveValues(image_, 4, 3, 120, 300);
  kv::test::PutKillerMoveValues(image_, 4, 1, 50, 60);
  // The fourth argument selects the form: 1 is the plain form, used here because the member wears
  // no weapon, and 0 is the one for a weapon with a sprite variant.
  kv::test::PutKillerMoveEntry(image_, 4, 3, 1, 3100);
  kv::test::PutKillerMoveEntry(image_, 4, 1, 1, 3101);
  const kv::test::KillerMoveFile move3 = kv::test::MakeKillerMoveFile(30);
  disc_.entries[3100] = kv::test::BuildKillerMoveFile(move3);
  disc_.entries[3101] = kv::test::BuildKillerMoveFile(kv::test::MakeKillerMoveFile(10));
  MemberWithSpriteFile(kv::test::MakePartySpriteFile(2));
  // Has to come after MemberWithSpriteFile, which puts a member without moves into the same slot.
  Member(1, b);
  Install();
  build_party_unit(1);
  PartyUnit* u = Unit(1);
  ASSERT_NE(u, nullptr);
  // Slot 3 names move 40, which has neither values nor a file: its entries are left as they were.
  EXPECT_EQ(u->move_distances, (std::array<std::array<std::int16_t, 2>, 4>{{{120, 300}, {0, 0}, {50, 60}, {0, 0}}}));
  EXPECT_EQ(u->move_proficiency, (std::array<std::int16_t, 4>{42, 0, 7, 0}));

  const std::vector<std::uint8_t>& file = party_buffers().move_file[1][0];
  ASSERT_EQ(file, kv::test::BuildKillerMoveBytes(move3));
  const auto offsets = kv::test::KillerMoveSectionOffsets(move3);
  // The file's sections are stored in reverse with a stride of 4: section 0 goes to index 12 and
  // section 3 to index 0. The steps in between belong to the other move slots, so index 1 is empty
  // because slot 1 has no move.
  for (std::size_t s = 0; s < 4; ++s) EXPECT_EQ(u->move_section[4 * (3 - s)].data(), file.data() + offsets[s]) << s;
  // The two parameter records and the growth record lie at the fixed offsets 16, 24 and 32. Like
  // the sections they are views into the kept file and are valid only as long as it is.
  EXPECT_EQ(u->move_params[0][0].data(), file.data() + 16);
  EXPECT_EQ(u->move_params[0][1].data(), file.data() + 24);
  EXPECT_EQ(u->move_growth[0].data(), file.data() + 32);
  for (std::size_t j = 0; j < 4; ++j) EXPECT_EQ(u->move_extra[0][j].data(), file.data() + offsets[4 + j]) << j;
  EXPECT_FALSE(party_buffers().move_file[1][2].empty());
  EXPECT_TRUE(party_buffers().move_file[1][1].empty());
  EXPECT_TRUE(party_buffers().move_file[1][3].empty());
  EXPECT_TRUE(u->move_section[1].empty());

  // Palettes at (0, 464 + 4 x 1 + k).
  EXPECT_EQ(u->move_clut[0], static_cast<std::int16_t>(468 << 6));
  EXPECT_EQ(u->move_clut[2], static_cast<std::int16_t>(470 << 6));
  EXPECT_EQ(u->move_clut[1], 0);
  EXPECT_EQ(Vram(0, 468), move3.colours[0]);
  EXPECT_EQ(Vram(2, 468), move3.colours[2]);
  EXPECT_EQ(Vram(128, 468), move3.colours[0] | 0x8000);
  // The palette row is filled up with zeros after the file's colours, as with the sprite palettes.
  EXPECT_EQ(Vram(3, 468), 0);
}

TEST_F(PartyKillerMoves, CharacterFiveHalvesMoveTwoOnceMastered) {
  struct Case {
    std::int16_t proficiency;
    std::array<std::int16_t, 2> want;
  };
  for (const Case& c : std::vector<Case>{{99, {101, -3}}, {100, {50, -2}}}) {
    SCOPED_TRACE(c.proficiency);
    PartyRecordBuilder b;
    // The values are halved from a proficiency of 100 on. Both are odd to show the rounding, which
    // goes down and not toward zero: 101 becomes 50 and -3 becomes -2.
    b.id(5).pair(2, 0).move_level(2, c.proficiency);
    Member(1, b);
    // 0xFFFD is read as a signed 16-bit value, -3.
    kv::test::PutKillerMoveValues(image_, 5, 2, 101, 0xFFFD);
    Install();
    build_party_unit(1);
    ASSERT_NE(Unit(1), nullptr);
    EXPECT_EQ(Unit(1)->move_distances[0], c.want);
  }
}

TEST_F(PartyKillerMoves, TheHeroUsesUpgradedFilesOnceAMoveIsMastered) {
  // Files tell themselves apart by the first byte of their first parameter record (the seed).
  for (auto [entry, seed] : std::vector<std::pair<std::uint32_t, std::uint16_t>>{
           {2240, 40}, {2162, 62}, {2247, 47}, {2168, 68}, {3112, 112}, {3118, 118}}) {
    // The entries below 3000 are the upgraded files, which are chosen without the move table. 3112
    // and 3118 are the plain files that the table names for moves 2 and 8.
    disc_.entries[entry] = kv::test::BuildKillerMoveFile(kv::test::MakeKillerMoveFile(seed));
  }
  struct Case {
    const char* name;
    std::uint8_t weapon_variant;
    std::array<std::uint8_t, 4> moves;
    std::array<std::int16_t, 2> levels;  // of moves 2 and 8
    std::array<int, 4> want_seed;        // 0 = no file
    std::uint8_t want_bits;
  };
  // Move 2 counts as mastered at 200 and move 8 at 100, so 199 and 99 still load the plain files.
  // Weapon variant 0 and variant 3 lead to different upgraded files. The move-2 upgrade sets bit 0
  // of hero_upgrade and the move-8 upgrade bit 1.
  for (const Case& c :
       std::vector<Case>{{"plain files", 0, {2, 8, 0, 0}, {199, 99}, {112, 118, 0, 0}, 0},
                         {"move 2 mastered, weapon variant 0", 0, {2, 0, 0, 0}, {200, 0}, {40, 0, 0, 0}, 1},
                         {"move 2 mastered, weapon variant 3", 3, {2, 0, 0, 0}, {200, 0}, {62, 0, 0, 0}, 1},
                         {"move 8 at 100", 0, {8, 0, 0, 0}, {0, 100}, {47, 0, 0, 0}, 2},
                         {"move 8 at 100, weapon variant 3", 3, {8, 0, 0, 0}, {0, 100}, {68, 0, 0, 0}, 2}}) {
    SCOPED_TRACE(c.name);
    // The upgrade bits last until the buffers are reset. Without this, the bit from one case would
    // upgrade the files of the next.
    party_buffers_reset();
    items_.item(9).byte(42, c.weapon_variant);
    // Only the table entry for the form in use is set: 1 without a sprite variant, 0 with one.
    const int w = c.weapon_variant == 0 ? 1 : 0;
    kv::test::PutKillerMoveEntry(image_, 1, 2, w, 3112);
    kv::test::PutKillerMoveEntry(image_, 1, 8, w, 3118);
    PartyRecordBuilder b;
    b.id(1).equipment(0, 9).pair(c.moves[0], c.moves[1]).pending(c.moves[2], c.moves[3]);
    b.move_level(2, c.levels[0]).move_level(8, c.levels[1]);
    Member(1, b);
    Install();
    build_party_unit(1);
    for (std::size_t k = 0; k < 4; ++k) {
      const auto& file = party_buffers().move_file[1][k];
      // Byte 16 is the first byte of the first parameter record and holds the seed. An empty file
      // counts as 0 and is not indexed.
      EXPECT_EQ(file.empty() ? 0 : file[16], c.want_seed[k] == 0 ? 0 : (c.want_seed[k] & 0xFF)) << k;
    }
    EXPECT_EQ(party_buffers().hero_upgrade, c.want_bits);
  }
}

// The weapon's sprite variant (item field 42) builds the member in its alternative form: any non-zero value (7
// included, which still draws the first main sprite file) sets alt_form, as it makes w 0 for the killer-move
// tables; no weapon, or variant 0, leaves the plain form. Character 7's move 4 names a file per w.
TEST_F(PartyKillerMoves, AWeaponWithASpriteVariantBuildsTheAlternativeForm) {
  // Main sprite entries are given for variants 0 and 1 only. Variant 7 needs none of its own
  // because it uses the first.
  kv::test::PutMainSpriteEntry(image_, 7, 0, 3000);
  kv::test::PutMainSpriteEntry(image_, 7, 1, 3000);
  disc_.entries[3201] = kv::test::BuildKillerMoveFile(kv::test::MakeKillerMoveFile(21));
  disc_.entries[3202] = kv::test::BuildKillerMoveFile(kv::test::MakeKillerMoveFile(22));
  kv::test::PutKillerMoveEntry(image_, 7, 4, 1, 3201);
  kv::test::PutKillerMoveEntry(image_, 7, 4, 0, 3202);
  struct Case {
    const char* name;
    bool weapon;
    std::uint8_t variant;
    std::uint8_t alt_form;
    int seed;  // of the move-4 file loaded
  };
  const Case cases[] = {
      {"no weapon", false, 0, 0, 21},
      {"variant 0", true, 0, 0, 21},
      {"variant 1", true, 1, 1, 22},
      {"variant 7", true, 7, 1, 22},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    party_buffers_reset();
    items_.item(9).byte(42, c.variant);
    PartyRecordBuilder b;
    b.id(7).pair(4, 0);
    if (c.weapon) b.equipment(0, 9);
    Member(1, b);
    Install();
    build_party_unit(1);
    ASSERT_NE(Unit(1), nullptr);
    EXPECT_EQ(Unit(1)->alt_form, c.alt_form);
    const auto& file = party_buffers().move_file[1][0];
    // Must stop the test on an empty file, since the next line reads byte 16.
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(file[16], c.seed);
  }
}

TEST_F(PartyKillerMoves, AnUpgradeCarriesOverToLaterSlotsAndMembers) {
  disc_.entries[2240] = kv::test::BuildKillerMoveFile(kv::test::MakeKillerMoveFile(40));
  disc_.entries[3112] = kv::test::BuildKillerMoveFile(kv::test::MakeKillerMoveFile(112));
  kv::test::PutKillerMoveEntry(image_, 1, 2, 1, 3112);
  // Slot 0 holds move 2 mastered (its proficiency comes from the record), slot 1 the same move: both upgraded.
  PartyRecordBuilder b;
  // Both move slots name move 2, so the file is loaded twice and the second load meets the upgrade
  // bit already set by the first.
  b.id(1).pair(2, 2).move_level(2, 200);
  Member(0, b);
  kv::test::PutPartyImagePlaces(image_, 0, 640, 0, 640, 256);
  Install();
  build_party_unit(0);
  EXPECT_EQ(party_buffers().move_file[0][0].at(16), 40);
  EXPECT_EQ(party_buffers().move_file[0][1].at(16), 40);
  // A later member whose move 2 is not mastered still gets the upgraded file in the same battle.
  PartyRecordBuilder later;
  later.id(1).pair(2, 0).move_level(2, 3);
  // No new Install is needed: Member changes only the records and the global pointers to them,
  // while the image, items and disc stay the same.
  Member(2, later);
  build_party_unit(2);
  EXPECT_EQ(party_buffers().move_file[2][0].at(16), 40);
  // A new battle forgets the upgrade.
  party_buffers_reset();
  // The earlier build wrote into this record, so the member is set up afresh before it is built
  // again. Its proficiency of 3 cannot cause an upgrade by itself.
  Member(2, later);
  build_party_unit(2);
  EXPECT_EQ(party_buffers().move_file[2][0].at(16), 112);
}

TEST_F(PartyKillerMoves, AMoveEntryWithAnUnusableSizeIsSkippedAndReportedOnce) {
  disc_.table_rows[3120] = kv::disc::ArchiveEntry{400, 0x1000};  // reaches far past the end of the disc
  disc_.entries[3121] = kv::test::BuildKillerMoveFile(kv::test::MakeKillerMoveFile(21));
  disc_.entries[3122] = kv::test::BuildSlzBlock(1, std::vector<std::uint8_t>(55, 3));  // shorter than 56
  kv::test::PutKillerMoveEntry(image_, 4, 1, 1, 3120);
  kv::test::PutKillerMoveEntry(image_, 4, 2, 1, 3121);
  kv::test::PutKillerMoveEntry(image_, 4, 3, 1, 3122);
  MemberWithSpriteFile(kv::test::MakePartySpriteFile(2));
  PartyRecordBuilder b;
  // The slots hold the moves 1, 2, 3 and none, so the unusable entry comes first, the good one
  // second and the short one third.
  b.id(4).pair(1, 2).pending(3, 0);
  Member(1, b);
  Install();
  kv::test::LogCapture log;
  build_party_unit(1);
  build_party_unit(1);
  EXPECT_EQ(Occurrences(log.text(), "[port] battle: party killer-move entry 3120 has an unusable size"), 1u)
      << log.text();
  // A bad file costs only its own slot: the loop goes on, and the good move after it is still
  // loaded.
  EXPECT_TRUE(party_buffers().move_file[1][0].empty());
  EXPECT_FALSE(party_buffers().move_file[1][1].empty());
  EXPECT_TRUE(party_buffers().move_file[1][2].empty());
  EXPECT_EQ(Occurrences(log.text(), "party data entry"), 0u);
}

// ---- The loader task ----

class PartyLoaderTask : public PartyLoaderTest {
 protected:
  void SetUp() override {
    PartyLoaderTest::SetUp();
    // The tests compare the task table with the members they expect, so it has to start empty.
    g().task_count = 0;
    g().tasks.fill(nullptr);
    g().state = kStateSetup;
    g().party_built = 0;
  }
  void TearDown() override {
    // The table holds plain pointers to the units that the base TearDown destroys, so it is
    // emptied first.
    g().tasks.fill(nullptr);
    g().task_count = 0;
    PartyLoaderTest::TearDown();
  }

  // A member with HP 1000 (current 900), MP 200 (current 150), attack 500, defence 400, evasion 300,
  // accuracy 200, spell power 100, luck 100, +40 = 10, wearing the given items.
  static PartyRecordBuilder Basic(std::int16_t id, const std::vector<std::uint16_t>& equipment) {
    PartyRecordBuilder b;
    // The middle argument is a maximum of 1 that is wrong on purpose: the build has to replace it
    // with a value worked out from the base, and a maximum left over from the record would show at
    // once.
    b.id(id).hp(1000, 1, 900).mp(200, 1, 150);
    for (auto [off, v] : std::vector<std::pair<std::size_t, std::int16_t>>{
             {40, 10}, {42, 500}, {48, 400}, {54, 300}, {60, 200}, {66, 100}, {72, 100}}) {
      Status16(b, off, v);
    }
    for (std::size_t i = 0; i < equipment.size(); ++i) b.equipment(static_cast<int>(i), equipment[i]);
    return b;
  }

  void RunLoader() {
    // The loader runs by itself: the members it adds are not run here.
    PartyLoader* loader = party_loader_create();
    task_add(loader, 0);
    // One update does all the work. The loader takes itself out of the game during this call, so
    // the pointer must not be used after it.
    loader->update();
  }
};

TEST_F(PartyLoaderTask, BuildsPresentMembersAddsThemAndRemovesItself) {
  PartyRecordBuilder first = Basic(4, {});
  // Skill 44 at value 3 affects the speed of this member only; the member in slot 2 has no such
  // skill and serves as the comparison.
  first.skill(44, 3);
  Member(0, first);
  Member(2, Basic(7, {}));
  PartyRecordBuilder empty;
  empty.id(0);
  // Slots can be empty in two ways, and both are covered: slot 3 has a record with id 0, slot 1
  // has no record at all.
  Member(3, empty);
  Install();
  RunLoader();
  EXPECT_NE(g().party_units[0], nullptr);
  EXPECT_EQ(g().party_units[1], nullptr);
  EXPECT_NE(g().party_units[2], nullptr);
  EXPECT_EQ(g().party_units[3], nullptr);
  EXPECT_EQ(g().party_loader, nullptr);
  EXPECT_EQ(g().party_built, 1);
  EXPECT_EQ(g().state, kStateOpening);  // until the first member's entry fade
  std::vector<std::pair<Task*, int>> registered;
  for (int i = 0; i < g().task_count; ++i) {
    // Removed tasks leave a null entry in the table, so null entries are skipped. The loader's own
    // entry on layer 0 must be gone, and the members must follow in slot order on layer 1.
    if (g().tasks[static_cast<std::size_t>(i)] != nullptr) {
      registered.emplace_back(g().tasks[static_cast<std::size_t>(i)], g().task_layers[static_cast<std::size_t>(i)]);
    }
  }
  EXPECT_EQ(registered, (std::vector<std::pair<Task*, int>>{{g().party_units[0], 1}, {g().party_units[2], 1}}));
  // Skill 44 adds trunc(3 x 16384 / 10) to the speed of 17.0.
  EXPECT_EQ(Unit(0)->speed, 17 * kUnit + 4915);
  // Only the current speed gets the skill's addition; the base speed keeps the value from the
  // character's row.
  EXPECT_EQ(Unit(0)->base_speed, 17 * kUnit);
  EXPECT_EQ(Unit(2)->speed, 14 * kUnit);
  // Max HP and MP come from the base values; HP and MP are capped by them.
  EXPECT_EQ(stats_[0].s32(24), 1000);
  EXPECT_EQ(stats_[0].s32(28), 900);
  EXPECT_EQ(stats_[0].s16(34), 200);
  EXPECT_EQ(stats_[0].s16(36), 150);
}

TEST_F(PartyLoaderTask, WithoutAnyMemberTheFightStartsAtOnce) {
  // No member's entry fade can end the opening: the loader moves on to the fight itself.
  PartyRecordBuilder empty;
  empty.id(0);
  Member(0, empty);
  Install();
  // A second flag is set along with the opening flag to show that only the opening one is cleared.
  g().flags = kFlagOpening | kFlagMenu;
  RunLoader();
  EXPECT_EQ(g().state, kStateFight);
  EXPECT_EQ(g().flags, kFlagMenu);
  EXPECT_EQ(g().party_built, 1);
  EXPECT_EQ(g().party_loader, nullptr);
}

TEST_F(PartyLoaderTask, PartyWideModifiersApplyOnlyWhenSwitchedOn) {
  struct Case {
    const char* name;
    std::uint8_t on;
    // The modifiers are percentages that are added to the value: +50 turns 1000 into 1500 and -33
    // turns 400 into 268. Results are kept in range: MP at +600 would be 1400 and stops at 999,
    // defence at +3000 would be 12400 and stops at 9999, and luck at +200 would be 300 and stops
    // at 255.
    std::array<std::int16_t, 7> mods;  // max HP, max MP, attack, defence, accuracy, evasion, luck
    // A maximum HP cut by 100 percent still ends at 1, while MP and the other values may reach 0.
    // Current HP is not scaled, only capped: 900 stays 900 under a maximum of 1500 and drops to
    // 670 under one of 670.
    std::int32_t hp_max, hp;
    std::int16_t mp_max, mp, attack, defence, accuracy, evasion, luck;
  };
  for (const Case& c : std::vector<Case>{
           {"off", 0, {50, 50, 50, 50, 50, 50, 50}, 1000, 900, 200, 150, 500, 400, 200, 300, 100},
           {"raised and capped", 1, {50, 600, -10, 3000, 5, 1, 200}, 1500, 900, 999, 150, 450, 9999, 210, 303, 255},
           {"cut to the floor", 1, {-100, -150, -200, -33, 0, -1, -101}, 1, 1, 0, 0, 0, 268, 200, 297, 0},
           {"cut by a third", 1, {-33, -33, 0, 0, 0, 0, 0}, 670, 670, 134, 134, 500, 400, 200, 300, 100}}) {
    SCOPED_TRACE(c.name);
    // Clears the modifiers of the previous case along with the switch at byte 77.
    header_.fill(0);
    header_[77] = c.on;
    // The words are not all adjacent: luck is at 402, and the word at 400 stays 0 here.
    const std::array<std::size_t, 7> at{388, 390, 392, 394, 396, 398, 402};
    for (std::size_t i = 0; i < 7; ++i) {
      header_[at[i]] = static_cast<std::uint8_t>(c.mods[i]);
      header_[at[i] + 1] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(c.mods[i]) >> 8);
    }
    Member(0, Basic(4, {}));
    Install();
    RunLoader();
    const UnitStats& s = stats_[0];
    EXPECT_EQ(s.s32(24), c.hp_max);
    EXPECT_EQ(s.s32(28), c.hp);
    EXPECT_EQ(s.s16(34), c.mp_max);
    EXPECT_EQ(s.s16(36), c.mp);
    EXPECT_EQ(s.s16(44), c.attack);
    EXPECT_EQ(s.s16(50), c.defence);
    EXPECT_EQ(s.s16(62), c.accuracy);
    EXPECT_EQ(s.s16(56), c.evasion);
    EXPECT_EQ(s.s16(74), c.luck);
    EXPECT_EQ(s.s16(76), c.luck);
    // The units added by this run are replaced in the next case, so their entries are dropped and
    // the next loader starts with an empty table.
    g().tasks.fill(nullptr);
    g().task_count = 0;
  }
}

TEST_F(PartyLoaderTask, EquipmentEffectCodesSetFlagsAndChangeStats) {
  struct Case {
    // Each code gets its own item. Codes act one after the other on the value reached so far, so
    // two items with code 129 take HP from 1000 to 1200 and then to 1440, not 1400. 104 and 251
    // lie just outside the range of codes and do nothing.
    std::vector<std::uint8_t> codes;
    // Chosen per case to reach both limits of the attack: code 136 takes a base of 6000 to the
    // limit of 9999, and a base of -100 ends at 0.
    std::int16_t base_attack;
    // The first three flag words. Bits are set, not counted, so wearing code 105 twice gives the
    // same 0x1 as wearing it once.
    std::array<std::uint32_t, 3> flags;
    std::int32_t hp_max;
    std::int16_t mp_max, attack, defence, accuracy, evasion, spell, stat38;
  };
  // Base: HP 1000, MP 200, attack 500 (unless given), defence 400, accuracy 200, evasion 300, spell 100, +38 10.
  for (const Case& c : std::vector<Case>{
           {{104, 251}, 500, {0, 0, 0}, 1000, 200, 500, 400, 200, 300, 100, 10},
           {{105, 105, 250}, 500, {0x1, 0, 0x1000000}, 1000, 200, 500, 400, 200, 300, 100, 10},
           {{203}, 500, {0x8000000, 0x400000, 0}, 1000, 200, 500, 400, 200, 300, 100, 10},
           {{172, 204, 208, 160, 216}, 500, {0x80000000u, 0x80000200u, 0}, 1000, 200, 500, 400, 200, 300, 100, 10},
           {{111}, 500, {0, 0, 0}, 1200, 240, 500, 400, 200, 300, 100, 10},
           {{129, 129}, 500, {0, 0, 0}, 1440, 200, 500, 400, 200, 300, 100, 10},
           {{114, 131}, 500, {0, 0, 0}, 1000, 360, 500, 400, 200, 300, 100, 10},
           {{238, 238, 238}, 500, {0, 0, 0}, 1000, 999, 500, 400, 200, 300, 100, 10},
           {{239, 219, 205}, 500, {0, 0, 0}, 2613, 200, 500, 400, 200, 300, 100, 10},
           {{120, 122, 128}, 500, {0, 0, 0}, 1000, 200, 650, 572, 200, 300, 100, 10},
           {{135}, 500, {0, 0, 0}, 1000, 200, 600, 400, 190, 300, 100, 10},
           {{136}, 6000, {0, 0, 0}, 1000, 200, 9999, 400, 200, 300, 100, 10},
           {{136}, -100, {0, 0, 0}, 1000, 200, 0, 400, 200, 300, 100, 10},
           {{145, 167, 190}, 500, {0, 0, 0}, 1000, 200, 350, 520, 200, 330, 110, 10},
           {{150, 173, 188}, 500, {0, 0, 0}, 1000, 200, 1001, 400, 280, 300, 100, 10},
           {{178}, 500, {0, 0, 0}, 1000, 200, 1000, 400, 100, 300, 100, 10},
           {{184, 184}, 500, {0, 0, 0}, 1000, 200, 500, 400, 200, 300, 100, 12},
           {{236, 212}, 500, {0, 0, 0}, 1300, 220, 500, 400, 200, 300, 100, 10},
           // The second codes of the shared rows: 127 defence +30 % (520), 158 +10 % (572); 189 max HP +20 %,
           // 209 max MP +30 %.
           {{127, 158}, 500, {0, 0, 0}, 1000, 200, 500, 572, 200, 300, 100, 10},
           {{189, 209}, 500, {0, 0, 0}, 1200, 260, 500, 400, 200, 300, 100, 10}}) {
    std::string name;
    for (int code : c.codes) name += std::to_string(code) + " ";
    SCOPED_TRACE(name);
    std::vector<std::uint16_t> equipment;
    for (std::size_t i = 0; i < c.codes.size(); ++i) {
      items_.item(static_cast<int>(20 + i)).effect(c.codes[i]);
      equipment.push_back(static_cast<std::uint16_t>(20 + i));
    }
    PartyRecordBuilder b = Basic(4, equipment);
    // Replaces the base attack written by Basic, so it has to come before Member copies the
    // record.
    Status16(b, 42, c.base_attack);
    Member(0, b);
    Install();
    RunLoader();
    const UnitStats& s = stats_[0];
    EXPECT_EQ(
        (std::array<std::uint32_t, 3>{Unit(0)->effect_flags[0], Unit(0)->effect_flags[1], Unit(0)->effect_flags[2]}),
        c.flags);
    // No code has a bit in the fourth word, so it stays 0 whatever is worn.
    EXPECT_EQ(Unit(0)->effect_flags[3], 0u);
    EXPECT_EQ(s.s32(24), c.hp_max);
    EXPECT_EQ(s.s16(34), c.mp_max);
    EXPECT_EQ(s.s16(44), c.attack);
    EXPECT_EQ(s.s16(50), c.defence);
    EXPECT_EQ(s.s16(62), c.accuracy);
    EXPECT_EQ(s.s16(56), c.evasion);
    EXPECT_EQ(s.s16(68), c.spell);
    EXPECT_EQ(s.s16(38), c.stat38);
    g().tasks.fill(nullptr);
    g().task_count = 0;
  }
}

// Every equipment effect code from 105 to 250 on its own: the effect-flag bits of its row, and none for a code
// without a row (a code that only changes stats, like 111, 114 or 120, sets no bit).
TEST_F(PartyLoaderTask, EachEquipmentEffectCodeSetsTheBitsOfItsRow) {
  // One bit can belong to several codes: 124 and 125 share 0x4000 of the first word, and 172, 204
  // and 208 share 0x200 of the second. A new row must also be counted in the size check below.
  const std::map<int, std::array<std::uint32_t, 3>> rows = {
      {105, {0x1, 0, 0}},          {106, {0x2, 0, 0}},          {107, {0x4, 0, 0}},
      {108, {0x8, 0, 0}},          {109, {0x10, 0, 0}},         {110, {0x20, 0, 0}},
      {112, {0x40, 0, 0}},         {113, {0x80, 0, 0}},         {115, {0x100, 0, 0}},
      {116, {0x200, 0, 0}},        {117, {0x400, 0, 0}},        {118, {0x800, 0, 0}},
      {119, {0x1000, 0, 0}},       {123, {0x2000, 0, 0}},       {124, {0x4000, 0, 0}},
      {125, {0x4000, 0, 0}},       {126, {0x8000, 0, 0}},       {133, {0x10000, 0, 0}},
      {134, {0x20000, 0, 0}},      {137, {0x40000, 0, 0}},      {140, {0x80000, 0, 0}},
      {142, {0x100000, 0, 0}},     {143, {0x200000, 0, 0}},     {148, {0x800000, 0, 0}},
      {149, {0x1000000, 0, 0}},    {151, {0x2000000, 0, 0}},    {211, {0x2000000, 0, 0}},
      {152, {0x4000000, 0, 0}},    {153, {0x8000000, 0, 0}},    {203, {0x8000000, 0x400000, 0}},
      {154, {0x10000000, 0, 0}},   {155, {0x20000000, 0, 0}},   {159, {0x40000000, 0, 0}},
      {160, {0x80000000u, 0, 0}},  {161, {0, 0x1, 0}},          {162, {0, 0x2, 0}},
      {163, {0, 0x4, 0}},          {164, {0, 0x8, 0}},          {165, {0, 0x10, 0}},
      {166, {0, 0x20, 0}},         {169, {0, 0x80, 0}},         {171, {0, 0x100, 0}},
      {172, {0, 0x200, 0}},        {204, {0, 0x200, 0}},        {208, {0, 0x200, 0}},
      {174, {0, 0x400, 0}},        {179, {0, 0x1000, 0}},       {180, {0, 0x2000, 0}},
      {181, {0, 0x4000, 0}},       {182, {0, 0x8000, 0}},       {183, {0, 0x10000, 0}},
      {186, {0, 0x20000, 0}},      {187, {0, 0x40000, 0}},      {191, {0, 0x80000, 0}},
      {194, {0, 0x100000, 0}},     {196, {0, 0x200000, 0}},     {197, {0, 0x400000, 0}},
      {198, {0, 0x800000, 0}},     {199, {0, 0x1000000, 0}},    {200, {0, 0x2000000, 0}},
      {201, {0, 0x4000000, 0}},    {207, {0, 0x8000000, 0}},    {210, {0, 0x10000000, 0}},
      {213, {0, 0x20000000, 0}},   {214, {0, 0x40000000, 0}},   {216, {0, 0x80000000u, 0}},
      {217, {0, 0, 0x1}},          {218, {0, 0, 0x2}},          {220, {0, 0, 0x4}},
      {221, {0, 0, 0x8}},          {222, {0, 0, 0x10}},         {223, {0, 0, 0x20}},
      {224, {0, 0, 0x40}},         {225, {0, 0, 0x80}},         {226, {0, 0, 0x100}},
      {228, {0, 0, 0x200}},        {229, {0, 0, 0x400}},        {230, {0, 0, 0x800}},
      {231, {0, 0, 0x1000}},       {232, {0, 0, 0x2000}},       {233, {0, 0, 0x4000}},
      {234, {0, 0, 0x8000}},       {235, {0, 0, 0x10000}},      {237, {0, 0, 0x20000}},
      {240, {0, 0, 0x40000}},      {241, {0, 0, 0x80000}},      {242, {0, 0, 0x100000}},
      {243, {0, 0, 0x200000}},     {244, {0, 0, 0x400000}},     {248, {0, 0, 0x800000}},
      {250, {0, 0, 0x1000000}},
  };
  ASSERT_EQ(rows.size(), 91u);  // 92 rows: code 203 sets a bit in two words
  items_.item(20).effect(0);
  Member(0, Basic(4, {20}));
  Install();
  for (int code = 105; code <= 250; ++code) {
    SCOPED_TRACE(code);
    items_.item(20).effect(static_cast<std::uint8_t>(code));
    // Only the item block changes from code to code, so it is replaced alone and the image and
    // disc stay installed. Each run builds a new unit, so no flags carry over from the code
    // before.
    g().item_block = items_.records();
    RunLoader();
    const auto row = rows.find(code);
    // A code that is not in the map has to leave all three words at 0.
    const std::array<std::uint32_t, 3> expected = row != rows.end() ? row->second : std::array<std::uint32_t, 3>{};
    EXPECT_EQ(
        (std::array<std::uint32_t, 3>{Unit(0)->effect_flags[0], Unit(0)->effect_flags[1], Unit(0)->effect_flags[2]}),
        expected);
    g().tasks.fill(nullptr);
    g().task_count = 0;
  }
}

TEST_F(PartyLoaderTask, StackedCode134SavesTheStepsBeforeEachRaise) {
  struct Case {
    int items;
    // The first entry is the maximum before the latest raise and the second the one before the
    // raise ahead of it. Only two are kept, so with three items the starting value of 1000 is no
    // longer there.
    std::array<std::int16_t, 2> hp_steps, mp_steps;
    std::int32_t hp_max;
    std::int16_t mp_max;
  };
  // Each raise is +20 %: 1000 -> 1200 -> 1440 -> 1728 -> 2073; 200 -> 240 -> 288 -> 345 -> 414.
  for (const Case& c : std::vector<Case>{{1, {1000, 0}, {200, 0}, 1200, 240},
                                         {2, {1200, 1000}, {240, 200}, 1440, 288},
                                         {3, {1440, 1200}, {288, 240}, 1728, 345},
                                         {4, {1728, 1440}, {345, 288}, 2073, 414}}) {
    SCOPED_TRACE(c.items);
    std::vector<std::uint16_t> equipment;
    for (int i = 0; i < c.items; ++i) {
      items_.item(30 + i).effect(134);
      equipment.push_back(static_cast<std::uint16_t>(30 + i));
    }
    Member(0, Basic(4, equipment));
    Install();
    RunLoader();
    EXPECT_EQ(Unit(0)->hp_steps, c.hp_steps);
    EXPECT_EQ(Unit(0)->mp_steps, c.mp_steps);
    EXPECT_EQ(stats_[0].s32(24), c.hp_max);
    EXPECT_EQ(stats_[0].s16(34), c.mp_max);
    // The flag bit is the same for one item and for four; the number of raises shows only in the
    // steps and the maximums.
    EXPECT_EQ(Unit(0)->effect_flags[0], 0x20000u);
    g().tasks.fill(nullptr);
    g().task_count = 0;
  }
}

TEST_F(PartyLoaderTask, Code146RaisesLuckForEachCloseFriendAndTheOtherCodesCapIt) {
  items_.item(40).effect(146);
  items_.item(41).effect(146);
  // Character 4's affinity with 7 is 8 (close), with 9 it is 7; character 7's with 4 is 8.
  header_[75 + 12 * 4 + 7] = 8;
  header_[75 + 12 * 4 + 9] = 7;
  // The affinity table has a row of 12 bytes per character, and the wearer's row is the one that
  // counts. The two directions are therefore separate entries, and character 7 needs its own for
  // its item to work.
  header_[75 + 12 * 7 + 4] = 8;
  PartyRecordBuilder a = Basic(4, {40, 41});
  Status16(a, 72, 230);
  Member(0, a);
  Member(1, Basic(7, {40}));
  Member(2, Basic(9, {}));
  Install();
  RunLoader();
  // Two items, one close friend each: 230 + 20 + 20 capped at 255; 7 has one item and one friend.
  EXPECT_EQ(stats_[0].s16(74), 255);
  EXPECT_EQ(stats_[0].s16(76), 255);
  // One item and one close friend add 20 to the base of 100. The member in slot 2 wears no such
  // item and keeps 100.
  EXPECT_EQ(stats_[1].s16(74), 120);
  EXPECT_EQ(stats_[2].s16(74), 100);
}

TEST_F(PartyLoaderTask, Code245ClearsTheMemberCounter) {
  items_.item(50).effect(245);
  PartyRecordBuilder b = Basic(4, {50});
  // The build works out the counter at offset 10 from this value at offset 6, so without the code
  // it would not be 0 at the end.
  b.stats_byte(6, 40);
  Member(0, b);
  Install();
  RunLoader();
  EXPECT_EQ(records_[0].bytes[10], 0);
  EXPECT_EQ(records_[0].bytes[11], 0);
}

// ---- Party buffers ----

TEST_F(PartySpriteFiles, ResetDestroysTheMembersAndEmptiesTheFiles) {
  MemberWithSpriteFile(kv::test::MakePartySpriteFile(4));
  Install();
  build_party_unit(1);
  // Puts the unit into the task table as the loader would, so the test can see that the reset also
  // removes it from there.
  task_add(Unit(1), 1);
  party_keep_stage_copy(std::vector<std::uint8_t>(8, 1));
  party_buffers().hero_upgrade = 3;
  ASSERT_NE(g().party_units[1], nullptr);
  party_buffers_reset();
  EXPECT_EQ(Unit(1), nullptr);
  EXPECT_EQ(g().party_units[1], nullptr);
  EXPECT_TRUE(party_buffers().sprite_file[1].empty());
  EXPECT_TRUE(party_buffers().stage_copy.empty());
  EXPECT_EQ(party_buffers().hero_upgrade, 0);
  // The count itself need not fall; what matters is that no entry still points to a destroyed
  // unit.
  for (int i = 0; i < g().task_count; ++i) EXPECT_EQ(g().tasks[static_cast<std::size_t>(i)], nullptr);
}

TEST_F(PartySpriteFiles, BuildingASlotAgainReplacesItsUnitEverywhere) {
  MemberWithSpriteFile(kv::test::MakePartySpriteFile(4));
  Install();
  build_party_unit(1);
  PartyUnit* first = Unit(1);
  // The old unit is destroyed by the second build while the table still refers to it, so the build
  // has to clear that entry. After that, first is used only for comparison.
  task_add(first, 1);
  build_party_unit(1);
  EXPECT_NE(Unit(1), nullptr);
  EXPECT_EQ(g().party_units[1], Unit(1));
  for (int i = 0; i < g().task_count; ++i) EXPECT_NE(g().tasks[static_cast<std::size_t>(i)], first);
  // The base TearDown does not empty the task table, so the test does it here.
  g().tasks.fill(nullptr);
  g().task_count = 0;
}

// The run disc's party files: every member placed by PutPartyRunFiles is built with its sprite and killer-move
// files and without the party-data report, whatever its weapon.
TEST_F(PartyLoaderTask, RunDiscPartyFilesBuildEveryMemberWithoutTheReport) {
  // Each row gives a slot, a character and its four moves. They have to match the records below,
  // or the loader would look for files that were not placed.
  kv::test::PutPartyRunFiles(image_, disc_.entries, {{0, 1, {2, 0, 0, 0}}, {1, 4, {1, 3, 0, 0}}});
  // The hero's weapon has a sprite variant and the second member wears no weapon, so both forms of
  // the file tables are used in one run.
  items_.item(60).byte(42, 1);
  PartyRecordBuilder hero = Basic(1, {60});
  hero.pair(2, 0);
  PartyRecordBuilder second = Basic(4, {});
  second.pair(1, 3);
  Member(0, hero);
  Member(1, second);
  Install();
  kv::test::LogCapture log;
  RunLoader();
  EXPECT_EQ(Occurrences(log.text(), "party data entry"), 0u) << log.text();
  for (int a = 0; a < 2; ++a) {
    SCOPED_TRACE(a);
    ASSERT_NE(Unit(a), nullptr);
    EXPECT_NE(Unit(a)->own_sprite_data[0], nullptr);
    EXPECT_NE(Unit(a)->tex_cache, nullptr);
    EXPECT_FALSE(party_buffers().move_file[static_cast<std::size_t>(a)][0].empty());
  }
  // Only the second member has a second move, so this check stands outside the loop.
  EXPECT_FALSE(party_buffers().move_file[1][1].empty());
  // Slot 0 stands left of the centre, slot 1 nearer the front than slot 0.
  EXPECT_LT(Unit(0)->x, 200 * kUnit);
  EXPECT_GT(Unit(1)->z, Unit(0)->z);
}

}  // namespace
}  // namespace kv::game::battle
