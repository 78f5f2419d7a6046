// The load-order text of the settings and plain-language explanations of patch conflicts, for the setup program.
#include "mods/order_text.h"

namespace kv::mods {

// Writes the ids in load order, separated by commas, with '-' before a disabled one: an enabled
// "b" followed by a disabled "a" gives "b,-a". Entries whose index doesn't name a package in the
// catalog are left out. The comma depends on the text so far and not on the loop position, so a
// skipped first entry leaves no stray comma.
std::string mod_order_text(const Catalog& catalog, const std::vector<OrderEntry>& order) {
  std::string text;
  for (const OrderEntry& o : order) {
    if (o.index < 0 || static_cast<std::size_t>(o.index) >= catalog.packages.size()) continue;
    if (!text.empty()) text += ",";
    if (!o.enabled) text += "-";
    text += catalog.packages[static_cast<std::size_t>(o.index)].id;
  }
  return text;
}

std::string explain_mod_conflict(const PatchConflict& c, const std::vector<SourcedPatch>& records,
                                 const std::function<std::string(std::int32_t)>& name) {
  // A conflict refers to its records by index, so it must be used with the list it was made from.
  // An index outside the list gives an empty text, and name is not called.
  if (c.earlier >= records.size() || c.later >= records.size()) return {};
  const SourcedPatch& e = records[c.earlier];
  const SourcedPatch& l = records[c.later];
  const std::string A = name(e.source);
  const std::string B = name(l.source);
  // Describes the earlier record's place only. The overlap case describes the later one as well,
  // because there the two places can differ.
  const std::string T = describe_patch(e);
  switch (c.kind) {
    case kConflictSameChange:
      return A + " and " + B + " make the same change to " + T + " (to " + describe_patch_value(e, e.new_value) + ").";
    case kConflictBuildsOn:
      // Shows the chain of results: the earlier record's new value, then the later one's.
      return B + " builds on " + A + "'s change to " + T + " (" + describe_patch_value(e, e.new_value) + " -> " +
             describe_patch_value(l, l.new_value) + "): both apply.";
    case kConflictOverridden:
      return A + " and " + B + " both change " + T + ": " + A + " to " + describe_patch_value(e, e.new_value) + ", " +
             B + " to " + describe_patch_value(l, l.new_value) + ". " + B +
             " is later in the load order, so its change is used and " + A + "'s is not. Move " + A + " below " + B +
             " to use its change instead.";
    case kConflictDifferentExpected:
      // The expected old values are shown here instead of the new ones, because they are what sets
      // these two lines apart.
      return A + " and " + B + " both change " + T + ", but were written for different values (" + A + " expects " +
             describe_patch_value(e, e.old) + ", " + B + " expects " + describe_patch_value(l, l.old) +
             "). At most one of them matches the disc; if " + A + "'s line applies, " + B + "'s is skipped.";
    case kConflictOverlap:
      return A + " changes " + T + " and " + B + " changes " + describe_patch(l) + ", which overlap. " + A +
             "'s line applies first, so " + B + "'s is most likely skipped.";
    case kConflictSeedToo:
      return "The Archipelago seed changes " + T + " too; the seed wins, so " + B + "'s line (" + l.location +
             ") is skipped.";
    case kConflictSameSource:
      return "Two lines of " + A + " change " + T + " (" + e.location + " and " + l.location +
             "); only the first applies.";
    // An unknown kind gives an empty text, so a new conflict kind needs its own case here to be
    // explained.
    default:
      return {};
  }
}

}  // namespace kv::mods
