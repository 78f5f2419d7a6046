// Test fixtures: GP0 command words for every command kind, packet memory for ordering-table tests, and reads of
// the pixels that commands draw.
//
// Typical use:
//   kv::test::PolygonSpec tri;
//   tri.vertices = {{0, 0}, {4, 0}, {0, 4}};
//   tri.vertices[0].r = 255;
//   auto words = kv::test::BuildPolygon(tri);       // 0x20 flat triangle, 4 words
//   kv::psyq::gpu_run_packets(gpu, words.data(), words.size());
//
//   kv::test::PacketArena arena;                    // registered packet memory
//   auto* ot = arena.table(4);                      // an ordering table of 4 empty entries
//   kv::test::PacketArena::link(&ot[2], arena.packet(words));
//   kv::psyq::draw_ot(ot);
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "psyq/gpu_commands.h"
#include "psyq/gpu_library.h"

namespace kv::test {

/// A vertex of a GP0 command: position, colour (128 leaves texels as they are), texture coordinates.
struct GpuVertex {
  int x = 0;
  int y = 0;
  std::uint8_t r = 0x80;
  std::uint8_t g = 0x80;
  std::uint8_t b = 0x80;
  std::uint8_t u = 0;
  std::uint8_t v = 0;
};

/// A polygon command (0x20-0x3F): three or four vertices.
struct PolygonSpec {
  std::vector<GpuVertex> vertices;
  bool gouraud = false;
  bool textured = false;
  bool semi = false;
  bool raw = false;
  std::uint16_t clut = 0;
  std::uint16_t tpage = 0;
};

/// A line command (0x40-0x5F): two vertices, or any number for a polyline (ended by 0x55555555).
struct LineSpec {
  std::vector<GpuVertex> vertices;
  bool gouraud = false;
  bool semi = false;
  bool polyline = false;
};

/// A rectangle command (0x60-0x7F). Sizes 1, 8 and 16 use the size codes unless size_word is set.
struct RectSpec {
  int x = 0;
  int y = 0;
  int w = 1;
  int h = 1;
  std::uint8_t r = 0x80;
  std::uint8_t g = 0x80;
  std::uint8_t b = 0x80;
  bool textured = false;
  bool semi = false;
  bool raw = false;
  std::uint8_t u = 0;
  std::uint8_t v = 0;
  std::uint16_t clut = 0;
  bool size_word = false;
};

/// A colour word's low 24 bits.
std::uint32_t Gp0Colour(int r, int g, int b);

/// A position word: x in bits 0-10, y in bits 16-26 (signed 11-bit).
std::uint32_t Gp0Position(int x, int y);

std::vector<std::uint32_t> BuildPolygon(const PolygonSpec& fixture);
std::vector<std::uint32_t> BuildLine(const LineSpec& fixture);
std::vector<std::uint32_t> BuildRect(const RectSpec& fixture);

/// 0x02 fill with 8-bit channels.
std::vector<std::uint32_t> BuildFill(int x, int y, int w, int h, int r, int g, int b);

/// 0x80 video-memory copy.
std::vector<std::uint32_t> BuildCopy(int src_x, int src_y, int dst_x, int dst_y, int w, int h);

/// 0xA0 image upload of w x h pixels (two to a word, the earlier in the low half).
std::vector<std::uint32_t> BuildUpload(int x, int y, int w, int h, const std::vector<std::uint16_t>& pixels);

/// E1: texture page word bits (page x, page y, blend mode, depth), dither, rectangle flips.
std::uint32_t BuildDrawMode(std::uint16_t tpage, bool dither = false, bool flip_x = false, bool flip_y = false);

/// E2 texture window from its four 5-bit fields.
std::uint32_t BuildTextureWindow(int mask_x, int mask_y, int offset_x, int offset_y);

/// E3 and E4: the draw area's corners, inclusive.
std::vector<std::uint32_t> BuildDrawArea(int x1, int y1, int x2, int y2);

/// E5 drawing offset (signed 11-bit each).
std::uint32_t BuildDrawOffset(int x, int y);

/// E6 mask bits.
std::uint32_t BuildMaskBits(bool set, bool check);

/// A 15-bit pixel from 5-bit channels and the mask bit.
constexpr std::uint16_t Rgb15(int r, int g, int b, bool mask = false) {
  return static_cast<std::uint16_t>((r & 31) | (g & 31) << 5 | (b & 31) << 10 | (mask ? 0x8000 : 0));
}

/// The pixel at (x, y) of `gpu`'s video memory.
inline std::uint16_t& VramPixel(psyq::GpuState& gpu, int x, int y) {
  return gpu.vram[static_cast<std::size_t>(y) * 1024 + x];
}
inline std::uint16_t VramPixel(const psyq::GpuState& gpu, int x, int y) {
  return gpu.vram[static_cast<std::size_t>(y) * 1024 + x];
}

/// Runs the command words through `gpu`.
inline void RunGp0(psyq::GpuState& gpu, const std::vector<std::uint32_t>& words) {
  psyq::gpu_run_packets(gpu, words.data(), words.size());
}

/// Zeroed packet memory registered for draw_ot for the arena's lifetime; packets and tables are carved from it.
class PacketArena {
 public:
  explicit PacketArena(std::size_t bytes = 1 << 16);
  ~PacketArena();
  PacketArena(const PacketArena&) = delete;
  PacketArena& operator=(const PacketArena&) = delete;

  /// A packet holding the words (unlinked).
  psyq::GpuPacket* packet(const std::vector<std::uint32_t>& words);

  /// An ordering table of n empty entries linked first to last.
  psyq::GpuPacket* table(int n);

  /// Links p at the head of entry (the console's way: the packet linked last is drawn first).
  static void link(psyq::GpuPacket* entry, psyq::GpuPacket* p);

  std::byte* data() { return bytes_.get(); }
  std::size_t size() const { return size_; }

 private:
  void* take(std::size_t n);

  std::unique_ptr<std::byte[]> bytes_;
  std::size_t size_;
  std::size_t used_ = 0;
};

}  // namespace kv::test
