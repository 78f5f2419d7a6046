// The seed's "options": the story, the randomiser's choices, the pace of battles and the party rules.
#include <algorithm>
#include <array>

#include "game/ap/seed.h"
#include "game/ap/seed_read_util.h"

namespace kv::game::ap {

using seed_detail::fail;

namespace {

// Position of a text in a list, or -1.
template <std::size_t N>
int position_of(const std::array<const char*, N>& list, const std::string& text) {
  // The loop runs from the front, so a text that stood twice would give its first position.
  for (std::size_t i = 0; i < N; ++i) {
    if (text == list[i]) return static_cast<int>(i);
  }
  return -1;
}

// The first of two keys that the options hold, else the first.
std::string chosen_key(const Json& options, const char* first, const char* second) {
  // Presence alone decides: when both keys are there the second is ignored, whatever the first one
  // holds.
  if (options.contains(first)) return first;
  if (options.contains(second)) return second;
  return first;
}

// Takes the route as a text or as an integer 0 to 2. "taven" stores 1 and "mirra" stores 2, while
// "any", "random" and null leave the field as it was. A digit in quotes is refused, since a text
// never reaches read_option_int.
bool read_story_route(const Json& options, Seed& seed, std::string* error) {
  // The key is settled first so that an error message names the spelling the options really use.
  const std::string key = chosen_key(options, "story_route", "protagonist");
  const Json& v = options.get(key);
  if (v.kind == Json::Kind::string) {
    if (v.string_value == "taven") {
      seed.story_route = 1;
    } else if (v.string_value == "mirra") {
      seed.story_route = 2;
    } else if (v.string_value != "any" && v.string_value != "random") {
      return fail(error, "options." + key + ": any, taven or mirra expected");
    }
    return true;
  }
  if (v.kind == Json::Kind::null) return true;
  return read_option_int(options, key, 0, 2, seed.story_route, error);
}

// An option that takes one of a list of texts (its position) or an integer 0 to the list's end.
template <std::size_t N>
bool read_text_or_int(const Json& options, const char* key, const std::array<const char*, N>& texts,
                      const char* message, std::int32_t& field, std::string* error) {
  const Json& v = options.get(key);
  if (v.kind == Json::Kind::string) {
    // The position itself is stored, so the order of the list is part of the seed format:
    // "universe" is third in kDifficulties and stores 2. Reordering a list would change what
    // existing seeds mean.
    const int position = position_of(texts, v.string_value);
    if (position < 0) return fail(error, message);
    field = position;
    return true;
  }
  if (v.kind == Json::Kind::null) return true;
  // The highest integer follows from the list's length: four difficulties accept 0 to 3, three
  // shop modes 0 to 2.
  return read_option_int(options, key, 0, static_cast<std::uint32_t>(N - 1), field, error);
}

// Only an unknown text is an error here. A value of another kind goes through as_bool with false
// as the fallback and cannot fail the read.
bool read_first_drop(const Json& options, Seed& seed, std::string* error) {
  const std::string key = chosen_key(options, "enemy_dropsanity", "drops_as_checks");
  const Json& v = options.get(key);
  if (v.kind == Json::Kind::string) {
    if (v.string_value == "off") {
      seed.first_drop = false;
    } else if (v.string_value == "first_drop") {
      seed.first_drop = true;
    } else {
      return fail(error, "options." + key + ": off or first_drop expected");
    }
    return true;
  }
  seed.first_drop = v.as_bool(false);
  return true;
}

bool read_world_mode(const Json& options, Seed& seed, std::string* error) {
  const Json& v = options.get("world_mode");
  // Zero is the story mode, so null or a missing key ends with both flags false.
  std::int32_t mode = 0;
  if (v.kind == Json::Kind::string) {
    static constexpr std::array<const char*, 3> kModes = {"story", "open_world", "hub"};
    mode = position_of(kModes, v.string_value);
    if (mode < 0) return fail(error, "options.world_mode: story, open_world or hub expected");
  } else if (v.kind != Json::Kind::null) {
    if (!read_option_int(options, "world_mode", 0, 2, mode, error)) return false;
  }
  // One number becomes two flags, so at most one of them is true: "hub" is position 2 and gives
  // open_world false and hub true.
  seed.open_world = mode == 1;
  seed.hub = mode == 2;
  return true;
}

// Null keeps the field, but a number or a boolean is an error, as there is no integer form. For a
// hub seed read_seed later sets open_party to true whatever was read here.
bool read_party_rules(const Json& options, Seed& seed, std::string* error) {
  const Json& v = options.get("party_rules");
  if (v.kind == Json::Kind::null) return true;
  if (v.kind == Json::Kind::string && v.string_value == "story") {
    seed.open_party = false;
  } else if (v.kind == Json::Kind::string && v.string_value == "open") {
    seed.open_party = true;
  } else {
    return fail(error, "options.party_rules: story or open expected");
  }
  return true;
}

// Has three forms: "any" fills the candidates from all members less the excluded ones, an array
// lists the candidates, and a single name or number sets starting_character and leaves the
// candidates alone.
bool read_starting_character(const Json& options, Seed& seed, std::string* error) {
  const Json& v = options.get("starting_character");
  if (v.kind == Json::Kind::string && v.string_value == "any") {
    seed.starting_candidates.clear();
    for (std::int32_t id = 1; id <= 12; ++id) seed.starting_candidates.push_back(id);
    // The exclusions count only together with "any"; the other forms do not look at them.
    const Json& exclude = options.get("exclude_characters");
    for (std::size_t i = 0; i < exclude.size(); ++i) {
      const int id = character_from_json(exclude.at(i));
      if (id == 0) continue;  // a name of no member removes nothing
      std::erase(seed.starting_candidates, id);
    }
    return true;
  }
  if (v.kind == Json::Kind::array) {
    for (std::size_t i = 0; i < v.size(); ++i) {
      const int id = character_from_json(v.at(i));
      // Stricter than the exclusions above: one unknown entry fails the whole seed, so 0 never
      // becomes a candidate.
      if (id == 0) return fail(error, "options.starting_character: a list of characters' names expected");
      // A repeated name is kept once, at its first place: Mirra, Taven, Mirra gives 2, 1.
      if (std::find(seed.starting_candidates.begin(), seed.starting_candidates.end(), id) ==
          seed.starting_candidates.end()) {
        seed.starting_candidates.push_back(id);
      }
    }
    return true;
  }
  // These values mean that no character is set. They must be sorted out before
  // character_from_json, which returns 0 for them as well, and 0 is an error below.
  const bool nothing = v.kind == Json::Kind::null ||
                       (v.kind == Json::Kind::string && (v.string_value.empty() || v.string_value == "hero")) ||
                       (v.kind == Json::Kind::number && v.as_int(-1) == 0);
  if (nothing) return true;
  const int id = character_from_json(v);
  if (id == 0) return fail(error, "options.starting_character: a character's name or null expected");
  seed.starting_character = id;
  return true;
}

}  // namespace

// Writes the field only when the value is in range. A missing key succeeds and keeps the field,
// but a key that holds null fails, because read_int refuses it; callers that allow null test for
// it first.
bool read_option_int(const Json& options, const std::string& key, std::uint32_t lowest, std::uint32_t highest,
                     std::int32_t& field, std::string* error) {
  if (!options.contains(key)) return true;
  const Json& v = options.get(key);
  std::int64_t value = 0;
  bool ok = true;
  // A boolean counts as 1 or 0 and must still fit the range: for exp_multiplier, true gives 1 and
  // false is an error.
  if (v.kind == Json::Kind::boolean) {
    value = v.bool_value ? 1 : 0;
  } else {
    ok = read_int(v, value);
  }
  // The range is tested on all 64 bits before narrowing; 4294967297 would otherwise turn into 1
  // and pass.
  if (ok && value >= static_cast<std::int64_t>(lowest) && value <= static_cast<std::int64_t>(highest)) {
    field = static_cast<std::int32_t>(value);
    return true;
  }
  return fail(error, "options." + key + ": " + std::to_string(lowest) + "-" + std::to_string(highest) + " expected");
}

// Stops at the first bad option, with the earlier ones already written to the seed. read_seed
// passes a seed of its own and drops it on failure.
bool read_seed_options(const Json& options, Seed& seed, std::string* error) {
  static constexpr std::array<const char*, 4> kDifficulties = {"earth", "galaxy", "universe", "any"};
  static constexpr std::array<const char*, 3> kShopModes = {"off", "specials", "full"};
  static constexpr std::array<const char*, 4> kSkillsanity = {"none", "skills_only", "special_only", "insanity"};

  seed.deathlink = options.get("deathlink").as_bool(false);
  if (!read_story_route(options, seed, error)) return false;
  if (!read_text_or_int(options, "difficulty", kDifficulties,
                        "options.difficulty: earth, galaxy, universe or any expected", seed.difficulty, error)) {
    return false;
  }
  seed.character_items = options.get("character_items").as_bool(false);
  if (!read_first_drop(options, seed, error)) return false;
  if (!read_option_int(options, "exp_multiplier", 1, 10, seed.exp_multiplier, error)) return false;
  if (!read_option_int(options, "dren_multiplier", 1, 10, seed.dren_multiplier, error)) return false;
  if (!read_option_int(options, "encounter_rate", 0, 200, seed.encounter_rate, error)) return false;
  if (!read_world_mode(options, seed, error)) return false;
  // The fallback is the open_world flag, so this line has to come after read_world_mode.
  seed.orvath_teleporter = options.get("orvath_teleporter").as_bool(seed.open_world);
  if (!read_text_or_int(options, "shuffle_shops", kShopModes, "options.shuffle_shops: off, specials or full expected",
                        seed.shuffle_shops, error)) {
    return false;
  }
  seed.no_fail_crafting = options.get("no_fail_crafting").as_bool(false);
  seed.hell_seed = options.get("hell_seed").as_bool(false);
  if (!read_text_or_int(options, "skillsanity", kSkillsanity,
                        "options.skillsanity: none, skills_only, special_only or insanity expected", seed.skillsanity,
                        error)) {
    return false;
  }
  if (!read_party_rules(options, seed, error)) return false;
  return read_starting_character(options, seed, error);
}

}  // namespace kv::game::ap
