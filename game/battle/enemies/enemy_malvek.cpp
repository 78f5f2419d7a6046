// Enemy kinds: the malvek and the code-slot B hollan. The malvek fights in melee with a two-swing combination
// and now and then prepares a special spell (the shared prepared special cast) while sparks gather in around it.
// The hollan is the enemy the battle program itself holds for code slot B: it charges and blows a swirl and
// sweeps two beams back and forth across the field, hitting what stands at their ends.
#include <array>
#include <memory>
#include <span>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/core/battle_objects.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/effects/unit_draw.h"
#include "game/battle/enemies/enemy_kranvel.h"
#include "game/battle/enemies/enemy_morikan.h"
#include "game/battle/enemies/enemy_registry.h"
#include "game/battle/hud/message_window.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/sound/battle_sound.h"
#include "game/battle/sound/voice_streams.h"
#include "game/battle/units/damage.h"
#include "game/battle/units/enemy_base.h"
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

// The malvek's value for the fast spell charge (slot 9).
constexpr std::int32_t kMalvekFastCharge = 15;
// The message and the first of the two voices of the malvek's special cast.
constexpr std::int32_t kMalvekSpecialMessage = 1067;
constexpr std::int32_t kMalvekSpecialVoice = 1232;
// Roster sound records: the swing's and the light hit's.
constexpr int kSwingRecord = 3;
constexpr int kLightHitRecord = 4;
// The hollan's beams: length in whole units, the y part of their direction, and the hit box half size.
constexpr std::int32_t kBeamLength = 480;
constexpr std::int32_t kBeamDown = 1297;
constexpr std::int32_t kBeamBox = 128;

// The special cast's extra effect: a spark a tick that gathers in toward the malvek from up to 600 units away.
void malvek_charge_sparks(EnemyUnit& unit) {
  const Vec4 at = position_of(unit);
  for (std::int32_t i = 0; i < battle_ticks(); ++i) {
    Sprite* s = sprite_spawn(16, 0, &unit, nullptr);
    if (s == nullptr) continue;
    Vec4 p{};
    random_point_in_circle(p, at, 600);
    Sprite::set_position_v(s, p);
    Sprite::set_fade(s, 128, -4, 12);
    Vec4 v{};
    step_toward(v, position_of(*s), at, runtime::Whole{13});
    s->velocity = {v[0], v[1], v[2]};
    s->depth_bias = 2;
    s->pause_class = 2;
  }
}

constexpr SpecialCastRow kSpecialCastMalvek{68,      45,      56,      SpecialCastEnd::kMalvek, 9, 9, 10, 11,
                                            nullptr, nullptr, nullptr, malvek_charge_sparks};

// ---- The malvek ----

class EnemyMalvek final : public SpecialCaster {
 public:
  EnemyMalvek() : SpecialCaster(1219, kMalvekFastCharge) {}

  // Slot 24.
  void death_fade() override { enemy_death_burst(*this, kDeathBurstMalvek); }

  // Slot 25: the special cast where it stands (at most once per 10 thinks after one), else the swing's
  // approach, else the base.
  void choose_target() override {
    bool allowed = special_cooldown == 0;
    if (!allowed) {
      --special_cooldown;
      allowed = special_cooldown == 0;
    }
    if (allowed && try_attack(500, 9216, 3, 640) != 0) {
      action_counter_c = 0;
      action_counter_d = 0;
      show_battle_message(kMalvekSpecialMessage);
      voice_stream_request(kMalvekSpecialVoice + static_cast<std::int32_t>(runtime::rng_below(2)), this, -1);
      action = 3;
      begin_action();
      return;
    }
    if (try_attack(300, 0x2000, 2, 16) == 0) EnemyUnit::choose_target();
  }

  // Slot 26 (kind 1): the second swing.
  void attack() override { swing(4); }

  // Slot 27 (kind 2): the first swing; a touch chains into the second at once.
  void attack_2() override { swing(5); }

  // Slot 28 (kind 3): the special cast of spell 68.
  void attack_3() override { enemy_special_cast(*this, special_cooldown, kSpecialCastMalvek); }

