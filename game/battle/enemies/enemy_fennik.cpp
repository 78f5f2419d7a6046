// Enemy kinds: the splitting fennik, the holding controller and the merging zerith.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "game/battle/core/battle_globals.h"
#include "game/battle/effects/attack_shot.h"
#include "game/battle/enemies/enemy_registry.h"
#include "game/battle/enemies/enemy_split.h"
#include "game/battle/hud/message_window.h"
#include "game/battle/scene/tex_cache.h"
#include "game/battle/sound/battle_sound.h"
#include "game/battle/units/damage.h"
#include "game/battle/units/enemy_base.h"
#include "game/battle/units/member_status.h"
#include "game/battle/units/movement.h"
#include "game/battle/units/unit_base.h"
#include "game/battle/units/unit_shorthand.h"
#include "runtime/base/log.h"
#include "runtime/base/wrap.h"
#include "runtime/host/rng.h"

namespace kv::game::battle {

namespace {

using runtime::kFx12One;
using runtime::wrap_add;
using runtime::wrap_sub;

// The unit's animation table in use = its base table advanced by `entries` entries; reported (and left as it
// is) when that lies past its sprite data.
void use_table_at(Unit& u, std::size_t entries, const char* key) {
  const std::span<const std::uint8_t> base = base_animation_table(u);
  if (base.data() == nullptr) return;
  const std::size_t off = entries * kAnimEntryBytes;
  if (off >= base.size()) {
    runtime::warn_once(key, "battle: animation table past the sprite data of its unit");
    return;
  }
  u.sprite_set->animations = base.subspan(off);
}

// ---- EnemyFennik ----

class EnemyFennik final : public EnemyUnit {
 public:
  EnemyFennik() = default;

  void choose_target() override {
    if (try_attack(700, 12000, 2, 440) != 0) return;
    const std::uint32_t r = runtime::rng_next() & 0x7FFFu;
    if (r < 12000 && monster_type(*this) != 129 && !split_in_progress() && split_free_enemy_slot() >= 0 &&
        split_sides_clear(*this, 144)) {
      action = 3;
      begin_action();
      action_counter_b = 0;
      return;
    }
    EnemyUnit::choose_target();
  }

  // A straight shot 256 units ahead at the height it starts from, once per action.
  void attack_2() override {
    anim = 5;
    if (draw(hit_stop) == -1) {
      enemy_go_idle(*this);
      return;
    }
    if (battle_paused() || action_counter_b != 0 || static_cast<std::int8_t>(frame) <= 5) return;
    AttackShotParams& p = shot_params_reset(6);
    p.speed = 20;
    p.target = nullptr;
    const std::int32_t high = wrap_sub(y, 144 * kFx12One);
    p.aim = {x_ahead(runtime::Whole{256}).raw, high, z, 0};
    p.flags = static_cast<std::int32_t>(kAttackUsual);
    p.life = 36;
    shot_spawn_attack(this, {x_ahead(runtime::Whole{128}).raw, high, z, 0}, p, this);
    action_counter_b = 1;
  }

  // The split: at the end of its animation it goes idle and, with a free enemy slot, makes the other half.
  void attack_3() override {
    anim = 7;
    if (draw(AnimHold{battle_globals().flags}) != -1) return;
    enemy_go_idle(*this);
    const int n = split_free_enemy_slot();
    if (n < 0) return;
    split_enemy<EnemyFennik>(*this, &EnemyFennik::own_stats, n, 144);
  }

  // Type 131 heals by half of the damage of its last hit.
  std::int32_t frame_hook() override {
    if (monster_type(*this) != 131 || last_damage == 0) return 0;
    const std::int32_t v = -(last_damage / 2);
    show_popup(v, -8192, 0);
    change_hp(v);
    last_damage = 0;
    return 0;
  }

  UnitStats own_stats{};  // the stats record of a copy made by a split (zero in a unit from the factory)
};

// ---- EnemyController ----

class EnemyController final : public EnemyUnit {
 public:
  // Strikes; a strike that does not take effect latches onto the unit and holds it (counter A: hold ticks).
  void attack() override {
    anim = 4;
    const std::int32_t r = draw(hit_stop);
    if (state_timer != 0) {
      hold();
      return;
    }
    if (r == -1) {
      enemy_go_idle(*this);
      return;
    }
    if (battle_paused()) return;
    std::array<Unit*, 12> list{};
    std::array<Vec4, 12> points{};
    if (overlap_units(list.data(), points.data(), 1) <= 0 || hit_landed != 0) return;
    if (apply_damage(this, 1, list.data(), points.data(), 256, kPushAwayFromAttacker, 0)) return;
    loop_limit = 0;
    state_timer = 1;
    target = list[0];
  }

  // One look in 32 (unpaused frames) picks one of two animation table sections.
  std::int32_t frame_hook() override {
    if (battle_paused()) return 0;
    if ((runtime::rng_next() & 0x7C00u) != 0) return 0;
    const std::uint32_t k = runtime::rng_below(2);
    use_table_at(*this, 5 * static_cast<std::size_t>(k), "battle-enemy-controller-table");
    return 0;
  }

