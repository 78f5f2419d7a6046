#include "game/ap/logic/new_game.h"

#include "game/ap/logic/logic_hooks.h"

namespace kv::game::ap::logic {

// Stand-ins until this file's rules are written: each gives the no-seed answer.
int ap_difficulty() { return -1; }
void ap_new_game() {  }
void ap_set_starting_character(int /*member*/) {  }
void ap_starting_candidates(std::vector<int>& out) { out.clear(); }
int ap_starting_character() { return 0; }
int ap_story_route() { return 0; }
void hub_new_game(std::span<std::uint8_t> /*state_block*/, bool /*start_map_given*/) {  }

}  // namespace kv::game::ap::logic
