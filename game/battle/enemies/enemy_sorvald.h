// The sorvald: a two-form boss. The first form (monster type 206) fights until its HP falls to two thirds and
// then transforms through a staged cast of kind 59 (enemy_sorvald_change.cpp); the second form (after that, or as
// monster type 207) carries a halo drawn high above it, casts spells of its own choice while keeping its
// distance, and uses a prepared special cast, a shock ring, a strike and a column of light when hit hard.
#pragma once

#include <cstdint>

#include "game/battle/core/battle_objects.h"

namespace kv::game::battle {

/// The sorvald's class. Declared here, outside an unnamed namespace, because the transformation cast of
/// enemy_sorvald_change.cpp reads and writes the fields of its caster (`halo`, `transformed`).
class EnemySorvald final : public EnemyUnit {
 public:
  /// special_cooldown 0, transformed 0, opening voice 1260 with 2 variants.
  EnemySorvald();
  ~EnemySorvald() override = default;

  /// Slot 5: cancels its spell data (the special cast's, and the charged spell's, clearing `spell`); a heavy
  /// hit (pending hit reaction 2) in the second form with counter A 0 raises a column of light.
  void pre_action_hook() override;
  /// Slot 9: 22 for key 39 (the fast spell charge), 0 otherwise.
  std::int32_t data_byte(std::int32_t n) override;
  /// Slot 14: true exactly for word 0 when bits include 0x1000000.
  bool flag_test(std::int32_t word, std::uint32_t bits) override;
  using EnemyUnit::draw;  // keeps the refusal of an i16 hold in sight
  /// Slot 21: EnemyUnit::draw(hold), then the halo with the same hold; the base draw's result.
  std::int32_t draw(AnimHold hold = AnimHold{}) override;
  /// Slot 24: the long death sequence (end countdown held at 120; removed after a little over 600 ticks).
  void death_fade() override;
  /// Slot 25: the transformation, its own spells, the special cast, the shock ring, else the base.
  void choose_target() override;
  /// Slot 26 (kind 1): the strike on its target.
  void attack() override;
  /// Slot 27 (kind 2): the prepared special cast of spell 70.
  void attack_2() override;
  /// Slot 28 (kind 3): the shock ring.
  void attack_3() override;
  /// Slot 29 (kind 4): the transformation (starts the cast of kind 59 once; that cast ends the action).
  void attack_4() override;
  /// Slot 30 (kind 5): keeps its distance while a spell charges, then action kind 6.
  void attack_5() override;
  /// Slot 33: plays roster sound record 0 for kinds 1 and 3, record 1 for kind 0.
  void on_begin_action(std::int32_t kind) override;
  /// Slot 34: the keeping-distance step (second-form rules, unpaused), then EnemyUnit::cast_wait.
  void cast_wait() override;

  /// True when the second-form rules apply: monster type 207 or `transformed` set.
  [[nodiscard]] bool second_form() const;
  /// The halo after the sorvald's own drawing with the same hold (nothing unless `transformed`): placed 500
  /// units above it on its hover, drawn, and now and then (unpaused, fighting) a falling sparkle of kind 36.
  void draw_halo(std::int32_t hold);
  /// One frame of keeping its distance from the party (the caller checks pause and the form): picks a free
  /// move point at least as far as the nearest member and walks there (fixed_destination 1), or walks on.
  void keep_distance_step();

  /// Thinks to wait before the special cast may be chosen again (the Unit's own `cooldown` is the stagger
  /// timer); 20 after each special cast.
  std::int32_t special_cooldown = 0;
  /// The second body drawn 500 units above the unit once it has transformed (shares the unit's sprite set).
  BObj halo;
  /// Set by the transformation cast (its stage 5); 0 at creation.
  std::uint8_t transformed = 0;
};

/// True when unit is an EnemySorvald whose `transformed` is set; false for null and every other class.
bool enemy_sorvald_flag(const Unit* unit);

/// Kind-51 callbacks: the expanding shock ring (enemy_ring_step with kEnemyRingSorvald), the strike at the
/// target (hits the first unit it touches once, then plays out its animation) and the column of light (rises
/// around its owner, fades out and releases itself).
void sorvald_ring_step(Shot* shot);
void sorvald_strike_step(Shot* shot);
void sorvald_column_step(Shot* shot);

class SpellCast;
/// One frame of the transformation cast (kind 59, called by SpellCast::update; enemy_sorvald_change.cpp): from
/// the darkened scene through the lift, the fall, the funnel and the storm to the second form and the halo's
/// descent; marks the cast done at the end. A caster that is not an EnemySorvald ends the cast at once (reported
/// once).
void enemy_spell_routine_b(SpellCast* cast);
/// Kind-33 callback of the transformation's rising sparks: circles (param0, param2) at radius work2 by angle
/// work0, rises 8 units a tick, narrows above 700 units and is released above 1700.
void sorvald_spark_step(Shot* shot);

}  // namespace kv::game::battle
