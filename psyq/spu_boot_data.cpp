// The resolver through which the sound code reads the boot executable's tables by console address.
#include "psyq/spu_boot_data.h"

#include <utility>

namespace kv::psyq {

namespace {
BootDataResolver& resolver() {
  static BootDataResolver r;
  return r;
}
}  // namespace

void set_boot_data_resolver(BootDataResolver r) { resolver() = std::move(r); }

const std::uint8_t* boot_data_ptr(std::uint32_t address, std::size_t length) {
  if (!resolver()) return nullptr;
  return resolver()(address, length);
}

}  // namespace kv::psyq