  // Slot 33: the swings' sound record, and the light hit's.
  void on_begin_action(std::int32_t kind) override {
    if (kind == 1 || kind == 2) play_roster_record(*this, kSwingRecord);
    if (kind == 0) play_roster_record(*this, kLightHitRecord);
  }

  // Thinks to wait before the special may be chosen again (the base's own `cooldown` is the stagger time).
  std::int32_t special_cooldown = 0;

 private:
  void swing(std::uint16_t animation) {
    anim = animation;
    if (draw(hit_stop) == -1) {
      back_to_idle(*this);
      return;
    }
    if (battle_paused()) return;
    std::array<Unit*, 8> hit{};
    std::array<Vec4, 8> points{};
    const std::int32_t n = overlap_units(hit.data(), points.data(), 1);
    if (n <= 0 || hit_landed != 0) return;
    if (apply_damage(this, n, hit.data(), points.data(), 256, kPushAwayFromAttacker, 0)) {
      for (std::int32_t i = 0; i < n; ++i) {
        Sprite* s = take_unit_effect(this, 12, 1);
        if (s == nullptr) continue;
        Sprite::set_position_v(s, points[static_cast<std::size_t>(i)]);
        s->depth_bias = 3;
      }
    }
    if (animation != 5) return;
    action = 1;
    begin_action();
    play_roster_record(*this, kSwingRecord);
  }
};

// ---- The hollan ----

class EnemyHollan final : public EnemyUnit {
 public:
  // Slot 24.
  void death_fade() override { enemy_death_burst(*this, kDeathBurstHollan); }

  // Slot 25: the beams' approach, else the base. Counter C is beam 2's starting angle (begin_action clears A
  // and B again, so beam 1 starts at angle 0).
  void choose_target() override {
    if (try_attack(500, 0x2000, 2, 320) != 0) {
      state_timer = 0;
      action_counter_b = -341;
      action_counter_c = 341;
      action_counter_d = 0;
      return;
    }
    EnemyUnit::choose_target();
  }

  // Slot 26 (kind 1): the charged swirl. Counter A: 0 start, 1 charging, 2 blown; B: ticks; C: the held sound.
  void attack() override {
    loop_limit = 0;
    anim = 4;
    draw();
    const Vec4 p{x_ahead(runtime::Whole{64}).raw, y_above(*this, 128), z, 0};
    if (battle_paused()) return;
    if (state_timer == 0) {
      if (Sprite* s = take_unit_effect(this, 15, 0); s != nullptr) {
        Sprite::set_position_v(s, p);
        Sprite::set_fade(s, 128, -4, 30);
      }
      state_timer = 1;
      const std::int32_t h = play_battle_se(69, this);
      battle_se_ramp_up(h, 90);
      battle_se_fade(h, 60, 30);
    }
    if (state_timer == 1) {
      if (Sprite* s = sprite_spawn(9, 1, this, nullptr); s != nullptr) {
        Vec4 at{};
        battle::random_point_near(at, p, runtime::Whole{480});
        Sprite::set_position_v(s, at);
        Vec4 v{};
        step_toward(v, at, p, runtime::Whole{12});
        s->velocity = {v[0], v[1], v[2]};
      }
      action_counter_b = wrap_add(action_counter_b, battle_ticks());
      if (action_counter_b < 30) return;
      action_counter_c = play_battle_se(70, this);
      battle_se_fade(action_counter_c, 30, 8);
      state_timer = 2;
      action_counter_b = 0;
      if (target != nullptr) {
        if (Shot* s = shot_spawn_51(hollan_swirl_step); s != nullptr) {
          s->place_at_unit(this, 48, 128, 0);
          s->owner = this;
          share_sprite_set(s);
          play_battle_se(52, s);
        }
      }
    }
    if (state_timer != 2) return;
    action_counter_b = wrap_add(action_counter_b, battle_ticks());
    battle_se_fade(action_counter_c, 30, 8);
    if (action_counter_b > 70) back_to_idle(*this);
  }

