// Zip archives of stored entries, written through a ".part" file that replaces the final name when complete.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kv::disc {

/// The directory record the writer keeps for one added entry.
struct ZipWriterEntry {
  std::string name;
  std::uint32_t crc = 0;
  std::uint32_t size = 0;
  std::uint32_t header_offset = 0;
  bool utf8_name = false;
};

/// Writes one zip archive: entries stream to "<path>.part" as they are added; `finish` writes the directory
/// and renames the part file over the final path in one step, so an older archive there survives every failure.
class ZipWriter {
 public:
  ZipWriter() = default;
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  /// Abandons any archive in progress and starts a new one whose final name is `path`.
  bool open(const std::filesystem::path& path, std::string* error = nullptr);
  /// Appends one stored entry; `name` must pass `zip_entry_name_ok`. Any failure but "not open" abandons the archive.
  bool add(std::string_view name, std::span<const std::uint8_t> data, std::string* error = nullptr);
  /// Writes the central directory and end record and moves the archive over the final path.
  bool finish(std::string* error = nullptr);
  /// Abandons whatever is in progress and removes the part file; never fails.
  void abort() noexcept;

  /// The entries added so far, in order.
  [[nodiscard]] const std::vector<ZipWriterEntry>& entries() const noexcept { return entries_; }

 private:
  bool fail_and_abort(std::string* error, std::string message);

  std::filesystem::path final_path_;
  std::filesystem::path part_path_;
  std::FILE* output_ = nullptr;
  std::uint64_t bytes_written_ = 0;
  std::vector<ZipWriterEntry> entries_;
};

/// Encodes the canvas with `png_encode_rgb` and writes it straight to `path` (the caller renames it).
bool write_png_file(const std::filesystem::path& path, std::span<const std::uint32_t> pixels, std::uint32_t width,
                    std::uint32_t height, std::string* error = nullptr);

}  // namespace kv::disc
