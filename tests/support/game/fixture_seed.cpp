// The fixture game's Archipelago seed.
#include "tests/support/game/fixture_seed.h"

#include <string>

namespace kv::test {

using kv::game::ap::Json;

namespace {

// A check of the fixture game: its type, the map it is on and one more member (flag or encounter).
Json Check(const std::string& type, int map, const std::string& key, int value) {
  Json check = Json::make_object();
  check.set("type", Json::from_string(type));
  check.set("map", Json::from_int(map));
  check.set(key, Json::from_int(value));
  return check;
}

// Another player's item at one of the slot's locations.
Json FriendsItem(const std::string& name, std::int64_t ap_id) {
  // The item names its receiver through "player" and carries no "kind", unlike the slot's own
  // items below, which say what the game has to hand out.
  Json item = Json::make_object();
  item.set("player", Json::from_int(kSeedFriendSlot));
  item.set("player_name", Json::from_string(kSeedFriendName));
  item.set("name", Json::from_string(name));
  item.set("ap_id", Json::from_int(ap_id));
  item.set("classification", Json::from_string("progression"));
  return item;
}

// Works on its own copy of the location, so the result of BuildLocation can be passed in directly
// and the named one handed on to the seed.
Json Named(Json location, const std::string& name) {
  location.set("name", Json::from_string(name));
  return location;
}

}  // namespace

SeedBuilder FixtureGameSeed() {
  SeedBuilder seed(2);
  seed.set("seed", Json::from_string(kSeedName));
  Json slot = Json::make_object();
  slot.set("name", Json::from_string(kSeedSlotName));
  slot.set("id", Json::from_int(kSeedSlot));
  seed.set("slot", slot);

  // Items are keyed by their AP id written as text, while "game_id" is the game's own item number:
  // key "7450001" gives two of item 5.
  seed.item(std::to_string(kSeedPotions),
            J(R"({"kind": "item", "name": "Potion", "game_id": )" + std::to_string(kGamePotion) +
              R"(, "count": )" + std::to_string(kSeedPotionCount) + "}"));
  seed.item(std::to_string(kSeedDren), J(R"({"kind": "dren", "amount": )" + std::to_string(kSeedDrenAmount) + "}"));
  seed.item(std::to_string(kSeedSword),
            J(R"({"kind": "item", "name": "Sword", "game_id": )" + std::to_string(kGameSword) + "}"));

  // The talker is a "chest" check as well: what counts for this type here is a script flag on a
  // map, not an actual chest.
  seed.location(Named(BuildLocation(kSeedTalkerLocation, Check("chest", kGameTownMap, "flag", kGameTalkerFlag),
                                    FriendsItem("Lantern", kSeedLantern)),
                      "Town talker"));
  seed.location(Named(BuildLocation(kSeedChestLocation, Check("chest", kGameTownMap, "flag", kGameChestFlag),
                                    FriendsItem("Hookshot", kSeedHookshot)),
                      "Town chest"));
  // This check names a formation instead of a flag. Its item is the slot's own, so kind and amount
  // stand in the location itself, and its id 7450004 has no entry among the items above.
  seed.location(
      Named(BuildLocation(kSeedStoryLocation, Check("boss", kGameStoryMap, "encounter", kGameStoryFormation),
                          J(R"({"kind": "dren", "ap_id": )" + std::to_string(kSeedStoryItem) + R"(, "amount": )" +
                            std::to_string(kSeedStoryDren) + "}")),
            "Story battle"));

  // The goal uses the same formation as the story location, so winning that one battle meets both
  // the check and the goal. The text becomes {"encounters": [2]}.
  seed.set("goal", J(R"({"encounters": [)" + std::to_string(kGameStoryFormation) + "]}"));
  seed.option("deathlink", Json::from_bool(true));
  seed.option("world_mode", Json::from_string("story"));
  seed.option("party_rules", Json::from_string("story"));
  return seed;
}

}  // namespace kv::test