  // Slot 27 (kind 2): two beams sweeping back and forth. Counters B and C: the beams' angles; A: ticks of the
  // action; D: ticks toward the next hit.
  void attack_2() override {
    loop_limit = 0;
    anim = 5;
    draw();
    const Vec4 o1{x_ahead(runtime::Whole{16}).raw, y_above(*this, 180), wrap_sub(z, 32 * kFx12One), 0};
    const Vec4 o2{x_ahead(runtime::Whole{96}).raw, y_above(*this, 180), wrap_add(z, 32 * kFx12One), 0};
    const Vec4 d1 = beam_direction(action_counter_b);
    const Vec4 d2 = beam_direction(action_counter_c);
    draw_effect_ring(o1, d1, 32, 0xC000FF, kBeamLength, 8, 8, 3);
    draw_effect_ring(o2, d2, 32, 0xC000FF, kBeamLength, 8, 8, 3);
    if (battle_paused()) return;
    const Vec4 e1 = beam_end(o1, d1);
    const Vec4 e2 = beam_end(o2, d2);
    action_counter_d = wrap_add(action_counter_d, battle_ticks());
    if (action_counter_d >= 4) {
      action_counter_d = wrap_sub(action_counter_d, 4);
      beam_spark(e1);
      beam_spark(e2);
      set_attack_box(2, e1);
      set_attack_box(3, e2);
      box_valid = static_cast<std::uint8_t>(box_valid | 0x0C);
      std::array<Unit*, 8> hit{};
      std::array<Vec4, 8> points{};
      const std::int32_t n = overlap_units(hit.data(), points.data(), 1);
      if (n > 0) apply_damage(this, n, hit.data(), points.data(), 256, kPushAwayFromAttacker, 0);
    }
    state_timer = wrap_add(state_timer, battle_ticks());
    if (state_timer > 120) back_to_idle(*this);
    const std::int32_t turn = wrap_mul(6, battle_ticks());
    if ((state_timer / 30) % 2 == 0) {
      action_counter_c = wrap_add(action_counter_c, turn);
      action_counter_b = wrap_sub(action_counter_b, turn);
    } else {
      action_counter_c = wrap_sub(action_counter_c, turn);
      action_counter_b = wrap_add(action_counter_b, turn);
    }
  }

  // Slot 31: every frame is decoded afresh.
  std::int32_t frame_hook() override {
    reset_texture_entry();
    return 0;
  }

 private:
  // A beam's direction at the angle in 1.12, its x part mirrored when the hollan faces -x.
  [[nodiscard]] Vec4 beam_direction(std::int32_t angle) const {
    const std::int32_t dx = battle_cos(angle);
    return {facing[0] < 0 ? wrap_sub(0, dx) : dx, kBeamDown, battle_sin(angle), 0};
  }

  static Vec4 beam_end(const Vec4& o, const Vec4& d) {
    return {wrap_add(o[0], wrap_mul(kBeamLength, d[0])), wrap_add(o[1], wrap_mul(kBeamLength, d[1])),
            wrap_add(o[2], wrap_mul(kBeamLength, d[2])), 0};
  }

  void beam_spark(const Vec4& at) {
    Sprite* s = sprite_spawn(13, 0, this, nullptr);
    if (s == nullptr) return;
    Sprite::set_position_v(s, at);
    Sprite::set_fade(s, 128, -4, 16);
    s->depth_bias = 4;
    s->scale_x = s->scale_y = random_between(4096, 8192);
    if ((runtime::rng_next() & 0x7000u) == 0) play_battle_se(80, s);
  }

  void set_attack_box(std::size_t box, const Vec4& at) {
    const std::int32_t h = wrap_mul(kBeamBox, kFx12One);
    boxes[box][0] = {wrap_sub(at[0], h), wrap_sub(at[1], h), wrap_sub(at[2], h), boxes[box][0][3]};
    boxes[box][1] = {wrap_add(at[0], h), wrap_add(at[1], h), wrap_add(at[2], h), boxes[box][1][3]};
  }
};

}  // namespace

std::unique_ptr<EnemyUnit> create_enemy_malvek() { return std::make_unique<EnemyMalvek>(); }
std::unique_ptr<EnemyUnit> create_enemy_hollan() { return std::make_unique<EnemyHollan>(); }

}  // namespace kv::game::battle
