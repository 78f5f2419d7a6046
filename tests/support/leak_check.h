// Leak checking in tests: a scope in which the leak checker ignores allocations (GL drivers and windowing
// libraries keep some until exit), with either compiler's sanitizer build.
#pragma once

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KV_TEST_LEAK_CHECKER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KV_TEST_LEAK_CHECKER 1
#endif
#ifdef KV_TEST_LEAK_CHECKER
#include <sanitizer/lsan_interface.h>
#endif

namespace kv::test {

/// While it lives, allocations are not reported as leaks.
class IgnoreLeaks {
 public:
#ifdef KV_TEST_LEAK_CHECKER
  IgnoreLeaks() { __lsan_disable(); }
  ~IgnoreLeaks() { __lsan_enable(); }
#else
  IgnoreLeaks() {}
#endif
  IgnoreLeaks(const IgnoreLeaks&) = delete;
  IgnoreLeaks& operator=(const IgnoreLeaks&) = delete;
};

/// The same as calls, for code that ignores leaks across several statements.
inline void ignore_leaks_begin() {
#ifdef KV_TEST_LEAK_CHECKER
  __lsan_disable();
#endif
}
inline void ignore_leaks_end() {
#ifdef KV_TEST_LEAK_CHECKER
  __lsan_enable();
#endif
}

}  // namespace kv::test
