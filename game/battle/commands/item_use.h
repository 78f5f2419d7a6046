// Battle item use: a party member uses an item from the inventory; its effect number picks the effect (restores
// through a delayed shot, conditions, flag bits, rolls, projectiles, a cast, escape, the scan page).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "game/battle/core/battle_objects.h"

namespace kv::game::battle {

/// The item in inventory slot `slot` is used by `user` (a party unit) on `target` (a unit, or null): consumed,
/// the ring's Item command blocked for 240 ticks, and the effect of its effect number carried out.
void use_battle_item(Unit* user, Unit* target, std::int32_t slot);

/// The developer hook of KV_BATTLE_ITEM (once per battle frame, before player control): fires each entry whose
/// frame has come, once per run; entries that come due before the fight begins wait for it.
void battle_item_test_hook();

/// One entry of KV_BATTLE_ITEM ("frame:user:slot:<side><index>").
struct BattleItemEntry {
  std::int32_t frame = 0;
  std::int32_t user = 0;   // party slot 0..3
  std::int32_t slot = 0;   // inventory slot
  char side = 0;           // 'p' party, 'e' enemy, else no target
  std::int32_t index = 0;  // target slot (0..3 party, 0..7 enemy)
  bool done = false;
};

/// Parses a KV_BATTLE_ITEM value: parts split at ';', each "%d:%d:%i:%c%d"; parts that do not give all five
/// values are ignored; the user is taken onto the four party slots and a target index onto its side's slots
/// (modulo 4 or 8, read unsigned); an entry whose inventory slot lies outside the inventory is dropped with an
/// "[item] " line on the error stream.
std::vector<BattleItemEntry> parse_battle_item_entries(std::string_view text);
/// Forgets the entries read from KV_BATTLE_ITEM, so the next hook call reads the variable again (tests).
void battle_item_test_reset();

/// The restore shot (kind 46): sparkles, then after 44 ticks the status cure, revive, HP and MP restore.
void item_effect_shot_step(Shot& shot);
/// The ball shot (kind 47): falls and bounces (type 0), flies (type 1) or bounces off walls (type 2), hitting
/// enemies.
void item_ball_shot_step(Shot& shot);
/// The meteor shot (kind 48): falls, hitting units on its way and bursting at the floor.
void item_meteor_shot_step(Shot& shot);

/// The effect routines; all act on the current item target.
void item_sparkle_large(std::int32_t count, std::uint32_t colour);
void item_sparkle_small(std::int32_t count, std::uint32_t colour);
void item_inflict_condition_40(std::int32_t power);
void item_inflict_condition_20(std::int32_t power);
void item_freeze(std::int32_t count, std::int32_t power);
void item_instant_death(std::int32_t power);
void item_status_visual_3(std::int32_t count, std::int32_t value);
void item_status_visual_2(std::int32_t count, std::int32_t value, bool with_sound);
void item_status_visual_1(std::int32_t count, bool with_sound);
/// The rising status mark over the unit (overlay sprite kind 58); nothing when the pool is full or for null.
void unit_spawn_status_sprite(Unit* unit);
/// A sparkle sprite of the kind at a random point of the shot's target unit.
void item_shot_sparkle(Shot& shot, std::int32_t kind);

/// The current item user and target (null when none), as the last use set them.
Unit* item_user();
Unit* item_target();

}  // namespace kv::game::battle
