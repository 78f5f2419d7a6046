// Whole-program runs of the camp menu's shop orders, item prizes and results: korvane on a CampMenuDisc fixture
// map orders by mail, sends the courier from the main menu and orders again after the delivery; refuses an order
// of too many lines and a prize the inventory cannot take, each with its own notice; and follows the menu's
// results out into the field (game over, the move to map 704).
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/base/bytes.h"
#include "runtime/base/font5x7.h"
#include "tests/support/field/field_builder.h"
#include "tests/support/field/korvane_capture.h"
#include "tests/support/menu/camp_builder.h"
#include "tests/support/menu/graphics_block_builder.h"
#include "tests/support/reference_rng.h"
#include "tests/support/shell.h"
#include "tests/support/sound_builder.h"
#include "tests/support/state_dump_offsets.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using kv::test::CountOf;
using kv::test::KorvanePresses;
using kv::test::ScriptBuilder;
using kv::test::ShellQuote;

using kv::test::kCampRunMap;
using kv::test::kItemUsableOnField;
using kv::test::kItemUsageByte;
using kv::test::kLeaderRecord;
using kv::test::kMoney;
// Leader record offsets within block 9 (the record starts at byte 544): the ten order words, the return time.
constexpr std::size_t kOrders = kLeaderRecord + 592;
constexpr std::size_t kReturnTime = kLeaderRecord + 660;

std::uint32_t u32_at(const Bytes& b, std::size_t at) { return kv::runtime::load_u32le(b, at).value_or(0); }
std::uint16_t u16_at(const Bytes& b, std::size_t at) { return kv::runtime::load_u16le(b, at).value_or(0); }

class CampFollowUpRun : public kv::test::CampRunTest {};

// Mend: a delivered mail order kept the shop locked for good, behind the "not enough money" notice. Shop 90 (a
// mail-order shop) sells item 41 at 300, delivered one second after the order. A map script opens the shop three
// times. The first visit orders one item 41 (Order, right, confirm, "yes"). The second, before the courier has
// gone, is refused with the pending-order notice and left. The main menu's closing sends the courier (the
// leader record's return time is negative), which comes back once its second has passed and delivers. The third
// visit, after the delivery, orders again: the orders hold the new order, the return time is set again, and the
// money shows two orders paid.
TEST_F(CampFollowUpRun, AMailOrderIsDeliveredAndTheShopTakesTheNextOrder) {
  camp.shop_list(90, {41});
  camp.items.item(41).price(300).sell(50);
  camp.delivery_delays(std::vector<std::int16_t>(9, 1));
  camp.field_program.courier(0, 0, {-1, -1, -1, -1});
  camp.field.entries[4035] = Bytes(64, 0);  // the courier's pack (kind 0)
  camp.field.entries[4034] = Bytes(64, 0);  // the courier's font block
  ScriptBuilder script;
  // Control to the leader, 5000 to spend (ext 0xD4), then the three visits.
  script.ext(0x84, {}).ext(0xD4, {0, kv::test::ScriptArg::wide(5000u)});
  script.sleep(20).page(0xFF, 0x6D, {90}).page(0xFF, 0x6D, {90}).sleep(1300);
  script.page(0xFF, 0x6D, {90}).sleep(3000).ret();
  write_disc(script);

  const std::string input = KorvanePresses(300, 14, {"cross", "right", "cross", "cross"}) + "," +
                            KorvanePresses(600, 30, {"cross", "cross", "circle"}) + ",800:triangle,802:none," +
                            "880:circle,882:none," + KorvanePresses(2150, 14, {"cross", "right", "cross", "cross"});
  const auto opened = dir.path() / "opened.bin";
  const auto delivered = dir.path() / "delivered.bin";
  const auto ordered = dir.path() / "ordered.bin";
  const auto r = run("--frames 2400 --map " + std::to_string(kCampRunMap) + " --input " + input,
                     "KV_TRACE=1 KV_STATE_DUMP=" + ShellQuote("15:" + opened.string() + ",1800:" + delivered.string() +
                                                              ",2380:" + ordered.string()));
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(CountOf(r.output, "camp_menu_open kind 2 at"), 3) << r.output;
  EXPECT_EQ(CountOf(r.output, "camp_menu_open kind 0 at"), 1) << r.output;
  EXPECT_EQ(CountOf(r.output, "[trace] shop_refusal order_pending"), 1) << r.output;
  EXPECT_EQ(CountOf(r.output, "[trace] shop_refusal money"), 0) << r.output;

  const kv::test::StateDump start = kv::test::ReadStateDump(opened);
  const kv::test::StateDump mid = kv::test::ReadStateDump(delivered);
  const kv::test::StateDump end = kv::test::ReadStateDump(ordered);
  ASSERT_EQ(start.header.size(), kv::test::kStateDumpHeader) << r.output;
  ASSERT_EQ(mid.field.size(), kv::test::kStateDumpField) << r.output;
  ASSERT_EQ(end.field.size(), kv::test::kStateDumpField) << r.output;
  const std::uint32_t money = u32_at(start.header, kMoney);

  // Delivered: the item is in the inventory, the return time is back to 0, the order word is still listed.
  EXPECT_EQ(kv::test::ItemCount(mid.inventory, 41), 1) << r.output;
  EXPECT_EQ(u32_at(mid.field, kReturnTime), 0u);
  EXPECT_EQ(u16_at(mid.field, kOrders), 1 * 1024 + 41);
  EXPECT_EQ(u32_at(mid.header, kMoney), money - 300);

  // Ordered again: one order word, a return time not yet sent (negative), the second 300 paid.
  EXPECT_EQ(u16_at(end.field, kOrders), 1 * 1024 + 41);
  EXPECT_EQ(u16_at(end.field, kOrders + 2), 0);
  EXPECT_LT(static_cast<std::int32_t>(u32_at(end.field, kReturnTime)), 0);
  EXPECT_EQ(u32_at(end.header, kMoney), money - 600);
  EXPECT_EQ(kv::test::ItemCount(end.inventory, 41), 1);
}

