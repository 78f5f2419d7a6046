// The scripted playthrough: the real korvane, headless, plays the fixture game from the boot opening through New
// Game and the town to a first save, from there through the story battle, the camp menu and a second save, and a
// second run loads that save from the title and ends with the credits; at each checkpoint a state dump is compared
// with values worked out by hand from the fixture's data (tests/support/game/fixture_game.h) and the game's rules.
// The encounter field's fight, a fight with the shot spell, a story battle whose data cannot be read, the mail
// order and a formation fought by the party on its own have legs of their own; each passes a place where play once
// stopped for good.
//
// The playthrough is played in legs, each a korvane run on the fixture game: a leg starts from the boot opening
// or from a save an earlier leg left on its memory card (loaded through the title's KV_LOAD_SAVE short cut, but
// for the reload, which goes through the title's Load). Each leg runs once per process; the tests read its dumps,
// its card and its output.
//
// Sections: Legs / New Game and the town / The encounter field / The story battle and the second save / The
// reload / Faults of the game as a whole
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "game/ap/item_check.h"
#include "runtime/base/bytes.h"
#include "tests/support/battle/party_sprite_builder.h"
#include "tests/support/field/field_builder.h"
#include "tests/support/field/korvane_capture.h"
#include "tests/support/game/fixture_game.h"
#include "tests/support/game/fixture_play.h"
#include "tests/support/menu/save_block_builder.h"
#include "tests/support/shell.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using kv::test::CountOf;
using kv::test::ShellQuote;
using kv::test::StateDump;

// Driving korvane and reading its state: tests/support/game/fixture_play.h.
using namespace kv::test::play;

// The casts of `spell` by a party member at an enemy among a run's spell trace lines ("[spell] battle frame F cast
// 0x<id> by p<slot> (type 0x<t>) at e<slot> power P mp M").
int PartyCastsAtEnemies(const std::string& output, int spell) {
  std::array<char, 8> hex{};
  const std::to_chars_result id = std::to_chars(hex.data(), hex.data() + hex.size(), spell, 16);
  const std::string cast = "cast 0x" + std::string(hex.data(), id.ptr) + " by p";
  int n = 0;
  for (std::size_t at = output.find(cast); at != std::string::npos; at = output.find(cast, at + 1)) {
    const std::size_t line_end = output.find('\n', at);
    const std::size_t target = output.find(") at e", at);
    if (target != std::string::npos && target < line_end) ++n;
  }
  return n;
}

// ---- Legs ----

// Leg 1, from the boot opening: the title's New Game with a changed sound mode and the hero renamed, the prologue
// skipped, then the town: the talker, the chest, the shop, the equipment page and the save point.
const LegRun& NewGameLeg() {
  static const LegRun run = [] {
    Leg leg;
    leg.name = "new_game";
    leg.frames = 2500;
    Pad& pad = leg.pad;
    // The title screen shows from vblank 602 (after the two boot movies) with its cursor on New Game.
    pad.press(620, "start", 2);
    // The sound screen: right moves from the driver's mode 0 to mode 1, start takes it; vibration and the hero
    // (hero 1) as offered.
    pad.press(648, "right", 2).press(660, "start", 2).press(700, "start", 2).press(740, "start", 2);
    // The naming screen: circle deletes the default name's last letter ("Rowane" -> "Rowan"), the keyboard's
    // accept key takes it; start keeps combat mode 0; start skips the prologue.
    pad.press(770, "circle", 2).press(782, "cross", 2).press(794, "right", 2).press(806, "cross", 2);
    pad.press(818, "start", 2).press(900, "start", 2);
    // The town (from vblank 912): a step up faces the talker, confirm talks; a step right faces the chest; a step
    // down faces the shopkeeper. Each window closes by itself (a headless run's auto-advance).
    pad.press(920, "up").press(940, "cross", 2);
    pad.press(1010, "right").press(1030, "cross", 2);
    pad.press(1100, "down").press(1120, "cross", 2);
    // The shop (its lists are read once the menu has opened): Buy, one of the first item (the sword), back, on to
    // the settlement, confirm.
    int at = 1400;
    for (const char* button : {"cross", "right", "circle", "right", "right", "cross"}) {
      pad.press(at, button, 2);
      at += 14;
    }
    // The main menu: Equipment (two down), the hero, equipment slot 0, the sword (second row), then back out.
    for (const auto& [frame, button] : std::vector<std::pair<int, const char*>>{{1510, "triangle"},
                                                                                {1580, "down"},
                                                                                {1600, "down"},
                                                                                {1620, "cross"},
                                                                                {1650, "cross"},
                                                                                {1730, "cross"},
                                                                                {1760, "down"},
                                                                                {1790, "cross"},
                                                                                {1830, "circle"},
                                                                                {1890, "circle"}}) {
      pad.press(frame, button, 2);
    }
    // A step left faces the save point; its save page: card 1, the first free row, yes; then back out.
    pad.press(1930, "left").press(1950, "cross", 2);
    for (const int frame : {2150, 2210, 2270}) pad.press(frame, "cross", 2);
    for (const int frame : {2400, 2440, 2480}) pad.press(frame, "circle", 2);
    leg.dumps = {{915, "new_game"}, {1008, "talked"},   {1098, "chest"},
                 {1505, "shop"},    {1925, "equipped"}, {2490, "saved"}};
    return Play(leg);
  }();
  return run;
}

// Walks from a loaded save 1 (the town, at (0, 0, 12)) through the town's door (up and right), across the field
// map to its door to the story map (left: too short a walk for an encounter) and up into the story battle's
// region, which starts the battle at about vblank 467.
// Menu presses of 2 vblanks, one every 20 vblanks from `first`; a "wait" presses nothing in its turn.
void MenuPresses(Pad& pad, int first, std::initializer_list<const char*> buttons) {
  int at = first;
  for (const char* button : buttons) {
    if (std::string(button) != "wait") pad.press(at, button, 2);
    at += 20;
  }
}

void WalkToTheStoryMap(Pad& pad) { pad.press(30, "up+right", 150).press(200, "left", 140); }
void WalkToTheStoryBattle(Pad& pad) {
  WalkToTheStoryMap(pad);
  pad.press(360, "up", 60);
}

// How much later the story leg walks up into the battle than WalkToTheStoryBattle: first it uses the tome on Cass.
constexpr int kTomeUse = 500;

// A vblank while the story leg's status page shows.
constexpr int kStatusPageShown = 2820 + kTomeUse;

