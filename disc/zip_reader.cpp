// Zip archives read from a path or from memory: end record, central directory, stored and deflated entries.
#include "disc/zip_reader.h"

#include <fstream>
#include <system_error>

#include "disc/crc32.h"
#include "disc/inflate.h"
#include "disc/zip_format.h"
#include "runtime/base/bytes.h"
#include "runtime/base/error_text.h"

namespace kv::disc {

namespace {

using runtime::ByteSpan;
using runtime::load_u16le;
using runtime::load_u32le;

// The end record plus the longest comment it may carry.
constexpr std::size_t kEndSearchSpan = kEndRecordSize + 65535;
// Bit 0 of an entry's flag word; its other bits are not looked at here.
constexpr std::uint16_t kEncryptedFlag = 0x0001;
// The format stores these all-ones values when the real number sits in a zip64 record, so a field
// holding one is not a size, offset or count.
constexpr std::uint32_t kZip64Marker32 = 0xFFFFFFFFu;
constexpr std::uint16_t kZip64Marker16 = 0xFFFF;
constexpr std::uint32_t kMethodStored = 0;
constexpr std::uint32_t kMethodDeflated = 8;

constexpr const char* kNotZip = "it is not a .zip archive";
constexpr const char* kMultiPart = "multi-part archives aren't supported";
constexpr const char* kZip64 = "zip64 archives aren't supported";
constexpr const char* kDamaged = "the archive is damaged";
constexpr const char* kEncrypted = "encrypted archives aren't supported";
constexpr const char* kCantRead = "it can't be read";
constexpr const char* kCutShort = "the archive is cut short";
constexpr const char* kUnknownMethod =
    "compressed with a method this installer doesn't read (only stored and deflated)";

using runtime::fail;

}  // namespace

// Reads exactly `length` bytes or reports failure. After a short read `out` still has the full
// length, with zeros where nothing arrived, so callers must go by the result.
bool read_file_range(std::istream& stream, std::uint64_t offset, std::uint64_t length, std::vector<std::uint8_t>& out) {
  out.assign(static_cast<std::size_t>(length), 0);
  // A previous short read leaves the fail bit set, and seekg would then refuse to move.
  stream.clear();
  stream.seekg(static_cast<std::streamoff>(offset), std::ios::beg);
  if (!stream) return false;
  if (length == 0) return true;
  stream.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(length));
  return static_cast<std::uint64_t>(stream.gcount()) == length;
}

// Scans the tail for the signature, then checks the fixed fields behind it. `result` is written
// only on success.
bool zip_find_end_record(const std::uint8_t* tail, std::size_t tail_length, std::uint64_t file_size,
                         ZipEndRecord& result, std::string* error) {
  if (tail == nullptr || tail_length < kEndRecordSize) return fail(error, kNotZip);
  const ByteSpan span(tail, tail_length);
  // With a tail of 100,000 bytes the scan starts at 99,978 and stops at 34,443, which is 65,535
  // steps back, the longest comment.
  const std::size_t lowest = tail_length > kEndSearchSpan ? tail_length - kEndSearchSpan : 0;
  // Search backward from the position of a record without a comment: the first hit is the last in the file.
  std::size_t at = tail_length - kEndRecordSize;
  bool found = false;
  for (;;) {
    // `at` never exceeds tail_length - 22, so this load and the field loads below stay inside the
    // span.
    if (*load_u32le(span, at) == kEndRecordSignature) {
      found = true;
      break;
    }
    // Tested before the decrement because `at` is unsigned: with `lowest` 0, one more step would
    // wrap around.
    if (at == lowest) break;
    --at;
  }
  if (!found) return fail(error, kNotZip);

  const std::uint16_t disk = *load_u16le(span, at + 4);
  const std::uint16_t dir_disk = *load_u16le(span, at + 6);
  const std::uint16_t on_disk = *load_u16le(span, at + 8);
  const std::uint16_t total = *load_u16le(span, at + 10);
  const std::uint32_t dir_size = *load_u32le(span, at + 12);
  const std::uint32_t dir_offset = *load_u32le(span, at + 16);
  if (disk != 0 || dir_disk != 0 || on_disk != total) return fail(error, kMultiPart);
  // An entry count of exactly 65,535 is the zip64 marker too, so it is refused.
  if (total == kZip64Marker16 || dir_offset == kZip64Marker32) return fail(error, kZip64);
  // File position of the tail's first byte. For a 100,000-byte file and a 65,557-byte tail it is
  // 34,443, so a record at 65,535 in the tail lies at 99,978 in the file, and the directory must
  // end there or earlier. The sum is made in 64 bits because two 32-bit fields could overflow.
  const std::uint64_t base = file_size >= tail_length ? file_size - tail_length : 0;
  if (base + at < static_cast<std::uint64_t>(dir_offset) + dir_size) return fail(error, kDamaged);
  result.entry_count = total;
  result.directory_size = dir_size;
  result.directory_offset = dir_offset;
  return true;
}

