// Whole-program runs of the camp menu: korvane started on a CampMenuDisc fixture map opens the menu from the
// menu button and from map scripts, runs it inside one field frame, and puts the field back afterwards; the
// developer dumps, pokes and the random-generator preset act around it. Page helpers add their runs in their own
// marked sections below.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "game/ap/item_check.h"
#include "runtime/base/bytes.h"
#include "tests/support/camp_builder.h"
#include "tests/support/field_builder.h"
#include "tests/support/shell.h"
#include "tests/support/slz_encoder.h"
#include "tests/support/temp_dir.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using kv::test::ScriptBuilder;
using kv::test::ShellQuote;

constexpr int kMap = 5;

Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

class CampRun : public ::testing::Test {
 protected:
  kv::test::ShellRun run(const std::string& args, const std::string& env = "") {
    return kv::test::RunKorvaneOnDisc(dir.path(), cue, args, env);
  }
  void write_disc(const ScriptBuilder& script) {
    camp.field.maps[kMap] = kv::test::MapEntryBuilder().script(script).bytes();
    cue = camp.write(dir.path() / "disc").cue;
  }

  kv::test::TempDir dir;
  kv::test::CampMenuDisc camp;
  std::filesystem::path cue;
};

// The menu button (triangle in a new game's button assignment) opens the main menu twice once the map's script
// has handed control back; cancel closes it and the field goes on. KV_MENU_POKE applies once, at the first press;
// KV_MENU_RNG presets the generator as the menu opens (the opening dump's generator file is the preset);
// KV_MENU_DUMP writes every section after the menu has closed.
TEST_F(CampRun, MenuButtonOpensTheMainMenuAndTheFieldGoesOnAfterwards) {
  ScriptBuilder script;
  // Control goes to the leader (ext 0x84), so the button is no longer refused.
  script.ext(0x84, {}).store(kv::test::ScriptType::kS32, kv::test::ScriptGlobal(0x200), 77).ret();
  write_disc(script);

  // A generator state of 57 words that no run reaches by itself.
  const auto preset = dir.path() / "preset_rng.bin";
  {
    std::ofstream out(preset, std::ios::binary);
    for (std::uint32_t i = 0; i < 57; ++i) {
      const std::uint32_t w = i == 0 ? 17 : 0x01000193u * i + 0x2545F491u;
      const char b[4] = {static_cast<char>(w), static_cast<char>(w >> 8), static_cast<char>(w >> 16),
                         static_cast<char>(w >> 24)};
      out.write(b, 4);
    }
  }
  std::filesystem::create_directories(dir.path() / "out");
  const std::string closed = (dir.path() / "out" / "m").string();
  const std::string opened = (dir.path() / "out" / "o").string();
  const auto state = dir.path() / "state.bin";
  const auto r = run("--frames 330 --map " + std::to_string(kMap) +
                         " --input 30:triangle,32:none,90:circle,94:none,150:triangle,152:none,210:circle,214:none",
                     "KV_TRACE=1 KV_MENU_POKE=" + ShellQuote("var=64:1234,flag=700") +
                         " KV_MENU_DUMP=" + ShellQuote(closed) + " KV_MENU_DUMP_OPEN=" + ShellQuote(opened) +
                         " KV_MENU_RNG=" + ShellQuote(preset.string()) +
                         " KV_STATE_DUMP=" + ShellQuote("320:" + state.string()));
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(count_of(r.output, "camp_menu_open kind 0 at"), 2) << r.output;
  EXPECT_EQ(count_of(r.output, "camp_menu_closed at"), 2) << r.output;
  EXPECT_EQ(count_of(r.output, "[menu] poke var=64:1234"), 1) << r.output;
  EXPECT_EQ(count_of(r.output, "[menu] poke flag=700"), 1) << r.output;

  // The dump after the (second) menu: every section at its size; the poked global in the script globals.
  struct Section {
    const char* name;
    std::size_t size;
  };
  for (const Section s : {Section{"config", 672}, Section{"inventory", 3112}, Section{"party", 768},
                          Section{"records", 1664}, Section{"game_state", 672}, Section{"field_flags", 160},
                          Section{"rng", 228}}) {
    EXPECT_EQ(read_file(closed + "_" + s.name + ".bin").size(), s.size) << s.name;
    EXPECT_EQ(read_file(opened + "_" + s.name + ".bin").size(), s.size) << s.name;
  }
  const Bytes flags = read_file(closed + "_field_flags.bin");
  ASSERT_EQ(flags.size(), 160u);
  EXPECT_EQ(kv::runtime::load_u32le(flags, 64).value_or(0), 1234u);
  // The second opening presets the generator again: its dump holds the preset state.
  EXPECT_EQ(read_file(opened + "_rng.bin"), read_file(preset));

  // The field went on: the script's global is kept, flag 700 is set, the map is the same.
  const kv::test::StateDump d = kv::test::ReadStateDump(state);
  ASSERT_FALSE(d.field.empty()) << r.output;
  EXPECT_EQ(kv::runtime::load_u32le(d.field, 384 + 0x200).value_or(0), 77u);
  EXPECT_NE(d.field[2240 + 700 / 8] & (1 << (700 % 8)), 0);
  EXPECT_EQ(kv::runtime::load_u16le(d.field, 544 + 26).value_or(0), kMap);
  // The control slot the menu kept is back (the opening dump shows the menu's -1 in its place).
  EXPECT_EQ(read_file(opened + "_field_flags.bin").at(16), 0xFF);
  EXPECT_NE(d.field[384 + 16] | d.field[384 + 17] << 8, 0xFFFF);
}

