#include "game/ap/logic/joins.h"

#include "game/ap/logic/logic_hooks.h"

namespace kv::game::ap::logic {

// Stand-ins until this file's rules are written: each gives the no-seed answer.
bool ap_join_op(int /*character*/, std::int64_t /*word_offset*/, std::int64_t /*caller_offset*/) { return false; }
bool ap_member_leaves(int /*character*/, std::int64_t /*word_offset*/, std::int64_t /*caller_offset*/) { return false; }

}  // namespace kv::game::ap::logic
