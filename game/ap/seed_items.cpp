// Item definitions: reading one definition (seed and sidecar alike) and writing it back as JSON.
#include "game/ap/seed.h"
#include "game/ap/seed_read_util.h"

namespace kv::game::ap {

using seed_detail::fail;
using seed_detail::in_range;
using seed_detail::int_or;
using seed_detail::kInt32Max;

// Wraps the plain context string in a Context, so callers with a ready text share the one reader
// below.
bool read_seed_item(const Json& definition, SeedItem& out, std::string* error, const std::string& context) {
  return seed_detail::read_item_in(definition, out, error, seed_detail::Context{context, {}});
}

// Reads into a local item and moves it to out only at the end, so out is unchanged after a
// failure. The kind decides which other fields are read; fields of other kinds are ignored.
bool seed_detail::read_item_in(const Json& definition, SeedItem& out, std::string* error, const Context& context) {
  // The context text is put together only when something fails, so a good item costs no string for
  // it.
  auto bad = [&](const char* text) { return fail(error, context.text() + text); };
  if (definition.kind != Json::Kind::object) return bad(": an item must be an object");

  SeedItem item;
  std::int64_t ap_id = 0;
  if (read_int(definition.get("ap_id"), ap_id)) item.ap_id = ap_id;
  item.name = definition.get("name").as_string();
  // A missing kind, or one that is not a string, keeps the kind a new SeedItem starts with.
  if (definition.get("kind").kind == Json::Kind::string) item.kind = definition.get("kind").string_value;

  std::string default_name;
  // This refers into item, so item must not be moved before the chain of kinds below is done.
  const std::string& kind = item.kind;
  if (kind == "item") {
    std::int64_t game_id = -1;
    if (!read_int(definition.get("game_id"), game_id) || !in_range(game_id, 1, 1023)) {
      return bad(": game_id 1-1023 expected");
    }
    // The count may be left out and is then 1, while game_id has no usable fallback and must be
    // given.
    const std::int64_t count = int_or(definition.get("count"), 1);
    if (!in_range(count, 1, 20)) return bad(": count 1-20 expected");
    item.game_id = static_cast<std::int32_t>(game_id);
    item.count = static_cast<std::int32_t>(count);
  } else if (kind == "dren") {
    std::int64_t amount = -1;
    if (!read_int(definition.get("amount"), amount) || !in_range(amount, 0, kInt32Max)) {
      return bad(": amount expected");
    }
    item.amount = static_cast<std::int32_t>(amount);
  } else if (kind == "character") {
    item.character = character_from_json(definition.get("character"));
    // A result of 0 from character_from_json is taken as no such character.
    if (item.character == 0) return bad(": character 1-12 or a name expected");
    default_name = character_name(item.character);
  } else if (kind == "trap") {
    item.trap = definition.get("trap").as_string();
    if (item.trap == "dren_loss") {
      // A missing percent means 10. One that is present but unreadable becomes -1 and fails, so a
      // typing mistake does not turn into the default.
      const std::int64_t percent = definition.contains("percent") ? int_or(definition.get("percent"), -1) : 10;
      if (!in_range(percent, 1, 100)) return bad(": percent 1-100 expected");
      item.percent = static_cast<std::int32_t>(percent);
      default_name = "Dren loss";
    } else if (item.trap == "status") {
      item.status = definition.contains("status") ? definition.get("status").as_string() : std::string("poison");
      if (item.status != "poison" && item.status != "paralysis" && item.status != "stone") {
        return bad(": status poison, paralysis or stone expected");
      }
      default_name = "Status ailment";
    } else if (item.trap == "ambush") {
      default_name = "Ambush";
    } else {
      return bad(": trap ambush, dren_loss or status expected");
    }
  } else if (kind == "key") {
    // The fallback 0 lies outside 1-255, so a missing key fails the same test as a wrong one.
    const std::int64_t key = int_or(definition.get("key"), 0);
    if (!in_range(key, 1, 255)) return bad(": key 1-255 expected");
    item.key = static_cast<std::int32_t>(key);
    default_name = "Key " + std::to_string(item.key);
  } else if (kind == "skill") {
    const std::int64_t skill = int_or(definition.get("skill"), 0);
    if (!in_range(skill, 1, 46)) return bad(": skill 1-46 expected");
    item.skill = static_cast<std::int32_t>(skill);
    default_name = "Skill " + std::to_string(item.skill);
  } else if (kind == "move") {
    item.character = character_from_json(definition.get("character"));
    const std::int64_t index = int_or(definition.get("index"), -1);
    // An index of 0 is valid here, which is why its fallback is -1 and not 0. The character is
    // tested first and so is reported first.
    if (item.character == 0) return bad(": a move needs its character (1-12 or a name)");
    if (!in_range(index, 0, 31)) return bad(": a move needs its index (0-31)");
    item.index = static_cast<std::int32_t>(index);
    default_name = character_name(item.character) + ": move " + std::to_string(item.index);
  } else if (kind != "foreign") {
    // The message carries the kind, so it is built as a string here, since bad takes only fixed
    // text. Kind "foreign" gets past the chain with no fields of its own.
    return fail(error, context.text() + ": unknown kind '" + kind + "'");
  }

  // A name in the definition wins over the default. Kinds "item", "dren" and "foreign" set no
  // default, so their name may stay empty.
  if (item.name.empty() && !default_name.empty()) item.name = default_name;
  out = std::move(item);
  return true;
}

bool read_seed_item_entry(const Json& definition, SeedItem& out, std::string* error, const std::string& context) {
  return read_seed_item(definition, out, error, context);
}

// Writes the fields that read_item_in reads for the same kind, so the two chains must be changed
// together. A default name filled in by the reader is written out like a given one.
Json seed_item_to_json(const SeedItem& item) {
  Json object = Json::make_object();
  object.set("kind", Json::from_string(item.kind));
  if (!item.name.empty()) object.set("name", Json::from_string(item.name));
  // An ap_id of 0 is left out, so the written object has no such key.
  if (item.ap_id != 0) object.set("ap_id", Json::from_int(item.ap_id));
  const std::string& kind = item.kind;
  if (kind == "item") {
    object.set("game_id", Json::from_int(item.game_id));
    object.set("count", Json::from_int(item.count));
  } else if (kind == "trap") {
    object.set("trap", Json::from_string(item.trap));
    // Only the field that belongs to the trap is written; an ambush has none.
    if (item.trap == "dren_loss") object.set("percent", Json::from_int(item.percent));
    if (item.trap == "status") object.set("status", Json::from_string(item.status));
  } else if (kind == "dren") {
    object.set("amount", Json::from_int(item.amount));
  } else if (kind == "character") {
    // The character is written as its number even if the definition gave a name; the reader takes
    // both.
    object.set("character", Json::from_int(item.character));
  } else if (kind == "key") {
    object.set("key", Json::from_int(item.key));
  } else if (kind == "skill") {
    object.set("skill", Json::from_int(item.skill));
  } else if (kind == "move") {
    object.set("character", Json::from_int(item.character));
    object.set("index", Json::from_int(item.index));
  }
  return object;
}

}  // namespace kv::game::ap
