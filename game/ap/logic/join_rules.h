// Member join rules: a member who joins in the open world or the hub comes to the party's median level, and with
// the skillsanity specials on their moves are fitted to the seed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "game/ap/logic/ap_state.h"
#include "game/ap/seed.h"

namespace kv::game::ap::logic {

/// One growth line of a character: the range and the add of each level's gain.
struct GrowthLine {
  std::int32_t range = 0;
  std::int32_t add = 0;
};
using GrowthLines = std::array<GrowthLine, 6>;

/// Applies the join rules to the member in party slot 0-7 (nothing without a seed or the party blocks).
void ap_member_joined(int slot);
/// Applies the join rules to a bench place's records (each too short a record is left alone).
void ap_bench_member_joined(std::span<std::uint8_t> status, std::span<std::uint8_t> stats);
/// The rules themselves; slot is the party slot 0-7 the member stands in, -1 for a bench place.
void apply_join_rules(const Seed& seed, std::span<std::uint8_t> status, std::span<std::uint8_t> stats, int slot);
/// The median level of the party's members (the 8 x 96-byte status block), leaving out one slot (-1 none);
/// 0 when no member counts, else clamped to 1-255.
std::int32_t party_median_level(std::span<const std::uint8_t> party_status, int left_out);
/// Lowers a member to the target level with the set losses of HP, MP and the growth lines.
void member_level_down(std::span<std::uint8_t> status, std::span<std::uint8_t> stats, std::int32_t target,
                       const GrowthLines& lines);
/// The character's growth lines from the disc's growth table (unreadable bytes count as 0).
GrowthLines character_growth_lines(int character);

}  // namespace kv::game::ap::logic
