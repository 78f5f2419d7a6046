// Whole-program runs of the camp menu: korvane started on a CampMenuDisc fixture map opens the menu from the
// menu button and from map scripts, runs it inside one field frame, and puts the field back afterwards; the
// developer dumps, pokes and the random-generator preset act around it. Page helpers add their runs in their own
// marked sections below.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "disc/release.h"
#include "game/ap/item_check.h"
#include "game/field/core/field_context.h"
#include "runtime/base/bytes.h"
#include "tests/support/ap/seed_builder.h"
#include "tests/support/card_builder.h"
#include "tests/support/field/field_builder.h"
#include "tests/support/field/korvane_capture.h"
#include "tests/support/menu/camp_builder.h"
#include "tests/support/menu/graphics_block_builder.h"
#include "tests/support/menu/save_block_builder.h"
#include "tests/support/reference_rng.h"
#include "tests/support/shell.h"
#include "tests/support/slz_encoder.h"
#include "tests/support/temp_dir.h"
#include "tests/support/title/title_builder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using kv::test::ScriptBuilder;
using kv::test::ShellQuote;

using kv::test::kCampRunMap;
using kv::test::kItemUsableOnField;
using kv::test::kItemUsageByte;
// Item record byte the item use reads besides the usage bits: the percentage of a restore.
constexpr std::size_t kItemPercent = 25;


using kv::test::CountOf;
using kv::test::KorvanePresses;
using kv::test::KorvaneTaps;
using kv::test::read_file;

// Inventory entry i of a dump's inventory section, and whether its check byte (at 2084 + i) fits it.
std::uint16_t entry_of(const Bytes& inventory, std::size_t i) {
  return kv::runtime::load_u16le(inventory, 2 * i).value_or(0);
}
bool check_fits(const Bytes& inventory, std::size_t i) {
  return 2084 + i < inventory.size() && kv::game::ap::inventory_check_valid(
                                            entry_of(inventory, i), static_cast<std::uint32_t>(i), inventory[2084 + i]);
}

