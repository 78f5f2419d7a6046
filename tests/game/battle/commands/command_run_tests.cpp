// Whole-program runs of the command ring, the list menus and the member selection: korvane started with --battle
// on the fixture disc and driven by scripted pad presses (--input).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/battle/battle_menu_text_builder.h"
#include "tests/support/battle/battle_run_disc.h"
#include "tests/support/field/korvane_capture.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace {

using kv::test::BattleRunDisc;

// The buttons of the new game's pad layout: word 0 cross (confirm), 1 circle (cancel), 2 triangle (the ring).
constexpr int kFirstPress = 360;  // the opening camera has handed the member over by then
constexpr int kStep = 30;         // long enough for the ring to grow and a menu to slide in with the HUD strip

// The member in slot 0: character 2, whose battle class 9 casts spells (the loader sets the class of the
// characters that have one); its start record gives it 100 maximum HP, the run starts it at 40 HP.
constexpr int kCaster = 2;
constexpr int kCasterClass = 9;
constexpr long kMaxHp = 100;
constexpr long kStartHp = 40;
// The potion: item 5, effect number 1 (one restore shot: value % of the target's maximum HP), value 50.
using kv::test::kRunPotion;
using kv::test::kRunPotionEffect;
using kv::test::kRunPotionValue;
// The inventory block's size; the battle dump ends with it.
constexpr std::size_t kInventoryBytes = 3112;
constexpr std::size_t kHeaderBytes = 672;
constexpr std::size_t kHeardTable = 416;

// p0's HP (or, with `x`, its x) of each "[bunits]" line in order.
std::vector<long> MemberHp(const std::string& out, bool x = false) {
  std::vector<long> hp;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("[bunits] b ", 0) != 0) continue;
    const std::size_t at = line.find("; p0 ");
    if (at == std::string::npos) continue;
    const std::size_t h = line.find(" hp ", at);
    if (h == std::string::npos) continue;
    if (x) {
      hp.push_back(std::strtol(line.c_str() + at + 5, nullptr, 10));
      continue;
    }
    hp.push_back(std::strtol(line.c_str() + h + 4, nullptr, 10));
  }
  return hp;
}

// Whether the game header of a battle dump records heard number `number`.
bool Heard(const std::vector<std::uint8_t>& dump, std::uint32_t number) {
  const std::uint32_t bit = number - 1;
  return dump.size() >= kHeaderBytes && ((dump[kHeardTable + bit / 8] >> (bit % 8)) & 1) != 0;
}

class CommandRun : public ::testing::Test {
 protected:
  // The fixture member (character 2, caster class 9) with spells 1 (a bolt at the enemies) and 2 (a flash on the
  // party), three potions in inventory slot 0, the menus' description entries, and the battle's sound effects.
  BattleRunDisc Disc(std::int16_t mp) {
    BattleRunDisc disc;
    disc.party = {{0, kCaster, {}}};
    BattleRunDisc::RunSpell bolt;
    bolt.id = 1;
    bolt.kind = 1;
    bolt.cost = 4;
    BattleRunDisc::RunSpell flash;
    flash.id = 2;
    flash.kind = 2;
    flash.ally = 1;
    flash.cost = 6;
    flash.entry = 4601;
    disc.spells({bolt, flash}, mp, kCasterClass);
    disc.battle_item(kRunPotion, kRunPotionEffect, kRunPotionValue);
    disc.options.entries[2271] = kv::test::BuildMenuTextEntry({"Bolt", "Flash"});
    disc.options.entries[2272] = kv::test::BuildMenuTextEntry({"", "", "", "", "Potion"});
    disc.sound_effects();
    return disc;
  }

  kv::test::ShellRun Run(const BattleRunDisc& disc, const std::vector<std::string>& buttons, int frames,
                         const std::string& more = "") {
    const auto cue = disc.write(dir.path() / "disc");
    // Tactics setting 5 (stand by, stats byte 56): only the pad gives the member orders.
    const std::string pokes = disc.spell_pokes() + "," + BattleRunDisc::InventoryPokes(0, kRunPotion, 3) +
                              ",3:28=" + std::to_string(kStartHp) + "/4,4:56=5/1";
    return kv::test::RunKorvaneOnDisc(dir.path(), cue,
                                      "--frames " + std::to_string(frames) + " --battle 1:3 --input " +
                                          kv::test::KorvanePresses(kFirstPress, kStep, buttons) + more,
                                      "KV_BATTLE_PARTY=" + std::to_string(kCaster) + " KV_BATTLE_POKE=" + pokes +
                                          " KV_SPELL_TRACE=1 KV_BATTLE_UNITS=100000 KV_BATTLE_QUIT_AT_EXIT=1 " +
                                          "KV_BATTLE_DUMP=" + kv::test::ShellQuote(dump().string()));
  }

