// Writing files whole: a temporary name in the same folder, flushed, forced to the disk when asked, closed,
// then renamed.
#include "runtime/base/file_write.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "runtime/base/text_convert.h"

namespace kv::runtime {

bool write_file_atomic(const std::filesystem::path& path, std::span<const std::uint8_t> bytes, std::string& error,
                       std::string_view suffix, FileSync sync) {
  std::filesystem::path temp = path;
  temp += utf8_to_path(suffix);
  const std::string shown = path_to_utf8(temp);
#ifdef _WIN32
  std::FILE* file = _wfopen(temp.c_str(), L"wb");
#else
  std::FILE* file = std::fopen(temp.c_str(), "wb");
#endif
  if (file == nullptr) {
    error = "cannot create " + shown + ": " + std::strerror(errno);
    return false;
  }
  bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  int saved = ok ? 0 : errno;
  if (ok && std::fflush(file) != 0) {
    ok = false;
    saved = errno;
  }
#ifndef _WIN32
  // The data of a file the player owns must be on the disk before the rename makes it the file they have.
  if (ok && sync == FileSync::kToDisk && ::fsync(fileno(file)) != 0 && errno != EINVAL) {
    ok = false;
    saved = errno;
  }
#else
  (void)sync;
#endif
  if (std::fclose(file) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  std::error_code ec;
  if (!ok) {
    error = "cannot write " + shown + ": " + std::strerror(saved);
    std::filesystem::remove(temp, ec);
    return false;
  }
  // rename replaces the target in one step; the old file stays until the new one is complete.
  std::filesystem::rename(temp, path, ec);
  if (ec) {
    error = "cannot rename " + shown + " to " + path_to_utf8(path) + ": " + ec.message();
    std::filesystem::remove(temp, ec);
    return false;
  }
  return true;
}

bool write_text_file_atomic(const std::filesystem::path& path, std::string_view text, std::string& error,
                            std::string_view suffix, FileSync sync) {
  return write_file_atomic(
      path, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), error,
      suffix, sync);
}

}  // namespace kv::runtime
