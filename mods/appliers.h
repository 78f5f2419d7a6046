// The patch appliers: where patch lines change the game's data as it is loaded, each line only on a match.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "mods/loaded_mods.h"

namespace kv::mods {

/// Patches a map's script block in place; returns the number of words written.
std::int32_t apply_script_patches(std::int32_t map, std::vector<std::uint8_t>& block);

/// Patches a block of 48-byte item records (item 1 first) in place; returns the number of lines written.
std::int32_t apply_item_patches(std::uint8_t* records, std::size_t size);

/// The shop's stock after its patch lines: 16-bit little-endian ids followed by a 16-bit 0.
std::vector<std::uint8_t> apply_shop_patches(std::int32_t shop, const std::uint16_t* items);

/// The enemy record to use: the caller's own when no line names the enemy, else a patched copy valid until
/// the next call.
const std::uint8_t* apply_enemy_patches(std::uint16_t enemy, const std::uint8_t* record);

/// Reports an overridden or duplicate entry once and returns true; false (no report) otherwise.
bool report_patch_skipped(const LoadedPatch& patch);

/// The once-per-run report that an entry was applied.
void log_patch_applied(const LoadedPatch& patch, const std::string& description);

/// The once-per-run report that an entry found another value than it expected.
void report_old_value_mismatch(const LoadedPatch& patch, const std::string& description, std::uint32_t found);

/// Replaces the release mapping of script byte offsets (-1: no counterpart) for tests; null restores the
/// disc's own per-release offset maps.
void set_script_offset_mapper(std::function<std::int64_t(std::int32_t map, std::int64_t offset)> mapper);

}  // namespace kv::mods
