// The game archive: the scrambled table of 4,608 entries at LBA 300 and reads of whole or partial entries.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kv::disc {

class CdImage;

inline constexpr std::uint32_t kArchiveTableLba = 300;
inline constexpr std::uint32_t kArchiveTableSectors = 12;
inline constexpr std::size_t kArchiveTableBytes = 24576;
inline constexpr std::size_t kArchiveEntryCount = 4608;
// Where the one-byte sector counts start in the table, after the 4,608 position words.
inline constexpr std::size_t kArchiveCountBytesOffset = 0x4800;

// The descrambler's key stream: the starting key, the left shift and the constant mixed into every step.
// These and the key word are this project's own values; the fixture builder scrambles with the same ones.
inline constexpr std::uint32_t kArchiveKeyStart = 0x6D2B79F5u;
inline constexpr unsigned kArchiveKeyShift = 5;
inline constexpr std::uint32_t kArchiveKeyConstant = 0x2545F491u;
/// The key word that every disc of the game gives (first table word XOR the starting key).
inline constexpr std::uint32_t kArchiveKeyWord = 0x4B564431u;

/// One entry of the table: first sector and length in 2,048-byte sectors (0 = unused).
struct ArchiveEntry {
  std::uint32_t lba = 0;
  std::uint32_t sectors = 0;
  friend bool operator==(const ArchiveEntry&, const ArchiveEntry&) = default;
};

/// Decodes the 24,576 table bytes into 4,608 entries (a shorter span is read as if zero-padded).
[[nodiscard]] std::vector<ArchiveEntry> decode_archive_table(std::span<const std::uint8_t> table);

/// The game archive of an opened CD image. The image must outlive the archive.
class Archive {
 public:
  /// Reads and decodes the table at LBA 300; false with "cannot read the archive table at LBA 300" (the
  /// archive left as it was) when the image cannot give it.
  bool open(CdImage& image, std::string* error = nullptr);

  /// The whole entry (sectors x 2,048 bytes), or nothing for a fresh archive, a number of 4608 or more, an
  /// unused entry or a failed read.
  [[nodiscard]] std::optional<std::vector<std::uint8_t>> read_entry(std::uint32_t entry) const;

  /// Copies out.size() bytes from the start of sector (lba + sector_offset) of the entry into `out`: whole
  /// sectors straight, the last partial one through a scratch sector. Not limited to the entry's length.
  bool read_bytes(std::uint32_t entry, std::span<std::uint8_t> out, std::uint32_t sector_offset = 0) const;

  /// The decoded table; empty until opened.
  [[nodiscard]] const std::vector<ArchiveEntry>& entries() const noexcept { return entries_; }
  /// The value that identifies the game's archive (compare with kArchiveKeyWord).
  [[nodiscard]] std::uint32_t key_word() const noexcept { return key_word_; }
  /// The image the archive was opened on, or null.
  [[nodiscard]] CdImage* image() const noexcept { return image_; }

 private:
  const ArchiveEntry* used_entry(std::uint32_t entry) const;

  CdImage* image_ = nullptr;
  std::vector<ArchiveEntry> entries_;
  std::uint32_t key_word_ = 0;
};

}  // namespace kv::disc
