// Enemy kinds: the hand that turns commands into its four attacks. The Magichand never moves and always faces
// right; a second hand (the companion) is drawn 112 units to its left. It chooses nothing itself: a command
// object thrown by a guardbox starts its action 1 with counter A set to the command 0..3, and action 1 turns
// that into one of its attacks: the beam (2), the volley (3), the heal with falling sparkles (4) or the thrown
// object (5). A hit shakes it instead of knocking it back.
#include "game/battle/enemies/enemy_magichand.h"
#include "game/battle/core/globals_reads.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "game/battle/core/battle_globals.h"
#include "game/battle/effects/attack_shot.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/effects/unit_draw.h"
#include "game/battle/enemies/enemy_registry.h"
#include "game/battle/hud/popups.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/sound/battle_sound.h"
#include "game/battle/units/damage.h"
#include "game/battle/units/enemy_base.h"
#include "game/battle/units/member_status.h"
#include "game/battle/units/movement.h"
#include "game/battle/units/unit_shorthand.h"
#include "game/title/window.h"
#include "runtime/base/wrap.h"
#include "runtime/host/rng.h"

namespace kv::game::battle {

namespace {

using runtime::kFx12One;
using runtime::wrap_add;
using runtime::wrap_mul;
using runtime::wrap_sub;

constexpr std::int32_t kFaceRight = 0x30000;
constexpr std::int32_t kCompanionOffset = 112 * kFx12One;
// The beam grows 8 units a tick up to this radius; from then on its box is live.
constexpr std::int32_t kBeamFull = 200;

class EnemyMagichand final : public EnemyUnit {
 public:
  EnemyMagichand() = default;
  ~EnemyMagichand() override = default;
  EnemyMagichand(const EnemyMagichand&) = delete;
  EnemyMagichand& operator=(const EnemyMagichand&) = delete;

  using EnemyUnit::draw;  // keeps the refusal of an i16 hold in sight
  // Slot 21: the unit, then the companion to its left with animation 1 of the same sprite set.
  std::int32_t draw(AnimHold hold = AnimHold{}) override {
    facing[0] = kFaceRight;
    const std::int32_t r = EnemyUnit::draw(hold);
    const BattleGlobals& g = battle_globals();
    companion.draw_list = g.scene_list;
    share_sprite_set(&companion);
    companion.anim = 1;
    companion.loop_limit = 0;
    companion.x = wrap_sub(x, kCompanionOffset);
    if (shake_time != 0) companion.x = wrap_add(companion.x, wrap_mul(shake_amp, kFx12One));
    companion.y = y;
    companion.z = z;
    companion.facing = facing;
    companion.scale_x = scale_x;
    companion.scale_y = scale_y;
    companion.project();
    companion.draw_sprite(static_cast<std::uint32_t>(hold.value()) | (g.flags & 0xFEu));
    return r;
  }

  // Slot 23: shakes in place, no knock-back.
  void hit_reaction() override {
    action = 0;
    cooldown = 20;
    shake_amp = static_cast<std::int16_t>(std::min(8, (std::abs(push[0]) >> 12) * 8));
    shake_time = 20;
    begin_action();
  }

  // Slot 25: its attacks come only from the commands it is thrown.
  void choose_target() override {}

  // Slot 26: the take-command animation, then the attack the command names (during the fight only).
  void attack() override {
    const std::uint8_t kept = frame;
    anim = 4;
    if (draw(hit_stop) != -1) return;
    frame = kept;
    loop_limit = 0;
    draw(hit_stop);
    action = fighting() ? static_cast<std::uint8_t>((state_timer & 0xFF) + 2) : 0;
    action_counter_c = 0;
    begin_action();
  }

