// The fixture game: one small two-disc game built from the shared builders (title, field, world map, camp menu,
// battle, credits), so that whole-program runs can play it from the boot opening to the credits.
//
//   kv::test::TempDir dir;
//   const kv::test::FixtureGameFiles game = kv::test::MakeFixtureGame(dir.path());
//   kv::test::RunKorvaneOnDisc(home, game.disc1, "--disc2 " + ShellQuote(game.disc2) + " --memcard1 " + ...);
//
// What the game holds (the numbers the playthrough's expectations are worked out from; the constants below name
// each of them):
//
//   disc 1 | the whole game: title (entry 1) with the New Game and naming tables, the save identity and the menu
//          | font code table, the boot movies and the prologue, the field program (3100, with the save identity, the
//          | menu font code table, the packed item table and encounter table 1), maps 7-9 and 18, world map 1, the
//          | camp menu's files (2980-3026, every page's file pair 3004-3023; list 1 of their strings is the character
//          | list), item models 4489, portraits 4465-4468), the battle (2129, data kinds 1977-1984, stage 1350,
//          | rosters 1406-1408, party files 4000-4027, spells 4600-4602), the credits' program (3107)
//   disc 2 | the same, and the credits' music, banks and card images with the entry that marks their disc
//   both   | a boot executable that carries the sound driver's tables (pitch, reverb presets and work areas)
//
//   map | what its script does
//   ----+-------------------------------------------------------------------------------------------------------
//     7 | town (New Game's first map; the leader starts at the origin). Talker (slot 20, up): the first time
//       | gives 1,000 money, makes characters 1-3 join (party words 2-4: Mira level 1 caster of class 9, Cass
//       | level 8 class 11, Dorn level 25), owns and parks the vehicle (flag 11); then "Good luck." (flag 1000).
//       | Chest (slot 21, right): once, an antidote and three potions (flag 1001). Shopkeeper (slot 22, down):
//       | shop 1 (sword 300, potion 50). Save point (slot 23, left): the save page. Doors: up and right to map 8,
//       | down and left to world map 1.
//     8 | field: random encounters of table 1 (formation 1) on stage 3 at rate 10; doors back to the town
//       | (behind) and to the story map (left).
//    18 | the second hero's start (New Game with the second hero; the leader starts at the origin). Chest (slot 21,
//       | right): once, two potions (flag 1003). Shopkeeper (slot 22, down): shop 2 (antidote 20, potion 50; it
//       | buys back at 50 %). Walking up and right leads to the town (arriving as from the field map).
//     9 | story: the first arrival gives the tome (item 481, flag 1004); save point (slot 23, left); walking up
//       | sets Cass's and Dorn's practice of specialty 8, the hero's, Cass's and Dorn's levels of specialty 9 and
//       | Mira's of specialty 1 (item creation), switches the super specialty on (flag 37), starts formation 2
//       | once (flag 1002, a lost fight ends the game), switches the super specialty off and puts the leader back
//       | at the start; once won, walking right runs the credits (section 6); behind, a door back to map 8.
//     1 | world map: flat ground, the vehicle parked beside the arrival once owned; ahead (+x) a door back to
//       | the town, behind (-x) the courier's post: mail-order shop 90 (the potion; delivery in 5 play seconds).
//
//   party (word: name, class, level, EXP, HP, MP): 1 the typed name (default "Rowane"), 1, 1, 0, 130, 20, killer
//   move 3 in slot 0 (L1; 4 MP); 2 Mira, 9, 1, 0, 100, 40, knows the bolt, learns the shot spell at level 2;
//   3 Cass, 11, 8, 735, 400, 100; 4 Dorn, 2, 25, 31,183, 1,500, 170. The joiners' values are their characters'
//   start data; their worn items (539, 541, 568, 681, 684, 732, 741, 127, 118) have plain records (price 100).
//   Money at the start 0. Growth pairs (kGameGrowth): each level adds fixed amounts to the status values at 42 and
//   at 48 and 50 and to the stats values at 6 and 8 of each member, besides the level rule's HP, MP and SP. Before
//   the story battle Cass and Dorn practise specialty 8 at level 10, which gives that battle an EXP bonus of 5 %,
//   and the super specialty gives it a skill-point bonus of 12 % (kGameSuperSpecialty).
//   Keep distances (kGameKeepDistances): Mira and Cass, armed, stop 120 units short of their target's body when
//   they walk to attack; the hero and Dorn walk up close.
//
//   items: 5 potion (50; restores 50 % of the maximum HP in battle and on the field), 6 antidote (20), 50 sword
//   (300; any character, equipment slot 0, attack +40), 481 tome (100; used from the menu, a member's EXP becomes
//   one short of its next level); every item sells at 50 %.
//
//   formation | stage | enemies (type: HP, EXP, money, attack)
//           1 |     3 | knight (1: 1,500, 40, 10, 5), ooze (50: 1,500, 24, 6, 5); the ooze drops an antidote
//             |       | (chance 255)
//           2 |     3 | knight (2: 300, 30, 20, 5), ooze (51: 300, 30, 20, 5), knight (3: 300, 30, 20, 5); no escape
//           3 |     3 | guardian (34), hollan (53), azrenth (31): the kinds built into the battle program (40, 30,
//             |       | 20, 5 each); no map meets it (korvane --battle 3:3 starts it); drops: antidote, potion,
//             |       | antidote (chance 255 each)
//
//   spells: 1 shot spell (flies as a shot; 4 MP), 5 bolt (hits every enemy; 4 MP), 50 flash (heals the party;
//   6 MP). Ids up to 46 are attack and support spells, 47-51 heals (50 the party heals): the party's tactics choose
//   by id, so a heal numbered as an attack spell would be cast at the enemies.
//   EXP for level L (the level rule): entry L = entry L-1 + ((L - 1) / 10 + 5) x (L x L + 1): 10, 35, 85, ...
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/battle/battle_run_disc.h"
#include "tests/support/disc_builder.h"
#include "tests/support/field/field_builder.h"
#include "tests/support/field/item_record_builder.h"
#include "tests/support/field/world_builder.h"
#include "tests/support/menu/camp_builder.h"
#include "tests/support/title/title_builder.h"

