// Location checks and the goal: the one operation that marks a location checked and tells the server, the check
// sources of the script, the battle and the debug console, placeholder gives, and the goal encounters.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kv::game::ap::logic {

/// Marks the seed's location checked and queues it on a connected link; true when the id is a location of the
/// seed (also when it was checked before, then nothing else happens). `announce` pushes a "Sent ..." notice for
/// another player's item.
bool send_check(std::int64_t id, bool announce = true);
/// The debug console's check: `send_check` with announce, and the location's own item queued as found (as
/// `check_location` does); true when the id is a location of the seed.
bool console_check(std::int64_t id);
/// Turns a placeholder value of the seed's location `index` into its item or its check (once per vblank).
void use_placeholder(std::int64_t value, std::size_t index);
/// Moves the deferred chest and gift messages to the notice queue.
void flush_deferred_messages();
/// Checks the killer-move locations whose use counts are reached; returns how many were sent.
int check_killer_moves();
/// The end of a battle: boss checks, the final boss, the goal encounters.
void ap_battle_ended(int encounter, int outcome);
/// Flags the goal when every encounter of goal.all is won.
void check_goal_all();
/// Whether the encounter is in the won goal list.
bool encounter_won(std::int32_t encounter);
/// `encounter_won` under the name the hub uses.
bool ap_encounter_won(std::int32_t encounter);

}  // namespace kv::game::ap::logic
