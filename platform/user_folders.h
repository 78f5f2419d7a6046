// The user's home, documents and downloads folders: XDG user folders on Linux, the user profile on Windows.
#pragma once

#include <filesystem>
#include <string_view>

namespace kv::platform {

/// The user's home folder (HOME; USERPROFILE on Windows), or an empty path when it is not set.
[[nodiscard]] std::filesystem::path user_home_folder();

/// The user's documents folder: XDG_DOCUMENTS_DIR from the environment or from user-dirs.dirs in the XDG
/// configuration folder, else "Documents" in the home folder; empty when no home folder is known.
[[nodiscard]] std::filesystem::path user_documents_folder();

/// The user's downloads folder: XDG_DOWNLOAD_DIR from the environment or from user-dirs.dirs in the XDG
/// configuration folder, else "Downloads" in the home folder; empty when no home folder is known.
[[nodiscard]] std::filesystem::path user_downloads_folder();

/// The value of `key` (such as "XDG_DOWNLOAD_DIR") in the text of a user-dirs.dirs file, with a leading "$HOME"
/// replaced by `home`; empty when the file does not set it or sets a relative path. A later line wins.
[[nodiscard]] std::filesystem::path parse_user_dirs(std::string_view text, std::string_view key,
                                                    const std::filesystem::path& home);

/// parse_user_dirs for XDG_DOCUMENTS_DIR.
[[nodiscard]] std::filesystem::path parse_user_dirs_documents(std::string_view text, const std::filesystem::path& home);

}  // namespace kv::platform
