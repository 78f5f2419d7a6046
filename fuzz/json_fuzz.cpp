// Fuzz target: the JSON reader never misbehaves, and what it reads writes back to text that reads the same.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "game/ap/json.h"

namespace {

using kv::game::ap::Json;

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  Json value;
  std::string error;
  if (!Json::parse(text, value, &error)) {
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
