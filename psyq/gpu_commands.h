// GP0 command processing: splitting a run of command words into commands and executing the non-drawing ones.
#pragma once

#include <cstddef>
#include <cstdint>

#include "psyq/gpu.h"

namespace kv::psyq {

/// Executes one GP0 command; count is the number of words available to it (too few words: nothing happens).
void gpu_gp0(GpuState& gpu, const std::uint32_t* words, std::size_t count);

/// Executes every command of a run of words in order; a command cut short by the run's end is still offered.
void gpu_run_packets(GpuState& gpu, const std::uint32_t* words, std::size_t count);

/// The fixed length of a command from its first word; 0 for the variable ones (polyline, image upload).
std::size_t gpu_command_length(std::uint32_t first_word);

/// True for a word that ends a polyline (w & 0xF000F000 == 0x50005000).
constexpr bool gpu_is_polyline_end(std::uint32_t word) { return (word & 0xF000F000u) == 0x50005000u; }

}  // namespace kv::psyq
