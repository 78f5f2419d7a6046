// Tests of the field fixture builders: scripts encode as the interpreter decodes them, map entries unpack to
// their sections, and a field disc resolves its program and map entries through the disc code.
#include "tests/support/field/field_builder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "disc/archive.h"
#include "disc/cd_image.h"
#include "disc/file_image.h"
#include "disc/release.h"
#include "disc/slz.h"
#include "runtime/base/bytes.h"
#include "tests/support/temp_dir.h"

namespace kv::test {
namespace {

using kv::runtime::ByteReader;

// Seven 32-bit words open a script block. The text table offset counts bytes from the end of this
// header, while the code base counts 4-byte words from there: code base 4 puts the code at byte 28
// + 16 = 44.
constexpr std::size_t kHeaderBytes = 28;

// The zero-terminated text at `at`.
std::vector<std::uint8_t> text_at(const std::vector<std::uint8_t>& block, std::size_t at) {
  // The bounds test comes before the read, so an offset past the block gives an empty text, and
  // the comparison fails instead of reading outside.
  std::vector<std::uint8_t> out;
  while (at < block.size() && block[at] != 0) out.push_back(block[at++]);
  return out;
}

// "main" and "fire" are used before they are defined, so the jump, call and trigger words below
// also show that build() fills in forward references.
TEST(FieldBuilders, ScriptHeaderMessagesAndCodeWordsReadBack) {
  ScriptBuilder s;
  EXPECT_EQ(s.message("Hi"), 0);
  // Messages are numbered from 0 in the order they are added, whether given as text or as raw
  // bytes.
  EXPECT_EQ(s.message_bytes(std::vector<std::uint8_t>{0x81, 0x02}), 1);
  s.code_padding(1).locals(0x500, 0x100).entry_word("main");
  s.trigger(SquareTrigger(1, 2, 3, 4), "fire");
  // Negative corners show how signs pack into halves: -1 and -2 share the word 0xFFFEFFFF, the
  // earlier argument in the low half.
  ScriptTrigger button = SquareTrigger(-1, -2, 3, 4);
  button.kind = TriggerKind::kButton;
  button.button_mask = 0x00012345;
  button.heights = {{-5, 7}};
  s.trigger(button, "fire");
  ScriptTrigger world = SquareTrigger(5, 6, 7, 8);
  world.kind = TriggerKind::kWorld;
  s.trigger(world, "fire");
  // The leading 0 takes the low half of the operation word, so the 32-bit value that follows
  // starts on a word boundary.
  s.ext(0x66, {0, ScriptArg::wide(0x00020001)});
  s.op(0x0B, VarOperand(ScriptLocal(8)));
  // The value keeps a whole word of its own even for a 16-bit store, so -2 appears as 0xFFFFFFFE.
  s.store(ScriptType::kU16, ScriptGlobal(0x44), -2);
  s.jump("main");
  s.label("fire").ret();
  // The two pushes cover both encodings: 5 sits in the low half of a single word, while -1 needs a
  // second word.
  s.label("main").call("fire").page(ScriptBuilder::kPageFe, 0x21, {3, 4}).push(-1).push(5);
  const std::vector<std::uint8_t> block = s.build();

  // The words as the interpreter decodes them: immediate arguments two halves to a word after the operation word's
  // own low half, 32-bit values (masks, code word indexes) filling whole words, world triggers taking the code
  // word index as their ninth 16-bit argument.
  const std::vector<std::uint32_t> expected{
      0x74000001, 0x00010002, 0x00030004, 0x00030004, 0x00000002, 25,                          // walk trigger
      0xD8000000, 0x00012345, 0xFFFEFFFF, 0x0004FFFF, 0x00040003, 0xFFFE0003, 25, 0x0007FFFB,  // button
      0x76000005, 0x00050006, 0x00070008, 0x00070008, 0x00190006,                              // world trigger
      0x66000000, 0x00020001,                                                                  // window, message
      0x0B800008,                                                                              // push local 8
      0x21090044, 0xFFFFFFFE,                                                                  // store u16
      0x1500001A,                                                                              // jump main
      0x17000000,                                                                              // fire: return
      0x14000019, 0xFE210003, 0x00000004, 0x13000000, 0xFFFFFFFF, 0x12000005,                  // main
      0x7A000001, 0x15000020,                                                                  // idle loop
  };

  ByteReader header(block);
  const std::uint32_t table = header.u32();
  const std::uint32_t code_base = header.u32();
  const std::uint32_t entry = header.u32();
  const std::uint32_t count = header.u32();
  header.skip(4);
  EXPECT_EQ(header.u32(), 0x500u);
  EXPECT_EQ(header.u32(), 0x100u);
  ASSERT_TRUE(header.ok());
  // Table (4 bytes) and texts (6) padded to 12, one padding word: the code starts at body word 4.
  EXPECT_EQ(code_base, 4u);
  // The entry counts words from the end of the header and a label index counts from the first code
  // word, so the entry is 4 + 26 = 30. Jumps hold the label index alone: 0x1A is 26.
  EXPECT_EQ(entry, code_base + s.label_index("main"));
  // The triggers take 6 + 8 + 5 words, the next four operations 2 + 1 + 2 + 1 and the return 1,
  // which makes 26.
  EXPECT_EQ(s.label_index("main"), 26u);
  ASSERT_EQ(count, 2u);

  // The table holds one 16-bit offset per message, counted from the end of the table, here 4 bytes
  // after its start.
  ByteReader offsets(block, kHeaderBytes + table);
  const std::size_t texts = kHeaderBytes + table + 2 * count;
  EXPECT_EQ(text_at(block, texts + offsets.u16()), (std::vector<std::uint8_t>{'H', 'i'}));
  EXPECT_EQ(text_at(block, texts + offsets.u16()), (std::vector<std::uint8_t>{0x81, 0x02}));
  ASSERT_TRUE(offsets.ok());

  // Reading runs to the end of the block, so the idle loop that build() appends is compared too.
  // Its jump goes to 0x20 = 32, the index of the word just before it.
  ByteReader code(block, kHeaderBytes + 4 * std::size_t{code_base});
  std::vector<std::uint32_t> words;
  while (code.remaining() >= 4) words.push_back(code.u32());
  EXPECT_EQ(words, expected);
}

TEST(FieldBuilders, ScriptMistakesAreRefused) {
  // A 32-bit value at an even argument position would straddle two words.
  EXPECT_THROW(ScriptBuilder().ext(0x66, {ScriptArg::wide(1)}), std::invalid_argument);
  // A plain argument has 16 bits, and 70000 does not fit.
  EXPECT_THROW(ScriptBuilder().ext(0x64, {70000}), std::invalid_argument);
  // A jump may come before its label, so a missing label can only be told once the script is
  // complete.
  EXPECT_THROW((void)ScriptBuilder().jump("nowhere").build(), std::invalid_argument);
  EXPECT_THROW(ScriptBuilder().label("a").label("a"), std::invalid_argument);
  // 0x10000 is one more than the low half of an operand word can hold.
  EXPECT_THROW((void)TypedOperand(ScriptType::kS32, ScriptGlobal(0x10000)), std::invalid_argument);
}

TEST(FieldBuilders, MapEntrySectionsUnpackToTheirBytes) {
  ScriptBuilder s;
  s.message("Hello");
  s.ret();
  WalkRegion region;
  region.vertices = {{{-10, 0, 5}, {30, 2, -7}, {12, 1, 40}}};
  region.group = 126;
  const std::vector<std::uint8_t> pack{1, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0};
  const std::vector<std::uint8_t> items(48, 0x33);
  TexturePage page;
  page.page = 9;
  page.words = {1, 2, 3, 4};
  ColourTableRecord colours;
  colours.colours[1] = 0x7FFF;
  MapEntryBuilder builder;
  // The sections come out as kinds 0, 1, 2 and then the markers in the order they were added, 11
  // before 6, so the table is not sorted by kind.
  builder.script(s).start(100, -4, 200).step_unit(64).walk_region(region).texture(page).palette(colours);
  builder.sprite_pack(pack).marker(11, items).marker(6);
  const std::vector<std::uint8_t> entry = builder.bytes();

  // The entry opens with a section count and then a kind and a byte offset per section: 4 + 5 * 8
  // = 44 bytes here.
  ByteReader table(entry);
  const std::int32_t sections = table.s32();
  std::vector<std::pair<std::int32_t, std::uint32_t>> records;
  for (std::int32_t i = 0; i < sections; ++i) {
    const std::int32_t kind = table.s32();
    records.push_back({kind, table.u32()});
  }
  ASSERT_TRUE(table.ok());
  const std::vector<std::int32_t> kinds{0, 1, 2, 11, 6};
  ASSERT_EQ(records.size(), kinds.size());
  for (std::size_t i = 0; i < kinds.size(); ++i) EXPECT_EQ(records[i].first, kinds[i]) << i;

  // `section` is a position in the table, not a kind: marker 11 is section 3. A block that fails
  // to unpack becomes an empty vector, which the comparisons below reject.
  const auto block = [&](std::size_t section, std::uint32_t n) {
    return kv::disc::slz_load_entry(entry, records[section].second, n).value_or(std::vector<std::uint8_t>{});
  };
  const std::vector<std::uint8_t> map_data = block(0, 0);
  EXPECT_EQ(map_data, builder.map_data_bytes());
  const std::vector<std::uint8_t> texture_table = block(0, 1);
  ByteReader textures(texture_table);
  EXPECT_EQ(textures.s32(), 1);  // one texture
  EXPECT_EQ(textures.s32(), 1);  // one palette
  EXPECT_EQ(block(0, 2), (std::vector<std::uint8_t>{1, 0, 2, 0, 3, 0, 4, 0}));
  // The palette block has its full size although only colour 1 was set.
  EXPECT_EQ(block(0, 3).size(), 516u);
  EXPECT_EQ(block(1, 0), s.build());
  EXPECT_EQ(block(1, 0), builder.script_bytes());
  EXPECT_EQ(block(1, 1), builder.text_bytes());
  EXPECT_EQ(block(2, 0), pack);
  EXPECT_EQ(block(3, 0), items);
  // A marker added without data still gets a block.
  EXPECT_EQ(block(4, 0).size(), 16u);

  // The header values the field reads, and the walk data behind the zone data offset.
  ByteReader header(map_data);
  header.seek(MapEntryBuilder::kStartX);
  EXPECT_EQ(header.s32(), 100);
  header.seek(MapEntryBuilder::kStartZ);
  EXPECT_EQ(header.s32(), 200);
  header.seek(MapEntryBuilder::kStartY);
  EXPECT_EQ(header.s16(), -4);
  header.seek(MapEntryBuilder::kStepUnit);
  EXPECT_EQ(header.u16(), 64);
  header.seek(MapEntryBuilder::kZoneOffset);
  // The region offset read below counts from this zone offset, not from the start of the map data.
  const std::size_t zone = header.u32();
  header.seek(zone + 4 + 0x1C);
  EXPECT_EQ(header.u16(), 1);  // walk regions
  header.seek(zone + 4 + 0x58);
  const std::size_t regions = zone + header.u32();
  ASSERT_TRUE(header.ok());
  // The iterators below would pass the end of the vector if the 88-byte record did not fit, so
  // this check has to stop the test.
  ASSERT_LE(regions + 88, map_data.size());
  EXPECT_EQ(std::vector<std::uint8_t>(map_data.begin() + static_cast<std::ptrdiff_t>(regions),
                                      map_data.begin() + static_cast<std::ptrdiff_t>(regions + 88)),
            BuildWalkRegion(region));
  ByteReader walk(map_data, regions + 4);
  EXPECT_EQ(walk.s16(), -10);  // box: min x, min z, max x, max z of the vertices
  EXPECT_EQ(walk.s16(), -7);
  EXPECT_EQ(walk.s16(), 30);
  EXPECT_EQ(walk.s16(), 40);
  EXPECT_EQ(walk.u8(), 1);    // enabled
  EXPECT_EQ(walk.u8(), 126);  // the placement mark

  // The texts start at the text block + its first word + 8.
  const std::vector<std::uint8_t> text = builder.text_bytes();
  // No text was added to the map entry, so the place where texts start is also the end of the
  // block. A failed load gives 0 + 8, which cannot match a block too short to hold the word.
  EXPECT_EQ(kv::runtime::load_u32le(text, 0).value_or(0) + 8, text.size());
}

// The field's square root and arctangent as they read the tables, to show that the tables give sensible
// answers.
std::uint32_t table_sqrt(const FieldProgramImage& image, std::uint32_t a) {
  if (a == 0) return 0;
  // `n` becomes the number of leading zero bits, then is rounded down to even, because the root of
  // a shift by 2k bits is a shift by k bits.
  int n = 0;
  while (n < 32 && (a & (0x80000000u >> n)) == 0) ++n;
  n &= ~1;
  // The leading bit lands on bit 6 or 7, so the index lies in 64..255. For 65536, n is 15, rounded
  // to 14, and d = 65536 >> 10 = 64. Entry 64 is 4096, and (4096 << 8) >> 12 = 256. The two
  // branches keep the shift count from going negative.
  const std::uint32_t d = n <= 23 ? a >> (24 - n) : a << (n - 24);
  ByteReader r(image.bytes(), FieldProgramImage::kSqrtTable - image.base() + 2 * d);
  const auto t = static_cast<std::uint32_t>(r.s16());
  return (t << ((31 - n) / 2)) >> 12;
}

int table_atan2(const FieldProgramImage& image, std::int32_t y, std::int32_t x) {
  // Without this case the division below would divide by zero, as `ay` is the divisor whenever
  // `ax` is not larger.
  if (x == 0 && y == 0) return 0;
  const auto at = [&](std::int64_t r) {
    ByteReader reader(image.bytes(), FieldProgramImage::kAtanTable - image.base() + 2 * static_cast<std::size_t>(r));
    return reader.s16();
  };
  const std::int64_t ax = std::abs(x);
  const std::int64_t ay = std::abs(y);
  // Dividing the smaller side by the larger keeps the index in 0..1024, so the table covers an
  // eighth of a turn and the rest follows by symmetry. Equal sides read entry 1024, which must
  // therefore exist. A full turn is 4096.
  int e = ax > ay ? at(ay * 1024 / ax) : 1024 - at(ax * 1024 / ay);
  if (x < 0) e = 2048 - e;
  if (y < 0) e = -e;
  return e;
}

TEST(FieldBuilders, MathTablesGiveRootsAndAngles) {
  FieldProgramImage image;
  image.math_tables();
  for (const std::uint32_t a : {1u, 2u, 4u, 100u, 4096u, 65536u, 1000000u, 16777216u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
    const double root = std::sqrt(static_cast<double>(a));
    // The index keeps at least 7 significant bits, so dropping the others lowers the root by less
    // than one percent. The extra 1.0 covers the final truncation for small values.
    EXPECT_NEAR(table_sqrt(image, a), root, 1.0 + root / 100) << a;
  }
  struct Angle {
    std::int32_t y, x;
    int angle;
  };
  for (const Angle& c : {Angle{0, 5, 0}, Angle{7, 7, 512}, Angle{3, 0, 1024}, Angle{4, -4, 1536}, Angle{0, -9, 2048},
                         Angle{-3, 0, -1024}, Angle{-2, 2, -512}, Angle{1000, 1, 1023}}) {
    EXPECT_EQ(table_atan2(image, c.y, c.x), c.angle) << c.y << "," << c.x;
  }
  // The index is 1000 * 1024 / 1732 = 591, its entry is 341, and 1024 - 341 = 683.
  EXPECT_EQ(table_atan2(image, 1732, 1000), 683);  // 60 degrees
}

// The disc code is given a plain function as its archive source, which cannot capture the test's
// local archive, so the value passes through this static.
kv::disc::CurrentArchive& current() {
  static kv::disc::CurrentArchive value;
  return value;
}

kv::disc::CurrentArchive current_source() { return current(); }

TEST(FieldBuilders, FieldDiscResolvesProgramAndMapEntries) {
  // The file-image and release state outlives a single test, so it is cleared before this disc is
  // opened.
  kv::disc::file_image_reset();
  kv::disc::release_reset();
  TempDir dir;
  FieldDiscOptions options;
  const std::vector<std::uint8_t> map = MapEntryBuilder().start(1, 2, 3).bytes();
  options.maps[12] = map;
  options.entries[4000] = {9, 9};
  const CdImageFiles files = MakeFieldDisc(options, dir.path());
  ASSERT_FALSE(files.cue.empty());

  auto image = kv::disc::open_cd_image(files.cue);
  ASSERT_NE(image, nullptr);
  kv::disc::Archive archive;
  ASSERT_TRUE(archive.open(*image));
  const auto map_entry = archive.read_entry(kFieldMapEntryBase + 12);
  ASSERT_TRUE(map_entry.has_value());
  // The entry may read back longer than what was put in, so only the leading bytes are compared.
  ASSERT_GE(map_entry->size(), map.size());
  EXPECT_TRUE(std::equal(map.begin(), map.end(), map_entry->begin()));
  for (const std::uint32_t e :
       {1u, 3101u, 3110u, kPartyPackEntryA, kPartyPackEntryA + 62, kPartyPackEntryB + 31, 4000u}) {
    EXPECT_TRUE(archive.read_entry(e).has_value()) << e;
  }
  const auto system = archive.read_entry(3110);
  ASSERT_TRUE(system.has_value());
  EXPECT_EQ(kv::disc::slz_load_entry(*system, 0, 0), SystemGraphicsBuilder().bytes());

  // The program images through the file-image code, by console address.
  current() = {&archive, 1};
  kv::disc::set_current_archive_source(current_source);
  // Entries are 2 bytes wide, so this is entry 64, where the root table holds 4096, or 1.0 with 12
  // fraction bits.
  const std::uint8_t* root = kv::disc::program_image_ptr(3100, FieldProgramImage::kSqrtTable + 2 * 64);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root[0] | root[1] << 8, 4096);
  EXPECT_EQ(kv::disc::file_image(3100).bytes, FieldProgramImage().defaults().bytes());
  const std::uint8_t* hero = kv::disc::program_image_ptr(1, TitleProgramImage::kHero2Name);
  ASSERT_NE(hero, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(hero), 5), "Mirra");
  const std::uint8_t* name = kv::disc::image_ptr(3101, FieldOverlayImage::kBase, FieldOverlayImage::kHeroName);
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(name)), "Taven");
  kv::disc::file_image_reset();
  // The static outlives `archive`, so its pointer has to be cleared before the test ends.
  current() = {};

  FieldDiscOptions world;
  world.maps[2] = map;  // a world map: its data are not a map entry
  EXPECT_THROW((void)MakeFieldDiscRecipe(world), std::invalid_argument);
}

}  // namespace
}  // namespace kv::test
