#include "game/ap/logic/party_slots.h"

#include "game/ap/logic/logic_hooks.h"

namespace kv::game::ap::logic {

// Stand-ins until this file's rules are written: each gives the no-seed answer.
bool ap_flag112_kept(int /*n*/) { return false; }

}  // namespace kv::game::ap::logic
