// What a chosen disc path holds: nothing, an archive or unread format, an unusable file, a foreign disc, or
// Disc 1 / Disc 2 of one of the game's releases.
#include "settings/disc_identity.h"

#include <array>
#include <exception>
#include <string_view>
#include <system_error>

#include "disc/archive.h"
#include "disc/cd_image.h"
#include "disc/cue_sheet.h"
#include "disc/iso9660.h"
#include "settings/config_paths.h"

namespace kv::settings {
namespace {

namespace fs = std::filesystem;

// The archive entries whose presence tells the discs apart (the disc loader checks the same two).
constexpr std::size_t kDisc1MarkerEntry = 6;
constexpr std::size_t kDisc2MarkerEntry = 7;

constexpr std::array<std::string_view, 5> kArchiveExtensions = {".zip", ".rar", ".7z", ".gz", ".xz"};
constexpr std::array<std::string_view, 8> kUnreadableExtensions = {".chd", ".pbp", ".ecm", ".cso",
                                                                   ".mds", ".ccd", ".m3u", ".toc"};

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& list, std::string_view text) {
  for (std::string_view item : list) {
    if (item == text) return true;
  }
  return false;
}

// True when something is there: following links, and an unreadable status counts as nothing.
bool exists_here(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  return !ec && fs::exists(status);
}

// Opens the image, reads its boot id, its archive and its release.
void identify_cd_image(const fs::path& path, DiscIdentity& id) {
  std::string ignored;
  auto image = disc::open_cd_image(path, &ignored);
  if (!image) {
    id.kind = DiscKind::unusable;
    return;
  }
  id.boot_id = disc::read_boot_id(*image);
  disc::Archive archive;
  if (!archive.open(*image, &ignored) || archive.key_word() != disc::kArchiveKeyWord) {
    id.kind = DiscKind::not_game_disc;
    return;
  }
  int number = 0;
  id.release = disc::find_release_by_boot_id(id.boot_id, &number);
  if (id.release == nullptr) {
    id.kind = DiscKind::unknown_release;
    return;
  }
  if (!disc::release_supported(*id.release)) {
    id.kind = DiscKind::unsupported_release;
    return;
  }
  const auto& entries = archive.entries();
  if (number == 1 && entries.size() > kDisc1MarkerEntry && entries[kDisc1MarkerEntry].sectors != 0) {
    id.kind = DiscKind::disc1;
  } else if (number == 2 && entries.size() > kDisc2MarkerEntry && entries[kDisc2MarkerEntry].sectors != 0) {
    id.kind = DiscKind::disc2;
  } else {
    id.kind = DiscKind::unknown_release;
  }
}

}  // namespace

std::string lower_extension(const fs::path& path) {
  std::string text = path_utf8(path.filename().extension());
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string normalized_path_text(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) absolute = path;
  return path_utf8(absolute.lexically_normal());
}

DiscIdentity identify_disc_image(const fs::path& path) {
  DiscIdentity id;
  if (path.empty()) return id;
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (ec || !fs::exists(status)) {
    id.kind = DiscKind::missing;
    return id;
  }
  if (fs::is_directory(status)) {
    id.kind = DiscKind::unusable;
    id.message = "That is a folder; choose the .cue file inside it.";
    return id;
  }
  const std::string extension = lower_extension(path);
  if (one_of(kArchiveExtensions, extension)) {
    id.kind = DiscKind::archive;
    return id;
  }
  if (one_of(kUnreadableExtensions, extension)) {
    id.kind = DiscKind::unreadable_format;
    id.message = extension;
    return id;
  }
  try {
    if (extension == ".cue") {
      // The same parser the CD image reader uses, so the two never disagree about the track file.
      const auto track = disc::read_cue_track_name(path);
      if (!track || track->empty()) {
        id.kind = DiscKind::unusable;
        id.message = "The .cue file names no track file.";
        return id;
      }
      if (!exists_here(disc::cue_track_path(path, *track))) {
        id.kind = DiscKind::unusable;
        id.message = "The .cue file needs \"" + *track + "\" in the same folder, and it is not there.";
        return id;
      }
    }
    identify_cd_image(path, id);
  } catch (const std::exception&) {
    // A reader that gives up on a damaged image by throwing (for example out of memory) makes the file
    // unusable, never a failed start.
    id.kind = DiscKind::unusable;
    id.message.clear();
    id.release = nullptr;
  }
  return id;
}

int disc_number_of_image(const fs::path& path, const disc::ReleaseInfo** release_out) {
  const DiscIdentity id = identify_disc_image(path);
  if (release_out != nullptr) *release_out = id.release;
  if (id.kind == DiscKind::disc1) return 1;
  if (id.kind == DiscKind::disc2) return 2;
  return 0;
}

}  // namespace kv::settings
