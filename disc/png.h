// PNG files of 32-bit pixels (red in the lowest byte, alpha in the highest): stored and deflate-compressed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/base/file_write.h"

namespace kv::disc {

/// The largest image `png_decode_rgba` takes by default (4096 x 4096 pixels).
inline constexpr std::uint64_t kPngDecodeMaxPixels = 4096ull * 4096ull;

/// Writes an uncompressed (stored-block) RGBA PNG file, replacing any file of that name through a temporary
/// file, forced to the disk before the rename unless `sync` is FileSync::kNone (frame captures); false when
/// `pixels` holds fewer than width x height words or the file cannot be written.
bool png_write_rgba(const std::filesystem::path& path, std::span<const std::uint32_t> pixels, std::uint32_t width,
                    std::uint32_t height, runtime::FileSync sync = runtime::FileSync::kToDisk);

/// The complete PNG file of the image as RGB (alpha dropped), rows filtered and deflate-compressed;
/// empty when `pixels` holds fewer than width x height words.
[[nodiscard]] std::vector<std::uint8_t> png_encode_rgb(std::span<const std::uint32_t> pixels, std::uint32_t width,
                                                       std::uint32_t height);

/// `png_encode_rgb` over the words of a vector the caller holds.
[[nodiscard]] std::vector<std::uint8_t> png_encode_rgb_into(const std::vector<std::uint32_t>& pixels,
                                                            std::uint32_t width, std::uint32_t height);

/// The complete PNG file of the image as RGBA, rows filtered and deflate-compressed; empty when `pixels` holds
/// fewer than width x height words.
[[nodiscard]] std::vector<std::uint8_t> png_encode_rgba(std::span<const std::uint32_t> pixels, std::uint32_t width,
                                                        std::uint32_t height);

/// Decodes a PNG file of 8-bit RGB or RGBA pixels (no interlace) into 32-bit pixels (opaque alpha for RGB);
/// false with the reason in `error` (when not null) for anything else, a damaged file or an image of more
/// than `max_pixels` pixels.
bool png_decode_rgba(std::span<const std::uint8_t> file, std::vector<std::uint32_t>& pixels, std::uint32_t& width,
                     std::uint32_t& height, std::string* error, std::uint64_t max_pixels = kPngDecodeMaxPixels);

/// Appends a 32-bit value most significant byte first.
void append_u32_be(std::vector<std::uint8_t>& bytes, std::uint32_t value);

/// Appends one chunk: data length, the four type letters, the data and the CRC-32 of type and data.
void append_png_chunk(std::vector<std::uint8_t>& bytes, std::string_view type, std::span<const std::uint8_t> data);

}  // namespace kv::disc
