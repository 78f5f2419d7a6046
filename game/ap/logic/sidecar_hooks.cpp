#include "game/ap/logic/sidecar_hooks.h"

#include "game/ap/logic/logic_hooks.h"

namespace kv::game::ap::logic {

// Stand-ins until this file's rules are written: each gives the no-seed answer.
bool verify_save(const std::string& /*card_path*/, int /*file_slot*/, std::span<const std::uint8_t> /*block*/, int /*size*/) { return true; }
void load_sidecar(const std::string& /*card_path*/, int /*file_slot*/) {  }
void save_sidecar(const std::string& /*card_path*/, int /*file_slot*/, std::span<const std::uint8_t> /*block*/, int /*size*/) {  }

}  // namespace kv::game::ap::logic