// A camp-menu disc on map 5 (CampRunTest: write_disc, run).
class CampRun : public kv::test::CampRunTest {};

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
  const auto r =
      run("--frames 330 --map " + std::to_string(kCampRunMap) +
              " --input 30:triangle,32:none,90:circle,94:none,150:triangle,152:none,210:circle,214:none",
          "KV_TRACE=1 KV_MENU_POKE=" + ShellQuote("var=64:1234,flag=700") + " KV_MENU_DUMP=" + ShellQuote(closed) +
              " KV_MENU_DUMP_OPEN=" + ShellQuote(opened) + " KV_MENU_RNG=" + ShellQuote(preset.string()) +
              " KV_STATE_DUMP=" + ShellQuote("320:" + state.string()));
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(CountOf(r.output, "camp_menu_open kind 0 at"), 2) << r.output;
  EXPECT_EQ(CountOf(r.output, "camp_menu_closed at"), 2) << r.output;
  EXPECT_EQ(CountOf(r.output, "[menu] poke var=64:1234"), 1) << r.output;
  EXPECT_EQ(CountOf(r.output, "[menu] poke flag=700"), 1) << r.output;

  // The dump after the (second) menu: every section at its size; the poked global in the script globals.
  struct Section {
    const char* name;
    std::size_t size;
  };
  for (const Section s :
       {Section{"config", 672}, Section{"inventory", 3112}, Section{"party", 768}, Section{"records", 1664},
        Section{"game_state", 672}, Section{"field_flags", 160}, Section{"rng", 228}}) {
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
  EXPECT_EQ(kv::runtime::load_u16le(d.field, 544 + 26).value_or(0), kCampRunMap);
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
  const auto r = run("--frames 300 --map " + std::to_string(kCampRunMap) +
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
  EXPECT_EQ(CountOf(r.output, "camp_menu_closed at"), 2) << r.output;
  EXPECT_EQ(r.output.find("is not ported yet"), std::string::npos) << r.output;
}

// An Archipelago seed with the bench option: KV_BENCH puts characters 5 and 9 on the bench at the first join (the
// map script's join of character 2). The main menu then reads the sprite packs of the members whose sprites the
// field's sprite packs do not hold: characters 1 and 2 have their faces in the field's party pack (entry 3111),
// 5 and 9 make the mask bits 4 and 8 = 0x110, so the packs are entry 3111 + 2 x ((0x110 >> 2) & 31) = 3119 and
// entry 3175 + (0x110 >> 7) = 3177. Without the seed nothing is read.
TEST_F(CampRun, TheMainMenuReadsTheSpritePacksOfBenchMembers) {
  camp.legible_menus();
  camp.field.entries[3119] =
      kv::test::BuildSlzBlock(1, kv::test::BuildGraphicsBlock({{kv::test::MakeGraphicsEntry(4, 3, {3})}}));
  camp.field.entries[3177] =
      kv::test::BuildSlzBlock(1, kv::test::BuildGraphicsBlock({{kv::test::MakeGraphicsEntry(8, 3, {3})}}));
  ScriptBuilder script;
  script.ext(0xAE, {1}).ext(0x84, {}).sleep(2000).ret();  // character 2 joins; control to the leader
  write_disc(script);
  kv::test::SeedBuilder seed(4);
  // The bench needs the open party rules and the open world (or the hub).
  seed.typical().remove("start").option("world_mode", kv::game::ap::Json::from_string("open_world"));
  seed.option("party_rules", kv::game::ap::Json::from_string("open"));
  const std::filesystem::path seed_file = dir.path() / "game.apav2";
  kv::test::write_file(seed_file, seed.text());
  const std::string args = "--frames 200 --map " + std::to_string(kCampRunMap) + " --input " +
                           KorvaneTaps({{60, "triangle"}, {140, "circle"}});
  const std::string env = "KV_AP_SERVER= KV_HEROSLOT_ORDER= KV_TRACE=1";

  const auto benched = run("--ap-seed " + ShellQuote(seed_file.string()) + " " + args, env + " KV_BENCH=5,9");
  ASSERT_EQ(benched.exit_code, 0) << benched.output;
  ASSERT_EQ(CountOf(benched.output, "camp_menu_open kind 0 at"), 1) << benched.output;
  EXPECT_EQ(CountOf(benched.output, "[menu] bench: member sprites 0x110 from the disc (2 packs)\n"), 1)
      << benched.output;

  const auto plain = run(args, env);
  ASSERT_EQ(plain.exit_code, 0) << plain.output;
  ASSERT_EQ(CountOf(plain.output, "camp_menu_open kind 0 at"), 1) << plain.output;
  EXPECT_EQ(plain.output.find("[menu] bench:"), std::string::npos) << plain.output;
}

// A main menu whose resource set (entries 2980-2983) cannot be read: the read is given up after five failed
// attempts, reported once, and the menu opens over a zero-filled set, so cancel closes it and the field walks on;
// the second press opens it again (asserts the recorded behaviour: the field does not wait in state 3 for ever).
TEST_F(CampRun, AMainMenuWhoseSetCannotBeReadStillOpensAndCloses) {
  camp.field.cut_short[2980] = 1;
  write_disc(leader_script());
  const auto r = run("--frames 330 --map " + std::to_string(kCampRunMap) + " --input " +
                         KorvaneTaps({{30, "triangle"}, {90, "circle"}, {150, "triangle"}, {210, "circle"}}),
                     "KV_TRACE=1");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(CountOf(r.output, "camp_menu_open kind 0 at"), 2) << r.output;
  EXPECT_EQ(CountOf(r.output, "camp_menu_closed at"), 2) << r.output;
  EXPECT_EQ(
      CountOf(r.output, "[port] menu: the camp menu's resource set 2980 cannot be read; the menu opens without it"), 1)
      << r.output;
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
  // Control goes to the leader first (ext 0x84): the menu button is refused while a script holds it.
  script.ext(0x84, {}).page(0xFF, 0x60, {kSword}).page(0xFF, 0x60, {kSword}).sleep(600).ret();
  write_disc(script);
  std::filesystem::create_directories(dir.path() / "out");
  const std::string closed = (dir.path() / "out" / "e").string();
  const auto r = run("--frames 520 --map " + std::to_string(kCampRunMap) +
                         " --input 40:triangle,42:none,110:down,112:none,130:down,132:none,150:cross,152:none,"
                         "180:cross,182:none,260:cross,262:none,290:down,292:none,320:cross,322:none,"
                         "360:circle,362:none,420:circle,422:none",
                     "KV_TRACE=1 KV_MENU_DUMP=" + ShellQuote(closed));
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(CountOf(r.output, "camp_menu_closed at"), 1) << r.output;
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
  EXPECT_EQ(kv::runtime::load_u16le(records, 12).value_or(0), kSword) << r.output;
  EXPECT_EQ(records[58] & 1, 1);
  // The five total fields of the status record (3-7 at 42, 48, 54, 60, 66): base, effective, final equal.
  for (std::size_t f : {42u, 48u, 54u, 60u, 66u}) {
    const int base = kv::runtime::load_u16le(party, f).value_or(0);
    EXPECT_EQ(kv::runtime::load_u16le(party, f + 2).value_or(0), base) << f;
  }
}

// ---- Items page, sorting and item use (helper "campint1") ----

// Items 20 (swaps HP and MP, effect 42), 21 (restores byte 25 = 50 % of the maximum HP, effect 1) and 22 (not
// usable), given in that order. The scripted pad opens Items from the root menu, opens the commands with the
// third button and sorts by value (kind 6: key 1,000,000,000 - price x byte 45 / 100, so 22 (1000), 21 (300),
// 20 (100)); then uses 20 and one of the two 21 on member slot 0. New-game member 1 starts with HP 130 of 130
// and MP 20 of 20: the swap makes HP := MP = 20 and MP := HP = 130 cut to the maximum MP 20; the restore adds
// 50 x 130 / 100 = 65, so HP 85. The dump after the menu shows 22 then 21 (one left) with fresh check bytes, the
// emptied slot and the new HP. The three items' model files are on the disc: the viewer finds each and the
// page shows its picture without a report.
TEST_F(CampRun, ItemsAreSortedByValueAndUsedOnAMember) {
  camp.items.item(20).price(100).sell(100).effect(42).byte(kItemUsageByte, kItemUsableOnField);
  camp.items.item(21).price(300).sell(100).effect(1).byte(kItemPercent, 50).byte(kItemUsageByte, kItemUsableOnField);
  camp.items.item(22).price(1000).sell(100);
  for (int item : {20, 21, 22}) camp.item_model(item, kv::test::BuildCampItemModelFile(16, 8));
  ScriptBuilder script;
  script.ext(0x84, {}).page(0xFF, 0x60, {20}).page(0xFF, 0x60, {21}).page(0xFF, 0x60, {21}).page(0xFF, 0x60, {22});
  script.sleep(900).ret();
  write_disc(script);

  std::filesystem::create_directories(dir.path() / "out");
  const std::string opened = (dir.path() / "out" / "o").string();
  const std::string closed = (dir.path() / "out" / "c").string();
  // Root: down to Items, confirm. Items page: the third button (triangle in a new game's assignment) opens the
  // commands; right six times to sort kind 6, confirm, cancel the commands; down to slot 2 (item 20), confirm,
  // confirm member 0, cancel; up and right to slot 1 (item 21), confirm, confirm member 0; then, further apart
  // (a closing dialog takes a moment), cancel the dialog, the page and the root menu.
  const std::string input =
      "40:triangle,42:none," +
      KorvanePresses(100, 20, {"down",  "wait",  "cross", "wait",   "wait",  "wait",  "wait",  "triangle",
                               "right", "right", "right", "right",  "right", "right", "cross", "circle",
                               "down",  "cross", "cross", "circle", "up",    "right", "cross", "cross"}) +
      "," + KorvanePresses(660, 40, {"circle", "circle", "circle"});
  const auto r = run("--frames 820 --map " + std::to_string(kCampRunMap) + " --input " + input,
                     "KV_TRACE=1 KV_MENU_DUMP_OPEN=" + ShellQuote(opened) + " KV_MENU_DUMP=" + ShellQuote(closed));
  ASSERT_EQ(r.exit_code, 0) << r.output;
  ASSERT_EQ(CountOf(r.output, "camp_menu_closed at"), 1) << r.output;
  EXPECT_EQ(r.output.find("ERROR ReduceGetItemData"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("item model"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("item picture"), std::string::npos) << r.output;

  const Bytes party_before = read_file(opened + "_party.bin");
  const Bytes party = read_file(closed + "_party.bin");
  const Bytes inventory_before = read_file(opened + "_inventory.bin");
  const Bytes inventory = read_file(closed + "_inventory.bin");
  ASSERT_EQ(party_before.size(), 768u) << r.output;
  ASSERT_EQ(party.size(), 768u) << r.output;
  ASSERT_EQ(inventory.size(), 3112u) << r.output;
  // The fixture's member 1 before the menu: maximum HP and HP 130 (s32 at 24, 28), maximum MP and MP 20 (s16 at
  // 34, 36); the items in the order given.
  EXPECT_EQ(kv::runtime::load_u32le(party_before, 24).value_or(0), 130u);
  EXPECT_EQ(kv::runtime::load_u32le(party_before, 28).value_or(0), 130u);
  EXPECT_EQ(kv::runtime::load_u16le(party_before, 34).value_or(0), 20u);
  EXPECT_EQ(kv::runtime::load_u16le(party_before, 36).value_or(0), 20u);
  EXPECT_EQ(entry_of(inventory_before, 0) & 0x7FFF, (1 << 10) | 20);
  EXPECT_EQ(entry_of(inventory_before, 1) & 0x7FFF, (2 << 10) | 21);
  EXPECT_EQ(entry_of(inventory_before, 2) & 0x7FFF, (1 << 10) | 22);

  // After: HP 85 of 130, MP 20 of 20.
  EXPECT_EQ(kv::runtime::load_u32le(party, 24).value_or(0), 130u);
  EXPECT_EQ(kv::runtime::load_u32le(party, 28).value_or(0), 85u) << r.output;
  EXPECT_EQ(kv::runtime::load_u16le(party, 34).value_or(0), 20u);
  EXPECT_EQ(kv::runtime::load_u16le(party, 36).value_or(0), 20u);
  // Sorted by value, 20 used up, one 21 left; every written entry with a check byte that fits it.
  EXPECT_EQ(entry_of(inventory, 0) & 0x7FFF, (1 << 10) | 22) << r.output;
  EXPECT_EQ(entry_of(inventory, 1) & 0x7FFF, (1 << 10) | 21) << r.output;
  EXPECT_EQ(entry_of(inventory, 2), 0u);
  for (std::size_t i : {0u, 1u, 2u}) EXPECT_TRUE(check_fits(inventory, i)) << i;
}

using kv::test::ReferenceRng;

// Item 23 gives one random item (effect 21): the use draws rng_below(1023) + 1 until an item of rank 30 or more
// comes up. Items 101-140 have rank 30, items 1-100 rank 29 (just below). KV_MENU_RNG presets the generator as
// the menu opens; nothing else in the menu draws before the use, so the item is the first draw of the reference
// that lands in 101-140. It is added (with the inventory mark bit) in the first free entry, 1, which draws one
// check-byte salt; taking the last 23 from entry 0 draws another. Two runs give the same dump, and its generator
// state is the reference's after those draws.
TEST_F(CampRun, RandomItemFollowsTheGeneratorPreset) {
  camp.items.item(23).effect(21).byte(kItemUsageByte, kItemUsableOnField);
  for (int item = 1; item <= 140; ++item) camp.item_rank(item, item > 100 ? 30 : 29);
  ScriptBuilder script;
  script.ext(0x84, {}).page(0xFF, 0x60, {23}).sleep(600).ret();
  write_disc(script);

  Bytes preset;
  for (std::uint32_t i = 0; i < 57; ++i) {
    const std::uint32_t w = i == 0 ? 40 : (0x9E3779B9u * i) ^ 0x5BD1E995u;
    for (int b = 0; b < 4; ++b) preset.push_back(static_cast<std::uint8_t>(w >> (8 * b)));
  }
  const auto preset_path = dir.path() / "preset_rng.bin";
  {
    std::ofstream out(preset_path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(preset.data()), static_cast<std::streamsize>(preset.size()));
  }
  ReferenceRng reference(preset);
  int drawn = 0;
  for (int draws = 0; draws < 4096 && drawn == 0; ++draws) {
    const int candidate = static_cast<int>(reference.next() % 1023) + 1;
    if (candidate >= 101 && candidate <= 140) drawn = candidate;
  }
  ASSERT_NE(drawn, 0);
  reference.next();  // the check-byte salt of the added entry
  reference.next();  // the check-byte salt of the emptied entry 0

  std::filesystem::create_directories(dir.path() / "out");
  const std::string input =
      "40:triangle,42:none," + KorvanePresses(100, 40, {"down", "cross", "wait", "cross", "circle", "circle"});
  Bytes inventories[2];
  Bytes generators[2];
  for (int k = 0; k < 2; ++k) {
    const std::string closed = (dir.path() / "out" / ("c" + std::to_string(k))).string();
    const auto r =
        run("--frames 420 --map " + std::to_string(kCampRunMap) + " --input " + input,
            "KV_TRACE=1 KV_MENU_RNG=" + ShellQuote(preset_path.string()) + " KV_MENU_DUMP=" + ShellQuote(closed));
    ASSERT_EQ(r.exit_code, 0) << r.output;
    ASSERT_EQ(CountOf(r.output, "camp_menu_closed at"), 1) << r.output;
    EXPECT_EQ(r.output.find("no random item given"), std::string::npos) << r.output;
    inventories[k] = read_file(closed + "_inventory.bin");
    generators[k] = read_file(closed + "_rng.bin");
    ASSERT_EQ(inventories[k].size(), 3112u) << r.output;
  }
  EXPECT_EQ(inventories[0], inventories[1]);
  EXPECT_EQ(generators[0], generators[1]);
  EXPECT_EQ(entry_of(inventories[0], 0), 0u);
  EXPECT_EQ(entry_of(inventories[0], 1), 0x8000u | (1u << 10) | static_cast<std::uint32_t>(drawn)) << drawn;
  EXPECT_TRUE(check_fits(inventories[0], 0));
  EXPECT_TRUE(check_fits(inventories[0], 1));
  EXPECT_EQ(generators[0], reference.file());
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
  const auto r = run("--frames 600 --map " + std::to_string(kCampRunMap) + " --input " + input,
                     "KV_TRACE=1 KV_MENU_DUMP_OPEN=" + ShellQuote(opened) + " KV_MENU_DUMP=" + ShellQuote(closed));
  ASSERT_EQ(r.exit_code, 0) << r.output;
  ASSERT_EQ(CountOf(r.output, "camp_menu_open kind 2 at"), 1) << r.output;
  ASSERT_EQ(CountOf(r.output, "camp_menu_closed at"), 1) << r.output;

  const Bytes config_before = read_file(opened + "_config.bin");
  const Bytes config_after = read_file(closed + "_config.bin");
  const Bytes inventory_before = read_file(opened + "_inventory.bin");
  const Bytes inventory_after = read_file(closed + "_inventory.bin");
  ASSERT_EQ(config_after.size(), 672u);
  ASSERT_EQ(inventory_after.size(), 3112u);
  const std::uint32_t money = kv::runtime::load_u32le(config_before, 24).value_or(0);
  EXPECT_EQ(kv::runtime::load_u32le(config_after, 24).value_or(0), money + 3 * 500 - 2 * 300);
  EXPECT_EQ(kv::test::ItemCount(inventory_before, 40), 3);
  EXPECT_EQ(kv::test::ItemCount(inventory_after, 40), 0);
  EXPECT_EQ(kv::test::ItemCount(inventory_after, 41), kv::test::ItemCount(inventory_before, 41) + 2);
  EXPECT_EQ(kv::test::ItemCount(inventory_after, 42), kv::test::ItemCount(inventory_before, 42));
}

// ---- Saving from the main menu and loading it back (helper "campint2") ----

// The first save file of the game on a card image (numbers 1-15); empty when there is none.
Bytes FirstSaveOnCard(const Bytes& card) {
  const std::string code(kv::disc::current_release().card_code);
  for (int number = 1; number <= 15; ++number) {
    Bytes file = kv::test::ReadCardFile(card, kv::test::CardSaveName(code, number));
    if (!file.empty()) return file;
  }
  return {};
}

// KV_SAVE_ANYWHERE=1 lets the main menu's Data command save on a map without a save point. The first run gives
// items by script, pokes flag 700, opens the menu (triangle), goes up to Data (the cursor wraps), chooses Save,
// card 1, its first free row and "yes", then backs out; the save on the card is accepted by the independent
// reader and holds the live blocks (compared with the dumps around the menu). The second run loads it from the
// title with KV_LOAD_SAVE: the field's first frame has the saved blocks again. A third run without the variable
// saves nothing.
TEST_F(CampRun, SaveAnywhereWritesASaveThroughTheDataCommandThatLoadsBackToTheSameState) {
  ScriptBuilder script;
  script.ext(0x84, {}).page(0xFF, 0x60, {40}).page(0xFF, 0x60, {40}).page(0xFF, 0x60, {41}).ret();
  camp.field.maps[kCampRunMap] = kv::test::MapEntryBuilder().script(script).bytes();
  cue = kv::test::WriteCampTitleDisc(camp, dir.path() / "disc");
  const auto card = dir.path() / "card1.mcd";
  kv::test::write_file(card, kv::test::BuildCardImage());

  std::filesystem::create_directories(dir.path() / "out");
  const std::string opened = (dir.path() / "out" / "o").string();
  const std::string closed = (dir.path() / "out" / "c").string();
  // Open, Data, Save, card 1, first free row, yes; then back out of the list, the card choice, the root menu.
  const std::vector<std::pair<int, std::string>> presses = {
      {40, "triangle"}, {110, "up"},     {140, "cross"},  {170, "cross"},  {260, "cross"}, {320, "cross"},
      {380, "cross"},   {520, "circle"}, {560, "circle"}, {600, "circle"}, {640, "circle"}};
  const std::string input = KorvaneTaps(presses);
  const auto first =
      run("--frames 720 --map " + std::to_string(kCampRunMap) + " --memcard1 " + ShellQuote(card.string()) +
              " --input " + input,
          "KV_TRACE=1 KV_LOAD_SAVE= KV_SAVE_ANYWHERE=1 KV_MENU_POKE=flag=700 KV_MENU_DUMP_OPEN=" + ShellQuote(opened) +
              " KV_MENU_DUMP=" + ShellQuote(closed));
  ASSERT_EQ(first.exit_code, 0) << first.output;
  EXPECT_EQ(CountOf(first.output, "camp_menu_open kind 0 at"), 1) << first.output;
  EXPECT_EQ(CountOf(first.output, "camp_menu_closed at"), 1) << first.output;
  for (const char* report : {"Sanitizer", "runtime error:", "ERROR ReduceGetItemData"})
    EXPECT_EQ(first.output.find(report), std::string::npos) << report << "\n" << first.output;

  const Bytes file = FirstSaveOnCard(read_file(card));
  ASSERT_EQ(file.size(), 8192u) << first.output;
  const kv::test::SaveBlockContents back = kv::test::ReadSaveBlock(file);
  ASSERT_EQ(back.error, "");
  EXPECT_EQ(back.identity, kv::test::kFixtureSaveIdentity);
  EXPECT_EQ(back.serial, 1) << "the first save on a card without saves";

  // The saved blocks are the live ones: the header with the save counter (u32 at 36) grown by one, which the
  // field keeps, and the last-used entry of card 0 (u32 at 408) set to row 0 + 1 after the write.
  const Bytes header_open = read_file(opened + "_config.bin");
  const Bytes header_closed = read_file(closed + "_config.bin");
  ASSERT_EQ(header_closed.size(), 672u);
  ASSERT_EQ(back.header.size(), 672u);
  EXPECT_EQ(kv::runtime::load_u32le(back.header, 36).value_or(0),
            kv::runtime::load_u32le(header_open, 36).value_or(0) + 1);
  Bytes header = back.header;
  header[408] = 1;
  EXPECT_EQ(header_closed, header);
  EXPECT_EQ(back.status, read_file(closed + "_party.bin"));
  EXPECT_EQ(back.stats, read_file(closed + "_records.bin"));
  // The packed state carries zero check bytes; the items the script gave are in it.
  Bytes inventory = read_file(closed + "_inventory.bin");
  ASSERT_EQ(inventory.size(), 3112u);
  std::fill_n(inventory.begin() + kv::test::kSaveCheckBytesAt, kv::test::kSaveCheckBytesCount, 0);
  EXPECT_EQ(back.game_state, inventory);
  EXPECT_EQ(kv::runtime::load_u16le(back.game_state, 0).value_or(0) & 0x7FFF, (2 << 10) | 40);
  EXPECT_EQ(kv::runtime::load_u16le(back.game_state, 2).value_or(0) & 0x7FFF, (1 << 10) | 41);
  // The position block: the leader record on the fixture map, the flag bits with the poked flag 700.
  EXPECT_EQ(kv::runtime::load_u16le(back.position, 26).value_or(0), kCampRunMap);
  EXPECT_NE(back.position[672 + 700 / 8] & (1 << (700 % 8)), 0);

  // The second run loads row 0 of card 1 from the title.
  const auto state = dir.path() / "loaded.bin";
  const auto second = run("--frames 400 --memcard1 " + ShellQuote(card.string()),
                          "KV_TRACE=1 KV_LOAD_SAVE=0 KV_STATE_DUMP=" + ShellQuote("1:" + state.string()));
  ASSERT_EQ(second.exit_code, 0) << second.output;
  EXPECT_EQ(second.output.find("KV_LOAD_SAVE: no valid save"), std::string::npos) << second.output;
  const kv::test::StateDump d = kv::test::ReadStateDump(state);
  ASSERT_FALSE(d.header.empty()) << second.output;
  // Block 2: the saved header but for the bytes the field's entry sets and the last-used entries the load writes
  // (row 0 + 1 on card 0, none on card 1).
  header = back.header;
  header[408] = 1;
  for (const std::size_t at : {kv::game::field::header::kFieldEntryWord, kv::game::field::header::kFieldEntryWord + 1})
    header[at] = d.header[at];
  EXPECT_EQ(d.header, header);
  EXPECT_EQ(d.status, back.status);
  EXPECT_EQ(d.stats, back.stats);
  // Block 6: the saved entries with every check byte drawn afresh and valid.
  inventory = d.inventory;
  for (int i = 0; i < 1024; ++i) {
    const std::uint16_t entry = kv::runtime::load_u16le(inventory, 2 * static_cast<std::size_t>(i)).value_or(0);
    ASSERT_TRUE(kv::game::ap::inventory_check_valid(entry, i, inventory[2084 + static_cast<std::size_t>(i)])) << i;
  }
  std::fill_n(inventory.begin() + kv::test::kSaveCheckBytesAt, kv::test::kSaveCheckBytesCount, 0);
  EXPECT_EQ(inventory, back.game_state);
  // Block 9: the saved leader record (but for the map music word, which the field's entry maps to a song) and
  // the saved flag bits.
  Bytes leader(back.position.begin(), back.position.begin() + 672);
  const std::size_t music = kv::game::field::leader::kMapMusic;
  leader[music] = d.field[544 + music];
  leader[music + 1] = d.field[544 + music + 1];
  EXPECT_EQ(Bytes(d.field.begin() + 544, d.field.begin() + 544 + 672), leader);
  EXPECT_EQ(Bytes(d.field.begin() + 2240, d.field.begin() + 2240 + 368),
            Bytes(back.position.begin() + 672, back.position.begin() + 672 + 368));

  // A value of KV_SAVE_ANYWHERE that does not begin with "1" leaves the normal rule: away from a save point the
  // same presses save nothing.
  const auto blank = dir.path() / "card_blank.mcd";
  kv::test::write_file(blank, kv::test::BuildCardImage());
  const auto refused = run("--frames 720 --map " + std::to_string(kCampRunMap) + " --memcard1 " +
                               ShellQuote(blank.string()) + " --input " + input,
                           "KV_LOAD_SAVE= KV_SAVE_ANYWHERE=0");
  ASSERT_EQ(refused.exit_code, 0) << refused.output;
  EXPECT_TRUE(FirstSaveOnCard(read_file(blank)).empty()) << refused.output;
}

// ---- A save page whose file cannot be read ----

// The save page reads disc file 3026 in the background and takes no card while that read is pending. On a disc
// whose entry 3026 cannot be read, the read is given up after five failed attempts (reported once) and the page
// goes on without the file, so the same presses as above still save (asserts the recorded behaviour: the read is
// not tried again for ever).
TEST_F(CampRun, ASavePageWhoseFileCannotBeReadStillSaves) {
  ScriptBuilder script;
  script.ext(0x84, {}).ret();
  camp.field.maps[kCampRunMap] = kv::test::MapEntryBuilder().script(script).bytes();
  camp.field.cut_short[3026] = 1;
  cue = kv::test::WriteCampTitleDisc(camp, dir.path() / "disc");
  const auto card = dir.path() / "card1.mcd";
  kv::test::write_file(card, kv::test::BuildCardImage());
  // Open, Data, Save, card 1, first free row, yes; then back out of the list, the card choice, the root menu.
  const std::string input = KorvaneTaps({{40, "triangle"},
                                         {110, "up"},
                                         {140, "cross"},
                                         {170, "cross"},
                                         {260, "cross"},
                                         {320, "cross"},
                                         {380, "cross"},
                                         {520, "circle"},
                                         {560, "circle"},
                                         {600, "circle"},
                                         {640, "circle"}});
  const auto r = run("--frames 720 --map " + std::to_string(kCampRunMap) + " --memcard1 " + ShellQuote(card.string()) +
                         " --input " + input,
                     "KV_TRACE=1 KV_LOAD_SAVE= KV_SAVE_ANYWHERE=1");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(CountOf(r.output, "camp_menu_closed at"), 1) << r.output;
  EXPECT_EQ(CountOf(r.output, "[port] menu: background load of entry 3026 failed 5 times; going on without it"), 1)
      << r.output;
  const Bytes file = FirstSaveOnCard(read_file(card));
  ASSERT_EQ(file.size(), 8192u) << r.output;
  EXPECT_EQ(kv::test::ReadSaveBlock(file).error, "");
}

// ---- The save list opened again ----

// A card full of saves (15, one per file row) makes the save list hold the most texts it can: each row's time and
// battle count. Open, Data, Save, card 1; then the list is cancelled and opened again three times, each time after
// the closed list is gone (its close delay is over). Every list must find room for all its texts, as the first
// did: a list that kept its texts after it closed would leave the next one without room. The list on screen
// after the last opening is the first one's, pixel for pixel.
TEST_F(CampRun, TheSaveListOpenedAgainAfterItClosedShowsEveryRowAgain) {
  ScriptBuilder script;
  script.ext(0x84, {}).page(0xFF, 0x60, {40}).ret();
  camp.field.maps[kCampRunMap] = kv::test::MapEntryBuilder().script(script).bytes();
  cue = kv::test::WriteCampTitleDisc(camp, dir.path() / "disc");
  const std::string code(kv::disc::current_release().card_code);
  std::vector<kv::test::CardFileSpec> files;
  for (int n = 1; n <= 15; ++n) {
    files.push_back(kv::test::SeededSaveBlock(static_cast<std::uint8_t>(n)).card_file(code, n));
  }
  const auto card = dir.path() / "card1.mcd";
  kv::test::write_file(card, kv::test::BuildCardImage(files));

  // Each confirm comes 40 vblanks after the cancel before it, long after the closed list's close delay.
  const std::vector<std::pair<int, std::string>> presses = {
      {40, "triangle"}, {110, "up"},    {140, "cross"},  {170, "cross"},  {260, "cross"}, {340, "circle"},
      {380, "cross"},   {440, "circle"}, {480, "cross"}, {540, "circle"}, {580, "cross"}};
  const std::string input = KorvaneTaps(presses);
  const auto captures = dir.path() / "captures";
  const auto r =
      run("--frames 700 --map " + std::to_string(kCampRunMap) + " --memcard1 " + ShellQuote(card.string()) +
              " --input " + input + " --capture " + ShellQuote(captures.string()) + " --capture-frames 330,370,650",
          "KV_TRACE=1 KV_LOAD_SAVE= KV_SAVE_ANYWHERE=1");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(CountOf(r.output, "camp_menu_open kind 0 at"), 1) << r.output;
  for (const char* report : {"CVram::Valloc Error", "Sanitizer", "runtime error:"})
    EXPECT_EQ(r.output.find(report), std::string::npos) << report << "\n" << r.output;

  const auto first = kv::test::ReadCapture(captures, 330);
  const auto closed = kv::test::ReadCapture(captures, 370);
  const auto last = kv::test::ReadCapture(captures, 650);
  ASSERT_TRUE(first.has_value() && closed.has_value() && last.has_value()) << r.output;
  // Pixels that differ in the list's place above the card header (the screen's first 162 lines).
  const auto differing = [](const kv::test::DecodedPng& a, const kv::test::DecodedPng& b) {
    if (a.width != b.width || a.height != b.height) return -1;
    int count = 0;
    for (std::uint32_t y = 0; y < std::min<std::uint32_t>(a.height, 162); ++y) {
      for (std::uint32_t x = 0; x < a.width; ++x) {
        const std::size_t at = static_cast<std::size_t>(y) * a.width + x;
        if (a.pixels[at] != b.pixels[at]) ++count;
      }
    }
    return count;
  };
  // The list is on screen in the first capture (the closed one's place looks otherwise), and the last opening shows
  // it again: a text left without video memory would leave its place different.
  EXPECT_GT(differing(*first, *closed), 0);
  EXPECT_EQ(differing(*first, *last), 0);
}

}  // namespace
