// Tests of the battle's data loading: each data kind's effect (video memory, sound, kept blocks, item tables,
// sprite sets), the anchor sprite sets, the preload list and its walk, the party mask and the inventory check.
#include "game/battle/core/battle_data.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "disc/region_map.h"
#include "disc/release.h"
#include "game/battle/scene/stage.h"
#include "game/battle/scene/tex_cache.h"
#include "game/battle/units/unit_base.h"
#include "mods/loaded_mods.h"
#include "psyq/gpu_library.h"
#include "psyq/sound_driver.h"
#include "psyq/spu.h"
#include "psyq/spu_boot_data.h"
#include "psyq/spu_library.h"
#include "runtime/base/log.h"
#include "runtime/host/disc_loader.h"
#include "runtime/host/game_context.h"
#include "tests/support/battle/battle_data_builder.h"
#include "tests/support/disc_builder.h"
#include "tests/support/field/item_record_builder.h"
#include "tests/support/log_capture.h"
#include "tests/support/mods_builder.h"
#include "tests/support/sound_builder.h"
#include "tests/support/temp_dir.h"

namespace kv::game::battle {
namespace {

using kv::test::BattleDataBuilder;
using kv::test::BattleEffectRecipe;
using kv::test::BattleSheetRecipe;
using kv::test::DataBytes;

// Video memory is a flat array of rows 1024 words wide, so (960, 256) is word 256 x 1024 + 960 =
// 263104. Nothing checks the range: an x outside 0 to 1023 would read from a neighbouring row.
std::uint16_t vram_pixel(int x, int y) { return psyq::gpu_state().vram[static_cast<std::size_t>(y) * 1024 + x]; }

// Joins the low byte at 2i with the high byte at 2i + 1 and makes the result signed, since the
// list uses negative words: FF FF reads as -1, and 26 0C as 0x0C26 = 3110.
std::int16_t list_word(const Bytes& list, int i) {
  return static_cast<std::int16_t>(list[2 * static_cast<std::size_t>(i)] |
                                   (list[2 * static_cast<std::size_t>(i) + 1] << 8));
}

// Unpacks the whole list, the count word at the end included, so that a test can compare it as one
// vector and also notice a word that landed in the wrong place.
std::vector<std::int16_t> list_words(const Bytes& list) {
  std::vector<std::int16_t> out;
  for (int i = 0; i < kPreloadWords; ++i) out.push_back(list_word(list, i));
  return out;
}

// The loader puts its results into process-wide state: battle globals, pools, video memory. The
// fixture wipes that state before and after each test, so nothing loaded by one test can satisfy a
// check in the next.
class BattleDataTest : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  void reset() {
    runtime::warn_once_reset();
    battle_globals_clear();
    battle_data_reset();
    sprite_set_pool_reset();
    tex_cache_pool_reset();
    stage_globals_reset();
    enemy_units_clear();
    mods::reset_loaded_mods();
    // One test switches to the European release, under which its console image comes out empty;
    // setting the release here keeps that choice out of the other tests.
    kv::disc::set_current_release(kv::disc::kReleaseNorthAmerica);
    // Several tests read a pixel just past an upload and expect 0, to prove its size or that
    // nothing was sent. That works only if video memory starts out cleared.
    std::fill(psyq::gpu_state().vram.begin(), psyq::gpu_state().vram.end(), std::uint16_t{0});
  }
  // Hands over a copy of the bytes, so a test can load the same data twice or compare with it
  // afterwards. The entry number is fixed at 0; the archive test calls battle_load_data itself to
  // pass a real one.
  void load(int kind, const DataBytes& bytes) { battle_load_data(kind, 0, stage_, Bytes(bytes)); }