  std::filesystem::path dump() const { return dir.path() / "battle_blocks.bin"; }

  kv::test::TempDir dir;
};

// The whole command path under the pad. Triangle opens the ring on its first command (Spell); up turns it to
// Item, cross opens the item menu, cross takes the potion in slot 0 and starts the ally choice, cross gives it to
// the member itself: the restore shot adds 50 % of the maximum HP (100, character 2's start record): 40 -> 90.
// Triangle opens the ring again on the last command (Item); down turns it to Spell, cross opens the spell list on
// its first entry (the bolt), right moves to the flash, cross starts the ally choice (the flash aims at the
// caster's side) and cross gives the order: the member casts spell 2 on itself, a flash cast (kind 2) runs in slot
// 0 and finishes, and the flash heals. The debug end then closes the fight (fight frame 1000, outcome 1, well
// after the flash) and the battle reaches its result and exits by itself: the potion's sparkles, which share the
// first screen anchor's sprite set and so hold the end while they are taken, have faded; the frame limit is only
// a guard far beyond the exit.
TEST_F(CommandRun, ItemAndSpellFromTheRing) {
  const auto r = Run(Disc(30),
                     {"triangle", "up", "cross", "cross", "cross", "wait", "wait", "triangle", "down", "cross", "right",
                      "cross", "cross"},
                     6000, " --battle-end 1000:1");
  const std::string& out = r.output;
  EXPECT_EQ(r.exit_code, 0) << out;
  EXPECT_EQ(out.find("runtime error"), std::string::npos) << out;
  EXPECT_NE(out.find("[battle] exit: encounter 1 outcome 1 "), std::string::npos) << out;

  // The potion: the first change of the member's HP is the restore, +50.
  const std::vector<long> hp = MemberHp(out);
  ASSERT_FALSE(hp.empty()) << out;
  EXPECT_EQ(hp.front(), kStartHp);
  std::size_t first_change = 0;
  while (first_change < hp.size() && hp[first_change] == kStartHp) ++first_change;
  ASSERT_LT(first_change, hp.size()) << out;
  EXPECT_EQ(hp[first_change], kStartHp + kRunPotionValue * kMaxHp / 100);

  // The spell picked in the list, cast by the member on itself after the item.
  EXPECT_EQ(kv::test::CountOf(out, "[spell] battle frame "), 3) << out;
  EXPECT_EQ(out.find("cast 0x1 "), std::string::npos) << out;
  const std::size_t cast = out.find(" cast 0x2 by p0 ");
  ASSERT_NE(cast, std::string::npos) << out;
  EXPECT_NE(out.find(" at p0 ", cast), std::string::npos) << out;
  const std::size_t created = out.find("spellcast slot 0 kind 2 combo 0", cast);
  ASSERT_NE(created, std::string::npos) << out;
  EXPECT_NE(out.find("spellcast slot 0 (spell 0x2) finished", created), std::string::npos) << out;
  // The flash heals the member past what the potion left.
  EXPECT_GT(hp.back(), hp[first_change]);
  EXPECT_LE(hp.back(), kMaxHp);
}

