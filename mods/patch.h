// Patch lines: the one syntax of every change a mod or a seed makes to the game's data, and its describers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::mods {

inline constexpr std::int32_t kPatchScript = 0;
inline constexpr std::int32_t kPatchItem = 1;
inline constexpr std::int32_t kPatchShop = 2;
inline constexpr std::int32_t kPatchEnemy = 3;

inline constexpr std::uint32_t kItemRecordSize = 48;
inline constexpr std::uint32_t kEnemyRecordSize = 92;

/// One parsed patch line.
struct PatchRecord {
  std::int32_t kind = kPatchScript;
  std::int32_t target = 0;
  std::uint32_t where = 0;
  std::uint32_t width = 4;
  std::uint32_t old = 0;
  std::uint32_t new_value = 0;  // "new" in the line's syntax
};

/// A parsed line with where it came from: "seed:N", "id/file.patch:N" or "file.patch:N"; source -1 for the seed.
struct SourcedPatch : PatchRecord {
  std::string location;
  std::int32_t source = -1;
};

/// A line the parser refused, as cut at its comment.
struct UnparsedPatchLine {
  std::string location;
  std::string text;
};

/// Cuts the line at its first '#'; true when anything but spaces, tabs and carriage returns is left.
bool strip_patch_comment(std::string& line);

/// Parses a stripped line; false when it is not understood (the record is then not to be used).
bool parse_patch_line(std::string_view line, PatchRecord& record);

/// Reads an item or enemy field reference (a name, OFF or OFF:W) into offset and width.
bool parse_patch_field(std::int32_t kind, std::string_view token, std::uint32_t& offset, std::uint32_t& width);

/// Strips and parses a line; appends it to `patches` (understood) or `unparsed` (when given). True when appended.
bool add_patch_line(std::string line, const std::string& location, std::int32_t source,
                    std::vector<SourcedPatch>& patches, std::vector<UnparsedPatchLine>* unparsed = nullptr);

/// What a record changes, e.g. "map 12 word 0x40", "enemy 7 dren", "item 5 +0x2:1".
std::string describe_patch(const PatchRecord& record);

/// A value as the record's kind shows it.
std::string describe_patch_value(const PatchRecord& record, std::uint32_t value);

/// "script", "item", "shop", "enemy", or "?".
const char* patch_kind_name(std::int32_t kind);

/// 0xff, 0xffff or 0xffffffff for widths 1, 2 and 4.
std::uint32_t patch_width_mask(std::uint32_t width);

/// The named field of an item or enemy record at exactly this offset and width, if any.
std::optional<std::string_view> patch_field_name(std::int32_t kind, std::uint32_t offset, std::uint32_t width);

}  // namespace kv::mods
