// The disc-entry loader, the disc swap and the insert-disc screen.
#include "runtime/host/disc_loader.h"

#include <algorithm>
#include <array>
#include <string>

#include "disc/archive.h"
#include "disc/slz.h"
#include "psyq/gpu_library.h"
#include "runtime/base/bytes.h"
#include "runtime/base/log.h"
#include "runtime/host/controller.h"
#include "runtime/host/game_context.h"
#include "runtime/host/input_events.h"
#include "runtime/host/rng.h"
#include "runtime/host/runtime.h"

namespace kv::game {
namespace {

// Reads numbered entries from the archive that stands for the disc in the drive, and puts another
// archive in its place when a different disc is wanted. A read works on the entry last chosen with
// select, and load_entry_bytes joins sizing, selecting and reading for a whole entry.
// disc_swap_screen draws its pictures through the same loader, then polls the pad until
// insert_disc finds the disc or the player presses Select. The registry keeps plain pointers to
// the candidate archives and frees none, so they must outlive their registration.
constexpr std::uint32_t kSectorBytes = 2048;

// Insert-disc screen: image block header fields and the screen layout (24-bit pixels of a 640 x 480 picture).
constexpr std::size_t kImageWidthOffset = 16;
constexpr std::size_t kImageHeightOffset = 18;
constexpr std::size_t kImagePixelsOffset = 20;
constexpr std::uint16_t kScreenButtons =
    game::pad_button::kCross | game::pad_button::kSelect | game::pad_button::kStart;
constexpr std::uint32_t kMessageBlock = 6;
constexpr std::uint32_t kFailureBlock = 5;

struct DiscRegistry {
  // Indexed by disc number 1 or 2, as is carried_on; slot 0 stays empty, and the accessors turn
  // other numbers away before indexing.
  std::array<disc::Archive*, 3> archives{};
  std::array<bool, 3> carried_on{};
};

DiscRegistry& registry() {
  static DiscRegistry r;
  return r;
}

// A disc is recognised by a non-empty entry at its number plus kDiscMarkerBase; an entry that is
// listed with 0 sectors counts as absent.
bool has_marker(const disc::Archive* archive, int n) {
  if (archive == nullptr) return false;
  const auto m = static_cast<std::size_t>(n + kDiscMarkerBase);
  return m < archive->entries().size() && archive->entries()[m].sectors != 0;
}

void fill_black(int x, int y, int w, int h) {
  const psyq::GpuRect rect{static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), static_cast<std::int16_t>(w),
                           static_cast<std::int16_t>(h)};
  psyq::fill_vram_rect(&rect, 0, 0, 0);
}

}  // namespace

std::uint32_t DiscLoader::entry_size(std::int32_t id) const {
  // A negative id is turned away before the cast, which would make it a huge index. The 0 returned
  // here looks the same as an empty entry, and callers treat both as nothing to read.
  if (archive == nullptr || id < 0 || static_cast<std::size_t>(id) >= archive->entries().size()) return 0;
  return archive->entries()[static_cast<std::size_t>(id)].sectors * kSectorBytes;
}

bool DiscLoader::select(std::int32_t id) {
  // Any id is accepted here; a bad one shows up as a failed read.
  current = id;
  return true;
}

bool DiscLoader::read(std::span<std::uint8_t> destination, std::uint32_t length) {
  if (archive == nullptr || current < 0) return false;
  // Length 0 asks for the whole entry in full sectors: 3 sectors give 6144 bytes, so the
  // destination must have room for the padding of the last sector too.
  const std::size_t size = length >= 1 ? length : entry_size(current);
  // An empty entry gives nothing to read, and a read never writes past the destination.
  const bool ok = size > 0 && size <= destination.size() &&
                  archive->read_bytes(static_cast<std::uint32_t>(current), destination.first(size));
  if (!ok) {
    runtime::log_error_printf("[loader] read of entry %d (%zu bytes) failed\n", current, size);
    return false;
  }
  // Rounded up to whole sectors: 2048 bytes advance by 1 and 2049 by 2. A failed read returns
  // earlier and leaves the former position.
  next_sector = archive->entries()[static_cast<std::size_t>(current)].lba +
                static_cast<std::uint32_t>((size + kSectorBytes - 1) / kSectorBytes);
  return true;
}

bool DiscLoader::read_entry(std::span<std::uint8_t> destination, std::int32_t id, std::uint32_t length) {
  select(id);
  return read(destination, length);
}

