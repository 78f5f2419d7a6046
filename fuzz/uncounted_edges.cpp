// The coverage records an UncountedEdges scope keeps. Built without the coverage instrumentation: the compiler's
// own declarations of the counters' bounds would clash with the ones here. KV_FUZZ_COVERAGE is set in the builds
// whose other files carry the instrumentation; without it the scope does nothing.
#include "fuzz/uncounted_edges.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#if KV_FUZZ_COVERAGE
// The counters' bounds, made by the linker, and the deepest stack address the instrumented code has seen (kept by
// the sanitizer runtime).
extern "C" std::uint8_t __start___sancov_cntrs[] __attribute__((visibility("hidden")));
extern "C" std::uint8_t __stop___sancov_cntrs[] __attribute__((visibility("hidden")));
extern "C" thread_local std::uintptr_t __sancov_lowest_stack;
#endif

namespace kv::fuzz {
namespace {

// The records when the open scope began (scopes do not nest); the copy's memory is kept between inputs.
struct Saved {
  std::vector<std::uint8_t> counters;
  std::uintptr_t lowest_stack = 0;
};

[[maybe_unused]] Saved& saved() {
  static Saved instance;
  return instance;
}

}  // namespace

UncountedEdges::UncountedEdges() {
#if KV_FUZZ_COVERAGE
  Saved& s = saved();
  const auto n = static_cast<std::size_t>(__stop___sancov_cntrs - __start___sancov_cntrs);
  s.counters.resize(n);
  std::memcpy(s.counters.data(), __start___sancov_cntrs, n);
  s.lowest_stack = __sancov_lowest_stack;
#endif
}

UncountedEdges::~UncountedEdges() {
#if KV_FUZZ_COVERAGE
  const Saved& s = saved();
  std::memcpy(__start___sancov_cntrs, s.counters.data(), s.counters.size());
  __sancov_lowest_stack = s.lowest_stack;
#endif
}

}  // namespace kv::fuzz
