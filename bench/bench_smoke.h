// The benchmarks' smoke run: the test suite runs each benchmark once to show it works, on smaller inputs.
#pragma once

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace kv::bench {

/// True when KV_BENCH_SMOKE reads as a non-zero number (the test suite sets it for its one short run).
inline bool smoke_run() {
  const char* value = std::getenv("KV_BENCH_SMOKE");
  if (value == nullptr) return false;
  long number = 0;
  const auto [end, error] = std::from_chars(value, value + std::strlen(value), number);
  return error == std::errc() && number != 0;
}

}  // namespace kv::bench
