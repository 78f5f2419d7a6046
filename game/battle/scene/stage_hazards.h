// Stage hazards: the stage-bound shots (rolling rocks, tilting slabs, dropping, hanging, spinning and falling
// props) placed at battle start and spawned at random during the fight, with their per-frame steps.
#pragma once

#include <cstdint>

namespace kv::game::battle {

class Shot;

/// Shot kinds of the stage hazards.
inline constexpr std::int32_t kShotRollingRock = 24;
inline constexpr std::int32_t kShotTiltingSlab = 25;
inline constexpr std::int32_t kShotDroppingObject = 26;
inline constexpr std::int32_t kShotFallingSprite = 27;
inline constexpr std::int32_t kShotHangingObject = 28;
inline constexpr std::int32_t kShotHealingObject = 30;
inline constexpr std::int32_t kShotTurningProp = 31;
inline constexpr std::int32_t kShotTurningBase = 32;
inline constexpr std::int32_t kShotShatteringObject = 34;
inline constexpr std::int32_t kShotRoller = 35;
inline constexpr std::int32_t kShotFallingLeaf = 40;
inline constexpr std::int32_t kShotSpinPropA = 42;
inline constexpr std::int32_t kShotSpinPropB = 43;

/// The stage volume that a single hazard keeps in step with itself (the slabs use 21..23).
inline constexpr int kHazardVolume = 23;

/// Battle start: places the fixed hazards of the current stage (`BattleGlobals::stage`); a full shot pool
/// skips the rest of that stage's list.
void stage_setup_hazards();

/// Once per frame: on the stages with random hazards, draws the raw random value and spawns a hazard when the
/// stage's condition holds.
void stage_update_hazards();

/// Hits the units overlapping the shot's hit box 2 (enemies, then party): popup and damage, a knock-back push
/// away from the shot, sound 76 and a hit sprite each; `hit_landed` = hit_flag for a pass with hits. Returns
/// the number of units hit.
std::int32_t stage_shot_hit_units(Shot& shot, std::int32_t damage, std::uint8_t hit_flag);

/// Three falling debris sprites around the shot at the given height (mode 0 landing, 1 drop).
void stage_shot_debris(Shot& shot, std::int32_t height, std::int32_t mode);

/// Draws stage model `model` spinning about y at the shot, and (unless paused 0xC) turns it by speed x ticks
/// and moves it with a bob between velocity y +-0x4000.
void stage_prop_spin(Shot& shot, std::int32_t model, std::int32_t speed);

}  // namespace kv::game::battle
