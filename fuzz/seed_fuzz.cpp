// Fuzz target: the seed reader either fails with a message or gives a record that keeps its invariants.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "game/ap/seed.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kv::game::ap;
  const std::string text(reinterpret_cast<const char*>(data), size);
  Seed seed;
  std::string error;
  if (!read_seed(text, seed, &error)) {
    if (error.empty()) std::abort();
    return 0;
  }
  if (seed.version < 1 || seed.version > 4 || seed.seed.empty()) std::abort();
  for (const auto& [id, item] : seed.items) {
    if (item.ap_id != id) std::abort();
    // An item definition written out reads back to the same record.
    SeedItem back;
    if (!read_seed_item(seed_item_to_json(item), back, nullptr, "items") || !(back == item)) std::abort();
  }
  for (const SeedDoor& door : seed.doors) {
    if (door.id != static_cast<std::int64_t>(door.map) * 65536 + door.offset / 4 || door.maps.empty()) std::abort();
  }
  for (const SeedBoss& boss : seed.bosses) {
    if (boss.maps.empty()) std::abort();
  }
  if (seed.bench && !seed.open_party) std::abort();
  return 0;
}
