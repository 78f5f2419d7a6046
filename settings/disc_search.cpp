// Finding disc images in the "discs" folders and choosing Disc 1 and the Disc 2 that belongs with it.
#include "settings/disc_search.h"

#include <algorithm>
#include <system_error>

#include "runtime/base/text_convert.h"
#include "settings/child_programs.h"
#include "settings/config_paths.h"
#include "settings/disc_identity.h"

namespace kv::settings {
namespace {

namespace fs = std::filesystem;

// A name as UTF-16 code units, so names order the same on every platform; bytes that are not UTF-8 are
// taken one unit each.
std::u16string units_of(const fs::path& element) {
  const std::string text = path_utf8(element);
  std::u16string units;
  if (runtime::utf8_to_utf16(text, units)) return units;
  // The failed conversion may have left units behind; they must go before the bytes are added.
  units.clear();
  for (unsigned char c : text) units.push_back(static_cast<char16_t>(c));
  return units;
}

// The error_code overload keeps an unreadable entry from throwing; it counts as no folder.
bool is_folder(const fs::path& path) {
  if (path.empty()) return false;
  std::error_code ec;
  return fs::is_directory(path, ec) && !ec;
}

// The direct sub-folders (links to folders included), in path order.
std::vector<fs::path> sub_folders(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  // The error code covers only the opening above. The increment has none, so a listing that fails
  // midway throws filesystem_error.
  for (; it != fs::directory_iterator(); ++it) {
    if (is_folder(it->path())) out.push_back(it->path());
  }
  // Directory order is unspecified, so without the sort the "first" disc that pick_discs takes
  // could differ between systems.
  std::sort(out.begin(), out.end(), path_order_less);
  return out;
}

// A Disc 2 image seen during the walk, kept with its release until it is known which Disc 1 it has
// to match.
struct Disc2Candidate {
  std::string path;
  const disc::ReleaseInfo* release;
};

}  // namespace

// Compares name by name, not as one string: "a/x" comes before "a b/x" because "a" is shorter than
// "a b", whereas plain text would put the space before the slash. Units compare by value, so
// "Disc10" comes before "Disc2" and "Z" before "a".
bool path_order_less(const fs::path& a, const fs::path& b) {
  const std::u16string ra = units_of(a.root_name());
  const std::u16string rb = units_of(b.root_name());
  if (ra != rb) return ra < rb;
  if (a.has_root_directory() != b.has_root_directory()) return !a.has_root_directory();
  const fs::path rel_a = a.relative_path();
  const fs::path rel_b = b.relative_path();
  auto ia = rel_a.begin();
  auto ib = rel_b.begin();
  for (; ia != rel_a.end() && ib != rel_b.end(); ++ia, ++ib) {
    const std::u16string ea = units_of(*ia);
    const std::u16string eb = units_of(*ib);
    if (ea != eb) return ea < eb;
  }
  // With all shared names equal, the shorter path comes first. Equal paths give false, which
  // std::sort needs from its comparison.
  return ia == rel_a.end() && ib != rel_b.end();
}

std::vector<fs::path> disc_search_folders(const fs::path& config) {
  return disc_search_folders(config, program_folder());
}

std::vector<fs::path> disc_search_folders(const fs::path& config, const fs::path& program) {
  std::vector<fs::path> folders;
  if (!program.empty()) folders.push_back(program / "discs");
  const fs::path beside_config = config / "discs";
  // The emptiness test must come first, since front() needs an element. The comparison is of
  // spelling only: a link to the same folder counts as a different one.
  if (folders.empty() || folders.front().lexically_normal() != beside_config.lexically_normal()) {
    folders.push_back(beside_config);
  }
  return folders;
}

std::vector<fs::path> collect_image_candidates(const fs::path& folder) {
  std::vector<fs::path> cues;
  std::vector<fs::path> images;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return {};
  for (; it != fs::directory_iterator(); ++it) {
    const fs::path& path = it->path();
    std::error_code status_ec;
    // Links are followed, and an entry whose status can't be read is skipped without ending the
    // listing.
    if (!fs::is_regular_file(path, status_ec) || status_ec) continue;
    const std::string extension = lower_extension(path);
    if (extension == ".cue") {
      cues.push_back(path);
    } else if (extension == ".bin" || extension == ".img" || extension == ".iso") {
      images.push_back(path);
    }
  }
  std::sort(cues.begin(), cues.end(), path_order_less);
  std::sort(images.begin(), images.end(), path_order_less);
  std::vector<fs::path> out = cues;
  for (const fs::path& image : images) {
    // A cue sheet of the same name stands for its track file.
    fs::path as_cue = image;
    // "game.bin" is dropped when "game.cue" is listed, but "game (Track 1).bin" turns into "game
    // (Track 1).cue" and stays a candidate unless that sheet exists too.
    as_cue.replace_extension(".cue");
    if (std::find(cues.begin(), cues.end(), as_cue) == cues.end()) out.push_back(image);
  }
  return out;
}

// Works in two steps: the walk keeps the first Disc 1 and every Disc 2, and only then is Disc 2
// chosen, because the matching Disc 1 may lie in a later folder than its Disc 2.
FoundDiscs pick_discs(const std::vector<fs::path>& folders) {
  FoundDiscs found;
  const disc::ReleaseInfo* disc1_release = nullptr;
  std::vector<Disc2Candidate> disc2s;
  const auto visit = [&](const fs::path& folder) {
    for (const fs::path& candidate : collect_image_candidates(folder)) {
      const disc::ReleaseInfo* release = nullptr;
      const int number = disc_number_of_image(candidate, &release);
      if (number == 1 && found.disc1.empty()) {
        found.disc1 = normalized_path_text(candidate);
        disc1_release = release;
      } else if (number == 2) {
        disc2s.push_back({normalized_path_text(candidate), release});
      }
    }
  };
  for (const fs::path& folder : folders) {
    // A search folder need not exist; a missing one is passed over here, before it is listed.
    if (!is_folder(folder)) continue;
    visit(folder);
    for (const fs::path& sub : sub_folders(folder)) visit(sub);
  }
  if (!disc2s.empty()) {
    if (found.disc1.empty()) {
      found.disc2 = disc2s.front().path;
    } else {
      for (const Disc2Candidate& candidate : disc2s) {
        // Releases are compared by address, so both pointers must come from the same table. When
        // no candidate matches, disc2 stays empty and no disc of another release is offered.
        if (candidate.release == disc1_release) {
          found.disc2 = candidate.path;
          break;
        }
      }
    }
  }
  return found;
}

std::string find_disc2_beside(const fs::path& disc1) {
  std::vector<fs::path> folders;
  const fs::path own = disc1.parent_path();
  folders.push_back(own);
  std::string name = own.empty() ? std::string() : path_utf8(own.filename());
  // Only the last "1" changes: "Game 1 Disc 1" leads to "Game 1 Disc 2". A name without a "1" adds
  // no sibling folder.
  const std::size_t one = name.rfind('1');
  if (one != std::string::npos) {
    name[one] = '2';
    folders.push_back(own.parent_path() / utf8_path(name));
  }
  const disc::ReleaseInfo* release = nullptr;
  // Only the release matters here, so the returned disc number is dropped.
  disc_number_of_image(disc1, &release);
  for (const fs::path& folder : folders) {
    if (!is_folder(folder)) continue;
    for (const fs::path& candidate : collect_image_candidates(folder)) {
      const disc::ReleaseInfo* candidate_release = nullptr;
      if (disc_number_of_image(candidate, &candidate_release) != 2) continue;
      // When Disc 1's release could not be told, there is nothing to match and the first Disc 2 of
      // any release is taken.
      if (release == nullptr || candidate_release == release) return normalized_path_text(candidate);
    }
  }
  return {};
}

}  // namespace kv::settings
