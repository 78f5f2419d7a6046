// Whole-file reading for the seed files, seed archives and sidecars of the Archipelago area.
#include "game/ap/ap_files.h"

#include <cstdio>

#include "runtime/base/file_write.h"

namespace kv::game::ap {

bool read_whole_file(const std::filesystem::path& path, std::string& out) {
  std::FILE* file = runtime::open_file(path, "rb");
  if (file == nullptr) return false;
  std::string text;
  char buffer[65536];
  for (;;) {
    const std::size_t n = std::fread(buffer, 1, sizeof buffer, file);
    text.append(buffer, n);
    if (n < sizeof buffer) break;
  }
  const bool ok = std::ferror(file) == 0;
  std::fclose(file);
  if (!ok) return false;
  out = std::move(text);
  return true;
}

}  // namespace kv::game::ap
