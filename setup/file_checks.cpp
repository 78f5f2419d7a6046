// What setup judges from files: memory-card files, the .mcd copy of a DexDrive file, seeds and the banner.
#include "setup/file_checks.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <set>
#include <system_error>

#include "disc/archive.h"
#include "disc/cd_image.h"
#include "disc/slz.h"
#include "game/ap/seed.h"
#include "game/ap/seed_archive.h"
#include "game/ap/seed_card.h"
#include "psyq/memory_card_image.h"
#include "runtime/base/bytes.h"
#include "runtime/base/file_write.h"
#include "settings/config_paths.h"

namespace kv::setup {
namespace fs = std::filesystem;

namespace {

// The banner's image is entry 12 of the archive.
constexpr std::uint32_t kBannerEntry = 12;
// Colour-table entries beyond this are not a real image block (a 8-bit table has 256).
constexpr std::uint32_t kMaxBlockColours = 4096;

// The extension keeps its dot, so "CARD.GME" gives ".gme", and a path without an extension gives
// an empty string. The cast to unsigned char matters: tolower is undefined for the negative values
// a plain char can hold.
std::string lower_ext(const fs::path& path) {
  std::string ext = path.extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

// The size is asked first, so a file over the limit is refused before a byte of it is read; a file
// of exactly the limit still passes. A path whose size can't be told, such as a missing file,
// gives false rather than an exception.
bool read_whole_file(const fs::path& path, std::vector<std::uint8_t>& out, std::uintmax_t limit) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec || size > limit) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// Turns a 15-bit colour, red in the low five bits, into an opaque 0xAABBGGRR pixel; bit 15 is
// ignored. Repeating the top three bits at the bottom stretches 0..31 over the whole of 0..255: 31
// becomes 248 | 7 = 255, and 16 becomes 128 | 4 = 132. So 0x001F gives 0xFF0000FF.
std::uint32_t widen15(std::uint16_t colour) {
  auto widen = [](std::uint32_t c) { return (c << 3) | (c >> 2); };
  const std::uint32_t r = widen(colour & 31u);
  const std::uint32_t g = widen((colour >> 5) & 31u);
  const std::uint32_t b = widen((colour >> 10) & 31u);
  return 0xFF000000u | (b << 16) | (g << 8) | r;
}

}  // namespace

// The tests run from cheap to dear: existence, size, then content. Each early return leaves saves
// and free_blocks at 0, so those counts mean something only for kCardGme and kCardRaw.
CardCheck check_card_file(const fs::path& path) {
  CardCheck check;
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (ec || !fs::exists(status)) return check;
  // For anything but a regular file, such as a folder, the size stays 0 and the size test below
  // rejects it as not a card.
  std::uintmax_t size = 0;
  if (fs::is_regular_file(status)) {
    size = fs::file_size(path, ec);
    if (ec) {
      check.kind = kCardNotCard;
      return check;
    }
  }
  const bool gme = lower_ext(path) == ".gme";
  // The raw size passes under any extension, but the longer DexDrive size passes only with .gme.
  if (!(size == kRawCardBytes || (gme && size == kGmeCardBytes))) {
    check.kind = kCardNotCard;
    return check;
  }
  psyq::CardImage image;
  if (!psyq::card_load(image, path, false)) {
    check.kind = kCardNotCard;
    return check;
  }
  // A formatted card begins with "MC". Without it a raw card is merely unformatted, which is a
  // kind of its own, while a .gme file counts as no card at all.
  if (image.bytes[0] != 'M' || image.bytes[1] != 'C') {
    check.kind = gme ? kCardNotCard : kCardUnformatted;
    return check;
  }
  check.kind = gme ? kCardGme : kCardRaw;
  const std::vector<std::string> codes = game::ap::seed_card_product_codes();
  std::set<std::string> counted;
  for (const psyq::CardFileInfo& file : psyq::card_list_files(image)) {
    for (const std::string& code : codes) {
      // A save counts when its name starts with one of the product codes followed by "AV2". The
      // set lets each name count once, even if more than one code matches it.
      if (file.name.rfind(code + "AV2", 0) == 0 && counted.insert(file.name).second) ++check.saves;
    }
  }
  check.free_blocks = psyq::card_count_free_blocks(image);
  return check;
}

// The result of the read is kept and judged only after the search for a name, because the message
// for a failed read names the target. When all 99 names are taken, that message therefore wins
// over a failed read.
std::optional<fs::path> make_mcd_copy(const fs::path& gme, const fs::path& folder, std::string& error) {
  std::vector<std::uint8_t> data;
  const bool read = read_whole_file(gme, data, psyq::kCardFileMaxSize);
  const std::string stem = settings::path_utf8(gme.stem());
  fs::path target;
  for (int n = 1; n <= 99; ++n) {
    const fs::path candidate = folder / settings::utf8_path(stem + (n == 1 ? "" : "-" + std::to_string(n)) + ".mcd");
    std::error_code ec;
    // A name is free only when the check itself succeeded; one that can't be checked is passed
    // over. For "card.gme" the order is card.mcd, card-2.mcd, card-3.mcd and so on.
    if (!fs::exists(candidate, ec) && !ec) {
      target = candidate;
      break;
    }
  }
  if (target.empty()) {
    error = "The copy could not be written:\n\nevery name from " + stem + ".mcd to " + stem + "-99.mcd is taken in " +
            settings::path_utf8(folder);
    return std::nullopt;
  }
  error.clear();
  if (!read || data.size() < kRawCardBytes) {
    error = "The copy could not be written:\n\n" + settings::path_utf8(target);
    return std::nullopt;
  }
  std::error_code ec;
  fs::create_directories(folder, ec);
  std::string write_error;
  // The raw card is the last 131,072 bytes of the file, so a 134,976-byte DexDrive file is copied
  // from offset 3,904. The size test above keeps this subtraction from wrapping below zero.
  const std::span<const std::uint8_t> card(data.data() + (data.size() - kRawCardBytes), kRawCardBytes);
  if (!runtime::write_file_atomic(target, card, write_error, ".tmp")) {
    fs::remove(target, ec);
    error = "The copy could not be written:\n\n" + settings::path_utf8(target);
    return std::nullopt;
  }
  return target;
}

// Two passes over the path: the first lists the choices of an archive with several seeds, the
// second opens the seed asked for. The list is filled whether or not the second pass succeeds, so
// a chosen seed still comes with its alternatives.
SeedInspection inspect_seed_file(const std::string& seed_path, const std::string& seed_entry) {
  SeedInspection result;
  const fs::path path = settings::utf8_path(seed_path);
  std::error_code ec;
  if (!fs::exists(path, ec) || ec) {
    result.message = "File not found. Was it moved or renamed?";
    return result;
  }
  const bool zip = game::ap::is_zip_path(path);
  if (zip) {
    std::vector<std::string> names;
    std::string list_error;
    if (game::ap::list_seed_archive(path, names, &list_error) && names.size() >= 2) {
      for (const std::string& name : names) {
        // The label starts as the entry's file name and becomes the slot name only if the seed can
        // be read, so a damaged entry still appears in the list.
        SeedEntryChoice choice{name, settings::path_utf8(settings::utf8_path(name).filename())};
        std::string text;
        if (game::ap::open_seed_archive(path, name, text, nullptr, nullptr)) {
          game::ap::Seed seed;
          if (game::ap::read_seed(text, seed, nullptr)) choice.label = seed.slot_name;
        }
        result.entries.push_back(std::move(choice));
      }
    }
  }
  std::string text;
  std::string error;
  if (game::ap::open_seed_archive(path, seed_entry, text, &result.chosen_entry, &error)) {
    game::ap::Seed seed;
    std::string read_error;
    if (game::ap::read_seed(text, seed, &read_error)) {
      result.ok = true;
      result.seed = seed.seed;
      result.slot = seed.slot_name;
      result.locations = static_cast<int>(seed.locations.size());
      result.hell_seed = seed.hell_seed;
    } else {
      // The seed could be opened but not read: ok stays false, while chosen_entry may already be
      // set.
      result.message = "This seed can't be used: " + read_error;
    }
  } else if (!result.entries.empty() && seed_entry.empty()) {
    result.message =
        "This archive holds " + std::to_string(result.entries.size()) + " Aruvell seeds: choose your slot below.";
  } else if (zip && !error.empty()) {
    // This error is shown as a whole sentence of its own, hence the capital; in the other messages
    // it follows a colon.
    error[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(error[0])));
    result.message = error;
  } else {
    result.message = "This seed can't be used: " + error;
  }
  return result;
}