bool DiscLoader::insert_disc(int n) {
  // The disc in the drive is tried first, so asking for the one already there changes nothing. The
  // candidates are then judged by their markers and not by their slot, and when none fits the
  // current archive stays.
  if (has_marker(archive, n)) return true;
  disc::Archive* candidate = nullptr;
  if (has_marker(disc_archive(1), n)) {
    candidate = disc_archive(1);
  } else if (has_marker(disc_archive(2), n)) {
    candidate = disc_archive(2);
  }
  if (candidate == nullptr) return false;
  archive = candidate;
  runtime::log_printf("[loader] disc %d inserted\n", n);
  return true;
}

int DiscLoader::holds_disc(int n) const {
  // 2 is the console's answer for a disc that is not the game's at all (or no disc).
  constexpr int kNotTheGame = 2;
  if (archive == nullptr || archive->key_word() != disc::kArchiveKeyWord) return kNotTheGame;
  return entry_size(n + kDiscMarkerBase) != 0 ? 1 : 0;
}

void set_disc_archive(int n, disc::Archive* archive) {
  if (n == 1 || n == 2) registry().archives[static_cast<std::size_t>(n)] = archive;
}

disc::Archive* disc_archive(int n) {
  return (n == 1 || n == 2) ? registry().archives[static_cast<std::size_t>(n)] : nullptr;
}

bool disc_carried_on(int n) { return (n == 1 || n == 2) && registry().carried_on[static_cast<std::size_t>(n)]; }

void disc_registry_reset() { registry() = DiscRegistry{}; }

disc::CurrentArchive loader_current_archive() {
  const disc::Archive* archive = game_context()->loader.archive;
  if (archive == nullptr) return {};
  int disc = 0;
  // The registered slot decides before the markers do, so an archive set as disc 1 is reported as
  // 1 whatever markers it holds. An unregistered archive is told by its markers, and 0 means
  // neither fits.
  if (archive == disc_archive(1)) {
    disc = 1;
  } else if (archive == disc_archive(2)) {
    disc = 2;
  } else if (has_marker(archive, 1)) {
    disc = 1;
  } else if (has_marker(archive, 2)) {
    disc = 2;
  }
  return {archive, disc};
}

// The function itself is handed over and not its result, so a lookup made after a disc swap can
// get the new archive.
void install_file_image_source() { disc::set_current_archive_source(loader_current_archive); }

bool check_program_image(std::int32_t file) {
  const disc::CurrentArchive current = loader_current_archive();
  if (current.archive == nullptr) return false;
  const std::string where = "archive file " + std::to_string(file) + " of disc " + std::to_string(current.disc);
  const disc::FileImage& image = disc::file_image(file);
  if (image.bytes.empty()) {
    // The key holds both disc and file, so the same file missing on the other disc has a warning
    // of its own.
    runtime::warn_once("program_image_" + std::to_string(current.disc) + "_" + std::to_string(file),
                       "loader: " + where + " gives no program image; the tables read from it are missing");
    return false;
  }
  const std::string line = "loader: program image of " + where + ", " + std::to_string(image.bytes.size()) + " bytes";
  runtime::trace(line.c_str());
  return true;
}

std::vector<std::uint8_t> load_entry_bytes(std::int32_t id) {
  DiscLoader& loader = game_context()->loader;
  const std::uint32_t size = loader.entry_size(id);
  if (size == 0) return {};
  std::vector<std::uint8_t> bytes(size, 0);
  // A failed read hands out nothing rather than zeros posing as the entry (the failure line is printed).
  if (!loader.read_entry(bytes, id, 0)) return {};
  return bytes;
}

void disc_screen_image(std::span<const std::uint8_t> pack, std::uint32_t block, int x, int y, bool anchored) {
  const std::optional<std::vector<std::uint8_t>> image = disc::slz_load_entry(pack, 0, block);
  // Width and height take bytes 16 to 19, so a block under 20 bytes has no complete header.
  if (!image || image->size() <= kImagePixelsOffset - 1) return;
  const int w = runtime::load_s16le(*image, kImageWidthOffset).value_or(0);
  const int h = runtime::load_s16le(*image, kImageHeightOffset).value_or(0);
  // The sizes come from the disc: an image wider or taller than video memory (or of no size) is not drawn.
  if (w <= 0 || h <= 0 || w > psyq::kVramWidth || h > psyq::kVramHeight) {
    runtime::runtime_instance().warn_once("disc_screen_image_size",
                                          "insert disc: image block " + std::to_string(block) + " has a bad size");
    return;
  }
  // The width counts 16-bit words of video memory, while a 24-bit pixel takes one and a half: 480
  // words hold 320 pixels.
  const int width_pixels = 2 * w / 3;
  int vx = 0;
  int vy = 0;
  if (anchored) {
    vy = y - h;
    // Anchored images have x and y at their bottom right corner. Two pixels fill three words, so
    // the left edge is made even to start on a word: x 610 with 320 pixels starts at pixel 290,
    // word 435.
    vx = 3 * ((x - width_pixels) & ~1) / 2;
  } else {
    vy = y;
    vx = 3 * x / 2;
  }
  // Missing pixel bytes at the end of a short block read as zeros.
  std::vector<std::uint16_t> words(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0);
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::size_t at = kImagePixelsOffset + 2 * i;
    if (at + 1 >= image->size()) break;
    words[i] = static_cast<std::uint16_t>((*image)[at] | ((*image)[at + 1] << 8));
  }
  const psyq::GpuRect rect{static_cast<std::int16_t>(vx), static_cast<std::int16_t>(vy), static_cast<std::int16_t>(w),
                           static_cast<std::int16_t>(h)};
  psyq::upload_vram_rect(&rect, words.data());
}

