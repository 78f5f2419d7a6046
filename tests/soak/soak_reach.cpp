// The soak's reach: the routes' goals and doors, the places of the fixture game, and what a run reached.
#include "tests/soak/soak_run.h"

namespace kv::soak {

// ---- Routes ----

// The soak game's places a route can walk to: the town's talker first (a step from the start toward him, facing
// him), whose first words make Mira, Cass and Dorn join and park the vehicle; the encounter field (battles, and
// what only fights give: drops, the game over, casts), the camp menu, the town's shop (to open it, then to buy and
// to sell there, which the shop's own presses do) and save point, the vehicle beside the world map's arrival, the
// story map's battle (again whenever the game under way has not won it) and, once it is won, the camp menu's
// creation and super specialty pages and the way to the credits; and once a save is made, the encounter field
// again, where a game over takes the run back to the title to load it.
std::vector<RouteGoal> soak_route_goals() {
  const std::string talker = "talker";
  const RouteGoal field{.map = test::kGameFieldMap, .x = 150, .z = 150, .after = talker};
  const auto fight = [&field](const std::string& place, const std::string& after) {
    RouteGoal goal = field;
    goal.place = place;
    goal.after = after;
    return goal;
  };
  return {{.place = talker,
           .map = test::kGameTownMap,
           .x = test::kGameTownTalker[0] - 210,
           .z = test::kGameTownTalker[1],
           .confirm = true,
           .face_x = 1},
          {"battle", test::kGameFieldMap, 150, 150},
          // What only fights give (the casts' own presses come in the fight), with the party that joins at the
          // talker: back to the encounter field.
          fight("item drop", talker),
          fight("game over", talker),
          fight("spell " + std::to_string(test::kGameBolt), talker),
          fight("spell " + std::to_string(test::kGameShotSpell), talker),
          fight("spell " + std::to_string(test::kGameFlash), talker),
          {"camp menu", -1, 0, 0, false, true},
          {"shop", test::kGameTownMap, test::kGameTownShop[0] + 210, test::kGameTownShop[1], true, false, -1, 0},
          {"save page", test::kGameTownMap, test::kGameTownSave[0], test::kGameTownSave[1] + 210, true, false, 0, -1},
          {"shop: buy", test::kGameTownMap, test::kGameTownShop[0] + 210, test::kGameTownShop[1], true, false, -1, 0},
          {"shop: sell", test::kGameTownMap, test::kGameTownShop[0] + 210, test::kGameTownShop[1], true, false, -1, 0},
          {.place = "vehicle",
           .map = test::kGameWorldMap,
           .x = test::kGameVehicle[0],
           .z = test::kGameVehicle[2] - 100,
           .confirm = true,
           .after = talker},
          // The story battle with the whole party, which its specialties need, every member standing: it cannot be
          // fled, and a party whose only standing member is Cass can neither win it (she knows no attack spell, and
          // her strike stops short of any body) nor lose it (the story enemies' blows do her no damage), so a route
          // never leads a party with a fallen member into it.
          {.place = "story battle", .map = test::kGameStoryMap, .x = 220, .z = 0, .after = "whole party"},
          // The story battle won in the game under way (a lost one ends the game; a New Game or a load may come
          // from before it): its specialties open the creation and super specialty pages (the camp menu's own
          // presses choose them from the items page), and its flag the way to the credits.
          {.place = "story won", .map = test::kGameStoryMap, .x = 220, .z = 0, .after = "story battle, whole party"},
          {.place = "camp page 15", .map = -1, .menu = true, .after = "creation ready"},
          {.place = "camp page 16", .map = -1, .menu = true, .after = "creation ready"},
          {.place = "credits", .map = test::kGameStoryMap, .x = 0, .z = 320, .after = "story won"},
          // Back to the title takes a game over, and its Load a save: once a save is made, back to the encounter
          // field, where the fight's presses let the deadly formation fell the party.
          fight("a load", "a save")};
}

// The doors between the maps, a little past each door's edge: the town's up and right to the field, its down and
// left to the world map; the field's
// behind (back to the town) and left (on to the story map); the story map's behind; the second hero's map's up and
// right to the town; the world map's ahead, back to the town.
std::vector<RouteDoor> soak_route_doors() {
  return {
      {test::kGameTownMap, test::kGameFieldMap, 380, 380},
      {test::kGameTownMap, test::kGameWorldMap, -380, -380},
      {test::kGameFieldMap, test::kGameTownMap, -400, 0},
      {test::kGameFieldMap, test::kGameStoryMap, 0, -400},
      {test::kGameStoryMap, test::kGameFieldMap, -400, 0},
      {test::kGameSecondHeroMap, test::kGameTownMap, 380, 380},
      {test::kGameWorldMap, test::kGameTownMap, test::kGameWorldTownDoor[0] + 100, test::kGameWorldTownDoor[1] + 100}};
}

void Soak::reach(const std::string& place) { reached_.emplace(place, frame_); }

std::string read_whole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The places of the game this run reached: programs, menus by kind, what was bought, sold, saved, dropped, ridden.
void Soak::watch_reach() {
  const game::menu::MenuSession* session = game::menu::menu_context().session;
  const int menu = session != nullptr ? session->menu_type : -1;
  if (program_ == game::kProgramKindField) reach("field");
  if (program_ == game::kProgramKindBattle) reach("battle");
  if (program_ == game::kProgramKindField && menu == game::menu::kMenuTypeMain) {
    reach("camp menu");
    reach("camp page " + std::to_string(session->current_page));
  }
  if (menu == game::menu::kMenuTypeShop) reach("shop");
  if (menu == game::menu::kMenuTypeSave) reach(program_ == game::kProgramKindTitle ? "title's Load" : "save page");
  if (menu == game::menu::kMenuTypeSave && program_ == game::kProgramKindTitle) title_load_frame_ = frame_;
  gf::Field* field = program_ == game::kProgramKindField ? gf::field_instance() : nullptr;
  // Boarding starts from free play on the world map (its arrival runs world states of its own).
  const int field_state = field != nullptr ? field->state : -1;
  if (last_map_ == test::kGameWorldMap && last_field_state_ == 0 && field_state == gf::world_state::kBoard) {
    reach("vehicle");
  }
  last_field_state_ = field_state;
  for (const int spell : spells_) reach("spell " + std::to_string(spell));
  // The talker counts while the game under way has heard him (a game over or New Game forgets him).
  if (field != nullptr) talked_ = gf::field_flag(test::kGameTalkerFlag);
  if (talked_) reach("talker");
  // So does the story battle, whose flag its script sets as the fight starts: a lost one ends the game.
  if (field != nullptr) story_won_ = gf::field_flag(test::kGameStoryFlag);
  // The story battle gives its specialties to the members who fought it: a party that was not whole then, or a
  // game whose save is from before it, cannot open the creation pages.
  if (field != nullptr) {
    creation_ready_ = story_won_ && knows_skill(test::kGameCreationMember + 1, test::kGameCreationSkills[0]);
  }
  if (field == nullptr || frame_ % 30 != 0) return;
  const gf::FieldContext& c = gf::field_context();
  if (c.leader.valid()) last_map_ = c.leader.u16(gf::leader::kCurrentMap);
  if (c.inventory_block.size() < gf::inv::kBlockBytes) return;
  int total = 0;
  for (std::size_t i = 0; i < 1024; ++i)
    total += gf::inventory_entry_count(c.inventory_block.u16(gf::inv::kEntries + 2 * i));
  // A won battle that left more items than there were before it dropped some.
  if (won_last_battle_ && total_before_battle_ >= 0 && total > total_before_battle_) reach("item drop");
  won_last_battle_ = false;
  if (menu == game::menu::kMenuTypeShop) {
    if (shop_total_ >= 0 && total > shop_total_) reach("shop: buy");
    if (shop_total_ >= 0 && total < shop_total_) reach("shop: sell");
    shop_total_ = total;
  } else {
    shop_total_ = -1;
  }
  inventory_total_ = total;
  if (frame_ % 600 == 0 && !card_at_start_.empty() && read_whole(options_.card1) != card_at_start_) reach("a save");
}
// The places of the fixture game a run must reach.
std::vector<std::string> reach_places() {
  std::vector<std::string> places{"field",      "battle",    "camp menu",    "shop",         "shop: buy",
                                  "shop: sell", "save page", "a save",       "title's Load", "a load",
                                  "vehicle",    "game over", "story battle", "credits",      "item drop"};
  for (const test::GameSpell& spell : test::kGameSpells) places.push_back("spell " + std::to_string(spell.id));
  // Every page of the camp menu's main kind: the root's commands and dialogs (2-10, 17), the status page's naming
  // page (14) and the items page's creation, super specialty and picture pages (15, 16, 19). The shop's page (11)
  // is the shop's own kind, above.
  for (const int page : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 14, 15, 16, 17, 19}) {
    places.push_back("camp page " + std::to_string(page));
  }
  return places;
}
}  // namespace kv::soak
