// New Game under a seed: the fresh progress, the starting member picked on the New Game screens, the hub's New
// Game state and the one-time start hand-out at the first free play.
#pragma once

namespace kv::game::ap::logic {

/// The non-hero starting member (1-12) while a seed is active, else 0.
int ap_starting_member();
/// The seed's start at free play, once per progress record: the starting member, items, Dren and flags.
void ap_give_start();

}  // namespace kv::game::ap::logic
