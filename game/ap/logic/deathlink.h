// DeathLink: a received DeathLink dropped or waiting by program and story state, the party's fall in battle, the
// DeathLink a game over sends, and the program switches that drop one that can no longer apply.
#pragma once

#include <string_view>

namespace kv::game::ap::logic {

/// A DeathLink arrived from `source` ("someone" when empty) with its cause text: dropped on the title, in the
/// credits and in the ending, else left pending for the field or the battle.
void ap_deathlink_received(std::string_view source, std::string_view cause);
/// The program runner's report before a program runs: 0 title, 1 field (and the rest), 2 battle, 3 credits.
void ap_program_switched(int kind);

}  // namespace kv::game::ap::logic