  StageOpState stage_{};
};

// ---- Sprite sheets, effects and the anchors ----

BattleSheetRecipe sheet(std::uint16_t colour, std::uint8_t fill, std::uint8_t tag) {
  // The first byte of each table tells the sheet and the second tells which table it is (1, 2 or
  // 3), so a swapped sheet or table shows up as a wrong byte. The palette block's colour is set
  // 0x100 above the palette's: 0x1234 gives 0x1334.
  BattleSheetRecipe s;
  s.animations = {tag, 1, 0, 0};
  s.sequences = {tag, 2, 0, 0};
  s.layouts = {tag, 3, 0, 0};
  s.image.palette = {colour, static_cast<std::uint16_t>(colour + 1)};
  s.image.width = 8;
  s.image.height = 2;
  s.image.pixel_fill = fill;
  s.palette_block = {static_cast<std::uint16_t>(colour + 0x100)};
  return s;
}

// Follows two sheets from the load to the anchors: first the uploads are checked at their fixed
// places, then the kept tables, and last the sprite sets that setup_anchor_sprite_sets builds over
// those tables.
TEST_F(BattleDataTest, SheetsGoToTheirPalettesAndPagesAndFeedAnchorsThreeAndFour) {
  load(kDataSheets, BattleDataBuilder().sheets(sheet(0x1234, 0x5A, 0xA0), sheet(0x4321, 0xC3, 0xB0)).kind(3));

  // Sheet A: palette (0, 510), copy in the stage palette, image 8 x 2 (two words a row) at (960, 0), palette
  // block (0, 501).
  EXPECT_EQ(vram_pixel(0, 510), 0x1234);
  EXPECT_EQ(vram_pixel(1, 510), 0x1235);
  // The palette has two colours, so the third pixel must still be 0; a longer upload would change
  // it.
  EXPECT_EQ(vram_pixel(2, 510), 0);
  EXPECT_EQ(battle_globals().stage_palette[0], 0x1234);
  EXPECT_EQ(battle_globals().stage_palette[1], 0x1235);
  EXPECT_EQ(vram_pixel(960, 0), 0x5A5A);
  EXPECT_EQ(vram_pixel(961, 1), 0x5A5A);
  // The image covers words 960 and 961 of rows 0 and 1. The next word to the right and the next
  // row down must therefore be untouched.
  EXPECT_EQ(vram_pixel(962, 0), 0);
  EXPECT_EQ(vram_pixel(960, 2), 0);
  EXPECT_EQ(vram_pixel(0, 501), 0x1334);
  // Sheet B: palette (0, 511), image (960, 256); it has no palette block.
  EXPECT_EQ(vram_pixel(0, 511), 0x4321);
  EXPECT_EQ(vram_pixel(960, 256), 0xC3C3);
  EXPECT_EQ(vram_pixel(961, 257), 0xC3C3);

  for (int which : {0, 1}) {
    const SheetBlock& s = battle_sheet(which);
    const std::uint8_t tag = which == 0 ? 0xA0 : 0xB0;
    for (int p = 0; p < 3; ++p) {
      ASSERT_GE(s.pointers[p].size(), 2u) << which << " " << p;
      EXPECT_EQ(s.pointers[p][0], tag);
      // Table p carries p + 1 as its second byte, as sheet() wrote it, which proves that the three
      // tables were split at the right offsets and kept in order.
      EXPECT_EQ(s.pointers[p][1], p + 1);
    }
    ASSERT_FALSE(s.pointers[3].empty());
  }

  BattleGlobals& g = battle_globals();
  // The sprite sets hang off the anchor objects, so the objects are created before the setup call.
  for (auto& a : g.anchors) a = std::make_unique<BObj>();
  setup_anchor_sprite_sets();
  struct Case {
    int anchor;
    int sheet;
    std::uint16_t tpage;
    std::uint16_t palette;
  };
  // The expected values follow from the upload places. Page 15 is 960 / 64, and 31 is the same
  // column with 16 added for y = 256. The palettes are the row times 64: 510 x 64 = 0x7F80 and 511
  // x 64 = 0x7FC0.
  for (const Case c : {Case{3, 0, 15, 0x7F80}, Case{4, 1, 31, 0x7FC0}}) {
    // Anchors are numbered from 1 in the tests' wording but sit in the array from 0, hence the -
    // 1.
    const SpriteSet* set = g.anchors[c.anchor - 1]->sprite_set;
    ASSERT_NE(set, nullptr) << c.anchor;
    const SheetBlock& s = battle_sheet(c.sheet);
    // Comparing addresses rather than contents shows that the set points into the sheet's kept
    // bytes and holds no copy. The sheet block must therefore stay loaded as long as the set is in
    // use.
    EXPECT_EQ(set->animations.data(), s.pointers[0].data());
    EXPECT_EQ(set->sequences.data(), s.pointers[1].data());
    EXPECT_EQ(set->layouts[0].data(), s.pointers[2].data());
    EXPECT_EQ(set->images[0].data(), s.pointers[3].data());
    EXPECT_EQ(set->tpage[0], c.tpage);
    EXPECT_EQ(set->palette[0], c.palette);
  }
  // Anchor 5 from the (empty) stage set: empty tables, its page and palette; anchor 2 without anchor 1's set
  // keeps only its palette.
  const SpriteSet* stage_set = g.anchors[4]->sprite_set;
  ASSERT_NE(stage_set, nullptr);
  EXPECT_TRUE(stage_set->animations.empty());
  EXPECT_TRUE(stage_set->images[0].empty());
  // Page 10 is x = 640 in the upper half of video memory, and 0x7A00 is palette row 488 (488 x
  // 64).
  EXPECT_EQ(stage_set->tpage[0], 10);
  EXPECT_EQ(stage_set->palette[0], 0x7A00);
  ASSERT_NE(g.anchors[1]->sprite_set, nullptr);
  // 0x7D80 is row 502 at x = 0, the row into which an effect set's palette block is uploaded.
  EXPECT_EQ(g.anchors[1]->sprite_set->palette[0], 0x7D80);
  EXPECT_TRUE(g.anchors[1]->sprite_set->animations.empty());
}

// Two kinds of bad sheet go in together, to show that one sheet's failure does not decide what
// happens to the other.
TEST_F(BattleDataTest, ShortSheetsAndImagesOutsideTheirBlockAreNotUploaded) {
  // Sheet A of 19 bytes is below its 20-byte header; sheet B's image header lies outside its block.
  BattleSheetRecipe b = sheet(0x4321, 0xC3, 0xB0);
  b.image.image_outside = true;
  kv::test::LogCapture log;
  // The chain is packed by hand because the first element is no sheet at all, only 19 filler
  // bytes. Their value 0x7F would be visible if they were read as tables or colours.
  load(kDataSheets, kv::test::PackChain({DataBytes(19, 0x7F), kv::test::BuildBattleSheet(b, false)}));
  EXPECT_TRUE(battle_sheet(0).pointers[0].empty());
  EXPECT_EQ(vram_pixel(0, 510), 0);
  EXPECT_EQ(battle_globals().stage_palette[0], 0);
  EXPECT_EQ(vram_pixel(0, 511), 0x4321);  // the palette still goes
  EXPECT_EQ(vram_pixel(960, 256), 0);
  // Leaving out the image must also be reported, so that bad data is not passed over in silence.
  EXPECT_NE(log.text().find("image header"), std::string::npos);
}

// Gives each part its own value: E0 to E3 for the tables, F1 upwards for the effects and a
// separate colour for each palette. A single byte or pixel then tells which part arrived where.
BattleEffectRecipe effect_recipe(std::size_t effects) {
  BattleEffectRecipe e;
  e.animations = {0xE0, 0, 0, 0};
  e.sequences = {0xE1, 0, 0, 0};
  e.layout0 = {0xE2, 0, 0, 0};
  e.layout1 = {0xE3, 0, 0, 0};
  e.image0.palette = {0x1111};
  e.image0.width = 4;
  e.image0.height = 1;
  e.image0.pixel_fill = 0x33;
  e.image1.palette = {0x2222};
  e.palette_block = {0x4444};
  for (std::size_t k = 0; k < effects; ++k) e.effects.push_back({static_cast<std::uint8_t>(0xF1 + k), 0, 0, 0});
  return e;
}

TEST_F(BattleDataTest, EffectSetFillsTheFirstAnchorAndItsEffectPointers) {
  BattleGlobals& g = battle_globals();
  for (auto& a : g.anchors) a = std::make_unique<BObj>();
  // A marker address that belongs to no loaded data. Filling the pointers with it separates "left
  // alone" from "set to null". It is static so that the globals can still hold the address after
  // the test body has ended.
  static const std::uint8_t kEarlier = 0;
  g.effect_pointers.fill(&kEarlier);
  // Two effects: header word 9 is 0, so pointers 1 and 2 are set and 3 to 8 keep their earlier values.
  load(kDataEffects, BattleDataBuilder().effects(effect_recipe(2)).kind(8));

  const SpriteSet* set = g.anchors[0]->sprite_set;
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->animations[0], 0xE0);
  EXPECT_EQ(set->sequences[0], 0xE1);
  EXPECT_EQ(set->layouts[0][0], 0xE2);
  EXPECT_EQ(set->layouts[1][0], 0xE3);
  EXPECT_FALSE(set->images[0].empty());
  EXPECT_FALSE(set->images[1].empty());
  EXPECT_EQ(vram_pixel(0, 502), 0x4444);
  EXPECT_EQ(vram_pixel(0, 503), 0x1111);
  EXPECT_EQ(vram_pixel(0, 504), 0x2222);
  // A palette id packs x / 16 into the low bits and the row from bit 6 up, so row 503 at x = 0
  // gives 503 x 64 = 0x7DC0, and row 504 gives 0x7E00.
  EXPECT_EQ(set->palette[0], (0 >> 4) | (503 << 6));
  EXPECT_EQ(set->palette[1], (0 >> 4) | (504 << 6));
  EXPECT_EQ(vram_pixel(640, 256), 0x3333);
  // Four pixels of 4 bits fill exactly one word, so the word beside it stays 0.
  EXPECT_EQ(vram_pixel(641, 256), 0);
  // 4-bit page at (640, 256): page x 640 / 64 = 10, y bit 4.
  EXPECT_EQ(set->tpage[0] & 0x1F, 10 | 16);
  EXPECT_EQ(set->tpage[1], set->tpage[0]);
  const TexCacheRecord* cache = g.anchors[0]->tex_cache;
  ASSERT_NE(cache, nullptr);
  // The corners are inclusive: 703 - 640 + 1 = 64 words by 511 - 384 + 1 = 128 rows, the lower
  // half of the page that starts at (640, 256).
  const std::array<int, 4> area{cache->x0, cache->y0, cache->x1, cache->y1};
  EXPECT_EQ(area, (std::array<int, 4>{640, 384, 703, 511}));
  // An assertion rather than an expectation, because the following lines read through the pointer.
  ASSERT_NE(g.effect_pointers[0], nullptr);
  EXPECT_EQ(*g.effect_pointers[0], 0xF1);
  EXPECT_EQ(*g.effect_pointers[1], 0xF2);
  for (std::size_t k = 2; k < 8; ++k) EXPECT_EQ(g.effect_pointers[k], &kEarlier) << k;

