// The shipped tables of known code modules and of per-map script offsets. Their values come from the discs
// (the NA modules and each release's field maps); until such data is available they are empty, so every
// loaded module reads as unknown and script offsets of the other releases read as unchanged.
#include <span>

#include "disc/code_module.h"

namespace kv::disc {

std::span<const KnownCodeModule> shipped_known_code_modules() noexcept { return {}; }

std::span<const ModuleOffsetMap> shipped_module_offset_table(std::int32_t release) noexcept {
  (void)release;
  return {};
}

}  // namespace kv::disc
