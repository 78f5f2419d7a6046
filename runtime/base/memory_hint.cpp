/*
 * Narrows a buffer to the whole 2 MiB pages inside it and passes that range to madvise, whose
 * result is dropped because a refusal changes only speed.
 */
#include "runtime/base/memory_hint.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace kv::runtime {

void advise_large_pages(void* data, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::size_t kWorthAdvising = std::size_t{4} << 20;
  constexpr std::uintptr_t kLargePage = std::uintptr_t{2} << 20;
  if (data == nullptr || bytes < kWorthAdvising) return;
  const auto first = reinterpret_cast<std::uintptr_t>(data);
  // Start rounds up, end down: 5 MiB at address 1 MiB advises 2 to 6 MiB.
  const std::uintptr_t begin = (first + kLargePage - 1) & ~(kLargePage - 1);
  const std::uintptr_t end = (first + bytes) & ~(kLargePage - 1);
  if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

}  // namespace kv::runtime