namespace kv::test {

// ---- Maps ----
inline constexpr int kGameTownMap = 7;   // New Game's first map
inline constexpr int kGameFieldMap = 8;  // random encounters
inline constexpr int kGameStoryMap = 9;  // the story battle, then the credits
/// The second hero's first map (New Game with the second hero chosen starts here, leader slot 1).
inline constexpr int kGameSecondHeroMap = 18;

// ---- Places (whole map units; the pad's up walks +x, right +z) ----
/// Every field map's header probe distance (the talk search looks 90 % of it ahead of the leader).
inline constexpr std::uint16_t kGameProbeDistance = 256;
/// The town's actors: slot and (x, z).
inline constexpr int kGameTalkerSlot = 20;
inline constexpr int kGameChestSlot = 21;
inline constexpr int kGameShopSlot = 22;
inline constexpr int kGameSaveSlot = 23;
inline constexpr std::array<int, 2> kGameTownTalker{250, 0};
inline constexpr std::array<int, 2> kGameTownChest{0, 250};
inline constexpr std::array<int, 2> kGameTownShop{-250, 0};
inline constexpr std::array<int, 2> kGameTownSave{0, -250};
/// Walk-in regions of field maps are boxes of the leader's view coordinates (x0, y0, x1, y1): where the map's view
/// puts the leader on the screen. Standing at the origin it is at (160, 248); walking up (+x) moves it right by
/// about one pixel in 10 units, walking right (+z) moves it up by about one in 19.
/// The town's door to the field map (up and right of the start: near x, z = 350), and where the leader arrives
/// on the field map (x, z).
inline constexpr std::array<std::int16_t, 4> kGameTownDoor{196, 200, 230, 232};
inline constexpr std::array<int, 2> kGameFieldArrival{0, 0};
/// The field map's doors back to the town (behind the arrival: x below about -330) and on to the story map (left
/// of it: z below about -320), and where the leader arrives in the town and on the story map.
inline constexpr std::array<std::int16_t, 4> kGameFieldTownDoor{90, 230, 125, 262};
inline constexpr std::array<std::int16_t, 4> kGameFieldStoryDoor{120, 265, 200, 300};
inline constexpr std::array<int, 2> kGameTownArrival{250, 250};
inline constexpr std::array<int, 2> kGameStoryArrival{0, 0};
/// The story map's door back to the field map (behind the arrival: x below about -330) and where the leader then
/// arrives on the field map.
inline constexpr std::array<std::int16_t, 4> kGameStoryFieldDoor{90, 230, 125, 262};
inline constexpr std::array<int, 2> kGameFieldFromStory{0, -200};
/// The story map: its save point (slot kGameSaveSlot, in reach of a step left from the arrival), the region that
/// starts the story battle (ahead of the arrival: x from about 140; once won, the leader is put back at the
/// arrival) and the region that leads to the credits once the battle is won (right of the arrival: z from about
/// 240).
inline constexpr std::array<int, 2> kGameStorySave{0, -250};
/// The second hero's map: the leader starts at the origin; a shopkeeper (slot kGameShopSlot, in reach of a step
/// down) keeps the second shop; walking up and right (the same region as the town's door) leads to the town, to
/// kGameTownArrival.
inline constexpr std::array<int, 2> kGameSecondShopKeeper{-250, 0};
/// Its chest (slot kGameChestSlot, in reach of a step right): once, kGameSecondChestPotions potions (flag
/// kGameSecondChestFlag), something to sell at the second shop.
inline constexpr std::array<int, 2> kGameSecondChest{0, 250};
inline constexpr std::array<std::int16_t, 4> kGameSecondHeroTownDoor = kGameTownDoor;
inline constexpr std::array<std::int16_t, 4> kGameStoryBattle{175, 238, 195, 258};
inline constexpr std::array<std::int16_t, 4> kGameStoryEnding{150, 220, 170, 235};

// ---- The party ----
/// The default names of party words 1-4 (the hero's is the one typed on the naming screen).
inline constexpr std::array<const char*, 4> kGameMemberNames{"Taven", "Mira", "Cass", "Dorn"};

/// Each member's portrait on the status page (entries 4464 + party word): 160 x 160 pixels of one 15-bit colour
/// (red in bits 0-4, green 5-9, blue 10-14), party word 1 first.
inline constexpr std::array<std::uint16_t, 4> kGamePortraitColours{0x7C1F, 0x03E0, 0x7C00, 0x03FF};

// ---- Story flags, money and items ----
inline constexpr int kGameTalkerFlag = 1000;
inline constexpr int kGameChestFlag = 1001;
inline constexpr int kGameStoryFlag = 1002;
inline constexpr int kGameSecondChestFlag = 1003;
/// The story map gives its tome once, when the leader first arrives.
inline constexpr int kGameTomeFlag = 1004;
inline constexpr std::int32_t kGameTalkerMoney = 1000;
/// The characters (script ids: party word - 1) who join when the talker is first spoken to.
inline constexpr std::array<int, 3> kGameJoiners{1, 2, 3};
/// The potion: battle effect 1 (a restore shot) and on the field a restore of kGamePotionPercent % of the maximum HP.
inline constexpr int kGamePotion = 5;
inline constexpr std::int32_t kGamePotionPrice = 50;
inline constexpr std::uint8_t kGamePotionEffect = 1;
inline constexpr std::uint8_t kGamePotionPercent = 50;
/// The sword: every character may wear it (equipment slot 0).
inline constexpr int kGameSword = 50;
inline constexpr std::int32_t kGameSwordPrice = 300;
inline constexpr std::int16_t kGameSwordAttack = 40;
/// Every item sells back at this percentage of its price.
inline constexpr std::uint8_t kGameSellPercent = 50;
/// The antidote: a cheaper item, so that sorting by value has something to move.
inline constexpr int kGameAntidote = 6;
inline constexpr std::int32_t kGameAntidotePrice = 20;
/// The tome (item 481, which the game uses on a member from the camp menu's Items page): the member's EXP becomes
/// one short of its next level. Used on Cass (level 8, 735 EXP) before the story battle, it makes Cass's 1,059, so the
/// battle's share takes Cass from level 8 to 9.
inline constexpr int kGameTome = 481;
inline constexpr std::int32_t kGameTomePrice = 100;
/// The chest holds an antidote, then three potions.
inline constexpr int kGameChestPotions = 3;
/// The second hero's chest holds two potions.
inline constexpr int kGameSecondChestPotions = 2;
/// The town's shop: the sword, then the potion.
inline constexpr int kGameTownShopNumber = 1;
/// The second hero's map keeps the second shop: the antidote, then the potion.
inline constexpr int kGameSecondShopNumber = 2;

// ---- Battles ----
/// Both formations fight on this stage.
inline constexpr int kGameStage = 3;
/// The field map's encounters: encounter table 1 holds formation 1 only; the map's rate (the game raises any rate
/// below 10 to 10).
inline constexpr int kGameEncounterTable = 1;
inline constexpr int kGameEncounterRate = 10;
inline constexpr int kGameFieldFormation = 1;
/// The story battle's formation (escape is forbidden in it).
inline constexpr int kGameStoryFormation = 2;
/// One enemy of a formation: monster type, placement (x, z), HP, what beating it is worth and its attack value.
struct GameEnemy {
  std::int16_t type;
  std::int16_t x;
  std::int16_t z;
  std::int32_t hp;
  std::int32_t exp;
  std::int32_t money;
  std::uint16_t attack;
};
/// Formation 1: a knight (type 1) and an ooze (type 50), two common classes. Their HP lasts a fight in which the
/// hero waits out the item time between two restore items (Dorn, at level 25, beats 300 HP in a few blows).
inline constexpr std::array<GameEnemy, 2> kGameFieldEnemies{
    {{1, 1025, 1025, 1500, 40, 10, 5}, {50, 1025, -410, 1500, 24, 6, 5}}};
/// Formation 2: two knights (types 2 and 3) and an ooze (51).
inline constexpr std::array<GameEnemy, 3> kGameStoryEnemies{
    {{2, 1025, 1025, 300, 30, 20, 5}, {51, 1025, 0, 300, 30, 20, 5}, {3, 1025, -1025, 300, 30, 20, 5}}};
/// Formation 3: the three kinds built into the battle program: guardian (34, code slot 0), hollan (53, slot 1) and
/// azrenth (31, slot 2). No map meets it; korvane --battle 3:3 starts it.
inline constexpr int kGameWorldFormation = 3;
inline constexpr std::array<GameEnemy, 3> kGameWorldEnemies{
    {{34, 1025, 1025, 40, 30, 20, 5}, {53, 1025, 0, 40, 30, 20, 5}, {31, 1025, -1025, 40, 30, 20, 5}}};
/// Formation 3's drops: the guardian and the azrenth drop an antidote, the hollan a potion, each with this chance
/// (out of 256). The result screen adds the party's average of the stats value at 4 over 16, less 7, to it: with
/// all four members of the start data standing ((132 + 130 + 154 + 118) / 4 = 133) that is +1, and a chance of 256
/// drops every time.
inline constexpr std::uint8_t kGameDropChance = 255;
inline constexpr std::array<int, 3> kGameWorldDrops{kGameAntidote, kGamePotion, kGameAntidote};
/// Formation 1's drops, so that the field map's encounters reach the result screen's drop page: the knight drops
/// nothing, the ooze an antidote with kGameDropChance (every time while the standing members' average stats value
/// at 4 is 128 or more: the hero alone, 132, gives +1).
inline constexpr std::array<int, 2> kGameFieldDrops{0, kGameAntidote};
/// The party's places in battle for each of the formations the formation page offers (game header byte 64): as
/// fractions of the stage (4,100 = its whole width or depth) from its middle, x and z for party slots 0-3. The
/// battle's own files give formations 0-3 x -1800 and z -1050 + 700 x slot; the fixture adds formations 4-12, x
/// kGameFormationX + kGameFormationStepX x (formation - 4) and the same z.
inline constexpr int kGamePartyFormations = 13;
inline constexpr std::int32_t kGameFormationX = -1500;
inline constexpr std::int32_t kGameFormationStepX = 100;
/// The hero's growth pairs: each level adds these to his status values at 42 and at 48 and 50 (no draw).
inline constexpr std::uint8_t kGameHeroGrowth42 = 2;
inline constexpr std::uint8_t kGameHeroGrowth48 = 1;
/// Every member's growth pairs (range 0, so no draw), by party word 1-4: what each level adds to the status values
/// at 42 (pair 0) and at 48 and 50 (pair 3), and to the stats record's values at 6 and 8 (pair 5); the other pairs
/// add nothing.
struct GameGrowth {
  std::uint8_t at42;
  std::uint8_t at48;
  std::uint8_t stats6;
};
inline constexpr std::array<GameGrowth, 4> kGameGrowth{
    {{kGameHeroGrowth42, kGameHeroGrowth48, 0}, {3, 2, 1}, {1, 1, 2}, {2, 0, 1}}};
/// The battle's bonus from the members' specialties: specialty 8 (its row in the field program's specialty table
/// names skills kGameSpecialtySkills) counts for every member whose stats flag byte (58) has the practice bit (4).
/// Before the story battle its script sets the practice bit of Cass and Dorn (script ids kGamePracticeMembers) and
/// their levels of the three skills to kGameSpecialtySkillLevel (stats bytes 92 + skill), so each has specialty 8
/// at level 10 (the skills' average). Leaving the field for the battle, the game then sets the game header's bonus
/// flag (byte 77) and adds the sum of the levels over 4, (10 + 10) / 4 = 5, to the EXP bonus percent (header 404)
/// and takes it from the attack and defence percents (392, 394): the story battle's EXP is 90 + 90 x 5 / 100 = 94.
inline constexpr int kGameBattleSpecialty = 8;
inline constexpr std::array<std::uint8_t, 3> kGameSpecialtySkills{1, 2, 3};
inline constexpr std::uint8_t kGameSpecialtySkillLevel = 10;
inline constexpr std::array<int, 2> kGamePracticeMembers{2, 3};
inline constexpr std::int32_t kGameStoryExpBonusPercent = (10 + 10) / 4;
/// The battle's super specialty (row 3 of the field program's super specialty table: specialty a, in which two
/// members must be experts, above level 3, and specialty b, which one member must know), on while script flag 37
/// is set. The fixture's a is specialty 9 (skills kGameSuperSpecialtySkills), its b specialty 8. The story battle's
/// script sets the flag before the battle and clears it after, and sets the hero's, Cass's and Dorn's levels of
/// specialty 9's skills to kGameSpecialtySkillLevel (without a practice bit of their own: the EXP bonus stays Cass's
/// and Dorn's specialty 8). The super specialty's level is then the party's levels of specialty a, 10 + 10 + 10 =
/// 30, over 3 (the sum is at most 32), 10. Leaving the field for the battle, the game adds 10 x 60 / 50 = 12 to the
/// skill-point bonus percent (header 406), and takes 40 from the evasion, speed and luck percents and 8 from the
/// accuracy percent. A level from L brings L + L x 3 / 10 - L x 3 / 20 SP (below level 10) and, with the header's
/// bonus flag, that many again x 12 / 100: one more from level 8 on.
inline constexpr int kGameSuperSpecialtyFlag = 37;
inline constexpr int kGameSuperSpecialtyRow = 3;
inline constexpr std::array<std::uint8_t, 2> kGameSuperSpecialty{9, kGameBattleSpecialty};
inline constexpr std::array<std::uint8_t, 3> kGameSuperSpecialtySkills{20, 21, 22};
inline constexpr std::array<int, 3> kGameSuperSpecialtyMembers{0, 2, 3};
/// An item-creation specialty for the camp menu: specialty 1 (its row names skills kGameCreationSkills, which
/// nothing else reads), which the story battle's script gives Mira (script id kGameCreationMember) at level 10 with
/// the others' specialties. From then on the items page's commands offer it and open the creation page (page 15),
/// and super specialty 3 (level 10, above) opens the super specialty page (page 16).
inline constexpr int kGameCreationSpecialty = 1;
inline constexpr std::array<std::uint8_t, 3> kGameCreationSkills{25, 26, 27};
inline constexpr int kGameCreationMember = 1;
/// The battle's keep-distance table (base keep distances, whole units, by party word 1-4): how far from its target a
/// member's walk to attack stops, besides the two bodies (2 x each half-width). Each character has two values: the
/// second is taken when the weapon's type byte (item record byte 42) is not 0, as for every weapon of the fixture
/// (type 1), the first otherwise. The two casters keep away; the hero and Dorn walk up close.
struct GameKeepDistance {
  std::uint16_t first;
  std::uint16_t second;
};
inline constexpr std::array<GameKeepDistance, 4> kGameKeepDistances{{{0, 0}, {60, 120}, {60, 120}, {0, 0}}};
/// The hero's killer move in its slot 0 (pad L1; its start data), and the cost of every killer move in MP.
inline constexpr int kGameHeroKillerMove = 3;
inline constexpr std::uint8_t kGameKillerCost = 4;
/// The key frames of every killer move's animation (one tick each).
inline constexpr int kGameKillerMoveFrames = 20;
/// The spells: id, cast kind (1 bolt, 2 flash; spell 1 flies as a shot whatever its kind), MP cost, own side, data
/// entry. Caster class 9 (Mira) lists the bolt, the shot spell and the flash, knows the bolt from the start and
/// learns the shot spell at level 2; class 11 (Cass) lists the flash, the bolt twice and the flash and knows
/// positions 0 and 3, so Cass casts only the flash, and only as the party's tactics cast a heal: on allies in need.
/// The flash is numbered among the party heals (50); the party's tactics take a spell up to 46 for an attack or
/// support spell and cast it at the enemies.
struct GameSpell {
  int id;
  std::uint8_t kind;
  std::uint8_t cost;
  std::uint8_t ally;
  std::uint32_t entry;
};
inline constexpr int kGameShotSpell = 1;
inline constexpr int kGameBolt = 5;
inline constexpr int kGameFlash = 50;
inline constexpr int kGameShotSpellLevel = 2;
inline constexpr std::array<GameSpell, 3> kGameSpells{
    {{kGameShotSpell, 1, 4, 0, 4600}, {kGameBolt, 1, 4, 0, 4601}, {kGameFlash, 2, 6, 1, 4602}}};
/// The battle list menus' description entries (spells, items).
inline constexpr std::uint32_t kGameSpellTexts = 2271;
inline constexpr std::uint32_t kGameItemTexts = 2272;

// ---- The credits ----
/// The credits' cue list: a wait of this many vblanks showing one card, then the end (back to the field).
inline constexpr std::int16_t kGameCreditsWait = 120;

// ---- The world map ----
/// World map 1 (its entries 4116-4190 and terrain blocks 4052-4115: flat walkable ground everywhere). The town's
/// second door (down and left of its start: near x, z = -250) leads there, to kGameWorldArrival (x, z).
inline constexpr int kGameWorldMap = 1;
inline constexpr std::array<std::int16_t, 4> kGameTownWorldDoor{132, 252, 146, 268};
inline constexpr std::array<int, 2> kGameWorldArrival{6000, 6000};
/// The world map's regions (world coordinates, whole units: x0, z0, x1, z1): ahead of the arrival (+x) the door
/// back to the town; behind it (-x) the courier's post, which opens mail-order shop 90.
inline constexpr std::array<std::int16_t, 4> kGameWorldTownDoor{6200, 5900, 6400, 6100};
inline constexpr std::array<std::int16_t, 4> kGameWorldPost{5600, 5900, 5800, 6100};
/// The vehicle (kind 1, its model at entry 4323): once the talker has been spoken to (script flag 11) it is
/// parked on world map 1 at (kGameVehicle x, y, z), beside the arrival.
inline constexpr std::array<std::int32_t, 3> kGameVehicle{6000, 0, 6200};
/// Mail-order shop 90 sells the potion; the courier (kind 0) brings an order back kGameDeliverySeconds play
/// seconds after it left.
inline constexpr int kGameMailOrderShop = 90;
inline constexpr std::int16_t kGameDeliverySeconds = 5;

/// Where FixtureGame::write put the game.
struct FixtureGameFiles {
  std::filesystem::path disc1;  // the cue sheets the game opens
  std::filesystem::path disc2;
  std::filesystem::path card1;  // a formatted memory card without saves
};

/// The fixture game. The constructor fills every part with the content the header's table describes; a caller
/// may change a part before recipe() or write() (other runs build their own variants this way).
class FixtureGame {
 public:
  FixtureGame();

  /// Item records shared by the camp menu (entry 3002), the battle (data kind 6) and the field's item view.
  ItemRecordBuilder items;
  /// The camp menu's files and the field part of the disc: maps, the field program image, shop lists.
  CampMenuDisc camp;
  /// The title program image (entry 1): the New Game tables, the naming screen's tables and the save identity.
  TitleProgramImage title_image;
  /// The battle: program image, data kinds, party files, spells and rosters.
  BattleRunDisc battle;
  /// Map scripts and entries by map number.
  std::map<int, std::vector<std::uint8_t>> maps;
  /// World map 1: its script and ground (its entries join the discs' in recipe()).
  WorldDiscOptions world;

  /// Disc 1 or 2 as a recipe: both hold the whole game and the credits' program; disc 2 also holds the credits'
  /// music, banks and card images and the entry that marks the credits' disc.
  [[nodiscard]] DiscRecipe recipe(int disc) const;
  /// Writes both discs ("Game Disc 1.cue", "Game Disc 2.cue" with their tracks) and a blank card into `folder`.
  FixtureGameFiles write(const std::filesystem::path& folder) const;
};

/// FixtureGame().write(folder).
FixtureGameFiles MakeFixtureGame(const std::filesystem::path& folder);

}  // namespace kv::test
