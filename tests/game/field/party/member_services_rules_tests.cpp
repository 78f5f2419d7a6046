// Party member services worked by hand from their tables: every value of every character's starting data.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "game/field/party/party_records.h"
#include "game/field/party/party_services.h"
#include "tests/game/field/party/items_fixture.h"

namespace kv::game::field {
namespace {

class MemberServicesRules : public items_test::ItemsFixture {};

/// One character's starting data as its tables give it.
struct StartingData {
  // Runs from 1 to 12. The test passes it to party_member_init and expects it back in the status
  // record's first halfword.
  int id;
  int byte3;
  std::int32_t exp;
  // One number stands for three elements: the test expects it at status offsets 20, 24 and 28,
  // just as it expects mp at 32, 34 and 36.
  std::int32_t hp;
  std::int16_t mp;
  std::int16_t level;
  // Each name carries the byte offset of its halfword in the status record, so s42 is compared
  // with st.s16(42).
  std::int16_t s42, s48, s54, s60, s70, s72, s78, s84;
  // These two sit in the stats record instead, f10 at offset 0 and f9 at offset 6.
  std::int16_t f10, f9;
  std::uint16_t equipment[7];
  std::int16_t v26;  // -1: not written
  // Stats offsets between 60 and 91 whose byte must be 1. An offset that is not listed must hold
  // 0.
  std::vector<int> flag_offsets;
  std::vector<std::pair<int, int>> skills;
  int pair_a, pair_b;  // -1: not written
  // Address of the character's row of ten four-byte entries. The rows are 40 bytes apart but not
  // in id order (id 3 has the eighth), so the address cannot be computed from the id.
  std::uint32_t talent_row;
  int name_bytes;
};

const StartingData kStartingRows[] = {
    {1, 1, 0, 130, 20, 1, 10, 5, 10, 10, 10, 20, 16, 9, 132, 15, {0, 0, 0, 0, 0, 0, 0}, -1, {62}, {{22, 1}, {27, 1}},
     3, 0, 0x8007b73c, 7},
    {2, 9, 0, 100, 40, 1, 5, 2, 8, 10, 15, 30, 15, 6, 130, 10, {539, 681, 0, 0, 0, 0, 0}, -1, {60},
     {{16, 1}, {17, 4}, {18, 1}}, -1, -1, 0x8007b764, 5},
    {3, 11, 735, 400, 100, 8, 15, 8, 5, 12, 20, 40, 15, 6, 154, 14, {568, 681, 0, 0, 741, 127, 118}, -1,
     {60, 63, 66}, {{5, 1}, {7, 1}, {8, 5}, {22, 2}, {23, 2}}, -1, -1, 0x8007b854, 7},
    {4, 2, 31183, 1500, 170, 25, 90, 50, 5, 62, 35, 36, 16, 8, 118, 35, {541, 684, 0, 0, 732, 0, 0}, 100,
     {60, 61, 63, 65}, {{6, 5}, {14, 4}, {15, 2}}, 1, 2, 0x8007b7dc, 7},
    {5, 4, 96982, 2500, 250, 35, 175, 70, 20, 120, 64, 50, 16, 8, 96, 45, {492, 684, 715, 663, 739, 156, 0}, 200,
     {60, 64, 66, 67}, {}, 5, 8, 0x8007b8f4, 5},
    {6, 5, 5779, 950, 100, 15, 42, 31, 5, 40, 50, 32, 15, 7, 153, 18, {594, 684, 710, 0, 730, 85, 0}, 100, {66, 67},
     {{27, 3}, {31, 1}, {32, 1}}, 7, 8, 0x8007b7b4, 7},
    {7, 6, 8677, 1000, 120, 17, 83, 32, 5, 50, 25, 32, 16, 8, 18, 18, {523, 682, 0, 660, 730, 85, 68}, 100,
     {61, 62, 67}, {}, 3, 2, 0x8007b78c, 7},
    {8, 10, 56803, 1600, 300, 30, 40, 30, 5, 35, 75, 10, 15, 6, 120, 23, {624, 685, 0, 0, 732, 0, 0}, -1,
     {60, 61, 62, 64, 65, 68, 73, 74}, {{5, 3}, {22, 4}, {23, 1}}, -1, -1, 0x8007b87c, 5},
    {9, 3, 16945, 1200, 140, 21, 60, 31, 30, 52, 44, 40, 16, 7, 142, 21, {581, 682, 0, 658, 737, 61, 0}, -1, {62, 64},
     {{7, 1}, {21, 1}, {27, 1}, {32, 3}}, 3, 5, 0x8007b804, 6},
    {10, 7, 31183, 1600, 160, 25, 100, 37, 50, 60, 60, 45, 16, 9, 121, 23, {611, 684, 0, 0, 730, 0, 0}, -1, {60, 66},
     {{6, 5}, {12, 5}, {19, 4}}, 1, 7, 0x8007b82c, 7},
    {11, 12, 151862, 2700, 340, 40, 61, 55, 5, 50, 80, 28, 15, 7, 87, 30, {543, 691, 0, 0, 732, 70, 0}, 290,
     {60, 61, 62, 63, 65, 66, 68, 70, 71, 72}, {}, -1, -1, 0x8007b8a4, 5},
    {12, 8, 151862, 3000, 310, 40, 164, 60, 50, 150, 100, 42, 16, 7, 119, 32, {641, 691, 0, 666, 739, 133, 0}, 290,
     {60, 62, 67}, {{30, 4}}, 1, 3, 0x8007b8cc, 8},
};

// Twelve names of eight bytes take 96 bytes and end at 0x8007b73c, where the first talent row
// begins, so the two sets of writes below do not overlap.
constexpr std::uint32_t kDefaultNames = 0x8007b6dcu;

TEST_F(MemberServicesRules, EveryCharacterStartsWithItsTableValues) {
  kv::test::FieldProgramImage image = Image();
  // Default names "Nxxxxxx" + a marker byte, eight bytes per character, no zero: the copy length shows.
  for (int id = 1; id <= 12; ++id) {
    for (int b = 0; b < 8; ++b) {
      // Position b holds the letter 'a' + b, so a copy of five bytes reads "abcde" and one byte
      // too many would show as 'f'.
      image.put_u8(kDefaultNames + 8u * static_cast<std::uint32_t>(id - 1) + static_cast<std::uint32_t>(b),
                   static_cast<std::uint8_t>('a' + b));
    }
  }
  // Each character's talent row holds one sure pair, mask 1 << id, at its own place: the row's address shows.
  for (const StartingData& row : kStartingRows) {
    // The entry index is id % 10, which wraps for ids 10 to 12: id 12 uses entry 2, eight bytes
    // into its row, at 0x8007b8d4.
    const std::uint32_t at = row.talent_row + 4u * static_cast<std::uint32_t>(row.id % 10);
    image.put_u16(at, static_cast<std::uint16_t>(1u << row.id));
    image.put_u16(at + 2, 100);
  }
  // Installed only after every name and talent entry is in place, so all twelve characters are set
  // up from the same image.
  InstallImage(image);
  for (const StartingData& row : kStartingRows) {
    SCOPED_TRACE(row.id);
    // Bytes the tables leave alone are zero after the slot's initialisation; the condition byte is cleared.
    status_record_of(1).set_u8(2, 0x07);
    // Slot 1 is used again for every character, so the zeros expected below also show that nothing
    // is left over from the one before.
    party_member_init(status_record_of(1), stats_record_of(1), row.id);
    const MemberStatus st = status_record_of(1);
    const MemberStats sx = stats_record_of(1);
    EXPECT_EQ(st.s16(0), row.id);
    EXPECT_EQ(st.u8(2), 0);
    EXPECT_EQ(st.u8(3), row.byte3);
    EXPECT_EQ(st.s32(16), row.exp);
    EXPECT_EQ(st.s32(20), row.hp);
    EXPECT_EQ(st.s32(24), row.hp);
    EXPECT_EQ(st.s32(28), row.hp);
    EXPECT_EQ(st.s16(32), row.mp);
    EXPECT_EQ(st.s16(34), row.mp);
    EXPECT_EQ(st.s16(36), row.mp);
    EXPECT_EQ(st.s16(40), row.level);
    EXPECT_EQ(st.s16(42), row.s42);
    EXPECT_EQ(st.s16(48), row.s48);
    EXPECT_EQ(st.s16(54), row.s54);
    EXPECT_EQ(st.s16(60), row.s60);
    EXPECT_EQ(st.s16(70), row.s70);
    EXPECT_EQ(st.s16(72), row.s72);
    EXPECT_EQ(st.s16(78), row.s78);
    EXPECT_EQ(st.s16(84), row.s84);
    EXPECT_EQ(sx.s16(0), row.f10);
    EXPECT_EQ(sx.s16(6), row.f9);
    for (int k = 0; k < 7; ++k) EXPECT_EQ(sx.u16(12 + 2 * static_cast<std::size_t>(k)), row.equipment[k]) << k;
    // The seven equipment halfwords end at offset 25 and this one follows them. A row with -1
    // expects 0 here.
    EXPECT_EQ(sx.s16(26), row.v26 < 0 ? 0 : row.v26);
    for (int off = 60; off <= 91; ++off) {
      bool set = false;
      for (int f : row.flag_offsets) set = set || f == off;
      EXPECT_EQ(sx.u8(static_cast<std::size_t>(off)), set ? 1 : 0) << "flag byte " << off;
    }
    // Skill s has its level byte at 92 + s, so this covers offsets 93 to 138. Skills missing from
    // the row must be 0.
    for (int s = 1; s <= 46; ++s) {
      int level = 0;
      for (const auto& [skill, l] : row.skills) level = skill == s ? l : level;
      EXPECT_EQ(sx.u8(92 + static_cast<std::size_t>(s)), level) << "skill " << s;
    }
    EXPECT_EQ(sx.u8(204), row.pair_a < 0 ? 0 : row.pair_a);
    EXPECT_EQ(sx.u8(205), row.pair_b < 0 ? 0 : row.pair_b);
    // The bit can only come from this character's own talent entry: id 3 gives 0x8.
    EXPECT_EQ(sx.u32(32), 1u << row.id);
    // With name_bytes 5 the record must read "abcde" and then three zeros; id 12 fills all eight
    // bytes.
    for (int b = 0; b < 8; ++b) {
      EXPECT_EQ(sx.u8(36 + static_cast<std::size_t>(b)), b < row.name_bytes ? 'a' + b : 0) << "name byte " << b;
    }
  }
  // Id 13: zero records but the id.
  party_member_init(status_record_of(2), stats_record_of(2), 13);
  EXPECT_EQ(status_record_of(2).s16(0), 13);
  EXPECT_EQ(status_record_of(2).s32(24), 0);
  EXPECT_EQ(stats_record_of(2).u16(12), 0);
}

}  // namespace
}  // namespace kv::game::field
