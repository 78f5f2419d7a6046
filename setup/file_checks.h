// What setup judges from files: memory-card files, the .mcd copy of a DexDrive file, seeds and the banner.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kv::setup {

inline constexpr std::uintmax_t kRawCardBytes = 131072;
inline constexpr std::uintmax_t kGmeCardBytes = 134976;  // a 3,904-byte DexDrive header, then the raw card

/// Kinds of a card check: no file, not a card, a DexDrive card, an unformatted raw card, a formatted raw card.
enum CardKind : int { kCardMissing = 0, kCardNotCard = 1, kCardGme = 2, kCardUnformatted = 3, kCardRaw = 4 };

/// The verdict on one memory-card file.
struct CardCheck {
  int kind = kCardMissing;
  int saves = 0;
  int free_blocks = 0;
};

/// Judges the card file at the path (never throws; reads the file once).
CardCheck check_card_file(const std::filesystem::path& path);

/// Writes the raw card inside a DexDrive file into `folder` as "<name>.mcd" or "<name>-2.mcd" .. "-99.mcd",
/// the first free name, through a ".tmp" file that is checked and renamed. On failure no target file is left
/// and `error` holds the text for the player. Returns the target on success.
std::optional<std::filesystem::path> make_mcd_copy(const std::filesystem::path& gme,
                                                   const std::filesystem::path& folder, std::string& error);

/// One seed of an archive that holds several.
struct SeedEntryChoice {
  std::string name;
  std::string label;
};

/// Setup's verdict on a seed path and seed entry.
struct SeedInspection {
  bool ok = false;
  std::string message;
  std::string seed;
  std::string slot;
  int locations = 0;
  bool hell_seed = false;
  std::string chosen_entry;
  std::vector<SeedEntryChoice> entries;
};

/// Opens and reads the seed (a seed file or a generator's archive) the way the game does.
SeedInspection inspect_seed_file(const std::string& seed_path, const std::string& seed_entry);

/// The patch lines of the seed, or none when it can't be opened or read.
std::vector<std::string> seed_patch_lines(const std::string& seed_path, const std::string& seed_entry);

/// An image in 32-bit pixels 0xAABBGGRR, rows top to bottom.
struct BannerImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
};

/// Decodes an image block (flags, colour table, row width in words, rows, pixel words); nothing when short.
std::optional<BannerImage> decode_image_block(const std::vector<std::uint8_t>& bytes);

/// Entry 12 of the Disc 1 archive, SLZ block 0, as an image; nothing on any failure.
std::optional<BannerImage> read_banner_image(const std::filesystem::path& disc1);

/// The rectangle clamped to the image, copied row by row (possibly empty).
BannerImage crop_banner(const BannerImage& image, int x, int y, int width, int height);

}  // namespace kv::setup
