// Fuzz target: arbitrary GP0 word streams and packet chains (links that loop, leave packet memory or carry
// wrong counts) must never crash, hang or touch memory outside video memory and the packets.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "disc/hash.h"
#include "psyq/gpu.h"
#include "psyq/gpu_commands.h"
#include "psyq/gpu_library.h"

namespace {

using kv::psyq::GpuPacket;

// Packets live in fixed 64-byte cells of a registered arena; a link byte picks a cell, or the end of the
// list, or a cell of memory that was never registered.
constexpr std::size_t kCells = 16;
constexpr std::size_t kCellBytes = 64;
constexpr std::size_t kCellWords = (kCellBytes - sizeof(GpuPacket)) / 4;

kv::psyq::GpuState& fuzz_gpu() {
  static kv::psyq::GpuState gpu;
  return gpu;
}

std::uint32_t word_at(const std::uint8_t* data, std::size_t size, std::size_t i) {
  std::uint32_t w = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    const std::size_t at = i * 4 + k;
    if (at < size) w |= static_cast<std::uint32_t>(data[at]) << (8 * k);
  }
  return w;
}

// An input keeps its full sizes when bit 6 of its first byte is set and its last four bytes hold the FNV-1a 32
// hash of the bytes before them (little-endian). Any mutation breaks the mark, so the fuzzer's own inputs are
// narrowed (the descendants of a marked seed included, which otherwise keep the mark and soon make up most of the
// corpus) while the marked seeds run at full size.
bool marked_full_size(const std::uint8_t* data, std::size_t size) {
  if (size < 5 || ((data[0] >> 6) & 1) == 0) return false;
  const std::uint8_t* end = data + size - 4;
  const std::uint32_t last = static_cast<std::uint32_t>(end[0]) | static_cast<std::uint32_t>(end[1]) << 8 |
                             static_cast<std::uint32_t>(end[2]) << 16 | static_cast<std::uint32_t>(end[3]) << 24;
  return last == kv::disc::bytes_fnv1a32(std::span<const std::uint8_t>(data, size - 4));
}

// A small video-memory rectangle's size word: width and height 1-16, from the low bits of the word given.
std::uint32_t small_size(std::uint32_t size_word) {
  return ((size_word & 15u) + 1u) | (((size_word >> 16) & 15u) + 1u) << 16;
}

// The column and row bits of a draw-area corner command, and those of a corner within 64 columns and rows.
constexpr std::uint32_t kCornerBits = 0x3FFu | 0x3FFu << 10;
constexpr std::uint32_t kSmallCorner = 63u | 63u << 10;
constexpr int kSmallArea = 63;