  // Anchor 2 copies anchor 1's set with its own palette.
  setup_anchor_sprite_sets();
  const SpriteSet* copy = g.anchors[1]->sprite_set;
  ASSERT_NE(copy, nullptr);
  // The copy shares the tables with anchor 1's set instead of duplicating them, so both depend on
  // the same effect block.
  EXPECT_EQ(copy->animations.data(), set->animations.data());
  EXPECT_EQ(copy->tpage[0], set->tpage[0]);
  EXPECT_EQ(copy->palette[0], 0x7D80);
  // Only the first palette is replaced; the second is still the one of the second image, row 504.
  EXPECT_EQ(copy->palette[1], set->palette[1]);
}

// A block one byte short of 32 is still stored, but nothing is taken from it: no sprite set, no
// effect pointers and no upload.
TEST_F(BattleDataTest, EffectBlockBelow32BytesIsKeptWithoutASet) {
  BattleGlobals& g = battle_globals();
  g.anchors[0] = std::make_unique<BObj>();
  BattleEffectRecipe e = effect_recipe(3);
  e.truncate_to = 31;
  load(kDataEffects, BattleDataBuilder().effects(e).kind(8));
  EXPECT_EQ(g.effect_block.size(), 31u);
  EXPECT_EQ(g.anchors[0]->sprite_set, nullptr);
  EXPECT_EQ(g.effect_pointers[0], nullptr);
  EXPECT_EQ(vram_pixel(0, 502), 0);
}

// ---- Sound, texts, images, items, talk banks ----

// A started sound driver over a fake boot image, shut down again at the end.
class DriverFixture {
 public:
  // The order matters: the sound hardware and library start from a clean state, and the boot
  // tables and their resolver are in place before snd_init runs.
  DriverFixture() {
    psyq::spu_reset();
    psyq::spu_library_reset();
    boot_.fill_sound_tables();
    psyq::set_boot_data_resolver(boot_.resolver());
    psyq::snd_init(driver);
  }
  // Undoes the constructor in reverse. The resolver is process-wide and came from boot_, so it has
  // to be removed here, before boot_ itself is destroyed.
  ~DriverFixture() {
    psyq::snd_shutdown(driver);
    psyq::set_boot_data_resolver(nullptr);
    psyq::spu_library_reset();
    psyq::spu_reset();
  }
  // Tests store this object's address in the battle globals, so the fixture must live as long as
  // anything is loaded through it.
  psyq::SoundDriver driver;

 private:
  kv::test::FakeBootImage boot_;
};

// The id of the first instrument in bank slot 6 (where a bank with slot byte 0 goes).
std::uint32_t first_instrument(const psyq::SoundDriver& d) {
  // Four bytes are joined with the lowest first, so 34 12 00 00 gives 0x1234. The top byte is
  // widened to unsigned before its shift by 24, as it would otherwise reach the sign bit of an
  // int.
  const auto at = static_cast<std::size_t>(d.slots[6].instr_start);
  return static_cast<std::uint32_t>(d.tables[at] | (d.tables[at + 1] << 8) | (d.tables[at + 2] << 16) |
                                    (static_cast<std::uint32_t>(d.tables[at + 3]) << 24));
}