std::vector<std::string> seed_patch_lines(const std::string& seed_path, const std::string& seed_entry) {
  std::string text;
  if (!game::ap::open_seed_archive(settings::utf8_path(seed_path), seed_entry, text, nullptr, nullptr)) return {};
  game::ap::Seed seed;
  if (!game::ap::read_seed(text, seed, nullptr)) return {};
  std::vector<std::string> lines;
  for (const std::string& line : seed.patches) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// The header fields decide how many words follow, so the reader's state is tested before each
// count is used for an allocation. Bytes left over after the pixels are ignored.
std::optional<BannerImage> decode_image_block(const std::vector<std::uint8_t>& bytes) {
  runtime::ByteReader reader(bytes);
  const std::uint32_t flags = reader.u16();
  const std::uint32_t colours = reader.u16();
  if (!reader.ok() || colours > kMaxBlockColours) return std::nullopt;
  std::vector<std::uint16_t> table(colours);
  for (std::uint16_t& entry : table) entry = reader.u16();
  const std::uint32_t row_words = reader.u16();
  const std::uint32_t rows = reader.u16();
  if (!reader.ok()) return std::nullopt;
  const std::uint32_t depth = flags & 3u;
  // The low two flag bits give the depth: 0 packs four 4-bit pixels in a word, 1 packs two 8-bit
  // pixels, and 2 or 3 hold one direct colour. A row of 64 words is thus 256, 128 or 64 pixels
  // wide.
  const std::uint32_t per_word = depth == 0 ? 4 : depth == 1 ? 2 : 1;
  const std::uint32_t width = row_words * per_word;
  if (width < 1 || rows < 1) return std::nullopt;
  const std::size_t pixel_words = static_cast<std::size_t>(row_words) * rows;
  // The pixel words must be there before anything is allocated for them.
  if (pixel_words > bytes.size() / 2) return std::nullopt;
  std::vector<std::uint16_t> words(pixel_words);
  for (std::uint16_t& word : words) word = reader.u16();
  if (!reader.ok()) return std::nullopt;
  BannerImage image;
  image.width = static_cast<int>(width);
  image.height = static_cast<int>(rows);
  image.pixels.resize(static_cast<std::size_t>(width) * rows);
  for (std::uint32_t y = 0; y < rows; ++y) {
    const std::uint16_t* row = words.data() + static_cast<std::size_t>(y) * row_words;
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint32_t pixel = 0;
      if (depth >= 2) {
        pixel = widen15(row[x]);
      } else {
        // The leftmost pixel sits in the lowest bits: in the 4-bit word 0x4321, x = 0 reads 1 and
        // x = 3 reads 4. An index past the end of the colour table becomes opaque black instead of
        // reading outside it.
        const std::uint32_t index =
            depth == 0 ? (row[x / 4] >> (4 * (x % 4))) & 15u : (row[x / 2] >> (8 * (x % 2))) & 255u;
        pixel = index < colours ? widen15(table[index]) : 0xFF000000u;
      }
      image.pixels[static_cast<std::size_t>(y) * width + x] = pixel;
    }
  }
  return image;
}