// Leg 3, from save 1 (loaded from the title's short cut): the story map's tome used on Cass; the story battle, won
// by Mira's bolt and the hero's attacks; the camp menu's Items (sorted by value) and Status pages; the story map's
// save point, a second save.
const LegRun& StoryLeg() {
  static const LegRun run = [] {
    Leg leg;
    leg.name = "story";
    leg.start_card = NewGameLeg().card;
    leg.frames = 3600 + kTomeUse;
    leg.env = "KV_LOAD_SAVE=0 KV_SPELL_TRACE=1";
    Pad& pad = leg.pad;
    WalkToTheStoryMap(pad);
    // On the story map (from about vblank 300), which gives the tome on arrival: the main menu, Items (one down),
    // the tome (the third entry: one row down), used on Cass (party slot 2: the member grid's second row); then the
    // member dialog, the page and the menu are cancelled. Then up into the story battle's region.
    pad.press(360, "triangle", 2);
    MenuPresses(pad, 420,
                {"down", "wait", "cross", "wait", "wait", "wait", "wait", "down", "cross", "down", "wait", "cross",
                 "wait", "wait", "circle", "wait", "circle", "wait", "circle"});
    pad.press(360 + kTomeUse, "up", 60);
    const auto later = [](int frame) { return frame + kTomeUse; };
    // The battle (from about vblank 967; the members take orders from about 200 later): circle starts choosing the
    // controlled member, right moves to Mira (slot 1), circle ends the choice, soon enough that Mira's own tactics
    // have not set her walking (an order given while she walks waits for the walk to end, and a walk that ends
    // because its target fell drops the ordered spell); triangle opens her command ring on Spell, cross opens the
    // list on the bolt, cross takes it, cross orders it at the enemies. Back to the hero the same way (left),
    // whose attacks (cross, again and again) finish the enemies. The frames below are those of a walk without the
    // tome, kTomeUse earlier.
    for (const auto& [frame, button] : std::vector<std::pair<int, const char*>>{{730, "circle"},
                                                                                {750, "right"},
                                                                                {770, "circle"},
                                                                                {850, "triangle"},
                                                                                {880, "cross"},
                                                                                {910, "cross"},
                                                                                {940, "cross"},
                                                                                {1000, "circle"},
                                                                                {1030, "left"},
                                                                                {1060, "circle"}}) {
      pad.press(later(frame), button);
    }
    pad.repeat(later(1100), later(2200), 16, "cross");
    // Back on the story map (at its start, from about vblank 2120): the main menu; Items, whose commands (the
    // third button) sort by value (six steps right); back to the root menu, Status (three down), the hero; then
    // out of the menu. The status page shows from about vblank 2800.
    pad.press(later(2200), "triangle", 2);
    MenuPresses(
        pad, later(2260),
        {"down",  "wait",  "cross", "wait",  "wait",   "wait", "wait",   "triangle", "right",  "right", "right",
         "right", "right", "right", "cross", "circle", "wait", "circle", "wait",     "down",   "down",  "down",
         "cross", "wait",  "cross", "wait",  "wait",   "wait", "circle", "wait",     "circle", "wait",  "circle"});
    // A step left faces the save point: card 1, down to the first free row (the list opens on the save there),
    // yes; then back out.
    pad.press(later(2900), "left").press(later(2920), "cross", 2);
    for (const auto& [frame, button] : std::vector<std::pair<int, const char*>>{{3120, "cross"},
                                                                                {3180, "down"},
                                                                                {3210, "cross"},
                                                                                {3270, "cross"},
                                                                                {3400, "circle"},
                                                                                {3440, "circle"},
                                                                                {3480, "circle"}}) {
      pad.press(later(frame), button, 2);
    }
    leg.dumps = {{358, "arrived"},
                 {later(340), "before_battle"},
                 {later(2190), "after_battle"},
                 {later(2895), "after_menu"},
                 {later(3590), "saved"}};
    leg.args = "--capture " + ShellQuote((RunFolder() / "story_captures").string()) + " --capture-frames " +
               std::to_string(kStatusPageShown);
    return Play(leg);
  }();
  return run;
}

// The story battle's share of EXP: the three enemies' EXP raised by the battle's EXP bonus percent, over the four
// members, who all stand (integer steps): (90 + 90 x 5 / 100) / 4 = 94 / 4 = 23.
constexpr std::int32_t kStoryExp = 3 * 30;
constexpr std::int32_t kStoryShare = (kStoryExp + kStoryExp * kv::test::kGameStoryExpBonusPercent / 100) / 4;
static_assert(kStoryShare == 23);

// Leg 4, a second run from the boot opening: the title's Load (the card holds saves, so the title's cursor is on
// it), card 1, the newest save (the list opens on it), yes; then the story map's region that leads to the credits
// (right), the credits and back to the field.
const LegRun& ReloadLeg() {
  static const LegRun run = [] {
    Leg leg;
    leg.name = "reload";
    leg.start_card = StoryLeg().card;
    leg.frames = 1300;
    Pad& pad = leg.pad;
    for (const int frame : {650, 728, 788, 848}) pad.press(frame, "cross", 2);
    pad.press(1000, "right", 100);
    leg.dumps = {{1, "loaded"}};
    return Play(leg);
  }();
  return run;
}

// Leg 2, from save 1: through the town's door onto the field map and up until a random encounter (formation 1: a
// knight and an ooze) starts the battle at vblank 626; its members take orders from about vblank 888. Mira, made
// the controlled member at once (before her own tactics move her), casts the bolt, which holds the fight until
// about vblank 1450; then the hero is controlled again. He uses a potion on himself (the ring turned up from Spell
// to Item, the list's second entry, himself as the target), which starts the item time: the ring opened during it
// refuses the Item command (the confirm presses are refused, circle closes the ring), and he attacks. Once the item
// time has passed the ring opens on Item again and takes a second potion; then his killer move (L1 enters target
// selection, a second L1 orders move 3, its cost 4 MP) wins the fight. The result screen's pages turn by
// themselves.
const LegRun& EncounterLeg() {
  static const LegRun run = [] {
    Leg leg;
    leg.name = "encounter";
    leg.start_card = NewGameLeg().card;
    leg.frames = 3200;
    leg.env = "KV_LOAD_SAVE=0 KV_SPELL_TRACE=1";
    Pad& pad = leg.pad;
    pad.press(30, "up+right", 150).press(200, "up", 400);
    // Mira and her bolt.
    Presses(pad, {{890, "circle"},
                  {910, "right"},
                  {930, "circle"},
                  {950, "triangle"},
                  {980, "cross"},
                  {1010, "cross"},
                  {1040, "cross"}});
    // Back to the hero, and his first potion (used at about vblank 1726).
    Presses(pad, {{1480, "circle"},
                  {1510, "left"},
                  {1540, "circle"},
                  {1570, "triangle"},
                  {1600, "up"},
                  {1630, "cross"},
                  {1660, "right"},
                  {1690, "cross"},
                  {1720, "cross"}});
    // The Item command while the item time runs: each confirm is refused; then attacks.
    Presses(pad, {{1760, "triangle"}, {1790, "cross"}, {1810, "cross"}, {1830, "circle"}});
    pad.repeat(1850, 2000, 16, "cross");
    // The item time has passed: the second potion, then the killer move.
    Presses(pad, {{2050, "triangle"}, {2080, "cross"}, {2110, "cross"}, {2140, "cross"}});
    Presses(pad, {{2200, "l1"}, {2230, "l1"}});
    leg.dumps = {{3190, "after_battle"}};
    return Play(leg);
  }();
  return run;
}

