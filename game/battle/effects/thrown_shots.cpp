// Shot kinds 39 (the thrown object) and 45 (the blow).
#include "game/battle/effects/thrown_shots.h"

#include <algorithm>
#include <array>

#include "game/battle/core/battle_globals.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/units/damage.h"
#include "game/battle/units/unit_shorthand.h"
#include "runtime/base/wrap.h"

namespace kv::game::battle {

namespace {

using runtime::wrap_add;
using runtime::wrap_mul;

// Kind 39: tossed up, grows to full size, falls under gravity and hands over to its target on the way down.
void thrown_step(Shot& s) {
  const BattleGlobals& g = battle_globals();
  const std::int32_t t = g.ticks;
  s.anim = static_cast<std::uint16_t>(s.work0 & 0xFFFF);
  s.draw_with_floor_shadow(4, kNoShadowColour);
  if (g.flags != 0) return;
  s.fade_out();
  s.move_by(s.velocity);
  s.scale_x = std::min(wrap_add(s.scale_x, wrap_mul(128, t)), 4096);
  s.scale_y = s.scale_x;
  s.velocity[1] = wrap_add(s.velocity[1], wrap_mul(2048, t));
  if (s.velocity[1] <= 0) return;  // still rising
  Unit* target = s.target;
  if (s.work2 == 0) {
    if (s.y < kThrownCatchHeight) return;
    // Coming down: the target is told; an idle target starts its action. Without a target the object
    // simply falls to the floor, as past a busy one.
    s.work2 = 1;
    if (target != nullptr) {
      target->action = 1;
      if (target->state == 0) {
        s.work2 = 2;
        target->action = 1;
        target->begin_action();
        target->state_timer = s.work0 - 5;
      }
    }
  }
  if ((s.work2 == 2 && s.y >= kThrownHandoverEnd) || (s.work2 == 1 && s.y > 0)) shot_release(&s);
}

// Kind 45: a blow that hits once during its animation and leaves a fading sprite where it struck.
void blow_step(Shot& s) {
  const BattleGlobals& g = battle_globals();
  s.depth_bias = 2;
  s.half_depth = 32;
  s.anim = 13;
  s.draw_flags = 1;
  s.project();
  if (s.draw_sprite(g.flags) == -1) {
    shot_release(&s);
    return;
  }
  if (g.flags != 0 || s.hit_landed != 0 || s.owner == nullptr) return;
  std::array<Unit*, 8> units{};
  std::array<Vec4, 8> points{};
  const std::int32_t n = s.overlap_units(units.data(), points.data(), s.owner->is_enemy);
  if (n <= 0) return;
  s.hit_landed = 1;
  apply_damage(s.owner, n, units.data(), points.data(), 64, s.owner->x >= points[0][0] ? 2048 : 0, 0);
  s.owner->hit_stop = 0;
  Sprite* mark = sprite_spawn_simple(&s, 15);
  Sprite::set_position_v(mark, {s.x, s.y, s.z, s.position_w});
  if (mark != nullptr) mark->depth_bias = 2;
  Sprite::set_fade(mark, 128, -2, 4);
}

}  // namespace

std::int32_t Shot::update_thrown_or_blow() {
  if (kind == kShotThrown) {
    thrown_step(*this);
    return 1;
  }
  if (kind == kShotBlow) {
    blow_step(*this);
    return 1;
  }
  return 0;
}

}  // namespace kv::game::battle
