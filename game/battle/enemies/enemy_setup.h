// The enemy set-up: unpacks the enemy data kind (sprite kinds, palettes, code slots), places one enemy per
// placement entry and fills each enemy from its 92-byte record.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "game/battle/core/battle_objects.h"
#include "game/battle/scene/tex_cache.h"

namespace kv::game::battle {

inline constexpr std::size_t kEnemyRecordBytes = 92;
inline constexpr std::size_t kEnemyPlacementBytes = 12;
inline constexpr int kEnemySlots = 8;
inline constexpr int kEnemySpriteKinds = 4;
inline constexpr int kEnemyHighestType = 207;

/// What the installed enemy data gives one sprite kind (0-3); every placed enemy of the kind takes these.
struct EnemyKindData {
  SpriteBlock animation;
  SpriteBlock sequences;
  std::array<SpriteBlock, 8> layouts{};
  std::array<SpriteBlock, 8> images{};
  std::array<std::uint16_t, 8> pages{};      // texture-page word of each row
  std::uint16_t palette = 0;                 // palette (CLUT) word
  std::array<std::int32_t, 4> cache_area{};  // texture-cache rectangle x0, y0, x1, y1
  int rows = 0;                              // own rows plus shared rows noted
};

/// The static stats record of enemy slot 0..7 (cleared by enemy_create); slots outside give slot 0's record.
UnitStats& enemy_stats_record(int slot);

/// The per-kind data of sprite kind 0..3 as the last enemy_data_install left it.
const EnemyKindData& enemy_kind_data(int kind);

/// Creates the enemy of slot 0..7 with the monster type: types 0 and above 207 only empty the slot; otherwise
/// the enemy-kind factory's unit joins the owned list, takes a sprite set, the cleared stats record of the slot,
/// slot and type, and is added to the task table at layer 2. The unit, or null.
EnemyUnit* enemy_create(int slot, int type);

/// Fills slot n's enemy from a 92-byte record (copies, then the game header's difficulty) and returns the
/// pointer just past the record; nothing is changed when the slot has no unit; null (with a one-time report)
/// when the span holds fewer than 92 bytes or the slot is outside 0..7.
const std::uint8_t* enemy_slot_set_stats(int slot, std::span<const std::uint8_t> record);

/// Installs the enemy data kind (once per battle: the per-kind data and the video-memory page counter start
/// afresh): sprite kinds to video memory, palettes, code slots, placement (one enemy per
/// entry, at most 8), the set-up flags and the records. Everything read is bounded by the data; a damaged
/// table stops at its last complete entry with a one-time report.
void enemy_data_install(std::span<const std::uint8_t> data);

/// Resets the per-kind data and the video-memory page counter (battle start; tests).
void enemy_setup_reset();

}  // namespace kv::game::battle