// Leg 5, from save 2 (Mira knows the shot spell now): down from the story map's start into its door to the field
// map, up until a random encounter (battle at vblank 577, its fight from vblank 839); Mira, made the controlled
// member at once, casts the shot spell (the second place of her spell list), then the hero attacks until the
// party wins.
const LegRun& ShotSpellLeg() {
  static const LegRun run = [] {
    Leg leg;
    leg.name = "shot_spell";
    leg.start_card = StoryLeg().card;
    leg.frames = 4000;
    leg.env = "KV_LOAD_SAVE=1 KV_SPELL_TRACE=1";
    Pad& pad = leg.pad;
    pad.press(30, "down", 140).press(200, "up", 800);
    Presses(pad, {{841, "circle"},
                  {861, "right"},
                  {881, "circle"},
                  {901, "triangle"},
                  {931, "cross"},
                  {961, "right"},
                  {991, "cross"},
                  {1021, "cross"},
                  {1110, "circle"},
                  {1140, "left"},
                  {1170, "circle"}});
    pad.repeat(1250, 2500, 16, "cross");
    leg.dumps = {{3990, "after_battle"}};
    return Play(leg);
  }();
  return run;
}

// Leg 8, from save 1: down and left through the town's second door onto world map 1 (at vblank 82), up (-x on the
// world map's camera) into the courier's post: mail-order shop 90 takes an order of one potion (Buy, one of the
// first item, back, the settlement). The courier flies off and comes back after its delivery time with the
// potion; then out of the post (down, +x) and into it again, and a second order of one potion.
const LegRun& MailOrderLeg() {
  static const LegRun run = [] {
    Leg leg;
    leg.name = "mail_order";
    leg.start_card = NewGameLeg().card;
    leg.frames = 1900;
    leg.env = "KV_LOAD_SAVE=0";
    Pad& pad = leg.pad;
    pad.press(30, "down+left", 70).press(150, "up", 50);
    const auto order = [&pad](int first) {
      int at = first;
      for (const char* button : {"cross", "right", "circle", "right", "cross"}) {
        pad.press(at, button, 2);
        at += 14;
      }
    };
    order(480);
    // The courier leaves when the main menu next closes (an order not yet sent is a negative return time): the
    // menu button opens it, circle closes it.
    pad.press(600, "triangle", 2).press(680, "circle", 2);
    pad.press(1250, "down", 20).press(1290, "up", 20);
    order(1450);
    leg.dumps = {{900, "ordered"}, {1240, "delivered"}, {1890, "ordered_again"}};
    return Play(leg);
  }();
  return run;
}

std::uint16_t FirstOrder(const StateDump& d) {
  return static_cast<std::uint16_t>(S16(d.field, kLeaderRecord + kLeaderOrders));
}

// The battle data kind of the enemy roster.
constexpr int kRosterKind = 7;

// Leg 6, from save 1 on a first disc whose story battle's enemy roster (archive entry 1405 + formation 2) lies past
// the disc's end, so every read of it fails: the walk into the story battle, then down the story map into its
// door to the field map.
const LegRun& UnreadableStoryLeg() {
  static const LegRun run = [] {
    Leg leg;
    leg.name = "unreadable_story";
    leg.start_card = NewGameLeg().card;
    leg.frames = 1600;
    leg.env = "KV_LOAD_SAVE=0";
    WalkToTheStoryBattle(leg.pad);
    // The battle starts without its roster, so it has no enemy and ends as won; the leader is back at the
    // story map's arrival and walks behind, through the door to the field map.
    leg.pad.press(1240, "down", 160);
    leg.dumps = {{1590, "walked"}};
    kv::test::DiscRecipe recipe = kv::test::FixtureGame().recipe(1);
    const std::uint32_t roster = static_cast<std::uint32_t>(
        kv::test::EncounterKindEntries(kv::test::kGameStoryFormation, kv::test::kGameStage)[kRosterKind]);
    recipe.table_rows[roster] = {kv::test::BattleRunDisc::kUnreadableLba, 1};
    leg.disc1 = kv::test::WriteCdImage(recipe, RunFolder() / "unreadable", "Game Disc 1", true).cue;
    return Play(leg);
  }();
  return run;
}

// The developer start of a formation's battle on the fixture's stage (korvane --battle F:3) with characters 1-4 at
// their start data and every battle frame's unit line printed; `env` adds variables in front.
Leg FullPartyBattleLeg(const char* name, int formation, int frames, const std::string& env) {
  Leg leg;
  leg.name = name;
  leg.frames = frames;
  leg.env = env + "KV_BATTLE_PARTY=1,2,3,4 KV_BATTLE_UNITS=100000";
  leg.args = "--battle " + std::to_string(formation) + ":" + std::to_string(kv::test::kGameStage);
  return leg;
}

// Leg 7, the developer start of formation 3 (korvane --battle 3:3) with characters 1-4 at their start data, the
// hero (the controlled member) given no orders, so the other three fight on their own; every battle frame's unit
// line is printed.
const LegRun& WorldFormationLeg() {
  static const LegRun run = Play(FullPartyBattleLeg("formation3", kv::test::kGameWorldFormation, 4000, ""));
  return run;
}

// The developer start of the encounter field's formation 1 (korvane --battle 1:3) with characters 1-4 at their start
// data, no orders, and party formation 5 chosen (game header byte 64; the formation page offers 13) on a first disc
// whose battle image gives no places for formation 5 (every place 0), so all four start in the stage's middle.
// Every battle frame's unit line is printed.
const LegRun& FieldFormationPartyLeg() {
  static const LegRun run = [] {
    Leg leg = FullPartyBattleLeg("formation1", kv::test::kGameFieldFormation, 600, "KV_BATTLE_POKE=2:64=5/1 ");
    kv::test::FixtureGame game;
    for (int slot = 0; slot < 4; ++slot) kv::test::PutPlacementFactors(game.battle.image, slot, 5, 0, 0);
    leg.disc1 = kv::test::WriteCdImage(game.recipe(1), RunFolder() / "no_places", "Game Disc 1", true).cue;
    return Play(leg);
  }();
  return run;
}

// Calls visit(tick, slot, x, y, z) for each party member on each of a run's unit lines ("[bunits] b <ticks> ...;
// p<slot> x,y,z hp n | ..."; positions in 1/4096 units, y growing downward).
template <typename Visit>
void ForEachMemberPlace(const std::string& output, Visit visit) {
  std::size_t at = 0;
  while ((at = output.find("[bunits] b ", at)) != std::string::npos) {
    const std::size_t end = output.find('\n', at);
    const std::string line = output.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? output.size() : end;
    const int tick = std::stoi(line.substr(11));
    for (int slot = 0; slot < 4; ++slot) {
      const std::size_t p = line.find(" p" + std::to_string(slot) + " ");
      if (p == std::string::npos) continue;
      const std::size_t c1 = line.find(',', p);
      const std::size_t c2 = c1 == std::string::npos ? c1 : line.find(',', c1 + 1);
      if (c2 == std::string::npos) continue;
      visit(tick, slot, std::stoll(line.substr(p + 4, c1 - p - 4)), std::stoll(line.substr(c1 + 1, c2 - c1 - 1)),
            std::stoll(line.substr(c2 + 1)));
    }
  }
}

