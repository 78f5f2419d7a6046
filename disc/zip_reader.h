// Zip archives read from a path or from memory: the central directory, and stored or deflated entries checked
// against their sizes and CRC-32. Entry names are listed as stored; pass them through `safe_relative_path`
// (disc/safe_path.h) before using one as a path.
#pragma once

#include <cstdint>
#include <filesystem>
#include <istream>
#include <string>
#include <vector>

namespace kv::disc {

/// One central-directory entry; callers read the fields directly.
struct ZipEntry {
  std::string name;  // the directory's bytes, backslashes turned into "/"
  std::uint32_t method = 0;
  std::uint32_t crc = 0;
  std::uint32_t compressed_size = 0;
  std::uint32_t size = 0;
  std::uint32_t header_offset = 0;
  bool is_dir = false;
};

/// What the end of central directory record says.
struct ZipEndRecord {
  std::uint32_t entry_count = 0;
  std::uint32_t directory_size = 0;
  std::uint32_t directory_offset = 0;
};

/// A plain single-file archive opened from a path (re-read per entry, never kept open) or held in memory.
class ZipReader {
 public:
  /// Reads the end record and the central directory of the file at `path`.
  bool open_file(const std::filesystem::path& path, std::string* error = nullptr);
  /// Reads a whole file of at most `max_size` bytes into memory and opens it from there.
  bool open_mod_package(const std::filesystem::path& path, std::string* error, std::uint64_t max_size);
  /// Takes over `bytes` (left empty) as the archive image.
  bool open_memory(std::vector<std::uint8_t>& bytes, std::string* error = nullptr);
  /// Fills the entry list from `count` consecutive directory headers.
  bool parse_directory(const std::uint8_t* directory, std::size_t length, std::size_t count, std::string* error);

  [[nodiscard]] const std::vector<ZipEntry>& entries() const noexcept { return entries_; }
  /// The archive's path; empty in memory mode.
  [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }
  /// The file's size at open, or the image's length.
  [[nodiscard]] std::uint64_t size() const noexcept { return size_; }
  /// The archive image in memory mode; empty otherwise.
  [[nodiscard]] const std::vector<std::uint8_t>& image() const noexcept { return image_; }

 private:
  void clear();

  std::vector<std::uint8_t> image_;
  std::filesystem::path path_;
  std::uint64_t size_ = 0;
  std::vector<ZipEntry> entries_;
};

/// Reads one entry of an opened reader into `out`, refusing entries larger than `max_size`; messages are the
/// entry's name, ": " and the reason.
bool zip_read_entry(const ZipReader& reader, const ZipEntry& entry, std::vector<std::uint8_t>& out, std::string* error,
                    std::uint64_t max_size);

/// Finds and checks the end record in the last `tail_length` bytes of an archive of `file_size` bytes.
bool zip_find_end_record(const std::uint8_t* tail, std::size_t tail_length, std::uint64_t file_size,
                         ZipEndRecord& result, std::string* error);

/// Reads `length` bytes at `offset` of the stream into `out` (resized, new bytes zero); false when short.
bool read_file_range(std::istream& stream, std::uint64_t offset, std::uint64_t length, std::vector<std::uint8_t>& out);

}  // namespace kv::disc
