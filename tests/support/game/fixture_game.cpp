// The fixture game: the shared builders' parts put together into one two-disc game.
#include "tests/support/game/fixture_game.h"

#include <algorithm>
#include <string>
#include <utility>

#include "tests/support/battle/battle_menu_text_builder.h"
#include "tests/support/battle/party_sprite_builder.h"
#include "tests/support/card_builder.h"
#include "tests/support/field/actor_harness.h"
#include "tests/support/field/walk_data_builder.h"
#include "tests/support/menu/save_block_builder.h"
#include "tests/support/slz_encoder.h"
#include "tests/support/sound_builder.h"
#include "tests/support/temp_dir.h"
#include "tests/support/title/credits_builder.h"

namespace kv::test {
namespace {

// Script operations the maps use.
constexpr std::uint8_t kPushFlag = 0x0E;
constexpr std::uint8_t kPopFlag = 0x07;
constexpr std::uint8_t kFade = 0x7C;
constexpr std::uint8_t kCreateActor = 0x70;
constexpr std::uint8_t kOpenWindow = 0x66;
constexpr std::uint8_t kAddMoney = 0xD4;
constexpr std::uint8_t kJoin = 0xAE;
constexpr std::uint8_t kEncounter = 0xB7;
constexpr std::uint8_t kGiveControl = 0x84;
constexpr std::uint8_t kPageFe = 0xFE;
constexpr std::uint8_t kPageFf = 0xFF;
constexpr std::uint8_t kGiveItem = 0x60;
constexpr std::uint8_t kOpenShop = 0x6D;
constexpr std::uint8_t kOpenSave = 0x69;
constexpr std::uint8_t kExitToProgram = 0x2D;
constexpr int kFadeInFromBlack = 2;
// Item record bytes besides the usage bits (tests/support/menu/camp_builder.h): the battle effect number and the
// effect's value.
constexpr std::size_t kItemEffectByte = 40;
constexpr std::size_t kItemValueByte = 25;
constexpr std::uint8_t kItemUsableInBattle = 0x01;
// The field's item view: the packed table in the field program image.
constexpr std::uint32_t kItemViewSource = 0x80072134u;
// Script flag 11: the vehicle is owned. The leader record from script global 160; in it the parked vehicle's x,
// y and z on world map 1 (i32 at 620, 652, 624).
constexpr int kFlagVehicleOwned = 11;
constexpr std::uint32_t kLeaderRecordGlobal = 160;
constexpr std::array<std::uint32_t, 3> kLeaderVehicle{620, 652, 624};
// The world's music (2697, 2698) and the vehicle's (2694); the vehicle's model entry; the courier's sprite pack
// (kind 0) and font block.
constexpr std::array<std::uint32_t, 3> kWorldMusicEntries{2694, 2697, 2698};
constexpr std::uint32_t kVehicleModelEntry = 4323;
constexpr std::uint32_t kCourierPackEntry = 4035;
constexpr std::uint32_t kCourierFontEntry = 4034;
// Vehicle model faces with vertex colours, and the model entry's record kind of model data.
constexpr int kVertexColourFaces = 14;
constexpr std::uint32_t kModelDataRecord = 5;
// The status page's portraits: entry 4464 + party word, 160 x 160 pixels.
constexpr std::uint32_t kPortraitEntryBase = 4464;
constexpr std::size_t kPortraitPixels = 160 * 160;
// The menu pages' own file pairs: 3004/3005 to 3022/3023.
constexpr std::uint32_t kMenuPageFilesFirst = 3004;
constexpr std::uint32_t kMenuPageFilesLast = 3022;
// The marker section that carries a map's exit to the credits.
constexpr int kEndingSection = 6;
// The hero's killer-move cost table in the battle program image.
constexpr std::uint32_t kHeroKillerCostTable = 0x8006B213u;
// The roster's end entry: escape forbidden.
constexpr std::int16_t kNoEscape = 1;
// Door fade mode, and the mode bit that keeps the door's place on a world map (else its fixed start).
constexpr int kDoorFade = 1;
constexpr int kDoorKeepsPlace = 0x80;
// Script globals: the encounter stage, table and rate.
constexpr std::uint32_t kEncounterStage = 0x12;
constexpr std::uint32_t kEncounterGroup = 0x14;
constexpr std::uint32_t kEncounterRate = 0x25;
// The ext operation that writes one byte of a member's stats record (character, row, column, value): the byte at
// 204 + 2 x row + column. The stats flag byte (58) and its practice bit, and the skill levels (92 + skill).
constexpr std::uint8_t kSetStatsByte = 0xAB;
constexpr int kStatsRowBase = 204;
constexpr int kStatsFlags = 58;
constexpr int kPracticeBit = 0x04;
constexpr int kStatsSkillLevels = 92;
// The field program's specialty table: three skill ids per row, row 1 first.
constexpr std::uint32_t kSpecialtyTable = 0x8007197Cu;

// Items the joiners wear from the start (their characters' start data) and the item type each gets: weapons (1)
// in equipment slot 0, armour (8) in slot 1, accessories (11, 12) in slots 4-6.
constexpr std::array<std::pair<int, std::uint8_t>, 9> kJoinerEquipment{
    {{539, 1}, {568, 1}, {541, 1}, {681, 8}, {684, 8}, {741, 11}, {732, 11}, {127, 12}, {118, 12}}};
constexpr std::int32_t kJoinerEquipmentPrice = 100;

// The ids of the items that have a record.
std::vector<int> items_with_records(const ItemRecordBuilder& items) {
  std::vector<int> ids;
  const std::vector<ItemRecordBuilder::Record> records = items.record_list();
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (records[i] != ItemRecordBuilder::Record{}) ids.push_back(static_cast<int>(i) + 1);
  }
  return ids;
}

// A walk-in region over the leader's view coordinates.
ScriptTrigger view_box(const std::array<std::int16_t, 4>& box) { return SquareTrigger(box[0], box[1], box[2], box[3]); }

// An actor standing at (x, 0, z) whose talk runs the code at `label`.
void talker(ScriptBuilder& s, int slot, int x, int z, std::string_view label) {
  s.ext(kCreateActor, {slot, 0, x, 0, z, 0, 1, ScriptArg::code(label)});
}

// Opens window 0 with a message (the end of a talk waits for its windows).
void say(ScriptBuilder& s, int message) {
  s.ext(kOpenWindow, {0, ScriptArg::wide(static_cast<std::uint32_t>(message))});
}

// The courier's delivery lines: arriving with n orders delivered, the courier shows message 3 + n (n up to 4) of the
// map's script, so every fixture map whose script has messages holds them after its own (a map's lines before
// index 3 are its own or blank).
void courier_lines(ScriptBuilder& s, int messages) {
  for (int n = messages; n < 3; ++n) s.message(" ");
  for (int n = std::max(messages, 3); n <= 7; ++n) {
    s.message("The courier brings " + std::to_string(n - 3) + (n == 4 ? " order." : " orders."));
  }
}

// Guards the code that follows so that it runs once: with the flag set it jumps to `done` instead; the first run
// sets the flag and goes on.
void once(ScriptBuilder& s, int flag, std::string_view done) {
  const std::uint32_t operand = VarOperand(ScriptGlobal(static_cast<std::uint32_t>(flag)));
  s.op(kPushFlag, operand).jump_if_zero(std::string(done) + "_first").jump(done);
  s.label(std::string(done) + "_first").push(1).op(kPopFlag, operand);
}

// Writes byte `at` of a party member's stats record (by character script id) through the script.
void set_stats_byte(ScriptBuilder& s, int character, int at, int value) {
  const int offset = at - kStatsRowBase;
  const int row = offset >= 0 ? offset / 2 : -((1 - offset) / 2);
  s.ext(kSetStatsByte, {character, row, offset - 2 * row, value});
}

// The walkable ground of every field map: one level plane whose middle (where a fresh leader stands) is the
// origin, and the view the actors are drawn with.
void level_ground(MapEntryBuilder& map) {
  ActorViewSpec view;
  view.projection = kGameProbeDistance;
  ApplyActorView(map, view);
  WalkDataBuilder()
      .region(WalkDataBuilder::Plane({{{-3000, 0, -3000}, {-3000, 0, 6000}, {6000, 0, -3000}}}))
      .place(map);
}

std::vector<std::uint8_t> town_map() {
  ScriptBuilder s;
  const int hello = s.message("Welcome to the town. Take this money.");
  const int again = s.message("Good luck.");
  const int found = s.message("Found an antidote and three potions.");
  const int empty = s.message("The chest is empty.");
  courier_lines(s, 4);
  s.ext(kFade, {kFadeInFromBlack, 10}).store(ScriptType::kU8, ScriptGlobal(kEncounterRate), 0);
  talker(s, kGameTalkerSlot, kGameTownTalker[0], kGameTownTalker[1], "talk");
  talker(s, kGameChestSlot, kGameTownChest[0], kGameTownChest[1], "chest");
  talker(s, kGameShopSlot, kGameTownShop[0], kGameTownShop[1], "shop");
  talker(s, kGameSaveSlot, kGameTownSave[0], kGameTownSave[1], "save");
  s.trigger(view_box(kGameTownDoor), "door");
  s.trigger(view_box(kGameTownWorldDoor), "world");
  s.ext(kGiveControl, {}).ret();
  s.label("talk");
  once(s, kGameTalkerFlag, "talked");
  s.ext(kAddMoney, {0, ScriptArg::wide(static_cast<std::uint32_t>(kGameTalkerMoney))});
  for (const int character : kGameJoiners) s.ext(kJoin, {character});
  // The vehicle: owned from now on, parked beside the world map's start.
  s.push(1).op(kPopFlag, VarOperand(ScriptGlobal(kFlagVehicleOwned)));
  for (std::size_t i = 0; i < kGameVehicle.size(); ++i) {
    s.store(ScriptType::kS32, ScriptGlobal(kLeaderRecordGlobal + kLeaderVehicle[i]), kGameVehicle[i]);
  }
  say(s, hello);
  s.ret();
  s.label("talked");
  say(s, again);
  s.ret();
  s.label("chest");
  once(s, kGameChestFlag, "opened");
  s.page(kPageFf, kGiveItem, {kGameAntidote});
  for (int i = 0; i < kGameChestPotions; ++i) s.page(kPageFf, kGiveItem, {kGamePotion});
  say(s, found);
  s.ret();
  s.label("opened");
  say(s, empty);
  s.ret();
  s.label("shop").page(kPageFf, kOpenShop, {kGameTownShopNumber}).ret();
  s.label("save").page(kPageFf, kOpenSave).ret();
  s.label("door").door(kGameFieldMap, kDoorFade, kGameFieldArrival[0], 0, kGameFieldArrival[1], 0).ret();
  s.label("world")
      .door(kGameWorldMap, kDoorFade | kDoorKeepsPlace, kGameWorldArrival[0], 0, kGameWorldArrival[1], 0)
      .ret();
  MapEntryBuilder map;
  level_ground(map);
  map.script(s);
  return map.bytes();
}

// The second hero's first map: a chest of potions, the second shop's keeper and a door to the town.
std::vector<std::uint8_t> second_hero_map() {
  ScriptBuilder s;
  const int found = s.message("Found two potions.");
  const int empty = s.message("The chest is empty.");
  courier_lines(s, 2);
  s.ext(kFade, {kFadeInFromBlack, 10}).store(ScriptType::kU8, ScriptGlobal(kEncounterRate), 0);
  talker(s, kGameChestSlot, kGameSecondChest[0], kGameSecondChest[1], "chest");
  talker(s, kGameShopSlot, kGameSecondShopKeeper[0], kGameSecondShopKeeper[1], "shop");
  s.trigger(view_box(kGameSecondHeroTownDoor), "town");
  s.ext(kGiveControl, {}).ret();
  s.label("chest");
  once(s, kGameSecondChestFlag, "opened");
  for (int i = 0; i < kGameSecondChestPotions; ++i) s.page(kPageFf, kGiveItem, {kGamePotion});
  say(s, found);
  s.ret();
  s.label("opened");
  say(s, empty);
  s.ret();
  s.label("shop").page(kPageFf, kOpenShop, {kGameSecondShopNumber}).ret();
  s.label("town").door(kGameTownMap, kDoorFade, kGameTownArrival[0], 0, kGameTownArrival[1], 0).ret();
  MapEntryBuilder map;
  level_ground(map);
  map.script(s);
  return map.bytes();
}

// The field map: random encounters from table kGameEncounterTable on stage kGameStage; a door back to the town
// behind the leader's arrival (-x), a door to the story map on its left (-z).
std::vector<std::uint8_t> field_map() {
  ScriptBuilder s;
  s.ext(kFade, {kFadeInFromBlack, 10})
      .store(ScriptType::kS16, ScriptGlobal(kEncounterStage), kGameStage)
      .store(ScriptType::kS16, ScriptGlobal(kEncounterGroup), kGameEncounterTable)
      .store(ScriptType::kU8, ScriptGlobal(kEncounterRate), kGameEncounterRate);
  s.trigger(view_box(kGameFieldTownDoor), "town");
  s.trigger(view_box(kGameFieldStoryDoor), "story");
  s.ext(kGiveControl, {}).ret();
  s.label("town").door(kGameTownMap, kDoorFade, kGameTownArrival[0], 0, kGameTownArrival[1], 0).ret();
  s.label("story").door(kGameStoryMap, kDoorFade, kGameStoryArrival[0], 0, kGameStoryArrival[1], 0).ret();
  MapEntryBuilder map;
  level_ground(map);
  map.script(s);
  return map.bytes();
}

// The story map: a save point; walking up starts the story battle once (formation kGameStoryFormation, lost means
// game over); once it is won, walking right leaves for the credits.
std::vector<std::uint8_t> story_map() {
  ScriptBuilder s;
  const int won = s.message("The way is clear.");
  courier_lines(s, 1);
  s.ext(kFade, {kFadeInFromBlack, 10}).store(ScriptType::kU8, ScriptGlobal(kEncounterRate), 0);
  // The first arrival finds the tome.
  once(s, kGameTomeFlag, "tome_found");
  s.page(kPageFf, kGiveItem, {kGameTome});
  s.label("tome_found");
  talker(s, kGameSaveSlot, kGameStorySave[0], kGameStorySave[1], "save");
  s.trigger(view_box(kGameStoryBattle), "battle");
  s.trigger(view_box(kGameStoryEnding), "ending");
  s.trigger(view_box(kGameStoryFieldDoor), "field");
  s.ext(kGiveControl, {}).ret();
  s.label("field").door(kGameFieldMap, kDoorFade, kGameFieldFromStory[0], 0, kGameFieldFromStory[1], 0).ret();
  s.label("save").page(kPageFf, kOpenSave).ret();
  s.label("battle");
  once(s, kGameStoryFlag, "fought");
  for (const int member : kGamePracticeMembers) {
    set_stats_byte(s, member, kStatsFlags, kPracticeBit);
    for (const std::uint8_t skill : kGameSpecialtySkills) {
      set_stats_byte(s, member, kStatsSkillLevels + skill, kGameSpecialtySkillLevel);
    }
  }
  for (const int member : kGameSuperSpecialtyMembers) {
    for (const std::uint8_t skill : kGameSuperSpecialtySkills) {
      set_stats_byte(s, member, kStatsSkillLevels + skill, kGameSpecialtySkillLevel);
    }
  }
  for (const std::uint8_t skill : kGameCreationSkills) {
    set_stats_byte(s, kGameCreationMember, kStatsSkillLevels + skill, kGameSpecialtySkillLevel);
  }
  const std::uint32_t super_specialty = VarOperand(ScriptGlobal(static_cast<std::uint32_t>(kGameSuperSpecialtyFlag)));
  s.push(1).op(kPopFlag, super_specialty);
  s.ext(kEncounter, {kGameStoryFormation, kGameStage, 1});
  s.push(0).op(kPopFlag, super_specialty);
  say(s, won);
  // Back to the map's start, so that the leader stands where the save point is in reach.
  s.door(kGameStoryMap, kDoorFade, kGameStoryArrival[0], 0, kGameStoryArrival[1], 0);
  s.label("fought").ret();
  const std::uint32_t story = VarOperand(ScriptGlobal(static_cast<std::uint32_t>(kGameStoryFlag)));
  s.label("ending").op(kPushFlag, story).jump_if_zero("not_yet").page(kPageFe, kExitToProgram);
  s.label("not_yet").ret();
  MapEntryBuilder map;
  level_ground(map);
  map.script(s);
  map.marker(kEndingSection);
  return map.bytes();
}

// World map 1's script: control to the leader; the door back to the town and the courier's post.
ScriptBuilder world_script() {
  ScriptBuilder s;
  ScriptTrigger town =
      SquareTrigger(kGameWorldTownDoor[0], kGameWorldTownDoor[1], kGameWorldTownDoor[2], kGameWorldTownDoor[3]);
  town.kind = TriggerKind::kWorld;
  ScriptTrigger post = SquareTrigger(kGameWorldPost[0], kGameWorldPost[1], kGameWorldPost[2], kGameWorldPost[3]);
  post.kind = TriggerKind::kWorld;
  s.ext(kFade, {kFadeInFromBlack, 10}).trigger(town, "town").trigger(post, "post").ext(kGiveControl, {}).ret();
  s.label("town").door(kGameTownMap, kDoorFade, kGameTownArrival[0], 0, kGameTownArrival[1], 0).ret();
  s.label("post").page(kPageFf, kOpenShop, {kGameMailOrderShop}).ret();
  return s;
}

// A vehicle model of one red triangle fan (vertex colours), as its model entry holds it.
std::vector<std::uint8_t> vehicle_model_entry() {
  ModelObjectRecipe object;
  for (const auto& v : {std::array<std::array<std::int16_t, 3>, 3>{{{-400, -500, 0}, {400, -500, 0}, {0, 0, 0}}},
                        std::array<std::array<std::int16_t, 3>, 3>{{{0, -500, -400}, {0, -500, 400}, {0, 0, 0}}}}) {
    ModelFaceRecipe face;
    face.section = kVertexColourFaces;
    face.vertices = v;
    face.colours = {0x300000FFu, 0x000000FFu, 0x000000FFu};
    object.faces.push_back(face);
  }
  return BuildVehicleModelEntry({{kModelDataRecord, BuildSlzBlock(1, BuildVehicleModelData({object}))}});
}

/// Where the title program keeps its menu font code table.
constexpr std::uint32_t kTitleFontCodeTableAddress = 0x8004B8C8u;

}  // namespace

