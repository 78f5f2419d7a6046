// The console game's random generator: a 55-word subtractive generator with a draw counter and call-site trace.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

namespace kv::runtime {

/// The generator's table; entries 1 to 55 are used, entry 0 is only carried along by save and restore.
using RngTable = std::array<std::uint32_t, 56>;

/// A saved generator state: the table and the position of the last value handed out.
struct RngSnapshot {
  RngTable words{};
  std::int32_t index = 0;
};

/// Seeds the table; leaves the draw count, the trace window and entry 0 alone.
void rng_seed(std::uint32_t seed);

/// One update pass over the table; the position is not changed.
void rng_refill();

/// The next raw value.
std::uint32_t rng_next();

/// 0 for n == 0 (nothing drawn or counted); otherwise the next raw value modulo n.
std::uint32_t rng_below(std::uint32_t n);

/// Draws counted since program start.
std::uint32_t rng_draw_count();

/// Copies the table and the position.
void rng_save(std::uint32_t (&out)[56], std::int32_t& index);
RngSnapshot rng_save();

/// Sets the table and the position; the draw count is not changed.
void rng_restore(const std::uint32_t (&words)[56], std::int32_t index);
void rng_restore(const RngSnapshot& snapshot);

/// Sets the call site reported for the next traced draw (instead of the caller's return address).
void rng_set_site(const void* site);

/// The trace window: draws first..last (inclusive) print "[rngc] " lines. Read from KV_RNG_SITES at start.
void rng_set_trace_window(std::uint32_t first, std::uint32_t last);

/// Back to the program-start state: zero table, no draws, the trace window read again from the environment.
void rng_reset();

/// Writes a state file of 57 little-endian 32-bit words: the index, then the 56 table words.
bool rng_write_state_file(const std::filesystem::path& path, const RngSnapshot& snapshot, std::string& error);

/// Reads a state file's first 57 words (bytes after them are ignored); false with an error text when it cannot
/// be opened or holds fewer.
bool rng_read_state_file(const std::filesystem::path& path, RngSnapshot& snapshot, std::string& error);

}  // namespace kv::runtime
