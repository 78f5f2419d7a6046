// Hints to the operating system about how memory will be used. Hints only: what the memory holds is the same whether
// the system takes them or not, and systems without them skip them.
#pragma once

#include <cstddef>

namespace kv::runtime {

/// Asks for large pages over a fresh, untouched buffer that is about to be written whole. With 4 KiB pages the first
/// touch costs one page fault per page, which on a virtual machine is tens of microseconds each: most of the time
/// of filling a buffer of tens of megabytes. Buffers under 4 MiB are left alone. Linux only; elsewhere nothing.
void advise_large_pages(void* data, std::size_t bytes);

}  // namespace kv::runtime
