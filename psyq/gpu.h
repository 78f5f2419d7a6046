// The emulated console GPU: video memory, drawing state, render options, rectangle transfers and display read-out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kv::psyq {

/// Video memory is 1,024 x 512 pixels of 16 bits (5:5:5 colour, bit 15 the mask bit).
inline constexpr int kVramWidth = 1024;
inline constexpr int kVramHeight = 512;
inline constexpr std::size_t kVramPixels = static_cast<std::size_t>(kVramWidth) * kVramHeight;
/// Masks that wrap a column or a row into video memory, and a pixel's mask bit.
inline constexpr int kColumnMask = kVramWidth - 1;
inline constexpr int kRowMask = kVramHeight - 1;
inline constexpr std::uint16_t kMaskBit = 0x8000;

/// A video-memory rectangle: x and y wrap at the video memory's edges, w and h are signed.
struct VramRect {
  std::int16_t x = 0;
  std::int16_t y = 0;
  std::int16_t w = 0;
  std::int16_t h = 0;
};

/// The emulated GPU. A default-constructed state is the state gpu_init gives.
struct GpuState {
  // ---- Render options (run settings, not console state) ----
  std::uint8_t dither_allowed = 1;
  std::uint8_t dither_flat_textured = 1;
  std::uint8_t dither_lines = 1;
  std::uint8_t blend_before_dither = 0;
  std::uint8_t blend_unclamped_texels = 0;
  std::uint8_t expand_by_shift = 0;

  // ---- Video memory, row-major, row y starting at pixel y * 1,024 ----
  std::vector<std::uint16_t> vram = std::vector<std::uint16_t>(kVramPixels, 0);

  // ---- Drawing state set by GP0 commands ----
  std::uint16_t draw_mode = 0;  // E1 bits 0-8 and 11
  std::uint8_t dither_on = 0;
  std::uint8_t flip_x = 0;
  std::uint8_t flip_y = 0;
  std::uint8_t tw_mask_x = 0;
  std::uint8_t tw_mask_y = 0;
  std::uint8_t tw_offset_x = 0;
  std::uint8_t tw_offset_y = 0;
  std::int32_t clip_x1 = 0;
  std::int32_t clip_y1 = 0;
  std::int32_t clip_x2 = kVramWidth - 1;
  std::int32_t clip_y2 = kVramHeight - 1;
  std::int32_t offset_x = 0;
  std::int32_t offset_y = 0;
  std::uint8_t mask_set = 0;
  std::uint8_t mask_check = 0;

  // ---- Display area ----
  std::int32_t disp_x = 0;
  std::int32_t disp_y = 0;
  std::int32_t disp_w = 320;
  std::int32_t disp_h = 240;
  std::int32_t visible_h = 0;  // when positive, the displayed height is limited to this many rows
  std::int32_t screen_y = 0;   // the display row at which the shown picture starts on the screen
  std::uint8_t rgb24 = 0;
};

/// Puts every field back to its initial value, with all of video memory zero.
void gpu_init(GpuState& gpu);

/// Writes w x h pixels (row by row, no padding) at (x, y), wrapping, under the mask rules.
void gpu_upload_rect(GpuState& gpu, const VramRect& rect, const std::uint16_t* pixels);

/// Copies w x h video-memory pixels at (x, y), wrapping, to out, row by row.
void gpu_download_rect(const GpuState& gpu, const VramRect& rect, std::uint16_t* out);

/// Copies a rectangle within video memory as it was before the copy; w 0 means 1,024 columns, h 0 means 512 rows.
void gpu_copy_rect(GpuState& gpu, const VramRect& src, int dst_x, int dst_y);

/// Fills a rectangle (wrapping) with one colour given as 8-bit channels; ignores the mask bits and the draw area.
void gpu_fill_rect(GpuState& gpu, const VramRect& rect, int r, int g, int b);

/// The widest display video memory can show: 1,024 pixels in 15-bit mode, and in 24-bit mode the pixels of
/// three bytes that fit in 1,024 16-bit words.
inline constexpr int kMaxDisplayWidth15 = kVramWidth;
inline constexpr int kMaxDisplayWidth24 = kVramWidth * 2 / 3;
/// The tallest display video memory can show.
inline constexpr int kMaxDisplayHeight = kVramHeight;

/// The display area as opaque 32-bit pixels (bytes red, green, blue, 255), with its size. The size is capped at
/// what video memory can show (kMaxDisplayWidth15 or kMaxDisplayWidth24 by kMaxDisplayHeight), whatever the
/// display setting asks for.
void gpu_display_pixels(const GpuState& gpu, std::vector<std::uint32_t>& out, int& width, int& height);

/// All of video memory as 524,288 opaque 32-bit pixels, 1,024 a row.
void vram_to_rgba(const GpuState& gpu, std::vector<std::uint32_t>& out);

}  // namespace kv::psyq
