// Fuzz target: the seed reader either fails with a message or gives a record that keeps its invariants.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "game/ap/seed.h"

namespace {
// Script globals a story view may show: from 0xa8 up to (not including) 0x340.
constexpr std::int64_t kFirstViewByte = 0xa8;
constexpr std::int64_t kViewEnd = 0x340;
}  // namespace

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
    // Every word a story view sets lies whole inside the script globals a view may show.
    for (const ViewWord& word : boss.view.globals) {
      if (word.size != 1 && word.size != 2 && word.size != 4) std::abort();
      if (word.offset < kFirstViewByte || std::int64_t{word.offset} + word.size > kViewEnd) std::abort();
      if (word.offset % word.size != 0) std::abort();
    }
  }
  if (seed.bench && !seed.open_party) std::abort();
  return 0;
}
