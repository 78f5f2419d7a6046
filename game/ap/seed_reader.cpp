// The seed file's top level: loading, the order of the sections, the integer rule and the party members' names.
#include <array>
#include <limits>

#include "game/ap/ap_files.h"
#include "game/ap/seed.h"
#include "game/ap/seed_read_util.h"
#include "runtime/base/text_convert.h"

namespace kv::game::ap {

using seed_detail::fail;
using seed_detail::int_or;
using seed_detail::low32;

namespace {

// Passed to as_int as the fallback, to tell a failed conversion from a real number. The lowest
// 64-bit value itself therefore counts as no integer.
constexpr std::int64_t kNoInteger = std::numeric_limits<std::int64_t>::min();

// The index is the member's id, and the empty name at 0 stands for no member.
const std::array<std::string, 13>& member_names() {
  static const std::array<std::string, 13> names = {"",        "Taven", "Mirra", "Soline", "Dufrey", "Kaelor", "Quenna",
                                                    "Brannoc", "Orrin", "Velda", "Halric", "Elwyn",  "Minari"};
  return names;
}

}  // namespace

// Takes a number or a text that is not empty. The output is written only on success, so a caller's
// preset value survives a failure.
bool read_int(const Json& value, std::int64_t& out) {
  if (value.kind != Json::Kind::number && !(value.kind == Json::Kind::string && !value.string_value.empty())) {
    return false;
  }
  const std::int64_t v = value.as_int(kNoInteger);
  if (v == kNoInteger) return false;
  out = v;
  return true;
}

// The comparison is exact, capitals included: "Taven" gives 1 and "taven" gives 0.
int character_from_text(std::string_view text) {
  const auto& names = member_names();
  for (int id = 1; id <= 12; ++id) {
    if (names[static_cast<std::size_t>(id)] == text) return id;
  }
  return 0;
}

// A name is tried first, then the value as an integer, so "Soline" and 3 both give 3. Anything
// else, 13 included, gives 0.
int character_from_json(const Json& value) {
  if (value.kind == Json::Kind::string) {
    const int by_name = character_from_text(value.string_value);
    if (by_name != 0) return by_name;
  }
  if (value.kind == Json::Kind::number || (value.kind == Json::Kind::string && !value.string_value.empty())) {
    const std::int64_t v = value.as_int(kNoInteger);
    if (v >= 1 && v <= 12) return static_cast<int>(v);
  }
  return 0;
}

// Returns a reference into the static table, which stays valid for the whole run; an id outside 1
// to 12 gives the empty name.
const std::string& character_name(int id) {
  const auto& names = member_names();
  return (id >= 1 && id <= 12) ? names[static_cast<std::size_t>(id)] : names[0];
}

// Everything is read into a local seed that is moved to the output at the very end, so a failed
// read leaves the caller's seed as it was.
bool read_seed(const std::string& text, Seed& out, std::string* error) {
  // The locations, nearly all of a large seed, are built one at a time as they are read: the document whole would
  // take several times the text's size, and building, walking and freeing it cost most of the read.
  Json document;
  JsonListedArray locations;
  std::string parse_error;
  if (!Json::parse_listing(text, "locations", document, locations, &parse_error)) {
    return fail(error, "not JSON: " + parse_error);
  }
  if (document.kind != Json::Kind::object) return fail(error, "the seed must be a JSON object");
  if (document.get("format").as_string() != "apav2") return fail(error, "format must be \"apav2\"");

  Seed seed;
  // A missing version becomes 0 and is refused by the same test as an unknown one.
  const std::int64_t version = int_or(document.get("version"), 0);
  if (version < 1 || version > 4) {
    return fail(error, "unsupported version " + std::to_string(version) + " (this build reads 1 to 4)");
  }
  seed.version = static_cast<std::int32_t>(version);

  seed.seed = document.get("seed").as_string();
  if (seed.seed.empty()) return fail(error, "seed (the multiworld's seed id) missing");

  const Json& slot = document.get("slot");
  seed.slot_name = slot.get("name").as_string();
  // Only the low 32 bits are kept, without a range test: 4294967297 becomes 1.
  seed.slot_id = low32(int_or(slot.get("id"), 0));
  seed.game = document.get("game").as_string();
  // Options of any other kind are passed over without an error.
  if (document.get("options").kind == Json::Kind::object) seed.options = document.get("options");

  if (!seed_detail::read_seed_contents_listed(document, &locations, seed, error)) return false;
  if (!read_seed_options(seed.options, seed, error)) return false;
  if (!read_seed_doors(document.get("doors"), seed, error)) return false;
  if (!read_seed_bosses(document.get("bosses"), seed.bosses, error)) return false;

  const Json& hub = document.get("hub");
  // The section may be missing or null, but any other value must be an object. Whether the seed
  // plays as a hub seed comes from world_mode, not from this section.
  if (document.contains("hub") && hub.kind != Json::Kind::null) {
    if (hub.kind != Json::Kind::object) return fail(error, "hub must be an object");
    if (!read_hub_lock(hub.get("lock"), seed, error)) return false;
    if (!read_seed_hub(hub, seed, error)) return false;
  }

  // Must follow read_seed_options, which assigns character_items and may set open_party and would
  // undo this, and must precede the bench line, which reads open_party. A hub seed with
  // party_rules "story" can thus still have the bench.
  if (seed.hub) {
    seed.character_items = true;
    seed.open_party = true;
  }
  seed.bench = seed.options.get("bench").as_bool(false) && seed.open_party && (seed.open_world || seed.hub);

  out = std::move(seed);
  return true;
}

bool load_seed_file(const std::string& path, Seed& out, std::string* error) {
  // A read that breaks off (a folder, a device error) must not pass as a shorter document.
  std::string text;
  if (!read_whole_file(runtime::utf8_to_path(path), text)) return fail(error, "cannot open " + path);
  // The reader's message goes to a local text first so that the path can be put before it.
  std::string message;
  if (!read_seed(text, out, &message)) return fail(error, path + ": " + message);
  return true;
}

}  // namespace kv::game::ap
