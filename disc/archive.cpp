// The game archive: the scrambled table of 4,608 entries at LBA 300 and reads of whole or partial entries.
#include "disc/archive.h"

#include <algorithm>

#include "disc/cd_image.h"
#include "runtime/base/bytes.h"

namespace kv::disc {
namespace {

// CD time 00:02:00 (150 frames) is LBA 0.
constexpr std::int64_t kLbaOfTimeZero = 150;

// Reads two hex digits as decimal without a check: 0x59 gives 59, but 0x1F gives 10 + 15 = 25.
std::int64_t bcd(std::uint8_t b) { return (b >> 4) * 10 + (b & 0x0F); }

}  // namespace

std::vector<ArchiveEntry> decode_archive_table(std::span<const std::uint8_t> table) {
  std::vector<ArchiveEntry> entries(kArchiveEntryCount);
  std::uint32_t key = kArchiveKeyStart;
  for (std::size_t i = 0; i < kArchiveEntryCount; ++i) {
    // One key step serves each entry: k unscrambles the position word, the low byte of step the
    // count byte. The key moves on before any continue, so a skipped entry does not shift the
    // stream for later ones.
    const std::uint32_t k = key;
    const std::uint32_t step = k ^ (k << kArchiveKeyShift);
    const auto mask = static_cast<std::uint8_t>(step);
    key = step ^ kArchiveKeyConstant;
    // Word 0 carries the key word, which open() extracts, so entry 0 stays unused.
    if (i == 0) continue;
    const std::uint32_t word = kv::runtime::load_u32le(table, i * 4).value_or(0);
    if (word == k) continue;
    // From the low byte up, d holds BCD minutes, seconds and frames, then the high byte of the
    // sector count. 0x01100600 is 00:06:10, so LBA 6 * 75 + 10 - 150 = 310, and an unmasked count
    // byte of 0x20 makes 0x120 = 288 sectors.
    const std::uint32_t d = word ^ k;
    // The nibbles are taken as they are: the console game does no range check either.
    const std::int64_t lba = (bcd(static_cast<std::uint8_t>(d)) * 60 + bcd(static_cast<std::uint8_t>(d >> 8))) * 75 +
                             bcd(static_cast<std::uint8_t>(d >> 16)) - kLbaOfTimeZero;
    if (lba < 0) continue;
    const std::uint8_t count = kv::runtime::load_u8(table, kArchiveCountBytesOffset + i).value_or(0);
    entries[i].lba = static_cast<std::uint32_t>(lba);
    entries[i].sectors = ((d >> 24) << 8) | static_cast<std::uint8_t>(count ^ mask);
  }
  return entries;
}

bool Archive::open(CdImage& image, std::string* error) {
  std::vector<std::uint8_t> table(kArchiveTableBytes, 0);
  if (!image.read_sectors(kArchiveTableLba, kArchiveTableSectors, table)) {
    if (error != nullptr) *error = "cannot read the archive table at LBA 300";
    return false;
  }
  // Members change only after the read has succeeded, so a failure keeps the earlier table. An
  // unexpected key word is not rejected here, only stored for key_word().
  entries_ = decode_archive_table(table);
  image_ = &image;
  key_word_ = kv::runtime::load_u32le(table, 0).value_or(0) ^ kArchiveKeyStart;
  return true;
}

// The result points into entries_, so a later open() invalidates it.
const ArchiveEntry* Archive::used_entry(std::uint32_t entry) const {
  if (image_ == nullptr || entry >= entries_.size()) return nullptr;
  const ArchiveEntry& e = entries_[entry];
  return e.sectors == 0 ? nullptr : &e;
}

std::optional<std::vector<std::uint8_t>> Archive::read_entry(std::uint32_t entry) const {
  const ArchiveEntry* e = used_entry(entry);
  if (e == nullptr) return std::nullopt;
  // The count comes from the disc: check it against the image before allocating up to 128 MiB.
  if (e->lba >= image_->sector_count() || e->sectors > image_->sector_count() - e->lba) return std::nullopt;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(e->sectors) * kSectorUserBytes, 0);
  if (!image_->read_sectors(e->lba, e->sectors, bytes)) return std::nullopt;
  return bytes;
}

bool Archive::read_bytes(std::uint32_t entry, std::span<std::uint8_t> out, std::uint32_t sector_offset) const {
  const ArchiveEntry* e = used_entry(entry);
  if (e == nullptr) return false;
  // Added in 64 bits, so a large sector_offset cannot wrap round to a low sector.
  const std::uint64_t start = static_cast<std::uint64_t>(e->lba) + sector_offset;
  const std::uint64_t whole = out.size() / kSectorUserBytes;
  const std::size_t rest = out.size() % kSectorUserBytes;
  // Sector numbers past 32 bits lie past any image's end.
  if (start + whole > UINT32_MAX) return false;
  if (whole > 0 && !image_->read_sectors(static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(whole), out)) {
    return false;
  }
  // For 5,000 bytes, two sectors go straight into `out` and the last 904 bytes come from scratch,
  // as a full sector would overrun the span. If this read fails, `out` already holds the whole
  // sectors.
  if (rest != 0) {
    std::array<std::uint8_t, kSectorUserBytes> scratch{};
    if (!image_->read_sector(static_cast<std::uint32_t>(start + whole), scratch)) return false;
    std::copy_n(scratch.begin(), rest, out.begin() + static_cast<std::ptrdiff_t>(whole * kSectorUserBytes));
  }
  return true;
}

}  // namespace kv::disc