// Checks three results together for each case: the instrument in the driver, the kept entry bytes
// and the music sequence. A refused load must leave none of them behind.
TEST_F(BattleDataTest, SoundBankLoadsUnlessTheHeaderSaysNoOrTheDataIsTooShort) {
  const DataBytes bank = kv::test::BuildBank(0, {kv::test::InstrumentSpec{0x1234, 0, {}}}, DataBytes(64, 0x11));
  const DataBytes sequence{9, 8, 7, 6, 5};
  const DataBytes entry = BattleDataBuilder().sound(bank, sequence).kind(0);
  BattleGlobals& g = battle_globals();
  // Only byte 384 of this header varies between the cases; a value other than 0 there turns the
  // bank load off.
  std::array<std::uint8_t, 672> header{};
  g.game_header = header.data();

  struct Case {
    const char* name;
    std::uint8_t header_384;
    DataBytes bytes;
    bool loads;
  };
  const Case cases[] = {
      {"loads", 0, entry, true},
      {"header byte 384 set", 1, entry, false},
      {"7 bytes", 0, DataBytes(entry.begin(), entry.begin() + 7), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    battle_globals_clear();
    // Clearing the globals also drops this pointer, so it is set again for each case.
    g.game_header = header.data();
    header[384] = c.header_384;
    // A new driver for each case, so that an instrument loaded by the first case cannot be found
    // in the later ones.
    auto fixture = std::make_unique<DriverFixture>();
    psyq::SoundDriver& d = fixture->driver;
    g.sound = &d;
    load(kDataSoundBank, c.bytes);
    EXPECT_EQ(first_instrument(d) == 0x1234, c.loads);
    // The whole entry is kept, not just the bank, and nothing at all is kept after a refusal. The
    // 7-byte case falls short of the two offset words, bank at 0 and music at 4, that open an
    // entry.
    EXPECT_EQ(g.sound_bank_bytes.size(), c.loads ? entry.size() : 0u);
    EXPECT_EQ(g.music_sequence, c.loads ? sequence : Bytes{});
  }
}

TEST_F(BattleDataTest, SoundBankOutsideItsDataIsRefused) {
  const DataBytes entry =
      BattleDataBuilder()
          .sound(kv::test::BuildBank(0, {kv::test::InstrumentSpec{0x1234, 0, {}}}, DataBytes(16, 1)), {1, 2, 3})
          .kind(0);
  // The entry's first word is the bank's offset, lowest byte first; it is needed to cut the data
  // inside the bank.
  const std::uint32_t bank = entry[0] | (entry[1] << 8) | (entry[2] << 16) | (entry[3] << 24);
  DataBytes far_offset = entry;
  // The two upper bytes of the offset stay as they were, which is 0 for an entry this small.
  far_offset[0] = 0xFF;  // offset 0xFFFF, far past the data
  far_offset[1] = 0xFF;
  // The bank's header says it is longer than the 14 bytes left of it.
  const DataBytes cut(entry.begin(), entry.begin() + bank + 14);
  for (const DataBytes& bytes : {far_offset, cut}) {
    // Warnings of this sort are logged once until reset; without this call the second case would
    // find no message in its log.
    runtime::warn_once_reset();
    battle_globals_clear();
    BattleGlobals& g = battle_globals();
    auto fixture = std::make_unique<DriverFixture>();
    g.sound = &fixture->driver;
    kv::test::LogCapture log;
    load(kDataSoundBank, bytes);
    EXPECT_NE(first_instrument(fixture->driver), 0x1234u);
    EXPECT_NE(log.text().find("no instrument bank loaded"), std::string::npos);
    // A bad bank does not take the music down with it: the sequence has its own offset and is kept
    // in both cases.
    EXPECT_EQ(g.music_sequence, (Bytes{1, 2, 3}));  // the music still comes from byte 4
  }
}

TEST_F(BattleDataTest, TextsClosingMusicAndTalkBanksAreKept) {
  BattleGlobals& g = battle_globals();
  load(kDataTexts, BattleDataBuilder().texts({1, 2, 3}, {4, 5}, {0x0ABC, 0x0DEF}).kind(4));
  EXPECT_EQ(g.message_block, (Bytes{1, 2, 3}));
  EXPECT_EQ(g.glyph_block, (Bytes{4, 5}));
  EXPECT_EQ(vram_pixel(0, 505), 0x0ABC);
  EXPECT_EQ(vram_pixel(1, 505), 0x0DEF);

  load(kDataClosingMusic, BattleDataBuilder().closing_music({7, 7, 7, 1}).kind(1));
  EXPECT_EQ(g.closing_sequence, (Bytes{7, 7, 7, 1}));

  // An empty block still counts as loaded. Bank A sets bit 0 of the mask and bank B bit 1, so the
  // mask goes from 1 to 3, while bank A's stored bytes remain empty.
  load(kDataTalkBankA, {});
  EXPECT_EQ(g.talk_bank_mask, 1);
  load(kDataTalkBankB, {3, 4});
  EXPECT_EQ(g.talk_bank_mask, 3);
  EXPECT_EQ(battle_talk_bank(1), (Bytes{3, 4}));
  EXPECT_TRUE(battle_talk_bank(0).empty());

  load(12, {1, 2, 3});  // not a kind: ignored
}

// Both images are read through console addresses, which the lookup turns into pointers into the
// loaded bytes. The test covers the state before a load and both edges of the range.
TEST_F(BattleDataTest, ConsoleImagesAnswerLookUpsInsideThemOnly) {
  DataBytes image(64);
  // Each byte holds its own offset, so the value found shows directly which offset the lookup
  // reached.
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i);
  BattleGlobals& g = battle_globals();
  EXPECT_EQ(battle_image_lookup(kBattleImageBase), nullptr);
  load(kDataBattleImage, BattleDataBuilder().console_image(9, image).kind(9));
  load(kDataResultImage, BattleDataBuilder().console_image(5, image).kind(5));
  EXPECT_EQ(g.kind9_loaded, 1);
  EXPECT_EQ(g.kind5_loaded, 1);
  struct Case {
    const std::uint8_t* (*lookup)(std::uint32_t);
    std::uint32_t base;
  };
  for (const Case c : {Case{battle_image_lookup, kBattleImageBase}, Case{result_image_lookup, kResultImageBase}}) {
    const std::uint8_t* p = c.lookup(c.base + 10);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(*p, 10);
    // With 64 bytes loaded, offset 63 is the last that answers; 64 and the address just below the
    // base must both give null.
    EXPECT_EQ(*c.lookup(c.base + 63), 63);
    EXPECT_EQ(c.lookup(c.base + 64), nullptr);
    EXPECT_EQ(c.lookup(c.base - 1), nullptr);
  }
}

