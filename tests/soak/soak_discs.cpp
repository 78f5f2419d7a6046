// The soak's game from the shared builders: the title disc (boot opening, New Game, prologue, credits) carrying the
// camp menu's files, three field maps, the battle program with its data for two formations, four party characters,
// spells (built-in and one with a handler module), a battle item, and a second disc of the same content.
#include "tests/soak/soak_discs.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "game/battle/enemies/enemy_registry.h"
#include "tests/support/battle/battle_menu_text_builder.h"
#include "tests/support/battle/battle_run_disc.h"
#include "tests/support/battle/enemy_code_builder.h"
#include "tests/support/battle/enemy_kind_fixture.h"
#include "tests/support/battle/result_tables_builder.h"
#include "tests/support/battle/spell_data_builder.h"
#include "tests/support/card_builder.h"
#include "tests/support/field/actor_harness.h"
#include "tests/support/field/field_builder.h"
#include "tests/support/field/walk_data_builder.h"
#include "tests/support/menu/camp_builder.h"
#include "tests/support/menu/save_block_builder.h"
#include "tests/support/temp_dir.h"
#include "tests/support/title/title_builder.h"

namespace kv::soak {
namespace {

using test::ScriptArg;
using test::ScriptBuilder;
using test::ScriptGlobal;
using test::ScriptType;

// Script operations the maps use.
constexpr std::uint8_t kCreateActor = 0x70;
constexpr std::uint8_t kFade = 0x7C;
constexpr std::uint8_t kOpenWindow = 0x67;
constexpr std::uint8_t kJoin = 0xAE;
constexpr std::uint8_t kLearn = 0x73;
constexpr std::uint8_t kAddMoney = 0xD4;
constexpr std::uint8_t kStoryBattle = 0xB7;
constexpr std::uint8_t kGiveItem = 0x60;   // page 0xFF
constexpr std::uint8_t kOpenShop = 0x6D;   // page 0xFF
constexpr std::uint8_t kOpenSave = 0x69;   // page 0xFF
constexpr std::uint8_t kToCredits = 0x2D;  // page 0xFE
constexpr int kFadeInFromBlack = 1;

// Script globals: the control slot, the encounter values, and the game's own progress words.
constexpr std::uint32_t kControlSlot = 0x10;
constexpr std::uint32_t kEncounterStage = 0x12;
constexpr std::uint32_t kEncounterGroup = 0x14;
constexpr std::uint32_t kEncounterRate = 0x25;
constexpr std::uint32_t kPartyMade = 0x200;   // s32: 1 once the party has joined and been given its start items
constexpr std::uint32_t kChestOpened = 0x204;  // s32: 1 once the town's chest was opened
constexpr std::uint32_t kStoryFought = 0x208;  // s32: 1 once the shrine's battle was started

constexpr int kLeader = 0;
constexpr int kTalker = 20;

// Items: the potion (a battle restore of half the maximum HP, usable on the field too), a tonic and a sword.
constexpr int kPotion = 40;
constexpr int kTonic = 41;
constexpr int kSword = 42;
constexpr std::uint8_t kPotionEffect = 1;
constexpr std::uint8_t kPotionValue = 50;
constexpr int kShop = 1;

// The party: characters 1 (the hero), 2 (the caster, class 9) and 3. (Character 4 of the run-disc builders holds
// still at 80 units from the last enemy, which stands still too, so fights left to him never end.)
constexpr std::array<int, 3> kCharacters{1, 2, 3};
constexpr int kCasterClass = 9;

// Spells: a bolt at the enemies, a flash on the party, and a spell whose data leads with a handler module.
constexpr int kModuleRow = 0;
constexpr std::uint32_t kSpellEntry = 4600;

// Each map's level floor: a square of kRoom units either side of the origin, as two triangles, so that random
// walking stays near the map's triggers.
constexpr std::int16_t kRoom = 320;
std::vector<test::WalkRegion> Floor() {
  return {test::WalkDataBuilder::Plane({{{-kRoom, 0, -kRoom}, {-kRoom, 0, kRoom}, {kRoom, 0, -kRoom}}}),
          test::WalkDataBuilder::Plane({{{kRoom, 0, kRoom}, {kRoom, 0, -kRoom}, {-kRoom, 0, kRoom}}})};
}

// Walk-in triggers test the leader's view coordinates. Under the maps' camera a leader standing at world (x, z)
// near the floor's middle is seen at about (168 + 0.235 x, 376 - 0.115 z). Random walking wanders far, so the
// triggers are wide bands of the view rather than small boxes:
const test::ScriptTrigger kFarBand = test::SquareTrigger(-4000, -4000, 4000, 340);  // z >= 300
const test::ScriptTrigger kNearBand = test::SquareTrigger(-4000, 430, 4000, 4000);  // z <= -470
const test::ScriptTrigger kLeftBand = test::SquareTrigger(-4000, 341, 100, 429);    // x <= -290 between those
const test::ScriptTrigger kRightBand = test::SquareTrigger(236, 341, 4000, 429);    // x >= 290 between those
// On a map entered as the world map's start the triggers test whole world units instead.
const test::ScriptTrigger kFarWorldBand = test::SquareTrigger(-30000, 300, 30000, 30000);

// The opening of every map: fade in, the leader at (x, z) under the player's control.
void OpenMap(ScriptBuilder& s, std::int16_t x, std::int16_t z) {
  s.ext(kFade, {kFadeInFromBlack, 4})
      .ext(kCreateActor, {kLeader, 0, x, 0, z, 0, 1, 0, 0})
      .store(ScriptType::kS16, ScriptGlobal(kControlSlot), kLeader);
}

// A map entry: the camera of the actor fixtures (eye 1,000 units up and 2,000 back, looking at the origin), the
// floor walled in on its four sides, and the script.
test::MapEntryBuilder RoomOf(const ScriptBuilder& script) {
  test::MapEntryBuilder map;
  test::ApplyActorView(map, test::ActorViewSpec{});
  test::WalkDataBuilder walk;
  for (const test::WalkRegion& region : Floor()) walk.region(region);
  const std::array<std::array<std::int16_t, 3>, 4> corners{
      {{-kRoom, 0, -kRoom}, {-kRoom, 0, kRoom}, {kRoom, 0, kRoom}, {kRoom, 0, -kRoom}}};
  for (std::size_t i = 0; i < corners.size(); ++i) {
    walk.obstacle(test::WalkDataBuilder::Edge(corners[i], corners[(i + 1) % corners.size()]));
  }
  walk.place(map);
  map.script(script);
  return map;
}

std::vector<std::uint8_t> MapOf(const ScriptBuilder& script) { return RoomOf(script).bytes(); }

// The town: on the first visit the party joins, learns its spells and gets money and potions. A talker whose
// window asks a question, a chest (once), a shop counter, a save point and the door to the field.
std::vector<std::uint8_t> TownMap() {
  ScriptBuilder s;
  const int hello = s.message("Welcome to the town. Rest well?");
  const int chest = s.message("You found potions.");
  OpenMap(s, 0, 0);
  s.ext(kCreateActor, {kTalker, 0, -150, 0, 0, 0, 1, ScriptArg::code("talk")})
      .trigger(kLeftBand, "chest")
      .trigger(kRightBand, "shop")
      .trigger(kNearBand, "save")
      .trigger(kFarBand, "door");
  s.op(0x0B, test::VarOperand(ScriptGlobal(kPartyMade))).jump_if_zero("first_visit").ret();
  s.label("first_visit");
  for (std::size_t i = 1; i < kCharacters.size(); ++i) s.ext(kJoin, {kCharacters[i] - 1});
  for (int spell = 0; spell < 3; ++spell) s.ext(kLearn, {kCharacters[1] - 1, spell});
  s.ext(kAddMoney, {0, ScriptArg::wide(500)});
  s.page(0xFF, kGiveItem, {kPotion}).page(0xFF, kGiveItem, {kPotion});
  s.store(ScriptType::kS32, ScriptGlobal(kPartyMade), 1).ret();
  s.label("talk").ext(kOpenWindow, {0, ScriptArg::wide(static_cast<std::uint32_t>(hello)), 0}).ret();
  s.label("chest").op(0x0B, test::VarOperand(ScriptGlobal(kChestOpened))).jump_if_zero("chest_full").ret();
  s.label("chest_full")
      .store(ScriptType::kS32, ScriptGlobal(kChestOpened), 1)
      .page(0xFF, kGiveItem, {kPotion})
      .page(0xFF, kGiveItem, {kTonic})
      .ext(kOpenWindow, {0, ScriptArg::wide(static_cast<std::uint32_t>(chest)), 0})
      .ret();
  s.label("shop").page(0xFF, kOpenShop, {kShop}).ret();
  s.label("save").page(0xFF, kOpenSave).ret();
  s.label("door").door(kFieldMap, 0, 0, 0, -150, 0).ret();
  return MapOf(s);
}

// The encounter field: random encounters of the weak formation on the battle stage; doors back to the town and on
// to the shrine.
std::vector<std::uint8_t> FieldMap() {
  ScriptBuilder s;
  OpenMap(s, 0, -150);
  s.store(ScriptType::kS16, ScriptGlobal(kEncounterGroup), -kEncounterFormation)
      .store(ScriptType::kS16, ScriptGlobal(kEncounterStage), kBattleStage)
      .store(ScriptType::kU8, ScriptGlobal(kEncounterRate), 10)
      .trigger(kNearBand, "town")
      .trigger(kFarBand, "shrine")
      .ret();
  s.label("town").door(kTownMap, 0, 0, 0, 150, 0).ret();
  s.label("shrine").door(kShrineMap, 0, 0, 0, -150, 0).ret();
  return MapOf(s);
}

// The clearing where the second hero starts: a path to the town.
std::vector<std::uint8_t> ClearingMap() {
  ScriptBuilder s;
  OpenMap(s, 0, 0);
  s.trigger(kFarBand, "town").trigger(kFarWorldBand, "town").ret();
  s.label("town").door(kTownMap, 0, 0, 0, 0, 0).ret();
  return MapOf(s);
}

// The shrine: the altar starts the story battle; once it was fought, the altar leaves for the credits.
std::vector<std::uint8_t> ShrineMap() {
  ScriptBuilder s;
  OpenMap(s, 0, -150);
  s.trigger(kFarBand, "altar").trigger(kNearBand, "back").ret();
  s.label("altar").op(0x0B, test::VarOperand(ScriptGlobal(kStoryFought))).jump_if_zero("fight");
  s.page(0xFE, kToCredits).ret();
  s.label("fight")
      .store(ScriptType::kS32, ScriptGlobal(kStoryFought), 1)
      .ext(kStoryBattle, {kStoryFormation, kBattleStage, 0})
      .ret();
  s.label("back").door(kFieldMap, 0, 0, 0, 150, 0).ret();
  test::MapEntryBuilder map = RoomOf(s);
  map.marker(6);  // the credits program's section
  return map.bytes();
}

// The story battle's roster: one enemy of the kitty's kind (its code block in slot 0), fighting frames and body.
test::EnemyRosterBuilder StoryRoster(std::vector<disc::KnownCodeModule>& modules) {
  constexpr std::size_t kKittyRow = 9;
  constexpr std::int16_t kKittyType = 34;
  const game::battle::EnemyKind& kitty = game::battle::enemy_kind_table()[kKittyRow];
  test::EnemyRosterBuilder roster;
  test::enemies::give_fighting_frames(roster, 16);
  roster.place({kKittyType, 1025, 0, 0, 0, 0});
  roster.stats(0, 120, 20, 30);
  test::enemies::give_fighter_body(roster.record(0));
  const test::EnemyCodeBlock block = test::BuildEnemyCodeBlock(
      roster, test::EnemyCodeBlockRecipe{static_cast<std::int32_t>(kitty.slot_group), kitty.identity,
                                         {0x27BDFFE8u, 0x03E00008u}, {}, 0});
  modules.push_back(block.module);
  return roster;
}

// The battle's entries for both formations into `entries`: the program image with the party's files and the
// spells, and each formation's data kinds.
void PutBattle(std::map<std::uint32_t, std::vector<std::uint8_t>>& entries,
               std::vector<disc::KnownCodeModule>& modules) {
  test::BattleRunDisc encounter(kEncounterFormation, kBattleStage);
  encounter.party.clear();
  for (std::size_t slot = 0; slot < kCharacters.size(); ++slot) {
    encounter.party.push_back({static_cast<int>(slot), kCharacters[slot], {}});
  }
  encounter.fight({60, 60}, {{{30, 20}, {30, 20}}});
  test::ResultTablesBuilder tables;
  for (const int character : kCharacters) {
    tables.level_list(character, {{2, 1}}).growth(character, {{{2, 1}, {2, 1}, {1, 1}, {1, 0}, {1, 0}, {1, 0}}});
  }
  encounter.result_tables(tables);

  std::vector<test::BattleRunDisc::RunSpell> spells(3);
  spells[0].id = 1;
  spells[0].kind = 1;
  spells[0].entry = kSpellEntry;
  spells[1].id = 2;
  spells[1].kind = 2;
  spells[1].ally = 1;
  spells[1].entry = kSpellEntry + 1;
  spells[2].id = 3;
  spells[2].kind = 1;
  spells[2].entry = kSpellEntry + 2;
  spells[2].module_row = kModuleRow;
  modules.push_back(test::BuildSpellModuleForRow(kModuleRow).known);
  encounter.spells(spells, 60, kCasterClass);
  encounter.battle_item(kPotion, kPotionEffect, kPotionValue);

  test::BattleProgramImage program = encounter.image;
  test::PutRunParty(program, entries, encounter.party, encounter.fighters);
  entries[2129] = program.entry();
  const auto kinds = encounter.entries();
  for (int k = 0; k < 13; ++k) {
    const std::int32_t entry = kinds[static_cast<std::size_t>(k)];
    if (entry > 0 && !encounter.data.kind(k).empty()) entries[static_cast<std::uint32_t>(entry)] = encounter.data.kind(k);
  }
  // The story formation differs only in its roster (data kind 7).
  test::BattleDataBuilder story = encounter.data;
  story.enemies(StoryRoster(modules));
  entries[static_cast<std::uint32_t>(test::EncounterKindEntries(kStoryFormation, kBattleStage)[7])] = story.kind(7);
  entries[2271] = test::BuildMenuTextEntry({"Bolt", "Flash", "Storm"});
  std::vector<std::string> items(kSword, "");
  items[kPotion - 1] = "Potion";
  items[kTonic - 1] = "Tonic";
  items[kSword - 1] = "Sword";
  entries[2272] = test::BuildMenuTextEntry(items);
}

test::TitleDiscOptions GameOptions(std::vector<disc::KnownCodeModule>& modules) {
  test::CampMenuDisc camp;
  camp.shop_list(kShop, {kPotion, kTonic, kSword});
  camp.items.item(kPotion).price(30).sell(50).byte(25, kPotionValue).byte(41, 0x03);
  camp.items.item(kTonic).price(60).sell(50);
  camp.items.item(kSword).price(200).sell(50).type(1).mask(0x0F).atk(12);
  camp.field_program.put(test::kSaveIdentityFieldAddress, test::kFixtureSaveIdentity);
  camp.field.maps[kTownMap] = TownMap();
  camp.field.maps[kFieldMap] = FieldMap();
  camp.field.maps[kShrineMap] = ShrineMap();
  camp.field.maps[kClearingMap] = ClearingMap();

  test::TitleDiscOptions options;
  options.field = camp.options();
  PutBattle(options.field.entries, modules);
  test::TitleProgramImage title;
  test::TitleImageTables(title);
  title.put(test::kSaveIdentityTitleAddress, test::kFixtureSaveIdentity);
  options.field.title_program = title.entry();
  return options;
}

}  // namespace

SoakGame soak_discs(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  SoakGame game;
  test::TitleDiscOptions options = GameOptions(game.modules);
  game.disc1 = test::MakeTitleDisc(options, folder / "disc1", "Disc1").cue;
  options.field.disc = 2;
  game.disc2 = test::MakeTitleDisc(options, folder / "disc2", "Disc2").cue;
  game.card1 = folder / "card1.mcd";
  game.card2 = folder / "card2.mcd";
  test::write_file(game.card1, test::BuildCardImage());
  test::write_file(game.card2, test::BuildCardImage());
  return game;
}

}  // namespace kv::soak