// Mend: an order of eleven lines was paid in full and only ten were written. Shop 91 lists eleven items at 10
// each; one of every item is chosen and the order confirmed: the shop shows its ten-lines notice (traced) instead
// of the settle question, and when the shop is left nothing is paid and no order is written.
TEST_F(CampFollowUpRun, AnOrderOfElevenLinesIsRefusedAndNothingIsPaid) {
  std::vector<std::uint16_t> list;
  for (int item = 50; item <= 60; ++item) {
    list.push_back(static_cast<std::uint16_t>(item));
    camp.items.item(item).price(10).sell(50);
  }
  camp.shop_list(91, list);
  camp.delivery_delays(std::vector<std::int16_t>(9, 100));
  ScriptBuilder script;
  script.ext(0x84, {}).sleep(20).page(0xFF, 0x6D, {91}).sleep(3000).ret();
  write_disc(script);

  std::vector<std::string> presses = {"cross"};
  for (int i = 0; i < 11; ++i) {
    presses.push_back("right");
    presses.push_back("down");
  }
  for (const char* p : {"cross", "wait", "cross", "circle", "circle"}) presses.push_back(p);
  std::filesystem::create_directories(dir.path() / "out");
  const auto r =
      run("--frames 900 --map " + std::to_string(kCampRunMap) + " --input " + KorvanePresses(300, 14, presses),
          "KV_TRACE=1 KV_MENU_DUMP_OPEN=" + ShellQuote(out("o")) + " KV_MENU_DUMP=" + ShellQuote(out("c")));
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(CountOf(r.output, "camp_menu_closed at"), 1) << r.output;
  EXPECT_EQ(CountOf(r.output, "[trace] shop_refusal too_many_orders"), 1) << r.output;
  EXPECT_NE(r.output.find("[trace] menu_notice Ten kinds of item at most"), std::string::npos) << r.output;
  const Bytes before = dump("o", "config");
  const Bytes after = dump("c", "config");
  const Bytes leader = dump("c", "game_state");
  ASSERT_EQ(after.size(), 672u) << r.output;
  ASSERT_EQ(leader.size(), 672u);
  EXPECT_EQ(u32_at(after, kMoney), u32_at(before, kMoney));
  for (std::size_t k = 0; k < 10; ++k) EXPECT_EQ(u16_at(leader, 592 + 2 * k), 0) << k;
  EXPECT_EQ(u32_at(leader, 660), 0u);
}

