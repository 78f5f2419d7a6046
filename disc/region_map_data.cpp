// The shipped mapping tables of the European, French and German releases. They come from comparing each
// release's discs with the North American ones; until such data is available they are empty, so file images
// and the boot executable of those releases load empty and every lookup in them gives null.
#include <span>

#include "disc/region_map.h"

namespace kv::disc {

std::span<const ImageMapping> shipped_region_table(std::int32_t release) noexcept {
  (void)release;
  return {};
}

}  // namespace kv::disc