// Narrows the rectangles that fill, copy, upload and download commands move to at most 16 x 16 pixels and the
// draw area to the first 64 columns and rows, walking the words command by command as gpu_run_packets splits
// them (an upload's data follows its narrowed size). A full-size transfer or primitive costs up to a whole
// frame's work per input (most of the time in the unoptimised sanitizer build), so by default the fuzzer spends
// its time on decoding and clipping instead; an input marked as full size keeps the sizes as given, and the
// corpus holds such a seed.
void narrow_transfers(std::uint32_t* words, std::size_t count) {
  std::size_t index = 0;
  while (index < count) {
    const std::uint32_t w = words[index];
    const std::uint32_t code = w >> 24;
    const std::size_t left = count - index;
    std::size_t length = kv::psyq::gpu_command_length(w);
    auto narrow = [&](std::size_t at) {
      if (at < left) words[index + at] = small_size(words[index + at]);
    };
    if (code == 0xE3 || code == 0xE4) {
      // A draw-area corner: both corners within the first 64 columns and rows keep each primitive small.
      words[index] = (w & ~kCornerBits) | (w & kSmallCorner);
    } else if (code == 0x02) {
      narrow(2);  // fill
    } else if (code >= 0x80 && code < 0xA0) {
      narrow(3);  // copy
    } else if (code >= 0xC0 && code < 0xE0) {
      narrow(2);  // download
    } else if (code >= 0xA0 && code < 0xC0) {
      if (left < 3) return;
      narrow(2);
      const std::uint32_t size = words[index + 2];
      length = (((size & 0xFFFFu) * (size >> 16) + 1) >> 1) + 3;
    } else if (code >= 0x40 && code < 0x60 && (w & 0x08000000u) != 0) {
      // A polyline runs to its terminator, looked for from the third word on.
      length = left;
      for (std::size_t i = 2; i < left; ++i) {
        if (kv::psyq::gpu_is_polyline_end(words[index + i])) {
          length = i + 1;
          break;
        }
      }
    }
    index += length < left ? length : left;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  kv::psyq::GpuState& gpu = fuzz_gpu();
  // The render options come from the first byte; the state left by earlier inputs is part of the test.
  gpu.dither_allowed = data[0] & 1;
  gpu.dither_flat_textured = (data[0] >> 1) & 1;
  gpu.dither_lines = (data[0] >> 2) & 1;
  gpu.blend_before_dither = (data[0] >> 3) & 1;
  gpu.blend_unclamped_texels = (data[0] >> 4) & 1;
  gpu.expand_by_shift = (data[0] >> 5) & 1;
  const bool full_size = marked_full_size(data, size);
  const bool as_chain = (data[0] >> 7) != 0;
  data += 1;
  size -= 1;
  if (!full_size) {
    // The draw area an earlier full-size input left is narrowed as its commands would be.
    gpu.clip_x1 = std::min(gpu.clip_x1, kSmallArea);
    gpu.clip_y1 = std::min(gpu.clip_y1, kSmallArea);
    gpu.clip_x2 = std::min(gpu.clip_x2, kSmallArea);
    gpu.clip_y2 = std::min(gpu.clip_y2, kSmallArea);
  }

  if (!as_chain) {
    // A plain word stream, also offered one command at a time.
    const std::size_t n = (size + 3) / 4;
    std::vector<std::uint32_t> words(n);
    for (std::size_t i = 0; i < n; ++i) words[i] = word_at(data, size, i);
    if (!full_size) narrow_transfers(words.data(), words.size());
    kv::psyq::gpu_run_packets(gpu, words.data(), words.size());
    if (!words.empty()) kv::psyq::gpu_gp0(gpu, words.data(), words.size());
  } else {
    // A packet chain: per cell a link byte, a count byte and the cell's words.
    auto arena = std::unique_ptr<std::byte[]>(new std::byte[kCells * kCellBytes]());
    auto stray = std::unique_ptr<std::byte[]>(new std::byte[kCellBytes]());
    kv::psyq::PacketMemory registered(arena.get(), kCells * kCellBytes);
    std::size_t pos = 0;
    for (std::size_t c = 0; c < kCells; ++c) {
      auto* p = reinterpret_cast<GpuPacket*>(arena.get() + c * kCellBytes);
      const std::uint8_t link = pos < size ? data[pos] : 0xFF;
      const std::uint8_t count = pos + 1 < size ? data[pos + 1] : 0;
      pos += 2;
      if (link < kCells) {
        p->next = reinterpret_cast<GpuPacket*>(arena.get() + link * kCellBytes);
      } else if (link < 2 * kCells) {
        p->next = reinterpret_cast<GpuPacket*>(stray.get());
      } else if (link < 3 * kCells) {
        // A misaligned link inside the arena.
        p->next = reinterpret_cast<GpuPacket*>(arena.get() + (link - 2 * kCells) * kCellBytes + 4);
      } else {
        p->next = nullptr;
      }
      // Counts may run past the cell, and past the arena for the last cells. Narrowed inputs keep each packet but
      // the last within its cell (a packet running on would read the next cell's link as command words, which no
      // narrowing reaches); the last one may still run past the arena.
      p->count = full_size || c + 1 == kCells ? count : count % (kCellWords + 1);
      for (std::size_t k = 0; k < kCellWords; ++k) {
        kv::psyq::packet_words(p)[k] = word_at(data + std::min(pos, size), size - std::min(pos, size), k);
      }
      pos += kCellWords * 4;
      if (!full_size) narrow_transfers(kv::psyq::packet_words(p), kCellWords);
    }
    auto* stray_packet = reinterpret_cast<GpuPacket*>(stray.get());
    stray_packet->next = reinterpret_cast<GpuPacket*>(arena.get());
    stray_packet->count = 1000000;
    kv::psyq::gpu_draw_chain(gpu, reinterpret_cast<GpuPacket*>(arena.get()));
  }
  std::vector<std::uint32_t> out;
  int w = 0;
  int h = 0;
  // The word stream never sets the display area; a small one keeps the read-out cheap.
  gpu.disp_w = 64;
  gpu.disp_h = 16;
  gpu.rgb24 = data[0] & 1;
  kv::psyq::gpu_display_pixels(gpu, out, w, h);
  return 0;
}