void ZipReader::clear() {
  image_.clear();
  path_.clear();
  size_ = 0;
  entries_.clear();
}

// Walks `count` variable-length headers and is all or nothing: every failure empties the list, so
// a caller never sees half a directory. Bytes after the last counted header are ignored.
bool ZipReader::parse_directory(const std::uint8_t* directory, std::size_t length, std::size_t count,
                                std::string* error) {
  entries_.clear();
  // A null directory becomes an empty span: a count of 0 then succeeds and a larger one is
  // reported as damage.
  const ByteSpan dir(directory, directory == nullptr ? 0 : length);
  std::size_t pos = 0;
  for (std::size_t k = 0; k < count; ++k) {
    // The range check must come first; it covers all 46 fixed bytes, and so every load below up to
    // the header offset at 42.
    if (!runtime::range_fits(dir.size(), pos, kCentralHeaderSize) || *load_u32le(dir, pos) != kCentralHeaderSignature) {
      entries_.clear();
      return fail(error, kDamaged);
    }
    const std::uint16_t flags = *load_u16le(dir, pos + 8);
    ZipEntry e;
    e.method = *load_u16le(dir, pos + 10);
    e.crc = *load_u32le(dir, pos + 16);
    e.compressed_size = *load_u32le(dir, pos + 20);
    e.size = *load_u32le(dir, pos + 24);
    const std::size_t name_len = *load_u16le(dir, pos + 28);
    const std::size_t extra_len = *load_u16le(dir, pos + 30);
    const std::size_t comment_len = *load_u16le(dir, pos + 32);
    e.header_offset = *load_u32le(dir, pos + 42);
    const auto name = runtime::sub_span(dir, pos + kCentralHeaderSize, name_len);
    if (!name) {
      entries_.clear();
      return fail(error, kDamaged);
    }
    e.name.assign(name->begin(), name->end());
    // Must run before the directory test below: a name stored as "data\" becomes "data/" and is
    // then recognised as a directory.
    for (char& c : e.name) {
      if (c == '\\') c = '/';
    }
    e.is_dir = !e.name.empty() && e.name.back() == '/';
    // One encrypted entry refuses the whole archive, not just that entry.
    if (flags & kEncryptedFlag) {
      entries_.clear();
      return fail(error, kEncrypted);
    }
    if (e.size == kZip64Marker32 || e.compressed_size == kZip64Marker32 || e.header_offset == kZip64Marker32) {
      entries_.clear();
      return fail(error, kZip64);
    }
    entries_.push_back(std::move(e));
    // The next header follows the name, extra field and comment. Lengths that lead past the end
    // are caught by the range check of the next round.
    pos += kCentralHeaderSize + name_len + extra_len + comment_len;
  }
  return true;
}

// Reads only the tail and the directory; entry data stays on disk until zip_read_entry opens the
// path again.
bool ZipReader::open_file(const std::filesystem::path& path, std::string* error) {
  clear();
  std::error_code ec;
  const std::uintmax_t file_size = std::filesystem::file_size(path, ec);
  if (ec) return fail(error, std::string("it can't be read (") + ec.message() + ")");
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(error, kCantRead);
  // A file shorter than the search span is read whole, from offset 0.
  const std::uint64_t tail_length = std::min<std::uint64_t>(file_size, kEndSearchSpan);
  std::vector<std::uint8_t> tail;
  if (!read_file_range(in, file_size - tail_length, tail_length, tail)) return fail(error, kCantRead);
  ZipEndRecord end;
  if (!zip_find_end_record(tail.data(), tail.size(), file_size, end, error)) return false;
  // The end record check has put the directory inside the file, so its size is bounded by what is there.
  std::vector<std::uint8_t> dir;
  if (!read_file_range(in, end.directory_offset, end.directory_size, dir)) return fail(error, kCantRead);
  if (!parse_directory(dir.data(), dir.size(), end.entry_count, error)) return false;
  // Set last, after every check. A non-empty path is what tells zip_read_entry to read from disk.
  path_ = path;
  size_ = file_size;
  return true;
}

