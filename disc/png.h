// PNG files of 32-bit pixels (red in the lowest byte, alpha in the highest): stored and deflate-compressed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "runtime/base/file_write.h"

namespace kv::disc {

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

/// Appends a 32-bit value most significant byte first.
void append_u32_be(std::vector<std::uint8_t>& bytes, std::uint32_t value);

/// Appends one chunk: data length, the four type letters, the data and the CRC-32 of type and data.
void append_png_chunk(std::vector<std::uint8_t>& bytes, std::string_view type, std::span<const std::uint8_t> data);

}  // namespace kv::disc
