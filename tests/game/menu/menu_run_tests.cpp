// Whole-program runs of the menus: korvane started on a fixture title disc with a memory card holding saves made
// by the fixture's save-block writer; KV_LOAD_SAVE loads one from the title and the field starts at the saved map
// with the saved blocks.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "disc/release.h"
#include "game/field/field_context.h"
#include "game/field/inventory.h"
#include "game/field/items.h"
#include "game/field/party_records.h"
#include "runtime/host/game_context.h"
#include "tests/support/card_builder.h"
#include "tests/support/field_builder.h"
#include "tests/support/field_harness.h"
#include "tests/support/save_block_builder.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"
#include "tests/support/title_builder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using kv::test::ShellQuote;

constexpr int kStartMap = 5;
constexpr int kSavedMap = 9;
constexpr std::size_t kLeader = 544;  // leader record within block 9
constexpr std::size_t kFlags = 2240;  // flag bits within block 9
constexpr std::size_t kSavedFlagBytes = 368;

void put_u16(Bytes& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void put_u32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (std::size_t i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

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
  put_u32(save.header, 16, 600u + mark);      // play minutes
  put_u32(save.header, 20, 77u + mark);       // battles
  put_u32(save.header, 0x18, 12345u * mark);  // money
  save.header[500] = mark;                    // the summary part of the header (bytes 416 on)
  const std::string name = "Brin" + std::to_string(mark % 10);
  std::fill_n(save.stats.begin() + 36, 20, 0);
  std::copy(name.begin(), name.end(), save.stats.begin() + 36);
  for (std::uint16_t k = 0; k < 5; ++k)  // items 10 + k, counts 1 + k
    put_u16(save.game_state, 2u * k, static_cast<std::uint16_t>((10 + k + mark) | ((1 + k) << 10)));
  const auto state = h.state();
  std::copy_n(state.data() + kLeader, 672, save.position.begin());
  std::copy_n(state.data() + kFlags, kSavedFlagBytes, save.position.begin() + 672);
  put_u16(save.position, 26, static_cast<std::uint16_t>(map));      // the leader's map
  save.position[672 + 3] = static_cast<std::uint8_t>(0xA5 ^ mark);  // flag bits 24-31
  save.position[672 + 200] = 0x81;
  return save;
}

// A card holding two saves of the game (files 1 and 2, rows 0 and 1): KV_LOAD_SAVE=1 loads the second; the title
// leaves for the field, whose first frame dumps the loaded blocks.
TEST(MenuRun, LoadSaveFromTheTitleStartsTheFieldAtTheSavedMapWithTheSavedBlocks) {
  kv::test::TempDir dir;
  kv::test::TitleProgramImage image;
  kv::test::TitleImageTables(image);
  image.put(kv::test::kSaveIdentityTitleAddress, kv::test::kFixtureSaveIdentity);
  kv::test::TitleDiscOptions options;
  options.field.maps[kStartMap] = kv::test::MapEntryBuilder().bytes();
  options.field.maps[kSavedMap] = kv::test::MapEntryBuilder().bytes();
  options.field.title_program = image.entry();
  const auto cue = kv::test::MakeTitleDisc(options, dir.path() / "disc").cue;

  const std::string code(kv::disc::current_release().card_code);
  const kv::test::SaveBlockBuilder other = saved_game(kStartMap, 1);
  const kv::test::SaveBlockBuilder save = saved_game(kSavedMap, 2);
  const auto card = dir.path() / "card1.mcd";
  kv::test::write_file(card, kv::test::BuildCardImage({other.card_file(code, 1), save.card_file(code, 2)}));

  const auto dump_path = dir.path() / "loaded.bin";
  const auto r =
      kv::test::RunKorvaneOnDisc(dir.path(), cue, "--frames 400 --memcard1 " + ShellQuote(card.string()),
                                 "KV_TRACE=1 KV_LOAD_SAVE=1 KV_STATE_DUMP=1:" + ShellQuote(dump_path.string()));
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(r.output.find("KV_LOAD_SAVE: no valid save"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("title_screen"), std::string::npos) << r.output;

  const kv::test::StateDump d = kv::test::ReadStateDump(dump_path);
  ASSERT_FALSE(d.header.empty()) << r.output;

  // Block 2: the saved header, but for the bytes the field's entry sets and the last-used entries (row 1 + 1).
  Bytes header = save.header;
  put_u32(header, 408, 2);
  put_u32(header, 412, 0);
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
  EXPECT_EQ(d.field[kLeader + 26] | (d.field[kLeader + 27] << 8), kSavedMap);
  EXPECT_EQ(Bytes(d.field.begin() + kFlags, d.field.begin() + kFlags + kSavedFlagBytes),
            Bytes(save.position.begin() + 672, save.position.begin() + 672 + kSavedFlagBytes));
  // The leader record as saved, but for the map music word, which the field's entry maps to a playable song.
  Bytes leader(save.position.begin(), save.position.begin() + 672);
  const std::size_t music = kv::game::field::leader::kMapMusic;
  leader[music] = d.field[kLeader + music];
  leader[music + 1] = d.field[kLeader + music + 1];
  EXPECT_EQ(Bytes(d.field.begin() + kLeader, d.field.begin() + kLeader + 672), leader);
}

}  // namespace
