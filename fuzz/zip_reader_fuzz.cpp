// Fuzz target: the zip reader opens, lists and reads any bytes without misbehaving, and every entry name either
// becomes a clean relative path or is refused.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "disc/safe_path.h"
#include "disc/zip_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> image(data, data + size);
  kv::disc::ZipReader reader;
  std::string error;
  if (!reader.open_memory(image, &error)) {
    if (error.empty() || !reader.entries().empty()) std::abort();
    return 0;
  }
  std::vector<std::uint8_t> out;
  for (const kv::disc::ZipEntry& entry : reader.entries()) {
    const std::uint64_t limit = 1 << 20;
    if (kv::disc::zip_read_entry(reader, entry, out, &error, limit)) {
      if (out.size() != entry.size || out.size() > limit) std::abort();
    } else if (!out.empty()) {
      std::abort();
    }
    const auto path = kv::disc::safe_relative_path(entry.name, &error);
    // A path that passes is a clean relative name: no absolute part, drive, stream or ".." part.
    if (path && !kv::disc::zip_entry_name_ok(*path)) std::abort();
  }
  return 0;
}
