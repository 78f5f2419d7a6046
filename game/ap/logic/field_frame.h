// The field frame hook: the Archipelago upkeep of every field frame (goal flags, the DeathLink fall, the free-play
// steps, ambushes, gifts and notices). `ap_field_update` itself is declared with the hooks (logic_hooks.h).
#pragma once

namespace kv::game::field {
struct Field;
}

namespace kv::game::ap::logic {

/// Whether the running field is in free play: its walking state with the leader under the player's control.
bool field_free_play();
/// The same for a given field program (null: not in free play).
bool field_free_play(const kv::game::field::Field* field);
/// `ap_field_update` for a given field program (the hook passes the running one; null: no field program runs).
void ap_field_frame(kv::game::field::Field* field);

}  // namespace kv::game::ap::logic
