// Builds Archipelago seed documents (format "apav2", versions 1 to 4) for tests.
#pragma once

#include <cstdint>
#include <string>

#include "game/ap/json.h"
#include "game/ap/seed.h"

namespace kv::test {

/// A seed document under construction. A new builder holds the smallest valid seed of its version: "format",
/// "version", "seed", "slot" {name, id}, "game" and an empty "locations" array. Each call adds or replaces one
/// part; document() and text() give the result.
class SeedBuilder {
 public:
  using Json = kv::game::ap::Json;

  explicit SeedBuilder(int version = 4);

  /// Sets (or replaces) a top-level member.
  SeedBuilder& set(const std::string& key, Json value);
  /// Removes a top-level member.
  SeedBuilder& remove(const std::string& key);
  /// Sets one option inside "options".
  SeedBuilder& option(const std::string& key, Json value);
  /// Appends a location object to "locations".
  SeedBuilder& location(Json location);
  /// Appends a location with an id, a check and an own item of kind "item".
  SeedBuilder& chest(std::int64_t id, int flag, int game_id);
  /// Sets an item definition under "items".
  SeedBuilder& item(const std::string& key, Json definition);
  /// Appends a door object to "doors".
  SeedBuilder& door(Json door);
  /// Appends a boss object to "bosses".
  SeedBuilder& boss(Json boss);

  /// Adds what a typical generator output of the builder's version holds: items, locations of several kinds,
  /// start and goal (version 1); options, doors and patch lines (2); the hub mode's bosses and hub (3);
  /// skillsanity's learn, guild and killer-move checks and the bench (4).
  SeedBuilder& typical();

  [[nodiscard]] const Json& document() const { return doc_; }
  /// The document as JSON text.
  [[nodiscard]] std::string text() const { return doc_.dump(1); }

 private:
  Json& member(const std::string& key, Json::Kind kind);

  int version_;
  Json doc_;
};

/// The ids of typical()'s locations.
namespace typical_location {
inline constexpr std::int64_t kChest = 7350001;  // a chest: flag 120, own item 4
inline constexpr std::int64_t kGift = 7350002;   // another player's "Hookshot" for "Friend"
inline constexpr std::int64_t kBoss = 7350003;   // encounter 17, own key 3
inline constexpr std::int64_t kShop = 7350004;   // placeholder 1024, own 100 Dren
}  // namespace typical_location

/// Parses JSON text for a fixture; fails the test on bad text.
kv::game::ap::Json J(const std::string& text);

/// A location object: {"id", "name", "check": check, "item": item}.
kv::game::ap::Json BuildLocation(std::int64_t id, const kv::game::ap::Json& check, const kv::game::ap::Json& item);

/// Reads the builder's seed and expects it to pass; the record read.
kv::game::ap::Seed read_ok(const SeedBuilder& builder);

/// Reads the builder's seed and expects it to fail; the error text.
std::string read_error(const SeedBuilder& builder);

}  // namespace kv::test