// Item time: the potion taken through the ring (40 -> 90 HP) refuses the ring's Item for 240 ticks. Right after
// it, triangle reopens the ring on Item and cross is refused (sound 7; the ring stays) and circle leaves it: no
// second potion. Eight waits later (240 vblanks of free play at two ticks a frame: the 240 ticks have run out)
// the same presses as the first time give the second potion: 90 -> 100 (its 50 held at the maximum). The debug
// end then closes the fight, and the exit's dump shows sound 7 heard and one potion of three left.
TEST_F(CommandRun, ItemIsRefusedWhileTheItemTimeRunsAndTakenAgainAfter) {
  const auto r =
      Run(Disc(30), {"triangle", "up",   "cross", "cross", "cross", "triangle", "cross",    "circle", "wait",  "wait",
                     "wait",     "wait", "wait",  "wait",  "wait",  "wait",     "triangle", "cross",  "cross", "cross"},
          6000, " --battle-end 1200:1");
  const std::string& out = r.output;
  EXPECT_EQ(r.exit_code, 0) << out;
  ASSERT_NE(out.find("[battle] exit: encounter 1 outcome 1 "), std::string::npos) << out;

  // The member's HP in the order its changes came: 40, the first potion, then only the second.
  std::vector<long> steps;
  for (const long hp : MemberHp(out)) {
    if (steps.empty() || steps.back() != hp) steps.push_back(hp);
  }
  EXPECT_EQ(steps, (std::vector<long>{kStartHp, kStartHp + kRunPotionValue * kMaxHp / 100, kMaxHp})) << out;

  const std::vector<std::uint8_t> dump_bytes = kv::test::read_file(dump());
  ASSERT_GE(dump_bytes.size(), kHeaderBytes + kInventoryBytes) << out;
  EXPECT_TRUE(Heard(dump_bytes, 7));
  // Inventory slot 0 (the dump ends with the inventory block): item 5, count 1 in the entry's top six bits.
  const std::size_t inventory = dump_bytes.size() - kInventoryBytes;
  const unsigned entry = dump_bytes[inventory] | dump_bytes[inventory + 1] << 8;
  EXPECT_EQ(entry & 0x3FF, static_cast<unsigned>(kRunPotion));
  EXPECT_EQ(entry >> 10, 1u);
}

// With 2 MP the member can pay for neither spell (4 and 6 MP): both are drawn grey and cross on the bolt is
// refused with sound 7 (the list stays, no order, no cast); circle closes the list. Escape is allowed in this
// battle, so the ring's Escape then ends it as fled, and the dump shows sound 7 heard.
TEST_F(CommandRun, SpellTheMemberCannotPayForIsRefusedWithSoundSeven) {
  const auto r = Run(Disc(2), {"triangle", "cross", "cross", "circle", "triangle", "up", "wait", "up", "cross"}, 1800);
  const std::string& out = r.output;
  EXPECT_EQ(r.exit_code, 0) << out;  // a run stopped in the battle releases its menus and windows
  EXPECT_EQ(out.find("[spell] battle frame "), std::string::npos) << out;
  ASSERT_NE(out.find("[battle] exit: encounter 1 outcome 1 "), std::string::npos) << out;
  const std::vector<std::uint8_t> dump_bytes = kv::test::read_file(dump());
  ASSERT_GE(dump_bytes.size(), kHeaderBytes + kInventoryBytes) << out;
  EXPECT_TRUE(Heard(dump_bytes, 7));
  EXPECT_TRUE(Heard(dump_bytes, 6));  // the list's cancel
}

// A battle whose roster forbids escape (set-up flags bit 0): the ring's Escape carries its mark and its confirm is
// refused (sound 7, checked in-process by CommandRingTest.EscapeRefusedInABattleThatForbidsIt): nobody flees and
// the battle is still on when the run stops (a fleeing member would run off sideways: the member never moves).
// Cross once more and circle: the refused ring stays open and circle leaves it.
TEST_F(CommandRun, EscapeIsRefusedInABattleThatForbidsIt) {
  BattleRunDisc disc = Disc(30);
  disc.no_escape();
  const auto r = Run(disc, {"triangle", "up", "wait", "up", "cross", "cross", "circle"}, 1200);
  const std::string& out = r.output;
  EXPECT_EQ(r.exit_code, 0) << out;  // a run stopped in the battle releases its menus and windows
  EXPECT_EQ(out.find("[battle] exit: "), std::string::npos) << out;
  EXPECT_EQ(out.find("runtime error"), std::string::npos) << out;
  const std::vector<long> hp = MemberHp(out);
  ASSERT_GE(hp.size(), 500u) << out;  // a unit line every battle frame (two vblanks) up to the run's end
  const std::vector<long> x = MemberHp(out, true);
  ASSERT_FALSE(x.empty());
  for (const long at : x) EXPECT_EQ(at, x.front());
}

}  // namespace
