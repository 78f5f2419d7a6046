// Hand-made zip archives for the reader's tests: any field can be set wrong on purpose.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kv::test {

/// One entry of a hand-made archive. `data` is written as given (already compressed for method 8).
struct ZipBuildEntry {
  std::string name;
  std::vector<std::uint8_t> data;
  std::uint16_t method = 0;
  std::uint16_t flags = 0;
  std::optional<std::uint32_t> crc;              // default: CRC-32 of `plain` (or of data when plain is empty)
  std::vector<std::uint8_t> plain;               // the uncompressed bytes, for method 8
  std::optional<std::uint32_t> size;             // default: plain's (or data's) length
  std::optional<std::uint32_t> compressed_size;  // default: data's length
  std::optional<std::uint32_t> header_offset;    // default: where the local header really is
  std::uint16_t local_extra = 0;                 // extra-field bytes in the local header only
};

/// The end record's fields, each overridable.
struct ZipBuildEnd {
  std::optional<std::uint16_t> disk;
  std::optional<std::uint16_t> directory_disk;
  std::optional<std::uint16_t> entries_on_disk;
  std::optional<std::uint16_t> entries_total;
  std::optional<std::uint32_t> directory_size;
  std::optional<std::uint32_t> directory_offset;
  std::vector<std::uint8_t> comment;
};

/// Builds the archive: local headers with data, the central directory and the end record with its comment.
std::vector<std::uint8_t> BuildZip(const std::vector<ZipBuildEntry>& entries, const ZipBuildEnd& end = {});

/// A stored entry of text.
ZipBuildEntry StoredEntry(std::string name, std::string text);

}  // namespace kv::test
