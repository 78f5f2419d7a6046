// Test fixtures: whole disc images of the game built in memory or as files (ISO 9660 volume with SYSTEM.CNF
// and a PS-X EXE, the scrambled archive table at LBA 300, archive entries), and file images at console
// addresses.
//
// Typical use:
//   kv::test::DiscRecipe fixture;
//   fixture.boot_id = "SXES_201.01";                          // any release's boot id
//   fixture.entries[6] = std::vector<std::uint8_t>(2048, 1);  // the Disc 1 marker entry
//   fixture.entries[3100] = BuildSlzBlock(1, program_bytes);  // an SLZ-packed entry
//   auto disc = OpenBuiltDisc(fixture);                       // in memory: CdImage + opened Archive
//   auto files = WriteCdImage(fixture, dir.path(), "Game");   // or as files: Game.cue + Game.bin
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "disc/archive.h"
#include "disc/cd_image.h"

namespace kv::test {

/// How the image stores its sectors.
enum class SectorFormat {
  kPlain2048,      // 2,048-byte user data only (an .iso)
  kRawMode1,       // 2,352-byte raw sectors, Mode 1
  kRawMode2Form1,  // 2,352-byte raw sectors, Mode 2 Form 1
};

/// A file of the ISO 9660 root directory, with its name as stored (for example "SYSTEM.CNF;1").
struct IsoFile {
  std::string name;
  std::vector<std::uint8_t> bytes;
};

/// What the built disc holds. The defaults give a North American Disc 1 with an empty archive.
struct DiscRecipe {
  SectorFormat format = SectorFormat::kPlain2048;
  /// The boot file name; SYSTEM.CNF's BOOT line names it and the PS-X EXE is stored under it.
  std::string boot_id = "SXUS_101.01";
  /// Replaces the whole SYSTEM.CNF text when set; `no_system_cnf` leaves the file out.
  std::optional<std::string> system_cnf;
  bool no_system_cnf = false;
  /// The boot executable's bytes; when empty, BuildPsxExe(exe_load_address, exe_text). `no_exe` leaves it out.
  std::vector<std::uint8_t> exe;
  std::uint32_t exe_load_address = 0x80010000u;
  std::vector<std::uint8_t> exe_text = std::vector<std::uint8_t>(16, 0);
  bool no_exe = false;
  /// More root-directory files.
  std::vector<IsoFile> files;
  /// False leaves the ISO 9660 volume out (sector 16 stays zero).
  bool with_iso = true;
  /// False leaves the archive table out; the image then ends before LBA 300 unless entries or padding follow.
  bool with_archive = true;
  /// The archive's key word (the project's value by default; another value makes a foreign disc).
  std::uint32_t key_word = kv::disc::kArchiveKeyWord;
  /// Archive entries by number, stored from LBA 312 on in number order (raw bytes; pack them with BuildSlzBlock).
  std::map<std::uint32_t, std::vector<std::uint8_t>> entries;
  /// Table rows written as given (LBA and sector count), overriding `entries`; for damaged or odd tables.
  std::map<std::uint32_t, kv::disc::ArchiveEntry> table_rows;
  /// The image has at least this many sectors (zero padding).
  std::uint32_t min_sectors = 0;
};

/// A description of a disc of the game: `release` 0 to 4 (the release table's index) and disc 1 or 2 give the boot
/// id, and the marker entry that tells the disc (entry 6 for Disc 1, entry 7 for Disc 2) holds one sector.
DiscRecipe MakeGameDiscRecipe(int release, int disc);

/// The 2,048-byte user data of every sector of the disc, back to back.
std::vector<std::uint8_t> BuildDiscSectors(const DiscRecipe& fixture);

/// The disc as image bytes in the fixture's sector format.
std::vector<std::uint8_t> BuildCdImage(const DiscRecipe& fixture);

/// Sectors of 2,048 bytes of user data in the given format (raw formats get sync, header, subheader).
std::vector<std::uint8_t> BuildSectorImage(std::span<const std::uint8_t> user_data, SectorFormat format);

/// A cue sheet naming one track file, with the track mode of the format.
std::string BuildCueSheet(std::string_view track_name, SectorFormat format);

/// A PS-X EXE: the 2,048-byte header (magic, load address, text size) followed by the text.
std::vector<std::uint8_t> BuildPsxExe(std::uint32_t load_address, std::span<const std::uint8_t> text);

/// The 24,576 scrambled table bytes for these rows (entries left out are unused), scrambled with the project's
/// key-stream constants.
std::vector<std::uint8_t> BuildArchiveTable(const std::map<std::uint32_t, kv::disc::ArchiveEntry>& rows,
                                            std::uint32_t key_word = kv::disc::kArchiveKeyWord);

/// Where WriteCdImage put the files.
struct CdImageFiles {
  std::filesystem::path image;  // what to open: the cue sheet when one was written, else the track file
  std::filesystem::path track;
  std::filesystem::path cue;  // empty without a cue sheet
};

/// Writes the disc into `folder`: the track file `base` + ".bin" (raw) or ".iso" (plain), and for raw formats
/// (or when `with_cue`) a cue sheet `base` + ".cue" naming it.
CdImageFiles WriteCdImage(const DiscRecipe& fixture, const std::filesystem::path& folder, std::string_view base,
                          bool with_cue = true);

/// A disc opened in memory: the image and its archive (opened when the image has a table).
struct BuiltDisc {
  std::unique_ptr<kv::disc::CdImage> image;
  kv::disc::Archive archive;
  bool archive_open = false;
};

/// Builds the disc, opens it in memory and opens its archive.
std::unique_ptr<BuiltDisc> OpenBuiltDisc(const DiscRecipe& fixture);

/// A program or data image laid out by console address: bytes placed at addresses from `base` on.
class ConsoleImageBuilder {
 public:
  ConsoleImageBuilder(std::uint32_t base, std::size_t size, std::uint8_t fill = 0);

  ConsoleImageBuilder& put(std::uint32_t address, std::span<const std::uint8_t> bytes);
  ConsoleImageBuilder& put_u8(std::uint32_t address, std::uint8_t value);
  ConsoleImageBuilder& put_u16(std::uint32_t address, std::uint16_t value);
  ConsoleImageBuilder& put_u32(std::uint32_t address, std::uint32_t value);
  /// The text's bytes, without a terminator.
  ConsoleImageBuilder& put_text(std::uint32_t address, std::string_view text);

  [[nodiscard]] std::uint32_t base() const noexcept { return base_; }
  [[nodiscard]] const std::vector<std::uint8_t>& bytes() const noexcept { return bytes_; }
  /// The image as an archive entry: one SLZ block of the given type.
  [[nodiscard]] std::vector<std::uint8_t> entry(std::uint8_t slz_type = 1) const;

 private:
  std::size_t at(std::uint32_t address, std::size_t length) const;

  std::uint32_t base_;
  std::vector<std::uint8_t> bytes_;
};

}  // namespace kv::test
