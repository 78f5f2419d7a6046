// Small helpers for the GPU packets that the field's parts build in the render context's primitive area: the
// packed vertex, texture and colour words, and one packet built and linked into an ordering-table entry.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "game/field/core/field_tasks.h"
#include "psyq/gpu_library.h"

namespace kv::game::field {

/// Where the command byte sits in a packet's first word, below it the 24-bit colour.
inline constexpr unsigned kCommandShift = 24;
inline constexpr std::uint32_t kColourMask = 0xFFFFFF;
/// A colour channel of 128 draws its texels unchanged; the colour word with 128 in each channel.
inline constexpr int kNeutralChannel = 128;
inline constexpr std::uint32_t kNeutralColour = 0x808080u;
/// A colour channel at its brightest.
inline constexpr int kChannelFull = 255;
/// The command of a textured sprite of any size, raw texture (no colour blending).
inline constexpr std::uint32_t kRawSprite = 0x65;
/// The first word of a semi-transparent textured quad, its colour or-ed in.
inline constexpr std::uint32_t kCmdSemiTexturedQuad = 0x2E000000u;
/// The words of a textured four-point polygon: the command and colour, then a vertex and a texture word a corner.
inline constexpr std::size_t kTexturedQuadWords = 9;
/// The mask bit of a 16-bit video memory pixel.
inline constexpr std::uint16_t kMaskBit = 0x8000;

/// A colour's three channels (the code that packs them into a word keeps each to its byte).
struct Rgb {
  std::int32_t r = 0, g = 0, b = 0;
};

/// A vertex or size word of a GPU command: y in the upper half, x in the lower (each kept to 16 bits).
constexpr std::uint32_t xy_word(int x, int y) {
  return (static_cast<std::uint32_t>(y & 0xFFFF) << 16) | static_cast<std::uint32_t>(x & 0xFFFF);
}

/// A texture word: u in the low byte, v in the next, and `high` (the CLUT or texture page word, 0 where the
/// packet keeps neither there) in the upper half.
constexpr std::uint32_t uv_word(int u, int v, std::uint16_t high) {
  return (static_cast<std::uint32_t>(high) << 16) | (static_cast<std::uint32_t>(v & 0xFF) << 8) |
         static_cast<std::uint32_t>(u & 0xFF);
}

/// A colour word of three channels, red lowest (the low 8 bits of each).
constexpr std::uint32_t rgb_word(int r, int g, int b) {
  return static_cast<std::uint32_t>(r & 0xFF) | (static_cast<std::uint32_t>(g & 0xFF) << 8) |
         (static_cast<std::uint32_t>(b & 0xFF) << 16);
}

/// The colour word of one grey level (its low 8 bits in each channel).
constexpr std::uint32_t grey_word(int level) {
  const auto g = static_cast<std::uint32_t>(level & 0xFF);
  return g | (g << 8) | (g << 16);
}

/// A packet's first word: the command byte over a colour of 8-bit channels (red lowest).
constexpr std::uint32_t colour_word(std::uint32_t command, const std::array<std::uint8_t, 3>& colour) {
  return (command << kCommandShift) | (static_cast<std::uint32_t>(colour[2]) << 16) |
         (static_cast<std::uint32_t>(colour[1]) << 8) | colour[0];
}

/// A colour channel brought into 0-255.
constexpr std::uint8_t clamp_channel(int value) { return static_cast<std::uint8_t>(std::clamp(value, 0, 255)); }

/// The render context when it can take packets this frame; null when there is none or no frame is open.
inline FieldRenderContext* drawing_context() {
  FieldRenderContext* render = field_render_context();
  if (render == nullptr || render->current_buffer == nullptr) return nullptr;
  return render;
}

/// A packet of N command words from the frame's primitive area, its count set and not yet linked; null when
/// the area is used up.
template <std::size_t N>
psyq::GpuPacketOf<N>* alloc_packet(FieldRenderContext& render) {
  auto* p = static_cast<psyq::GpuPacketOf<N>*>(render.alloc(sizeof(psyq::GpuPacketOf<N>)));
  if (p != nullptr) p->head.count = static_cast<std::uint32_t>(N);
  return p;
}

/// Builds one packet of N command words in the current buffer's primitive area and links it at `entry`; false
/// (nothing linked) when the frame's area is used up, which the render context reports once.
template <std::size_t N>
bool emit(FieldRenderContext& render, int entry, const std::array<std::uint32_t, N>& words) {
  auto* packet = static_cast<psyq::GpuPacketOf<N>*>(render.alloc(sizeof(psyq::GpuPacketOf<N>)));
  if (packet == nullptr) return false;
  packet->head.count = static_cast<std::uint32_t>(N);
  packet->words = words;
  render.link(entry, &packet->head);
  return true;
}

}  // namespace kv::game::field