// Uses the first and last ids and one in between. From each 48-byte record, byte 40 goes to table
// A, byte 25 to table B, and bit 0 of byte 41 into a packed bit field.
TEST_F(BattleDataTest, ItemRecordsGiveTheTwoByteTablesAndTheFlagBits) {
  kv::test::ItemRecordBuilder items;
  items.item(1).byte(40, 0x11).byte(25, 0x22).byte(41, 0x01);
  // The flag byte is 2 and not 0, so the test also fails if any bit but bit 0 is taken as the
  // flag.
  items.item(9).byte(40, 0x99).byte(41, 0x02);  // bit 0 clear
  items.item(1023).byte(40, 0x7E).byte(25, 0x7F).byte(41, 0x03);
  load(kDataItems, BattleDataBuilder().items(items, 1023).kind(6));
  const BattleGlobals& g = battle_globals();
  EXPECT_EQ(g.item_block.size(), 1023u * 48u);
  // Ids start at 1, so slot 0 of the tables belongs to no record and stays 0.
  EXPECT_EQ(g.item_table_a[0], 0);
  EXPECT_EQ(g.item_table_a[1], 0x11);
  EXPECT_EQ(g.item_table_b[1], 0x22);
  EXPECT_EQ(g.item_table_a[9], 0x99);
  EXPECT_EQ(g.item_table_b[9], 0);
  EXPECT_EQ(g.item_table_a[1023], 0x7E);
  EXPECT_EQ(g.item_table_b[1023], 0x7F);
  // An id's flag is bit id % 8 of byte id / 8: id 1 is bit 1 of byte 0 (0x02), and id 1023 is bit
  // 7 of byte 127 (0x80).
  EXPECT_EQ(g.item_flag_bits[0], 0x02);    // id 1
  EXPECT_EQ(g.item_flag_bits[1], 0x00);    // id 9 has bit 0 clear
  EXPECT_EQ(g.item_flag_bits[127], 0x80);  // id 1023
}

TEST_F(BattleDataTest, ModItemPatchesApplyToTheItemRecordsBeforeTheirTables) {
  ::unsetenv("KV_MODS_DIR");
  ::unsetenv("KV_MOD_ORDER");
  kv::test::ItemRecordBuilder items;
  items.item(5).byte(40, 0x11).byte(25, 0x22);
  items.item(6).byte(40, 0x30);
  const DataBytes data = BattleDataBuilder().items(items, 8).kind(6);
  // Records are 48 bytes and start with id 1, so byte 40 of item 5 is at 48 x 4 + 40 = 232. The
  // checked access throws if the block is shorter than expected.
  const auto record_byte = [](int id, int offset) {
    return battle_globals().item_block.at(static_cast<std::size_t>(48 * (id - 1) + offset));
  };

  // No mod: the records' own values.
  load(kDataItems, data);
  EXPECT_EQ(record_byte(5, 40), 0x11);
  EXPECT_EQ(battle_globals().item_table_a[5], 0x11);
  EXPECT_EQ(battle_globals().item_table_b[5], 0x22);

  // A mod that changes item 5's effect (byte 40) and amount (byte 25); its line for item 6 expects a value the
  // record does not hold and changes nothing.
  kv::test::TempDir dir;
  // Each line names the item, the field, the value it expects to find and the new value.
  const std::string lines = "item 5 effect 0x11 0x33\nitem 5 amount 0x22 0x44\nitem 6 effect 0x31 0x50\n";
  kv::test::BuildModPackage(dir.path(), {"m", "1", {{"m.patch", lines}}});
  // The mod state left by the first load is dropped before the new source is named, so the second
  // load works with the package.
  mods::reset_loaded_mods();
  mods::set_mods_source(dir.path().string(), "m");
  kv::test::LogCapture log;
  load(kDataItems, data);
  const BattleGlobals& g = battle_globals();
  // The same bytes are loaded as before, yet both the record and the table built from it change.
  // The tables would still hold 0x11 and 0x22 if they were filled before the patch.
  EXPECT_EQ(record_byte(5, 40), 0x33);
  EXPECT_EQ(record_byte(5, 25), 0x44);
  EXPECT_EQ(g.item_table_a[5], 0x33);
  EXPECT_EQ(g.item_table_b[5], 0x44);
  EXPECT_EQ(g.item_table_a[6], 0x30);
  // The log gives the field by its byte offset, 0x28 = 40, together with the patch file and the
  // line in it.
  EXPECT_NE(log.text().find("m/m.patch:1: item 5 +0x28 0x11 -> 0x33"), std::string::npos) << log.text();
  EXPECT_NE(log.text().find("m/m.patch:3: item 6 +0x28 holds 0x30, not 0x31; skipped"), std::string::npos)
      << log.text();
}

// The address is inside the loaded range but must not answer, because the image is emptied under
// this release. The loaded flag is still set, so it alone does not mean that there is data.
TEST_F(BattleDataTest, ConsoleImageOfAnotherReleaseWithoutAMappingRowIsEmptied) {
  kv::disc::set_current_release(kv::disc::kReleaseEurope);
  load(kDataBattleImage, BattleDataBuilder().console_image(9, DataBytes(64, 1)).kind(9));
  EXPECT_TRUE(battle_globals().kind9_image.empty());
  EXPECT_EQ(battle_globals().kind9_loaded, 1);
  EXPECT_EQ(battle_image_lookup(kBattleImageBase), nullptr);
}

// ---- Stage and enemies ----

