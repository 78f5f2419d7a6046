// The one-line texts that tell the player what is wrong with a chosen disc image, or that it is right.
#pragma once

#include <string>
#include <string_view>

#include "settings/disc_identity.h"

namespace kv::settings {

/// The status line for the Disc 1 field (slot 1, required) or the Disc 2 field (slot 2, optional). A disc of a
/// release whose address tables are missing is recognised, but its line says it does not play yet.
std::string disc_status_text(const DiscIdentity& identity, int slot);

/// The line saying the two discs are of different releases, or "" when there is nothing to say.
std::string disc2_mismatch_text(const DiscIdentity& disc1, const DiscIdentity& disc2);

/// The releases the system accepts, in words, from the release table's supported flags.
std::string release_names_text();

/// The releases the system plays today, in words: those of release_names_text whose images can be read by
/// address (disc::release_tables_present).
std::string playable_release_names_text();

/// Why a recognised disc of `release` does not play yet, or "" when it does: "The <adjective> release's address
/// tables are not included in this build, so Korvane can't play it yet. It plays <playable releases> today."
std::string release_not_playable_text(const disc::ReleaseInfo& release);

/// A boot id as a serial: '_' becomes '-', '.' goes, other bytes are upper-cased (ASCII).
std::string disc_serial_text(std::string_view boot_id);

}  // namespace kv::settings
