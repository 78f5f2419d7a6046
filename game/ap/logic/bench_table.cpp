// The bench table: the table operations under their own names; the place helpers and the hex form live with the
// sidecar document (sidecar.h), which reads and writes the same "bench" member.
#include "game/ap/logic/bench_table.h"

#include "game/ap/logic/sidecar.h"

namespace kv::game::ap::logic {

bool bench_empty(std::span<const std::uint8_t> table) { return bench_is_empty(table); }

bool read_bench_json(const Json& value, std::vector<std::uint8_t>& table, std::string* error) {
  return read_bench(value, table, error);
}

}  // namespace kv::game::ap::logic
