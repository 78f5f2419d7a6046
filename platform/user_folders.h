// The user's home, documents and downloads folders, as SDL names them.
#pragma once

#include <filesystem>

namespace kv::platform {

/// The user's home folder (SDL's), or an empty path when SDL knows none.
[[nodiscard]] std::filesystem::path user_home_folder();

/// The user's documents folder (SDL's); when SDL knows none, "Documents" in the home folder; empty when no home
/// folder is known either.
[[nodiscard]] std::filesystem::path user_documents_folder();

/// The user's downloads folder (SDL's); when SDL knows none, "Downloads" in the home folder; empty when no home
/// folder is known either.
[[nodiscard]] std::filesystem::path user_downloads_folder();

}  // namespace kv::platform
