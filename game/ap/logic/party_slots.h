// Party slots, the hero slot and the bench: the member words of the eight party slots, the open party rules and
// the members they keep or allow, the story windows that keep members away or need them, bench joins, the kept
// arrangement of the hero slot, the party text of log lines and the rule that keeps script flag 112 set while
// Soline was received.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "game/ap/logic/ap_state.h"

namespace kv::game::ap::logic {

/// Member mask of a window that has the whole party set aside or split (bit m-1 per member m).
inline constexpr std::uint16_t kWholePartyMask = 0x0FFF;
/// Byte of the game header that holds the Formation leader's slot 0-3.
inline constexpr std::size_t kFormationLeaderByte = 65;

/// A story window of the party rules: when it is open (`window`), whom the story keeps away and whom it needs.
struct PartyWindow {
  StoryWindow window;
  std::uint16_t away = 0;    // bit m-1 per member m kept away; kWholePartyMask: the whole party
  std::uint16_t needed = 0;  // bit m-1 per member m the window needs in the party
  const char* name = "";     // the window's name in messages
};

/// The 18 story windows in table order.
std::span<const PartyWindow> party_windows();

// ---- Party records of the field ----

/// Whether the field has the status records of all eight party slots.
bool field_has_status_records();
/// Whether the field has the status and the stats records of all eight party slots.
bool field_has_party_records();
/// Party slot 0-7's status record in the field (check `field_has_status_records` first).
std::span<std::uint8_t> slot_status(int slot);
/// Party slot 0-7's stats record in the field (check `field_has_party_records` first).
std::span<std::uint8_t> slot_stats(int slot);

// ---- Members and slots ----

/// The member word of party slot 0-7 (member, negated member set aside, 0 empty); 0 without status records.
int member_word(int slot);
/// The first slot 0-7 whose member word is the member or its negation, else -1 (also for member 0: nobody).
int member_slot(int member);
/// Whether some party slot is empty (member word 0).
bool party_has_free_slot();
/// The hero of the running game: 1 (Taven) when script flag 1 is set, else 2 (Mirra).
int hero_member();
/// The starting member when it is 1-12 and not the hero, else 0.
int non_hero_starting_member();
/// Whether the open party rules are in force for these seed and progress values.
bool open_party_rules(bool open, std::int32_t fixed, std::int32_t settled);
/// A seed is active and `open_party_rules` holds for it.
bool open_rules_now();
/// Received, or the non-hero starting member.
bool member_received(int member);
/// A member the open rules allow in the party.
bool member_allowed(int member);
/// The slot's member borrows a stashed slot.
bool slot_member_is_borrower(int slot);
/// A slot whose set-aside member the rules may overwrite, else -1.
int takeable_reserve_slot();
/// Brings the member's slot to the given slot by a swap; nothing when the member stands in no slot.
void move_member_to_slot(int member, int slot);

// ---- Story windows ----

/// The first open window that keeps the member away (0: the whole party), or null.
const PartyWindow* window_keeping_away(int member);
/// The first open window that needs the member, or null.
const PartyWindow* window_needing(int member);
/// The name of `window_keeping_away` under the open rules; empty otherwise.
std::string ap_away_window_name(int member);
/// The name of `window_needing` under the open rules; empty otherwise.
std::string ap_needed_window_name(int member);
/// Script flag 2, 4 or 746 is set.
bool private_action_now();
/// The story has the party set aside or split now.
bool party_split_now();

// ---- Texts ----

/// The party and the bench for log lines ("nobody" for an empty party without a bench).
std::string party_text();

// ---- The hero slot ----

/// The hero-slot rule applies: a seed is active, open world or hub, and a non-hero starting member.
bool hero_slot_rule_on();
/// Remembers who stands in slot 0 and who leads (logged with the reason when it changed).
void keep_hero_slot_order(const char* reason);
/// Puts the kept arrangement back (slot 0 and the Formation leader) unless the party is split.
void restore_hero_slot();
/// The sidecar hooks' name for `hero_slot_rule_on`.
bool hero_slot_swapped();
/// The sidecar hooks' name for `keep_hero_slot_order`.
void hero_slot_restore(const char* reason);
/// The non-hero starting member has just joined (or was found in the party): slot 0, the lead, the kept order.
void starting_member_joined(int member);

// ---- The bench ----

/// The member takes a free bench place with his starting data; false when he may not or no place is free.
bool bench_join(int member);

// ---- Soline and script flag 112 ----

/// Sets script flag 112 for a received Soline.
void soline_received();
/// Keeps flag 112 set against a script's clear: true when the clear must become a set.
bool ap_flag112_kept(int n);

}  // namespace kv::game::ap::logic