  // Slot 27: the beam; counter A its radius, B its time, C the sound handle.
  void attack_2() override {
    anim = 5;
    if (draw(hit_stop) == -1) {
      enemy_go_idle(*this);
      return;
    }
    if (signed_frame(*this) <= 3) return;
    if (action_counter_c == 0) action_counter_c = play_battle_se(64, this);
    hold_action_sound(*this);
    const std::int32_t k = action_counter_b < 42 ? 256 : std::max(0, (74 - action_counter_b) * 8);
    const std::uint32_t c1 = scale_colour(0x507050u, k);
    const std::uint32_t c2 = scale_colour(0x608060u, k);
    draw_effect_ring({wrap_add(x, 400 * kFx12One), wrap_add(y, 100 * kFx12One), z, 0}, {0xA000, 0, 0, 0}, c1, c2, 5120,
                     state_timer, 0, 16);
    if (battle_paused()) return;
    const std::int32_t l = wrap_add(state_timer, wrap_mul(8, battle_ticks()));
    if (l <= kBeamFull) {
      state_timer = l;
    } else {
      state_timer = kBeamFull;
      boxes[2][0] = {wrap_add(x, 400 * kFx12One), wrap_sub(y, 100 * kFx12One), wrap_sub(z, 200 * kFx12One),
                     boxes[2][0][3]};
      boxes[2][1] = {wrap_add(x, 5520 * kFx12One), wrap_add(y, 300 * kFx12One), wrap_add(z, 200 * kFx12One),
                     boxes[2][1][3]};
      box_valid = static_cast<std::uint8_t>(box_valid | 0x4);
      std::array<Unit*, 8> hits{};
      std::array<Vec4, 8> points{};
      const std::int32_t n = overlap_units(hits.data(), points.data(), 1);
      if (n > 0) apply_damage(this, n, hits.data(), points.data(), 256, kPushAwayFromAttacker, 0);
    }
    action_counter_b = wrap_add(action_counter_b, battle_ticks());
  }

  // Slot 28: the volley, one shot per two ticks from frame 4 on for 120 ticks; A the time, B the shot clock,
  // C the sound handle.
  void attack_3() override {
    loop_limit = 0;
    anim = 6;
    draw(hit_stop);
    if (!enemy_shot_stream(*this, 4, 120, [](EnemyUnit& u) { static_cast<EnemyMagichand&>(u).fire_volley_shot(); })) {
      return;
    }
    if (action_counter_c != 0) hold_action_sound(*this);
  }

  // Slot 29: sparkles falling every two ticks and a quarter of its max HP back every 51 ticks; A the sparkle
  // clock, B the heal clock, C the sound-done mark.
  void attack_4() override {
    anim = 8;
    if (draw(hit_stop) == -1) enemy_go_idle(*this);
    if (action_counter_c == 0) {
      play_battle_se(22, this);
      action_counter_c = 1;
    }
    if (battle_paused()) return;
    state_timer = wrap_add(state_timer, battle_ticks());
    while (state_timer > 1 && fighting()) {
      state_timer -= 2;
      const std::int32_t kind = 3 + static_cast<std::int32_t>(runtime::rng_below(3));
      Sprite* s = sprite_spawn(kind, 0, battle_globals().anchors[0].get(), nullptr);
      if (s == nullptr) continue;
      const std::int32_t dx = random_between(-0x80000, 0x180000);
      const std::int32_t dz = random_between(-0x40000, 0x10000);
      Sprite::set_position(s, runtime::Fx12{wrap_add(x, dx)}, runtime::Fx12{wrap_sub(y, 192 * kFx12One)},
                           runtime::Fx12{wrap_add(z, dz)});
      s->velocity[1] = 0x8000;
      Sprite::set_fade(s, 128, -4, 20);
    }
    action_counter_b = wrap_add(action_counter_b, battle_ticks());
    if (action_counter_b > 50) {
      action_counter_b = 0;
      const std::int32_t max_hp = stats != nullptr ? stats->s32(kStatsHpMax) : 0;
      const std::int32_t v = max_hp / -4;
      show_popup_at({x, y, z}, v, -8192, 0);
      change_hp(v);
      play_battle_se(19, this);
    }
  }

