// The bench table: four places of 304 bytes (a member's status and stats records) beside the party's eight
// slots, numbered 8-11 in the party's numbering, and its "bench" form in the save sidecar.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "game/ap/json.h"

namespace kv::game::ap::logic {

/// True when no place of the table holds a member 1-12.
bool bench_empty(std::span<const std::uint8_t> table);
/// Reads the sidecar's "bench" value (null: the empty bench) into a 1,216-byte table; false with the reason in
/// *error (when given), the table then unchanged.
bool read_bench_json(const Json& value, std::vector<std::uint8_t>& table, std::string* error);

}  // namespace kv::game::ap::logic
