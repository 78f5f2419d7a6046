#include "game/ap/logic/field_frame.h"

#include "game/ap/logic/logic_hooks.h"

namespace kv::game::ap::logic {

// Stand-ins until this file's rules are written: each gives the no-seed answer.
void ap_field_update() {  }

}  // namespace kv::game::ap::logic
