// Shot behaviours: the per-frame step of every pooled shot (slot 2 of Shot) and the kinds it runs itself: the
// aura around a member (1), the returning blade (2), the dome (16), the ring on the ground (17), the callback
// kinds (33, 51), the debris piece (44) and the beam (50). Kind 22 is the attack shot (attack_shot.h), kinds
// 39 and 45 the thrown object and the blow (thrown_shots.h); every other kind is offered to the spell and item
// step, then to the thrown kinds, then to the stage kinds, and a kind none of them takes is reported once and
// released.
//
// Defined here besides the functions below: `Shot::report_unknown_kind` and `Shot::project_owner`.
#pragma once

#include <array>
#include <cstdint>

#include "game/battle/core/battle_objects.h"

namespace kv::game::battle {

/// Shot kinds run by this file.
inline constexpr std::uint16_t kShotAura = 1;
inline constexpr std::uint16_t kShotBlade = 2;
inline constexpr std::uint16_t kShotDome = 16;
inline constexpr std::uint16_t kShotRing = 17;
inline constexpr std::uint16_t kShotCallback = 33;
inline constexpr std::uint16_t kShotDebris = 44;
inline constexpr std::uint16_t kShotBeam = 50;
inline constexpr std::uint16_t kShotMoveCallback = 51;

/// Console address of the ring texture table: 8 entries of four 16-bit texture coordinates (u | v << 8).
inline constexpr std::uint32_t kRingTextureTable = 0x8006FF78u;

/// One entry of the ring texture table.
using RingTexture = std::array<std::uint16_t, 4>;

/// One frame of the shot: the cut-in rule, then the behaviour of its kind (called by Shot::update, slot 2).
void shot_behaviour_dispatch(Shot& shot);

/// The ring texture table as kind 17 uses it (read from the battle program image on the first ring of a
/// battle; a word that cannot be read is 0). Entry 2 is overwritten by rings of variant 2.
const std::array<RingTexture, 8>& ring_texture_table();
/// Clears the loaded mark of the ring texture table so the next ring reads it again (shot_pool_create).
void ring_texture_table_reset();

}  // namespace kv::game::battle
