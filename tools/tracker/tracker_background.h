// Field-map backgrounds for the tracker's area and room images, drawn whole from the map's chunk container.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "disc/slz.h"

#include "tools/tracker/tracker_canvas.h"

namespace kv::disc {
class Archive;
}

namespace kv::tools {

/// Field map N's chunk container is this archive entry plus N (Disc 1).
inline constexpr std::uint32_t kFieldMapFirstEntry = 3207;
/// Backgrounds larger than this on either side are refused.
inline constexpr int kMaxBackgroundSide = 4096;

/// Reads the blocks of one SLZ chain in rising order, each header once: block n is reached from the last block
/// found, so a section's texture pages take one pass over the chain however many there are. Asking for a block
/// before the last one found starts the walk again from the first.
class SlzChainReader {
 public:
  SlzChainReader(std::span<const std::uint8_t> data, std::uint64_t offset);
  /// The header of block n, or nothing when the chain ends or breaks before it (as kv::disc::slz_find_block).
  [[nodiscard]] std::optional<kv::disc::SlzBlockHeader> find(std::uint32_t n);
  /// Block n unpacked, or nothing when it is not found or damaged (as kv::disc::slz_load_entry).
  [[nodiscard]] std::optional<std::vector<std::uint8_t>> load(std::uint32_t n);
  /// How many block headers were read so far.
  [[nodiscard]] std::uint64_t headers_read() const { return headers_read_; }

 private:
  std::span<const std::uint8_t> data_;
  std::uint64_t offset_;
  std::optional<kv::disc::SlzBlockHeader> current_;
  std::uint32_t index_ = 0;
  bool started_ = false;
  std::uint64_t headers_read_ = 0;
};

/// Builds the whole background of field map `map` as opaque pixels; false with the error set on failure.
bool load_map_background(const kv::disc::Archive& archive, int map, Background& out, std::string& error);

}  // namespace kv::tools