// The longest time (in battle ticks, the unit lines' counter) that each party member stays above the floor; the
// floor of the fixture's stage is at height 0, so above it is a negative y.
std::array<int, 4> LongestTimesInTheAir(const std::string& output) {
  std::array<int, 4> longest{};
  std::array<int, 4> left{-1, -1, -1, -1};  // the tick a member left the floor, -1 while on it
  ForEachMemberPlace(output, [&](int tick, int slot, long long, long long y, long long) {
    const auto i = static_cast<std::size_t>(slot);
    if (y >= 0) {
      left[i] = -1;
      return;
    }
    if (left[i] < 0) left[i] = tick;
    longest[i] = std::max(longest[i], tick - left[i]);
  });
  return longest;
}

// For each party slot, the farthest the member stood from the stage's middle over a run's unit lines, along x and
// along z in whole units; -1 for a slot on no line.
std::array<std::array<long long, 2>, 4> FarthestFromTheMiddle(const std::string& output) {
  std::array<std::array<long long, 2>, 4> farthest{};
  for (auto& f : farthest) f = {-1, -1};
  ForEachMemberPlace(output, [&](int, int slot, long long x, long long, long long z) {
    auto& f = farthest[static_cast<std::size_t>(slot)];
    f = {std::max(f[0], (x < 0 ? -x : x) / 4096), std::max(f[1], (z < 0 ? -z : z) / 4096)};
  });
  return farthest;
}

}  // namespace

// ---- New Game and the town ----

// Boot, title and New Game: the boot opening's two movies, the title screen, the New Game screens and the
// prologue's movie, then the field's first frame on the town (map 7) with the new game's blocks: the sound mode
// the screen was moved to (1), hero 1, vibration off (no analog pad), combat mode 0, the typed name "Rowan", no
// money, one member (party word 1) at level 1 with hero 1's start values (HP 130, MP 20), an empty inventory and
// none of the story flags.
TEST(Playthrough, BootTitleAndNewGameReachTheTown) {
  const LegRun& run = NewGameLeg();
  ASSERT_EQ(run.shell.exit_code, 0) << run.shell.output;
  ExpectClean(run.shell.output);
  EXPECT_EQ(CountOf(run.shell.output, "movie_open"), 3) << run.shell.output;  // logo, opening, prologue
  EXPECT_EQ(CountOf(run.shell.output, "title_screen"), 1) << run.shell.output;

  const StateDump& d = run.dumps.at("new_game");
  ASSERT_FALSE(d.field.empty()) << run.shell.output;
  EXPECT_EQ(MapOf(d), kv::test::kGameTownMap);
  EXPECT_EQ(d.header[68], 1);  // sound mode
  EXPECT_EQ(d.header[69], 0);  // hero 1
  EXPECT_EQ(d.header[70], 0);  // vibration
  EXPECT_EQ(d.header[73], 1);  // combat mode 0
  EXPECT_EQ(d.header[66], 1);  // the name differs from the default
  EXPECT_EQ(MoneyOf(d), 0);
  const Member hero = MemberOf(d, 0);
  EXPECT_EQ(hero.word0, 1);
  EXPECT_EQ(hero.name, "Rowan");
  EXPECT_EQ(hero.level, 1);
  EXPECT_EQ(hero.max_hp, 130);
  EXPECT_EQ(hero.max_mp, 20);
  EXPECT_EQ(hero.exp, 0);
  for (int slot = 1; slot < 8; ++slot) EXPECT_EQ(MemberOf(d, slot).word0, 0) << slot;
  EXPECT_TRUE(ItemOrder(d.inventory).empty());
  for (const int flag : {kv::test::kGameTalkerFlag, kv::test::kGameChestFlag, kv::test::kGameStoryFlag}) {
    EXPECT_FALSE(FlagOf(d, flag)) << flag;
  }
}

// The town: the talker gives 1,000 and three characters join (party words 2-4 with their default names and their
// characters' start levels 1, 8 and 25); the chest gives an antidote and three potions once; the shop sells the
// sword for 300 (1,000 - 300 = 700 left); the equipment page puts it into the hero's slot 0 (it leaves the
// inventory); the save point writes one save whose blocks are the game's: money 700, the three flags, the map,
// and the position the leader record kept when the equipment page opened: a step of 4 frames at 3 units a frame
// up (+x), right (+z) and down (-x) from the town's start at the origin, (0, 0, 12).
TEST(Playthrough, TheTownsTalkChestShopEquipmentAndSave) {
  const LegRun& run = NewGameLeg();
  ASSERT_EQ(run.shell.exit_code, 0) << run.shell.output;
  ExpectClean(run.shell.output);
  constexpr std::int32_t kStep = 4 * 3;

  {
    SCOPED_TRACE("after the talk");
    const StateDump& d = run.dumps.at("talked");
    ASSERT_FALSE(d.field.empty()) << run.shell.output;
    EXPECT_EQ(MoneyOf(d), kv::test::kGameTalkerMoney);
    EXPECT_TRUE(FlagOf(d, kv::test::kGameTalkerFlag));
    struct Joined {
      int word0;
      const char* name;
      int level;
    };
    const std::array<Joined, 3> joined{{{2, "Mira", 1}, {3, "Cass", 8}, {4, "Dorn", 25}}};
    for (std::size_t i = 0; i < joined.size(); ++i) {
      const Member m = MemberOf(d, static_cast<int>(i) + 1);
      EXPECT_EQ(m.word0, joined[i].word0) << i;
      EXPECT_EQ(m.name, joined[i].name) << i;
      EXPECT_EQ(m.level, joined[i].level) << i;
    }
    EXPECT_FALSE(FlagOf(d, kv::test::kGameChestFlag));
  }
  {
    SCOPED_TRACE("after the chest");
    const StateDump& d = run.dumps.at("chest");
    ASSERT_FALSE(d.field.empty()) << run.shell.output;
    EXPECT_TRUE(FlagOf(d, kv::test::kGameChestFlag));
    EXPECT_EQ(ItemOrder(d.inventory), (std::vector<int>{kv::test::kGameAntidote, kv::test::kGamePotion}));
    EXPECT_EQ(ItemCount(d.inventory, kv::test::kGamePotion), kv::test::kGameChestPotions);
    EXPECT_EQ(ItemCount(d.inventory, kv::test::kGameAntidote), 1);
  }
  {
    SCOPED_TRACE("after the shop");
    const StateDump& d = run.dumps.at("shop");
    ASSERT_FALSE(d.field.empty()) << run.shell.output;
    EXPECT_EQ(CountOf(run.shell.output, "camp_menu_open kind 2 at"), 1) << run.shell.output;
    EXPECT_EQ(MoneyOf(d), kv::test::kGameTalkerMoney - kv::test::kGameSwordPrice);
    EXPECT_EQ(ItemCount(d.inventory, kv::test::kGameSword), 1);
    for (std::size_t i = 0; i < kInventoryEntries; ++i) {
      const std::uint16_t entry = kv::runtime::load_u16le(d.inventory, 2 * i).value_or(0);
      EXPECT_TRUE(kv::game::ap::inventory_check_valid(entry, static_cast<std::uint32_t>(i), d.inventory.at(2084 + i)))
          << i;
    }
  }
  {
    SCOPED_TRACE("after the equipment page");
    const StateDump& d = run.dumps.at("equipped");
    ASSERT_FALSE(d.field.empty()) << run.shell.output;
    EXPECT_EQ(MemberOf(d, 0).equipment[0], kv::test::kGameSword);
    EXPECT_EQ(ItemCount(d.inventory, kv::test::kGameSword), 0);
    EXPECT_EQ(PositionOf(d), (std::array<std::int32_t, 3>{0, 0, kStep}));
  }
  {
    SCOPED_TRACE("after the save");
    const StateDump& d = run.dumps.at("saved");
    ASSERT_FALSE(d.field.empty()) << run.shell.output;
    const std::vector<kv::test::SaveBlockContents> saves = SavesOnCard(run.card);
    ASSERT_EQ(saves.size(), 1u) << run.shell.output;
    const kv::test::SaveBlockContents& save = saves[0];
    ASSERT_EQ(save.error, "");
    EXPECT_EQ(save.identity, kv::test::kFixtureSaveIdentity);
    EXPECT_EQ(S32(save.header, kMoney), kv::test::kGameTalkerMoney - kv::test::kGameSwordPrice);
    EXPECT_EQ(S16(save.position, kLeaderMap) & 0xFFFF, kv::test::kGameTownMap);
    EXPECT_EQ(S32(save.position, kLeaderPosition), 0);
    EXPECT_EQ(S32(save.position, kLeaderPosition + 8), kStep);
    for (const int flag : {kv::test::kGameTalkerFlag, kv::test::kGameChestFlag}) {
      EXPECT_NE(save.position.at(672 + static_cast<std::size_t>(flag / 8)) >> (flag % 8) & 1, 0) << flag;
    }
    EXPECT_EQ(MemberOf(save.status, save.stats, 0).equipment[0], kv::test::kGameSword);
    EXPECT_EQ(ItemCount(save.game_state, kv::test::kGamePotion), kv::test::kGameChestPotions);
    // The live blocks after the save are the saved ones.
    EXPECT_EQ(d.status, save.status);
    EXPECT_EQ(d.stats, save.stats);
  }
}

