#include "game/ap/logic/seed_apply.h"

#include <utility>

#include "game/ap/logic/ap_state.h"
#include "game/ap/logic/logic_hooks.h"

namespace kv::game::ap::logic {

// A first form: the seed moves in and the state turns active; the tables, overrides and log come next.
bool load_seed(const std::string& path, std::string* error) {
  Seed seed;
  if (!load_seed_file(path, seed, error)) return false;
  apply_seed(std::move(seed));
  return true;
}

void apply_seed(Seed seed) {
  ApState& s = ap_state();
  s.seed = std::move(seed);
  s.active = true;
  install_logic_hooks();
}

}  // namespace kv::game::ap::logic