 private:
  void hold() {
    state_timer = wrap_add(state_timer, battle_globals().ticks);
    if (target != nullptr) target->timed_status |= 0x10u;
    Vec4 p{};
    if (!next_move_point(p) || state_timer > 600) {
      enemy_go_idle(*this);
      return;
    }
    x = p[0];
    y = p[1];
    z = p[2];
    position_w = p[3];
    // Heading 256 units toward the member (the drawing reads a heading in whole units, so a value below one
    // unit would face neither side).
    if (target != nullptr) facing[0] = target->x > p[0] ? 256 * kFx12One : -256 * kFx12One;
  }
};

// ---- EnemyZerith ----

// Partner kind of a monster type: 1 for 56..58, 2 for 71..73, 3 for 93..95, else 0.
int partner_kind(int type) {
  if (type >= 56 && type <= 58) return 1;
  if (type >= 71 && type <= 73) return 2;
  if (type >= 93 && type <= 95) return 3;
  return 0;
}

class EnemyZerith final : public EnemyUnit {
 public:
  EnemyZerith() { shadow_scale = 384; }

  void choose_target() override {
    const std::uint32_t k = runtime::rng_below(8);
    Unit* p = battle_globals().enemy_units[k];
    if (p == nullptr || unit_is_out(p) || p->state > 1) return;
    const int kind = partner_kind(monster_type(*p));
    if (kind == 0) {
      action_counter_c = 0;
      return;
    }
    action_counter_c = kind;
    p->action = 0;
    p->begin_action();
    p->facing[1] = 0;
    state = kEnemyWalk;
    target = p;
    facing[0] = p->facing[0];
    EnemyUnit::approach_target();
    action = 1;
  }

  // Sinks into the partner; below the merge height (counter A) it leaves the fight and the partner takes on
  // its stats and a new look.
  void attack() override {
    loop_limit = 0;
    anim = 4;
    if (unit_is_out(target)) {
      enemy_go_idle(*this);
      return;
    }
    velocity[1] = 4 * kFx12One;
    if (!battle_paused()) {
      move_by(velocity);
      x = destination[0];
      z = destination[2];
      if (y > state_timer) {
        merge();
        return;
      }
    }
    draw();
  }

  // Keeps the move point behind the partner at the Zerith's own height, and the merge height.
  std::int32_t frame_hook() override {
    if (state != kEnemyWalk && state != kEnemyAttack1) return 0;
    fixed_destination = 1;
    // With no target: a resting object at the world origin facing right.
    const std::int32_t tx = target != nullptr ? target->x : 0;
    const std::int32_t ty = target != nullptr ? target->y : 0;
    const std::int32_t tz = target != nullptr ? target->z : 0;
    const bool right = target == nullptr || target->facing[0] >= 0;
    destination[1] = y;
    destination[2] = tz;
    if (action_counter_c < 1 || action_counter_c > 3) return 0;
    // Per partner kind: how far behind the partner (whole units) and how far above it the merge happens.
    static constexpr std::array<std::array<std::int32_t, 2>, 3> kPlaces{{{26, 240}, {88, 112}, {32, 144}}};
    const auto& [off, above] = kPlaces[static_cast<std::size_t>(action_counter_c - 1)];
    destination[0] = wrap_add(tx, (right ? -off : off) * kFx12One);
    state_timer = wrap_sub(ty, above * kFx12One);
    return 0;
  }

 private:
  void merge() {
    play_battle_se(40, this);
    play_battle_se(37, this);
    removed = 1;
    BattleGlobals& g = battle_globals();
    g.enemies_present = static_cast<std::uint8_t>(g.enemies_present - 1);
    Unit& p = *target;
    auto* partner = dynamic_cast<EnemyUnit*>(&p);
    if (partner != nullptr) partner->action_counter_d = 2;
    static constexpr std::array<std::size_t, 4> kTableEntries{0, 17, 9, 7};
    const auto kind = static_cast<std::size_t>(action_counter_c);
    if (kind >= 1 && kind <= 3) use_table_at(p, kTableEntries[kind], "battle-enemy-zerith-table");
    if (kind == 1 && p.is_enemy != 0 && partner != nullptr) partner->ai_odds[kOddsSpell] = ai_odds[kOddsSpell];
    if (p.stats != nullptr && stats != nullptr) {
      UnitStats& to = *p.stats;
      const UnitStats& from = *stats;
      for (std::size_t off : {std::size_t{46}, std::size_t{42}, std::size_t{44}}) add_word(to, from, off);
      to.set_s32(kStatsHpNow, wrap_add(to.s32(kStatsHpNow), from.s32(kStatsHpNow)));
      to.set_s32(kStatsHpMax, wrap_add(to.s32(kStatsHpMax), from.s32(kStatsHpMax)));
      add_word(to, from, kStatsMp);
      add_word(to, from, kStatsMpMax);
    }
    show_battle_message(10002);
  }

  static void add_word(UnitStats& to, const UnitStats& from, std::size_t off) {
    to.set_s16(off, static_cast<std::int16_t>(static_cast<std::uint16_t>(to.s16(off)) +
                                              static_cast<std::uint16_t>(from.s16(off))));
  }
};

}  // namespace

std::unique_ptr<EnemyUnit> create_enemy_fennik() { return std::make_unique<EnemyFennik>(); }
std::unique_ptr<EnemyUnit> create_enemy_controller() { return std::make_unique<EnemyController>(); }
std::unique_ptr<EnemyUnit> create_enemy_zerith() { return std::make_unique<EnemyZerith>(); }

}  // namespace kv::game::battle
