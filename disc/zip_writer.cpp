// Zip archives of stored entries (PKWARE APPNOTE), streamed to a ".part" file and renamed when complete.
#include "disc/zip_writer.h"

#include <cerrno>
#include <system_error>
#include <utility>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "disc/crc32.h"
#include "disc/png.h"
#include "disc/safe_path.h"
#include "disc/zip_format.h"
#include "runtime/base/file_write.h"
#include "runtime/base/text_convert.h"

namespace kv::disc {

namespace {

// Format version 2.0, written in tenths.
constexpr std::uint16_t kVersion = 20;
constexpr std::uint16_t kUtf8NameFlag = 0x0800;
// Every entry carries 1980-01-01 00:00:00, so equal input gives a byte-identical archive.
constexpr std::uint16_t kDosTime = 0;
// Day in bits 0-4, month from bit 5, years since 1980 from bit 9: 0x21 is month 1, day 1, year 0.
constexpr std::uint16_t kDosDate = 0x0021;
// The largest count the end record's 16-bit fields can hold.
constexpr std::size_t kMaxEntries = 65535;
// Sizes and offsets are 32-bit fields. The checks refuse any total that reaches this value, which
// is what makes the narrowing casts in add and finish lossless.
constexpr std::uint64_t kFourGiB = 1ull << 32;

// Low byte first, as the format requires: put32 of 0x04034B50 gives 50 4B 03 04.
void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  put16(out, static_cast<std::uint16_t>(v));
  put16(out, static_cast<std::uint16_t>(v >> 16));
}

std::FILE* open_for_write(const std::filesystem::path& path) {
  return runtime::open_file(path, "wb");
}

bool write_all(std::FILE* file, std::span<const std::uint8_t> bytes) {
  return bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
}

}  // namespace

// Dropping a writer before finish has succeeded deletes its ".part" file; after a successful
// finish there is nothing left to undo.
ZipWriter::~ZipWriter() { abort(); }

// Callers build the message from part_path_, which works because the argument is complete before
// abort clears that path.
bool ZipWriter::fail_and_abort(std::string* error, std::string message) {
  if (error != nullptr) *error = std::move(message);
  abort();
  return false;
}

// Can be called in any state, since each step is skipped when there is nothing to undo. The file
// is closed before it is removed because Windows does not normally delete an open file.
void ZipWriter::abort() noexcept {
  if (output_ != nullptr) {
    std::fclose(output_);
    output_ = nullptr;
  }
  if (!part_path_.empty()) {
    std::error_code ec;
    std::filesystem::remove(part_path_, ec);
    part_path_.clear();
  }
  entries_.clear();
  bytes_written_ = 0;
}

// Discards any unfinished archive first. The ".part" file sits beside the target, so the final
// rename stays within one directory, and the target is untouched until then.
bool ZipWriter::open(const std::filesystem::path& path, std::string* error) {
  abort();
  final_path_ = path;
  part_path_ = path;
  part_path_ += ".part";
  entries_.clear();
  bytes_written_ = 0;
  output_ = open_for_write(part_path_);
  if (output_ == nullptr) {
    return fail_and_abort(error, "could not create " + runtime::path_to_utf8(part_path_));
  }
  return true;
}

// Any failure after the open check discards the whole archive, not just this entry; later calls
// then report that it is not open.
bool ZipWriter::add(std::string_view name, std::span<const std::uint8_t> data, std::string* error) {
  if (output_ == nullptr) {
    if (error != nullptr) *error = "the archive is not open";
    return false;
  }
  if (!zip_entry_name_ok(name)) return fail_and_abort(error, "bad entry name '" + std::string(name) + "'");
  if (entries_.size() >= kMaxEntries) return fail_and_abort(error, "too many entries for a .zip without zip64");
  if (data.size() >= kFourGiB || bytes_written_ + kLocalHeaderSize + name.size() + data.size() >= kFourGiB) {
    return fail_and_abort(error, "the archive would pass 4 GiB (no zip64)");
  }

  ZipWriterEntry entry;
  entry.name = std::string(name);
  // Only names with a byte of 0x80 or above get the UTF-8 flag; plain ASCII reads the same either
  // way.
  for (char c : name) {
    if (static_cast<unsigned char>(c) >= 0x80) entry.utf8_name = true;
  }
  entry.crc = crc32_bytes(data);
  entry.size = static_cast<std::uint32_t>(data.size());
  // Taken before bytes_written_ grows. The first entry is at 0; if it is "a.txt" with 10 bytes of
  // data, the next is at 30 + 5 + 10 = 45.
  entry.header_offset = static_cast<std::uint32_t>(bytes_written_);

  std::vector<std::uint8_t> header;
  header.reserve(kLocalHeaderSize + name.size());
  put32(header, kLocalHeaderSignature);
  put16(header, kVersion);
  put16(header, entry.utf8_name ? kUtf8NameFlag : 0);
  put16(header, 0);  // stored
  put16(header, kDosTime);
  put16(header, kDosDate);
  // All the data is in hand, so checksum and size go straight into the header. The size is written
  // twice because stored data has equal compressed and plain sizes.
  put32(header, entry.crc);
  put32(header, entry.size);
  put32(header, entry.size);
  put16(header, static_cast<std::uint16_t>(name.size()));
  put16(header, 0);  // no extra field
  header.insert(header.end(), name.begin(), name.end());

  if (!write_all(output_, header) || !write_all(output_, data) || std::ferror(output_) != 0) {
    return fail_and_abort(error, "could not write " + runtime::path_to_utf8(part_path_));
  }
  // Offset and entry list advance only after the write succeeded, so the directory never names an
  // entry that was not written.
  bytes_written_ += header.size() + data.size();
  entries_.push_back(std::move(entry));
  return true;
}

