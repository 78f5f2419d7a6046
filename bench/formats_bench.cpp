// Benchmarks of the formats, side by side with zlib: deflate (speed and size), inflate and CRC-32.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "disc/crc32.h"
#include "disc/deflate.h"
#include "disc/inflate.h"

namespace {

// 1 MiB of mixed data, always the same: text, a picture-like gradient and a stretch of noise.
const std::vector<std::uint8_t>& sample() {
  // The lambda fills the vector on the first call only, and later calls hand out the same buffer.
  // The benchmarks fetch it before their loops, so building it is not timed.
  static const std::vector<std::uint8_t> data = [] {
    std::vector<std::uint8_t> v;
    // The C++ standard fixes mt19937's sequence for a given seed, and the code takes remainders
    // and low bytes of it directly. A standard distribution could give other bytes with another
    // library, and compressed sizes would no longer compare.
    std::mt19937 rng(20261214);
    while (v.size() < 400 * 1024) {
      const std::string line = "The message window shows line " + std::to_string(rng() % 5000) + " of the field.\n";
      v.insert(v.end(), line.begin(), line.end());
    }
    // The size is tested only between rows of 320 x 4 = 1,280 bytes. The text ends less than a
    // line past 409,600 bytes, so 400 rows follow and end at or just past 921,600.
    for (std::uint32_t y = 0; v.size() < 900 * 1024; ++y) {
      for (std::uint32_t x = 0; x < 320; ++x) {
        v.push_back(static_cast<std::uint8_t>(x + y));
        v.push_back(static_cast<std::uint8_t>(x * 2));
        v.push_back(static_cast<std::uint8_t>(y * 3));
        v.push_back(0xFF);
      }
    }
    while (v.size() < 1024 * 1024) v.push_back(static_cast<std::uint8_t>(rng()));
    return v;
  }();
  return data;
}

std::vector<std::uint8_t> zlib_raw(const std::vector<std::uint8_t>& in, int level) {
  z_stream z{};
  // Negative window bits ask for bare deflate data with a 32 KiB window, without zlib's header and
  // checksum. A zlib reader of this stream must pass -15 to inflateInit2 as well.
  deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  // deflateBound depends on the stream's settings, so it comes after deflateInit2. With room for
  // the worst case, a single Z_FINISH call can write everything.
  std::vector<std::uint8_t> out(deflateBound(&z, static_cast<uLong>(in.size())) + 16);
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

void report(benchmark::State& state, std::size_t in, std::size_t out) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in));
  state.counters["compressed_bytes"] = static_cast<double>(out);
  // Packed size as a share of the input: 524,288 bytes out of 1,048,576 give 50.
  state.counters["ratio_pct"] = 100.0 * static_cast<double>(out) / static_cast<double>(in);
}

// Runs `ours` as the timed body and `reference` (zlib) beside it with the timer paused, and reports
// speed_vs_zlib: zlib's time over ours in the same run (above 1 means ours is faster).
template <typename Ours, typename Reference>
void side_by_side(benchmark::State& state, Ours ours, Reference reference) {
  using Clock = std::chrono::steady_clock;
  // Totals over the passes. Both bodies run once per pass, so the quotient of the sums is also
  // that of the averages: 30 ms for zlib and 20 ms for ours give 1.5.
  Clock::duration ours_time{};
  Clock::duration reference_time{};
  for (auto _ : state) {
    const auto start = Clock::now();
    ours();
    ours_time += Clock::now() - start;
    // Pausing keeps the reference out of the benchmark's own time, so the ratio needs these
    // separate clock readings.
    state.PauseTiming();
    const auto reference_start = Clock::now();
    reference();
    reference_time += Clock::now() - reference_start;
    state.ResumeTiming();
  }
  if (ours_time.count() > 0) {
    state.counters["speed_vs_zlib"] =
        static_cast<double>(reference_time.count()) / static_cast<double>(ours_time.count());
  }
}

void BM_DeflateOurs(benchmark::State& state) {
  const auto& data = sample();
  std::vector<std::uint8_t> zout(compressBound(static_cast<uLong>(data.size())));
  std::size_t size = 0;
  std::size_t zlib_size = 0;
  side_by_side(
      state,
      [&] {
        const auto z = kv::disc::deflate_compress(data);
        size = z.size();
        benchmark::DoNotOptimize(z.data());
      },
      [&] {
        // compress2 takes the buffer's capacity in len and leaves the packed size there, so len
        // must be set afresh on each pass.
        uLongf len = static_cast<uLongf>(zout.size());
        compress2(zout.data(), &len, data.data(), static_cast<uLong>(data.size()), 6);
        zlib_size = len;
        benchmark::DoNotOptimize(zout.data());
      });
  report(state, data.size(), size);
  // zlib_size is still zero if no pass ran. Otherwise the counter is a signed difference: 97 bytes
  // against zlib's 100 give -3.
  if (zlib_size != 0) {
    state.counters["size_vs_zlib_pct"] = 100.0 * static_cast<double>(size) / static_cast<double>(zlib_size) - 100.0;
  }
}
BENCHMARK(BM_DeflateOurs)->Unit(benchmark::kMillisecond);

