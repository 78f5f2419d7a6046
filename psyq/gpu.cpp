// The emulated console GPU: its initial state, the four rectangle transfers and the read-out as 32-bit pixels.
#include "psyq/gpu.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace kv::psyq {
namespace {

constexpr std::uint32_t kOpaqueBlack = 0xFF000000u;

// Every transfer pixel goes through here: the mask bit is added when asked, and a destination pixel whose
// mask bit is set is kept when the check is on.
inline void put_masked(std::uint16_t& dst, std::uint16_t value, std::uint16_t mask_or, bool mask_check) {
  if (mask_check && (dst & kMaskBit) != 0) return;
  dst = static_cast<std::uint16_t>(value | mask_or);
}

// A run of transfer pixels with the mask check off: each is stored with the mask bit added when asked.
inline void copy_run(std::uint16_t* dst, const std::uint16_t* src, int count, std::uint16_t mask_or) {
  if (count <= 0) return;
  if (mask_or == 0) {
    std::memcpy(dst, src, static_cast<std::size_t>(count) * sizeof(std::uint16_t));
    return;
  }
  for (int j = 0; j < count; ++j) dst[j] = static_cast<std::uint16_t>(src[j] | mask_or);
}

inline std::uint32_t expand5(std::uint32_t c5, bool by_shift) { return by_shift ? c5 << 3 : (c5 << 3) | (c5 >> 2); }

inline std::uint32_t to_rgba(std::uint16_t p, bool by_shift) {
  return kOpaqueBlack | expand5((p >> 10) & 31u, by_shift) << 16 | expand5((p >> 5) & 31u, by_shift) << 8 |
         expand5(p & 31u, by_shift);
}

}  // namespace

void gpu_init(GpuState& gpu) { gpu = GpuState{}; }

void gpu_upload_rect(GpuState& gpu, const VramRect& rect, const std::uint16_t* pixels) {
  if (rect.w <= 0 || rect.h <= 0 || pixels == nullptr) return;
  const std::uint16_t mask_or = gpu.mask_set ? kMaskBit : 0;
  const bool mask_check = gpu.mask_check != 0;
  const int x0 = static_cast<std::uint16_t>(rect.x);
  const int y0 = static_cast<std::uint16_t>(rect.y);
  // Without the mask check a row no wider than video memory is at most two runs of whole copies (the second
  // where it wraps to column 0): the common case, and a full-screen upload is half a million pixels. Pixels read
  // from video memory itself go one at a time, in order, as the transfer writes them.
  const auto from = reinterpret_cast<std::uintptr_t>(pixels);
  const std::uintptr_t from_end = from + std::uintptr_t{2} * static_cast<std::uintptr_t>(rect.w) * rect.h;
  const auto vram_first = reinterpret_cast<std::uintptr_t>(gpu.vram.data());
  const auto vram_end = reinterpret_cast<std::uintptr_t>(gpu.vram.data() + gpu.vram.size());
  const bool from_vram = from < vram_end && vram_first < from_end;
  const bool runs = !mask_check && rect.w <= kVramWidth && !from_vram;
  const int first = std::min<int>(rect.w, kVramWidth - (x0 & kColumnMask));
  for (int i = 0; i < rect.h; ++i) {
    std::uint16_t* row = gpu.vram.data() + static_cast<std::size_t>((y0 + i) & kRowMask) * kVramWidth;
    const std::uint16_t* src = pixels + static_cast<std::size_t>(i) * rect.w;
    if (runs) {
      copy_run(row + (x0 & kColumnMask), src, first, mask_or);
      copy_run(row, src + first, rect.w - first, mask_or);
      continue;
    }
    for (int j = 0; j < rect.w; ++j) put_masked(row[(x0 + j) & kColumnMask], src[j], mask_or, mask_check);
  }
}

void gpu_download_rect(const GpuState& gpu, const VramRect& rect, std::uint16_t* out) {
  if (rect.w <= 0 || rect.h <= 0 || out == nullptr) return;
  const int x0 = static_cast<std::uint16_t>(rect.x);
  const int y0 = static_cast<std::uint16_t>(rect.y);
  for (int i = 0; i < rect.h; ++i) {
    const std::uint16_t* row = gpu.vram.data() + static_cast<std::size_t>((y0 + i) & kRowMask) * kVramWidth;
    std::uint16_t* dst = out + static_cast<std::size_t>(i) * rect.w;
    // A row that does not wrap at the right edge is one block copy.
    if (x0 + rect.w <= kVramWidth) {
      std::memcpy(dst, row + x0, static_cast<std::size_t>(rect.w) * sizeof(std::uint16_t));
      continue;
    }
    for (int j = 0; j < rect.w; ++j) dst[j] = row[(x0 + j) & kColumnMask];
  }
}