using kv::test::ReferenceRng;

// Mend: a random prize that did not fit vanished and the used item was consumed all the same. Item 23 gives one
// random item (effect 21); items 101-140 have the rank the draw needs. With the generator preset as the menu opens,
// the draw is worked out from the reference: its first candidate in 101-140. A map script has given twenty of
// that item beforehand, a full stack, so the prize cannot be stored. The use is refused with the inventory-full
// notice: item 23 stays, the stack stays at twenty, and the generator is left at the preset.
TEST_F(CampFollowUpRun, ARandomPrizeThatDoesNotFitKeepsTheItemAndShowsTheNotice) {
  Bytes preset;
  for (std::uint32_t i = 0; i < 57; ++i) {
    const std::uint32_t w = i == 0 ? 40 : (0x9E3779B9u * i) ^ 0x5BD1E995u;
    for (int b = 0; b < 4; ++b) preset.push_back(static_cast<std::uint8_t>(w >> (8 * b)));
  }
  ReferenceRng reference(preset);
  int drawn = 0;
  for (int draws = 0; draws < 4096 && drawn == 0; ++draws) {
    const int candidate = static_cast<int>(reference.next() % 1023) + 1;
    if (candidate >= 101 && candidate <= 140) drawn = candidate;
  }
  ASSERT_NE(drawn, 0);

  camp.items.item(23).effect(21).byte(kItemUsageByte, kItemUsableOnField);
  for (int item = 1; item <= 140; ++item) camp.item_rank(item, item > 100 ? 30 : 29);
  ScriptBuilder script;
  script.ext(0x84, {}).page(0xFF, 0x60, {23});
  for (int i = 0; i < 20; ++i) script.page(0xFF, 0x60, {drawn});
  script.sleep(900).ret();
  write_disc(script);
  const auto preset_path = dir.path() / "preset_rng.bin";
  {
    std::ofstream file(preset_path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(preset.data()), static_cast<std::streamsize>(preset.size()));
  }

  // Root: down to Items, confirm; confirm on item 23 (slot 0); the notice; confirm it; leave the page and menu.
  const std::string input =
      "60:triangle,62:none," +
      KorvanePresses(120, 40, {"down", "cross", "wait", "cross", "wait", "cross", "circle", "circle"});
  const auto r = run("--frames 560 --map " + std::to_string(kCampRunMap) + " --input " + input,
                     "KV_TRACE=1 KV_MENU_RNG=" + ShellQuote(preset_path.string()) +
                         " KV_MENU_DUMP_OPEN=" + ShellQuote(out("o")) + " KV_MENU_DUMP=" + ShellQuote(out("c")));
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(CountOf(r.output, "camp_menu_closed at"), 1) << r.output;
  EXPECT_EQ(CountOf(r.output, "[trace] menu_notice The inventory is full"), 1) << r.output;
  const Bytes before = dump("o", "inventory");
  const Bytes after = dump("c", "inventory");
  ASSERT_EQ(after.size(), 3112u) << r.output;
  EXPECT_EQ(kv::test::ItemCount(before, 23), 1);
  EXPECT_EQ(kv::test::ItemCount(before, drawn), 20);
  EXPECT_EQ(kv::test::ItemCount(after, 23), 1) << "the item is kept";
  EXPECT_EQ(kv::test::ItemCount(after, drawn), 20);
  EXPECT_EQ(Bytes(after.begin(), after.begin() + 2048), Bytes(before.begin(), before.begin() + 2048));
  EXPECT_EQ(dump("c", "rng"), preset) << "nothing was drawn for good";
}

