// Address mapping between releases: North American console addresses resolved in another release's images.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kv::disc {

/// NA bytes [na_offset, na_offset + length) lie at release offset na_offset + delta.
struct ImageRange {
  std::uint32_t na_offset;
  std::uint32_t length;
  std::int32_t delta;
};

/// `words` consecutive little-endian words from `na_offset` are console addresses into row `target`'s image.
struct ImageFixup {
  std::uint32_t na_offset;
  std::uint32_t words;
  std::uint32_t target;  // row index in the same table; 16 bits used
};

inline constexpr std::uint8_t kMappingBoot = 0;
inline constexpr std::uint8_t kMappingFileImage = 1;
inline constexpr std::uint8_t kMappingEnemyModule = 2;
inline constexpr std::uint8_t kMappingSpellModule = 3;

/// One constant row of a release's mapping table.
struct ImageMapping {
  std::uint8_t kind;  // 0 boot executable, 1 archive file image, 2 and 3 code modules
  std::int32_t file;  // archive file number; -1 for the boot executable and code modules
  std::uint32_t sub;  // SLZ block index within the entry
  std::uint32_t na_base;
  std::uint32_t release_base;
  std::uint32_t na_size;
  std::uint32_t release_size;
  std::uint64_t na_hash;               // FNV-1a 64 of the NA image
  std::uint64_t release_hash;          // FNV-1a 64 of the release image
  std::uint64_t normalised_hash;       // normalised code hash of the release image
  std::span<const ImageRange> ranges;  // sorted by na_offset, not overlapping
  std::span<const ImageFixup> fixups;
};

/// The mapping table of a release (1 Europe, 2 France, 3 Germany); empty for any other release.
[[nodiscard]] std::span<const ImageMapping> region_mapping_table(std::int32_t release) noexcept;

/// The running release's table.
[[nodiscard]] std::span<const ImageMapping> current_mapping_table() noexcept;

/// Whether the release's images can be read by address: the North American release reads its own images, any
/// other release only through its mapping table, and the shipped tables are empty until data from the real
/// discs fills them (tests inject rows). Without a table the release's program images load empty.
[[nodiscard]] bool release_tables_present(std::int32_t release) noexcept;

/// Test-only: replaces a release's table with rows the caller keeps alive; an empty span restores the shipped one.
void region_set_mapping_table(std::int32_t release, std::span<const ImageMapping> rows) noexcept;

/// The running release's file-image row for this file and block, or null.
[[nodiscard]] const ImageMapping* image_mapping_row(std::int32_t file, std::uint32_t sub) noexcept;

/// The running release's boot-executable row, or null.
[[nodiscard]] const ImageMapping* boot_mapping_row() noexcept;

/// The release offset of an NA offset (unchanged for a null row), or -1 without a counterpart.
[[nodiscard]] std::int64_t mapping_na_to_release(const ImageMapping* row, std::uint32_t na_offset) noexcept;

/// The NA console address of a release console address (unchanged for a null row), or 0 without a counterpart.
[[nodiscard]] std::uint32_t mapping_release_to_na(const ImageMapping* row, std::uint32_t release_address) noexcept;

/// Checks that the image is the one the row was made from and rewrites its pointer words to NA addresses.
/// True when usable (always for a null row); otherwise empties the image, reports once per image and is false.
bool region_fix_image(const ImageMapping* row, std::vector<std::uint8_t>& bytes);

/// A pointer to the byte at NA address `address` of an image based at NA address `base`, or null. An address
/// inside the NA image that the release lacks is reported (the first 8 per image).
[[nodiscard]] const std::uint8_t* region_ptr(const ImageMapping* row, std::span<const std::uint8_t> bytes,
                                             std::uint32_t base, std::uint32_t address, const char* name = nullptr);

/// The readable name of a file image: "title", "field", "battle", "credits", "boot", "7bd", "7c0.N" or hex.
[[nodiscard]] std::string image_name(std::int32_t file, std::uint32_t sub);

/// Records an (image, NA address) pair when KV_REGION_READ_LOG is set.
void region_read_log_add(std::string_view name, std::uint32_t address);

/// Appends the recorded pairs to the KV_REGION_READ_LOG file (runs at exit).
void region_read_log_write();

/// Forgets the reported images and addresses, the read log and its setting, and injected tables (tests).
void region_reset();

}  // namespace kv::disc
