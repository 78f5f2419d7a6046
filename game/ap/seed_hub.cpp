// The seed's hub world: the story point a hub New Game starts from, its flags and words, and the story lock.
#include "game/ap/seed.h"
#include "game/ap/seed_read_util.h"

namespace kv::game::ap {

using seed_detail::fail;
using seed_detail::in_range;
using seed_detail::int_or;
using seed_detail::kMaxScriptFlag;
using seed_detail::low32;

namespace {

// Script globals the hub may write: 0xc4 to 0x33c, word-aligned, except the name texts at 0xc8-0x1bb.
constexpr std::int64_t kFirstHubWord = 0xc4;
// Both bounds are inclusive, and this one is the offset of the last word itself.
constexpr std::int64_t kLastHubWord = 0x33c;
constexpr std::int64_t kFirstNameByte = 0xc8;
// With the alignment rule, 0x1b8 is the last word shut out and 0x1bc the first one allowed again.
// Below the names only 0xc4 is left.
constexpr std::int64_t kLastNameByte = 0x1bb;
// Hub starts lie on field maps 4 to 826.
constexpr std::int64_t kFirstStartMap = 4;
constexpr std::int64_t kLastStartMap = 826;
constexpr std::int64_t kMaxChapter = 255;
constexpr std::int64_t kMaxStep = 0xffffff;
// The default facing of a hub start, in degrees.
constexpr std::int32_t kDefaultStartDir = 90;

// Sends each game's flags and globals to its own HubGame in the seed through the two shared list
// readers. Null leaves both games as they are.
bool read_games(const Json& games, Seed& seed, std::string* error) {
  if (games.kind == Json::Kind::null) return true;
  if (games.kind != Json::Kind::object) return fail(error, "hub.games must be an object");
  for (const auto& [key, game] : games.members()) {
    HubGame* target = nullptr;
    if (key == "taven") target = &seed.hub_taven;
    if (key == "mirra") target = &seed.hub_mirra;
    // An unknown game name is an error, not skipped, so a misspelt key cannot lose its flags
    // silently.
    if (target == nullptr) return fail(error, "hub.games: taven or mirra expected ('" + key + "')");
    const std::string path = "hub.games." + key;
    if (game.kind != Json::Kind::object) return fail(error, path + " must be an object");
    if (!read_flag_list(game.get("flags"), target->flags, error, path + ".flags")) return false;
    if (!read_global_words(game.get("globals"), target->globals, error, path + ".globals")) return false;
  }
  return true;
}

}  // namespace

// Appends to out without clearing it, so flags already there are kept. Null counts as an empty
// list. On failure the flags before the bad one have already been added.
bool read_flag_list(const Json& value, std::vector<std::uint32_t>& out, std::string* error, const std::string& path) {
  if (value.kind == Json::Kind::null) return true;
  if (value.kind != Json::Kind::array) return fail(error, path + " must be an array");
  for (std::size_t i = 0; i < value.size(); ++i) {
    std::int64_t flag = 0;
    if (!read_int(value.at(i), flag) || !in_range(flag, 0, kMaxScriptFlag)) {
      return fail(error, path + ": script flags 0-2943 expected");
    }
    // The range test has ruled out negative numbers, so the cast to unsigned keeps the value.
    out.push_back(static_cast<std::uint32_t>(flag));
  }
  return true;
}

// The object's keys are offsets written as text and its values the words to store there. Like
// read_flag_list it appends to out, takes null as empty and keeps what it added before a failure.
bool read_global_words(const Json& value, std::vector<GlobalWord>& out, std::string* error, const std::string& path) {
  if (value.kind == Json::Kind::null) return true;
  if (value.kind != Json::Kind::object) return fail(error, path + " must be an object");
  for (const auto& [key, word] : value.members()) {
    std::int64_t offset = 0;
    std::int64_t v = 0;
    // The tests run left to right, so offset is compared only once the key has parsed. Key "196"
    // (0xc4) passes, "198" is not aligned, "200" (0xc8) falls in the names and "444" (0x1bc)
    // passes again. The value may be written signed or unsigned: -1 and 4294967295 are the same
    // 32-bit word.
    const bool valid = !key.empty() && parse_c_integer(key, offset) && in_range(offset, kFirstHubWord, kLastHubWord) &&
                       offset % 4 == 0 && !in_range(offset, kFirstNameByte, kLastNameByte) && read_int(word, v) &&
                       in_range(v, -2147483648LL, 4294967295LL);
    if (!valid) {
      return fail(error, path + ": words at 0xc4-0x33c (4-aligned, not the names 0xc8-0x1bb) expected ('" + key + "')");
    }
    out.push_back(GlobalWord{static_cast<std::int32_t>(offset), low32(v)});
  }
  return true;
}

// Null leaves the seed's lock fields untouched. Once a lock object is given, true is the fallback
// for both chapter and step, so an empty object asks for both locks.
bool read_hub_lock(const Json& lock, Seed& seed, std::string* error) {
  if (lock.kind == Json::Kind::null) return true;
  if (lock.kind != Json::Kind::object) return fail(error, "hub.lock must be an object");
  seed.lock_chapter = lock.get("chapter").as_bool(true);
  seed.lock_step = lock.get("step").as_bool(true);
  const Json& maps = lock.get("step_maps");
  // Returning before the clear keeps the maps already in the seed. An array replaces them, even an
  // empty one.
  if (maps.kind == Json::Kind::null) return true;
  if (maps.kind != Json::Kind::array) return fail(error, "hub.lock.step_maps must be an array");
  seed.lock_step_maps.clear();
  for (std::size_t i = 0; i < maps.size(); ++i) {
    std::int64_t map = 0;
    if (!read_int(maps.at(i), map) || !in_range(map, 0, seed_detail::kMaxMap)) {
      return fail(error, "hub.lock.step_maps: maps 0-1199 expected");
    }
    seed.lock_step_maps.push_back(static_cast<std::int32_t>(map));
  }
  return true;
}

// The caller must have set seed.hub before this runs, otherwise the hub object is ignored without
// an error.
bool read_seed_hub(const Json& hub, Seed& seed, std::string* error) {
  if (!seed.hub || hub.kind == Json::Kind::null) return true;
  // Either key marks the hub as one to read. A hub with flags but no start gets past this line and
  // then fails at the start test below.
  if (!hub.contains("flags") && !hub.contains("start")) return true;
  seed.hub_present = true;

  // A present key must hold an integer in range: a value that is no integer fails like one out of range.
  auto read_ranged = [&](const char* key, std::int64_t lowest, std::int64_t highest, const char* message,
                         std::int32_t& field) {
    // An absent key leaves the field at the value it had, so the seed's defaults survive.
    if (!hub.contains(key)) return true;
    std::int64_t v = 0;
    if (!read_int(hub.get(key), v) || !in_range(v, lowest, highest)) return fail(error, message);
    field = static_cast<std::int32_t>(v);
    return true;
  };
  if (!read_ranged("chapter", 0, kMaxChapter, "hub.chapter: 0-255 expected", seed.hub_chapter)) return false;
  if (!read_ranged("step", 0, kMaxStep, "hub.step: 0-0xffffff expected", seed.hub_step)) return false;
  if (!read_ranged("disc", 1, 2, "hub.disc: 1 or 2 expected", seed.hub_disc)) return false;
  if (!read_flag_list(hub.get("flags"), seed.hub_flags, error, "hub.flags")) return false;
  if (!read_global_words(hub.get("globals"), seed.hub_globals, error, "hub.globals")) return false;
  if (!read_games(hub.get("games"), seed, error)) return false;

  // The start point is the one part that must be there. The lists above treat null as empty, while
  // a null start is an error.
  const Json& start = hub.get("start");
  std::int64_t map = 0;
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t z = 0;
  if (start.kind != Json::Kind::object || !read_int(start.get("map"), map) ||
      !in_range(map, kFirstStartMap, kLastStartMap) || !read_int(start.get("x"), x) || !read_int(start.get("y"), y) ||
      !read_int(start.get("z"), z)) {
    return fail(error, "hub.start needs map (a field map, 4-826), x, y and z");
  }
  seed.hub_start.map = static_cast<std::int32_t>(map);
  seed.hub_start.x = low32(x);
  seed.hub_start.y = low32(y);
  seed.hub_start.z = low32(z);
  // The facing is optional and falls back to 90, unlike the map and coordinates.
  seed.hub_start.dir = low32(int_or(start.get("dir"), kDefaultStartDir));
  seed.hub_start.name = start.get("name").as_string();
  // The start has its own words, kept apart from hub.globals but held to the same offsets and
  // value range.
  return read_global_words(start.get("globals"), seed.hub_start.globals, error, "hub.start.globals");
}

}  // namespace kv::game::ap
