#include "game/ap/logic/hub.h"

#include "game/ap/logic/logic_hooks.h"

namespace kv::game::ap::logic {

// Stand-ins until this file's rules are written: each gives the no-seed answer.
bool hub_ask_choice(kv::game::field::ScriptCtx& /*ctx*/) { return false; }
bool hub_disc_switch() { return false; }
bool hub_party_change(int /*join_flag*/, int /*character*/) { return false; }
bool hub_read_flag(int /*n*/, std::int32_t& /*value*/) { return false; }
bool hub_read_globals(int /*offset*/, int /*width*/, std::int64_t /*address*/, std::int32_t& /*value*/) { return false; }
bool hub_store_flag(int /*n*/, std::int32_t /*value*/) { return false; }
bool hub_store_globals(int /*offset*/, int /*width*/, std::int32_t /*value*/, std::int64_t /*address*/, std::int64_t /*word_offset*/) { return false; }

}  // namespace kv::game::ap::logic
