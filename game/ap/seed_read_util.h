// Small helpers shared by the seed file's section readers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "game/ap/json.h"
#include "game/ap/seed.h"
#include "runtime/base/error_text.h"

namespace kv::game::ap::seed_detail {

/// Puts the message into *error (when given) and returns false.
using runtime::fail;

/// The integer of a value by the seed's rule, or the fallback.
inline std::int64_t int_or(const Json& value, std::int64_t fallback) {
  std::int64_t v = fallback;
  return read_int(value, v) ? v : fallback;
}

/// The low 32 bits of an integer, two's complement: for fields that take an untested value.
inline std::int32_t low32(std::int64_t v) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)));
}

/// Whether lowest <= v <= highest on the whole 64-bit value.
inline bool in_range(std::int64_t v, std::int64_t lowest, std::int64_t highest) { return v >= lowest && v <= highest; }

/// A member that is there with a value other than null.
inline bool present(const Json& object, const std::string& key) {
  return object.contains(key) && object.get(key).kind != Json::Kind::null;
}

/// Null (or a missing member) or an array: what a "must be an array" rule accepts.
inline bool null_or_array(const Json& value) {
  return value.kind == Json::Kind::null || value.kind == Json::Kind::array;
}

/// The path of an element in messages, spelled only when a message needs it: prefix, an optional index, suffix.
struct Context {
  std::string_view prefix;
  std::string_view suffix;
  std::size_t index = 0;
  bool indexed = false;

  [[nodiscard]] std::string text() const {
    std::string out(prefix);
    if (indexed) out += std::to_string(index);
    out += suffix;
    return out;
  }
};

/// read_seed_contents, with the locations taken from `locations` when it holds the listed texts of the document's
/// "locations" array (Json::parse_listing); a null pointer or an unlisted member reads the document's own array.
bool read_seed_contents_listed(const Json& document, JsonListedArray* locations, Seed& seed, std::string* error);

/// read_seed_item with a context that is spelled only on failure.
bool read_item_in(const Json& definition, SeedItem& out, std::string* error, const Context& context);

/// The largest value of a signed 32-bit field, the top of every "0 or more" range.
inline constexpr std::int64_t kInt32Max = 2147483647;
/// The highest script flag number.
inline constexpr std::int64_t kMaxScriptFlag = 2943;
/// The highest field map number.
inline constexpr std::int64_t kMaxMap = 1199;

}  // namespace kv::game::ap::seed_detail
