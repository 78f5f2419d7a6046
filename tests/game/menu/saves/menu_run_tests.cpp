// Whole-program runs of the menus: korvane started on a fixture title disc with a memory card holding saves made
// by the fixture's save-block writer. KV_LOAD_SAVE loads one from the title, and so does the title's Load item
// through the load screen driven by the pad; either way the field starts at the saved map with the saved blocks.
// Without input the load screen waits until the frame limit; its captured screen shows the card header.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "disc/release.h"
#include "game/field/core/field_context.h"
#include "game/field/party/inventory.h"
#include "game/field/party/items.h"
#include "game/field/party/party_records.h"
#include "runtime/base/bytes.h"
#include "runtime/host/game_context.h"
#include "tests/support/card_builder.h"
#include "tests/support/field/field_builder.h"
#include "tests/support/field/field_harness.h"
#include "tests/support/field/korvane_capture.h"
#include "tests/support/menu/menu_builder.h"
#include "tests/support/menu/save_block_builder.h"
#include "tests/support/shell.h"
#include "tests/support/state_dump_offsets.h"
#include "tests/support/temp_dir.h"
#include "tests/support/title/title_builder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using kv::test::ShellQuote;

constexpr int kStartMap = 5;
constexpr int kSavedMap = 9;
using kv::test::kFlagBits;
using kv::test::kLeaderRecord;
constexpr std::size_t kSavedFlagBytes = 368;

using kv::runtime::store_u16le;
using kv::runtime::store_u32le;

Bytes block_of(int id, std::size_t size) {
  const auto* block = static_cast<const std::uint8_t*>(kv::test::FieldHarness::store().find(id));
  return Bytes(block, block + size);
}

// A saved game grown from a new game's blocks (made in this process as the title makes them): money, play time,
// battles, a renamed hero, items, and a position block of the new game's leader record on map `map` with some
// flag bits set.
kv::test::SaveBlockBuilder saved_game(int map, std::uint8_t mark) {
  kv::test::FieldHarness h;
  // The derived values as a game in progress has them, so that the load's recomputation finds them unchanged.
  namespace field = kv::game::field;
  const field::FieldContext& c = field::field_context();
  field::install_party_data(c.header_block, c.inventory_block, c.member_status, c.member_stats);
  (void)field::select_member(0);
  field::ItemView view;
  field::party_refresh_counters(view, false);
  field::party_recompute_stats(view);
  kv::test::SaveBlockBuilder save;
  save.identity = kv::test::kFixtureSaveIdentity;
  save.serial = mark;
  save.header = block_of(kv::game::kHandoffGameHeader, kv::test::kSaveHeaderBlockBytes);
  save.status = block_of(kv::game::kHandoffMemberStatus, kv::test::kSaveStatusBytes);
  save.stats = block_of(kv::game::kHandoffMemberStats, kv::test::kSaveStatsBytes);
  save.game_state = block_of(kv::game::kHandoffInventory, kv::test::kSaveGameStateBytes);
  store_u32le(save.header, 16, 600u + mark);      // play minutes
  store_u32le(save.header, 20, 77u + mark);       // battles
  store_u32le(save.header, 0x18, 12345u * mark);  // money
  save.header[500] = mark;                    // the summary part of the header (bytes 416 on)
  const std::string name = "Brin" + std::to_string(mark % 10);
  std::fill_n(save.stats.begin() + 36, 20, 0);
  std::copy(name.begin(), name.end(), save.stats.begin() + 36);
  for (std::uint16_t k = 0; k < 5; ++k)  // items 10 + k, counts 1 + k
    store_u16le(save.game_state, 2u * k, static_cast<std::uint16_t>((10 + k + mark) | ((1 + k) << 10)));
  const auto state = h.state();
  std::copy_n(state.data() + kLeaderRecord, 672, save.position.begin());
  std::copy_n(state.data() + kFlagBits, kSavedFlagBytes, save.position.begin() + 672);
  store_u16le(save.position, 26, static_cast<std::uint16_t>(map));  // the leader's map
  save.position[672 + 3] = static_cast<std::uint8_t>(0xA5 ^ mark);  // flag bits 24-31
  save.position[672 + 200] = 0x81;
  return save;
}

