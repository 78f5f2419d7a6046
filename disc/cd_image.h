// CD images: cue sheets, raw 2,352-byte sectors (Mode 1, Mode 2 Form 1) and plain 2,048-byte sectors.
#pragma once

#include <cstdint>
#include <filesystem>
#include <istream>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace kv::disc {

inline constexpr std::uint32_t kSectorUserBytes = 2048;
inline constexpr std::uint32_t kRawSectorBytes = 2352;
// Where the user data starts inside a raw sector: after sync and header (Mode 1), plus the subheader (Mode 2).
inline constexpr std::uint32_t kRawMode1DataOffset = 16;
inline constexpr std::uint32_t kRawMode2DataOffset = 24;
// Byte 15 of a raw sector is the mode byte of its header.
inline constexpr std::size_t kRawModeByteOffset = 15;

/// An opened CD image that reads 2,048-byte user-data sectors by LBA. LBA 0 is the first sector of the
/// track file; no pregap is applied. One thread at a time (reads share the stream position).
class CdImage {
 public:
  CdImage(std::filesystem::path path, std::unique_ptr<std::istream> stream, std::uint32_t sector_size,
          std::uint32_t data_offset, std::uint32_t sector_count);
  CdImage(const CdImage&) = delete;
  CdImage& operator=(const CdImage&) = delete;

  /// The file that holds the sectors (a cue sheet's track file, else the image itself).
  [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }
  /// Bytes per sector in the file: 2352 or 2048.
  [[nodiscard]] std::uint32_t sector_size() const noexcept { return sector_size_; }
  /// Offset of the user data inside a sector: 24, 16 or 0.
  [[nodiscard]] std::uint32_t data_offset() const noexcept { return data_offset_; }
  /// Whole sectors in the file.
  [[nodiscard]] std::uint32_t sector_count() const noexcept { return sector_count_; }

  /// Copies the user data of sector `lba` into the first 2,048 bytes of `out`; false when the LBA is past
  /// the last sector, `out` is too small or the read fails.
  bool read_sector(std::uint32_t lba, std::span<std::uint8_t> out);

  /// Copies `count` consecutive sectors from `first` back to back into `out`; false without reading when
  /// `first` is not below the sector count, fewer sectors remain or `out` is too small; false when a read
  /// fails (sectors read before stay in `out`). A count of 0 with a valid `first` succeeds.
  bool read_sectors(std::uint32_t first, std::uint32_t count, std::span<std::uint8_t> out);

 private:
  bool read_one(std::uint32_t lba, std::uint8_t* out);

  std::filesystem::path path_;
  std::unique_ptr<std::istream> stream_;
  std::uint32_t sector_size_;
  std::uint32_t data_offset_;
  std::uint32_t sector_count_;
};

/// Opens a cue sheet (extension ".cue" in any letter case), a raw 2,352-byte image or a 2,048-byte image.
/// On failure returns null and stores the reason in `error` when given: "cue sheet has no FILE line: ",
/// "cannot open ", "cannot size " or "unrecognised CD image layout: " followed by the path.
[[nodiscard]] std::unique_ptr<CdImage> open_cd_image(const std::filesystem::path& path, std::string* error = nullptr);

/// Opens an image held in memory (the sector layout is recognised as for a track file); `name` stands for
/// the path in the error text and in `CdImage::path`.
[[nodiscard]] std::unique_ptr<CdImage> open_cd_image_bytes(std::vector<std::uint8_t> bytes,
                                                           const std::filesystem::path& name,
                                                           std::string* error = nullptr);

}  // namespace kv::disc
