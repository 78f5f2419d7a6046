// Fuzz target: the JSON reader never misbehaves, what it reads writes back to text that reads the same, and a read
// that lists a member's array instead of building it agrees with the whole read.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "game/ap/json.h"

namespace {

using kv::game::ap::Json;
using kv::game::ap::JsonListedArray;

// Touches every lookup of every value, and tells whether a number has no text form that reads back.
bool walk(const Json& v) {
  bool non_finite = v.kind == Json::Kind::number && !std::isfinite(v.double_value);
  (void)v.as_int(-1);
  (void)v.as_bool(false);
  (void)v.as_string();
  (void)v.get("seed").at(0);
  for (std::size_t i = 0; i < v.size() && v.kind == Json::Kind::array; ++i) non_finite |= walk(v.at(i));
  for (const auto& [key, member] : v.members()) non_finite |= walk(member);
  return non_finite;
}

// Reads the text again listing the array of one top-level member (the object's first key, else "a"): the verdict
// and message are the whole read's, and the listed elements, built one by one, are the elements it built.
void check_listing(const std::string& text, bool parsed, const std::string& error, const Json& value) {
  const bool object = parsed && value.kind == Json::Kind::object && value.size() != 0;
  const std::string key = object ? value.members().begin()->first : std::string("a");
  Json listed_value;
  JsonListedArray listed;
  std::string listed_error;
  if (Json::parse_listing(text, key, listed_value, listed, &listed_error) != parsed) std::abort();
  if (listed_error != error) std::abort();
  if (!parsed) return;
  const Json* member = value.kind == Json::Kind::object ? value.find(key) : nullptr;
  const bool array = member != nullptr && member->kind == Json::Kind::array;
  if (listed.listed != array) std::abort();
  if (!array) {
    if (listed_value.dump(0) != value.dump(0)) std::abort();
    return;
  }
  if (listed.size() != member->size() || listed_value.get(key).dump(0) != "[]\n") std::abort();
  Json element;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    listed.build(i, element);
    if (element.dump(0) != member->at(i).dump(0)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  Json value;
  std::string error;
  const bool parsed = Json::parse(text, value, &error);
  check_listing(text, parsed, error, value);
  if (!parsed) {
    if (error.rfind("line ", 0) != 0) std::abort();
    return 0;
  }
  const bool non_finite = walk(value);
  for (int indent : {0, 1}) {
    const std::string dumped = value.dump(indent);
    Json again;
    if (!Json::parse(dumped, again, nullptr)) {
      if (!non_finite) std::abort();
      continue;
    }
    if (again.dump(indent) != dumped) std::abort();
  }
  return 0;
}
