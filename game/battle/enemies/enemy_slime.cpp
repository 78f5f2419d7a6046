// Enemy kinds: the splitting slime and the swallowing eyegaunt.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "game/battle/core/battle_globals.h"
#include "game/battle/effects/attack_shot.h"
#include "game/battle/enemies/enemy_registry.h"
#include "game/battle/enemies/enemy_slime.h"
#include "game/battle/enemies/enemy_split.h"
#include "game/battle/sound/battle_sound.h"
#include "game/battle/units/damage.h"
#include "game/battle/units/enemy_base.h"
#include "game/battle/units/member_status.h"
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

// ---- EnemySlime ----

class EnemySlime final : public EnemyUnit {
 public:
  EnemySlime() {
    hit_se[0] = 76;
    hit_se[1] = 77;
  }

  // The spit when a party member is near, else sometimes the split, else the base think.
  void choose_target() override {
    const int type = monster_type(*this);
    if (try_attack(800, 12000, 2, type == 139 ? 800 : 500) != 0) return;
    if ((runtime::rng_next() & 0x7FFFu) < 12000 && type != 31 && !split_in_progress() && split_free_enemy_slot() >= 0 &&
        split_sides_clear(*this, 136)) {
      enemy_start_action(*this, 3);
      action_counter_b = 0;
      return;
    }
    EnemyUnit::choose_target();
  }

  // A blob spat straight ahead, once per action from frame 4 on.
  void attack_2() override {
    anim = 5;
    if (draw(hit_stop) == -1) {
      enemy_go_idle(*this);
      return;
    }
    if (battle_paused() || action_counter_b != 0 || signed_frame(*this) < 4) return;
    const std::int32_t high = wrap_sub(y, 128 * kFx12One);
    AttackShotParams& p = shot_params_reset(6);
    p.speed = 24;
    p.aim = {x_ahead(runtime::Whole{192}).raw, high, z, 0};
    p.target = nullptr;
    p.flags = static_cast<std::int32_t>(kAttackUsual);
    p.life = monster_type(*this) == 139 ? 72 : 36;
    shot_spawn_attack(this, {x_ahead(runtime::Whole{96}).raw, high, z, 0}, p, this);
    action_counter_b = 1;
  }

  // The hop and split: past frame 7, at the end of a frame's display time, the split once, then the fall.
  void attack_3() override {
    anim = 7;
    if (signed_frame(*this) > 7 && frame_timer <= 0) {
      if (action_counter_b == 0) {
        action_counter_b = 1;
        split();
      } else if (action_counter_b == 1) {
        fall();
      }
    }
    if (draw(AnimHold{battle_globals().flags}) == -1) enemy_go_idle(*this);
  }

  UnitStats own_stats{};  // the stats record of a half made by a split (zero in a unit from the factory)

 private:
  void split() {
    const int n = split_free_enemy_slot();
    if (n < 0) return;
    ground_state = 1;
    y = wrap_sub(y, 96 * kFx12One);
    velocity[0] = 0x4000;
    velocity[1] = -0x8000;
    EnemySlime* half = split_enemy<EnemySlime>(*this, &EnemySlime::own_stats, n, 96);
    if (half != nullptr) half->velocity[0] = -0x4000;
  }

  void fall() {
    move_by(velocity);
    velocity[1] = wrap_add(velocity[1], wrap_mul(battle_globals().ticks, 4096));
    const std::int32_t floor = floor_below().raw;
    if (y > floor) {
      y = floor;
      velocity[0] = 0;
      velocity[1] = 0;
    }
  }
};

// ---- EnemyEyegaunt ----

constexpr std::uint8_t kFlagsOtherThanSpell = static_cast<std::uint8_t>(~kFlagSpellCast);

class EnemyEyegaunt final : public EnemyUnit {
 public:
  // Slot 5: a knock-out that takes it from the fight gives back what it holds first.
  void pre_action_hook() override {
    if (pending_state > 1 && holding()) release();
  }