void BM_DeflateZlibLevel6(benchmark::State& state) {
  const auto& data = sample();
  std::vector<std::uint8_t> out(compressBound(static_cast<uLong>(data.size())));
  std::size_t size = 0;
  for (auto _ : state) {
    uLongf len = static_cast<uLongf>(out.size());
    compress2(out.data(), &len, data.data(), static_cast<uLong>(data.size()), 6);
    size = len;
    benchmark::DoNotOptimize(out.data());
  }
  report(state, data.size(), size);
}
BENCHMARK(BM_DeflateZlibLevel6)->Unit(benchmark::kMillisecond);

void BM_InflateOurs(benchmark::State& state) {
  const auto& data = sample();
  // Both inflaters read the same stream, packed by zlib before the timing starts.
  const auto raw = zlib_raw(data, 6);
  std::vector<std::uint8_t> out;
  std::vector<std::uint8_t> zout(data.size());
  bool ok = true;
  side_by_side(
      state,
      [&] {
        // The two bodies share ok, and && stops further decoding after a failure, which is
        // reported once the loop is over.
        ok = ok && kv::disc::inflate(raw.data(), raw.size(), out, data.size(), nullptr);
        benchmark::DoNotOptimize(out.data());
      },
      [&] {
        z_stream z{};
        inflateInit2(&z, -15);
        z.next_in = const_cast<Bytef*>(raw.data());
        z.avail_in = static_cast<uInt>(raw.size());
        z.next_out = zout.data();
        z.avail_out = static_cast<uInt>(zout.size());
        ok = ok && inflate(&z, Z_FINISH) == Z_STREAM_END;
        inflateEnd(&z);
        benchmark::DoNotOptimize(zout.data());
      });
  // Comparing the bytes here keeps the check out of the timing; it sees the output of the last
  // pass.
  if (!ok || out != data) state.SkipWithError("inflate failed");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_InflateOurs)->Unit(benchmark::kMillisecond);

void BM_InflateZlib(benchmark::State& state) {
  const auto& data = sample();
  const auto raw = zlib_raw(data, 6);
  std::vector<std::uint8_t> out(data.size());
  for (auto _ : state) {
    z_stream z{};
    inflateInit2(&z, -15);
    z.next_in = const_cast<Bytef*>(raw.data());
    z.avail_in = static_cast<uInt>(raw.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    // With Z_FINISH, Z_STREAM_END means the whole stream was decoded in this one call.
    if (inflate(&z, Z_FINISH) != Z_STREAM_END) state.SkipWithError("zlib inflate failed");
    inflateEnd(&z);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_InflateZlib)->Unit(benchmark::kMillisecond);

void BM_Crc32Ours(benchmark::State& state) {
  const auto& data = sample();
  std::uint32_t ours = 0;
  uLong theirs = 0;
  side_by_side(
      state, [&] { benchmark::DoNotOptimize(ours = kv::disc::crc32_bytes(data)); },
      [&] { benchmark::DoNotOptimize(theirs = crc32(0L, data.data(), static_cast<uInt>(data.size()))); });
  if (ours != theirs) state.SkipWithError("CRC-32 differs from zlib's");
  state.counters["clmul"] = kv::disc::crc32_uses_clmul() ? 1 : 0;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_Crc32Ours);

// The sliced tables alone, as a processor without carry-less multiply runs them.
void BM_Crc32Portable(benchmark::State& state) {
  const auto& data = sample();
  std::uint32_t ours = 0;
  uLong theirs = 0;
  side_by_side(
      state, [&] { benchmark::DoNotOptimize(ours = kv::disc::crc32_update_portable(data.data(), data.size(), 0)); },
      [&] { benchmark::DoNotOptimize(theirs = crc32(0L, data.data(), static_cast<uInt>(data.size()))); });
  // Both bodies checksum the same bytes from a start value of zero, so their last results must be
  // equal.
  if (ours != theirs) state.SkipWithError("CRC-32 differs from zlib's");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_Crc32Portable);

void BM_Crc32Zlib(benchmark::State& state) {
  const auto& data = sample();
  // DoNotOptimize uses the checksum; without it the compiler could drop a call whose result nobody
  // reads.
  for (auto _ : state) benchmark::DoNotOptimize(crc32(0L, data.data(), static_cast<uInt>(data.size())));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_Crc32Zlib);

}  // namespace
