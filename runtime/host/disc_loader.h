// The disc-entry loader: reads archive entries of the current disc by entry id, switches between the Disc 1
// and Disc 2 archives, shows the insert-disc screen when the game needs the other disc, and is where the file
// images read their current archive.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "disc/file_image.h"

namespace kv::disc {
class Archive;
}

namespace kv::game {

/// Archive entry n + 5 marks disc n (entry 6 Disc 1, entry 7 Disc 2).
inline constexpr std::int32_t kDiscMarkerBase = 5;
/// The insert-disc screen's image pack and its three pictures.
inline constexpr std::int32_t kDiscScreenPack = 17;
inline constexpr std::int32_t kDiscScreenFirstPicture = 18;

/// Reads entries of the current disc's archive.
class DiscLoader {
 public:
  /// The entry's size (sectors x 2,048); 0 without an archive or for an id outside the table.
  std::uint32_t entry_size(std::int32_t id) const;
  /// Selects an entry; always true.
  bool select(std::int32_t id);
  /// Reads `length` bytes (the whole entry for 0) of the selected entry into `destination`; false, with a
  /// "[loader] " line, when the read fails or the destination is too small.
  bool read(std::span<std::uint8_t> destination, std::uint32_t length);
  /// Selects `id`, then reads as `read`.
  bool read_entry(std::span<std::uint8_t> destination, std::int32_t id, std::uint32_t length);
  /// Makes disc n current when the current archive or a registered one carries its marker.
  bool insert_disc(int n);
  /// Which disc the loader holds: 2 when it has no archive or the archive's key word is not the game's;
  /// otherwise 1 when entry n + 5 (disc n's marker) has a non-zero size, else 0.
  [[nodiscard]] int holds_disc(int n) const;

  disc::Archive* archive = nullptr;  // not owned
  std::int32_t current = -1;         // negative: none
  std::uint32_t next_sector = 0;     // the sector after the last successful read
};

/// Registers the archive of disc 1 or 2 (any other n is ignored).
void set_disc_archive(int n, disc::Archive* archive);
/// The registered archive of disc n, or null.
disc::Archive* disc_archive(int n);
/// Whether the player carried on without disc n on the insert-disc screen.
bool disc_carried_on(int n);
/// Forgets the registered archives and the carry-on flags (tests).
void disc_registry_reset();

/// The game context's loader's archive and the number of its disc: 1 or 2 for a registered archive, else the
/// disc its marker entry names (0 for none). File images are kept per disc, so they follow a disc swap.
disc::CurrentArchive loader_current_archive();
/// Makes the file images (disc/file_image.h) read from loader_current_archive.
void install_file_image_source();
/// Whether the loader's current disc gives a program image for archive file `file` (a program's number is its
/// file number). A disc without one is reported once per disc and file, as its tables then read as missing;
/// with KV_TRACE a present image is traced. False, without a report, when the loader has no archive.
bool check_program_image(std::int32_t file);

/// The whole entry of the current disc; empty when the entry is empty or its read failed (reported).
std::vector<std::uint8_t> load_entry_bytes(std::int32_t id);

/// Shows the insert-disc screen for disc n until disc n is current or the player carries on (Select).
void disc_swap_screen(int n);
/// Draws one image block of an unpacked image-pack entry on the insert-disc screen: top-left at (x, y), or
/// bottom-right at (x, y) when anchored. Blocks that are missing or too large for video memory draw nothing.
void disc_screen_image(std::span<const std::uint8_t> pack, std::uint32_t block, int x, int y, bool anchored);
/// Clears the screen's message band and draws one image block in it.
void disc_screen_message(std::span<const std::uint8_t> pack, std::uint32_t block);

}  // namespace kv::game
