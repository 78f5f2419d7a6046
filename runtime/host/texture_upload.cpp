// Texture and colour-table upload: image blocks from SLZ-packed entries into video memory.
#include "runtime/host/texture_upload.h"

#include <algorithm>
#include <vector>

#include "disc/slz.h"
#include "psyq/gpu_library.h"

namespace kv::game {
namespace {

// Unpacks image blocks and colour tables and sends them to video memory. load_image_entry runs the
// whole path: it unpacks the entry, checks it with parse_image_block, sends the colour row and
// then the pixels, and returns the texture-page word. load_clut_entry takes a shorter path for 256
// colours at a fixed offset. The transfers all end in upload, which counts its width in 16-bit
// words, so a width in pixels goes through width_units first.
constexpr int kClutColours = 256;
constexpr std::size_t kClutEntryOffset = 20;
constexpr std::size_t kClutEntryBytes = kClutEntryOffset + 2 * kClutColours;
constexpr std::int32_t kMaxTransferSize = 0x7FFF;

// Joins byte pairs low byte first, whatever the host's own byte order. The caller must have
// checked that 2 * count bytes can be read.
std::vector<std::uint16_t> words_of(const std::uint8_t* bytes, std::size_t count) {
  std::vector<std::uint16_t> words(count);
  for (std::size_t i = 0; i < count; ++i) {
    words[i] = static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  }
  return words;
}

// Four 4-bit or two 8-bit pixels share one 16-bit word, so 64 pixels take 16 words at depth 0, 32
// at depth 1 and 64 at other depths.
int width_units(int depth, int width_pixels) {
  if (depth == 0) return width_pixels / 4;
  if (depth == 1) return width_pixels / 2;
  return width_pixels;
}

void upload(psyq::GpuState& gpu, int x, int y, int w, int h, const std::uint16_t* words) {
  if (h <= 0 || w <= 0) return;
  const psyq::VramRect rect{static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), static_cast<std::int16_t>(w),
                            static_cast<std::int16_t>(h)};
  // The console's transfer took its source address down to a multiple of 4 bytes.
  psyq::gpu_upload_rect(gpu, rect, static_cast<const std::uint16_t*>(psyq::align_down4(words)));
}

}  // namespace

std::int32_t upload_clut(psyq::GpuState& gpu, const std::uint16_t* colours, int x, int y) {
  upload(gpu, x, y, kClutColours, 1, colours);
  return (x >> 4) | (y << 6);
}

std::int32_t upload_texture(psyq::GpuState& gpu, const std::uint16_t* pixels, int depth, int semi, int x, int y,
                            int width, int height) {
  upload(gpu, x, y, width_units(depth, width), height, pixels);
  return psyq::tpage_word(depth, semi, x, y);
}

ImageBlockView parse_image_block(std::span<const std::uint8_t> block) {
  ImageBlockView view;
  const std::size_t words = block.size() / 2;
  // Header, colour count, width and height take four words, so even a block with no colours and no
  // pixels needs 8 bytes. A block at an odd address is refused too.
  if (block.size() <= 7 || (reinterpret_cast<std::uintptr_t>(block.data()) & 1u) != 0) return view;
  const auto word = [&block](std::size_t i) {
    return static_cast<std::uint16_t>(block[2 * i] | (block[2 * i + 1] << 8));
  };
  const std::size_t n = word(1);
  if (words < n + 4) return view;
  // The size follows the colours: with 16 of them the width is word 18, the height word 19, and
  // the pixels start at word 20, byte 40.
  const std::size_t w = word(n + 2);
  const std::size_t h = word(n + 3);
  if (words < n + 4 + w * h) return view;
  view.header = word(0);
  view.depth = view.header & 3;
  view.colours = block.data() + 4;
  view.colour_count = n;
  view.width_units = static_cast<std::int32_t>(w);
  // The reverse of width_units: 64 words are 256 pixels at depth 0, 128 at depth 1 and 64 at
  // depths 2 and 3.
  view.width_pixels = static_cast<std::int32_t>(w) << (2 - std::min(view.depth, 2));
  view.height = static_cast<std::int32_t>(h);
  view.pixels = block.data() + 2 * (n + 4);
  view.pixel_words = w * h;
  view.valid = true;
  return view;
}

UploadResult load_image_entry(psyq::GpuState& gpu, std::span<const std::uint8_t> data, std::uint32_t block, int x,
                              int y, int clut_y) {
  const std::optional<std::vector<std::uint8_t>> bytes = disc::slz_load_entry(data, 0, block);
  if (!bytes) return {};
  const ImageBlockView view = parse_image_block(*bytes);
  if (!view.valid) return {};
  // The transfer rectangle holds 16-bit signed sizes: a larger block (damaged data) cannot be sent at all, and a
  // load that sent nothing is a failed one.
  if (view.width_units > kMaxTransferSize || view.height > kMaxTransferSize) return {};
  if (view.colour_count > 0) {
    // upload_clut sends 256 colours, so a shorter table is filled up with zeros and a longer one
    // is cut.
    std::vector<std::uint16_t> table(kClutColours, 0);
    const std::size_t count = std::min<std::size_t>(view.colour_count, kClutColours);
    const std::vector<std::uint16_t> colours = words_of(view.colours, count);
    std::copy(colours.begin(), colours.end(), table.begin());
    upload_clut(gpu, table.data(), 0, clut_y);
  }
  const std::vector<std::uint16_t> pixels = words_of(view.pixels, view.pixel_words);
  upload(gpu, x, y, view.width_units, view.height, pixels.data());
  return {psyq::tpage_word(view.depth, 0, x, y), true};
}

UploadResult load_clut_entry(psyq::GpuState& gpu, std::span<const std::uint8_t> data, std::uint32_t block, int clut_y) {
  const std::optional<std::vector<std::uint8_t>> bytes = disc::slz_load_entry(data, 0, block);
  // 20 bytes plus 2 * 256 make 532, the least that words_of needs below to read a full table.
  if (!bytes || bytes->size() < kClutEntryBytes) return {};
  const std::vector<std::uint16_t> colours = words_of(bytes->data() + kClutEntryOffset, kClutColours);
  return {static_cast<std::uint16_t>(upload_clut(gpu, colours.data(), 0, clut_y)), true};
}

}  // namespace kv::game
