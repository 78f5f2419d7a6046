// Party building at battle start: the party loader task builds every present member from its records, its
// equipment and its sprite and killer-move files, applies the party-wide modifiers and the equipment effects,
// and owns the party buffers (the built members and the unpacked files their sprite data points into). Also
// the helpers that upload colour tables and images from byte spans to video memory.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "game/battle/core/battle_objects.h"

namespace kv::game::battle {

/// The battle task that builds the party on its first update and then removes and destroys itself.
class PartyLoader final : public Task {
 public:
  PartyLoader() = default;
  ~PartyLoader() override = default;
  /// Slot 2: builds every present member (build_party_unit), sets their HP and MP limits, the party-wide
  /// modifiers and the equipment effects, adds them to the task table at layer 1, sets party_built, runs
  /// battle_prepare_units, sets the battle state to 1 and the start-of-fight random skip, then removes itself
  /// from the task table and destroys itself (party_loader of BattleGlobals becomes null). Do not touch the
  /// loader after its update.
  void update() override;
};

/// The process-wide party buffers: the built members and the files their sprite data points into.
struct PartyBuffers {
  std::array<std::unique_ptr<PartyUnit>, 4> member_units{};             // by party slot; owning
  std::array<std::vector<std::uint8_t>, 4> sprite_file{};               // unpacked main sprite file by slot
  std::array<std::array<std::vector<std::uint8_t>, 4>, 4> move_file{};  // [party slot][killer-move slot]
  std::vector<std::uint8_t> stage_copy;  // battle data kind 2; its last byte stands for 0x801FDDBF
  std::uint8_t hero_upgrade = 0;         // character 1: bit 0 move 2 upgraded, bit 1 move 8 upgraded
};

/// The one set of party buffers.
PartyBuffers& party_buffers();

/// Creates the loader task, stores it in party_loader of BattleGlobals (destroying a loader stored there) and
/// returns it; the caller adds it to the task table.
PartyLoader* party_loader_create();

/// Builds party slot a (0..3) from party_stats / party_records entry a: a new unit (create_party_unit) kept in
/// member_units and party_units, its placement, stats from the equipment, sprite file, palettes, images,
/// texture cache and killer-move files. Nothing for a slot outside 0..3 or without a stats record.
void build_party_unit(int a);

/// Keeps a byte copy of battle data kind 2 (called by the battle data loader).
void party_keep_stage_copy(std::span<const std::uint8_t> bytes);

/// Clears stage_copy, destroys the four member units (and drops them from party_units of BattleGlobals),
/// empties the sprite and killer-move files, clears hero_upgrade and calls clear_member_data.
void party_buffers_reset();

/// Builds a 256-entry colour table from `count` 16-bit colours at `offset` of the span: entries 0..n-1
/// (n = min(count, 128)) the colours (0 past the span's end), entries 128..128+n-1 the same with bit 15 set
/// (a colour 0 stays 0), every other entry 0.
void span_build_clut(std::uint16_t* out, std::span<const std::uint8_t> span, std::size_t offset, std::int32_t count);

/// Uploads a prepared 256-entry colour table at video memory (x, y); the CLUT id.
std::int32_t party_upload_clut(const std::uint16_t* table, int x, int y);

/// Copies 512 bytes from `offset` of the span (zero past its end or when offset lies outside) and uploads them
/// as a 256-entry colour table at (x, y); the CLUT id.
std::int32_t span_upload_clut(std::span<const std::uint8_t> span, std::size_t offset, int x, int y);

/// Copies an image (w / 4 16-bit units per row for mode 0, w / 2 for mode 1, w otherwise; h rows; negative
/// sizes count as 0; zero past the span's end; width and height bounded by video memory, 1,024 x 512 units)
/// from `offset` of the span and uploads it at (x, y); the texture-page word (0 when nothing was uploaded).
std::int32_t span_upload_image(std::span<const std::uint8_t> span, std::size_t offset, int mode, int flags, int x,
                               int y, std::int32_t w, std::int32_t h);

}  // namespace kv::game::battle