  // Slot 30: throws one object at a random party member, once per action.
  void attack_5() override {
    anim = 7;
    if (draw(hit_stop) == -1) enemy_go_idle(*this);
    if (action_counter_b != 0 || battle_paused()) return;
    action_counter_b = 1;
    Shot* shot = shot_spawn_51(magichand_throw_step);
    if (shot == nullptr) return;
    Unit* u = random_party_target();
    if (u == nullptr) {
      // No party unit to throw at (the party is out): the object is not thrown.
      shot_release(shot);
      return;
    }
    shot->x = wrap_add(x, 400 * kFx12One);
    shot->y = wrap_sub(y, 50 * kFx12One);
    shot->z = z;
    shot->target = u;
    shot->owner = this;
    const std::int32_t d = flat_distance(long_of(*u), long_of(*shot)).raw;
    std::int32_t n = (d / 48) >> 12;
    if (n == 0) n = 1;
    Vec4 v{};
    direction_flat(v, position_w_of(*shot), position_w_of(*u), runtime::Whole{24});
    shot->velocity[0] = v[0];
    shot->velocity[2] = v[2];
    shot->velocity[1] = wrap_add(wrap_sub(u->y, shot->y) / n, d / -96);
    play_battle_se(32, this);
    share_sprite_set(shot);
  }

  // Slot 31: always faces right.
  std::int32_t frame_hook() override {
    facing[0] = kFaceRight;
    return 0;
  }

 private:
  // The looping sound of the beam and the volley fades out behind the action; held silent while paused.
  void fire_volley_shot() {
    AttackShotParams& p = shot_params_reset(9);
    const Vec4 s{x_ahead(runtime::Whole{460}).raw, wrap_add(y, 152 * kFx12One), z, 0};
    p.speed = 56;
    const std::int32_t ahead = facing[0] < 0 ? -384 * kFx12One : 384 * kFx12One;
    const std::int32_t ay = random_between(0x80000, 0x180000);
    const std::int32_t az = random_between(-0x100000, 0x100000);
    p.aim = {wrap_add(s[0], ahead), wrap_add(s[1], ay), wrap_add(z, az), 0};
    p.power = 256;
    p.hit_sprite = 2;
    p.life = 22;
    p.flags = 6;
    p.attr = 4;
    p.pierce = 1;
    p.hit_sprite_count = 6;
    p.hit_sprite_spread = 1;
    p.hit_sprite_owner = 3;
    p.hit_sprite_scale = 16384;
    shot_spawn_attack(this, s, p, this);
  }

  BObj companion;
};

}  // namespace

void magichand_throw_step(Shot* shot) {
  shot->anim = 10;
  shot->draw_with_floor_shadow(4, kNoShadowColour);
  if (battle_paused()) return;
  // A fade that ends (the fight is over) releases the shot: nothing of it may run on.
  if (shot->fade_out() != 0) return;
  shot->move_by(shot->velocity);
  shot->velocity[1] = wrap_add(shot->velocity[1], wrap_mul(2048, battle_ticks()));
  const std::int32_t floor = shot->floor_below().raw;
  if (shot->velocity[1] > 0 && floor < shot->y) {
    shot->y = floor;
  } else {
    Unit* owner = shot->owner;
    if (owner == nullptr) return;
    std::array<Unit*, 8> hits{};
    std::array<Vec4, 8> points{};
    const std::int32_t n = shot->overlap_units(hits.data(), points.data(), owner->is_enemy);
    if (n <= 0) return;
    shot->hit_landed = 1;
    apply_damage(owner, n, hits.data(), points.data(), 512, shot->velocity[0] < 0 ? 2048 : 0, 0);
  }
  const psyq::LongVector at = long_of(*shot);
  sprite_scatter(at, {64 * kFx12One, 0, 64 * kFx12One}, 12, 0, 1, 4096, 0);
  play_battle_se_at(80, at);
  shot_release(shot);
}

std::unique_ptr<EnemyUnit> create_enemy_magichand() { return std::make_unique<EnemyMagichand>(); }

}  // namespace kv::game::battle