// ---- The story battle and the second save ----

// The tome, before the story battle: the story map gives it on arrival (the third inventory entry, after the antidote
// and the potions of save 1); used from the Items page on Cass (level 8, 735 EXP), it leaves her EXP one short of
// level 9's 1,060 and is gone; nobody else changes.
TEST(Playthrough, TheTomeFromTheStoryMapTakesCassToOneShortOfHerNextLevel) {
  const LegRun& run = StoryLeg();
  ASSERT_EQ(run.shell.exit_code, 0) << run.shell.output;
  const StateDump& saved = NewGameLeg().dumps.at("saved");
  const StateDump& arrived = run.dumps.at("arrived");
  const StateDump& d = run.dumps.at("before_battle");
  ASSERT_FALSE(d.field.empty()) << run.shell.output;
  EXPECT_EQ(MapOf(arrived), kv::test::kGameStoryMap);
  EXPECT_EQ(ItemOrder(arrived.inventory),
            (std::vector<int>{kv::test::kGameAntidote, kv::test::kGamePotion, kv::test::kGameTome}));
  EXPECT_EQ(ItemCount(d.inventory, kv::test::kGameTome), 0);
  EXPECT_EQ(MemberOf(saved, 2).exp, 735);
  EXPECT_EQ(MemberOf(d, 2).level, 8);
  EXPECT_EQ(MemberOf(d, 2).exp, 1059);
  for (const int slot : {0, 1, 3}) EXPECT_EQ(MemberOf(d, slot).exp, MemberOf(saved, slot).exp) << slot;
}

