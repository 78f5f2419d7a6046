// Finding disc images in the "discs" folders and choosing Disc 1 and the Disc 2 that belongs with it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kv::settings {

/// The Disc 1 and Disc 2 images a search found, as normalised absolute UTF-8 paths; "" for none.
struct FoundDiscs {
  std::string disc1;
  std::string disc2;
};

/// Path order: root name, then root directory present (absent first), then each name as UTF-16 code units.
bool path_order_less(const std::filesystem::path& a, const std::filesystem::path& b);

/// "discs" beside the running program (when SDL names its folder), then "discs" in the configuration folder
/// unless it is lexically the same folder.
std::vector<std::filesystem::path> disc_search_folders(const std::filesystem::path& config);

/// The same with the program's folder given (empty for none).
std::vector<std::filesystem::path> disc_search_folders(const std::filesystem::path& config,
                                                       const std::filesystem::path& program_folder);

/// The folder's .cue sheets, then its .bin/.img/.iso images that no cue sheet of the same name stands for,
/// each group in path order. A folder that cannot be opened gives none; an error while listing one that did
/// open is thrown as std::filesystem::filesystem_error.
std::vector<std::filesystem::path> collect_image_candidates(const std::filesystem::path& folder);

/// Walks each search folder and its direct sub-folders: the first Disc 1 found, and the first Disc 2 of its
/// release (or, without a Disc 1, the first Disc 2).
FoundDiscs pick_discs(const std::vector<std::filesystem::path>& folders);

/// The first Disc 2 of the same release in the Disc 1's folder, then in the sibling folder whose name has
/// its last "1" turned into "2"; "" when there is none.
std::string find_disc2_beside(const std::filesystem::path& disc1);

}  // namespace kv::settings
