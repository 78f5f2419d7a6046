// Test fixtures: GP0 command words for every command kind, and packet memory for ordering-table tests.
#include "tests/support/gpu_packets.h"

#include <cstring>
#include <stdexcept>

namespace kv::test {

// Red lies in the lowest byte. Each channel is cut to eight bits, so 256 turns into 0, and the top
// byte stays clear for the command code that the builders put there.
std::uint32_t Gp0Colour(int r, int g, int b) {
  return static_cast<std::uint32_t>(r & 0xFF) | static_cast<std::uint32_t>(g & 0xFF) << 8 |
         static_cast<std::uint32_t>(b & 0xFF) << 16;
}

std::uint32_t Gp0Position(int x, int y) {
  // The mask keeps the low 11 bits of the two's complement value, so negative coordinates work and
  // x cannot spill into y: (-1, 2) gives 0x000207FF.
  return (static_cast<std::uint32_t>(x) & 0x7FFu) | (static_cast<std::uint32_t>(y) & 0x7FFu) << 16;
}

std::vector<std::uint32_t> BuildPolygon(const PolygonSpec& fixture) {
  if (fixture.vertices.size() != 3 && fixture.vertices.size() != 4) throw std::invalid_argument("3 or 4 vertices");
  // The flags are added to the base code bit by bit: a textured gouraud quad is 0x20 + 0x04 + 0x08
  // + 0x10 = 0x3C.
  std::uint32_t code = 0x20;
  if (fixture.raw) code |= 0x01;
  if (fixture.semi) code |= 0x02;
  if (fixture.textured) code |= 0x04;
  if (fixture.vertices.size() == 4) code |= 0x08;
  if (fixture.gouraud) code |= 0x10;
  std::vector<std::uint32_t> words;
  for (std::size_t k = 0; k < fixture.vertices.size(); ++k) {
    const GpuVertex& v = fixture.vertices[k];
    // The first vertex's colour shares its word with the command code. Later vertices have a
    // colour word only with gouraud shading; a flat polygon ignores their colours.
    if (k == 0) {
      words.push_back(code << 24 | Gp0Colour(v.r, v.g, v.b));
    } else if (fixture.gouraud) {
      words.push_back(Gp0Colour(v.r, v.g, v.b));
    }
    words.push_back(Gp0Position(v.x, v.y));
    if (fixture.textured) {
      // The palette travels in the upper half of the first texture word and the texture page in
      // that of the second; the remaining ones leave it zero.
      std::uint32_t high = 0;
      if (k == 0) high = fixture.clut;
      if (k == 1) high = fixture.tpage;
      words.push_back(v.u | static_cast<std::uint32_t>(v.v) << 8 | high << 16);
    }
  }
  return words;
}

std::vector<std::uint32_t> BuildLine(const LineSpec& fixture) {
  std::uint32_t code = 0x40;
  if (fixture.semi) code |= 0x02;
  if (fixture.polyline) code |= 0x08;
  if (fixture.gouraud) code |= 0x10;
  std::vector<std::uint32_t> words;
  for (std::size_t k = 0; k < fixture.vertices.size(); ++k) {
    const GpuVertex& v = fixture.vertices[k];
    if (k == 0) {
      words.push_back(code << 24 | Gp0Colour(v.r, v.g, v.b));
    } else if (fixture.gouraud) {
      words.push_back(Gp0Colour(v.r, v.g, v.b));
    }
    words.push_back(Gp0Position(v.x, v.y));
  }
  // A polyline has no vertex count in its command, so this word marks the end. A flat one with
  // three vertices takes 1 + 3 + 1 = 5 words.
  if (fixture.polyline) words.push_back(0x55555555u);
  return words;
}

std::vector<std::uint32_t> BuildRect(const RectSpec& fixture) {
  std::uint32_t code = 0x60;
  if (fixture.raw) code |= 0x01;
  if (fixture.semi) code |= 0x02;
  if (fixture.textured) code |= 0x04;
  bool need_size = true;
  // The size codes cover squares only: 8 x 8 becomes code bits 0x10 without a size word, while 8 x
  // 16 needs the word. size_word forces it for the squares too.
  if (!fixture.size_word && fixture.w == fixture.h) {
    if (fixture.w == 1) code |= 0x08, need_size = false;
    if (fixture.w == 8) code |= 0x10, need_size = false;
    if (fixture.w == 16) code |= 0x18, need_size = false;
  }
  std::vector<std::uint32_t> words{code << 24 | Gp0Colour(fixture.r, fixture.g, fixture.b), Gp0Position(fixture.x, fixture.y)};
  if (fixture.textured) {
    // The upper half holds the palette. A rectangle has no field for a texture page, which has to
    // be set beforehand, as with BuildDrawMode.
    words.push_back(fixture.u | static_cast<std::uint32_t>(fixture.v) << 8 | static_cast<std::uint32_t>(fixture.clut) << 16);
  }
  if (need_size) {
    words.push_back((static_cast<std::uint32_t>(fixture.w) & 0xFFFFu) | (static_cast<std::uint32_t>(fixture.h) & 0xFFFFu)
                                                                         << 16);
  }
  return words;
}

std::vector<std::uint32_t> BuildFill(int x, int y, int w, int h, int r, int g, int b) {
  return {0x02000000u | Gp0Colour(r, g, b),
          (static_cast<std::uint32_t>(x) & 0xFFFFu) | (static_cast<std::uint32_t>(y) & 0xFFFFu) << 16,
          (static_cast<std::uint32_t>(w) & 0xFFFFu) | (static_cast<std::uint32_t>(h) & 0xFFFFu) << 16};
}

std::vector<std::uint32_t> BuildCopy(int src_x, int src_y, int dst_x, int dst_y, int w, int h) {
  auto xy = [](int x, int y) {
    return (static_cast<std::uint32_t>(x) & 0xFFFFu) | (static_cast<std::uint32_t>(y) & 0xFFFFu) << 16;
  };
  return {0x80000000u, xy(src_x, src_y), xy(dst_x, dst_y), xy(w, h)};
}

std::vector<std::uint32_t> BuildUpload(int x, int y, int w, int h, const std::vector<std::uint16_t>& pixels) {
  std::vector<std::uint32_t> words{
      0xA0000000u, (static_cast<std::uint32_t>(x) & 0xFFFFu) | (static_cast<std::uint32_t>(y) & 0xFFFFu) << 16,
      (static_cast<std::uint32_t>(w) & 0xFFFFu) | (static_cast<std::uint32_t>(h) & 0xFFFFu) << 16};
  for (std::size_t i = 0; i < pixels.size(); i += 2) {
    // An odd number of pixels is filled up with a zero in the last upper half, so three pixels
    // make two data words. The count is taken from `pixels`, not checked against w x h.
    const std::uint32_t hi = i + 1 < pixels.size() ? pixels[i + 1] : 0;
    words.push_back(pixels[i] | hi << 16);
  }
  return words;
}

std::uint32_t BuildDrawMode(std::uint16_t tpage, bool dither, bool flip_x, bool flip_y) {
  // The mask 0x9FF keeps bits 0-8 and 11 of tpage. Bit 9 is left out, so that dithering depends on
  // the `dither` argument alone.
  return 0xE1000000u | (tpage & 0x9FFu) | (dither ? 1u << 9 : 0u) | (flip_x ? 1u << 12 : 0u) | (flip_y ? 1u << 13 : 0u);
}

std::uint32_t BuildTextureWindow(int mask_x, int mask_y, int offset_x, int offset_y) {
  return 0xE2000000u | (mask_x & 31u) | (mask_y & 31u) << 5 | (offset_x & 31u) << 10 | (offset_y & 31u) << 15;
}

std::vector<std::uint32_t> BuildDrawArea(int x1, int y1, int x2, int y2) {
  // Here x has ten bits and y nine, starting at bit 10; in BuildDrawOffset both have eleven and y
  // starts at bit 11.
  return {0xE3000000u | (x1 & 0x3FFu) | (y1 & 0x1FFu) << 10, 0xE4000000u | (x2 & 0x3FFu) | (y2 & 0x1FFu) << 10};
}

std::uint32_t BuildDrawOffset(int x, int y) { return 0xE5000000u | (x & 0x7FFu) | (y & 0x7FFu) << 11; }

std::uint32_t BuildMaskBits(bool set, bool check) { return 0xE6000000u | (set ? 1u : 0u) | (check ? 2u : 0u); }

PacketArena::PacketArena(std::size_t bytes) : bytes_(new std::byte[bytes]()), size_(bytes) {
  psyq::packet_memory_add(bytes_.get(), size_);
}

// The destructor's body runs before bytes_ is freed, so the memory is unregistered while it still
// exists.
PacketArena::~PacketArena() { psyq::packet_memory_remove(bytes_.get()); }

void* PacketArena::take(std::size_t n) {
  // Rounds up to a multiple of 8, so 20 bytes take 24 and the next piece starts aligned. Pieces
  // are not given back one by one; they live as long as the arena.
  n = (n + 7) & ~std::size_t{7};
  if (used_ + n > size_) throw std::length_error("packet arena full");
  void* p = bytes_.get() + used_;
  used_ += n;
  return p;
}

psyq::GpuPacket* PacketArena::packet(const std::vector<std::uint32_t>& words) {
  // The words follow the packet header in one piece of memory, and `count` is in words, not bytes.
  auto* p = static_cast<psyq::GpuPacket*>(take(sizeof(psyq::GpuPacket) + words.size() * 4));
  p->next = nullptr;
  p->count = static_cast<std::uint32_t>(words.size());
  // An empty vector may have a null data(), which memcpy must not be given even for zero bytes.
  if (!words.empty()) std::memcpy(psyq::packet_words(p), words.data(), words.size() * 4);
  return p;
}

psyq::GpuPacket* PacketArena::table(int n) {
  auto* t = static_cast<psyq::GpuPacket*>(take(sizeof(psyq::GpuPacket) * static_cast<std::size_t>(n)));
  return psyq::clear_ot(t, n);
}

void PacketArena::link(psyq::GpuPacket* entry, psyq::GpuPacket* p) {
  // p takes over the rest of the chain before entry points to it; in the other order the chain
  // would be lost. Linking A and then B gives entry, B, A. Linking a packet a second time
  // overwrites its `next`.
  p->next = entry->next;
  entry->next = p;
}

}  // namespace kv::test
