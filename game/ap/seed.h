// The Archipelago seed record and its readers: the seed file's items, locations, options, doors, hub and bosses.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "game/ap/json.h"

namespace kv::game::ap {

/// One item definition: what an Archipelago item is in this game.
struct SeedItem {
  std::int64_t ap_id = 0;
  std::string name;
  std::string kind = "item";
  std::int32_t game_id = 0;
  std::int32_t count = 1;
  std::int32_t amount = 0;
  std::int32_t character = 0;
  std::string trap;
  std::int32_t percent = 0;
  std::string status;
  std::int32_t key = 0;
  std::int32_t skill = 0;
  std::int32_t index = -1;

  bool operator==(const SeedItem&) const = default;
};

/// One location of the game with the check that finds it and the item it holds.
struct SeedLocation {
  std::int64_t id = 0;
  std::string name;
  std::string type;
  std::int32_t map = -1;
  std::int32_t flag = -1;
  std::int32_t offset = -1;
  std::int32_t encounter = -1;
  std::int32_t character = -1;
  std::int32_t enemy = -1;
  std::int32_t shop = -1;
  std::int32_t index = -1;
  std::int32_t shop_item = -1;
  std::int32_t craft_item = -1;
  std::int32_t move = -1;
  std::int32_t level = 0;
  std::int32_t uses = -1;
  std::int32_t set = -1;
  std::int32_t learn_index = -1;
  std::int32_t skill = -1;
  std::int32_t price = -1;
  std::int64_t placeholder = -1;
  bool own = false;
  std::int32_t player = 0;
  std::string player_name;
  std::string classification;
  SeedItem item;
};

/// A place in the field: a map, a position and a facing (-1 when not given).
struct SeedPlace {
  std::int32_t map = -1;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t z = 0;
  std::int32_t dir = -1;
};

/// A locked map transfer; its id packs map * 65536 + offset / 4.
struct SeedDoor {
  std::int64_t id = 0;
  std::int32_t map = -1;
  std::vector<std::int32_t> maps;
  std::int32_t offset = -1;
  std::int32_t routine = -1;
  std::int32_t key = 0;
  std::vector<std::int32_t> keys;
  bool has_to = false;
  SeedPlace to;
  std::int32_t while_unbeaten = -1;
  std::string name;
  std::string purpose;
  std::int32_t until = 0;
  std::vector<std::int32_t> flags;
  std::vector<std::int32_t> won;
  std::vector<std::string> banners;
};

/// A script-global word the hub writes: byte offset and 32-bit value.
struct GlobalWord {
  std::int32_t offset = 0;
  std::int32_t value = 0;
};

/// Extra flags and words of one protagonist's game in the hub.
struct HubGame {
  std::vector<std::uint32_t> flags;
  std::vector<GlobalWord> globals;
};

/// Where a hub New Game starts.
struct HubStart {
  std::string name;
  std::int32_t map = -1;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t z = 0;
  std::int32_t dir = -1;
  std::vector<GlobalWord> globals;
};

/// A script-global value a story view shows: offset, size 1, 2 or 4, value.
struct ViewWord {
  std::int32_t offset = 0;
  std::int32_t size = 4;
  std::int32_t value = 0;
};

/// The story state map scripts see inside a boss's chamber.
struct SeedStoryView {
  std::int32_t chapter = 0;
  std::int32_t step = 0;
  std::map<std::int32_t, bool> flags;
  std::vector<ViewWord> globals;
  std::vector<std::int32_t> keep;
  std::vector<std::int32_t> after_maps;
  bool until_transfer = false;
  bool has_cut_to = false;
  SeedPlace cut_to;
  std::int32_t done_flag = -1;
};

/// An extra option added to a choice of a map's script.
struct SeedAskOption {
  std::int32_t map = -1;
  std::int32_t window = -1;
  std::int32_t choice = -1;
  std::string text;
  SeedPlace to;
};

/// The question put to the player before a boss's chamber.
struct SeedAsk {
  bool present = false;
  std::vector<std::string> lines;
  std::string yes = "Yes.";
  std::string no = "No.";
  bool any_door = true;
  std::vector<std::int64_t> doors;
  bool again_visit = true;
  std::vector<SeedAskOption> options;
};

/// One boss of the hub world.
struct SeedBoss {
  std::int32_t encounter = -1;
  std::string name;
  std::int32_t map = -1;
  std::vector<std::int32_t> maps;
  bool has_view = false;
  SeedStoryView view;
  std::int32_t game = 0;
  SeedAsk ask;
};

/// The loaded seed: one player's slot of a multiworld.
struct Seed {
  std::int32_t version = 0;
  std::string seed;
  std::string slot_name;
  std::int32_t slot_id = 0;
  std::string game;
  Json options;
  std::map<std::int64_t, SeedItem> items;
  std::vector<SeedLocation> locations;
  std::vector<std::string> patches;
  std::vector<SeedItem> start_items;
  std::int32_t start_dren = 0;
  std::vector<std::int32_t> start_flags;
  std::vector<std::int32_t> goal_encounters;
  bool deathlink = false;
  std::int32_t story_route = 0;
  std::int32_t difficulty = -1;
  bool character_items = false;
  bool first_drop = false;
  std::int32_t exp_multiplier = 1;
  std::int32_t dren_multiplier = 1;
  std::int32_t encounter_rate = 100;
  bool open_world = false;
  bool orvath_teleporter = false;
  std::int32_t shuffle_shops = 0;
  std::vector<SeedDoor> doors;
  std::vector<std::int32_t> goal_all;
  std::vector<std::int32_t> goal_flags;
  bool no_fail_crafting = false;
  bool open_party = false;
  std::int32_t starting_character = 0;
  std::vector<std::int32_t> starting_candidates;
  bool hub = false;
  bool lock_chapter = true;
  bool lock_step = true;
  std::vector<std::int32_t> lock_step_maps{685};
  std::vector<SeedBoss> bosses;
  bool hub_present = false;
  std::int32_t hub_chapter = 60;
  std::int32_t hub_step = 4000;
  std::int32_t hub_disc = 2;
  std::vector<std::uint32_t> hub_flags;
  std::vector<GlobalWord> hub_globals;
  HubGame hub_taven;
  HubGame hub_mirra;
  HubStart hub_start;
  std::int32_t skillsanity = 0;
  bool bench = false;
  bool hell_seed = false;
  /// The leader stand-in's two option bytes: either one set asks for the stand-in in the automatic mode.
  std::array<std::uint8_t, 2> standin_options{};
};

// ---- Loading ----

/// Reads a seed file (path as UTF-8); on failure the output is unchanged and *error holds "path: message".
bool load_seed_file(const std::string& path, Seed& out, std::string* error);
/// Reads a seed document's text; on failure the output is unchanged and *error holds the first problem.
bool read_seed(const std::string& text, Seed& out, std::string* error);
/// The seed's integer rule: a number (cut toward zero) or a whole integer string; false leaves out unchanged.
bool read_int(const Json& value, std::int64_t& out);

// ---- Party members ----

/// A member's id 1-12 from a name or a number 1-12; 0 for anything else.
int character_from_json(const Json& value);
/// A member's id 1-12 from its exact name; 0 otherwise.
int character_from_text(std::string_view text);
/// The name of member 1-12; the empty text for every other id.
const std::string& character_name(int id);

// ---- Sections (each returns false with the message in *error; the seed is then rejected) ----

/// Reads one integer option in [lowest, highest]; an absent key leaves the field unchanged.
bool read_option_int(const Json& options, const std::string& key, std::uint32_t lowest, std::uint32_t highest,
                     std::int32_t& field, std::string* error);
/// Reads every option of the seed's "options" object in order (the bench is read later by read_seed).
bool read_seed_options(const Json& options, Seed& seed, std::string* error);
/// Reads "items", "locations", "patches", "start" and "goal" of the document.
bool read_seed_contents(const Json& document, Seed& seed, std::string* error);
/// Reads the "doors" array.
bool read_seed_doors(const Json& doors, Seed& seed, std::string* error);
/// Reads one item definition; messages begin with the context (its path in the document).
bool read_seed_item(const Json& definition, SeedItem& out, std::string* error, const std::string& context);
/// The same reading, for readers outside the seed reader (the save sidecar).
bool read_seed_item_entry(const Json& definition, SeedItem& out, std::string* error, const std::string& context);
/// A definition object that read_seed_item reads back to the same record.
Json seed_item_to_json(const SeedItem& item);
/// Reads "hub"."lock" (in every world mode).
bool read_hub_lock(const Json& lock, Seed& seed, std::string* error);
/// Reads the "hub" body in the hub world mode.
bool read_seed_hub(const Json& hub, Seed& seed, std::string* error);
/// Appends script flags 0-2943 from an array; null appends nothing.
bool read_flag_list(const Json& value, std::vector<std::uint32_t>& out, std::string* error, const std::string& path);
/// Appends script-global words from an object keyed by byte offset; null appends nothing.
bool read_global_words(const Json& value, std::vector<GlobalWord>& out, std::string* error, const std::string& path);
/// Reads the "bosses" array.
bool read_seed_bosses(const Json& bosses, std::vector<SeedBoss>& out, std::string* error);
/// Reads a boss's "ask"; messages begin with the boss's path.
bool read_seed_ask(const Json& ask, SeedAsk& out, const std::string& path, std::string* error);

}  // namespace kv::game::ap