FixtureGame::FixtureGame() {
  TitleImageTables(title_image);
  title_image.put(kSaveIdentityTitleAddress, kFixtureSaveIdentity);
  // The menus print plain texts (a save row's time and battle count, the camp menu's time and money lines): the
  // title program's and the field program's font code tables turn their characters into codes, and list 1 of the
  // screens' strings (the character list) turns each code back into the glyph of its character.
  title_image.put(kTitleFontCodeTableAddress, BuildMenuFontCodeTable(LegibleFontCodes()));
  camp.field_program.put(kLegibleFontCodeTable, BuildMenuFontCodeTable(LegibleFontCodes()));
  camp.screen = BuildLoadScreenFiles(true);
  camp.field_program.put(kSaveIdentityFieldAddress, kFixtureSaveIdentity);

  // Items: one record table for the camp menu, the battle and the field's item view.
  items.item(kGamePotion)
      .price(kGamePotionPrice)
      .sell(kGameSellPercent)
      .byte(kItemEffectByte, kGamePotionEffect)
      .byte(kItemUsageByte, kItemUsableInBattle | kItemUsableOnField)
      .byte(kItemValueByte, kGamePotionPercent);
  items.item(kGameAntidote).price(kGameAntidotePrice).sell(kGameSellPercent).byte(kItemUsageByte, kItemUsableOnField);
  items.item(kGameTome).price(kGameTomePrice).sell(kGameSellPercent).byte(kItemUsageByte, kItemUsableOnField);
  items.item(kGameSword).price(kGameSwordPrice).sell(kGameSellPercent).mask(0x0FFF).type(1).atk(kGameSwordAttack);
  // The joiners' starting equipment (their characters' start data), so that every worn item has a record.
  for (const auto& [item, type] : kJoinerEquipment) {
    items.item(item).price(kJoinerEquipmentPrice).sell(kGameSellPercent).mask(0x0FFF).type(type);
  }
  camp.items = items;
  for (const int item : items_with_records(items)) camp.item_model(item, BuildCampItemModelFile(16, 8));
  camp.field_program.put(kItemViewSource, items.packed_table());
  camp.field_program.put(kSpecialtyTable + 3 * (kGameBattleSpecialty - 1),
                         std::vector<std::uint8_t>(kGameSpecialtySkills.begin(), kGameSpecialtySkills.end()));
  camp.field_program.put(kSpecialtyTable + 3 * (kGameSuperSpecialty[0] - 1),
                         std::vector<std::uint8_t>(kGameSuperSpecialtySkills.begin(), kGameSuperSpecialtySkills.end()));
  camp.field_program.put(kSpecialtyTable + 3 * (kGameCreationSpecialty - 1),
                         std::vector<std::uint8_t>(kGameCreationSkills.begin(), kGameCreationSkills.end()));
  camp.field_program.put(FieldProgramImage::kSuperSpecialtyTable + 2 * kGameSuperSpecialtyRow,
                         std::vector<std::uint8_t>(kGameSuperSpecialty.begin(), kGameSuperSpecialty.end()));
  camp.shop_list(kGameTownShopNumber,
                 {static_cast<std::uint16_t>(kGameSword), static_cast<std::uint16_t>(kGamePotion)});
  camp.shop_list(kGameSecondShopNumber,
                 {static_cast<std::uint16_t>(kGameAntidote), static_cast<std::uint16_t>(kGamePotion)});

  // Every menu page's file pair (its menu program and page graphics), so each page of the camp menu loads.
  for (std::uint32_t first = kMenuPageFilesFirst; first <= kMenuPageFilesLast; first += 2) {
    camp.field.entries[first] = BuildSlzBlock(1, camp.programs[0].bytes());
    camp.field.entries[first + 1] = BuildSlzBlock(1, camp.screen.page_graphics);
  }
  for (std::size_t i = 0; i < kGameMemberNames.size(); ++i)
    camp.field_program.default_name(static_cast<int>(i) + 1, kGameMemberNames[i]);
  for (std::size_t i = 0; i < kGamePortraitColours.size(); ++i) {
    const std::vector<std::uint16_t> pixels(kPortraitPixels, kGamePortraitColours[i]);
    camp.field.entries[kPortraitEntryBase + 1 + static_cast<std::uint32_t>(i)] = BuildPortraitFile(pixels);
  }

  // The world map, its music (the world's and the vehicle's), the vehicle's model and the courier.
  world.script = world_script();
  for (const std::uint32_t music : kWorldMusicEntries) camp.field.entries[music] = BuildTitleMusicEntry(music);
  camp.field.entries[kVehicleModelEntry] = vehicle_model_entry();
  camp.field_program.courier(0, 0, {-1, -1, -1, -1});
  camp.field.entries[kCourierPackEntry] = BuildSlzBlock(1, MinimalSpritePack());
  camp.field.entries[kCourierFontEntry] = std::vector<std::uint8_t>(64, 0);
  camp.shop_list(kGameMailOrderShop, {static_cast<std::uint16_t>(kGamePotion)});
  camp.delivery_delays({kGameDeliverySeconds});

  maps[kGameTownMap] = town_map();
  maps[kGameFieldMap] = field_map();
  maps[kGameStoryMap] = story_map();
  maps[kGameSecondHeroMap] = second_hero_map();
  camp.field_program.encounter_table(kGameEncounterTable, {kGameFieldFormation});

  // The battle: the party's files, the spells, the rosters of both formations.
  battle = BattleRunDisc(kGameFieldFormation, kGameStage);
  battle.party = {{0, 1, {kGameHeroKillerMove, 0, 0, 0}}, {1, 2, {}}, {2, 3, {}}, {3, 4, {1, 2, 4, 6}}};
  // Killer-move files whose animations play (a move with nothing to draw is ended at once).
  battle.move_frames = kGameKillerMoveFrames;
  // The party's places for the formations beyond the battle files' own four.
  for (int formation = 4; formation < kGamePartyFormations; ++formation) {
    for (int slot = 0; slot < 4; ++slot) {
      PutPlacementFactors(battle.image, slot, formation, kGameFormationX + kGameFormationStepX * (formation - 4),
                          -1050 + 700 * slot);
    }
  }
  for (std::size_t i = 0; i < kGameKeepDistances.size(); ++i) {
    PutBaseKeepDistance(battle.image, static_cast<int>(i) + 1, false, kGameKeepDistances[i].first);
    PutBaseKeepDistance(battle.image, static_cast<int>(i) + 1, true, kGameKeepDistances[i].second);
  }
  battle.data.items(items);
  battle.image.killer_move_costs(kHeroKillerCostTable, {kGameKillerCost, kGameKillerCost, kGameKillerCost,
                                                        kGameKillerCost, kGameKillerCost, kGameKillerCost});
  std::vector<BattleRunDisc::RunSpell> spells;
  for (const GameSpell& g : kGameSpells) {
    BattleRunDisc::RunSpell spell;
    spell.id = g.id;
    spell.kind = g.kind;
    spell.cost = g.cost;
    spell.ally = g.ally;
    spell.entry = g.entry;
    spells.push_back(spell);
  }
  PutRunSpells(battle.image, battle.options.entries, spells, 0);
  battle.image.class_spell_list(9, {kGameBolt, kGameShotSpell, kGameFlash});
  battle.image.class_spell_list(11, {kGameFlash, kGameBolt, kGameBolt, kGameFlash});
  // Mira (party word 2) learns the shot spell at level 2. Every member's growth pairs add fixed amounts (range 0, so
  // no draw) to three of its values at each level.
  ResultTablesBuilder results;
  results.level_list(2, {{static_cast<std::uint8_t>(kGameShotSpellLevel), static_cast<std::uint8_t>(kGameShotSpell)}});
  for (std::size_t i = 0; i < kGameGrowth.size(); ++i) {
    ResultTablesBuilder::Growth growth{};
    growth[0] = {0, kGameGrowth[i].at42};
    growth[3] = {0, kGameGrowth[i].at48};
    growth[5] = {0, kGameGrowth[i].stats6};
    results.growth(static_cast<int>(i) + 1, growth);
  }
  battle.result_tables(results);
  std::vector<BattleRunDisc::RunEnemy> field_enemies;
  for (const GameEnemy& e : kGameFieldEnemies)
    field_enemies.push_back({e.type, e.x, e.z, e.hp, {e.exp, e.money}, e.attack});
  for (const int item : kGameFieldDrops) {
    battle.enemy_drops[kGameFieldFormation].push_back({static_cast<std::int16_t>(item), kGameDropChance, 0, 0});
  }
  battle.formation_roster(kGameFieldFormation, field_enemies);
  std::vector<BattleRunDisc::RunEnemy> story_enemies;
  for (const GameEnemy& e : kGameStoryEnemies)
    story_enemies.push_back({e.type, e.x, e.z, e.hp, {e.exp, e.money}, e.attack});
  battle.formation_roster(kGameStoryFormation, story_enemies, kNoEscape);
  for (const int item : kGameWorldDrops) {
    battle.enemy_drops[kGameWorldFormation].push_back({static_cast<std::int16_t>(item), kGameDropChance, 0, 0});
  }
  std::vector<BattleRunDisc::RunEnemy> world_enemies;
  for (const GameEnemy& e : kGameWorldEnemies)
    world_enemies.push_back({e.type, e.x, e.z, e.hp, {e.exp, e.money}, e.attack});
  battle.formation_roster(kGameWorldFormation, world_enemies);
  std::vector<std::string> spell_texts(static_cast<std::size_t>(kGameFlash));
  spell_texts[kGameShotSpell - 1] = "Shot";
  spell_texts[kGameBolt - 1] = "Bolt";
  spell_texts[kGameFlash - 1] = "Flash";
  battle.options.entries[kGameSpellTexts] = BuildMenuTextEntry(spell_texts);
  std::vector<std::string> item_texts(static_cast<std::size_t>(kGameAntidote));
  item_texts[kGamePotion - 1] = "Potion";
  item_texts[kGameAntidote - 1] = "Antidote";
  battle.options.entries[kGameItemTexts] = BuildMenuTextEntry(item_texts);
}

