// What a chosen disc path holds: nothing, an archive or unread format, an unusable file, a foreign disc, or
// Disc 1 / Disc 2 of one of the game's releases.
#pragma once

#include <filesystem>
#include <string>

#include "disc/release.h"

namespace kv::settings {

/// What identification found; the numbers are part of the contract (status texts and callers test them).
enum class DiscKind : int {
  none = 0,
  missing = 1,
  archive = 2,
  unreadable_format = 3,
  unusable = 4,
  not_game_disc = 5,
  unknown_release = 6,
  unsupported_release = 7,
  disc1 = 8,
  disc2 = 9,
};

/// The result of identifying one path.
struct DiscIdentity {
  DiscKind kind = DiscKind::none;
  std::string boot_id;  // the boot file SYSTEM.CNF names, once the image was opened
  std::string message;  // the extension (unreadable_format) or the explanation (unusable); else empty
  const disc::ReleaseInfo* release = nullptr;  // for unknown_release (when named), unsupported_release, disc1, disc2
};

/// Classifies the path by what lies there, its extension, its cue sheet's track file, and for a CD image its
/// boot id, archive key word and release. Never throws for a bad file; reads only, keeps no state.
DiscIdentity identify_disc_image(const std::filesystem::path& path);

/// 1 for Disc 1, 2 for Disc 2 of a release that may run, else 0; `release_out` receives the identity's row.
int disc_number_of_image(const std::filesystem::path& path, const disc::ReleaseInfo** release_out = nullptr);

/// The file name's extension with its dot, ASCII letters lowered; "" when there is none (".cue" has none).
std::string lower_extension(const std::filesystem::path& path);

/// The path made absolute (unchanged when that fails), lexically normalised, as UTF-8.
std::string normalized_path_text(const std::filesystem::path& path);

}  // namespace kv::settings
