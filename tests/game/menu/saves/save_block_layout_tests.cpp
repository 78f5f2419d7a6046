// The save block as a player's save is made and loaded: the title a card manager lists, the summary frame, the
// two sums, the zero-run packing of the game state, and the refusal of a damaged block. Expected values are
// worked out by hand from the fixture's texts and blocks below.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "game/menu/framework/menu_context.h"
#include "game/menu/framework/text_builder.h"
#include "game/menu/saves/save_block.h"
#include "tests/support/menu/menu_builder.h"
#include "tests/support/menu/menu_harness.h"
#include "tests/support/menu/menu_test_fixtures.h"
#include "tests/support/menu/save_block_builder.h"

namespace {

namespace km = kv::game::menu;
using Bytes = std::vector<std::uint8_t>;

// Console addresses of the title program's texts that the block uses (the title's menus read the first address
// of each pair).
constexpr std::uint32_t kLayoutIconFlagAt = 0x80066110u;
constexpr std::uint32_t kLayoutIdentityAt = 0x8004DEB8u;
constexpr std::uint32_t kLayoutTitlePrefixAt = 0x800674E0u;
constexpr std::uint32_t kLayoutSeparatorAt = 0x800674ECu;
constexpr std::uint32_t kLayoutHourMinuteAt = 0x800674F0u;
constexpr std::uint32_t kLayoutLevelPrefixAt = 0x800674F4u;
constexpr std::uint32_t kLayoutDigitsAt = 0x80067B5Cu;
constexpr std::uint32_t kLayoutFallbackIconAt = 0x80067B9Cu;
constexpr std::uint32_t kLayoutFontCodesAt = 0x8004B8C8u;

// The fixture's digit table: digit d is the two bytes 'D', '0' + d, so a title reads as plain text.
std::string LayoutDigits(const std::string& number) {
  std::string out;
  for (char c : number) {
    out += 'D';
    out += c;
  }
  return out;
}

Bytes LayoutFallbackIcon() {
  Bytes icon(416);
  for (std::size_t i = 0; i < icon.size(); ++i) icon[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return icon;
}

// The title program's image: icon flag 0x21, the fixture identity, title pieces "P:", "/", "h", "L", the digit
// table, a fallback icon and a font code table in which '#' is code 1, 'K' code 2, 'a' code 3 and 'i' code 4.
std::vector<std::uint8_t> LayoutTitleProgram() {
  auto image = kv::test::MenuFileImage::LoadedProgram(0x38600);
  image.put_u8(kLayoutIconFlagAt, 0x21);
  image.bytes_at(kLayoutIdentityAt, kv::test::kFixtureSaveIdentity);
  image.text(kLayoutTitlePrefixAt, "P:");
  image.text(kLayoutSeparatorAt, "/");
  image.text(kLayoutHourMinuteAt, "h");
  image.text(kLayoutLevelPrefixAt, "L");
  Bytes digits;
  for (int d = 0; d < 10; ++d) {
    digits.push_back('D');
    digits.push_back(static_cast<std::uint8_t>('0' + d));
  }
  image.bytes_at(kLayoutDigitsAt, digits);
  image.bytes_at(kLayoutFallbackIconAt, LayoutFallbackIcon());
  image.bytes_at(kLayoutFontCodesAt, kv::test::BuildMenuFontCodeTable({{'#', ' '}, {'K', ' '}, {'a', ' '}, {'i', ' '}}));
  return image.entry();
}

// The name glyph table (offset-table entry 4): name code c shows as the two bytes 'n', '0' + c.
Bytes LayoutNameGlyphs() {
  Bytes glyphs;
  for (int c = 1; c <= 9; ++c) {
    glyphs.push_back('n');
    glyphs.push_back(static_cast<std::uint8_t>('0' + c));
    glyphs.push_back(0);
  }
  kv::test::MenuOffsetBlock block(5);
  block.record(4, glyphs);
  return block.bytes();
}

void LayoutPut16(Bytes& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void LayoutPut32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t LayoutGet32(const Bytes& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
std::uint16_t LayoutGet16(const Bytes& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

// One party record: status word 0, status byte 2, level at status 38-39, name at stats 36.
void LayoutMember(Bytes& status, Bytes& stats, int k, std::uint16_t word0, std::uint8_t byte2, std::uint16_t level,
                  const std::string& name) {
  const std::size_t s = static_cast<std::size_t>(k) * 96;
  LayoutPut16(status, s, word0);
  status[s + 2] = byte2;
  LayoutPut16(status, s + 38, level);
  const std::size_t t = static_cast<std::size_t>(k) * 208 + 36;
  std::copy(name.begin(), name.end(), stats.begin() + static_cast<std::ptrdiff_t>(t));
}

// The title bytes of a block: offset 4 up to the first zero.
std::string LayoutTitleOf(const Bytes& block) {
  std::string title;
  for (std::size_t i = 4; i < 96 && block[i] != 0; ++i) title += static_cast<char>(block[i]);
  return title;
}


// Live blocks the tests own: a header with distinct bytes, a party of three leader candidates, a few inventory
// entries and a field position block.
struct LayoutLive {
  Bytes header = Bytes(672, 0);
  Bytes status = Bytes(768, 0);
  Bytes stats = Bytes(1664, 0);
  Bytes game = Bytes(3112, 0);
  Bytes position = Bytes(1088, 0);

  LayoutLive() {
    for (std::size_t i = 0; i < header.size(); ++i) header[i] = static_cast<std::uint8_t>(i * 13 + 5);
    LayoutPut32(header, 16, 125);         // play time: 2 hours 5 minutes
    LayoutPut32(header, 20, 0x01020304);  // battles
    LayoutPut32(header, 36, 7);           // save counter
    header[69] = 4;                       // the leader is the member whose status word 0 is 5
    // Record 0: a member; record 1: word 0 negative (no character); records 2 and 4: the leader's id, the later
    // one wins; record 6: word 0 0x0105 has low byte 5 but is not the leader's id.
    LayoutMember(status, stats, 0, 1, 0x10, 12, "a");
    LayoutMember(status, stats, 1, 0xFFFF, 0x20, 3, "i");
    LayoutMember(status, stats, 2, 5, 0x00, 30, "ia");
    LayoutMember(status, stats, 4, 5, 0x40, 47, "Kai");
    LayoutMember(status, stats, 6, 0x0105, 0x30, 300, "aa");
    LayoutPut16(game, 0, 10 | (3 << 10));
    LayoutPut16(game, 2, 11 | (1 << 10));
    game[3000] = 9;
    for (std::size_t i = 0; i < position.size(); i += 5) position[i] = static_cast<std::uint8_t>(i / 5 + 1);
  }
  km::SaveLiveBlocks blocks() { return {header, status, stats, game, position}; }
};

class SaveBlockLayoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kv::test::MenuHarnessOptions options;
    options.text_mode = 0;
    options.disc = std::map<std::uint32_t, Bytes>{{1, LayoutTitleProgram()}};
    h_ = std::make_unique<kv::test::MenuHarness>(options);
    glyphs_ = LayoutNameGlyphs();
    km::set_menu_offset_table(glyphs_);
    km::save_list_highest_serial() = 41;
  }
  void TearDown() override {
    km::set_menu_offset_table({});
    km::save_list_highest_serial() = 0;
    h_.reset();
  }

  std::unique_ptr<kv::test::MenuHarness> h_;
  Bytes glyphs_;
};

// The leader is the member whose whole status word 0 is the header's leader byte plus 1, the last of them when
// two hold it; the party summary takes the low byte of a positive word 0 as the character.
TEST_F(SaveBlockLayoutTest, LeaderIsTheLastWholeWordMatchAndThePartyIsSummed) {
  LayoutLive live;
  Bytes block(8192, 0xEE);
  ASSERT_GT(km::save_block_make(block, live.blocks(), 3), 898);
  // "P:" file 03 "/" 2 "h" 05 "/" the leader Kai of record 4 (codes 2, 3, 4 through the glyph table) "L" 47;
  // record 6's word 0x0105 is not the leader although its low byte is 5.
  EXPECT_EQ(LayoutTitleOf(block), "P:" + LayoutDigits("03") + "/" + LayoutDigits("2") + "h" + LayoutDigits("05") +
                                      "/n2n3n4L" + LayoutDigits("47"));
  EXPECT_EQ(Bytes(block.begin() + 600, block.begin() + 608), (Bytes{2, 3, 4, 0, 0, 0, 0, 0}));
  // Per record: character, status byte 2, level (u16). Record 1's negative word gives character 0.
  const Bytes party{1, 0x10, 12, 0, 0, 0x20, 3, 0, 5, 0x00, 30, 0, 0, 0, 0, 0,
                    5, 0x40, 47, 0, 0, 0,    0, 0, 5, 0x30, 44, 1, 0, 0, 0, 0};
  EXPECT_EQ(Bytes(block.begin() + 564, block.begin() + 596), party);
  EXPECT_EQ(static_cast<std::int32_t>(LayoutGet32(block, 596)), 42);  // highest listed serial 41, plus 1
}

// A later leader with a shorter name leaves nothing of the earlier one's longer name behind the terminator.
TEST_F(SaveBlockLayoutTest, LeaderNameBytesEndWithZerosAfterAShorterLaterName) {
  LayoutLive live;
  std::fill(live.stats.begin() + 2 * 208 + 36, live.stats.begin() + 2 * 208 + 56, 0);
  std::fill(live.stats.begin() + 4 * 208 + 36, live.stats.begin() + 4 * 208 + 56, 0);
  const std::string longer = "Kaiai";
  const std::string shorter = "ia";
  std::copy(longer.begin(), longer.end(), live.stats.begin() + 2 * 208 + 36);
  std::copy(shorter.begin(), shorter.end(), live.stats.begin() + 4 * 208 + 36);
  Bytes block(8192, 0);
  ASSERT_GT(km::save_block_make(block, live.blocks(), 1), 0);
  EXPECT_EQ(Bytes(block.begin() + 600, block.begin() + 608), (Bytes{4, 3, 0, 0, 0, 0, 0, 0}));
}

// With nobody holding the leader's id the name is empty and the level 0.
TEST_F(SaveBlockLayoutTest, NoLeaderGivesAnEmptyNameAndLevelZero) {
  LayoutLive live;
  live.header[69] = 9;
  Bytes block(8192, 0);
  ASSERT_GT(km::save_block_make(block, live.blocks(), 1), 0);
  EXPECT_EQ(LayoutTitleOf(block),
            "P:" + LayoutDigits("01") + "/" + LayoutDigits("2") + "h" + LayoutDigits("05") + "/L" + LayoutDigits("0"));
  EXPECT_EQ(Bytes(block.begin() + 600, block.begin() + 608), Bytes(8, 0));
}

// The loader checks the block sum alone: the bytes past the stored length (the icon template's tail) and the
// summary sum and marker, which the save list checked before, do not stop a load.
TEST_F(SaveBlockLayoutTest, BytesOutsideTheBlockSumDoNotStopTheLoad) {
  const auto save = kv::test::SeededSaveBlock(5);
  const Bytes good = save.build();
  const std::size_t length = LayoutGet16(good, 538);
  ASSERT_LT(length, 8192u);
  for (std::size_t at : {std::size_t{528}, std::size_t{531}, std::size_t{536}, std::size_t{537}, length,
                         std::size_t{8191}}) {
    Bytes block = good;
    block[at] = static_cast<std::uint8_t>(block[at] + 1);
    LayoutLive live;
    EXPECT_EQ(km::save_block_unpack(block, live.blocks()), 1) << "byte " << at;
    EXPECT_EQ(live.status, save.status) << "byte " << at;
  }
}

TEST(SaveBlockDigitRules, FullWidthDigitsWithoutADigitTable) {
  kv::test::MenuHarnessOptions options;
  options.text_mode = 0;
  options.disc = std::map<std::uint32_t, Bytes>{};  // no title program: the digit table does not resolve
  kv::test::MenuHarness h(options);
  Bytes out(8, 0);
  auto rest = km::font_number(903, out);  // 0x824F + digit, the lead byte first
  EXPECT_EQ(out.size() - rest.size(), 6u);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 6), (Bytes{0x82, 0x58, 0x82, 0x4F, 0x82, 0x52}));
}

}  // namespace
