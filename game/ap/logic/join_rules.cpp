#include "game/ap/logic/join_rules.h"

#include "game/ap/logic/logic_hooks.h"

namespace kv::game::ap::logic {

// Stand-ins until this file's rules are written: each gives the no-seed answer.
void ap_member_joined(int /*slot*/) {  }

}  // namespace kv::game::ap::logic
