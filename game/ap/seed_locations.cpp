// The seed's item table, locations, patch lines, start and goal.
#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "game/ap/seed.h"
#include "game/ap/seed_read_util.h"
#include "runtime/base/memory_hint.h"

namespace kv::game::ap {

using seed_detail::fail;
using seed_detail::in_range;
using seed_detail::int_or;
using seed_detail::kInt32Max;
using seed_detail::kMaxScriptFlag;
using seed_detail::low32;
using seed_detail::null_or_array;

namespace {

// Placeholder ranges: an item placeholder, and the two ranges of Dren amounts.
constexpr std::int64_t kItemPlaceholderFirst = 0x400;
// 0x400-0x270f is 1024 to 9999, both ends included.
constexpr std::int64_t kItemPlaceholderLast = 0x270f;
constexpr std::int64_t kDrenPlaceholderFirst = 0xf00000;
constexpr std::int64_t kDrenPlaceholderLast = 0xffffff;
constexpr std::int64_t kHighDrenPlaceholderFirst = 0x7f000000;
constexpr std::int64_t kHighDrenPlaceholderLast = 0x7fffffff;
// The one skill whose learning is a check ("Float").
constexpr std::int64_t kCheckedSkill = 46;

// Fills seed.items, keyed by the AP item id that each member's key spells out. The definition is
// read before the key is tested, so a bad definition is reported first.
bool read_items(const Json& items, Seed& seed, std::string* error) {
  for (const auto& [key, definition] : items.members()) {
    SeedItem item;
    if (!seed_detail::read_item_in(definition, item, error, seed_detail::Context{"items.", key})) return false;
    std::int64_t id = 0;
    // The key is text, so it is wrapped as a JSON string to let read_int turn it into a number.
    if (!read_int(Json::from_string(key), id)) {
      return fail(error, "items: key '" + key + "' is not an AP item id");
    }
    // The key decides the id and overrides an ap_id inside the definition. If two keys spell the
    // same number, the later definition replaces the earlier one.
    item.ap_id = id;
    seed.items[id] = std::move(item);
  }
  return true;
}

// Reads the fields of a location's check by its type and makes the type's tests.
bool read_check(const Json& c, SeedLocation& loc, const seed_detail::Context& context, std::string* error) {
  auto bad = [&](const char* text) { return fail(error, context.text() + text); };
  const std::string& type = loc.type;
  // The map is read for every type, but only gift and join insist on it; elsewhere it may stay -1.
  const std::int64_t map = int_or(c.get("map"), -1);
  loc.map = low32(map);
  if (type == "chest") {
    const std::int64_t flag = int_or(c.get("flag"), -1);
    if (!in_range(flag, 0, kMaxScriptFlag)) return bad(": a chest needs its opened flag (0-2943)");
    loc.flag = low32(flag);
  } else if (type == "gift") {
    const std::int64_t offset = int_or(c.get("offset"), -1);
    // The offset means nothing without its map, so both are needed to name the site.
    if (!in_range(map, 0, kInt32Max) || !in_range(offset, 0, kInt32Max)) return bad(": a gift needs map and offset");
    loc.offset = low32(offset);
  } else if (type == "boss") {
    const std::int64_t encounter = int_or(c.get("encounter"), -1);
    if (!in_range(encounter, 0, kInt32Max)) return bad(": a boss needs its encounter");
    loc.encounter = low32(encounter);
  } else if (type == "join") {
    const std::int64_t offset = int_or(c.get("offset"), -1);
    if (!in_range(map, 0, kInt32Max) || !in_range(offset, 0, kInt32Max)) {
      return bad(": a join needs map and offset (the site's call)");
    }
    loc.offset = low32(offset);
    // The character of a join is optional, but one that is given must resolve.
    if (c.contains("character")) {
      const int character = character_from_json(c.get("character"));
      if (character == 0) return bad(": character 1-12 or a name expected");
      loc.character = character;
    }
  } else if (type == "drop") {
    const std::int64_t enemy = int_or(c.get("enemy"), -1);
    if (!in_range(enemy, 0, kInt32Max)) return bad(": a drop needs its enemy type");
    loc.enemy = low32(enemy);
  } else if (type == "shop") {
    const std::int64_t shop = int_or(c.get("shop"), -1);
    const std::int64_t index = int_or(c.get("index"), -1);
    if (!in_range(shop, 0, 255) || !in_range(index, 0, 255)) {
      return bad(": a shop slot needs shop (0-255) and index (0-255)");
    }
    loc.shop = low32(shop);
    loc.index = low32(index);
    // The item is optional here; shop and index alone name the slot, and -1 marks an item not
    // given.
    loc.shop_item = low32(int_or(c.get("item"), -1));
  } else if (type == "craft") {
    const std::int64_t item = int_or(c.get("item"), -1);
    if (!in_range(item, 1, 1023)) return bad(": a craft needs its item (1-1023)");
    loc.craft_item = low32(item);
  } else if (type == "killer_move") {
    const int character = character_from_json(c.get("character"));
    const std::int64_t move = int_or(c.get("move"), -1);
    // The level has no range test and is 0 when left out, while move and uses must be given.
    const std::int64_t level = int_or(c.get("level"), 0);
    const std::int64_t uses = int_or(c.get("uses"), -1);
    if (character == 0) return bad(": a killer move needs its character (1-12 or a name)");
    if (!in_range(move, 1, 15)) return bad(": a killer move needs its move (1-15)");
    if (!in_range(uses, 1, 999)) return bad(": a killer move needs uses (1-999)");
    loc.character = character;
    loc.move = low32(move);
    loc.level = low32(level);
    loc.uses = low32(uses);
  } else if (type == "guild") {
    const std::int64_t set = int_or(c.get("set"), -1);
    const std::int64_t index = int_or(c.get("index"), -1);
    if (!in_range(set, 0, 11)) return bad(": a guild check needs its set (0-11)");
    loc.set = low32(set);
    // Only the set is tested; the index is kept as read, or -1 when absent.
    loc.index = low32(index);
  } else if (type == "learn") {
    const std::int64_t skill = int_or(c.get("skill"), -1);
    // Two forms share this type. A skill of 0 or more selects the skill form, where only one value
    // is accepted. A missing or negative skill selects the form with a character and index, and
    // that negative value stays in loc.skill to tell the two apart.
    if (skill >= 0) {
      if (skill != kCheckedSkill) return bad(": a learn point's skill is 46 (Float) only");
      loc.skill = low32(skill);
    } else {
      const int character = character_from_json(c.get("character"));
      const std::int64_t index = int_or(c.get("index"), -1);
      const std::int64_t level = int_or(c.get("level"), 0);
      if (character == 0) return bad(": a learn point needs its character (1-12 or a name)");
      if (!in_range(index, 0, 31)) return bad(": a learn point needs its index (0-31)");
      loc.skill = low32(skill);
      loc.character = character;
      loc.learn_index = low32(index);
      loc.level = low32(level);
    }
  } else if (type.empty()) {
    return bad(": check.type missing");
  }
  // Any other non-empty type is accepted with its type text and map.
  return true;
}

// True when the value lies in one of the three ranges, ends included: 5000 passes as an item,
// 10000 lies between the ranges and fails.
bool placeholder_in_range(std::int64_t v) {
  return in_range(v, kItemPlaceholderFirst, kItemPlaceholderLast) ||
         in_range(v, kDrenPlaceholderFirst, kDrenPlaceholderLast) ||
         in_range(v, kHighDrenPlaceholderFirst, kHighDrenPlaceholderLast);
}

// The values seen so far (location ids, placeholders): an open-addressed table sized once for every element, so
// the walk finds a repeat as it reaches it without a first pass over the elements.
class SeenValues {
 public:
  // Takes the largest number of values that will be inserted. A count of 100 gives 8 bits and 256
  // slots; a count of 0 still gives 16. Staying at most half full is what guarantees insert a free
  // slot to stop at.
  explicit SeenValues(std::size_t count) {
    // At least twice as many slots as values, a power of two.
    unsigned bits = 4;
    while ((std::size_t{1} << bits) < 2 * count) ++bits;
    slots_.resize(std::size_t{1} << bits);
    mask_ = slots_.size() - 1;
    // Shifting by 64 - bits leaves an index that fits the table: with 8 bits the shift is 56 and
    // the index runs from 0 to 255.
    shift_ = 64 - bits;
  }

