// Enemy kinds: the code-slot C azrenth and the expanding shock ring. The azrenth walks by rising into the air
// and sinking down somewhere else, swallows the party members its bite pulls in (they leave the fight until it
// spits them out), and sends out an expanding shock ring that the sorvald uses too.
#include "game/battle/enemies/enemy_azrenth.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "game/battle/core/battle_globals.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/effects/unit_draw.h"
#include "game/battle/enemies/enemy_morikan.h"
#include "game/battle/enemies/enemy_registry.h"
#include "game/battle/sound/battle_sound.h"
#include "game/battle/units/damage.h"
#include "game/battle/units/enemy_base.h"
#include "game/battle/units/member_status.h"
#include "game/battle/units/movement.h"
#include "game/battle/units/unit_base.h"
#include "game/battle/units/unit_shorthand.h"
#include "runtime/base/wrap.h"
#include "runtime/host/rng.h"

namespace kv::game::battle {

namespace {

using runtime::kFx12One;
using runtime::wrap_add;
using runtime::wrap_mul;
using runtime::wrap_sub;

// A light hit always spits out the held members up to this monster type; above it only on 20 draws of 100.
constexpr int kAlwaysSpitType = 157;
// Free z places tried for a released member before it is put at the azrenth's own z.
constexpr int kReleaseTries = 99;
// The shock ring's first radius and its growth per tick (whole units), the width of its band per tick.
constexpr std::int32_t kRingStartRadius = 240;
constexpr std::int32_t kRingGrowth = 8;
constexpr std::int32_t kRingBand = 64;
// A party member higher than this (whole units, y growing downward) is out of the ring's reach.
constexpr std::int32_t kRingTop = -100;

// The z offset of release candidate n: 0, +128, -128, +256, -256, ... whole units.
std::int32_t release_offset(std::int32_t n) {
  if (n == 0) return 0;
  if ((n & 1) != 0) return wrap_mul(64 * kFx12One, n + 1);
  return wrap_mul(-64 * kFx12One, n);
}

class EnemyAzrenth final : public EnemyUnit {
 public:
  // Slot 5: a pending knock-out gives back what it holds (sound 36 only with the first place taken).
  void pre_action_hook() override {
    if (pending_state == 0) return;
    if (held[0] != nullptr) {
      se(36);
    } else if (!holding()) {
      return;
    }
    release();
  }

  // Slot 22: rise (the walk word counts up from 0 to 8), jump to the next move point, sink (-8 up to 0).
  void walk() override {
    loop_limit = 0;
    anim = 1;
    launched = 1;
    ground_state = 1;
    const auto w = static_cast<std::int16_t>(walk_ticks);
    y = wrap_mul(-64 * kFx12One, std::abs(std::int32_t{w}));
    draw();
    const auto now = static_cast<std::int16_t>(w + battle_ticks());
    walk_ticks = now;
    if (w >= 0) {
      if (now < 8) return;
      se(38);
      reset_animation();
      walk_ticks = -8;
      Vec4 point{};
      if (next_move_point(point)) {
        x = point[0];
        z = point[2];
        y = floor_below().raw;
      } else {
        action = 0;
      }
      return;
    }
    if (now < 0) return;
    launched = 0;
    ground_state = 0;
    y = floor_below().raw;
    begin_action();
  }

  // Slot 23: a light hit at the start of its reaction may make it spit out what it holds.
  void hit_reaction() override {
    if (!battle_paused() && state == kEnemyKnockback && state_timer == 0 && holding() &&
        (monster_type(*this) <= kAlwaysSpitType || runtime::rng_below(100) < 20)) {
      back_to(2);
      return;
    }
    EnemyUnit::hit_reaction();
  }

  // Slot 24.
  void death_fade() override { enemy_death_burst(*this, kDeathBurstAzrenth); }

  // Slot 25: the approach for the shock ring, else the base (the walk to a target for the bite).
  void choose_target() override {
    if (try_attack(700, 4096, 3, 320) == 0) EnemyUnit::choose_target();
  }