// The story battle (formation 2: two knights and an ooze, 30 EXP and 20 money each): Mira's bolt (spell 5) is cast
// and the party wins. Its script set Cass's and Dorn's practice of specialty 8 at level 10 first, so the game header's
// bonus flag (byte 77) is set for the battle and the EXP bonus percent is (10 + 10) / 4 = 5: the result screen
// raises 90 EXP to 94, shares it over the four standing members (23 each, not 22) and adds 60 money (700 -> 760); by
// the level rule (entry L = entry L-1 + ((L-1)/10 + 5)(L^2 + 1): 10, 35, 85, ... 1,060) the hero and Mira (level 1,
// 0 EXP) reach level 2 with 23 EXP and Cass (level 8, 1,059 EXP after the tome) level 9 with 1,082; Dorn (level 25)
// stays. Each level brings h = 8 x (a draw below 3) + L x 3 / 2 + 24 HP (25, 33 or 41 from level 1, 36, 44 or 52
// from level 8), m = 4-6 MP, and the member's growth pairs: the hero's add 2 at status 42 and 1 at 48, Mira's 3 and
// 2 there and 1 at stats 6 and 8, Cass's 1 and 1 and 2; a member without a level keeps those values. The script also
// switched the super specialty on for the battle (flag 37; specialty 9, whose levels sum to 30 over the hero, Cass
// and Dorn): its skill-point bonus percent is 10 x 60 / 50 = 12. A level from L brings L + L x 3 / 10 - L x 3 / 20
// SP and that x 12 / 100 more: from level 1, 1 + 0 - 0 = 1 and 0 more; from level 8, 8 + 2 - 1 = 9 and 1 more, 10
// (without the bonus, 9). Mira learns the spell her level list names for level 2, the shot spell (her class list's
// second place). The story flag is set, the super specialty's flag cleared, and the script puts the leader back at
// the story map's start.
TEST(Playthrough, TheStoryBattleIsWonAndLevelsTheHeroMiraAndCassUp) {
  const LegRun& run = StoryLeg();
  ASSERT_EQ(run.shell.exit_code, 0) << run.shell.output;
  ExpectClean(run.shell.output);
  const std::string& out = run.shell.output;
  EXPECT_NE(out.find("cast 0x" + std::to_string(kv::test::kGameBolt) + " by p1 "), std::string::npos) << out;
  ASSERT_NE(out.find("[battle] exit: encounter " + std::to_string(kv::test::kGameStoryFormation) + " outcome 0 "),
            std::string::npos)
      << out;

  const StateDump& saved = NewGameLeg().dumps.at("saved");
  const StateDump& before = run.dumps.at("before_battle");
  const StateDump& d = run.dumps.at("after_battle");
  ASSERT_FALSE(d.field.empty()) << out;
  ASSERT_FALSE(before.field.empty()) << out;
  EXPECT_EQ(MapOf(d), kv::test::kGameStoryMap);
  EXPECT_EQ(PositionOf(d),
            (std::array<std::int32_t, 3>{kv::test::kGameStoryArrival[0], 0, kv::test::kGameStoryArrival[1]}));
  EXPECT_TRUE(FlagOf(d, kv::test::kGameStoryFlag));
  EXPECT_FALSE(FlagOf(before, kv::test::kGameSuperSpecialtyFlag));
  EXPECT_FALSE(FlagOf(d, kv::test::kGameSuperSpecialtyFlag));
  EXPECT_EQ(MoneyOf(d), MoneyOf(saved) + kStoryMoney);
  EXPECT_EQ(before.header.at(77), 0);
  EXPECT_EQ(d.header.at(77), 1);
  // What each slot's level brings in SP, worked out above: the hero, Mira, Cass, Dorn (no level).
  constexpr std::array<int, 4> kSpGained{1, 1, 10, 0};
  constexpr std::array<int, 4> kLevelAfter{2, 2, 9, 25};
  for (int slot = 0; slot < 4; ++slot) {
    SCOPED_TRACE("member slot " + std::to_string(slot));
    const Member was = MemberOf(before, slot);
    const Member now = MemberOf(d, slot);
    EXPECT_EQ(now.exp, was.exp + kStoryShare);
    const int level = LevelAfter(was.level, now.exp);
    EXPECT_EQ(now.level, level);
    EXPECT_EQ(now.level, kLevelAfter.at(static_cast<std::size_t>(slot)));
    EXPECT_EQ(now.sp, was.sp + kSpGained.at(static_cast<std::size_t>(slot)));
    const int gained = level - was.level;
    // The growth pairs of the member's character (its party word), once per level gained.
    ASSERT_GE(was.word0, 1);
    const kv::test::GameGrowth& growth = kv::test::kGameGrowth.at(static_cast<std::size_t>(was.word0 - 1));
    const auto status_at = [slot](const StateDump& x, std::size_t at) {
      return S16(x.status, kStatusBytes * static_cast<std::size_t>(slot) + at);
    };
    const auto stats_at = [slot](const StateDump& x, std::size_t at) {
      return S16(x.stats, kStatsBytes * static_cast<std::size_t>(slot) + at);
    };
    EXPECT_EQ(status_at(d, 42), status_at(before, 42) + gained * growth.at42);
    EXPECT_EQ(status_at(d, 48), status_at(before, 48) + gained * growth.at48);
    EXPECT_EQ(stats_at(d, 6), stats_at(before, 6) + gained * growth.stats6);
    EXPECT_EQ(stats_at(d, 8), stats_at(before, 8) + gained * growth.stats6);
    if (gained == 0) {
      EXPECT_EQ(now.max_hp, was.max_hp);
      continue;
    }
    ASSERT_EQ(gained, 1);
    const std::int32_t h = now.max_hp - was.max_hp - (was.level * 3 / 2 + 24);
    EXPECT_TRUE(h == 0 || h == 8 || h == 16) << now.max_hp;
    EXPECT_GE(now.max_mp - was.max_mp, 4);
    EXPECT_LE(now.max_mp - was.max_mp, 6);
  }
  EXPECT_EQ(MemberOf(d, 1).learned[1], 1);  // the shot spell
  EXPECT_EQ(MemberOf(before, 1).learned[1], 0);
}

// The camp menu after the battle: the Items page's sort by value puts the potion (price 50) before the antidote
// (price 20), which the chest gave first; the Status page shows the hero's portrait (its one colour fills the
// portrait's place). The save point then writes a second save: the story flag, the levels, 760 money, the story
// map and the position the leader record kept when the menu opened: the map's start.
TEST(Playthrough, TheCampMenuSortsTheItemsShowsTheStatusAndTheSecondSaveHoldsTheState) {
  const LegRun& run = StoryLeg();
  ASSERT_EQ(run.shell.exit_code, 0) << run.shell.output;
  const StateDump& before = run.dumps.at("after_battle");
  const StateDump& d = run.dumps.at("after_menu");
  ASSERT_FALSE(d.field.empty()) << run.shell.output;
  EXPECT_EQ(ItemOrder(before.inventory), (std::vector<int>{kv::test::kGameAntidote, kv::test::kGamePotion}));
  EXPECT_EQ(ItemOrder(d.inventory), (std::vector<int>{kv::test::kGamePotion, kv::test::kGameAntidote}));
  // The main menu opened twice on this leg: for the tome, and after the battle.
  EXPECT_EQ(CountOf(run.shell.output, "camp_menu_open kind 0 at"), 2) << run.shell.output;

  // The portrait's place on the status page (x 148-308, y 36-196 of the menu's screen, which the capture shows from
  // its top-left corner): its middle shows the hero's portrait colour as the dithered quad draws it, each 5-bit
  // channel c widened to 8 bits as c x 8 + c / 4.
  const std::optional<kv::test::DecodedPng> screen =
      kv::test::ReadCapture(RunFolder() / "story_captures", kStatusPageShown);
  ASSERT_TRUE(screen.has_value()) << run.shell.output;
  const auto widen = [](std::uint32_t c) { return c << 3 | c >> 2; };
  int differ = 0;
  for (int y = 80; y < 180; ++y) {
    for (int x = 180; x < 280; ++x) {
      const std::uint16_t c = kv::test::DitheredTexel(kv::test::kGamePortraitColours[0], x, y);
      const std::uint32_t expected = 0xFF000000u | widen(c >> 10 & 31) << 16 | widen(c >> 5 & 31) << 8 | widen(c & 31);
      if (screen->pixels.at(static_cast<std::size_t>(y) * screen->width + static_cast<std::size_t>(x)) != expected) {
        ++differ;
      }
    }
  }
  EXPECT_EQ(differ, 0);

  const std::vector<kv::test::SaveBlockContents> saves = SavesOnCard(run.card);
  ASSERT_EQ(saves.size(), 2u) << run.shell.output;
  const std::optional<kv::test::SaveBlockContents> save = NewestSave(run.card);
  ASSERT_TRUE(save.has_value());
  ASSERT_EQ(save->error, "");
  EXPECT_EQ(S32(save->header, kMoney), MoneyOf(before));
  EXPECT_EQ(S16(save->position, kLeaderMap) & 0xFFFF, kv::test::kGameStoryMap);
  EXPECT_EQ(S32(save->position, kLeaderPosition), kv::test::kGameStoryArrival[0]);
  EXPECT_EQ(S32(save->position, kLeaderPosition + 8), kv::test::kGameStoryArrival[1]);
  const int flag = kv::test::kGameStoryFlag;
  EXPECT_NE(save->position.at(672 + static_cast<std::size_t>(flag / 8)) >> (flag % 8) & 1, 0);
  EXPECT_EQ(MemberOf(save->status, save->stats, 0).level, 2);
  EXPECT_EQ(save->status, run.dumps.at("saved").status);
  EXPECT_EQ(ItemOrder(save->game_state), ItemOrder(d.inventory));
}

