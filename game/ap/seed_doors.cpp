// The seed's locked doors: map transfers held shut by keys, flags or won battles.
#include <algorithm>
#include <set>

#include "game/ap/seed.h"
#include "game/ap/seed_read_util.h"

namespace kv::game::ap {

using seed_detail::fail;
using seed_detail::in_range;
using seed_detail::int_or;
using seed_detail::kInt32Max;
using seed_detail::kMaxScriptFlag;
using seed_detail::low32;

namespace {

// A door's offset is the byte offset of a 32-bit word in a map script of at most 256 KiB.
constexpr std::int64_t kMaxDoorOffset = 0x3ffff;
// An id holds the map above its low 16 bits and the word's index within them. The largest offset,
// 0x3ffff, divides by 4 to 65535, so the index cannot spill into the map's part.
constexpr std::int64_t kMaxDoorMap = 65535;
// Doors send the party only to field maps.
constexpr std::int64_t kMaxDestinationMap = 1199;

// Fills one door and stops at the first entry that fails its test. The caller hands the same ids
// set to each call, which is how a repeat across the array is found. After a failure the door is
// half filled and must be dropped.
bool read_door(const Json& element, const std::string& context, std::set<std::int64_t>& ids, SeedDoor& door,
               std::string* error) {
  auto bad = [&](const std::string& text) { return fail(error, context + text); };
  if (element.kind != Json::Kind::object) return bad(": a door must be an object");

  std::int64_t id = 0;
  const bool has_id = read_int(element.get("id"), id);
  std::int64_t map = 0;
  // A door can be named by its id alone: 1179651 is 0x120003, which gives map 18 and offset 3 * 4
  // = 12. Without an id the fallback of -1 fails the range test below.
  if (!read_int(element.get("map"), map)) map = has_id ? (id >> 16) : -1;
  std::int64_t offset = 0;
  if (!read_int(element.get("offset"), offset)) offset = has_id ? (id & 0xffff) * 4 : -1;
  if (!in_range(map, 0, kMaxDoorMap) || !in_range(offset, 0, kMaxDoorOffset) || offset % 4 != 0) {
    return bad(": a door needs its id, or map and offset (a word's byte offset)");
  }
  // The ranges are tested first, so this product stays small. An id given together with map and
  // offset must agree with them.
  const std::int64_t computed = map * 65536 + offset / 4;
  if (has_id && id != computed) return bad(": id " + std::to_string(id) + " is not map * 65536 + offset / 4");
  // The computed id goes into the set, so a door given once by id and once by map and offset still
  // counts as a repeat.
  if (!ids.insert(computed).second) return bad(": door " + std::to_string(computed) + " repeated");
  door.id = computed;
  door.map = static_cast<std::int32_t>(map);
  door.offset = static_cast<std::int32_t>(offset);

  const Json& maps = element.get("maps");
  for (std::size_t i = 0; i < maps.size(); ++i) door.maps.push_back(low32(int_or(maps.at(i), -1)));
  // A door that lists no maps gets its own map, so door.maps holds at least one entry from here
  // on.
  if (door.maps.empty()) door.maps.push_back(door.map);

  // Kept in 64 bits because the range test comes later, once it is known whether the door has
  // flags or won battles.
  const std::int64_t routine = int_or(element.get("routine"), -1);
  door.routine = low32(routine);

  const std::int64_t key = int_or(element.get("key"), 0);
  if (!in_range(key, 0, 255)) return bad(": key 1-255 expected");
  door.key = static_cast<std::int32_t>(key);
  // The single key goes first in the list, and 0 stands for no key.
  if (key != 0) door.keys.push_back(door.key);

  const Json& keys = element.get("keys");
  if (!seed_detail::null_or_array(keys)) return bad(": keys must be an array");
  for (std::size_t i = 0; i < keys.size(); ++i) {
    std::int64_t k = 0;
    if (!read_int(keys.at(i), k) || !in_range(k, 1, 255)) return bad(": keys: 1-255 expected");
    const auto k32 = static_cast<std::int32_t>(k);
    // Repeats are dropped without an error: key 5 with keys [5, 7, 7] ends as 5, 7.
    if (std::find(door.keys.begin(), door.keys.end(), k32) == door.keys.end()) door.keys.push_back(k32);
  }
  // After this line door.key is 0 exactly when door.keys is empty.
  if (door.key == 0 && !door.keys.empty()) door.key = door.keys.front();

  door.name = element.get("name").as_string();
  door.purpose = element.get("purpose").as_string();

  const std::int64_t until = int_or(element.get("until"), 0);
  if (!in_range(until, 0, 255)) return bad(": until: a chapter 1-255 expected");
  door.until = static_cast<std::int32_t>(until);

  // The shapes of all three lists are tested before the loops below walk them by index.
  for (const char* list : {"flags", "won", "banners"}) {
    if (!seed_detail::null_or_array(element.get(list))) return bad(std::string(": ") + list + " must be an array");
  }
  const Json& flags = element.get("flags");
  for (std::size_t i = 0; i < flags.size(); ++i) {
    std::int64_t f = 0;
    if (!read_int(flags.at(i), f) || !in_range(f, 0, kMaxScriptFlag)) {
      return bad(": flags: script flags 0-2943 expected");
    }
    door.flags.push_back(static_cast<std::int32_t>(f));
  }
  const Json& won = element.get("won");
  for (std::size_t i = 0; i < won.size(); ++i) {
    std::int64_t w = 0;
    if (!read_int(won.at(i), w) || !in_range(w, 0, kInt32Max)) return bad(": won: encounter ids expected");
    door.won.push_back(static_cast<std::int32_t>(w));
  }
  const Json& banners = element.get("banners");
  for (std::size_t i = 0; i < banners.size(); ++i) door.banners.push_back(banners.at(i).as_string());

  // A door held by keys alone may leave its routine at -1.
  if ((!door.flags.empty() || !door.won.empty()) && !in_range(routine, 0, kInt32Max)) {
    return bad(": a door with flags / won needs its routine");
  }

  if (element.contains("to")) {
    door.has_to = true;
    const Json& to = element.get("to");
    const std::int64_t to_map = int_or(to.get("map"), -1);
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::int64_t z = 0;
    // The coordinates must be integers but have no range of their own; the map is held to the
    // field maps.
    if (!in_range(to_map, 0, kMaxDestinationMap) || !read_int(to.get("x"), x) || !read_int(to.get("y"), y) ||
        !read_int(to.get("z"), z)) {
      return bad(": to needs map (0-1199), x, y and z");
    }
    door.to.map = static_cast<std::int32_t>(to_map);
    door.to.x = low32(x);
    door.to.y = low32(y);
    door.to.z = low32(z);
    door.to.dir = low32(int_or(to.get("dir"), -1));
    door.while_unbeaten = low32(int_or(to.get("while_unbeaten"), -1));
    // The field already holds -1 when the entry is absent. A present entry must be a real
    // encounter id, so an explicit -1 is refused.
    if (seed_detail::present(to, "while_unbeaten")) {
      std::int64_t encounter = 0;
      if (!read_int(to.get("while_unbeaten"), encounter) || !in_range(encounter, 0, kInt32Max)) {
        return bad(": to.while_unbeaten: an encounter id expected");
      }
    }
  }
  return true;
}

}  // namespace

// Appends the doors in array order, and null means none. On failure the doors before the bad one
// stay in seed.doors.
bool read_seed_doors(const Json& doors, Seed& seed, std::string* error) {
  if (!seed_detail::null_or_array(doors)) return fail(error, "doors must be an array");
  std::set<std::int64_t> ids;
  for (std::size_t i = 0; i < doors.size(); ++i) {
    SeedDoor door;
    if (!read_door(doors.at(i), "doors[" + std::to_string(i) + "]", ids, door, error)) return false;
    seed.doors.push_back(std::move(door));
  }
  return true;
}

}  // namespace kv::game::ap