// Using an item that knocks out (effect 37) the party's only member able to act ends the menu with the game over:
// the dialog and the items page close, and the field starts the game-over sequence (field state 6, then 7).
TEST_F(CampFollowUpRun, AnItemThatKnocksOutTheLastAbleMemberEndsInTheGameOver) {
  camp.items.item(24).effect(37).byte(kItemUsageByte, kItemUsableOnField);
  ScriptBuilder script;
  script.ext(0x84, {}).page(0xFF, 0x60, {24}).sleep(900).ret();
  write_disc(script);
  // Root: down to Items, confirm; confirm on item 24, then on member 0.
  const std::string input =
      "40:triangle,42:none," + KorvanePresses(100, 40, {"down", "cross", "wait", "cross", "cross"});
  const auto r = run("--frames 600 --map " + std::to_string(kCampRunMap) + " --input " + input,
                     "KV_TRACE=1 KV_TRACE_LEADER=10 KV_MENU_DUMP_OPEN=" + ShellQuote(out("o")));
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(CountOf(r.output, "camp_menu_closed at"), 1) << r.output;
  // The party as the menu found it: one member, able to act.
  const Bytes party = dump("o", "party");
  ASSERT_EQ(party.size(), 768u) << r.output;
  int able = 0;
  for (std::size_t slot = 0; slot < 8; ++slot) {
    const auto id = static_cast<std::int16_t>(u16_at(party, 96 * slot));
    if (id > 0 && (party[96 * slot + 2] & 0x07) == 0) ++able;
  }
  ASSERT_EQ(able, 1) << "the fixture's party";
  // The field's state after the menu: the game-over states appear in the leader lines.
  bool game_over = false;
  const std::size_t closed = r.output.find("camp_menu_closed at");
  std::size_t at = closed;
  while ((at = r.output.find("[leader] ", at)) != std::string::npos) {
    const std::size_t end = r.output.find('\n', at);
    const std::vector<long> v = kv::test::TraceNumbers(r.output.substr(at, end - at));
    if (v.size() >= 3 && (v[2] == 6 || v[2] == 7)) game_over = true;
    at = end;
  }
  EXPECT_TRUE(game_over) << r.output;
}

