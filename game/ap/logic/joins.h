// Joins, loans and absences: the script VM's join and leave hooks under a seed, the join of received members at
// free play, slots borrowed from set-aside members, loans from the bench and the story windows that end them.
#pragma once

#include <cstddef>
#include <string>

namespace kv::game::ap::logic {

/// Lets at most one waiting received member join (party, bench or a reserve slot); returns the notice text of
/// that join or drop, empty when nobody joined.
std::string join_waiting_characters();
/// Ends loans, borrowed slots and members for a while that no story window needs any more, and queues set-aside
/// received members whom no split keeps away. Nothing without a seed, without the open rules or in a Private Action.
void end_party_windows();
/// Ends loan `index` of `lent`: the member's records go back to his bench place. Returns the party slot he left
/// (the caller empties it), or -1 when he stays in the party or is not in it any more.
int end_loan(std::size_t index, const char* reason);
/// Gives borrowed slot `index` of `stash` back to its owner. When neither the borrower nor a free slot can make
/// room, the entry stays for a later try and nothing is overwritten.
void return_borrowed_slot(std::size_t index, const char* reason);
/// Records the first set-aside slot as borrowed by `member` and returns it (-1 when none); the caller fills it.
int borrow_slot(int member);
/// The free-play party upkeep as one operation; returns the join notice text (empty without a seed).
std::string ap_party_upkeep();
/// Moves the members of `ApState::bench_on_start` who stand in no party slot to the bench, then empties the list.
void bench_members_on_start();

}  // namespace kv::game::ap::logic