TEST_F(BattleDataTest, StageOpsAndEnemyRosterAreInstalled) {
  // The stage state is reset first, since the load works through its op list on this state.
  stage_op_state_reset(stage_);
  load(kDataStage, BattleDataBuilder()
                       .stage(kv::test::StageOpListBuilder()
                                  .area(1, 2, 3, 0x100, -100, -200, 300, 400)
                                  .volume(11, 1, 2, 3, 4, 5, 6)
                                  .build())
                       .kind(2));
  const StageGlobals& st = stage_globals();
  // Bounds are stored in units of 1/4096, so -100 becomes -409600.
  EXPECT_EQ(st.area, (std::array<std::int32_t, 4>{-100 * 4096, -200 * 4096, 300 * 4096, 400 * 4096}));
  EXPECT_EQ(st.volumes[0].kind, kVolumeSolid);
  EXPECT_EQ(st.volume_count, 1);

  // Two placed enemies (the second of type 300, above 207, leaves its slot empty); no-escape flag.
  kv::test::EnemyRosterBuilder roster;
  // Places a usable enemy beside one whose type is refused. The second keeps its place: it still
  // counts in enemies_present and leaves slot 1 null instead of moving later enemies up.
  roster.place({5, 0, 0, 0, 0, 0}).place({300, 0, 0, 0, 0, 0}).setup_flags(1).stats(0, 1000, 50, 77);
  load(kDataEnemies, BattleDataBuilder().enemies(roster).kind(7));
  const BattleGlobals& g = battle_globals();
  EXPECT_EQ(g.enemies_present, 2);
  EXPECT_EQ(g.escape_allowed, 0);
  ASSERT_NE(g.enemy_units[0], nullptr);
  EXPECT_EQ(g.enemy_units[1], nullptr);
  ASSERT_NE(g.enemy_stats[0], nullptr);
  EXPECT_EQ(g.enemy_stats[0]->s32(28), 1000);  // current HP
  EXPECT_EQ(g.enemy_stats[0]->s16(46), 77);    // attack in force
  // x = 0 is the middle of the stage width: (-100 + 400 / 2) world units.
  EXPECT_EQ(g.enemy_units[0]->x, 100 * 4096);
}

TEST_F(BattleDataTest, KindsStoredAsArchiveEntriesLoadAsFromTheHandoff) {
  // Stores the same built data as archive entries and reads it back through the loader, to show
  // that the route by which the bytes arrive makes no difference to the result.
  kv::test::ItemRecordBuilder items;
  items.item(2).byte(40, 0x42);
  const BattleDataBuilder data = BattleDataBuilder().texts({1, 2}, {3}, {0x0555}).items(items);
  kv::test::DiscRecipe recipe;
  // Kind k is placed at entry 500 + k, so kinds 4 and 6 get 504 and 506. A kind without data gets
  // 0.
  const std::array<std::int32_t, 13> entries = data.add_to_disc(recipe, 500);
  EXPECT_EQ(entries[4], 504);
  EXPECT_EQ(entries[6], 506);
  EXPECT_EQ(entries[0], 0);
  const auto disc = kv::test::OpenBuiltDisc(recipe);
  DiscLoader loader;
  loader.archive = &disc->archive;
  for (int kind : {4, 6}) {
    // The buffer is sized from the archive first, because read_entry fills what it is given.
    Bytes bytes(loader.entry_size(entries[static_cast<std::size_t>(kind)]));
    ASSERT_TRUE(loader.read_entry(bytes, entries[static_cast<std::size_t>(kind)], 0));
    battle_load_data(kind, entries[static_cast<std::size_t>(kind)], stage_, std::move(bytes));
  }
  EXPECT_EQ(battle_globals().message_block, (Bytes{1, 2}));
  EXPECT_EQ(vram_pixel(0, 505), 0x0555);
  EXPECT_EQ(battle_globals().item_table_a[2], 0x42);

  // The same builder can also deliver its data as a handoff; there a kind that was not set is an
  // empty block.
  const auto handoff = data.handoff();
  EXPECT_EQ(handoff->data[4], data.kind(4));
  EXPECT_TRUE(handoff->data[0].empty());
}

// ---- Preload list ----

struct PreloadCase {
  const char* name;
  kv::test::PreloadFieldState state;
  // Character ids for the member status records; they decide words 3 and 4 on a field map.
  std::vector<std::uint16_t> party;
  std::vector<std::int16_t> words;  // all 17
};