void disc_screen_message(std::span<const std::uint8_t> pack, std::uint32_t block) {
  for (int i = 0; i < 2; ++i) {
    psyq::wait_vblank(0);
    // 960 words are the full 640 pixels. The strip covers rows 1 to 54, and the image anchored at
    // row 55 ends on row 54, so a new message replaces the old one if it is no taller than the
    // strip.
    fill_black(0, 1, 960, 54);
  }
  disc_screen_image(pack, block, 610, 55, true);
}

void disc_swap_screen(int n) {
  runtime::Runtime& rt = runtime::runtime_instance();
  pad_set_option(0);
  const std::vector<std::uint8_t> picture =
      load_entry_bytes(kDiscScreenFirstPicture + static_cast<std::int32_t>(runtime::rng_below(3)));

  fill_black(0, 0, 960, 480);
  psyq::DisplayEnv env;
  env.disp = {0, 0, 640, 480};
  env.screen = {0, 0, 256, 240};
  env.interlace = 1;
  env.rgb24 = 1;
  psyq::apply_display_env(&env);

  disc_screen_image(picture, 0, 170, 56, false);
  // Kept in memory for the whole screen, so the messages in the loop need no further reads from
  // the archive.
  const std::vector<std::uint8_t> pack = load_entry_bytes(kDiscScreenPack);
  disc_screen_image(pack, 0, 170, 390, false);
  // For n of 1 or 2 this draws block 1 or 2, and the next line draws 3 or 4 in the message strip;
  // blocks 5 and 6 are the failure and progress messages used in the loop.
  disc_screen_image(pack, static_cast<std::uint32_t>(n), 162, 390, true);
  disc_screen_image(pack, static_cast<std::uint32_t>(n + 2), 610, 55, true);

  psyq::wait_vblank(0);
  // Turned on after the uploads, so a display that was off on entry shows the finished screen at
  // once.
  psyq::set_display_enabled(1);
  rt.warn_once("disc_screen_" + std::to_string(n),
               "insert disc " + std::to_string(n) + ": the action button tries the configured images, Select goes on");

  for (;;) {
    // Wait for a new press: buttons held from before do nothing until released and pressed again.
    std::uint16_t previous = runtime::runtime_pad_buttons(rt);
    std::uint16_t pressed = 0;
    while ((pressed & kScreenButtons) == 0) {
      psyq::wait_vblank(0);
      const std::uint16_t now = runtime::runtime_pad_buttons(rt);
      // Collects newly set bits: with Cross (0x0040) held on entry nothing is added, and after a
      // release the next press adds 0x0040 and ends the wait.
      pressed = static_cast<std::uint16_t>(pressed | (now & ~previous));
      previous = now;
    }
    disc_screen_message(pack, kMessageBlock);
    // Tested before the disc is tried, so Select pressed together with Cross or Start still skips
    // the swap and leaves the loader's archive unchanged.
    if ((pressed & game::pad_button::kSelect) != 0) {
      rt.warn_once("disc_screen_skip", "insert disc: carrying on with the disc in the drive (Select)");
      if (n == 1 || n == 2) registry().carried_on[static_cast<std::size_t>(n)] = true;
      break;
    }
    // On failure the loop starts over and samples the buttons afresh, so a button still held does
    // not retry by itself.
    if (game_context()->loader.insert_disc(n)) break;
    disc_screen_message(pack, kFailureBlock);
  }

  psyq::wait_vblank(0);
  // Both ways out leave the display off, so whoever draws next has to enable it again.
  psyq::set_display_enabled(0);
}

}  // namespace kv::game