// The size limit is tested before anything is allocated. A failure ahead of open_memory leaves the
// reader's earlier contents as they were.
bool ZipReader::open_mod_package(const std::filesystem::path& path, std::string* error, std::uint64_t max_size) {
  std::error_code ec;
  const std::uintmax_t file_size = std::filesystem::file_size(path, ec);
  if (ec) return fail(error, std::string("it can't be read (") + ec.message() + ")");
  if (file_size > max_size) return fail(error, "it is too large for a mod package");
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes;
  if (!in || !read_file_range(in, 0, file_size, bytes)) return fail(error, kCantRead);
  return open_memory(bytes, error);
}

// Swaps the buffer in instead of copying it. The path stays empty, which marks memory mode, and
// the caller's bytes are gone even when opening fails.
bool ZipReader::open_memory(std::vector<std::uint8_t>& bytes, std::string* error) {
  clear();
  image_.swap(bytes);
  bytes.clear();
  size_ = image_.size();
  ZipEndRecord end;
  if (!zip_find_end_record(image_.data(), image_.size(), size_, end, error)) return false;
  const auto dir = runtime::sub_span(image_, end.directory_offset, end.directory_size);
  if (!dir) return fail(error, kDamaged);
  return parse_directory(dir->data(), dir->size(), end.entry_count, error);
}

// Method, sizes and checksum come from the central directory entry; the local header serves only
// to confirm the signature and locate the data.
bool zip_read_entry(const ZipReader& reader, const ZipEntry& entry, std::vector<std::uint8_t>& out, std::string* error,
                    std::uint64_t max_size) {
  out.clear();
  // Empties `out` so that no failure hands back partial data.
  const auto reason = [&](const char* text) {
    out.clear();
    return fail(error, entry.name + ": " + text);
  };
  // Tests the declared size before any data is read; the size checks below then hold the result to
  // that same number.
  if (entry.size > max_size) return reason("larger than allowed");

  const bool memory = reader.path().empty();
  const std::uint64_t header_end = static_cast<std::uint64_t>(entry.header_offset) + kLocalHeaderSize;
  std::ifstream in;
  std::vector<std::uint8_t> header;
  if (memory) {
    if (reader.image().size() < header_end) return reason(kDamaged);
    header.assign(reader.image().begin() + entry.header_offset,
                  reader.image().begin() + static_cast<std::ptrdiff_t>(header_end));
  } else {
    in.open(reader.path(), std::ios::binary);
    if (!in || reader.size() < header_end) return reason(kDamaged);
    if (!read_file_range(in, entry.header_offset, kLocalHeaderSize, header)) return reason(kDamaged);
  }
  if (*load_u32le(header, 0) != kLocalHeaderSignature) return reason(kDamaged);
  // The local header has its own name and extra lengths, and the extra field may differ from the
  // directory's, so they are read again here. With the header at 1,000, a name of 8 and an extra
  // field of 4, the data starts at 1,030 + 12 = 1,042.
  const std::uint64_t data_start = header_end + *load_u16le(header, 26) + *load_u16le(header, 28);
  // Needed before `data` is pointed into the image. In file mode the size is the one taken at
  // open, so a file shortened since then fails in the read below.
  if (reader.size() < data_start + entry.compressed_size) return reason(kCutShort);

  std::vector<std::uint8_t> file_data;
  const std::uint8_t* data = nullptr;
  if (memory) {
    data = reader.image().data() + data_start;
  } else {
    if (!read_file_range(in, data_start, entry.compressed_size, file_data)) return reason(kCutShort);
    data = file_data.data();
  }

  if (entry.method == kMethodStored) {
    // Stored data is its own output, so the two sizes must agree.
    if (entry.compressed_size != entry.size) return reason(kDamaged);
    out.assign(data, data + entry.compressed_size);
  } else if (entry.method != kMethodDeflated) {
    return reason(kUnknownMethod);
  } else {
    std::string inflate_error;
    if (!inflate(data, entry.compressed_size, out, entry.size, &inflate_error)) {
      out.clear();
      return fail(error, entry.name + ": " + inflate_error);
    }
    // Inflating without an error is not enough: the output must also have the declared length.
    if (out.size() != entry.size) return reason(kInflateDamaged);
  }
  // Runs last, over the final bytes, for both methods.
  if (crc32_bytes(out) != entry.crc) return reason("damaged (its checksum doesn't match)");
  return true;
}

}  // namespace kv::disc