void gpu_copy_rect(GpuState& gpu, const VramRect& src, int dst_x, int dst_y) {
  // A size of 0 stands for the whole width or height, as the console's copy reads it.
  const int width = ((static_cast<std::uint16_t>(src.w) - 1) & kColumnMask) + 1;
  const int height = ((static_cast<std::uint16_t>(src.h) - 1) & kRowMask) + 1;
  const int sx = static_cast<std::uint16_t>(src.x);
  const int sy = static_cast<std::uint16_t>(src.y);
  // Read the whole source first so that an overlapping destination gets the source as it was. The buffer is kept
  // per thread: copies come in runs (every frame's effects), and each would otherwise allocate up to 1 MiB.
  thread_local std::vector<std::uint16_t> buffer;
  buffer.resize(static_cast<std::size_t>(width) * height);
  for (int i = 0; i < height; ++i) {
    const std::uint16_t* row = gpu.vram.data() + static_cast<std::size_t>((sy + i) & kRowMask) * kVramWidth;
    for (int j = 0; j < width; ++j) buffer[static_cast<std::size_t>(i) * width + j] = row[(sx + j) & kColumnMask];
  }
  const std::uint16_t mask_or = gpu.mask_set ? kMaskBit : 0;
  const bool mask_check = gpu.mask_check != 0;
  for (int i = 0; i < height; ++i) {
    std::uint16_t* row = gpu.vram.data() + static_cast<std::size_t>((dst_y + i) & kRowMask) * kVramWidth;
    for (int j = 0; j < width; ++j) {
      put_masked(row[(dst_x + j) & kColumnMask], buffer[static_cast<std::size_t>(i) * width + j], mask_or, mask_check);
    }
  }
}

void gpu_fill_rect(GpuState& gpu, const VramRect& rect, int r, int g, int b) {
  if (rect.w <= 0 || rect.h <= 0) return;
  const auto colour = static_cast<std::uint16_t>(((r >> 3) & 31) | (((g >> 3) & 31) << 5) | (((b >> 3) & 31) << 10));
  const int x0 = static_cast<std::uint16_t>(rect.x);
  const int y0 = static_cast<std::uint16_t>(rect.y);
  for (int i = 0; i < rect.h; ++i) {
    std::uint16_t* row = gpu.vram.data() + static_cast<std::size_t>((y0 + i) & kRowMask) * kVramWidth;
    for (int j = 0; j < rect.w; ++j) row[(x0 + j) & kColumnMask] = colour;
  }
}

void gpu_display_pixels(const GpuState& gpu, std::vector<std::uint32_t>& out, int& width, int& height) {
  // A display setting can ask for any size; no more is read out than video memory holds.
  width = std::min(gpu.disp_w, gpu.rgb24 != 0 ? kMaxDisplayWidth24 : kMaxDisplayWidth15);
  height = std::min(gpu.visible_h > 0 ? std::min(gpu.visible_h, gpu.disp_h) : gpu.disp_h, kMaxDisplayHeight);
  if (width < 1 || height < 1) {
    // Nothing to show; a negative size must not reach the allocation.
    out.assign(static_cast<std::size_t>(std::max(width, 0)) * static_cast<std::size_t>(std::max(height, 0)),
               kOpaqueBlack);
    return;
  }
  out.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), kOpaqueBlack);
  const bool by_shift = gpu.expand_by_shift != 0;
  for (int i = 0; i < height; ++i) {
    const std::uint16_t* row = gpu.vram.data() + static_cast<std::size_t>((gpu.disp_y + i) & kRowMask) * kVramWidth;
    std::uint32_t* dst = out.data() + static_cast<std::size_t>(i) * width;
    if (gpu.rgb24 == 0) {
      for (int j = 0; j < width; ++j) dst[j] = to_rgba(row[(gpu.disp_x + j) & kColumnMask], by_shift);
      continue;
    }
    // 24-bit mode: three bytes a pixel in the row's little-endian byte stream from column disp_x; each byte's
    // column wraps on its own.
    auto byte_at = [&](std::int64_t k) -> std::uint32_t {
      const std::uint16_t word = row[(gpu.disp_x + static_cast<int>(k >> 1)) & kColumnMask];
      return (k & 1) != 0 ? word >> 8 : word & 0xFFu;
    };
    for (int j = 0; j < width; ++j) {
      const std::int64_t k = 3 * static_cast<std::int64_t>(j);
      dst[j] = kOpaqueBlack | byte_at(k + 2) << 16 | byte_at(k + 1) << 8 | byte_at(k);
    }
  }
}

void vram_to_rgba(const GpuState& gpu, std::vector<std::uint32_t>& out) {
  out.resize(kVramPixels);
  const bool by_shift = gpu.expand_by_shift != 0;
  for (std::size_t i = 0; i < kVramPixels; ++i) out[i] = to_rgba(gpu.vram[i], by_shift);
}

}  // namespace kv::psyq