DiscRecipe FixtureGame::recipe(int disc) const {
  TitleDiscOptions title;
  // The camp menu's entries include the load screen's files, which take the place of the title's zero sectors.
  title.field = camp.options();
  title.field.disc = disc;
  title.field.title_program = title_image.entry();
  for (const auto& [map, bytes] : maps) title.field.maps[map] = bytes;
  // The credits: a card of one line on black for a while, then their end.
  CreditsDiscOptions credits;
  credits.program = CreditsProgramImage()
                        .cues({{kCreditsCueWait, kGameCreditsWait}, {kCreditsCueEnd, 0}})
                        .cards({CreditsCard(0).colour(0).lines(1)})
                        .colours({0xFFFFFF})
                        .entry();
  credits.images = {BuildCreditsImage(64, 16, 1)};
  title.entries = CreditsDiscEntries(credits);
  DiscRecipe recipe = MakeTitleDiscRecipe(title);
  // The boot executable carries the sound driver's tables (pitch, reverb presets and work areas), as the game's own
  // does; without it the sound library reports the reverb presets missing.
  FakeBootImage boot;
  boot.fill_sound_tables();
  recipe.exe_load_address = FakeBootImage::kBase;
  recipe.exe_text = boot.bytes();
  battle.put_entries(recipe.entries);
  for (const auto& [id, bytes] : MakeWorldDiscOptions(world).entries) recipe.entries[id] = bytes;
  if (disc == 1) {
    // The credits' program is on both discs; their music, banks, card images and the entry that marks their
    // disc only on disc 2, so the credits ask for it.
    for (const std::uint32_t entry : {kCreditsMusicEntry, kCreditsBankEntryA, kCreditsBankEntryB, kCreditsLateBankEntry,
                                      kCreditsImagesEntry, kCreditsProbeEntry}) {
      recipe.entries.erase(entry);
    }
  }
  return recipe;
}

FixtureGameFiles FixtureGame::write(const std::filesystem::path& folder) const {
  FixtureGameFiles files;
  files.disc1 = WriteCdImage(recipe(1), folder, "Game Disc 1", true).cue;
  files.disc2 = WriteCdImage(recipe(2), folder, "Game Disc 2", true).cue;
  files.card1 = folder / "card1.mcd";
  write_file(files.card1, BuildCardImage());
  return files;
}

FixtureGameFiles MakeFixtureGame(const std::filesystem::path& folder) { return FixtureGame().write(folder); }

}  // namespace kv::test