  /// Adds the value; false when it was there already.
  bool insert(std::int64_t value) {
    // The top bits of a Fibonacci hash, so that ids that differ only in some bits still spread over the table.
    std::size_t i = static_cast<std::size_t>((static_cast<std::uint64_t>(value) * 0x9E3779B97F4A7C15ull) >> shift_);
    // Steps to the next slot on a collision, and the mask wraps from the last slot to the first.
    // Values are not removed, so reaching a free slot proves that the value is new.
    for (;; i = (i + 1) & mask_) {
      Slot& slot = slots_[i];
      if (!slot.used) {
        slot = {value, true};
        return true;
      }
      if (slot.value == value) return false;
    }
  }

 private:
  struct Slot {
    std::int64_t value = 0;
    // A separate mark is needed because 0 is a value that can be inserted, so it cannot stand for
    // an empty slot.
    bool used = false;
  };
  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  // Matches the smallest table, 64 - 4 bits; the constructor sets the real shift.
  unsigned shift_ = 60;
};

// Reads the locations from `count` elements; element_at(i, scratch) gives element i, built into scratch when it is
// not already a value of its own.
template <typename ElementAt>
bool read_location_list(std::size_t count, ElementAt element_at, Seed& seed, std::string* error) {
  // Each element inserts at most one id and one placeholder, so count is enough for both tables.
  SeenValues ids(count);
  SeenValues placeholders(count);
  // Reserving comes first so that the hint below covers the memory the records will fill. If the
  // vector starts empty, emplace_back then never moves the records.
  seed.locations.reserve(count);
  kv::runtime::advise_large_pages(seed.locations.data(), seed.locations.capacity() * sizeof(SeedLocation));
  // One scratch value serves the whole loop, so an element built into it is valid only until the
  // next call of element_at.
  Json scratch;
  for (std::size_t i = 0; i < count; ++i) {
    const Json& element = element_at(i, scratch);
    const seed_detail::Context context{"locations[", "]", i, true};
    auto bad = [&](const std::string& text) { return fail(error, context.text() + text); };
    // Built in place: a failure drops the whole local record, so a half-read entry never reaches the caller.
    SeedLocation& loc = seed.locations.emplace_back();
    std::int64_t id = 0;
    if (!read_int(element.get("id"), id)) return bad(": id missing");
    // Ids must be unique over all locations, whatever their type.
    if (!ids.insert(id)) return bad(": id " + std::to_string(id) + " repeated");
    loc.id = id;
    loc.name = element.get("name").as_string();
    const Json& check = element.get("check");
    loc.type = check.get("type").as_string();
    // read_check branches on loc.type, so the type has to be stored before this call.
    if (!read_check(check, loc, context, error)) return false;

    const Json& item = element.get("item");
    if (item.kind != Json::Kind::object) return bad(": item missing");
    // An item without a player belongs to this seed's own slot. seed.slot_id must therefore be set
    // before the locations are read, or own comes out wrong.
    loc.player = low32(int_or(item.get("player"), seed.slot_id));
    loc.player_name = item.get("player_name").as_string();
    loc.classification = item.get("classification").as_string();
    loc.own = loc.player == seed.slot_id;
    if (loc.own) {
      // An own item must be a complete definition, because it is read by the same reader as the
      // item table. For another player's item only the name and id are taken, and its kind is
      // fixed to "foreign" whatever the entry says.
      if (!seed_detail::read_item_in(item, loc.item, error, seed_detail::Context{"locations[", "].item", i, true})) {
        return false;
      }
    } else {
      loc.item.kind = "foreign";
      loc.item.name = item.get("name").as_string();
      loc.item.ap_id = int_or(item.get("ap_id"), 0);
    }

    // The placeholder is optional, and find gives a null pointer when the key is absent. One that
    // is present must be in range and unique, so a null value there is refused.
    if (const Json* given = element.find("placeholder")) {
      std::int64_t placeholder = 0;
      if (!read_int(*given, placeholder) || !placeholder_in_range(placeholder)) {
        return bad(": placeholder 0x400-0x270f (item), 0xf00000-0xffffff or 0x7f000000-0x7fffffff (Dren) expected");
      }
      if (!placeholders.insert(placeholder)) return bad(": placeholder " + std::to_string(placeholder) + " repeated");
      loc.placeholder = placeholder;
    }
    // The price stands on the location itself, not inside its check, and is read for shop slots
    // only. A missing price is stored as -1.
    if (loc.type == "shop") loc.price = low32(int_or(element.get("price"), -1));
  }
  return true;
}

// The locations from the document's own array, or from the listed element texts when the array was left unbuilt.
bool read_locations(const Json& locations, JsonListedArray* listed, Seed& seed, std::string* error) {
  // When the element texts were listed, they are the source and the locations argument is not
  // looked at.
  if (listed != nullptr && listed->listed) {
    return read_location_list(
        listed->size(),
        [listed](std::size_t i, Json& scratch) -> const Json& {
          // Builds just this element, overwriting the one before, so the list is never held as
          // JSON values all at once.
          listed->build(i, scratch);
          return scratch;
        },
        seed, error);
  }
  if (locations.kind != Json::Kind::array) return fail(error, "locations must be an array");
  // The elements already exist here, so the scratch argument is unused and the reference points
  // into the document.
  return read_location_list(
      locations.size(), [&locations](std::size_t i, Json&) -> const Json& { return locations.at(i); }, seed, error);
}

// Has no way to fail: an empty line is skipped and the others keep their order.
void read_patches(const Json& patches, Seed& seed) {
  for (std::size_t i = 0; i < patches.size(); ++i) {
    const std::string& line = patches.at(i).as_string();
    if (!line.empty()) seed.patches.push_back(line);
  }
}

// Reads the items, Dren and flags a new game starts with. Items go through the full item reader
// and can fail; Dren and flags use fallbacks and cannot.
bool read_start(const Json& start, Seed& seed, std::string* error) {
  const Json& items = start.get("items");
  for (std::size_t i = 0; i < items.size(); ++i) {
    SeedItem item;
    if (!seed_detail::read_item_in(items.at(i), item, error, seed_detail::Context{"start.items[", "]", i, true})) {
      return false;
    }
    seed.start_items.push_back(std::move(item));
  }
  seed.start_dren = low32(int_or(start.get("dren"), 0));
  const Json& flags = start.get("flags");
  // An entry that int_or cannot read is kept as -1, so the list has as many entries as the seed
  // gave.
  for (std::size_t i = 0; i < flags.size(); ++i) seed.start_flags.push_back(low32(int_or(flags.at(i), -1)));
  return true;
}

// Fills three separate lists: encounters, all and flags. Only all and flags are tested for shape
// and range; encounters falls back to -1 for an entry it cannot read.
bool read_goal(const Json& goal, Seed& seed, std::string* error) {
  // Unlike the seed's other lists, the goal's encounters hold nothing unless they are an array: an object's
  // members are not read as null elements here.
  const Json& encounters = goal.get("encounters");
  const std::size_t encounter_count = encounters.kind == Json::Kind::array ? encounters.size() : 0;
  for (std::size_t i = 0; i < encounter_count; ++i) {
    seed.goal_encounters.push_back(low32(int_or(encounters.at(i), -1)));
  }
  // The final battles of the story, when the seed names no goal encounters.
  if (!goal.contains("encounters")) seed.goal_encounters = {539, 540};

  // This list does not affect the default above, which depends only on whether the encounters key
  // is there.
  const Json& all = goal.get("all");
  if (!null_or_array(all)) return fail(error, "goal.all must be an array");
  for (std::size_t i = 0; i < all.size(); ++i) {
    std::int64_t v = 0;
    if (!read_int(all.at(i), v) || !in_range(v, 0, kInt32Max)) return fail(error, "goal.all: encounter ids expected");
    const auto id = static_cast<std::int32_t>(v);
    // Repeats are dropped and the first order kept: [5, 5, 9] becomes 5, 9.
    if (std::find(seed.goal_all.begin(), seed.goal_all.end(), id) == seed.goal_all.end()) seed.goal_all.push_back(id);
  }

  const Json& flags = goal.get("flags");
  if (!null_or_array(flags)) return fail(error, "goal.flags must be an array");
  for (std::size_t i = 0; i < flags.size(); ++i) {
    std::int64_t v = 0;
    if (!read_int(flags.at(i), v) || !in_range(v, 0, kMaxScriptFlag)) {
      return fail(error, "goal.flags: script flags 0-2943 expected");
    }
    // Unlike goal.all, flags are stored as given, repeats included.
    seed.goal_flags.push_back(static_cast<std::int32_t>(v));
  }
  return true;
}

}  // namespace

// Passing no listed array makes read_locations take the locations from the document itself.
bool read_seed_contents(const Json& document, Seed& seed, std::string* error) {
  return seed_detail::read_seed_contents_listed(document, nullptr, seed, error);
}

// Reads the sections in a fixed order and stops at the first failure, leaving in the seed what was
// read up to then. The seed must already hold its slot_id, which the locations compare against. A
// null pointer for locations is allowed.
bool seed_detail::read_seed_contents_listed(const Json& document, JsonListedArray* locations, Seed& seed,
                                            std::string* error) {
  if (!read_items(document.get("items"), seed, error)) return false;
  if (!read_locations(document.get("locations"), locations, seed, error)) return false;
  read_patches(document.get("patches"), seed);
  if (!read_start(document.get("start"), seed, error)) return false;
  return read_goal(document.get("goal"), seed, error);
}

}  // namespace kv::game::ap