  // Slot 26 (kind 1): the bite, and the pull-in of the members it caught.
  void attack() override {
    anim = 4;
    if (state_timer == 0) {
      state_timer = 1;
      catch_step = {};
      caught = {};
    }
    if (draw(hit_stop) == -1) {
      back_to(0);
      return;
    }
    if (battle_paused()) return;
    bite();
    for (std::size_t k = 0; k < caught.size(); ++k) {
      if (caught[k] != nullptr) pull_in(k);
    }
  }

  // Slot 27 (kind 2): spit out, from frame index 1 on.
  void attack_2() override {
    anim = 7;
    if (draw(hit_stop) == -1) {
      back_to(0);
      return;
    }
    if (signed_frame(*this) < 1) return;
    if (held[0] != nullptr) se(36);
    release();
  }

  // Slot 28 (kind 3): the shock ring, sent out on the action's first frame.
  void attack_3() override {
    anim = 5;
    loop_limit = 1;
    if (state_timer == 0) {
      state_timer = 1;
      se(42);
      se(33);
      se(34);
      if (Shot* ring = shot_spawn_51(azrenth_ring_step); ring != nullptr) {
        ring->place_at_unit(this, 0, 192, 0);
        ring->owner = this;
        share_sprite_set(ring);
      }
    }
    if (draw(hit_stop) == -1) back_to(0);
  }

  // Slot 31: the unit's cached frames are forgotten every frame.
  std::int32_t frame_hook() override {
    reset_texture_entry();
    return 0;
  }

  // Puts every held member back into the fight in front of the azrenth, each at the first free z.
  void release() {
    std::int32_t n = 0;
    for (Unit*& place : held) {
      if (place == nullptr) continue;
      Unit& u = *place;
      u.removed = 0;
      u.x = x_ahead(runtime::Whole{144}).raw;
      u.y = y;
      bool free = false;
      for (int tries = 0; tries < kReleaseTries && !free; ++tries) {
        u.z = wrap_add(z, release_offset(n));
        ++n;
        free = u.test_move({0, 0, 0}, kMoveAll) == nullptr;
      }
      if (!free) {
        // Every candidate was blocked: its own z, taken whatever the last test says.
        n = 0;
        u.z = z;
        ++n;
        if (u.test_move({0, 0, 0}, kMoveAll) != nullptr) ++n;
      }
      if (auto* member = dynamic_cast<PartyUnit*>(&u)) {
        member->member_flags = static_cast<std::uint8_t>(member->member_flags & ~kMemberWalkedByHand);
      }
      u.facing = {runtime::wrap_neg(u.velocity[0]), 0, 0};
      if (u.stats != nullptr && u.stats->s32(kStatsHpNow) == 0 && (u.stats->u8(kStatsStatus) & 0x01) == 0) {
        u.pending_state = 1;
      }
      place = nullptr;
    }
  }

  std::array<Unit*, 4> held{};               // the members it holds swallowed (null = free place); owned by their slots
  std::array<Unit*, 4> caught{};             // the members being pulled in (null = free place)
  std::array<std::uint8_t, 4> catch_step{};  // step 0, 1 or 2 of each caught member
  std::array<std::uint8_t, 4> catch_timer{};  // ticks spent in the current step

 private:
  void se(std::uint32_t id) { play_battle_se(id, this); }

  void back_to(std::uint8_t kind) {
    action = kind;
    begin_action();
  }

  [[nodiscard]] bool holding() const {
    for (const Unit* u : held) {
      if (u != nullptr) return true;
    }
    return false;
  }

  [[nodiscard]] bool faces_minus_x() const { return facing[0] < 0; }

  // A landed bite catches the first unit hit on one draw in two, when a caught place is free.
  void bite() {
    std::array<Unit*, 8> hit{};
    std::array<Vec4, 8> points{};
    const std::int32_t count = overlap_units(hit.data(), points.data(), 1);
    if (count <= 0 || hit_landed != 0) return;
    if (!apply_damage(this, count, hit.data(), points.data(), 256, kPushAwayFromAttacker, 0)) return;
    if ((runtime::rng_next() & 0x4000u) != 0 || unit_is_out(hit[0])) return;
    for (std::size_t k = 0; k < caught.size(); ++k) {
      if (caught[k] != nullptr) continue;
      caught[k] = hit[0];
      catch_timer[k] = 0;
      hit[0]->hold_timer = 8;
      break;
    }
    action_counter_d = 0;
  }