// Map scripts open the shop (with its shop number), the status page and the save page through the camp-menu
// services; each waits for the menu before the next request. The run ends by its frame limit inside the save
// page, which unwinds the nested menu cleanly.
TEST_F(CampRun, MapScriptsOpenTheShopStatusAndSaveKinds) {
  ScriptBuilder script;
  script.sleep(20).page(0xFF, 0x6D, {3}).page(0xFF, 0x7A, {0}).page(0xFF, 0x69).ret();
  write_disc(script);
  const auto r = run("--frames 300 --map " + std::to_string(kMap) +
                         " --input 80:circle,84:none,140:circle,144:none,200:circle,204:none",
                     "KV_TRACE=1");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const std::size_t shop = r.output.find("camp_menu_open kind 2 at");
  const std::size_t status = r.output.find("camp_menu_open kind 4 at");
  const std::size_t save = r.output.find("camp_menu_open kind 5 at");
  ASSERT_NE(shop, std::string::npos) << r.output;
  ASSERT_NE(status, std::string::npos) << r.output;
  ASSERT_NE(save, std::string::npos) << r.output;
  EXPECT_LT(shop, status);
  EXPECT_LT(status, save);
  EXPECT_EQ(count_of(r.output, "camp_menu_closed at"), 2) << r.output;
  EXPECT_EQ(r.output.find("is not ported yet"), std::string::npos) << r.output;
}

// ---- Runs added by the page helpers (each in its own marked section) ----

// ---- Equipment page (helper "equip") ----

// The main menu's Equipment command, member 1, slot 0: the picker's second row is the sword the script gave
// twice; after the menu closes the dump shows it worn, one left in the inventory (a valid check byte) and the
// status record's derived values recomputed (effective and final values of the five total fields = base).
TEST_F(CampRun, EquipmentChangedThroughTheMenuShowsInTheDumpAfterwards) {
  constexpr int kSword = 50;
  camp.items.item(kSword).mask(0x0FFF).type(1).atk(40);
  // The equipment page's file pair: its menu program and page graphics.
  camp.field.entries[3012] = kv::test::BuildSlzBlock(1, camp.programs[0].bytes());
  camp.field.entries[3013] = kv::test::BuildSlzBlock(1, camp.screen.page_graphics);
  ScriptBuilder script;
  script.page(0xFF, 0x60, {kSword}).page(0xFF, 0x60, {kSword}).sleep(600).ret();
  write_disc(script);
  std::filesystem::create_directories(dir.path() / "out");
  const std::string closed = (dir.path() / "out" / "e").string();
  const auto r = run("--frames 520 --map " + std::to_string(kMap) +
                         " --input 40:triangle,42:none,110:down,112:none,130:down,132:none,150:cross,152:none,"
                         "180:cross,182:none,260:cross,262:none,290:down,292:none,320:cross,322:none,"
                         "360:circle,362:none,420:circle,422:none",
                     "KV_TRACE=1 KV_MENU_DUMP=" + ShellQuote(closed));
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(count_of(r.output, "camp_menu_closed at"), 1) << r.output;
  EXPECT_EQ(r.output.find("ERROR ReduceGetItemData"), std::string::npos) << r.output;

  const Bytes inventory = read_file(closed + "_inventory.bin");
  const Bytes records = read_file(closed + "_records.bin");
  const Bytes party = read_file(closed + "_party.bin");
  ASSERT_EQ(inventory.size(), 3112u) << r.output;
  ASSERT_EQ(records.size(), 1664u);
  ASSERT_EQ(party.size(), 768u);
  // Entry 0: the sword, count 2 - 1 = 1 (id bits 0-9, count bits 10-14), with a valid check byte.
  const std::uint16_t entry = kv::runtime::load_u16le(inventory, 0).value_or(0);
  EXPECT_EQ(entry & 0x7FFF, (1 << 10) | kSword) << r.output;
  EXPECT_TRUE(kv::game::ap::inventory_check_valid(entry, 0, inventory[2084]));
  // Member slot 0's stats record: the sword in equipment slot 0 (u16 at 12), the choice flag (bit 0 at 58).
  EXPECT_EQ(kv::runtime::load_u16le(records, 12).value_or(0), kSword);
  EXPECT_EQ(records[58] & 1, 1);
  // The five total fields of the status record (3-7 at 42, 48, 54, 60, 66): base, effective, final equal.
  for (std::size_t f : {42u, 48u, 54u, 60u, 66u}) {
    const int base = kv::runtime::load_u16le(party, f).value_or(0);
    EXPECT_EQ(kv::runtime::load_u16le(party, f + 2).value_or(0), base) << f;
  }
}