// Writes the directory and end record, flushes, closes, then renames; the target changes only if
// every earlier step succeeded.
bool ZipWriter::finish(std::string* error) {
  if (output_ == nullptr) {
    if (error != nullptr) *error = "the archive is not open";
    return false;
  }
  // Built in memory first because the end record needs its length.
  std::vector<std::uint8_t> dir;
  for (const ZipWriterEntry& e : entries_) {
    put32(dir, kCentralHeaderSignature);
    put16(dir, kVersion);  // made by: MS-DOS attribute conventions
    put16(dir, kVersion);
    put16(dir, e.utf8_name ? kUtf8NameFlag : 0);
    put16(dir, 0);
    put16(dir, kDosTime);
    put16(dir, kDosDate);
    // Field order fixes the offsets ZipReader::parse_directory reads: checksum at 16, sizes at 20
    // and 24, header offset at 42.
    put32(dir, e.crc);
    put32(dir, e.size);
    put32(dir, e.size);
    put16(dir, static_cast<std::uint16_t>(e.name.size()));
    put16(dir, 0);  // extra
    put16(dir, 0);  // comment
    put16(dir, 0);  // disk number start
    put16(dir, 0);  // internal attributes
    put32(dir, 0);  // external attributes
    put32(dir, e.header_offset);
    dir.insert(dir.end(), e.name.begin(), e.name.end());
  }
  if (bytes_written_ + dir.size() + kEndRecordSize >= kFourGiB) {
    return fail_and_abort(error, "the archive would pass 4 GiB (no zip64)");
  }
  std::vector<std::uint8_t> end;
  put32(end, kEndRecordSignature);
  put16(end, 0);
  put16(end, 0);
  // Entries on this disk and in total; they must match, or zip_find_end_record takes the archive
  // for a multi-part one.
  put16(end, static_cast<std::uint16_t>(entries_.size()));
  put16(end, static_cast<std::uint16_t>(entries_.size()));
  put32(end, static_cast<std::uint32_t>(dir.size()));
  // The directory directly follows the last entry. With just the 10-byte "a.txt" it starts at 45
  // and takes 46 + 5 = 51 bytes, and the 22-byte end record brings the file to 118.
  put32(end, static_cast<std::uint32_t>(bytes_written_));
  put16(end, 0);  // no comment

  // The flush hands the C library's buffer to the system; fsync below can only sync what has
  // arrived there.
  bool ok = write_all(output_, dir) && write_all(output_, end) && std::fflush(output_) == 0;
#ifndef _WIN32
  // The archive must be on the disk before the rename makes it the file the player has.
  if (ok && ::fsync(fileno(output_)) != 0 && errno != EINVAL) ok = false;
#endif
  // Closes even after a failed write, and counts a close error as a failure. Clearing the handle
  // keeps abort from closing it a second time.
  if (std::fclose(output_) != 0) ok = false;
  output_ = nullptr;
  const std::string part_text = runtime::path_to_utf8(part_path_);
  if (!ok) return fail_and_abort(error, "could not write " + part_text);

  // One rename replaces the old archive in a single step; the old file is never removed first, so a
  // failed move leaves it as it was.
  std::error_code ec;
  std::filesystem::rename(part_path_, final_path_, ec);
  if (ec) {
    return fail_and_abort(
        error, "could not rename " + part_text + " to " + runtime::path_to_utf8(final_path_) + ": " + ec.message());
  }
  // Forgotten so that a later abort, or the destructor, does not delete a file of that name.
  part_path_.clear();
  entries_.clear();
  bytes_written_ = 0;
  return true;
}

// Encodes before opening, so an empty encoding fails without creating or truncating the file. It
// writes straight to `path`, with no ".part" step.
bool write_png_file(const std::filesystem::path& path, std::span<const std::uint32_t> pixels, std::uint32_t width,
                    std::uint32_t height, std::string* error) {
  const std::vector<std::uint8_t> bytes = png_encode_rgb(pixels, width, height);
  std::FILE* file = bytes.empty() ? nullptr : open_for_write(path);
  bool ok = file != nullptr && write_all(file, bytes);
  if (file != nullptr && std::fclose(file) != 0) ok = false;
  if (!ok && error != nullptr) *error = "could not write " + runtime::path_to_utf8(path);
  return ok;
}

}  // namespace kv::disc
