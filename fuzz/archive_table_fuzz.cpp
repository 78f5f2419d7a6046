// Fuzz target: the archive table decoder on arbitrary (possibly short) table bytes.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "disc/archive.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto entries = kv::disc::decode_archive_table(std::span<const std::uint8_t>(data, size));
  if (entries.size() != kv::disc::kArchiveEntryCount) std::abort();
  if (entries[0].sectors != 0 || entries[0].lba != 0) std::abort();
  for (const auto& e : entries) {
    if (e.sectors > 0xFFFF) std::abort();
  }
  return 0;
}