  // The bite; a landed bite swallows the first unit hit on one draw in two.
  void attack() override {
    anim = 4;
    if (draw(hit_stop) == -1) {
      enemy_go_idle(*this);
      return;
    }
    if (battle_paused()) return;
    std::array<Unit*, 8> hit{};
    std::array<Vec4, 8> points{};
    const std::int32_t n = overlap_units(hit.data(), points.data(), 1);
    if (n <= 0 || hit_landed != 0) return;
    if (!apply_damage(this, n, hit.data(), points.data(), 256, kPushAwayFromAttacker, 0)) return;
    if ((runtime::rng_next() & 0x4000u) != 0 || unit_is_out(hit[0])) return;
    Unit* victim = hit[0];
    victim->pre_action_hook();
    victim->removed = 1;
    for (Unit*& entry : swallowed) {
      if (entry == nullptr) {
        entry = victim;
        break;
      }
    }
    action_counter_d = 0;
  }

  // The spit: at the end of its animation everything held comes out.
  void attack_2() override {
    anim = 5;
    if (draw(hit_stop) != -1) return;
    release();
    enemy_go_idle(*this);
  }

  void hit_reaction() override {
    if (!battle_paused() && state == kEnemyKnockback && state_timer == 0 && holding() &&
        (monster_type(*this) < 158 || runtime::rng_below(100) < 20)) {
      enemy_start_action(*this, 2);
      return;
    }
    EnemyUnit::hit_reaction();
  }

  void death_fade() override {
    if (holding()) release();
    EnemyUnit::death_fade();
  }

  // The digestion of what it holds, by its monster type.
  std::int32_t frame_hook() override {
    const BattleGlobals& g = battle_globals();
    if ((g.flags & kFlagsOtherThanSpell) != 0) return 0;
    if (g.flags == 0) action_counter_d = wrap_add(action_counter_d, g.ticks);
    const int type = monster_type(*this);
    bool spit = false;
    for (Unit* victim : swallowed) {
      if (victim == nullptr) continue;
      if (type == 158) {
        victim->change_hp(g.ticks);
      } else if (type == 159 && action_counter_d >= 300) {
        if (victim->stats != nullptr) {
          victim->stats->set_u8(kStatsStatus, static_cast<std::uint8_t>(victim->stats->u8(kStatsStatus) | 4));
        }
        spit = true;
      } else if (type == 160 && action_counter_d >= 300) {
        if (victim->stats != nullptr) victim->stats->set_s32(kStatsHpNow, 0);
        victim->pending_state = 1;
        spit = true;
      }
    }
    if (spit && state <= kEnemyWalk) enemy_start_action(*this, 2);
    return 0;
  }

  // Puts every held unit back beside it, spread in z over free places, then sound 36.
  void release() {
    std::int32_t a = 0;
    for (Unit*& entry : swallowed) {
      if (entry == nullptr) continue;
      Unit& u = *entry;
      u.removed = 0;
      u.x = x_ahead(runtime::Whole{144}).raw;
      u.y = y;
      bool placed = false;
      for (int tries = 0; tries < 99 && !placed; ++tries) {
        u.z = z_at(a);
        if (u.test_move({0, 0, 0}, kMoveAll) == nullptr) {
          placed = true;
        } else {
          ++a;
        }
      }
      if (!placed) {
        a = 0;
        u.z = z;
      }
      ++a;
      u.facing = {runtime::wrap_neg(u.velocity[0]), 0, 0};
      if (auto* member = dynamic_cast<PartyUnit*>(&u)) {
        member->member_flags = static_cast<std::uint8_t>(member->member_flags & ~kMemberWalkedByHand);
      }
      entry = nullptr;
    }
    play_battle_se(36, this);
  }

  std::array<Unit*, 4> swallowed{};  // held units, filled in order; owned by their party slots

 private:
  [[nodiscard]] bool holding() const {
    for (const Unit* u : swallowed) {
      if (u != nullptr) return true;
    }
    return false;
  }

  // The z of placement step a: 0, then +128, -128, +256, -256, ... units from its own z.
  [[nodiscard]] std::int32_t z_at(std::int32_t a) const {
    if (a == 0) return z;
    if ((a & 1) != 0) return wrap_add(z, wrap_mul(a + 1, 64 * kFx12One));
    return wrap_sub(z, wrap_mul(a, 64 * kFx12One));
  }
};
}  // namespace

std::unique_ptr<EnemyUnit> create_enemy_slime() { return std::make_unique<EnemySlime>(); }
std::unique_ptr<EnemyUnit> create_enemy_eyegaunt() { return std::make_unique<EnemyEyegaunt>(); }

void eyegaunt_release(EnemyUnit* eyegaunt) {
  if (auto* e = dynamic_cast<EnemyEyegaunt*>(eyegaunt)) e->release();
}

}  // namespace kv::game::battle