// ---- The encounter field ----

// The field map's random encounter (formation 1: 40 and 24 EXP, 10 and 6 money): a fight in which Mira casts the
// bolt, the hero uses a potion, attacks, is refused the Item command while the item time runs, uses a second potion
// once it has passed and his killer move, and the party wins. The battle ends (it must not wait for ever after the
// restore item); the result screen shares 64 EXP over the four members (16 each) and adds 16 money (700 -> 716):
// the hero and Mira (level 1) reach level 2 (entry 1 is 10 EXP), Mira learns the shot spell. Two of the chest's
// three potions are gone: the refused command took none, and the command came back after the item time (had it
// been taken during the item time, the later one would have taken a third; had it never come back, only one would
// be gone). The ooze drops an antidote: its chance 255 plus the four standing members' average stats value at 4,
// (132 + 130 + 154 + 118) / 4 = 133, over 16, less 7 (+1) is 256 of 256, so the chest's antidote gains a second
// one and the drop page shows it. The killer move cost the hero 4 MP, so after the level (which adds the same 4-6 to
// the maximum and the current MP) his MP is 4 below its maximum (his recovery rate is 0). Back on the field map.
TEST(Playthrough, AnEncounterFightWithASpellTwoPotionsAndAKillerMoveIsWon) {
  const LegRun& run = EncounterLeg();
  ASSERT_EQ(run.shell.exit_code, 0) << run.shell.output;
  ExpectClean(run.shell.output);
  const std::string& out = run.shell.output;
  EXPECT_NE(out.find("cast 0x" + std::to_string(kv::test::kGameBolt) + " by p1 "), std::string::npos) << out;
  // Cass's flash is a heal: the party's tactics never cast it at an enemy.
  EXPECT_EQ(PartyCastsAtEnemies(out, kv::test::kGameFlash), 0) << out;
  ASSERT_NE(out.find("[battle] exit: encounter " + std::to_string(kv::test::kGameFieldFormation) + " outcome 0 "),
            std::string::npos)
      << out;

  const StateDump& before = NewGameLeg().dumps.at("saved");
  const StateDump& d = run.dumps.at("after_battle");
  ASSERT_FALSE(d.field.empty()) << out;
  EXPECT_EQ(MapOf(d), kv::test::kGameFieldMap);
  constexpr std::int32_t kExp = (40 + 24) / 4;
  EXPECT_EQ(MoneyOf(d), MoneyOf(before) + 10 + 6);
  for (int slot = 0; slot < 4; ++slot) {
    const Member was = MemberOf(before, slot);
    const Member now = MemberOf(d, slot);
    EXPECT_EQ(now.exp, was.exp + kExp) << slot;
    EXPECT_EQ(now.level, LevelAfter(was.level, now.exp)) << slot;
  }
  EXPECT_EQ(MemberOf(d, 0).level, 2);
  EXPECT_EQ(MemberOf(d, 1).learned[1], 1);
  EXPECT_EQ(ItemCount(d.inventory, kv::test::kGamePotion), kv::test::kGameChestPotions - 2);
  EXPECT_EQ(ItemCount(d.inventory, kv::test::kGameAntidote), 1 + 1);
  EXPECT_EQ(S16(d.status, 36), MemberOf(d, 0).max_mp - kv::test::kGameKillerCost);
}

// Mira's shot spell in a fight (spell 1, which flies as a shot): the battle ends once the party has won; it must
// not wait for ever after the shot spell.
TEST(Playthrough, AFightWithAShotSpellEnds) {
  const LegRun& run = ShotSpellLeg();
  ASSERT_EQ(run.shell.exit_code, 0) << run.shell.output;
  ExpectClean(run.shell.output);
  const std::string& out = run.shell.output;
  EXPECT_NE(out.find("cast 0x" + std::to_string(kv::test::kGameShotSpell) + " by p1 "), std::string::npos) << out;
  EXPECT_NE(out.find("[battle] exit: encounter " + std::to_string(kv::test::kGameFieldFormation) + " outcome 0 "),
            std::string::npos)
      << out;
  const StateDump& d = run.dumps.at("after_battle");
  ASSERT_FALSE(d.field.empty()) << out;
  EXPECT_EQ(MapOf(d), kv::test::kGameFieldMap);
}

// ---- The reload ----

// A second run loads the second save through the title's Load: the field comes back on the story map at the saved
// place with the saved blocks (the header but for the field entry's word and the last-used entry the load
// writes, the members, the items with fresh check bytes, the leader record with its music word read back, the flags);
// walking right then ends with the credits, on disc 2, and the field afterwards, on disc 1 again.
TEST(Playthrough, ASecondRunLoadsTheSaveFromTheTitleAndEndsWithTheCredits) {
  const LegRun& run = ReloadLeg();
  ASSERT_EQ(run.shell.exit_code, 0) << run.shell.output;
  ExpectClean(run.shell.output);
  const std::string& out = run.shell.output;
  EXPECT_EQ(CountOf(out, "load_game_screen"), 1) << out;

  const std::optional<kv::test::SaveBlockContents> save = NewestSave(StoryLeg().card);
  ASSERT_TRUE(save.has_value());
  const StateDump& d = run.dumps.at("loaded");
  ASSERT_FALSE(d.field.empty()) << out;
  EXPECT_EQ(MapOf(d), kv::test::kGameStoryMap);
  EXPECT_EQ(PositionOf(d),
            (std::array<std::int32_t, 3>{kv::test::kGameStoryArrival[0], 0, kv::test::kGameStoryArrival[1]}));
  EXPECT_EQ(MoneyOf(d), MoneyOf(NewGameLeg().dumps.at("saved")) + kStoryMoney);
  EXPECT_TRUE(FlagOf(d, kv::test::kGameStoryFlag));
  EXPECT_EQ(d.status, save->status);
  EXPECT_EQ(d.stats, save->stats);
  Bytes header = save->header;
  for (const std::size_t at : {std::size_t{385}, std::size_t{386}, std::size_t{408}}) header[at] = d.header[at];
  EXPECT_EQ(d.header, header);
  Bytes inventory = d.inventory;
  std::fill_n(inventory.begin() + kv::test::kSaveCheckBytesAt, kv::test::kSaveCheckBytesCount, 0);
  EXPECT_EQ(inventory, save->game_state);
  Bytes leader(save->position.begin(), save->position.begin() + 672);
  // The music word: the save holds the music's place in the field image's table counted from 1. After the story
  // battle the map plays no music (0), the table's first entry, saved as 1; the load gives 0 back, not the
  // table's second entry.
  constexpr std::size_t kMusicWord = 0x1C;
  EXPECT_EQ(leader[kMusicWord] | (leader[kMusicWord + 1] << 8), 1);
  EXPECT_EQ(d.field[kLeaderRecord + kMusicWord] | (d.field[kLeaderRecord + kMusicWord + 1] << 8), 0);
  leader[kMusicWord] = 0;
  leader[kMusicWord + 1] = 0;
  EXPECT_EQ(Bytes(d.field.begin() + kLeaderRecord, d.field.begin() + kLeaderRecord + 672), leader);
  EXPECT_EQ(Bytes(d.field.begin() + kFlagBits, d.field.begin() + kFlagBits + 368),
            Bytes(save->position.begin() + 672, save->position.begin() + 672 + 368));

  const std::size_t credits = out.find("credits_start");
  ASSERT_NE(credits, std::string::npos) << out;
  EXPECT_LT(out.find("field_run_section6_program"), credits);
  EXPECT_LT(out.find("disc 2 inserted"), out.find("credits_end"));
  EXPECT_NE(out.find("program image of archive file 3100", out.find("credits_end")), std::string::npos) << out;
  EXPECT_NE(out.find("disc 1 inserted", out.find("credits_end")), std::string::npos) << out;
}