// Mend: a forced encounter whose data could not be requested left the field waiting for the battle for good. Item
// 24 gambles (effect 33) on a map that allows encounters (map data byte 37): KV_MENU_RNG presets the generator
// as the menu opens with index 0 and table word 1 = 77, so the gamble's draw is 77 mod 100 = 77, not below 50,
// and the gamble calls encounter 551 (the leader record's u16 at 612). The main menu closes with the encounter
// and the field starts it (state 33): formation 551's entry, 1405 + 551 = 1956, claims 10,000 sectors, more
// than a resident entry may hold, so its request is refused. The encounter is dropped with one report and the
// field walks on under member 0 to the end of the run: the leader lines after the menu show state 33, then 0
// with control 0 (the second menu's 3 between), the request word is cleared, and the menu button opens the main
// menu again.
TEST_F(CampFollowUpRun, AnEncounterWhoseDataIsRefusedIsDroppedAndTheFieldWalksOn) {
  camp.items.item(24).effect(33).byte(kItemUsageByte, kItemUsableOnField);
  camp.field.cut_short[1956] = 10000;
  ScriptBuilder script;
  script.ext(0x84, {}).page(0xFF, 0x60, {24}).sleep(1200).ret();
  camp.field.maps[kCampRunMap] = kv::test::MapEntryBuilder().script(script).header_u16(36, 0x0100).bytes();
  cue = camp.write(dir.path() / "disc").cue;
  Bytes preset(57 * 4, 0);
  preset[8] = 77;  // table word 1, the first word drawn from index 0
  const auto preset_path = dir.path() / "preset_rng.bin";
  {
    std::ofstream out(preset_path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(preset.data()), static_cast<std::streamsize>(preset.size()));
  }
  // Root: down to Items, confirm; confirm on item 24. Later the menu button again, and circle closes that menu.
  const std::string input = "40:triangle,42:none," + KorvanePresses(100, 40, {"down", "cross", "wait", "cross"}) +
                            ",500:triangle,502:none,580:circle,582:none";
  const auto state = dir.path() / "state.bin";
  const auto r = run("--frames 700 --map " + std::to_string(kCampRunMap) + " --input " + input,
                     "KV_TRACE=1 KV_TRACE_LEADER=10 KV_MENU_RNG=" + ShellQuote(preset_path.string()) +
                         " KV_STATE_DUMP=" + ShellQuote("480:" + state.string()));
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(CountOf(r.output, "camp_menu_open kind 0 at"), 2) << r.output;
  EXPECT_EQ(CountOf(r.output, "the encounter is dropped and play goes on"), 1) << r.output;
  const std::size_t closed = r.output.find("camp_menu_closed at");
  ASSERT_NE(closed, std::string::npos) << r.output;
  // Every leader line after the menu (one each 10 vblanks while the field runs) shows the encounter's start
  // (33), walking (0) or the second menu (3), up to the run's end.
  std::string last;
  for (std::size_t at = closed; (at = r.output.find("[leader] ", at)) != std::string::npos;) {
    const std::size_t end = r.output.find('\n', at);
    last = r.output.substr(at, end - at);
    const std::vector<long> v = kv::test::TraceNumbers(last);
    ASSERT_GE(v.size(), 3u) << last;
    EXPECT_TRUE(v[2] == 33 || v[2] == 0 || v[2] == 3) << last;
    at = end;
  }
  const std::vector<long> v = kv::test::TraceNumbers(last);
  ASSERT_GE(v.size(), 3u) << r.output;
  EXPECT_EQ(v[0], 690) << r.output;
  EXPECT_EQ(v[2], 0) << last;
  EXPECT_NE(last.find(" control 0 "), std::string::npos) << last;
  const kv::test::StateDump d = kv::test::ReadStateDump(state);
  ASSERT_EQ(d.field.size(), kv::test::kStateDumpField) << r.output;
  EXPECT_EQ(u16_at(d.field, kLeaderRecord + 612), 0) << r.output;
}

