// The resolver through which the sound code reads the boot executable's tables by console address.
#include "psyq/spu_boot_data.h"

#include <utility>

#include "disc/boot_exe.h"

namespace kv::psyq {

namespace {
BootDataResolver& resolver() {
  static BootDataResolver r;
  return r;
}
}  // namespace

void set_boot_data_resolver(BootDataResolver r) { resolver() = std::move(r); }

const std::uint8_t* boot_data_ptr(std::uint32_t address, std::size_t length) {
  if (resolver()) return resolver()(address, length);
  if (length == 0) return nullptr;
  // The loaded boot executable, translated to the running release: both ends must lie in one stretch of it.
  const std::uint8_t* first = disc::boot_data_ptr(address);
  const std::uint8_t* last = disc::boot_data_ptr(address + static_cast<std::uint32_t>(length - 1));
  if (first == nullptr || last == nullptr || last < first || static_cast<std::size_t>(last - first) != length - 1)
    return nullptr;
  return first;
}

}  // namespace kv::psyq
