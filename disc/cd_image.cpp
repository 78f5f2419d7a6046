// CD images: cue sheets, raw 2,352-byte sectors (Mode 1, Mode 2 Form 1) and plain 2,048-byte sectors.
#include "disc/cd_image.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <sstream>
#include <system_error>

#include "disc/cue_sheet.h"
#include "runtime/base/text_convert.h"

namespace kv::disc {
namespace {

// The sync pattern that starts every raw CD sector: 00, ten FF, 00.
constexpr std::array<std::uint8_t, 12> kSyncPattern = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                       0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

void set_error(std::string* error, const char* prefix, const std::filesystem::path& path) {
  if (error != nullptr) *error = prefix + kv::runtime::path_to_utf8(path);
}

// Recognises the sector layout from the size and the first 16 bytes; null with the layout error otherwise.
std::unique_ptr<CdImage> open_layout(std::filesystem::path path, std::unique_ptr<std::istream> stream,
                                     std::uintmax_t size, std::string* error) {
  // Starts zeroed, so an image shorter than 16 bytes fails the sync test instead of comparing
  // leftover bytes.
  std::array<std::uint8_t, 16> head{};
  stream->read(reinterpret_cast<char*>(head.data()), head.size());
  // A read cut short by a small image sets the eof and fail bits, which would otherwise stay set
  // on the stream handed to the image.
  stream->clear();
  const bool has_sync = std::equal(kSyncPattern.begin(), kSyncPattern.end(), head.begin());
  // The size alone cannot decide: 301,056 bytes are both 128 raw sectors and 147 plain ones, so
  // the sync pattern settles it.
  if (size % kRawSectorBytes == 0 && has_sync) {
    // Only the first sector's mode byte is looked at, and its offset then serves the whole image.
    // A mode byte other than 2 gives 16.
    const std::uint32_t offset = head[kRawModeByteOffset] == 2 ? kRawMode2DataOffset : kRawMode1DataOffset;
    const std::uintmax_t count = size / kRawSectorBytes;
    if (count > UINT32_MAX) {
      set_error(error, "unrecognised CD image layout: ", path);
      return nullptr;
    }
    return std::make_unique<CdImage>(std::move(path), std::move(stream), kRawSectorBytes, offset,
                                     static_cast<std::uint32_t>(count));
  }
  // An empty image passes here as well: 0 % 2048 is 0, so it opens with no sectors, and
  // read_sector and read_sectors then return false.
  if (size % kSectorUserBytes == 0 && size / kSectorUserBytes <= UINT32_MAX) {
    return std::make_unique<CdImage>(std::move(path), std::move(stream), kSectorUserBytes, 0,
                                     static_cast<std::uint32_t>(size / kSectorUserBytes));
  }
  set_error(error, "unrecognised CD image layout: ", path);
  return nullptr;
}

}  // namespace

CdImage::CdImage(std::filesystem::path path, std::unique_ptr<std::istream> stream, std::uint32_t sector_size,
                 std::uint32_t data_offset, std::uint32_t sector_count)
    : path_(std::move(path)),
      stream_(std::move(stream)),
      sector_size_(sector_size),
      data_offset_(data_offset),
      sector_count_(sector_count) {}

bool CdImage::read_one(std::uint32_t lba, std::uint8_t* out) {
  // A failed read must not poison the next one.
  stream_->clear();
  // The product needs 64 bits: raw sector 2,000,000 starts at byte 4,704,000,000, past the 32-bit
  // limit. Sector 16 of a raw Mode 2 image gives 16 * 2352 + 24 = 37,656.
  const std::uint64_t at = static_cast<std::uint64_t>(lba) * sector_size_ + data_offset_;
  stream_->seekg(static_cast<std::streamoff>(at));
  if (!*stream_) return false;
  stream_->read(reinterpret_cast<char*>(out), kSectorUserBytes);
  return stream_->gcount() == static_cast<std::streamsize>(kSectorUserBytes);
}

bool CdImage::read_sector(std::uint32_t lba, std::span<std::uint8_t> out) {
  if (lba >= sector_count_ || out.size() < kSectorUserBytes) return false;
  return read_one(lba, out.data());
}

bool CdImage::read_sectors(std::uint32_t first, std::uint32_t count, std::span<std::uint8_t> out) {
  // Subtracting keeps the test from wrapping: first 1 with count 0xFFFFFFFF would add up to 0. The
  // first test guarantees that the difference is at least 1.
  if (first >= sector_count_ || count > sector_count_ - first) return false;
  if (out.size() / kSectorUserBytes < count) return false;
  for (std::uint32_t i = 0; i < count; ++i) {
    // Each sector gets its own seek, because a raw file has other bytes between two blocks of user
    // data.
    if (!read_one(first + i, out.data() + static_cast<std::size_t>(i) * kSectorUserBytes)) return false;
  }
  return true;
}

std::unique_ptr<CdImage> open_cd_image(const std::filesystem::path& path, std::string* error) {
  std::filesystem::path track = path;
  if (is_cue_sheet_path(path)) {
    std::optional<std::string> name = read_cue_track_name(path);
    if (!name) {
      set_error(error, "cue sheet has no FILE line: ", path);
      return nullptr;
    }
    // From here on the track file is what gets opened, sized and named in errors; the cue sheet
    // only supplied its name.
    track = cue_track_path(path, *name);
  }
  auto stream = std::make_unique<std::ifstream>(track, std::ios::binary);
  if (!stream->is_open()) {
    set_error(error, "cannot open ", track);
    return nullptr;
  }
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(track, ec);
  if (ec) {
    set_error(error, "cannot size ", track);
    return nullptr;
  }
  return open_layout(std::move(track), std::move(stream), size, error);
}

std::unique_ptr<CdImage> open_cd_image_bytes(std::vector<std::uint8_t> bytes, const std::filesystem::path& name,
                                             std::string* error) {
  const std::uintmax_t size = bytes.size();
  // The stream holds its own copy of the bytes, so the image stays usable after `bytes` is gone.
  auto stream = std::make_unique<std::istringstream>(std::string(bytes.begin(), bytes.end()), std::ios::binary);
  return open_layout(name, std::move(stream), size, error);
}

}  // namespace kv::disc
