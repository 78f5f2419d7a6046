// GP0 command processing: splitting a run of command words into commands, decoding the drawing ones into
// primitives for the rasteriser and executing the rest.
#pragma once

#include <cstddef>
#include <cstdint>

#include "psyq/gpu.h"
#include "psyq/gpu_primitives.h"

namespace kv::psyq {

/// Executes one GP0 command; count is the number of words available to it (too few words: nothing happens).
void gpu_gp0(GpuState& gpu, const std::uint32_t* words, std::size_t count);

/// Executes every command of a run of words in order; a command cut short by the run's end is still offered.
void gpu_run_packets(GpuState& gpu, const std::uint32_t* words, std::size_t count);

/// The fixed length of a command from its first word; 0 for the variable ones (polyline, image upload).
std::size_t gpu_command_length(std::uint32_t first_word);

/// True for a word that ends a polyline (w & 0xF000F000 == 0x50005000).
constexpr bool gpu_is_polyline_end(std::uint32_t word) { return (word & 0xF000F000u) == 0x50005000u; }

/// Decodes a polygon command (0x20-0x3F) under the drawing offset; false when it has fewer words than its length.
/// (Executing a textured one also puts its page in the draw mode; decoding leaves the state alone.)
bool gpu_decode_polygon(const GpuState& gpu, const std::uint32_t* words, std::size_t count, RasterPolygon& out);

/// Decodes a rectangle or sprite command (0x60-0x7F) under the drawing offset and the draw mode's texture page;
/// false when it has fewer words than its length.
bool gpu_decode_rect(const GpuState& gpu, const std::uint32_t* words, std::size_t count, RasterRect& out);

/// Reads a line or polyline command (0x40-0x5F) one segment at a time, under the drawing offset. A polyline
/// ends at its terminator (looked for where a vertex's first word would be) or at the last word.
class GpuLineDecoder {
 public:
  GpuLineDecoder(const GpuState& gpu, const std::uint32_t* words, std::size_t count);

  /// The next segment, starting where the last one ended; false once the command has no more.
  bool next(RasterLine& line);

 private:
  RasterVertex vertex(std::uint32_t colour, std::uint32_t position) const;

  const std::uint32_t* words_ = nullptr;
  std::size_t count_ = 0;
  std::size_t index_ = 2;  // the word that starts the next vertex
  std::int32_t offset_x_ = 0;
  std::int32_t offset_y_ = 0;
  bool poly_ = false;
  bool done_ = true;
  PrimFlags flags_;
  RasterVertex last_;
};

}  // namespace kv::psyq
