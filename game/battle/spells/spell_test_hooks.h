// Developer injections of enemy spells, action odds and casts at given battle frames.
#pragma once

#include <cstdint>

namespace kv::game::battle {

/// One entry of KV_BATTLE_CAST: at `frame` party member `member` casts `spell` at target `target_side`
/// ('p' party, else enemy) `target_index`.
struct ForcedCast {
  std::int32_t frame = 0;
  std::uint32_t member = 0;
  std::uint32_t spell = 0;
  std::uint32_t target_index = 0;
  char target_side = 'e';
  std::uint8_t done = 0;
};

/// Once per battle-loop pass before the player's control: applies the due entries of KV_BATTLE_ENEMY_SPELLS,
/// KV_BATTLE_ENEMY_ODDS and KV_BATTLE_CAST (read once per run); nothing without them.
void battle_spell_test_hooks();

/// The first spell of the last applied enemy spell entry (-1 at start).
std::int32_t& injected_enemy_spell();
/// The battle frame count when the last enemy spell entry was applied (-100000 at start).
std::int32_t& injection_frame();
/// The spell of the last enemy cast (-1 at start and after an entry is applied); the enemy casts store it.
std::int32_t& last_enemy_spell();

/// Forgets the variables read and every position, done flag and injection value (tests; a run reads them once).
void spell_test_hooks_reset();

}  // namespace kv::game::battle
