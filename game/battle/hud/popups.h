// The small shared services around a hit: the sixteen rising damage numbers, screen-shake requests, the
// hit-box overlap test of colliders (bodies of Collider::set_box_around and Collider::overlap_units), a
// vector normaliser and the two party counts the battle flow uses.
#pragma once

#include <array>
#include <cstdint>

#include "game/battle/core/battle_objects.h"

namespace kv::game::battle {

inline constexpr int kDamagePopups = 16;

/// A rising damage number: a battle task (layer 3) while it shows. Sixteen fixed instances.
class DamagePopup final : public Task {
 public:
  DamagePopup() = default;
  ~DamagePopup() override = default;
  /// Slot 2: projects, draws the digits into the scene list and moves; frees itself after 32 counted frames.
  void update() override;

  std::uint8_t active = 0;  // 1 while showing a number
  std::uint8_t mp = 0;      // 1: MP number (mark glyph, raised start)
  std::int16_t frames = 0;
  std::int32_t drift = 0;  // x speed per tick (1.12)
  std::int32_t rise = 0;   // y speed per tick (negative = up)
  std::int32_t ground = 0;
  Vec4 position{};         // x, y, z; the fourth word is not read
  std::int32_t value = 0;  // negative = heal
};

/// Popup i (0..15); null outside that range.
DamagePopup* damage_popup_at(int i);

/// Marks all sixteen popups free (and takes them out of the task table when they are in it).
void popups_reset();
/// Shows value at the world point in the first free popup; nothing when all sixteen are showing.
void show_popup_at(const std::array<std::int32_t, 3>& position, std::int32_t value, std::int32_t drift,
                   std::int32_t mp);

/// Vertical shake only: amplitude, period and duration (ticks); replaces a running shake.
void screen_shake_vertical(std::int32_t amplitude, std::int32_t period, std::int32_t duration);
/// Horizontal and vertical amplitudes and periods and the duration (ticks); replaces a running shake.
void screen_shake(std::int32_t h_amp, std::int32_t v_amp, std::int32_t h_period, std::int32_t v_period,
                  std::int32_t duration);

/// The 1.12 unit vector of in (fourth word 0), written to out; out.
Vec4& normalise_vector(Vec4& out, const Vec4& in);

/// Party slots whose unit is present and in action.
int party_active_count();
/// Party units that left the fight by fleeing (removed = 2).
int party_fled_count();

}  // namespace kv::game::battle