  // One frame of caught place k: the grab effect (7 ticks), the pull (8 ticks), the swallow (9 ticks). The
  // timer counts the ticks of the frames spent in the step, the frame of the catch (or of the last step) too.
  void pull_in(std::size_t k) {
    Unit& u = *caught[k];
    std::uint8_t& timer = catch_timer[k];
    timer = static_cast<std::uint8_t>(timer + battle_ticks());
    switch (catch_step[k]) {
      case 0:
        if (timer >= 7) {
          if (Sprite* s = take_unit_effect(this, 13, 1); s != nullptr) {
            Sprite::set_position(
                s, runtime::Fx12{faces_minus_x() ? wrap_add(u.x, 128 * kFx12One) : wrap_sub(u.x, 128 * kFx12One)},
                runtime::Fx12{u.y}, runtime::Fx12{u.z});
            s->depth_bias = 4;
            s->facing[0] = facing[0];
          }
          u.hold_timer = 16;
          catch_step[k] = 1;
          timer = 0;
        }
        break;
      case 1:
        if (timer >= 8) {
          u.hold_timer = 16;
          u.x = faces_minus_x() ? wrap_add(u.x, 88 * kFx12One) : wrap_sub(u.x, 88 * kFx12One);
          catch_step[k] = 2;
          timer = 0;
        }
        break;
      default:
        if (timer >= 9) {
          swallow(u);
          caught[k] = nullptr;
          catch_step[k] = 0;
        }
        break;
    }
  }

  // The member leaves the fight into the first free held place; with all four taken it stays where it is.
  void swallow(Unit& u) {
    for (Unit*& place : held) {
      if (place != nullptr) continue;
      place = &u;
      u.pre_action_hook();
      u.removed = 1;
      return;
    }
  }
};

}  // namespace

void enemy_ring_step(Shot* shot, const EnemyRingRow& row) {
  if (shot == nullptr) return;
  Shot& s = *shot;
  if (s.work0 == 0) {
    s.work0 = 1;
    Shot* ring = shot_spawn_17({s.x, s.y, s.z, 0}, row.segments, row.width, 0, 16, row.life, 0, 2, 48, 1);
    if (ring != nullptr) {
      ring->anim = static_cast<std::uint16_t>(row.animation);
      s.share_sprite_set(ring);
    }
    s.work1 = kRingStartRadius;
  }
  if (battle_paused()) return;
  s.work2 = wrap_add(s.work2, battle_ticks());
  if (s.work2 > row.age_limit) {
    shot_release(&s);
    return;
  }
  const BattleGlobals& g = battle_globals();
  std::array<Unit*, 4> list{};
  std::array<Vec4, 4> points{};
  std::int32_t count = 0;
  const std::int32_t band_end = wrap_add(s.work1, wrap_mul(kRingBand, battle_ticks()));
  for (Unit* u : g.party_units) {
    if (unit_is_out(u)) continue;
    const std::int32_t d = runtime::to_whole(point_distance(long_of(s), long_of(*u))).value;
    if (d < s.work1 || d >= band_end || u->y <= kRingTop * kFx12One) continue;
    list[static_cast<std::size_t>(count)] = u;
    points[static_cast<std::size_t>(count)] = centre_of(*u);
    ++count;
  }
  // A ring whose owner is gone has no attacker to hit for; it still grows and runs out.
  if (count > 0 && s.owner != nullptr) {
    apply_damage(s.owner, count, list.data(), points.data(), row.power, (s.facing[0] >> 20) & 0x800, 0);
  }
  s.work1 = wrap_add(s.work1, wrap_mul(kRingGrowth, battle_ticks()));
}

void azrenth_ring_step(Shot* shot) { enemy_ring_step(shot, kEnemyRingAzrenth); }

void azrenth_release(EnemyUnit* azrenth) {
  if (auto* a = dynamic_cast<EnemyAzrenth*>(azrenth); a != nullptr) a->release();
}

Unit** azrenth_held(EnemyUnit* unit) {
  auto* a = dynamic_cast<EnemyAzrenth*>(unit);
  return a == nullptr ? nullptr : a->held.data();
}

std::unique_ptr<EnemyUnit> create_enemy_azrenth() { return std::make_unique<EnemyAzrenth>(); }

}  // namespace kv::game::battle
