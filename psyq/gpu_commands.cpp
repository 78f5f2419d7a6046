// GP0 command processing: command lengths, the run of words, the decoding of the drawing commands into
// primitives, fill, copy, image upload and the E1-E6 state words.
#include "psyq/gpu_commands.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "psyq/gpu_rasterizer.h"

// The decoders are small and run once a primitive; they are inlined where the commands are executed.
#if defined(__GNUC__) || defined(__clang__)
#define KV_DECODE_INLINE inline __attribute__((always_inline))
#define KV_DECODE_INLINE_LAMBDA __attribute__((always_inline))
#else
#define KV_DECODE_INLINE __forceinline
#define KV_DECODE_INLINE_LAMBDA
#endif

namespace kv::psyq {
namespace {

// Command code ranges (bits 24-31 of the first word).
constexpr std::uint32_t kFill = 0x02;
constexpr std::uint32_t kPolygonFirst = 0x20;
constexpr std::uint32_t kLineFirst = 0x40;
constexpr std::uint32_t kRectFirst = 0x60;
constexpr std::uint32_t kCopyFirst = 0x80;
constexpr std::uint32_t kUploadFirst = 0xA0;
constexpr std::uint32_t kDownloadFirst = 0xC0;
constexpr std::uint32_t kStateFirst = 0xE0;

constexpr std::uint32_t kBitGouraud = 1u << 28;
constexpr std::uint32_t kBitQuadOrPoly = 1u << 27;
constexpr std::uint32_t kBitTextured = 1u << 26;
constexpr std::uint32_t kBitSemi = 1u << 25;
constexpr std::uint32_t kBitRaw = 1u << 24;

// A vertex's position from its word: two 11-bit signed coordinates, moved by the drawing offset.
void set_position(RasterVertex& v, std::uint32_t position, std::int32_t offset_x, std::int32_t offset_y) {
  v.x = sign_extend11(position) + offset_x;
  v.y = sign_extend11(position >> 16) + offset_y;
}

// A vertex's colour from the low three bytes of a colour word.
void set_colour(RasterVertex& v, std::uint32_t colour) {
  v.r = static_cast<std::int32_t>(colour & 0xFF);
  v.g = static_cast<std::int32_t>((colour >> 8) & 0xFF);
  v.b = static_cast<std::int32_t>((colour >> 16) & 0xFF);
}

// The flags of a polygon or rectangle's first word; raw counts only for a textured one.
PrimFlags command_flags(std::uint32_t w0) {
  PrimFlags f;
  f.textured = (w0 & kBitTextured) != 0 ? 1 : 0;
  f.raw = f.textured != 0 && (w0 & kBitRaw) != 0 ? 1 : 0;
  f.semi = (w0 & kBitSemi) != 0 ? 1 : 0;
  return f;
}

std::size_t polygon_length(std::uint32_t w) {
  const bool quad = (w & kBitQuadOrPoly) != 0;
  const bool gouraud = (w & kBitGouraud) != 0;
  const bool textured = (w & kBitTextured) != 0;
  const std::size_t n = quad ? 4 : 3;
  // Word 0, then per vertex: a colour word (Gouraud, not vertex 0), the position, a texture word.
  return 1 + n + (gouraud ? n - 1 : 0) + (textured ? n : 0);
}

std::size_t rect_length(std::uint32_t w) {
  // Word 0, the position, a texture word, a size word unless the size is fixed.
  std::size_t n = 2;
  if ((w & kBitTextured) != 0) ++n;
  if (((w >> 27) & 3) == 0) ++n;
  return n;
}

// Width and height of an image upload from its size word; 0 stands for 1,024 and 512.
void upload_size(std::uint32_t size_word, int& width, int& height) {
  width = static_cast<int>(((size_word & 0xFFFFu) - 1) & kColumnMask) + 1;
  height = static_cast<int>(((size_word >> 16) - 1) & kRowMask) + 1;
}

// The vertices of a polygon of N vertices, Gouraud-shaded and textured or not, and its CLUT and page; written
// out for each kind, so that the decoding takes no branch a vertex.
template <int N, bool Gouraud, bool Textured>
KV_DECODE_INLINE void decode_vertices(const GpuState& gpu, const std::uint32_t* words, RasterPolygon& out,
                                      PrimFlags& f) {
  const std::uint32_t w0 = words[0];
  // Vertex k's words: its colour word (a Gouraud polygon's vertices after the first), its position, its texture
  // word, in that order after word 0.
  constexpr int kStride = 1 + (Gouraud ? 1 : 0) + (Textured ? 1 : 0);
  auto vertex = [&](auto k_constant) KV_DECODE_INLINE_LAMBDA {
    constexpr int k = decltype(k_constant)::value;
    constexpr int first = k == 0 ? 1 : 1 + (Textured ? 2 : 1) + (k - 1) * kStride;
    // Vertex 0's colour is in the first word.
    const std::uint32_t colour = (Gouraud && k > 0) ? words[first] : w0;
    constexpr int position = (Gouraud && k > 0) ? first + 1 : first;
    RasterVertex& v = out.v[k];
    set_position(v, words[position], gpu.offset_x, gpu.offset_y);
    set_colour(v, colour);
    // u and v in the texture word's low half; its high half is the CLUT at vertex 0, the page at vertex 1.
    const std::uint32_t tex = Textured ? words[position + 1] : 0;
    v.u = static_cast<std::int32_t>(tex & 0xFF);
    v.v = static_cast<std::int32_t>((tex >> 8) & 0xFF);
    if constexpr (k == 0) f.clut = static_cast<std::uint16_t>(tex >> 16);
    if constexpr (k == 1) f.tpage = static_cast<std::uint16_t>(tex >> 16);
  };
  vertex(std::integral_constant<int, 0>{});
  vertex(std::integral_constant<int, 1>{});
  vertex(std::integral_constant<int, 2>{});
  if constexpr (N == 4) vertex(std::integral_constant<int, 3>{});
}

// The bodies of gpu_decode_polygon and gpu_decode_rect.
KV_DECODE_INLINE bool decode_polygon(const GpuState& gpu, const std::uint32_t* words, std::size_t count,
                                     RasterPolygon& out) {
  if (words == nullptr || count == 0 || count < polygon_length(words[0])) return false;
  const std::uint32_t w0 = words[0];
  PrimFlags f = command_flags(w0);
  f.gouraud = (w0 & kBitGouraud) != 0 ? 1 : 0;
  f.clut = 0;
  f.tpage = 0;
  // Bit 0 textured, bit 1 a quad, bit 2 Gouraud.
  switch ((w0 >> 26) & 7) {
    case 0:
      decode_vertices<3, false, false>(gpu, words, out, f);
      break;
    case 1:
      decode_vertices<3, false, true>(gpu, words, out, f);
      break;
    case 2:
      decode_vertices<4, false, false>(gpu, words, out, f);
      break;
    case 3:
      decode_vertices<4, false, true>(gpu, words, out, f);
      break;
    case 4:
      decode_vertices<3, true, false>(gpu, words, out, f);
      break;
    case 5:
      decode_vertices<3, true, true>(gpu, words, out, f);
      break;
    case 6:
      decode_vertices<4, true, false>(gpu, words, out, f);
      break;
    default:
      decode_vertices<4, true, true>(gpu, words, out, f);
      break;
  }
  out.vertices = static_cast<std::uint8_t>((w0 & kBitQuadOrPoly) != 0 ? 4 : 3);
  out.flags = f;
  return true;
}

KV_DECODE_INLINE bool decode_rect(const GpuState& gpu, const std::uint32_t* words, std::size_t count, RasterRect& out) {
  if (words == nullptr || count == 0 || count < rect_length(words[0])) return false;
  const std::uint32_t w0 = words[0];
  PrimFlags f = command_flags(w0);
  f.tpage = gpu.draw_mode;
  // The texture word: u and v in the low half, the CLUT in the high half.
  const std::uint32_t tex = f.textured != 0 ? words[2] : 0;
  f.clut = static_cast<std::uint16_t>(tex >> 16);
  switch ((w0 >> 27) & 3) {
    case 1:
      out.width = out.height = 1;
      break;
    case 2:
      out.width = out.height = 8;
      break;
    case 3:
      out.width = out.height = 16;
      break;
    default: {
      const std::uint32_t size = words[f.textured != 0 ? 3 : 2];
      out.width = static_cast<std::int32_t>(size & 0x3FF);
      out.height = static_cast<std::int32_t>((size >> 16) & 0x1FF);
      break;
    }
  }
  set_position(out.at, words[1], gpu.offset_x, gpu.offset_y);
  set_colour(out.at, w0);
  out.at.u = static_cast<std::int32_t>(tex & 0xFF);
  out.at.v = static_cast<std::int32_t>((tex >> 8) & 0xFF);
  out.flags = f;
  return true;
}

// Where polygons are decoded. Kept rather than made a command: a new one is cleared first (its members have
// initialisers), which costs a string store a polygon, and the decoder writes every field the drawing reads.
RasterPolygon& polygon_scratch() {
  thread_local RasterPolygon polygon;
  return polygon;
}

void run_polygon(GpuState& gpu, const std::uint32_t* words, std::size_t count) {
  RasterPolygon& polygon = polygon_scratch();
  if (!decode_polygon(gpu, words, count, polygon)) return;
  // A textured polygon leaves its page in the draw mode for the primitives after it.
  if (polygon.flags.textured != 0) gpu.draw_mode = static_cast<std::uint16_t>(polygon.flags.tpage & 0x9FF);
  gpu_draw_polygon(gpu, polygon);
}

void run_line(GpuState& gpu, const std::uint32_t* words, std::size_t count) {
  GpuLineDecoder decoder(gpu, words, count);
  RasterLine line;
  while (decoder.next(line)) gpu_draw_line(gpu, line);
}

void run_rect(GpuState& gpu, const std::uint32_t* words, std::size_t count) {
  RasterRect rect;
  if (decode_rect(gpu, words, count, rect)) gpu_draw_rect(gpu, rect);
}

void run_fill(GpuState& gpu, const std::uint32_t* w) {
  const int x0 = static_cast<int>(w[1] & 0x3F0u);
  const int y0 = static_cast<int>((w[1] >> 16) & kRowMask);
  const int width = static_cast<int>(((w[2] & 0x3FFu) + 15) & ~15u);
  const int height = static_cast<int>((w[2] >> 16) & kRowMask);
  if (width == 0 || height == 0) return;
  const auto colour =
      static_cast<std::uint16_t>(((w[0] >> 3) & 31) | ((w[0] >> 11) & 31) << 5 | ((w[0] >> 19) & 31) << 10);
  // A fill that reaches past the right edge wraps to column 0; most are one run a row. Runs start on a
  // multiple of 16 columns and are a multiple of 16 long, so they go sixteen pixels to a copy.
  const int first_run = std::min(width, kVramWidth - x0);
  std::uint16_t sixteen[16];
  std::fill_n(sixteen, 16, colour);
  for (int i = 0; i < height; ++i) {
    std::uint16_t* row = gpu.vram.data() + static_cast<std::size_t>((y0 + i) & kRowMask) * kVramWidth;
    for (int j = 0; j < first_run; j += 16) std::memcpy(row + x0 + j, sixteen, sizeof sixteen);
    for (int j = first_run; j < width; j += 16) std::memcpy(row + ((x0 + j) & kColumnMask), sixteen, sizeof sixteen);
  }
}

void run_upload(GpuState& gpu, const std::uint32_t* w, std::size_t count) {
  int width = 0;
  int height = 0;
  upload_size(w[2], width, height);
  const int x0 = static_cast<int>(w[1] & 0x3FFu);
  const int y0 = static_cast<int>((w[1] >> 16) & kRowMask);
  const std::uint16_t mask_or = gpu.mask_set ? 0x8000 : 0;
  const bool mask_check = gpu.mask_check != 0;
  // Pixels past the words given are zero, as if the short command's image were zero-filled.
  const std::size_t data_words = count - 3;
  std::size_t i = 0;
  for (int y = 0; y < height; ++y) {
    std::uint16_t* row = gpu.vram.data() + static_cast<std::size_t>((y0 + y) & kRowMask) * kVramWidth;
    for (int x = 0; x < width; ++x, ++i) {
      std::uint16_t pixel = 0;
      if (i / 2 < data_words) pixel = static_cast<std::uint16_t>((i & 1) != 0 ? w[3 + i / 2] >> 16 : w[3 + i / 2]);
      std::uint16_t& dst = row[(x0 + x) & kColumnMask];
      if (mask_check && (dst & 0x8000) != 0) continue;
      dst = static_cast<std::uint16_t>(pixel | mask_or);
    }
  }
}

void run_state(GpuState& gpu, std::uint32_t w) {
  switch (w >> 24) {
    case 0xE1:
      gpu.draw_mode = static_cast<std::uint16_t>(w & 0x9FFu);
      gpu.dither_on = (w >> 9) & 1;
      gpu.flip_x = (w >> 12) & 1;
      gpu.flip_y = (w >> 13) & 1;
      break;
    case 0xE2:
      gpu.tw_mask_x = w & 31;
      gpu.tw_mask_y = (w >> 5) & 31;
      gpu.tw_offset_x = (w >> 10) & 31;
      gpu.tw_offset_y = (w >> 15) & 31;
      break;
    case 0xE3:
      gpu.clip_x1 = static_cast<std::int32_t>(w & 0x3FFu);
      gpu.clip_y1 = static_cast<std::int32_t>((w >> 10) & 0x1FFu);
      break;
    case 0xE4:
      gpu.clip_x2 = static_cast<std::int32_t>(w & 0x3FFu);
      gpu.clip_y2 = static_cast<std::int32_t>((w >> 10) & 0x1FFu);
      break;
    case 0xE5:
      gpu.offset_x = sign_extend11(w);
      gpu.offset_y = sign_extend11(w >> 11);
      break;
    case 0xE6:
      gpu.mask_set = w & 1;
      gpu.mask_check = (w >> 1) & 1;
      break;
    default:
      break;
  }
}

}  // namespace

bool gpu_decode_polygon(const GpuState& gpu, const std::uint32_t* words, std::size_t count, RasterPolygon& out) {
  return decode_polygon(gpu, words, count, out);
}

bool gpu_decode_rect(const GpuState& gpu, const std::uint32_t* words, std::size_t count, RasterRect& out) {
  return decode_rect(gpu, words, count, out);
}

GpuLineDecoder::GpuLineDecoder(const GpuState& gpu, const std::uint32_t* words, std::size_t count)
    : words_(words), count_(count), offset_x_(gpu.offset_x), offset_y_(gpu.offset_y) {
  if (words == nullptr || count < 2) return;
  const std::uint32_t w0 = words[0];
  poly_ = (w0 & kBitQuadOrPoly) != 0;
  flags_.semi = (w0 & kBitSemi) != 0 ? 1 : 0;
  flags_.gouraud = (w0 & kBitGouraud) != 0 ? 1 : 0;
  last_ = vertex(w0, words[1]);
  done_ = false;
}

RasterVertex GpuLineDecoder::vertex(std::uint32_t colour, std::uint32_t position) const {
  RasterVertex v;
  set_position(v, position, offset_x_, offset_y_);
  set_colour(v, colour);
  return v;
}

bool GpuLineDecoder::next(RasterLine& line) {
  if (done_ || index_ >= count_ || (poly_ && gpu_is_polyline_end(words_[index_]))) {
    done_ = true;
    return false;
  }
  // A flat line's vertices all take the first word's colour; a Gouraud one's come before their positions.
  std::uint32_t colour = words_[0];
  if (flags_.gouraud != 0) {
    colour = words_[index_++];
    if (index_ >= count_) {  // a colour word without its position
      done_ = true;
      return false;
    }
  }
  const RasterVertex current = vertex(colour, words_[index_++]);
  line.p = last_;
  line.q = current;
  line.flags = flags_;
  last_ = current;
  // A plain line is one segment.
  if (!poly_) done_ = true;
  return true;
}

std::size_t gpu_command_length(std::uint32_t first_word) {
  const std::uint32_t code = first_word >> 24;
  if (code >= kPolygonFirst && code < kLineFirst) return polygon_length(first_word);
  if (code >= kLineFirst && code < kRectFirst) {
    if ((first_word & kBitQuadOrPoly) != 0) return 0;
    return (first_word & kBitGouraud) != 0 ? 4 : 3;
  }
  if (code >= kRectFirst && code < kCopyFirst) return rect_length(first_word);
  if (code >= kCopyFirst && code < kUploadFirst) return 4;
  if (code >= kUploadFirst && code < kDownloadFirst) return 0;
  if ((code >= kDownloadFirst && code < kStateFirst) || code == kFill) return 3;
  return 1;
}

void gpu_gp0(GpuState& gpu, const std::uint32_t* words, std::size_t count) {
  if (words == nullptr || count == 0) return;
  const std::uint32_t code = words[0] >> 24;
  if (code >= kPolygonFirst && code < kLineFirst) {
    run_polygon(gpu, words, count);
  } else if (code >= kLineFirst && code < kRectFirst) {
    run_line(gpu, words, count);
  } else if (code >= kRectFirst && code < kCopyFirst) {
    run_rect(gpu, words, count);
  } else if (code == kFill) {
    if (count >= 3) run_fill(gpu, words);
  } else if (code >= kCopyFirst && code < kUploadFirst) {
    if (count < 4) return;
    VramRect src;
    src.x = static_cast<std::int16_t>(words[1] & 0x3FFu);
    src.y = static_cast<std::int16_t>((words[1] >> 16) & kRowMask);
    src.w = static_cast<std::int16_t>(words[3] & 0xFFFFu);
    src.h = static_cast<std::int16_t>(words[3] >> 16);
    gpu_copy_rect(gpu, src, static_cast<int>(words[2] & 0x3FFu), static_cast<int>((words[2] >> 16) & kRowMask));
  } else if (code >= kUploadFirst && code < kDownloadFirst) {
    if (count >= 3) run_upload(gpu, words, count);
  } else if (code >= 0xE1 && code <= 0xE6) {
    run_state(gpu, words[0]);
  }
  // Downloads (0xC0-0xDF) go through the library's download call; every other code is ignored.
}

void gpu_run_packets(GpuState& gpu, const std::uint32_t* words, std::size_t count) {
  if (words == nullptr) return;
  std::size_t index = 0;
  while (index < count) {
    const std::uint32_t w = words[index];
    const std::size_t left = count - index;
    const std::uint32_t code = w >> 24;
    if (code >= kPolygonFirst && code < kLineFirst) {
      // Polygons, most of a frame's commands, go straight to their decoder.
      const std::size_t take = std::min(polygon_length(w), left);
      run_polygon(gpu, words + index, take);
      index += take;
      continue;
    }
    std::size_t length = gpu_command_length(w);
    if (code >= kLineFirst && code < kRectFirst && (w & kBitQuadOrPoly) != 0) {
      // A polyline runs to its terminator (which belongs to it), looked for from the third word on.
      length = left;
      for (std::size_t i = 2; i < left; ++i) {
        if (gpu_is_polyline_end(words[index + i])) {
          length = i + 1;
          break;
        }
      }
    } else if (code >= kUploadFirst && code < kDownloadFirst) {
      if (left < 3) {
        gpu_gp0(gpu, words + index, left);
        return;
      }
      int width = 0;
      int height = 0;
      upload_size(words[index + 2], width, height);
      length = ((static_cast<std::size_t>(width) * static_cast<std::size_t>(height) + 1) >> 1) + 3;
    }
    const std::size_t take = length < left ? length : left;
    gpu_gp0(gpu, words + index, take);
    index += take;
  }
}

}  // namespace kv::psyq

// This file's own macros end here: in a unity build the next file follows in the same translation unit.
#undef KV_DECODE_INLINE
#undef KV_DECODE_INLINE_LAMBDA
