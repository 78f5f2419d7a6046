#include "game/ap/logic/doors.h"

#include "game/ap/logic/logic_hooks.h"

namespace kv::game::ap::logic {

// Stand-ins until this file's rules are written: each gives the no-seed answer.
bool ap_door_hooked(std::int64_t /*code_offset*/) { return false; }
bool ap_door_result() { return false; }
bool ap_door_transfer(std::int64_t /*word_offset*/, std::span<const std::int32_t> /*args*/) { return false; }
bool ap_door_triggered(std::int64_t /*code_offset*/) { return false; }
void ap_doors_on_map_load(int /*map*/, std::span<std::uint8_t> /*script_block*/) {  }
HarbourOption ap_harbour_option(int /*choice*/) { return {}; }
std::uint8_t ap_harbour_sail_door(int /*index*/) { return 0; }
std::span<const std::uint8_t> harbour_ask(int /*index*/, std::span<const std::uint8_t> /*raw_text*/) { return {}; }
std::int32_t harbour_options(std::int32_t /*v*/, std::int32_t next) { return next; }
void harbour_voyage_start(std::array<std::int32_t, 7>& out) { out.fill(0); }

}  // namespace kv::game::ap::logic
