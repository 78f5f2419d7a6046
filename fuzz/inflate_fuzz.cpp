// Fuzz target: inflate never misbehaves on any input, never passes its limit, and decodes what zlib decodes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include <zlib.h>

#include "disc/deflate.h"
#include "disc/inflate.h"

namespace {

constexpr std::uint64_t kLimit = 1 << 20;

// Inputs up to this size also go through our compressor and back. Each call of the compressor resets its 256 KiB
// of match tables and builds its code tables whatever the input's size: done for every input, it held the target
// to some 450 inputs a second, the decoder's checks alone run at thousands.
constexpr std::size_t kRoundTripMax = 64;

// zlib's raw inflate of the same bytes, given one byte of room past the limit so that a stream which passes the
// limit shows it: whether it reached the final block's end, ran out of input, and how many bytes it wrote.
struct ZlibOutcome {
  bool ended = false;
  bool cut_short = false;
  std::size_t size = 0;
};

ZlibOutcome zlib_inflate(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& out) {
  out.resize(kLimit + 1);
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) std::abort();
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(size);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int result = ::inflate(&z, Z_FINISH);
  ZlibOutcome outcome;
  outcome.ended = result == Z_STREAM_END;
  outcome.cut_short = result == Z_BUF_ERROR && z.avail_in == 0 && z.avail_out > 0;
  outcome.size = static_cast<std::size_t>(z.total_out);
  inflateEnd(&z);
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> out;
  std::string error;
  const bool ok = kv::disc::inflate(data, size, out, kLimit, &error);
  if (ok) {
    if (out.size() > kLimit) std::abort();
  } else if (error.empty() || out.size() > kLimit) {
    std::abort();
  }

  // zlib as the reference. Every stream zlib decodes within the limit, ours decodes to the same bytes; one that
  // zlib decodes past the limit, ours stops at the limit with its message after a start of the same bytes; one
  // that runs out of input in zlib, ours finds cut short too. Where zlib finds the data damaged, ours may still
  // decode it: a code of a single symbol is accepted at any length (zlib takes only length 1), so the verdicts
  // are compared one way only.
  static std::vector<std::uint8_t> reference;
  const ZlibOutcome z = zlib_inflate(data, size, reference);
  const auto same_start = [&] { return std::equal(out.begin(), out.end(), reference.begin()); };
  if (z.ended && z.size <= kLimit && (!ok || out.size() != z.size || !same_start())) std::abort();
  if (z.size > kLimit && (ok || error != kv::disc::kInflateTooLarge || !same_start())) std::abort();
  if (z.cut_short && ok) std::abort();

  // Under a limit one byte short of what it produced, the decoder repeats the same steps until the limit stops
  // it: the limit's message, and a start of the same bytes no longer than the limit.
  if (!out.empty()) {
    const std::vector<std::uint8_t> full = out;
    const std::uint64_t limit = full.size() - 1;
    if (kv::disc::inflate(data, size, out, limit, &error) || error != kv::disc::kInflateTooLarge) std::abort();
    if (out.size() > limit || !std::equal(out.begin(), out.end(), full.begin())) std::abort();
  }

  // The compressor's stream, without its two header bytes and its Adler-32, must decode to the input.
  if (size <= kRoundTripMax) {
    const std::vector<std::uint8_t> zs = kv::disc::deflate_compress(std::span(data, size));
    if (!kv::disc::inflate(zs.data() + 2, zs.size() - 6, out, size, &error)) std::abort();
    if (out.size() != size || (size != 0 && !std::equal(out.begin(), out.end(), data))) std::abort();
  }
  return 0;
}
