// Where the mods folder and the two memory-card files are, with defaults in the configuration folder.
#pragma once

#include <filesystem>
#include <string>

#include "settings/settings.h"

namespace kv::settings {

/// The `mods` value as a path, or "mods" in the configuration folder when absent or empty.
std::filesystem::path mods_folder(const Settings& store);

/// "memcard<n>.mcd" directly in the configuration folder.
std::filesystem::path default_memcard_path(int card);

/// Card n's file as UTF-8: the stored value ("none" and the empty value mean no card, given as ""), else the
/// default file for card 1 and no card for card 2.
std::string memcard_path(const Settings& store, int card);

}  // namespace kv::settings