// ---- Shop page runs (helper "shop") ----

// A map script gives three of item 40 and opens shop 3 (items 41 and 42). The scripted pad (cross confirms,
// circle cancels in a new game) buys two of item 41, goes back to the root menu, sells all three of item 40,
// goes back and settles both lists from the root menu; the menu closes. The dumps taken when the menu opened and
// after it closed show the money and the inventory as worked out by hand: +3 x 500 - 2 x 300.
TEST_F(CampRun, ShopKindBuysAndSellsThroughTheScriptedPad) {
  camp.shop_list(3, {41, 42});
  camp.items.item(40).price(1000).sell(50);  // sells at 500
  camp.items.item(41).price(300).sell(50);   // buys at 300
  camp.items.item(42).price(120).sell(50);
  ScriptBuilder script;
  script.sleep(20).page(0xFF, 0x60, {40}).page(0xFF, 0x60, {40}).page(0xFF, 0x60, {40});
  script.page(0xFF, 0x6D, {3}).ret();
  write_disc(script);

  // The shop reads its item data after the loader's idle delay; the presses start once the lists are there.
  std::string input;
  int frame = 300;
  for (const char* button :
       {"cross", "right", "right", "circle", "right", "cross", "right", "right", "right", "circle", "right", "cross"}) {
    input += std::to_string(frame) + ":" + button + "," + std::to_string(frame + 2) + ":none,";
    frame += 14;
  }
  input.pop_back();
  std::filesystem::create_directories(dir.path() / "out");
  const std::string opened = (dir.path() / "out" / "o").string();
  const std::string closed = (dir.path() / "out" / "c").string();
  const auto r = run("--frames 600 --map " + std::to_string(kMap) + " --input " + input,
                     "KV_TRACE=1 KV_MENU_DUMP_OPEN=" + ShellQuote(opened) + " KV_MENU_DUMP=" + ShellQuote(closed));
  ASSERT_EQ(r.exit_code, 0) << r.output;
  ASSERT_EQ(count_of(r.output, "camp_menu_open kind 2 at"), 1) << r.output;
  ASSERT_EQ(count_of(r.output, "camp_menu_closed at"), 1) << r.output;

  const Bytes config_before = read_file(opened + "_config.bin");
  const Bytes config_after = read_file(closed + "_config.bin");
  const Bytes inventory_before = read_file(opened + "_inventory.bin");
  const Bytes inventory_after = read_file(closed + "_inventory.bin");
  ASSERT_EQ(config_after.size(), 672u);
  ASSERT_EQ(inventory_after.size(), 3112u);
  const std::uint32_t money = kv::runtime::load_u32le(config_before, 24).value_or(0);
  EXPECT_EQ(kv::runtime::load_u32le(config_after, 24).value_or(0), money + 3 * 500 - 2 * 300);
  // The inventory's item counts (id bits 0-9, count bits 10-14) before and after.
  const auto count = [](const Bytes& inventory, int item) {
    int n = 0;
    for (std::size_t i = 0; i < 1024; ++i) {
      const std::uint16_t e = kv::runtime::load_u16le(inventory, 2 * i).value_or(0);
      if ((e & 0x3FF) == item) n += (e >> 10) & 0x1F;
    }
    return n;
  };
  EXPECT_EQ(count(inventory_before, 40), 3);
  EXPECT_EQ(count(inventory_after, 40), 0);
  EXPECT_EQ(count(inventory_after, 41), count(inventory_before, 41) + 2);
  EXPECT_EQ(count(inventory_after, 42), count(inventory_before, 42));
}

}  // namespace
