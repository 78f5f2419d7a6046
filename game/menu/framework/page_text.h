// The text the menu pages draw: the text modes, the records and lists of the page text tables, and the row step
// and strings the pages share.
#pragma once

#include <cstddef>

namespace kv::game::menu {

// ---- Text modes (a text sprite's colour mode) ----
inline constexpr int kModeNormal = 1;
inline constexpr int kModeLabel = 2;
inline constexpr int kModeOn = 3;
inline constexpr int kModeDim = 4;
inline constexpr int kModeText = 6;

// ---- Text tables ----
/// The two records of a text table: its strings and its glyphs.
inline constexpr int kEntryStrings = 0;
inline constexpr int kEntryGlyphs = 1;
/// List 0 of a page's table: string c + kNameStringBase is character c's name, string kCountSeparator the
/// count separator.
inline constexpr int kListNames = 0;
inline constexpr int kNameStringBase = 24;
inline constexpr int kCountSeparator = 15;
/// List 3 of the second text table: the item names, with the count separator at string 15.
inline constexpr int kListItemNames = 3;
inline constexpr int kCountSeparatorString = 15;

/// The height of a list row.
inline constexpr int kRowStep = 14;
/// Console texts are taken up to this many characters (the text builder holds 255).
inline constexpr std::size_t kTextMax = 127;

}  // namespace kv::game::menu
