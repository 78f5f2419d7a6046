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

std::FILE* open_file(const std::filesystem::path& path, const char* mode) {
#ifdef _WIN32
  std::wstring wide_mode;
  for (const char* m = mode; *m != '\0'; ++m) wide_mode += static_cast<wchar_t>(*m);
  return _wfopen(path.c_str(), wide_mode.c_str());
#else
  return std::fopen(path.c_str(), mode);
#endif
}

bool write_file_atomic(const std::filesystem::path& path, std::span<const std::uint8_t> bytes, std::string& error,
                       std::string_view suffix, FileSync sync) {
  std::filesystem::path temp = path;
  temp += utf8_to_path(suffix);
  const std::string shown = path_to_utf8(temp);
  std::FILE* file = open_file(temp, "wb");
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
