// ISO 9660 root-directory files of a CD image, and the boot id that SYSTEM.CNF names.
#include "disc/iso9660.h"

#include <cctype>

#include "disc/cd_image.h"
#include "runtime/base/bytes.h"

namespace kv::disc {
namespace {

// Primary volume descriptor: type byte, "CD001", and the root directory record at byte 156.
constexpr std::size_t kPvdRootRecord = 156;
// Directory record fields.
constexpr std::size_t kRecordExtent = 2;
constexpr std::size_t kRecordDataLength = 10;
constexpr std::size_t kRecordNameLength = 32;
constexpr std::size_t kRecordName = 33;

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Reads `bytes` bytes of sectors from `lba`, after checking that they lie inside the image.
std::optional<std::vector<std::uint8_t>> read_span(CdImage& image, std::uint32_t lba, std::uint64_t bytes) {
  const std::uint64_t sectors = (bytes + kSectorUserBytes - 1) / kSectorUserBytes;
  if (sectors == 0) return std::vector<std::uint8_t>{};
  if (lba >= image.sector_count() || sectors > image.sector_count() - lba) return std::nullopt;
  std::vector<std::uint8_t> data(static_cast<std::size_t>(sectors) * kSectorUserBytes, 0);
  if (!image.read_sectors(lba, static_cast<std::uint32_t>(sectors), data)) return std::nullopt;
  return data;
}

}  // namespace

std::optional<IsoFileLocation> iso_find_file(CdImage& image, std::string_view name) {
  std::vector<std::uint8_t> pvd(kSectorUserBytes, 0);
  if (!image.read_sector(kIsoVolumeDescriptorLba, pvd)) return std::nullopt;
  if (pvd[0] != 1 || std::string_view(reinterpret_cast<const char*>(pvd.data()) + 1, 5) != "CD001") {
    return std::nullopt;
  }
  const std::uint32_t extent = *kv::runtime::load_u32le(pvd, kPvdRootRecord + kRecordExtent);
  const std::uint32_t length = *kv::runtime::load_u32le(pvd, kPvdRootRecord + kRecordDataLength);
  // The length comes from the image: a root directory larger than any real one is not read.
  if (length == 0 || length > kIsoMaxDirectoryBytes) return std::nullopt;
  const std::optional<std::vector<std::uint8_t>> dir = read_span(image, extent, length);
  if (!dir) return std::nullopt;

  const std::string wanted = upper(name);
  const std::span<const std::uint8_t> data(dir->data(), length);
  std::size_t offset = 0;
  while (offset < data.size()) {
    const std::uint8_t record_length = data[offset];
    if (record_length == 0) {
      // No more records in this sector: go on at the next one.
      offset = (offset / kSectorUserBytes + 1) * kSectorUserBytes;
      continue;
    }
    // A record whose fixed part or name runs past the directory data ends the search.
    const std::optional<std::uint8_t> name_length = kv::runtime::load_u8(data, offset + kRecordNameLength);
    if (!name_length || !kv::runtime::range_fits(data.size(), offset + kRecordName, *name_length)) break;
    std::string_view stored(reinterpret_cast<const char*>(data.data()) + offset + kRecordName, *name_length);
    stored = stored.substr(0, stored.find(';'));
    if (upper(stored) == wanted) {
      return IsoFileLocation{*kv::runtime::load_u32le(data, offset + kRecordExtent),
                             *kv::runtime::load_u32le(data, offset + kRecordDataLength)};
    }
    offset += record_length;
  }
  return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> iso_read_file(CdImage& image, const IsoFileLocation& file,
                                                       std::uint32_t max_size) {
  if (file.size > max_size) return std::nullopt;
  std::optional<std::vector<std::uint8_t>> data = read_span(image, file.lba, file.size);
  if (data) data->resize(file.size);
  return data;
}

std::string boot_id_from_system_cnf(std::string_view text) {
  if (text.size() < 4) return {};
  std::size_t pos = text.find("BOOT");
  if (pos == std::string_view::npos) return {};
  pos = text.find_first_of(":\\", pos);
  if (pos == std::string_view::npos) return {};
  pos = text.find_first_not_of(":\\", pos);
  if (pos == std::string_view::npos) return {};
  const std::size_t end = text.find_first_of("\r\n;", pos);
  return std::string(text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos));
}

std::string read_boot_id(CdImage& image) {
  const std::optional<IsoFileLocation> file = iso_find_file(image, "SYSTEM.CNF");
  if (!file) return {};
  const std::optional<std::vector<std::uint8_t>> bytes = iso_read_file(image, *file, kSystemCnfMaxBytes);
  if (!bytes) return {};
  return boot_id_from_system_cnf(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

}  // namespace kv::disc