// ---- Faults of the game as a whole ----

// A story battle whose data cannot be read: the story map's script asks for formation 2, whose roster read fails.
// The failure is reported once and play goes on: the field does not freeze waiting for the battle, and the leader,
// under control again, walks down into the story map's door and the field map loads.
TEST(Playthrough, AStoryBattleWhoseEntryCannotBeReadIsReportedOnceAndPlayGoesOn) {
  const LegRun& run = UnreadableStoryLeg();
  ASSERT_EQ(run.shell.exit_code, 0) << run.shell.output;
  ExpectClean(run.shell.output);
  const std::string roster =
      std::to_string(kv::test::EncounterKindEntries(kv::test::kGameStoryFormation, kv::test::kGameStage)[kRosterKind]);
  EXPECT_EQ(CountOf(run.shell.output, "entry " + roster + " could not be read"), 1) << run.shell.output;
  const StateDump& d = run.dumps.at("walked");
  ASSERT_FALSE(d.field.empty()) << run.shell.output;
  EXPECT_EQ(MapOf(d), kv::test::kGameFieldMap) << run.shell.output;
}

// Mail orders on the world map: the first order (one potion, 50) is written into the leader record's order list
// with its return time and paid (700 -> 650); once the main menu has closed the courier flies off (script flag 13)
// and, its delivery time passed, brings the potion (three -> four) and is home again (flag 13 clear, no return
// time). A second order is then taken like the first: paid (650 -> 600) and listed.
TEST(Playthrough, ASecondMailOrderIsTakenAfterTheFirstIsDelivered) {
  const LegRun& run = MailOrderLeg();
  ASSERT_EQ(run.shell.exit_code, 0) << run.shell.output;
  ExpectClean(run.shell.output);
  const std::uint16_t one_potion = static_cast<std::uint16_t>(kv::test::kGamePotion | 1 << 10);
  const std::int32_t money = MoneyOf(NewGameLeg().dumps.at("saved"));
  {
    SCOPED_TRACE("the first order");
    const StateDump& d = run.dumps.at("ordered");
    ASSERT_FALSE(d.field.empty()) << run.shell.output;
    EXPECT_EQ(MapOf(d), kv::test::kGameWorldMap);
    EXPECT_EQ(MoneyOf(d), money - kv::test::kGamePotionPrice);
    EXPECT_EQ(FirstOrder(d), one_potion);
    EXPECT_TRUE(FlagOf(d, kFlagCourierAway)) << run.shell.output;
  }
  {
    SCOPED_TRACE("the delivery");
    const StateDump& d = run.dumps.at("delivered");
    ASSERT_FALSE(d.field.empty()) << run.shell.output;
    EXPECT_EQ(ItemCount(d.inventory, kv::test::kGamePotion), kv::test::kGameChestPotions + 1);
    EXPECT_FALSE(FlagOf(d, kFlagCourierAway));
    EXPECT_EQ(S32(d.field, kLeaderRecord + kLeaderCourierReturn), 0);
  }
  {
    SCOPED_TRACE("the second order");
    const StateDump& d = run.dumps.at("ordered_again");
    ASSERT_FALSE(d.field.empty()) << run.shell.output;
    EXPECT_EQ(CountOf(run.shell.output, "camp_menu_open kind 2 at"), 2) << run.shell.output;
    EXPECT_EQ(MoneyOf(d), money - 2 * kv::test::kGamePotionPrice);
    EXPECT_EQ(FirstOrder(d), one_potion);
  }
}

// Formation 3 fought by the party on its own: members that walk toward an enemy hop over what stands in the way,
// and a hop whose step is blocked in the air ends there. Each member must come down again and fight on: none may
// hang above the floor for good (taking no more orders, so the fight could never be won). A stay in the air here
// is a hop (14 ticks, 18 for a step aside), at most cut short at its top about 50 units up, and the fall from
// there (7 frames of 2 ticks, the fall speed growing by 1.0 a frame), or a slower slide down an enemy standing
// below; 120 ticks is well past any of them. The party (Dorn at level 25) then wins against the three kinds built
// into the battle program (40 HP each).
// All four members start in the stage's middle (a formation the fixture gives no places), and the start pushes each
// that overlaps another apart, 48 units at a time, toward +x from the middle, in slot order: the hero finds room at
// 96, Mira at 288, and Cass, still on Dorn, none before the stage's right edge (400). Before, she was left 4,096
// pushes away, 196,608 units off a stage 800 units wide: out of every fight, and a flight waited some 17,000 frames
// for her to walk back (the soak's seed 7). She is now pushed the other way and stands at -96. Every member stands on
// the stage (x within 400 of its middle, z within 300) on every line of the fight.
TEST(Playthrough, EveryMemberOfAFullPartyStandsOnTheStage) {
  const LegRun& run = FieldFormationPartyLeg();
  ASSERT_EQ(run.shell.exit_code, 0) << run.shell.output;
  const auto farthest = FarthestFromTheMiddle(run.shell.output);
  for (int slot = 0; slot < 4; ++slot) {
    SCOPED_TRACE(testing::Message() << "party slot " << slot);
    const auto& f = farthest[static_cast<std::size_t>(slot)];
    ASSERT_GE(f[0], 0) << run.shell.output;  // on the lines at all
    EXPECT_LE(f[0], 400);
    EXPECT_LE(f[1], 300);
  }
}

TEST(Playthrough, AMemberWhoseHopIsBlockedInTheAirComesDownAndThePartyWins) {
  const LegRun& run = WorldFormationLeg();
  ASSERT_EQ(run.shell.exit_code, 0) << run.shell.output;
  ExpectClean(run.shell.output);
  const std::string& out = run.shell.output;
  const std::array<int, 4> longest = LongestTimesInTheAir(out);
  EXPECT_GT(*std::max_element(longest.begin(), longest.end()), 0) << out;  // someone hopped
  for (int slot = 0; slot < 4; ++slot) {
    EXPECT_LT(longest[static_cast<std::size_t>(slot)], 120) << "party slot " << slot;
  }
  EXPECT_EQ(CountOf(out, "[battle] exit: encounter " + std::to_string(kv::test::kGameWorldFormation) + " outcome 0 "),
            1)
      << out;
}