// The field's first frame after a load of `save` from row `row` of card 0: the saved blocks, but for what the
// field's entry and the load itself change.
void expect_loaded(const kv::test::StateDump& d, const kv::test::SaveBlockBuilder& save, std::uint32_t row) {
  ASSERT_FALSE(d.header.empty());
  // Block 2: the saved header, but for the bytes the field's entry sets and the last-used entries (row + 1 on
  // card 0, none on card 1).
  Bytes header = save.header;
  store_u32le(header, 408, row + 1);
  store_u32le(header, 412, 0);
  for (const std::size_t at : {kv::game::field::header::kFieldEntryWord, kv::game::field::header::kFieldEntryWord + 1})
    header[at] = d.header[at];
  EXPECT_EQ(d.header, header);

  // Blocks 3 and 4 as saved (the load recomputes the derived values, which the save holds already).
  EXPECT_EQ(d.status, save.status);
  EXPECT_EQ(d.stats, save.stats);

  // Block 6: the saved entries, every check byte drawn afresh and valid.
  Bytes inventory = d.inventory, saved_inventory = save.game_state;
  for (int i = 0; i < 1024; ++i)
    ASSERT_TRUE(kv::game::field::inventory_slot_valid(kv::game::field::BlockView{inventory}, i)) << i;
  std::fill_n(inventory.begin() + 2084, 1024, 0);
  std::fill_n(saved_inventory.begin() + 2084, 1024, 0);
  EXPECT_EQ(inventory, saved_inventory);

  // Block 9: the leader record and flag bits of block 14, on the saved map.
  EXPECT_EQ(d.field[kLeaderRecord + 26] | (d.field[kLeaderRecord + 27] << 8), kSavedMap);
  EXPECT_EQ(Bytes(d.field.begin() + kFlagBits, d.field.begin() + kFlagBits + kSavedFlagBytes),
            Bytes(save.position.begin() + 672, save.position.begin() + 672 + kSavedFlagBytes));
  // The leader record as saved, but for the map music word, which the field's entry maps to a playable song.
  Bytes leader(save.position.begin(), save.position.begin() + 672);
  const std::size_t music = kv::game::field::leader::kMapMusic;
  leader[music] = d.field[kLeaderRecord + music];
  leader[music + 1] = d.field[kLeaderRecord + music + 1];
  EXPECT_EQ(Bytes(d.field.begin() + kLeaderRecord, d.field.begin() + kLeaderRecord + 672), leader);
}

// A title disc with the saved map, the start map and the load screen's files 3024-3026, and a card holding two
// saves of the game: files 1 and 2 in rows 0 and 1, the second (serial 2, the newest) on the saved map.
struct SavesOnACard {
  SavesOnACard() {
    kv::test::TitleProgramImage image;
    kv::test::TitleImageTables(image);
    image.put(kv::test::kSaveIdentityTitleAddress, kv::test::kFixtureSaveIdentity);
    kv::test::TitleDiscOptions options;
    options.field.maps[kStartMap] = kv::test::MapEntryBuilder().bytes();
    options.field.maps[kSavedMap] = kv::test::MapEntryBuilder().bytes();
    options.field.title_program = image.entry();
    options.entries = files.entries();
    cue = kv::test::MakeTitleDisc(options, dir.path() / "disc").cue;
    const std::string code(kv::disc::current_release().card_code);
    kv::test::write_file(card, kv::test::BuildCardImage({other.card_file(code, 1), save.card_file(code, 2)}));
  }

  // Runs korvane with card 1 inserted; KV_LOAD_SAVE of the calling shell is set empty unless `env` sets it.
  kv::test::ShellRun run(const std::string& args, const std::string& env) const {
    return kv::test::RunKorvaneOnDisc(dir.path(), cue, args + " --memcard1 " + ShellQuote(card.string()),
                                      "KV_LOAD_SAVE= KV_TRACE=1 " + env);
  }

  kv::test::TempDir dir;
  kv::test::LoadScreenFiles files = kv::test::BuildLoadScreenFiles();
  kv::test::SaveBlockBuilder other = saved_game(kStartMap, 1);
  kv::test::SaveBlockBuilder save = saved_game(kSavedMap, 2);
  std::filesystem::path card = dir.path() / "card1.mcd";
  std::filesystem::path cue;
};

using kv::test::CountOf;
using kv::test::KorvaneTaps;

// Nothing the sanitizers report (errors, leaks, undefined behaviour) is in a run's output.
void expect_clean(const std::string& output) {
  for (const char* report : {"Sanitizer", "runtime error:"})
    EXPECT_EQ(output.find(report), std::string::npos) << report << "\n" << output;
}

