// The one-line texts that tell the player what is wrong with a chosen disc image, or that it is right.
#include "settings/disc_status.h"

#include <vector>

#include "disc/region_map.h"

namespace kv::settings {
namespace {

// Turns an identified disc image into one line of English for the player. disc_status_text chooses
// the sentence by the identity's kind, and the slot decides whether a recognised disc is in the
// right place. Where a sentence says which releases play, the list is built afresh from the
// release table, so it follows the supported flags and the address tables present. The identities
// come from the caller; no image is opened here.
std::string serial_suffix(const DiscIdentity& id) {
  return id.boot_id.empty() ? std::string() : " (" + disc_serial_text(id.boot_id) + ")";
}

std::string adjective(const DiscIdentity& id) {
  return id.release != nullptr ? std::string(id.release->adjective) : std::string("unknown");
}

// These two kinds are set only after the release was found, supported and confirmed by its marker
// entry.
bool is_disc(const DiscIdentity& id) { return id.kind == DiscKind::disc1 || id.kind == DiscKind::disc2; }

}  // namespace

// Makes a serial from a boot file name: "abcd_123.45" becomes "ABCD-12345". The underscore turns
// into a hyphen, dots vanish and ASCII letters are raised.
std::string disc_serial_text(std::string_view boot_id) {
  std::string out;
  out.reserve(boot_id.size());
  for (char c : boot_id) {
    if (c == '_') {
      out.push_back('-');
    } else if (c != '.') {
      out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    }
  }
  return out;
}

namespace {

// The release entries of the rows whose supported flag is set (the flag itself: a release let in only by
// KV_REGION_TRY is not one the system plays) and, when asked, whose images can be read by address.
std::string release_list_text(bool playable_only) {
  std::vector<std::string> entries;
  for (const disc::ReleaseInfo& row : disc::release_table()) {
    if (!row.supported) continue;
    if (playable_only && !disc::release_tables_present(row.index)) continue;
    entries.push_back(std::string(row.adjective) + " (" + disc_serial_text(row.disc1_boot_id) + " / " +
                      disc_serial_text(row.disc2_boot_id) + ")");
  }
  std::string text = "the ";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Two entries read "the A and B releases", three "the A, B and C releases"; a single one takes
    // the singular below.
    if (i > 0) text += i + 1 == entries.size() ? " and " : ", ";
    text += entries[i];
  }
  text += entries.size() == 1 ? " release" : " releases";
  return text;
}

// The line of a recognised disc: "OK", or why its release does not play yet.
std::string recognised_text(const DiscIdentity& id, int number) {
  const std::string head = "Disc " + std::to_string(number) + ", " + adjective(id) + " release";
  if (id.release != nullptr) {
    // An empty reason means playable, so only a non-empty one replaces the "OK".
    const std::string why = release_not_playable_text(*id.release);
    if (!why.empty()) return head + ": recognised, but not playable. " + why;
  }
  return head + ": OK";
}

}  // namespace

std::string release_names_text() { return release_list_text(false); }

std::string playable_release_names_text() { return release_list_text(true); }

// The empty result is a signal that recognised_text tests, so a release whose tables are present
// must give no text at all.
std::string release_not_playable_text(const disc::ReleaseInfo& release) {
  if (disc::release_tables_present(release.index)) return {};
  return "The " + std::string(release.adjective) +
         " release's address tables are not included in this build, so Korvane can't play it yet. It plays " +
         playable_release_names_text() + " today.";
}

std::string disc_status_text(const DiscIdentity& id, int slot) {
  // Empty when no boot id was read, so the sentences below then simply lose their brackets.
  const std::string suffix = serial_suffix(id);
  switch (id.kind) {
    case DiscKind::none:
      return slot == 1 ? "No disc chosen yet." : "Not chosen (optional).";
    case DiscKind::missing:
      return "File not found. Was it moved or renamed?";
    case DiscKind::archive:
      return "This is a compressed archive. Extract (unzip) it first, then choose the .cue file inside.";
    case DiscKind::unreadable_format:
      // For this kind the message holds just the lowered extension, such as ".chd", not a
      // sentence.
      return "The game can't read " + id.message + " images yet. Convert it to .cue / .bin first.";
    case DiscKind::unusable:
      // The message is empty when the image could not be opened or its reader threw, so those
      // cases need the general text.
      return !id.message.empty() ? id.message : "Not a CD image the game can read (use .cue / .bin, .iso or .img).";
    case DiscKind::not_game_disc:
      return "Not a Aruvell disc image" + suffix + ".";
    case DiscKind::unknown_release:
      return "Aruvell, but a release Korvane doesn't know" + suffix + ". It plays " + playable_release_names_text() +
             ".";
    case DiscKind::unsupported_release:
      return "Aruvell, " + adjective(id) + " release" + suffix + ": not supported yet. Korvane plays " +
             playable_release_names_text() + ".";
    case DiscKind::disc1:
      return slot == 1 ? recognised_text(id, 1) : "That is Disc 1. Please choose Disc 2 here.";
    case DiscKind::disc2:
      return slot == 2 ? recognised_text(id, 2) : "That is Disc 2. Please choose Disc 1 here.";
  }
  // Reached only by a value outside the enumerators; each named kind returns above.
  return {};
}

// Speaks up only when both images are recognised discs; otherwise it returns empty text, and
// disc_status_text already explains what is wrong with either one.
std::string disc2_mismatch_text(const DiscIdentity& disc1, const DiscIdentity& disc2) {
  if (!is_disc(disc1) || !is_disc(disc2) || disc1.release == nullptr || disc2.release == nullptr ||
      disc1.release->index == disc2.release->index) {
    return {};
  }
  return "Disc 2 is the " + std::string(disc2.release->adjective) + " release and Disc 1 the " +
         std::string(disc1.release->adjective) + " one. Both discs must be the same release.";
}

}  // namespace kv::settings
