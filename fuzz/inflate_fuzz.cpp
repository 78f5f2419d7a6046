// Fuzz target: inflate never misbehaves on any input, never passes its limit, and reads back our own deflate.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "disc/deflate.h"
#include "disc/inflate.h"

namespace {

constexpr std::uint64_t kLimit = 1 << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> out;
  std::string error;
  if (kv::disc::inflate(data, size, out, kLimit, &error)) {
    if (out.size() > kLimit) std::abort();
  } else if (error.empty() || out.size() > kLimit) {
    std::abort();
  }
  // Under a limit one byte short of what it produced, the decoder repeats the same steps until the limit stops
  // it: the limit's message, and a start of the same bytes no longer than the limit.
  if (!out.empty()) {
    const std::vector<std::uint8_t> full = out;
    const std::uint64_t limit = full.size() - 1;
    if (kv::disc::inflate(data, size, out, limit, &error) || error != kv::disc::kInflateTooLarge) std::abort();
    if (out.size() > limit || !std::equal(out.begin(), out.end(), full.begin())) std::abort();
  }
  // The compressor's stream, without its two header bytes and its Adler-32, must decode to the input.
  if (size <= 1 << 16) {
    const std::vector<std::uint8_t> z = kv::disc::deflate_compress(std::span(data, size));
    if (!kv::disc::inflate(z.data() + 2, z.size() - 6, out, size, &error)) std::abort();
    if (out.size() != size || (size != 0 && !std::equal(out.begin(), out.end(), data))) std::abort();
  }
  return 0;
}