TEST_F(BattleDataTest, PreloadListFromFieldAndWorldMaps) {
  // Cell of x = 3 cells, z = 4 cells: 4 x 9 + 3 = 39 (remapped to 64 on world map 1 while 15 <= value <= 60).
  const std::int32_t x = 12288 * 3 + 5;
  // Dividing by the cell width of 12288 drops the odd 5 in x, so x lies in column 3 and z at the
  // very start of row 4.
  const std::int32_t z = 12288 * 4;
  const auto state = [](std::int16_t index, std::uint16_t entry, std::int32_t px, std::int32_t pz, std::int32_t value) {
    kv::test::PreloadFieldState s;
    s.index = index;
    s.entry = entry;
    s.x = px;
    s.z = pz;
    s.world_value = value;
    return s;
  };
  const kv::test::PreloadFieldState field = state(5, 0xFFFF, 0, 0, 0);
  const kv::test::PreloadFieldState world1 = state(1, 0xFFFF, x, z, 20);
  const kv::test::PreloadFieldState world1_high = state(1, 0xFFFF, x, z, 61);
  const kv::test::PreloadFieldState world2 = state(2, 0xFFFF, x, z, 0);
  const kv::test::PreloadFieldState world3 = state(3, 77, x, z, 0);
  // With the custom switch on, words 3 and 4 come straight from the state: 0x12345 is cut to its
  // low 16 bits, 0x2345, and -5 passes through unchanged.
  kv::test::PreloadFieldState custom = state(0, 42, 0, 0, 0);
  custom.custom = 1;
  custom.custom3 = 0x12345;
  custom.custom4 = -5;
  custom.extras = {100, 200, 300};
  kv::test::PreloadFieldState ten = field;
  ten.extras = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  // Two more extras than the list has room for, since only words 6 to 15 hold extras; the surplus
  // must be left out of both the words and the count.
  ten.extra_count = 12;

  // Party ids 1, 3, 9 and guest 12: mask bits 0, 2, 8 (0x105); with the guest also bit 11 (0x905).
  const std::vector<std::uint16_t> party{1, 3, 9};
  kv::test::PreloadFieldState guests = field;
  guests.guests_on = true;
  guests.guests = {0x0C, 0x00, 0x1F};  // 12 -> bit 11; 0 and 15 give v outside 0..11
  kv::test::PreloadFieldState guests_off = guests;
  guests_off.guests_on = false;  // the guest bytes count only with their flag
  // Cell 6 x 9 + 4 = 58, the remapped block's last cell (-> 71), at the top value of the range.
  const kv::test::PreloadFieldState world1_last = state(1, 0xFFFF, 12288 * 4 + 5, 12288 * 6, 60);

  // On a field map, word 2 is 3207 plus the map index. Word 3 adds half of mask bits 1 to 6 to
  // 3111, and word 4 adds the mask divided by 128 to 3175, or is -1 if that is 0. Mask 0x105 gives
  // 3113 and 3177; the guest's bit 11 adds 16, giving 3193. On world map 1, word 2 is 4116 plus
  // the cell (39 gives 4155, remapped 64 gives 4180); on map 2 it is 4255 plus the cell. The last
  // word is 6 plus the extras kept.
  const PreloadCase cases[] = {
      {"field map", field, party, {-1, 3110, 3212, 3113, 3177, 3101, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6}},
      {"field map with a guest", guests, party, {-1, 3110, 3212, 3113, 3193, 3101, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6}},
      {"world 1 remapped", world1, {}, {4190, 3110, 4180, 4189, -1, 4191, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6}},
      {"field map, guests without their flag", guests_off, party,
       {-1, 3110, 3212, 3113, 3177, 3101, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6}},
      {"world 1 value 60, cell 58", world1_last, {}, {4190, 3110, 4187, 4189, -1, 4191, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6}},
      // Character 7 alone (mask 0x40): word 3 = 16 x 2 + 3111, nothing above bit 6, so word 4 = -1; character 8
      // alone (mask 0x80): word 3 = 3111, word 4 = 1 + 3175.
      {"field map, character 7 only", field, {7}, {-1, 3110, 3212, 3143, -1, 3101, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6}},
      {"field map, character 8 only", field, {8}, {-1, 3110, 3212, 3111, 3176, 3101, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6}},
      // Cells are 12,288 wide: x 36,864 starts cell column 3, z 49,151 is the last of row 3 (cell 30); x 36,863 is
      // the last of column 2 (cell 2).
      {"world 2 at a cell's edges", state(2, 0xFFFF, 12288 * 3, 12288 * 4 - 1, 0), {},
       {4327, 3110, 4285, 4326, -1, 4328, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6}},
      {"world 2 just short of a cell", state(2, 0xFFFF, 12288 * 3 - 1, 0, 0), {},
       {4327, 3110, 4257, 4326, -1, 4328, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6}},
      {"world 1 value 15 remaps", state(1, 0xFFFF, x, z, 15), {},
       {4190, 3110, 4180, 4189, -1, 4191, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6}},
      {"world 1 value 14 does not", state(1, 0xFFFF, x, z, 14), {},
       {4190, 3110, 4155, 4189, -1, 4191, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6}},
      {"world 1 value 61", world1_high, {}, {4190, 3110, 4155, 4189, -1, 4191, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6}},
      {"world 2", world2, {}, {4327, 3110, 4294, 4326, -1, 4328, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6}},
      {"world 3", world3, {}, {4331, 3110, 4320, 4330, -1, 4332, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6}},
      {"custom words, three extras",
       custom,
       {},
       {42, 3110, 3207, 0x2345, -5, 3101, 100, 200, 300, 0, 0, 0, 0, 0, 0, 0, 9}},
      {"twelve extras", ten, party, {-1, 3110, 3212, 3113, 3177, 3101, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 16}},
  };
  for (const PreloadCase& c : cases) {
    SCOPED_TRACE(c.name);
    HandoffStore store;
    auto fs = kv::test::BuildPreloadFieldState(c.state);
    DataBytes status = kv::test::BuildMemberStatusIds(c.party);
    // The store gets plain pointers while fs and status remain the owners, so both have to outlive
    // the preload_list_setup call.
    store.put(fs.get(), kHandoffFieldState);
    store.put(status.data(), kHandoffMemberStatus);
    battle_globals().handoffs = &store;
    Bytes list(kPreloadListBytes, 0);
    preload_list_setup(list, -1, 0, 0);
    EXPECT_EQ(list_words(list), c.words);
    // The store is local to the loop, so the global pointer is taken back before it goes out of
    // scope.
    battle_globals().handoffs = nullptr;
  }
}

TEST_F(BattleDataTest, PartyMaskReadsAllEightStatusRecordsAndOnlyCharacterIds) {
  kv::test::PreloadFieldState state;
  state.guests_on = true;
  // Only the low four bits of a guest byte count. 0xF5 therefore gives 5 - 1 = 4 in spite of its
  // high bits, and 0x0D gives 12, one past the last character bit.
  state.guests = {0x01, 0x0C, 0x0D, 0xF5};  // (b & 15) - 1: 0, 11, 12 (none), 4
  HandoffStore store;
  auto fs = kv::test::BuildPreloadFieldState(state);
  // The ids are spread out with empty records between them and one in the last place, so a scan
  // that stops at the first 0 or after four records would miss id 8. The expected mask is 0x800 +
  // 0x80 + 0x20 + 0x10 + 1 = 0x8B1.
  DataBytes status = kv::test::BuildMemberStatusIds({6, 0, 13, 0, 0, 0, 0, 8});  // id 13 is no character
  store.put(fs.get(), kHandoffFieldState);
  store.put(status.data(), kHandoffMemberStatus);
  battle_globals().handoffs = &store;
  // Bits 5 (id 6), 7 (id 8, the eighth record), 0, 11 and 4.
  EXPECT_EQ(party_character_mask(), 0x8B1u);
  battle_globals().handoffs = nullptr;
}