// A Callways song from the items page. A map script sets script flag 36 (which adds 10 to the field's
// encounter-rate byte, script globals byte 0x84), starts the field music (entry 2641: one track keying a note every
// 8 steps) and gives item 441. In the main menu item 441 plays the song of entry 2715 (kind 10, value 10) over the
// field music: the rate byte becomes 10 - 5 x 10 = -40 while the menu is open. As the main menu closes, the rate
// byte is set from the flags again, 10 x (flag 36 - flag 38) = 10. The song's one track loops four times over a
// wait of 255 steps: 1,020 steps without a note, so no voice is keyed from the song's start for 1,020 driver
// ticks, well past the menu's close; when the song ends by itself the field music is handed back and keys its
// notes again. The driver takes the save and the hand-back within its waits (no Callways report).
TEST_F(CampFollowUpRun, AnItemsSongPlaysOverTheFieldMusicPastTheMenuAndHandsItBack) {
  camp.items.item(441).byte(kItemUsageByte, kItemUsableOnField);
  kv::test::InstrumentSpec instrument;
  instrument.id = 0x4141;
  instrument.zones.push_back(kv::test::ZoneSpec{});
  const Bytes bank = kv::test::BuildBank(0, {instrument}, Bytes(64, 0));
  kv::test::SeqTrackSpec song;
  song.patterns = {{0x8D, 0x8F, 255, 0x8E, 4, 0x80}};
  camp.field.entries[2715] = kv::test::BuildMusicEntry(bank, kv::test::BuildSequence(0x51, 100, {song}));
  kv::test::SeqTrackSpec field_music;
  // Instrument 0x4141, then 255 times: note 60 (wait 8, duration 4, velocity 100).
  field_music.patterns = {{0x83, 0, 0x41, 0x41, 0x8D, 60, 8, 4, 100, 0x8E, 255, 0x80}};
  camp.field.entries[2641] = kv::test::BuildMusicEntry(bank, kv::test::BuildSequence(0xF1, 100, {field_music}));
  ScriptBuilder script;
  script.store(kv::test::ScriptType::kFlag, kv::test::ScriptGlobal(36), 1).ext(0xB8, {2641});
  script.ext(0x84, {}).page(0xFF, 0x60, {441}).sleep(3000).ret();
  write_disc(script);
  // Root: down to Items, confirm; confirm on item 441 (used at once, party-wide); cancel the page and the root.
  const std::string input =
      "40:triangle,42:none," + KorvanePresses(100, 40, {"down", "cross", "wait", "cross", "wait", "circle", "circle"});
  const auto trace = dir.path() / "sound.txt";
  const auto after = dir.path() / "after.bin";
  const auto r = run(
      "--frames 1500 --map " + std::to_string(kCampRunMap) + " --input " + input,
      "KV_TRACE=1 KV_MENU_DUMP_FRAME=200 KV_MENU_DUMP_DELAY=100000 KV_MENU_DUMP=" + ShellQuote(out("m")) +
          " KV_SOUND_TRACE=" + ShellQuote(trace.string()) + " KV_STATE_DUMP=" + ShellQuote("420:" + after.string()));
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(CountOf(r.output, "camp_menu_closed at"), 1) << r.output;
  EXPECT_EQ(r.output.find("Callways:"), std::string::npos) << r.output;
  constexpr std::size_t kRateByte = 0x84;
  const Bytes in_menu = dump("m", "field_flags");
  ASSERT_GT(in_menu.size(), kRateByte) << r.output;
  EXPECT_EQ(static_cast<std::int8_t>(in_menu[kRateByte]), -40) << r.output;
  const kv::test::StateDump closed = kv::test::ReadStateDump(after);
  ASSERT_EQ(closed.field.size(), kv::test::kStateDumpField) << r.output;
  EXPECT_EQ(static_cast<std::int8_t>(closed.field[384 + kRateByte]), 10) << r.output;
  EXPECT_EQ(kv::test::ItemCount(closed.inventory, 441), 0) << "the item was used";

  // The sound trace: the song starts once; the field music keys notes before it, none for the song's 1,020
  // ticks, and again after them.
  std::ifstream in(trace);
  long song_start = -1;
  int keyed_before = 0, keyed_during = 0, keyed_after = 0, songs = 0;
  for (std::string line; std::getline(in, line);) {
    const std::vector<long> v = kv::test::TraceNumbers(line);
    if (v.empty()) continue;
    if (line.find("play seq id=00000051") != std::string::npos) {
      ++songs;
      song_start = v[0];
    } else if (line.find(" key 1 ") != std::string::npos) {
      if (song_start < 0) {
        ++keyed_before;
      } else if (v[0] < song_start + 1020) {
        ++keyed_during;
      } else {
        ++keyed_after;
      }
    }
  }
  EXPECT_EQ(songs, 1);
  EXPECT_GT(keyed_before, 0);
  EXPECT_EQ(keyed_during, 0);
  EXPECT_GT(keyed_after, 0);
}

// Item effect 96 on maps 698-825 asks for the move: the items page closes, the menu ends with result 6 and the
// field loads map 704 with the leader at (-319, 0, 21), facing 0, byte 33 = 118.
TEST_F(CampFollowUpRun, TheMoveItemTakesTheFieldToMap704) {
  camp.items.item(25).effect(96).byte(kItemUsageByte, kItemUsableOnField);
  ScriptBuilder script;
  script.ext(0x84, {}).page(0xFF, 0x60, {25}).sleep(900).ret();
  camp.field.maps[700] = kv::test::MapEntryBuilder().script(script).bytes();
  camp.field.maps[704] = kv::test::MapEntryBuilder().script(leader_script()).bytes();
  cue = camp.write(dir.path() / "disc").cue;
  const auto state = dir.path() / "state.bin";
  const std::string input = "40:triangle,42:none," + KorvanePresses(100, 40, {"down", "cross", "wait", "cross"});
  const auto r =
      run("--frames 520 --map 700 --input " + input, "KV_TRACE=1 KV_STATE_DUMP=" + ShellQuote("500:" + state.string()));
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(CountOf(r.output, "camp_menu_closed at"), 1) << r.output;
  const kv::test::StateDump d = kv::test::ReadStateDump(state);
  ASSERT_EQ(d.field.size(), kv::test::kStateDumpField) << r.output;
  EXPECT_EQ(u16_at(d.field, kLeaderRecord + 26), 704) << r.output;
  EXPECT_EQ(static_cast<std::int32_t>(u32_at(d.field, kLeaderRecord + 8)), -319);
  EXPECT_EQ(static_cast<std::int32_t>(u32_at(d.field, kLeaderRecord + 12)), 0);
  EXPECT_EQ(static_cast<std::int32_t>(u32_at(d.field, kLeaderRecord + 16)), 21);
}

}  // namespace

