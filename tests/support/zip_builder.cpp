// Hand-made zip archives for the reader's tests.
#include "tests/support/zip_builder.h"

#include "tests/support/byte_writer.h"
#include "tests/support/zlib_reference.h"

namespace kv::test {

// Assembles a zip archive in memory from a list of entries, for tests that need exact control over
// its fields. BuildZip makes one pass, appending each local header and its data to one buffer and
// the matching central record to another, then joins the two and adds the end record. An override
// changes just the number written, not the layout, so headers can disagree with the bytes.
ZipBuildEntry StoredEntry(std::string name, std::string text) {
  ZipBuildEntry e;
  e.name = std::move(name);
  e.data.assign(text.begin(), text.end());
  return e;
}

std::vector<std::uint8_t> BuildZip(const std::vector<ZipBuildEntry>& entries, const ZipBuildEnd& end) {
  std::vector<std::uint8_t> out;
  std::vector<std::uint8_t> dir;
  for (const ZipBuildEntry& e : entries) {
    // With `plain` empty, `data` counts as the uncompressed bytes, so a compressed entry needs
    // `plain` for its CRC and size to be right.
    const std::vector<std::uint8_t>& plain = e.plain.empty() ? e.data : e.plain;
    const std::uint32_t crc = e.crc.value_or(zlib_crc32(plain));
    const std::uint32_t size = e.size.value_or(static_cast<std::uint32_t>(plain.size()));
    const std::uint32_t csize = e.compressed_size.value_or(static_cast<std::uint32_t>(e.data.size()));
    // Read before the local header is appended, so it is where that header starts: after a first
    // entry with a 5-byte name and 3 data bytes, 30 + 5 + 3 = 38.
    const std::uint32_t offset = e.header_offset.value_or(static_cast<std::uint32_t>(out.size()));
    bytes::append32(out, 0x04034B50);
    bytes::append16(out, 20);
    bytes::append16(out, e.flags);
    bytes::append16(out, e.method);
    bytes::append16(out, 0);
    // An MS-DOS date of month 1, day 1: (1 << 5) | 1 = 0x21. Zero would mean month 0 and day 0.
    bytes::append16(out, 0x21);
    bytes::append32(out, crc);
    bytes::append32(out, csize);
    bytes::append32(out, size);
    bytes::append16(out, static_cast<std::uint32_t>(e.name.size()));
    bytes::append16(out, e.local_extra);
    out.insert(out.end(), e.name.begin(), e.name.end());
    out.insert(out.end(), e.local_extra, 0);
    out.insert(out.end(), e.data.begin(), e.data.end());

    bytes::append32(dir, 0x02014B50);
    bytes::append16(dir, 20);
    bytes::append16(dir, 20);
    bytes::append16(dir, e.flags);
    bytes::append16(dir, e.method);
    bytes::append16(dir, 0);
    bytes::append16(dir, 0x21);
    bytes::append32(dir, crc);
    bytes::append32(dir, csize);
    bytes::append32(dir, size);
    bytes::append16(dir, static_cast<std::uint32_t>(e.name.size()));
    bytes::append16(dir, 0);
    bytes::append16(dir, 0);
    bytes::append16(dir, 0);
    bytes::append16(dir, 0);
    bytes::append32(dir, 0);
    bytes::append32(dir, offset);
    dir.insert(dir.end(), e.name.begin(), e.name.end());
  }
  // Must be taken before the directory is appended, while the size of `out` is still the
  // directory's start.
  const auto dir_offset = static_cast<std::uint32_t>(out.size());
  out.insert(out.end(), dir.begin(), dir.end());
  const auto count = static_cast<std::uint16_t>(entries.size());
  bytes::append32(out, 0x06054B50);
  bytes::append16(out, end.disk.value_or(0));
  bytes::append16(out, end.directory_disk.value_or(0));
  bytes::append16(out, end.entries_on_disk.value_or(count));
  bytes::append16(out, end.entries_total.value_or(count));
  bytes::append32(out, end.directory_size.value_or(static_cast<std::uint32_t>(dir.size())));
  bytes::append32(out, end.directory_offset.value_or(dir_offset));
  bytes::append16(out, static_cast<std::uint32_t>(end.comment.size()));
  out.insert(out.end(), end.comment.begin(), end.comment.end());
  return out;
}

}  // namespace kv::test