std::optional<BannerImage> read_banner_image(const fs::path& disc1) {
  std::unique_ptr<disc::CdImage> cd = disc::open_cd_image(disc1);
  if (!cd) return std::nullopt;
  disc::Archive archive;
  if (!archive.open(*cd)) return std::nullopt;
  // The archive needs at least 13 entries for number 12 to exist, and an entry of no sectors holds
  // nothing to unpack.
  if (archive.entries().size() <= kBannerEntry || archive.entries()[kBannerEntry].sectors == 0) return std::nullopt;
  const std::optional<std::vector<std::uint8_t>> entry = archive.read_entry(kBannerEntry);
  if (!entry) return std::nullopt;
  std::vector<std::uint8_t> unpacked;
  if (!disc::slz_unpack_block(*entry, 0, unpacked)) return std::nullopt;
  return decode_image_block(unpacked);
}

BannerImage crop_banner(const BannerImage& image, int x, int y, int width, int height) {
  // The corner is clamped before the size, so the space left is never negative. In a
  // 320-pixel-wide image, x = 300 with width 50 gives 20 columns. A negative x moves to 0 without
  // shortening the width.
  x = std::clamp(x, 0, image.width);
  y = std::clamp(y, 0, image.height);
  width = std::clamp(width, 0, image.width - x);
  height = std::clamp(height, 0, image.height - y);
  BannerImage out;
  out.width = width;
  out.height = height;
  out.pixels.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (int row = 0; row < height; ++row) {
    const auto begin = image.pixels.begin() + static_cast<std::ptrdiff_t>((y + row) * image.width + x);
    out.pixels.insert(out.pixels.end(), begin, begin + width);
  }
  return out;
}

}  // namespace kv::setup
