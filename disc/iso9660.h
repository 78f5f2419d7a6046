// ISO 9660 root-directory files of a CD image, and the boot id that SYSTEM.CNF names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::disc {

class CdImage;

/// The sector of the primary volume descriptor.
inline constexpr std::uint32_t kIsoVolumeDescriptorLba = 16;
/// Largest root directory read (a CD root holds a few sectors of records).
inline constexpr std::uint32_t kIsoMaxDirectoryBytes = 1u << 20;
/// Largest SYSTEM.CNF read; the real file is a few lines.
inline constexpr std::uint32_t kSystemCnfMaxBytes = 64u << 10;

/// Where a file lies on the disc.
struct IsoFileLocation {
  std::uint32_t lba = 0;
  std::uint32_t size = 0;
};

/// Finds a file in the root directory by name (ASCII letter case and the ";1" version suffix ignored).
[[nodiscard]] std::optional<IsoFileLocation> iso_find_file(CdImage& image, std::string_view name);

/// The file's bytes (exactly `size`), or nothing when the size is above `max_size`, the sectors lie past the
/// image's end or cannot be read.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> iso_read_file(CdImage& image, const IsoFileLocation& file,
                                                                     std::uint32_t max_size = UINT32_MAX);

/// The boot file name that SYSTEM.CNF's BOOT line names (after "cdrom:" and backslashes, up to ";", CR or
/// LF); empty when there is none.
[[nodiscard]] std::string read_boot_id(CdImage& image);

/// The boot id in the text of a SYSTEM.CNF, as read_boot_id finds it.
[[nodiscard]] std::string boot_id_from_system_cnf(std::string_view text);

}  // namespace kv::disc