namespace {

// ---- A capture of the root and items pages ----

// A 15-bit colour's channels as five-bit values, from a capture pixel (red in the lowest byte).
std::array<int, 3> channels(std::uint32_t pixel) {
  return {static_cast<int>(pixel & 0xFF) >> 3, static_cast<int>((pixel >> 8) & 0xFF) >> 3,
          static_cast<int>((pixel >> 16) & 0xFF) >> 3};
}

// How many pixels of the area (x0..x1, y0..y1) show the 15-bit colour, each channel within one step (the
// console's dither moves a channel by less than one step of five bits).
int pixels_near(const kv::test::DecodedPng& frame, int x0, int y0, int x1, int y1, std::uint16_t colour) {
  const std::array<int, 3> want{colour & 31, (colour >> 5) & 31, (colour >> 10) & 31};
  int n = 0;
  for (int y = y0; y <= y1; ++y) {
    for (int x = x0; x <= x1; ++x) {
      const std::array<int, 3> c = channels(frame.pixels[static_cast<std::size_t>(y) * frame.width + x]);
      bool near = true;
      for (std::size_t k = 0; k < 3; ++k) near = near && std::abs(c[k] - want[k]) <= 1;
      n += near ? 1 : 0;
    }
  }
  return n;
}

// Whether the text stands somewhere in the area as the 5x7 font draws it, 6 pixels a character: for some
// origin, every set pixel of every character has one colour and every clear pixel of the characters' 5 x 7 cells
// another (the shadow and the window behind it).
bool shows_text(const kv::test::DecodedPng& frame, int x0, int y0, int x1, int y1, const std::string& text) {
  const int width = 6 * static_cast<int>(text.size());
  for (int oy = y0; oy + 7 <= y1; ++oy) {
    for (int ox = x0; ox + width <= x1; ++ox) {
      std::uint32_t ink = 0;
      bool have_ink = false;
      bool fits = true;
      for (std::size_t i = 0; i < text.size() && fits; ++i) {
        for (int column = 0; column < 5 && fits; ++column) {
          const std::uint8_t bits = kv::runtime::font5x7_column(static_cast<unsigned char>(text[i]), column);
          for (int row = 0; row < 7 && fits; ++row) {
            const int x = ox + 6 * static_cast<int>(i) + column;
            const std::uint32_t p = frame.pixels[static_cast<std::size_t>(oy + row) * frame.width + x] & 0xF8F8F8u;
            if (((bits >> row) & 1) != 0) {
              if (!have_ink) {
                ink = p;
                have_ink = true;
              }
              fits = p == ink;
            } else {
              fits = !have_ink || p != ink;
            }
          }
        }
      }
      if (fits && have_ink) return true;
    }
  }
  return false;
}

// The camp menu's root page and its items page captured on a fixture with legible menus: 5x7-shaped glyphs,
// the root page's command names, level and time lines, item names, and a face for each member in the party pack.
// The root page (captured at vblank 180) shows the commands down its left column and the members' faces in their
// boxes at (88, 8 + 46 i): drawn from the box's pen (16, -3) with its bottom centre 16 and 42 pixels on, face i
// lies within x 104-136, y 10 + 46 i to 50 + 46 i of the menu screen (the capture shows it from line 0). The
// party has two members, so the third box shows no face. The items page (vblank 360) lists the items by name.
TEST_F(CampFollowUpRun, TheRootAndItemsPagesShowTheirTextsAndTheMembersFaces) {
  camp.legible_menus({{20, "Potion"}, {21, "Ether"}, {22, "Sword"}});
  camp.items.item(20).price(100).sell(50).effect(1).byte(kItemUsageByte, kItemUsableOnField);
  camp.items.item(21).price(200).sell(50).effect(3).byte(kItemUsageByte, kItemUsableOnField);
  camp.items.item(22).price(500).sell(50);
  ScriptBuilder script;
  // Control to the leader, the second character joins (ext 0xAE), three items.
  script.ext(0x84, {}).ext(0xAE, {1}).page(0xFF, 0x60, {20}).page(0xFF, 0x60, {21}).page(0xFF, 0x60, {22});
  script.sleep(900).ret();
  write_disc(script);
  const auto captures = dir.path() / "captures";
  const std::string input = "40:triangle,42:none," + KorvanePresses(200, 20, {"down", "cross"}) + "," +
                            KorvanePresses(400, 60, {"circle", "circle"});
  const auto r = run("--frames 560 --map " + std::to_string(kCampRunMap) + " --input " + input + " --capture " +
                         ShellQuote(captures.string()) + " --capture-frames 180,360",
                     "KV_TRACE=1");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(CountOf(r.output, "camp_menu_closed at"), 1) << r.output;
  // KV_TEST_KEEP_CAPTURES names a folder to keep the two frames in, to look at them.
  if (const char* keep = std::getenv("KV_TEST_KEEP_CAPTURES"); keep != nullptr && *keep != 0) {
    std::filesystem::create_directories(keep);
    for (const auto& file : std::filesystem::directory_iterator(captures)) {
      std::filesystem::copy_file(file.path(), std::filesystem::path(keep) / file.path().filename(),
                                 std::filesystem::copy_options::overwrite_existing);
    }
  }
  const auto root = kv::test::ReadCapture(captures, 180);
  const auto items = kv::test::ReadCapture(captures, 360);
  ASSERT_TRUE(root.has_value()) << r.output;
  ASSERT_TRUE(items.has_value()) << r.output;
  ASSERT_EQ(root->width, 320u);
  ASSERT_GE(root->height, 200u);
  ASSERT_EQ(items->width, 320u);
  ASSERT_GE(items->height, 200u);

  // The faces: skin and hair of member 1's face in the first box, member 2's (its own hair) in the second, none
  // in the third.
  const std::uint16_t skin = kv::test::kFaceColours[1];
  const std::array<std::uint16_t, 2> hair = kv::test::CampMenuDisc::kLegibleHair;
  EXPECT_GE(pixels_near(*root, 104, 10, 136, 50, skin), 60);
  EXPECT_GE(pixels_near(*root, 104, 10, 136, 50, hair[0]), 30);
  EXPECT_EQ(pixels_near(*root, 104, 10, 136, 50, hair[1]), 0);
  EXPECT_GE(pixels_near(*root, 104, 56, 136, 96, skin), 60);
  EXPECT_GE(pixels_near(*root, 104, 56, 136, 96, hair[1]), 30);
  EXPECT_EQ(pixels_near(*root, 104, 102, 136, 142, skin), 0);
  // The texts: commands in the left column, the level and the time line; the item names in the list.
  for (const char* text : {"Items", "Equip", "Skills", "Status", "Options", "Combat", "Data"}) {
    EXPECT_TRUE(shows_text(*root, 30, 0, 104, 190, text)) << text;
  }
  EXPECT_TRUE(shows_text(*root, 130, 10, 312, 30, "Lv")) << "the level line";
  EXPECT_TRUE(shows_text(*root, 0, 190, 312, root->height, "Time")) << "the time line";
  for (const char* text : {"Potion", "Ether", "Sword"}) EXPECT_TRUE(shows_text(*items, 0, 88, 312, 200, text)) << text;
}

}  // namespace
