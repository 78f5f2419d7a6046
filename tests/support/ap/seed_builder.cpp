// Builds Archipelago seed documents (format "apav2", versions 1 to 4) for tests.
#include "tests/support/ap/seed_builder.h"

#include <gtest/gtest.h>

namespace kv::test {

using kv::game::ap::Json;

// Bad text is reported as a non-fatal failure, so the test goes on with whatever the parser left
// in `value`, and later failures in the same test can follow from that.
Json J(const std::string& text) {
  Json value;
  std::string error;
  if (!Json::parse(text, value, &error)) ADD_FAILURE() << "fixture is not JSON: " << error << "\n" << text;
  return value;
}

// The name is derived from the id, so 7350001 is called "Location 7350001". Check and item go in
// as given, with no look at their members.
Json BuildLocation(std::int64_t id, const Json& check, const Json& item) {
  Json location = Json::make_object();
  location.set("id", Json::from_int(id));
  location.set("name", Json::from_string("Location " + std::to_string(id)));
  location.set("check", check);
  location.set("item", item);
  return location;
}

// version_ is fixed here and later steers typical(). Replacing the "version" member through set()
// changes the document alone: a builder made for version 1 and then set to 4 still gets just the
// version 1 parts.
SeedBuilder::SeedBuilder(int version) : version_(version), doc_(Json::make_object()) {
  doc_.set("format", Json::from_string("apav2"));
  doc_.set("version", Json::from_int(version));
  doc_.set("seed", Json::from_string("48151623"));
  doc_.set("slot", J(R"({"name": "Player1", "id": 1})"));
  doc_.set("game", Json::from_string("Aruvell"));
  doc_.set("locations", Json::make_array());
}

// Gives the list and object helpers a container to write into. A member of another kind is first
// replaced by an empty container, dropping its old value, which is how door() works on a builder
// with no "doors" yet. The reference points into doc_ itself, so use it before the document
// changes again.
Json& SeedBuilder::member(const std::string& key, Json::Kind kind) {
  if (doc_.get(key).kind != kind) doc_.set(key, kind == Json::Kind::array ? Json::make_array() : Json::make_object());
  return (*doc_.member_map)[key];
}

SeedBuilder& SeedBuilder::set(const std::string& key, Json value) {
  doc_.set(key, std::move(value));
  return *this;
}

SeedBuilder& SeedBuilder::remove(const std::string& key) {
  doc_.member_map->erase(key);
  return *this;
}

SeedBuilder& SeedBuilder::option(const std::string& key, Json value) {
  member("options", Json::Kind::object).set(key, std::move(value));
  return *this;
}

SeedBuilder& SeedBuilder::location(Json location) {
  member("locations", Json::Kind::array).push_back(std::move(location));
  return *this;
}

// The item's player is 1, the id of the slot the constructor writes, which makes it the player's
// own. The map is fixed at 10, so two chests differ by id, flag and game_id alone.
SeedBuilder& SeedBuilder::chest(std::int64_t id, int flag, int game_id) {
  Json check = Json::make_object();
  check.set("type", Json::from_string("chest"));
  check.set("map", Json::from_int(10));
  check.set("flag", Json::from_int(flag));
  Json item = Json::make_object();
  item.set("kind", Json::from_string("item"));
  item.set("game_id", Json::from_int(game_id));
  item.set("player", Json::from_int(1));
  return location(BuildLocation(id, check, item));
}

SeedBuilder& SeedBuilder::item(const std::string& key, Json definition) {
  member("items", Json::Kind::object).set(key, std::move(definition));
  return *this;
}

SeedBuilder& SeedBuilder::door(Json door) {
  member("doors", Json::Kind::array).push_back(std::move(door));
  return *this;
}

SeedBuilder& SeedBuilder::boss(Json boss) {
  member("bosses", Json::Kind::array).push_back(std::move(boss));
  return *this;
}

// The version blocks add up: a new version 4 builder runs them all and ends with seven locations,
// four from the common part and three from the last block. List parts are appended and keyed parts
// replaced, so a second call doubles the locations but not the items.
SeedBuilder& SeedBuilder::typical() {
  item("7340001", J(R"({"kind": "item", "name": "Healing Leaf", "game_id": 1, "count": 3})"));
  item("7340002", J(R"({"kind": "dren", "amount": 500})"));
  item("7340003", J(R"({"kind": "character", "character": "Kaelor"})"));
  item("7340004", J(R"({"kind": "trap", "trap": "dren_loss", "percent": 25})"));
  chest(7350001, 120, 4);
  // The one item here for another player: it carries a name, ap_id and classification where the
  // own items have a "kind".
  location(J(R"({"id": 7350002, "name": "Elder's gift", "check": {"type": "gift", "map": 12, "offset": 2048},
                "item": {"player": 2, "player_name": "Friend", "name": "Hookshot", "ap_id": 99,
                         "classification": "progression"}})"));
  location(J(R"({"id": 7350003, "check": {"type": "boss", "map": 40, "encounter": 17},
                "item": {"kind": "key", "key": 3}})"));
  location(J(R"({"id": 7350004, "check": {"type": "shop", "shop": 2, "index": 5, "item": 30}, "price": 120,
                "placeholder": 1024, "item": {"kind": "dren", "amount": 100}})"));
  set("start", J(R"({"items": [{"kind": "item", "game_id": 2}], "dren": 300, "flags": [5, 6]})"));
  set("goal", J(R"({"encounters": [539, 540], "all": [17], "flags": [900]})"));
  if (version_ >= 2) {
    option("deathlink", Json::from_bool(true));
    option("difficulty", Json::from_string("galaxy"));
    option("exp_multiplier", Json::from_int(3));
    option("shuffle_shops", Json::from_string("specials"));
    option("world_mode", Json::from_string("open_world"));
    option("party_rules", Json::from_string("open"));
    door(J(R"({"map": 2, "offset": 20, "key": 3, "name": "North gate", "banners": ["The gate is shut."]})"));
    door(J(R"({"id": 196618, "keys": [4, 5], "flags": [700], "routine": 64,
               "to": {"map": 12, "x": 100, "y": 0, "z": -40, "while_unbeaten": 17}})"));
    set("patches", J(R"(["item 1 price 10 20", "shop 2 1 0 30"])"));
  }
  if (version_ >= 3) {
    // Replaces the "open_world" stored by the version 2 block, so this has to run after it.
    option("world_mode", Json::from_string("hub"));
    boss(J(R"({"encounter": 17, "name": "Warden", "map": 40, "maps": [41],
               "view": {"chapter": 12, "step": 300, "flags": {"800": true}, "globals": {"0xa8": 5},
                        "until": "transfer", "keep": [800]},
               "game": "taven",
               "ask": {"text": "Face the Warden?", "answers": ["Go.", "Wait."], "doors": [131077]}})"));
    set("hub", J(R"({"lock": {"chapter": true, "step": true, "step_maps": [685, 686]},
                    "chapter": 60, "step": 4000, "disc": 2, "flags": [1, 2],
                    "globals": {"0xc4": 7}, "games": {"taven": {"flags": [3]}},
                    "start": {"name": "Hub square", "map": 100, "x": 10, "y": 0, "z": 20, "dir": 180}})"));
  }
  if (version_ >= 4) {
    option("skillsanity", Json::from_string("insanity"));
    option("bench", Json::from_bool(true));
    option("starting_character", Json::from_string("any"));
    option("exclude_characters", J(R"(["Taven"])"));
    location(J(R"({"id": 7350010, "check": {"type": "learn", "skill": 46}, "item": {"kind": "skill", "skill": 12}})"));
    location(J(R"({"id": 7350011, "check": {"type": "guild", "set": 3, "index": 1},
                  "item": {"kind": "move", "character": "Velda", "index": 2}})"));
    location(J(R"({"id": 7350012, "check": {"type": "killer_move", "character": 9, "move": 4, "level": 20,
                                            "uses": 50}, "item": {"kind": "trap", "trap": "ambush"}})"));
  }
  return *this;
}

// EXPECT_TRUE does not stop the test, so after a failed read the caller still gets a record, in
// whatever state read_seed left it.
kv::game::ap::Seed read_ok(const SeedBuilder& builder) {
  kv::game::ap::Seed seed;
  std::string error;
  EXPECT_TRUE(kv::game::ap::read_seed(builder.text(), seed, &error)) << error;
  return seed;
}

// If the read passes after all, the failure is recorded and the caller gets `error` as read_seed
// left it.
std::string read_error(const SeedBuilder& builder) {
  kv::game::ap::Seed seed;
  std::string error;
  EXPECT_FALSE(kv::game::ap::read_seed(builder.text(), seed, &error));
  return error;
}

}  // namespace kv::test
