// Benchmarks of the software rasteriser: fill rates of flat, shaded and textured triangles and of sprites, and
// a synthetic busy frame of a few thousand textured primitives drawn through an ordering table.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "psyq/gpu.h"
#include "psyq/gpu_commands.h"
#include "psyq/gpu_library.h"
#include "psyq/gpu_rasterizer.h"

namespace {

using kv::psyq::GpuPacket;
using kv::psyq::GpuState;

std::uint32_t pos(int x, int y) {
  return (static_cast<std::uint32_t>(x) & 0x7FF) | (static_cast<std::uint32_t>(y) & 0x7FF) << 16;
}

constexpr std::uint16_t kClut4 = 480 << 6;      // 16 colours at (0, 480)
constexpr std::uint16_t kClut8 = 481 << 6;      // 256 colours at (0, 481)
constexpr std::uint16_t kClutSemi4 = 482 << 6;  // 16 colours at (0, 482), each with its top bit set
constexpr std::uint16_t kPage4 = 0x000A;        // 4-bit page at column 640
constexpr std::uint16_t kPage8 = 0x008A;        // 8-bit page at column 640
constexpr std::uint16_t kPage15 = 0x010A;       // 15-bit page at column 640

// Video memory with textures and colour tables filled with seeded noise (no zero texels, so all pixels draw).
void fill_textures(GpuState& gpu) {
  std::mt19937 rng(0x6B7631);
  for (int y = 0; y < 256; ++y) {
    for (int x = 640; x < 1024; ++x)
      gpu.vram[static_cast<std::size_t>(y) * 1024 + x] = static_cast<std::uint16_t>(rng() | 0x1111);
  }
  for (int x = 0; x < 256; ++x) {
    gpu.vram[static_cast<std::size_t>(480) * 1024 + x] = static_cast<std::uint16_t>((rng() & 0x7FFF) | 1);
    gpu.vram[static_cast<std::size_t>(481) * 1024 + x] = static_cast<std::uint16_t>((rng() & 0x7FFF) | 1);
  }
  // Colours that semi-transparent primitives blend.
  for (int x = 0; x < 16; ++x)
    gpu.vram[static_cast<std::size_t>(482) * 1024 + x] = static_cast<std::uint16_t>(rng() | 0x8001);
}

enum class Kind { kFlat, kShaded, kTextured4, kTextured8, kTextured15, kSemiTextured4 };

std::vector<std::uint32_t> triangle(Kind kind, int x, int y, int s) {
  switch (kind) {
    case Kind::kFlat:
      return {0x20806040, pos(x, y), pos(x + s, y), pos(x, y + s)};
    case Kind::kShaded:
      return {0x30FF0000, pos(x, y), 0x0000FF00, pos(x + s, y), 0x000000FF, pos(x, y + s)};
    default: {
      const std::uint16_t page = kind == Kind::kTextured8 ? kPage8 : kind == Kind::kTextured15 ? kPage15 : kPage4;
      const std::uint16_t clut = kind == Kind::kTextured8 ? kClut8 : kind == Kind::kSemiTextured4 ? kClutSemi4 : kClut4;
      const std::uint32_t semi = kind == Kind::kSemiTextured4 ? 0x02000000u : 0u;
      const int t = s > 255 ? 255 : s;
      // Gouraud-shaded, modulated: the common case of the game's models.
      return {0x34808080 | semi, pos(x, y),     static_cast<std::uint32_t>(clut) << 16,
              0x00A0A0A0,        pos(x + s, y), static_cast<std::uint32_t>(page) << 16 | static_cast<std::uint32_t>(t),
              0x00606060,        pos(x, y + s), static_cast<std::uint32_t>(t) << 8};
    }
  }
}

// How many times faster draw() runs than with every span drawn pixel by pixel (the reference), both timed here
// in alternating batches, each taking its best batch, so that a change in the machine's load during the run
// weighs on both alike.
template <typename Draw>
double vs_plain(Draw draw, int batch) {
  auto batch_seconds = [&](bool plain) {
    kv::psyq::gpu_set_plain_spans(plain);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < batch; ++i) draw();
    kv::psyq::gpu_set_plain_spans(false);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  double best_plain = 1e9;
  double best_wide = 1e9;
  for (int i = 0; i < 8; ++i) {
    best_plain = std::min(best_plain, batch_seconds(true));
    best_wide = std::min(best_wide, batch_seconds(false));
  }
  return best_plain / best_wide;
}

// How many times faster draw() runs than with every quad drawn as its two triangles (the reference), timed
// as vs_plain times its reference.
template <typename Draw>
double vs_halves(Draw draw, int batch) {
  auto batch_seconds = [&](bool halves) {
    kv::psyq::gpu_set_whole_quads(!halves);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < batch; ++i) draw();
    kv::psyq::gpu_set_whole_quads(true);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  double best_halves = 1e9;
  double best_whole = 1e9;
  for (int i = 0; i < 8; ++i) {
    best_halves = std::min(best_halves, batch_seconds(true));
    best_whole = std::min(best_whole, batch_seconds(false));
  }
  return best_halves / best_whole;
}

std::size_t count_drawn(const std::vector<std::uint32_t>& words) {
  GpuState gpu;
  fill_textures(gpu);
  std::vector<std::uint16_t> before = gpu.vram;
  gpu.vram.assign(gpu.vram.size(), 0);
  // Textures are read from the copy at column 640; the count only needs the screen area.
  for (int y = 0; y < 512; ++y) {
    for (int x = 640; x < 1024; ++x)
      gpu.vram[static_cast<std::size_t>(y) * 1024 + x] = before[static_cast<std::size_t>(y) * 1024 + x];
  }
  for (int x = 0; x < 256; ++x) {
    gpu.vram[static_cast<std::size_t>(480) * 1024 + x] = before[static_cast<std::size_t>(480) * 1024 + x];
    gpu.vram[static_cast<std::size_t>(481) * 1024 + x] = before[static_cast<std::size_t>(481) * 1024 + x];
    gpu.vram[static_cast<std::size_t>(482) * 1024 + x] = before[static_cast<std::size_t>(482) * 1024 + x];
  }
  kv::psyq::gpu_run_packets(gpu, words.data(), words.size());
  std::size_t n = 0;
  for (int y = 0; y < 480; ++y) {
    for (int x = 0; x < 640; ++x) n += gpu.vram[static_cast<std::size_t>(y) * 1024 + x] != 0;
  }
  return n;
}

void fill_rate(benchmark::State& state, Kind kind) {
  const int s = static_cast<int>(state.range(0));
  GpuState gpu;
  fill_textures(gpu);
  const std::vector<std::uint32_t> words = triangle(kind, 8, 8, s);
  const std::size_t pixels = count_drawn(words);
  auto draw = [&]() {
    kv::psyq::gpu_run_packets(gpu, words.data(), words.size());
    benchmark::ClobberMemory();
  };
  const double ratio = vs_plain(draw, s >= 128 ? 20 : 500);
  for (auto _ : state) draw();
  state.counters["vs_plain"] = ratio;
  state.counters["pixels"] = benchmark::Counter(static_cast<double>(pixels) * static_cast<double>(state.iterations()),
                                                benchmark::Counter::kIsRate);
}

void BM_FlatTriangle(benchmark::State& state) { fill_rate(state, Kind::kFlat); }
void BM_ShadedTriangle(benchmark::State& state) { fill_rate(state, Kind::kShaded); }
void BM_Textured4Triangle(benchmark::State& state) { fill_rate(state, Kind::kTextured4); }
void BM_Textured8Triangle(benchmark::State& state) { fill_rate(state, Kind::kTextured8); }
void BM_Textured15Triangle(benchmark::State& state) { fill_rate(state, Kind::kTextured15); }
void BM_SemiTextured4Triangle(benchmark::State& state) { fill_rate(state, Kind::kSemiTextured4); }
BENCHMARK(BM_FlatTriangle)->Arg(8)->Arg(32)->Arg(128);
BENCHMARK(BM_ShadedTriangle)->Arg(8)->Arg(32)->Arg(128);
BENCHMARK(BM_Textured4Triangle)->Arg(8)->Arg(32)->Arg(128);
BENCHMARK(BM_Textured8Triangle)->Arg(32);
BENCHMARK(BM_Textured15Triangle)->Arg(32);
BENCHMARK(BM_SemiTextured4Triangle)->Arg(8)->Arg(32)->Arg(128);

void BM_Sprite(benchmark::State& state) {
  const int s = static_cast<int>(state.range(0));
  GpuState gpu;
  fill_textures(gpu);
  gpu.draw_mode = kPage4;
  // A raw 4-bit sprite of free size, as the menus and text draw them.
  const std::vector<std::uint32_t> words{0x65808080, pos(8, 8), static_cast<std::uint32_t>(kClut4) << 16,
                                         static_cast<std::uint32_t>(s) | static_cast<std::uint32_t>(s) << 16};
  auto draw = [&]() {
    kv::psyq::gpu_run_packets(gpu, words.data(), words.size());
    benchmark::ClobberMemory();
  };
  const double ratio = vs_plain(draw, 500);
  for (auto _ : state) draw();
  state.counters["vs_plain"] = ratio;
  state.counters["pixels"] = benchmark::Counter(static_cast<double>(s) * s * static_cast<double>(state.iterations()),
                                                benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Sprite)->Arg(16)->Arg(64);

// A busy 320 x 240 frame: a background clear, then 3,000 textured primitives in an ordering table of 1,024
// entries, about 330,000 pixels in all (4.3 times the screen; about what the console itself could fill in a
// frame): 2,000 Gouraud-shaded modulated 4-bit quads 4-12 pixels across (the models), 700 flat modulated
// 8-bit triangles 6-14 pixels across, 300 raw 16 x 16 sprites (background tiles and text); a fifth of the
// polygons are semi-transparent, and dithering is on. The quads are upright, so they take the one-pass path.
void BM_BusyFrame(benchmark::State& state) {
  GpuState gpu;
  fill_textures(gpu);
  constexpr int kEntries = 1024;
  constexpr std::size_t kBytes = 1 << 20;
  auto memory = std::unique_ptr<std::byte[]>(new std::byte[kBytes]());
  kv::psyq::PacketMemory registered(memory.get(), kBytes);
  auto* ot = reinterpret_cast<GpuPacket*>(memory.get());
  kv::psyq::clear_ot(ot, kEntries);
  std::size_t used = sizeof(GpuPacket) * kEntries;
  std::mt19937 random(0x42555359);
  auto rng = [&]() { return static_cast<std::uint32_t>(random()); };
  auto add = [&](const std::vector<std::uint32_t>& words) {
    auto* p = reinterpret_cast<GpuPacket*>(memory.get() + used);
    used += (sizeof(GpuPacket) + words.size() * 4 + 7) & ~std::size_t{7};
    p->count = static_cast<std::uint32_t>(words.size());
    std::memcpy(kv::psyq::packet_words(p), words.data(), words.size() * 4);
    GpuPacket& entry = ot[rng() % kEntries];
    p->next = entry.next;
    entry.next = p;
  };
  auto semi = [&]() -> std::uint32_t { return rng() % 5 == 0 ? 0x02000000u : 0u; };
  double pixels = 320.0 * 240.0;  // the clear
  for (int i = 0; i < 2000; ++i) {
    const int s = 4 + static_cast<int>(rng() % 9);
    const int x = static_cast<int>(rng() % (320 - s));
    const int y = static_cast<int>(rng() % (240 - s));
    const std::uint32_t u = rng() % 200;
    const std::uint32_t v = rng() % 200;
    const std::uint32_t tpage = kPage4 | (rng() % 4) << 5;
    add({0x3C808080 | semi(), pos(x, y), kClut4 << 16 | v << 8 | u, 0x00A08070, pos(x + s, y),
         tpage << 16 | v << 8 | (u + s), 0x00708090, pos(x, y + s), (v + s) << 8 | u, 0x00909090, pos(x + s, y + s),
         (v + s) << 8 | (u + s)});
    pixels += s * s;
  }
  for (int i = 0; i < 700; ++i) {
    const int s = 6 + static_cast<int>(rng() % 9);
    const int x = static_cast<int>(rng() % (320 - s));
    const int y = static_cast<int>(rng() % (240 - s));
    const std::uint32_t u = rng() % 200;
    const std::uint32_t v = rng() % 200;
    add({0x24808080 | semi(), pos(x, y), static_cast<std::uint32_t>(kClut8) << 16 | v << 8 | u, pos(x + s, y),
         static_cast<std::uint32_t>(kPage8) << 16 | v << 8 | (u + s), pos(x + s / 2, y + s), (v + s) << 8 | u});
    pixels += s * s / 2.0;
  }
  for (int i = 0; i < 300; ++i) {
    const int x = static_cast<int>(rng() % 304);
    const int y = static_cast<int>(rng() % 224);
    add({0x7D808080, pos(x, y), static_cast<std::uint32_t>(kClut4) << 16 | (rng() % 15) << 12 | (rng() % 15) << 4});
    pixels += 256;
  }
  const std::uint32_t setup[] = {0x02000000, 0x00000000,         0x00F00140, 0xE3000000, 0xE4000000 | 239 << 10 | 319,
                                 0xE5000000, 0xE1000200 | kPage4};
  auto frame = [&]() {
    kv::psyq::gpu_run_packets(gpu, setup, std::size(setup));
    kv::psyq::gpu_draw_chain(gpu, ot);
    benchmark::ClobberMemory();
  };
  // The reference: the same frame with every span drawn pixel by pixel, whose picture must be the same.
  kv::psyq::gpu_set_plain_spans(true);
  frame();
  const std::vector<std::uint16_t> plain_picture = gpu.vram;
  kv::psyq::gpu_set_plain_spans(false);
  frame();
  if (gpu.vram != plain_picture) {
    state.SkipWithError("the frame differs from the pixel-by-pixel frame");
    return;
  }
  kv::psyq::gpu_set_whole_quads(false);
  frame();
  kv::psyq::gpu_set_whole_quads(true);
  if (gpu.vram != plain_picture) {
    state.SkipWithError("the frame of two-triangle quads differs from the pixel-by-pixel frame");
    return;
  }
  const double ratio = vs_plain(frame, 20);
  // The second reference: every quad drawn as its two triangles (spans eight pixels at a time as usual).
  const double halves_ratio = vs_halves(frame, 20);
  for (auto _ : state) frame();
  state.counters["vs_plain"] = ratio;
  state.counters["vs_halves"] = halves_ratio;
  state.counters["primitives"] = 3000;
  state.counters["pixels_per_frame"] = pixels;
  state.counters["pixels"] =
      benchmark::Counter(pixels * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BusyFrame)->Unit(benchmark::kMillisecond);

}  // namespace
