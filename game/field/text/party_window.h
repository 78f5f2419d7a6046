// The party window of field states 15 and 16: the equipment check after a battle or a menu, and the stat
// windows of the members whose equipment changed.
#pragma once

namespace kv::game::field {

struct Field;

/// Acts only while the context's party_window_request is set, and clears it; recomputes the party equipment
/// flags. True when the party window opens (a member's equipment changed).
bool party_window_check(Field& field);
/// Field state 15: the open window's frame; moves on to state 16.
void party_window_step(Field& field);
/// Field state 16: closes the window; control goes back to the leader's slot and the state to 0.
void party_window_close(Field& field);
/// Clears the party window state, its panels and the party equipment flags.
void party_window_reset();
/// Drops the party window's pending data before a map load.
void party_window_drop_pending();
/// Deletes the party window's text panels (field teardown).
void party_window_panels_destroy();

}  // namespace kv::game::field
