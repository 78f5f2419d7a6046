// Code-module identity: the NA identity of a loaded MIPS module in any release, and per-map script offsets.
#pragma once

#include <cstdint>
#include <span>

#include "disc/region_map.h"

namespace kv::disc {

/// One known code module: its kind (2 enemy, 3 spell), NA identity, normalised hash and NA size.
struct KnownCodeModule {
  std::uint8_t kind;
  std::uint64_t id;  // FNV-1a 64 of the NA bytes
  std::uint64_t normalised_hash;
  std::uint64_t size;
};

/// The script-data ranges of one field map between the NA and a release's data.
struct ModuleOffsetMap {
  std::int32_t map;
  std::span<const ImageRange> ranges;
};

/// A hash of MIPS code that ignores what moves between releases: divide checks, jump targets, address
/// halves built by lui/addiu/ori and their loads and stores, and data words that are main-memory addresses.
[[nodiscard]] std::uint64_t normalised_code_hash(std::span<const std::uint8_t> code) noexcept;

/// The running release's mapping row of this kind that describes the module (by exact hash, then by
/// normalised hash, sizes equal), or null.
[[nodiscard]] const ImageMapping* find_code_module_row(std::uint8_t kind, std::span<const std::uint8_t> module);

/// The module's NA identity, or 0 when unknown; `row` (when given) receives the mapping row found.
[[nodiscard]] std::uint64_t code_module_id(std::uint8_t kind, std::span<const std::uint8_t> module,
                                           const ImageMapping** row = nullptr);

/// The running release's offset of an NA offset in a map's script data, or -1 without a counterpart.
[[nodiscard]] std::int64_t module_offset_to_release(std::int32_t map, std::uint32_t offset) noexcept;

/// The NA offset of the running release's offset in a map's script data, or -1 without a counterpart.
[[nodiscard]] std::int64_t module_offset_to_na(std::int32_t map, std::uint32_t offset) noexcept;

/// The table of known code modules (empty until real data is available, or as injected).
[[nodiscard]] std::span<const KnownCodeModule> known_code_modules() noexcept;

/// The offset-map table of a release (1 to 3; empty for the others).
[[nodiscard]] std::span<const ModuleOffsetMap> module_offset_table(std::int32_t release) noexcept;

/// Test-only: replaces the known-module table; an empty span restores the shipped one.
void set_known_code_modules(std::span<const KnownCodeModule> rows) noexcept;

/// Test-only: replaces a release's offset-map table; an empty span restores the shipped one.
void set_module_offset_table(std::int32_t release, std::span<const ModuleOffsetMap> rows) noexcept;

/// Restores the shipped tables (tests).
void code_module_reset() noexcept;

}  // namespace kv::disc