// KV_LOAD_SAVE=1 loads the second save without a screen; the title leaves for the field, whose first frame dumps
// the loaded blocks.
TEST(MenuRun, LoadSaveFromTheTitleStartsTheFieldAtTheSavedMapWithTheSavedBlocks) {
  const SavesOnACard fixture;
  const auto dump_path = fixture.dir.path() / "loaded.bin";
  const auto r = fixture.run("--frames 400", "KV_LOAD_SAVE=1 KV_STATE_DUMP=1:" + ShellQuote(dump_path.string()));
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(r.output.find("KV_LOAD_SAVE: no valid save"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("title_screen"), std::string::npos) << r.output;

  const kv::test::StateDump d = kv::test::ReadStateDump(dump_path);
  ASSERT_FALSE(d.header.empty()) << r.output;
  expect_loaded(d, fixture.save, 1);
}

// ---- The title's load screen ----

// The title screen shows from vblank 602 (after the boot opening's two movies) with the cursor on Load, since the
// card holds a save; the load screen opens some twenty vblanks after Load is confirmed.
constexpr int kTitleConfirm = 650;
constexpr int kLoadScreenOpen = 668;


// Load on the title opens the save page in load mode over entries 3024-3026; confirming card 1 opens its list on
// the newest save (row 1, no cursor move), confirming the row asks, "yes" loads it, and the title leaves for the
// field, which starts at the saved map with the saved blocks and the last-used entry of that row.
TEST(MenuRun, TheLoadScreenListsTheCardAndLoadsTheNewestSaveIntoTheField) {
  const SavesOnACard fixture;
  const auto dump_path = fixture.dir.path() / "loaded.bin";
  const std::string input = KorvaneTaps({{kTitleConfirm, "cross"},
                                  {kLoadScreenOpen + 60, "cross"},
                                  {kLoadScreenOpen + 120, "cross"},
                                  {kLoadScreenOpen + 180, "cross"}});
  const auto r = fixture.run("--frames 1100 --input " + input, "KV_STATE_DUMP=1:" + ShellQuote(dump_path.string()));
  ASSERT_EQ(r.exit_code, 0) << r.output;
  expect_clean(r.output);
  EXPECT_EQ(CountOf(r.output, "title_screen"), 1) << r.output;
  EXPECT_EQ(CountOf(r.output, "load_game_screen"), 1) << r.output;
  EXPECT_NE(r.output.find("program image of archive file 3100"), std::string::npos) << r.output;

  const kv::test::StateDump d = kv::test::ReadStateDump(dump_path);
  ASSERT_FALSE(d.header.empty()) << r.output;
  expect_loaded(d, fixture.save, 1);
}

// A colour of a fixture TIM's colour row as the capture shows it (red in the lowest byte, opaque).
std::uint32_t shown(const kv::test::MenuTimSpec& tim, int row, int index) {
  const std::uint16_t c = tim.colours[static_cast<std::size_t>(row * 16 + index)];
  const auto widen = [](std::uint32_t v) { return v << 3 | v >> 2; };
  return 0xFF000000u | widen(c >> 10 & 31) << 16 | widen(c >> 5 & 31) << 8 | widen(c & 31);
}

// The same through the dither of a draw mode with dithering on (the default draw mode the box sets before its
// frame), for a texel modulated at grey 128.
std::uint32_t shown_dithered(const kv::test::MenuTimSpec& tim, int row, int index, int x, int y) {
  const std::uint16_t c = kv::test::DitheredTexel(tim.colours[static_cast<std::size_t>(row * 16 + index)], x, y);
  const auto widen = [](std::uint32_t v) { return v << 3 | v >> 2; };
  return 0xFF000000u | widen(c >> 10 & 31) << 16 | widen(c >> 5 & 31) << 8 | widen(c & 31);
}

// After Load the run gets no more input: the load screen waits on the card header until the frame limit ends the
// run through a quit, with nothing leaked or reported. The captured screen shows the card header box (at (0, 162)
// in the menu's 312 x 200 screen, which the capture shows from its top-left corner) with its frame of window art,
// the heading "MEMORY CARD" at pen (16, 7) and the two card labels at (184, 8) and (248, 8): the fixture font's
// glyphs are solid 6 x 9 blocks from glyph row 1, drawn in the text colours (window-art TIM 1, colour row 9) over
// their shadow one pixel right and down (row 8). Card 1 is ready, so its label takes colour mode 1 (index 3);
// the empty slot 2 cannot be chosen, so its label takes mode 4 (index 9).
TEST(MenuRun, WithoutInputTheLoadScreenShowsTheCardHeaderUntilTheFrameLimit) {
  const SavesOnACard fixture;
  const auto captures = fixture.dir.path() / "captures";
  constexpr int kFrames = 800;
  constexpr int kShot = 780;
  const auto r =
      fixture.run("--frames " + std::to_string(kFrames) + " --input " + KorvaneTaps({{kTitleConfirm, "cross"}}) +
                      " --capture " + ShellQuote(captures.string()) + " --capture-frames " + std::to_string(kShot),
                  "");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  expect_clean(r.output);
  EXPECT_EQ(CountOf(r.output, "load_game_screen"), 1) << r.output;
  EXPECT_NE(r.output.find("stopped after " + std::to_string(kFrames) + " vblanks"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("program image of archive file 3100"), std::string::npos) << r.output;

  const std::optional<kv::test::DecodedPng> screen = kv::test::ReadCapture(captures, kShot);
  ASSERT_TRUE(screen.has_value()) << r.output;
  ASSERT_EQ(screen->width, 320u);
  const auto at = [&](int x, int y) { return screen->pixels[static_cast<std::size_t>(y) * screen->width + x]; };
  const kv::test::MenuTimSpec& art = fixture.files.tim(1);
  constexpr int kBoxY = 162;
  constexpr int kTextRow = 9;
  constexpr int kShadowRow = 8;
  const int top = kBoxY + 8 + kv::test::kLoadScreenGlyphTop;  // the labels' first glyph line

  struct Glyph {
    const char* what;
    int x;      // left column of the glyph on screen
    int y;      // top line
    int index;  // colour index of the mode
  };
  std::vector<Glyph> glyphs = {
      {"card 1 label", 184, top, 3}, {"card 2 label, 1st", 248, top, 9}, {"card 2 label, 2nd", 256, top, 9}};
  // "MEMORY CARD" as a value string: one pixel in from the pen, a space 4 pixels wide.
  for (int k = 0; k < 6; ++k) glyphs.push_back({"heading MEMORY", 17 + 8 * k, top - 1, 3});
  for (int k = 0; k < 4; ++k) glyphs.push_back({"heading CARD", 17 + 48 + 4 + 8 * k, top - 1, 3});
  int differ = 0;
  const auto expect = [&](const Glyph& g, int x, int y, std::uint32_t colour, const char* part) {
    if (at(x, y) != colour && differ++ < 8) {
      ADD_FAILURE() << g.what << " " << part << " at " << x << "," << y << ": " << std::hex << at(x, y) << " expected "
                    << colour;
    }
  };
  const int w = kv::test::kLoadScreenGlyphWidth;
  const int h = kv::test::kLoadScreenGlyphHeight;
  for (const Glyph& g : glyphs) {
    for (int y = g.y; y < g.y + h; ++y)
      for (int x = g.x; x < g.x + w; ++x) expect(g, x, y, shown(art, kTextRow, g.index), "text");
    // The shadow shows right of and below the glyph.
    for (int y = g.y + 1; y <= g.y + h; ++y) expect(g, g.x + w, y, shown(art, kShadowRow, g.index), "shadow");
    for (int x = g.x + 1; x <= g.x + w; ++x) expect(g, x, g.y + h, shown(art, kShadowRow, g.index), "shadow");
    // Above the glyph nothing of the text shows.
    for (int x = g.x; x < g.x + w; ++x) {
      if (at(x, g.y - 1) == shown(art, kTextRow, g.index) || at(x, g.y - 1) == shown(art, kShadowRow, g.index))
        ADD_FAILURE() << g.what << ": text colour above the glyph at " << x;
    }
  }

  // The box's frame: 8 x 8 corners of the window art's page (TIM 0 at video memory x 384, line 256) through the
  // frame palette 0x7910 (TIM 0's colour row 4), drawn after the box's default draw mode (dithering on): the
  // top-left corner from texel (192, 32) at the box's corner (0, 162), the bottom-right one from (208, 48) at
  // (304, 192). Texels of colour 0 are transparent.
  const kv::test::MenuTimSpec& frame_art = fixture.files.tim(0);
  struct Corner {
    const char* what;
    int x, y, u, v;
  };
  for (const Corner& c :
       {Corner{"top-left corner", 0, kBoxY, 192, 32}, Corner{"bottom-right corner", 304, 192, 208, 48}}) {
    int opaque = 0;
    for (int dy = 0; dy < 8; ++dy) {
      for (int dx = 0; dx < 8; ++dx) {
        const int u = c.u + dx;
        const std::uint16_t word =
            frame_art.pixels[static_cast<std::size_t>((c.v + dy) * frame_art.width_words + u / 4)];
        const int index = word >> (4 * (u % 4)) & 0xF;
        if (index == 0) continue;
        ++opaque;
        const int x = c.x + dx;
        const int y = c.y + dy;
        const std::uint32_t expected = shown_dithered(frame_art, 4, index, x, y);
        if (at(x, y) != expected && differ++ < 8) {
          ADD_FAILURE() << c.what << " at " << x << "," << y << ": " << std::hex << at(x, y) << " expected "
                        << expected;
        }
      }
    }
    EXPECT_GT(opaque, 32) << c.what << ": the fixture's texels are mostly opaque";
  }
  EXPECT_EQ(differ, 0);
}

}  // namespace
