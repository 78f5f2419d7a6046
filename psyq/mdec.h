// Movie decoding: STR frame bitstreams to MDEC run-length codes, codes to pixels, and the MDEC library calls.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kv::psyq {

inline constexpr std::uint16_t kStrMarker = 0x3800;
inline constexpr std::uint16_t kMdecEndOfBlock = 0xFE00;
inline constexpr int kMdecMaxFrameSide = 4096;

/// The 8-byte header of a frame's bitstream.
struct StrHeader {
  std::uint16_t count = 0;  // 32-bit words of run-length codes the frame expands to
  std::uint16_t marker = 0;
  std::uint16_t quant_scale = 0;
  std::uint16_t version = 0;
};

/// The header, or nothing when the data is shorter than 8 bytes or the marker is not 0x3800.
std::optional<StrHeader> read_str_header(std::span<const std::uint8_t> bitstream);

/// Expands one frame's bitstream into MDEC codes (the list is emptied first); false with `error` on failure.
bool decode_str_bitstream(std::span<const std::uint8_t> bitstream, int width, int height,
                          std::vector<std::uint16_t>& codes, std::string* error);

/// Decodes MDEC codes into a width x height RGB image (R, G, B bytes, rows top to bottom).
bool mdec_decode_macroblocks(std::span<const std::uint16_t> codes, int width, int height,
                             std::vector<std::uint8_t>& rgb, std::string* error);

/// Both stages; the macroblock stage runs on what the bitstream stage left, and the first error is kept.
bool decode_str_frame_rgb(std::span<const std::uint8_t> bitstream, int width, int height,
                          std::vector<std::uint8_t>& rgb, std::string* error);

/// Both stages into a new image, or nothing when either failed.
std::optional<std::vector<std::uint8_t>> decode_str_frame_image(std::span<const std::uint8_t> bitstream, int width,
                                                                int height, std::string* error);

/// Converts min(destination size, rgb size / 3) pixels to 15-bit with the given mask bit; returns the count.
std::size_t rgb24_to_rgb15(std::span<const std::uint8_t> rgb, std::span<std::uint16_t> destination, bool mask);

// ---- MDEC library calls (one decoder output store for the run) ----

using MdecCallback = void (*)();

/// Modes 0 and 1 empty the output store and reset the read position; other modes do nothing.
void mdec_reset(int mode);
/// The count field of the bitstream's header (0 when the data is shorter than 2 bytes).
std::uint32_t mdec_frame_word(std::span<const std::uint8_t> bitstream);
/// Stores 2n (0xFFFFFF when n < 2); returns the previous value. Nothing consults it.
std::uint32_t mdec_set_limit(int n);
/// Expands a frame into the run-length buffer (its size is the capacity in words); returns 0.
int mdec_decode_frame(std::span<const std::uint8_t> bitstream, std::span<std::uint32_t> buffer, int width, int height);
/// Decodes the run-length buffer's complete macroblocks into the output store (mode bit 0: 24-bit, bit 1: mask).
void mdec_feed(std::span<std::uint32_t> buffer, int mode);
/// Copies the next `size_words` words of the store (zeros past its end) into `destination`, then runs the callback.
void mdec_read(std::span<std::uint32_t> destination, int size_words);
/// Installs the function mdec_read calls after each read; returns 0.
int mdec_set_callback(MdecCallback callback);

/// The decoder output store as bytes (tests and the movie player's inspection).
std::span<const std::uint8_t> mdec_output_store();
/// With `plain`, the macroblock stage converts colours with its plain per-pixel code even where the SSE2 form is
/// built (tests of the plain path); returns the previous setting.
bool mdec_force_plain_colour(bool plain);
/// Puts the library state back to its start values (tests).
void mdec_library_reset();

}  // namespace kv::psyq