// With an empty handoff store the setup leaves the list as it was, without even the fixed words,
// and the party mask comes out as 0.
TEST_F(BattleDataTest, PreloadListNeedsTheFieldState) {
  HandoffStore store;
  battle_globals().handoffs = &store;
  Bytes list(kPreloadListBytes, 0);
  preload_list_setup(list, -1, 0, 0);
  EXPECT_EQ(list, Bytes(kPreloadListBytes, 0));
  EXPECT_EQ(party_character_mask(), 0u);
}

class PreloadWalkTest : public BattleDataTest {
 protected:
  // Entries 16 and 20-35, entry n filled with byte n; entry 21 is 400 KiB and entry 22 is 300 KiB.
  void SetUp() override {
    // The base setup has to run first: it clears the battle globals, and with them any disc loader
    // set earlier.
    BattleDataTest::SetUp();
    kv::test::DiscRecipe recipe;
    recipe.entries[16] = DataBytes(2048, 16);
    for (std::uint8_t n = 20; n <= 35; ++n) {
      const std::size_t size = n == 21 ? 400 * 1024 : n == 22 ? 300 * 1024 : 2048;
      recipe.entries[n] = DataBytes(size, n);
    }
    disc_ = kv::test::OpenBuiltDisc(recipe);
    // The loader borrows the archive inside disc_, which is why the disc is kept as a member for
    // the whole test.
    loader_.archive = &disc_->archive;
    battle_globals().disc_loader = &loader_;
  }
  std::unique_ptr<kv::test::BuiltDisc> disc_;
  DiscLoader loader_;
};

TEST_F(PreloadWalkTest, SixteenIdsDoNotTakeTheCountWordAsAnId) {
  BattleGlobals& g = battle_globals();
  std::vector<std::int16_t> words;
  // Entries 21 and 22 are far larger than the rest and would exceed the budget, so small entry 30
  // takes their places. That puts id 30 in the list three times, and each occurrence is loaded
  // separately.
  for (std::int16_t id = 20; id <= 35; ++id) words.push_back(id == 21 || id == 22 ? 30 : id);
  words.push_back(16);  // the count word; entry 16 exists on the disc
  g.preload_list = kv::test::BuildPreloadList(words);
  load_field_preloads();
  const std::vector<std::int16_t> after = list_words(g.preload_list);
  EXPECT_EQ(after[16], 16);
  // A loaded id is marked in the list by turning it negative.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(after[i], -words[i]) << i;
  EXPECT_EQ(g.preload_buffer.size(), 16u * 2048u);
  // Entry 16 is filled with the byte 16, so one such byte in the buffer would mean that the count
  // word had been followed as an id.
  EXPECT_EQ(std::count(g.preload_buffer.begin(), g.preload_buffer.end(), 16), 0);
}

TEST_F(PreloadWalkTest, BudgetSkipsWhatDoesNotFitAndEntriesLandAtTheirOffsets) {
  BattleGlobals& g = battle_globals();
  // 24 (2 KiB) at 0, 21 (400 KiB) at 2 KiB; 22 (300 KiB) does not fit; 20 (2 KiB) still does; -23 is skipped;
  // the 0 word ends the walk before 25.
  g.preload_list = kv::test::BuildPreloadList({24, 21, 22, 20, -23, 0, 25, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7});
  load_field_preloads();
  // Only loaded entries change sign. 22 stays positive because it was skipped, -23 is left as it
  // was, and 25 stays positive because the walk never reached it.
  EXPECT_EQ(list_words(g.preload_list),
            (std::vector<std::int16_t>{-24, -21, 22, -20, -23, 0, 25, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7}));
  const std::size_t k2 = 2048;
  // 2 + 400 + 2 KiB: the skipped entry leaves no gap, so entry 20 starts directly after entry 21.
  ASSERT_EQ(g.preload_buffer.size(), 2 * k2 + 400 * 1024);
  EXPECT_EQ(g.preload_buffer[0], 24);
  EXPECT_EQ(g.preload_buffer[k2 - 1], 24);
  EXPECT_EQ(g.preload_buffer[k2], 21);
  EXPECT_EQ(g.preload_buffer[k2 + 400 * 1024 - 1], 21);
  EXPECT_EQ(g.preload_buffer[k2 + 400 * 1024], 20);
  EXPECT_EQ(g.preload_buffer.back(), 20);
}

// A list with no words at all is accepted, and the buffer stays empty.
TEST_F(PreloadWalkTest, EmptyListLoadsNothing) {
  battle_globals().preload_list.clear();
  load_field_preloads();
  EXPECT_TRUE(battle_globals().preload_buffer.empty());
}

// ---- Inventory check ----

TEST_F(BattleDataTest, InventoryCheckFindsAnyStaleCheckByte) {
  // An entry holds the id in its low 10 bits and the count above them: 5 + 3 x 1024 = 0x0C05.
  const std::uint16_t entry = 5 | (3 << 10);
  // Fills the first and the last slot, so that the check has to cover the whole range of 1024
  // entries.
  DataBytes good = kv::test::BuildBattleInventory({{0, entry}, {1023, 7}}, 9);
  EXPECT_TRUE(inventory_check(good.data()));
  struct Case {
    const char* name;
    std::size_t offset;  // the byte changed behind the check
  };
  // Each case spoils one byte: an entry's high byte, a check byte itself and a byte of an empty
  // entry. Entries take two bytes each from offset 0, and the check bytes start at 2084, one for
  // each entry.
  for (const Case c :
       {Case{"entry 0's count", 1}, Case{"last check byte", 2084 + 1023}, Case{"an empty entry's id", 2 * 500}}) {
    SCOPED_TRACE(c.name);
    DataBytes bad = good;
    // Flipping one bit guarantees a changed value whatever the byte held; for entry 0, 0x0C
    // becomes 0x08, a count of 2 instead of 3.
    bad[c.offset] ^= 0x04;
    EXPECT_FALSE(inventory_check(bad.data()));
  }
  EXPECT_FALSE(inventory_check(nullptr));
}

}  // namespace
}  // namespace kv::game::battle
