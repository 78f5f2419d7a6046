// The battle sprite pool: slot hand-out, the setters, the per-frame sprite step and the ready-made sprites.
#include "game/battle/scene/sprite_pool.h"

#include <algorithm>
#include <memory>

#include "game/battle/commands/info_windows.h"
#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/core/battle_objects.h"
#include "game/battle/scene/sprite_draw.h"
#include "game/battle/scene/tex_cache.h"
#include "psyq/gte_library.h"
#include "runtime/base/log.h"
#include "runtime/base/wrap.h"
#include "runtime/host/rng.h"

namespace kv::game::battle {

using runtime::wrap_add;
using runtime::wrap_mul;
using runtime::wrap_sub;

namespace {

// Null before sprite_pool_create and after sprite_pool_destroy, which is why take_sprite,
// sprite_pool_update and sprite_at test it before indexing.
std::unique_ptr<Sprite[]>& sprite_store() {
  static std::unique_ptr<Sprite[]> sprites;
  return sprites;
}

using runtime::kFx12One;

/// Screen anchor n (1..5) or null.
const BObj* anchor(int n) { return battle_globals().anchors[static_cast<std::size_t>(n - 1)].get(); }

/// The first free slot of first..295, taken and set up as every spawner does; null when none is free.
Sprite* take_sprite(int first, std::int32_t kind, std::int32_t count, const BObj* lender, std::uint8_t* done_flag,
                    std::uint8_t draw_flags) {
  Sprite* sprites = sprite_store().get();
  if (sprites == nullptr) return nullptr;
  // The search runs to the pool's last slot, not to the start of the next range. A spawner with a
  // low `first` can therefore spill into higher slots, while slots below `first` stay out of its
  // reach.
  for (int i = first; i < kSpritePoolSize; ++i) {
    Sprite& s = sprites[i];
    // Kind 0 is the free mark itself, so a spawner must pass a non-zero kind; with 0 the slot
    // would stay free and the next search could hand it out again.
    if (s.kind != 0) continue;
    s.reset_animation();
    if (lender != nullptr) {
      lender->share_sprite_set(&s);
    } else {
      // A missing owner or anchor lends nothing: the sprite draws nothing until it is given a set.
      s.sprite_set = nullptr;
      s.tex_cache = nullptr;
      s.shared_cache = 1;
    }
    s.kind = static_cast<std::int16_t>(kind);
    s.count = static_cast<std::uint8_t>(count);
    // A second copy of count, which set_fade can clear on its own for sprites that fade out.
    s.loop_limit = static_cast<std::uint8_t>(count);
    s.palette_override = 0;
    // A sprite born during a spell cast gets class 2 and keeps running through the cast; class 0
    // stops for any battle flag. Some spawners overwrite this choice afterwards.
    s.pause_class = (battle_globals().flags & kFlagSpellCast) != 0 ? 2 : 0;
    s.done_flag = done_flag;
    // Kinds count from 1 and animations from 0: kind 46 plays animation 45.
    s.anim = static_cast<std::uint16_t>(kind - 1);
    s.draw_flags = draw_flags;
    s.facing = {};
    s.velocity = {};
    s.accel = {};
    s.scale_speed = {};
    s.shadow = 0;
    // Clearing motion drops kSpriteLive, so update skips the slot until a placing setter runs.
    // This matters because the position is not assigned here and could be that of the slot's last
    // user.
    s.motion = 0;
    // The data pointer is not assigned here; with follow at 0 update does not read it.
    s.follow = 0;
    s.blink = 0;
    s.screen_draw = 0;
    s.blend = 0;
    s.tint_kind = 0;
    s.angle = 0;
    s.spin = 0;
    // In a sprite this field counts ticks, whereas rise_from reads an object's height as a length.
    s.height = 0;      // fade delay
    s.half_depth = 0;  // start delay
    s.scale_x = kFx12One;
    s.scale_y = kFx12One;
    return &s;
  }
  return nullptr;
}

/// A spawner that lends an anchor's sprite set without its texture-cache entry.
Sprite* take_from_anchor(int first, std::int32_t kind, std::int32_t count, int anchor_no, std::uint8_t* done_flag,
                         std::uint8_t draw_flags, DrawList* list) {
  Sprite* s = take_sprite(first, kind, count, anchor(anchor_no), done_flag, draw_flags);
  if (s == nullptr) return nullptr;
  s->tex_cache = nullptr;
  // take_sprite assigns no draw list, so each of its callers has to.
  s->draw_list = list;
  return s;
}

/// Slot 12 of the sprite step: the caller's byte raised when non-zero, the slot freed.
void end_sprite(Sprite& s) {
  // The caller stores a non-zero value such as 2 beforehand and sees it turn to 1 when the sprite
  // ends; a byte at 0 stays 0. The byte must outlive the sprite, since the slot keeps only its
  // address.
  if (s.done_flag != nullptr && *s.done_flag != 0) *s.done_flag = 1;
  s.kind = 0;
}

/// The first data pointer of the sprite set of screen anchor n; null when the anchor or its set is missing.
const std::uint8_t* anchor_first_pointer(int n) {
  const BObj* a = anchor(n);
  if (a == nullptr || a->sprite_set == nullptr) return nullptr;
  // The address serves as the identity of the set; survives_fight_end compares it and does not
  // read through it.
  return a->sprite_set->animations.data();
}

/// Whether the sprite survives the last ticks of a won or lost fight.
bool survives_fight_end(const Sprite& s) {
  // A sprite passes when its data is the same block as that of anchor 3, 4 or 5. Anchors without a
  // pointer are skipped here, so they cannot produce a match.
  if (s.sprite_set != nullptr) {
    const std::uint8_t* own = s.sprite_set->animations.data();
    if (own == nullptr) return true;
    for (int n = 3; n <= 5; ++n) {
      const std::uint8_t* other = anchor_first_pointer(n);
      if (other != nullptr && other == own) return true;
    }
    return false;
  }
  // Without a set the sprite's own pointer counts as null, so it passes as soon as one of the
  // three anchors has no pointer either.
  for (int n = 3; n <= 5; ++n) {
    if (anchor_first_pointer(n) == nullptr) return true;
  }
  return false;
}

/// Whether the sprite is frozen by the battle flags this frame.
bool frozen_now(const Sprite& s) {
  // Sprites with fixed scales, such as those of overlay_sprite_spawn_0, run on through pauses and
  // casts.
  if ((s.draw_flags & kDrawFixedScale) != 0) return false;
  const std::uint8_t p = battle_globals().flags;
  // With only kFlagSpellCast set, class 0 freezes while 1 and 2 run. With only some other
  // non-pause bit set, 0 and 1 freeze and 2 runs. kFlagPaused stops all three classes.
  switch (s.pause_class) {
    case 0:
      return p != 0;
    case 1:
      return (p & kFlagPaused) != 0 || (p != 0 && (p & kFlagSpellCast) == 0);
    case 2:
      return (p & kFlagPaused) != 0;
    default:
      return false;
  }
}

/// Position of the rising sprites: at the object, up by its height times `lift_units`.
Sprite* rise_from(Sprite* s, const BObj& object, std::int32_t lift_units, std::int32_t speed) {
  if (s == nullptr) return nullptr;
  // y grows downward, so the lift is subtracted. Height is in whole units and is scaled to fixed
  // point here: height 10 with lift_units 3 starts the sprite 30 units above the object's y.
  Sprite::set_position(s, runtime::Fx12{object.x},
                       runtime::Fx12{wrap_sub(object.y, wrap_mul(object.height, lift_units * kFx12One))},
                       runtime::Fx12{object.z});
  s->velocity[1] = speed;
  // A positive acceleration works against the negative start speed: from -0x4000 the rise ends
  // after 16384 / 512 = 32 ticks, and then the sprite would sink.
  s->accel[1] = 512;
  s->depth_bias = 2;
  s->pause_class = 2;
  s->screen_draw = 1;
  return s;
}

/// A sprite fading from level 128 by 2 per tick after `delay` ticks, with draw priority 1.
void fade_from_full(Sprite* s, std::int32_t delay) {
  // The caller must have checked s, because the line after this call dereferences it. At one tick
  // per update and a delay of 20, updates 1 to 20 count the delay, update 84 reaches level 0 and
  // update 85 goes below it and ends the sprite.
  Sprite::set_fade(s, 128, -2, delay);
  s->depth_bias = 1;
}

/// rng_next mod |m| taken as a signed offset (m may be negative; 0 gives 0 and draws nothing).
std::int32_t random_mod(std::int32_t m) {
  // Negating in unsigned arithmetic keeps the most negative value defined, where a signed negation
  // would overflow.
  const std::uint32_t n = m < 0 ? std::uint32_t{0} - static_cast<std::uint32_t>(m) : static_cast<std::uint32_t>(m);
  if (n == 0) return 0;
  // The result lies in 0..|m|-1 and is not negative; callers subtract half their range to centre
  // it.
  return static_cast<std::int32_t>(runtime::rng_next() % n);
}

/// The sprite kind of a scatter type and variant (draws its random number); 0 for an unknown type.
std::int32_t scatter_kind(std::int32_t type, std::int32_t variant) {
  const auto r = [](std::uint32_t n) { return static_cast<std::int32_t>(runtime::rng_below(n)); };
  // Type 0 yields kinds 1-2, type 1 kinds 3-5 and type 2 kinds 6-8. Any variant other than 0 and 1
  // takes the last choice. Fixed choices draw no random number, so type and variant also affect
  // the random sequence that follows.
  switch (type) {
    case 0:
      return variant == 0 ? 1 : variant == 1 ? 1 + r(2) : 2;
    case 1:
      return variant == 0 ? 4 + r(2) : variant == 1 ? 3 + r(3) : 3;
    case 2:
      return variant == 0 ? 6 + r(2) : variant == 1 ? 6 + r(3) : 7 + r(2);
    default:
      return 0;
  }
}

}  // namespace

// ---- Pool ----

void sprite_pool_create() {
  // The old array goes first, so every Sprite pointer handed out earlier is invalid after this
  // call.
  sprite_pool_destroy();
  sprite_store() = std::make_unique<Sprite[]>(kSpritePoolSize);
}

void sprite_pool_destroy() { sprite_store().reset(); }

void sprite_pool_update() {
  Sprite* sprites = sprite_store().get();
  if (sprites == nullptr) return;
  for (int i = 0; i < kSpritePoolSize; ++i) {
    if (sprites[i].kind != 0) sprites[i].update();
  }
}

Sprite* sprite_at(int n) {
  // Only the index and the pool are checked: a free slot is returned too, so the caller has to
  // look at kind.
  if (n < 0 || n >= kSpritePoolSize || sprite_store() == nullptr) return nullptr;
  return &sprite_store()[static_cast<std::size_t>(n)];
}

// ---- Spawners ----

Sprite* sprite_spawn(std::int32_t kind, std::int32_t count, const BObj* owner, std::uint8_t* done_flag) {
  // A missing owner yields no sprite at all, unlike a missing anchor in take_from_anchor, which
  // still takes a slot but lends it no set.
  if (owner == nullptr) return nullptr;
  Sprite* s = take_sprite(kSpriteSceneFirst, kind, count, owner, done_flag, 0);
  if (s == nullptr) return nullptr;
  s->depth_bias = owner->depth_bias;
  s->draw_list = battle_globals().scene_list;
  return s;
}

Sprite* overlay_sprite_spawn_0(std::int32_t kind, std::int32_t count, std::uint8_t* done_flag) {
  Sprite* s =
      take_from_anchor(kSpriteOverlayFirst, kind, count, 3, done_flag, kDrawFixedScale, battle_globals().overlay_list);
  if (s != nullptr) s->depth = 1;
  return s;
}

Sprite* scene_sprite_spawn_36(std::int32_t kind, std::int32_t count, std::uint8_t* done_flag) {
  Sprite* s = take_from_anchor(kSpriteCommonFirst, kind, count, 3, done_flag, 0, battle_globals().scene_list);
  if (s != nullptr) s->depth = 1;
  return s;
}

Sprite* scene_sprite_spawn_32(std::int32_t kind, std::int32_t count, std::uint8_t* done_flag) {
  Sprite* s = take_from_anchor(kSpriteSceneFirst, kind, count, 4, done_flag, 0, battle_globals().scene_list);
  if (s != nullptr) s->depth = 1;
  return s;
}

// The two overlay spawners take their slots and sets as the scene spawners of the same range do, but draw over
// the scene: world effects (hit sparks, marks, trails) that must not be hidden by the stage or the units.
Sprite* overlay_sprite_spawn_36(std::int32_t kind, std::int32_t count, std::uint8_t* done_flag) {
  Sprite* s = take_from_anchor(kSpriteCommonFirst, kind, count, 3, done_flag, 0, battle_globals().overlay_list);
  if (s != nullptr) s->depth = 1;
  return s;
}

Sprite* overlay_sprite_spawn_32(std::int32_t kind, std::int32_t count, std::uint8_t* done_flag) {
  Sprite* s = take_from_anchor(kSpriteSceneFirst, kind, count, 4, done_flag, 0, battle_globals().overlay_list);
  if (s != nullptr) s->depth = 1;
  return s;
}

Sprite* sprite_spawn_anchor5(std::int32_t kind, std::int32_t count, std::uint8_t* done_flag) {
  // depth is left alone here, while the other spawners built on take_from_anchor set it to 1.
  return take_from_anchor(kSpriteSceneFirst, kind, count, 5, done_flag, 0, battle_globals().scene_list);
}

void sprite_release(Sprite* sprite) {
  // An early release signals the done byte exactly as a natural end does.
  if (sprite != nullptr) end_sprite(*sprite);
}

// ---- Setters ----

void Sprite::set_fade(Sprite* s, std::int32_t level, std::int32_t step, std::int32_t delay) {
  if (s == nullptr) return;
  s->tint_kind = 2;
  s->tint[0] = static_cast<std::uint8_t>(level);
  s->fade_step = static_cast<std::int8_t>(step);
  s->height = static_cast<std::int16_t>(delay);
  // A fade-out drops the loop limit that came from count; update ends the sprite once the level
  // falls below 0.
  if (step < 0) s->loop_limit = 0;
}

void Sprite::set_position(Sprite* s, runtime::Fx12 x, runtime::Fx12 y, runtime::Fx12 z) {
  if (s == nullptr) return;
  s->draw_flags = static_cast<std::uint8_t>(s->draw_flags & ~kDrawScreenSpace);
  s->motion |= kSpriteLive;
  s->x = x.raw;
  s->y = y.raw;
  s->z = z.raw;
}

void Sprite::set_position_v(Sprite* s, const Vec4& point) {
  set_position(s, runtime::Fx12{point[0]}, runtime::Fx12{point[1]}, runtime::Fx12{point[2]});
}

void Sprite::place_on_screen(Sprite* s, std::int32_t sx, std::int32_t sy) {
  if (s == nullptr) return;
  s->draw_flags |= kDrawScreenSpace;
  s->motion |= kSpriteLive;
  s->screen_x = static_cast<std::int16_t>(sx);
  s->screen_y = static_cast<std::int16_t>(sy);
}

void Sprite::attach_data(Sprite* s, BObj* data, std::int32_t dx, std::int32_t dy) {
  if (s == nullptr) return;
  // From here x and y are pixel offsets from the object's screen position, not fixed-point world
  // coordinates. update reads the object each frame, so it must live as long as the sprite follows
  // it.
  s->draw_flags |= kDrawScreenSpace;
  s->motion |= kSpriteLive;
  s->follow = 1;
  s->data = data;
  s->x = dx;
  s->y = dy;
}

void Sprite::set_data_target(Sprite* s, BObj* data, runtime::Fx12 ox, runtime::Fx12 oy, runtime::Fx12 oz) {
  if (s == nullptr) return;
  s->motion |= kSpriteLive;
  s->follow = 1;
  s->data = data;
  // The offsets borrow accel, so a later set_motion overwrites them with its radii. They apply to
  // world-space following; with kDrawScreenSpace set, update takes its screen branch and ignores
  // them.
  s->accel = {ox.raw, oy.raw, oz.raw};
}

Sprite* Sprite::place_at_unit(Sprite* s, const BObj* unit, runtime::Whole a, runtime::Whole b, runtime::Fx12 c) {
  if (s == nullptr || unit == nullptr) return s;
  const runtime::Fx12 dx = runtime::from_whole(a);
  const runtime::Fx12 ux{unit->x};
  // `a` is a distance in the facing direction and `b` a distance upward: for a unit at x 100
  // facing negative, a = 10 gives x 90. Unlike these two, `c` is already in fixed point.
  set_position(s, unit->facing[0] < 0 ? ux - dx : ux + dx, runtime::Fx12{unit->y} - runtime::from_whole(b),
               runtime::Fx12{unit->z} + c);
  s->facing[0] = unit->facing[0];
  return s;
}

void Sprite::set_shadow(Sprite* s, runtime::Whole size, std::int32_t param) {
  s->shadow = 1;
  // Half of the shadow's half-extent: update doubles it, so size 8 draws from -16 to 16 on both
  // axes. s must not be null here.
  s->half_width = static_cast<std::int16_t>(size.value);
  s->shadow_param = param;
}

void Sprite::set_motion(Sprite* s, std::int32_t angle1, std::int32_t angle2, runtime::Whole rx, runtime::Whole ry,
                        runtime::Whole rz, std::int32_t speed1, std::int32_t speed2, runtime::Whole growth) {
  // Orbiting reuses the motion fields: velocity holds the two angles and the radius growth, accel
  // the three radii. It does not set kSpriteLive, so a placing setter is needed as well, and s
  // must not be null.
  s->motion |= kSpriteOrbit;
  s->velocity = {angle1, angle2, growth.value};
  s->accel = {rx.value, ry.value, rz.value};
  s->extra_word = speed1;
  s->orbit_speed2 = speed2;
}

// ---- The per-frame step ----

void Sprite::update() {
  BattleGlobals& g = battle_globals();
  const std::int32_t ticks = g.ticks;
  const bool frozen = frozen_now(*this);
  // A frozen sprite normally keeps being drawn in place with its time stopped; while unit_freeze
  // is set it is not drawn either.
  if (frozen && g.unit_freeze != 0) return;
  if ((motion & kSpriteLive) == 0) return;

  // Position.
  const bool following = follow != 0 && data != nullptr;
  if ((motion & kSpriteOrbit) != 0) {
    // x, y and z are the orbit's centre. They are moved to the point on the orbit just for
    // project() and then put back, otherwise the offsets would pile up from frame to frame.
    const std::int32_t kx = x, ky = y, kz = z;
    const std::int32_t a1 = velocity[0], a2 = velocity[1];
    x = wrap_add(x, wrap_mul(battle_cos(a1), accel[0]));
    y = wrap_add(y, wrap_mul(battle_sin(a2), accel[1]));
    // The product of two 12-bit fractions carries 24 fraction bits; the shift brings it back to 12
    // before the radius is applied.
    z = wrap_add(z, wrap_mul(wrap_mul(battle_sin(a1), battle_cos(a2)) >> 12, accel[2]));
    project();
    if (following) {
      // The object's position is taken after projecting, so the orbit's centre trails the object
      // by one update.
      x = data->x;
      y = data->y;
      z = data->z;
    } else {
      x = kx;
      y = ky;
      z = kz;
    }
  } else if (following && (draw_flags & kDrawScreenSpace) != 0) {
    screen_x = static_cast<std::int16_t>(data->screen_x + static_cast<std::int16_t>(x));
    screen_y = static_cast<std::int16_t>(data->screen_y + static_cast<std::int16_t>(y));
    // In the scene list the sprite sorts and scales with its object, which also overwrites any
    // growth from scale_speed each frame. In another list it keeps its own depth and scales.
    if (draw_list == g.scene_list) {
      depth = data->depth;
      scale_x = data->draw_scale_x;
      scale_y = data->draw_scale_y;
    }
    lift = 0;
  } else if (following) {
    // Rebuilt from the object on every update, so movement added by the motion step below does not
    // accumulate.
    x = wrap_add(data->x, accel[0]);
    y = wrap_add(data->y, accel[1]);
    z = wrap_add(data->z, accel[2]);
    project();
  } else if ((draw_flags & kDrawScreenSpace) == 0) {
    project();
  }

  // The last ticks of a won or lost fight drop the sprites that do not draw from an anchor's set.
  if (g.state > kStateFight && g.end_timer <= 15 && !survives_fight_end(*this)) {
    end_sprite(*this);
    return;
  }

  const auto start_delay = static_cast<std::uint16_t>(half_depth);
  if (start_delay != 0) {
    if (frozen) return;
    // The update that reaches 0 still returns, so drawing starts on the next one: a delay of 3 at
    // 2 ticks goes 3, 1, 0 and the third update draws.
    half_depth = static_cast<std::int16_t>(std::max<std::int32_t>(start_delay - ticks, 0));
    return;
  }

  // Draw.
  const bool set_screen = screen_draw != 0 && (draw_flags & kDrawScreenSpace) == 0;
  // The bit is lent for the draw only: the position was projected from world space, but the image
  // is drawn without perspective. It must be cleared before the motion step, which would otherwise
  // read velocity as pixels per tick.
  if (set_screen) draw_flags |= kDrawScreenSpace;
  // The 1 falls in kDrawPausedMask, so a frozen sprite is drawn without advancing its animation.
  const std::int16_t drawn = draw_sprite(frozen ? 1u : 0u);
  if (set_screen) draw_flags = static_cast<std::uint8_t>(draw_flags & ~kDrawScreenSpace);
  if (drawn == -1) {
    end_sprite(*this);
    return;
  }
  if (shadow != 0) {
    const std::int32_t r = 2 * half_width;
    draw_shadow(-r, r, -r, r, static_cast<std::uint32_t>(shadow_param));
  }
  if (frozen) return;

  // Tint: blink, or the fade once its delay has run out.
  if (blink != 0) {
    tint_kind = 2;
    // Blinking switches once per update whatever the tick count, and it shuts out the fade while
    // blink is set.
    tint[0] = tint[0] == 128 ? blink : 128;
  } else if (tint_kind != 0) {
    const auto fade_delay = static_cast<std::uint16_t>(height);
    if (fade_delay != 0) {
      height = static_cast<std::int16_t>(std::max<std::int32_t>(fade_delay - ticks, 0));
    } else {
      // Computed as a wide signed value so that level 2 minus 4 is seen as -2 instead of wrapping
      // to 254. A rising fade stops at 255 and does not end the sprite.
      const std::int32_t v = tint[0] + fade_step * ticks;
      if (v < 0) {
        end_sprite(*this);
        return;
      }
      tint[0] = static_cast<std::uint8_t>(std::min(v, 255));
    }
  }

  // spin is in half steps per tick: 16 turns the sprite by 8 per tick. The division drops the
  // remainder, so a spin of 1 at one tick per update never turns it.
  angle = static_cast<std::int16_t>(angle + (spin * ticks) / 2);

  // Motion.
  if ((motion & kSpriteOrbit) != 0) {
    const std::int32_t growth = wrap_mul(velocity[2], ticks);
    for (std::int32_t& r : accel) r = wrap_add(r, growth);
    // The mask keeps angles in a circle of 4096 steps and also wraps negative speeds correctly: 10
    // - 20 becomes 4086.
    velocity[0] = wrap_add(velocity[0], wrap_mul(ticks, extra_word)) & 0xFFF;
    velocity[1] = wrap_add(velocity[1], wrap_mul(ticks, orbit_speed2)) & 0xFFF;
  } else if ((draw_flags & kDrawScreenSpace) != 0) {
    // Here velocity is in whole pixels per tick, cut to 16 bits, and accel is not applied.
    screen_x = static_cast<std::int16_t>(screen_x + static_cast<std::int16_t>(velocity[0]) * ticks);
    screen_y = static_cast<std::int16_t>(screen_y + static_cast<std::int16_t>(velocity[1]) * ticks);
  } else {
    move_by(velocity);
    for (std::size_t i = 0; i < 3; ++i) velocity[i] = wrap_add(velocity[i], wrap_mul(accel[i], ticks));
  }
  if ((motion & kSpriteBounce) != 0) {
    // At or past the floor means y >= floor, as y grows downward. Each contact reverses the
    // vertical speed and halves it: 4096 becomes -2048.
    const std::int32_t floor = floor_below().raw;
    if (y >= floor) {
      y = wrap_sub(floor, y);
      velocity[1] = -(velocity[1] / 2);
    }
  }

  scale_x = wrap_add(scale_x, wrap_mul(scale_speed[0], ticks));
  scale_y = wrap_add(scale_y, wrap_mul(scale_speed[1], ticks));
  if ((draw_flags & kDrawScaleCap) != 0) {
    scale_x = std::min(scale_x, kFx12One);
    scale_y = std::min(scale_y, kFx12One);
  }
}

// ---- Ready-made sprites ----

Sprite* BObj::spawn_rising_sprite(std::int32_t n) {
  return rise_from(scene_sprite_spawn_36(46 + n, 16, nullptr), *this, 3, -0x4000);
}

Sprite* spawn_rising_mark(BObj* unit, std::int32_t n) {
  if (unit == nullptr) return nullptr;
  const BattleGlobals& g = battle_globals();
  // The notice window opens only for the unit in the controlled slot, and does so even if no
  // sprite slot is free. n selects nothing but the notice; the sprite is always kind 51.
  if (g.controlled_slot < g.party_units.size() && g.party_units[g.controlled_slot] == unit) {
    open_skill_notice_window(n);
  }
  return rise_from(scene_sprite_spawn_36(51, 16, nullptr), *unit, 3, -20480);
}

// The qualifier is needed because inside the member the plain name finds the member itself and
// hides the free function.
Sprite* PartyUnit::spawn_rising_mark(std::int32_t n) { return battle::spawn_rising_mark(this, n); }

void sprite_scatter(const psyq::LongVector& centre, const psyq::LongVector& spread, std::int32_t count,
                    std::int32_t type, std::int32_t variant, std::int32_t scale, std::int32_t palette) {
  // An unknown type would give kind 0 in scatter_kind, which marks a slot as free, so it is turned
  // away before any slot is taken.
  if (type < 0 || type > 2) {
    runtime::warn_once("battle-scatter-type", "battle: sprite scatter of an unknown type; nothing scattered");
    return;
  }
  // The speed range grows with count: 1 gives 0, 4 gives 6 units, and 7 or more gives 12. A
  // spread.x of up to 16 units quarters it, so count 4 then has 1.5: x and z fall within 1.5
  // either way, y within 0.75.
  std::int32_t e = std::min(2 * count - 2, 12) * kFx12One;
  if (spread.x <= 0x10000) e >>= 2;
  const bool flies = type != 0;
  for (std::int32_t i = 0; i < count; ++i) {
    const std::int32_t kind = scatter_kind(type, variant);
    Sprite* s = scene_sprite_spawn_32(kind, 1, nullptr);
    if (s == nullptr) continue;
    // For a positive spread the offset is centred on 0: a spread of 100 draws 0..199 and yields
    // -100..99. A zero spread draws no random number.
    const std::int32_t ox = spread.x != 0 ? wrap_sub(random_mod(wrap_mul(2, spread.x)), spread.x) : 0;
    const std::int32_t oy = spread.y != 0 ? wrap_sub(random_mod(wrap_mul(2, spread.y)), spread.y) : 0;
    const std::int32_t oz = spread.z != 0 ? wrap_sub(random_mod(wrap_mul(2, spread.z)), spread.z) : 0;
    Sprite::set_position(s, runtime::Fx12{wrap_add(centre.x, ox)}, runtime::Fx12{wrap_add(centre.y, oy)},
                         runtime::Fx12{wrap_add(centre.z, oz)});
    // Class 1 replaces the default 0 so that the pieces keep moving when a spell cast begins after
    // they were scattered.
    s->pause_class = (battle_globals().flags & kFlagSpellCast) != 0 ? 2 : 1;
    if (flies) {
      if (e > 0) {
        s->velocity[0] = random_mod(2 * e) - e;
        s->velocity[1] = random_mod(e) - e / 2;
        s->velocity[2] = random_mod(2 * e) - e;
      }
      // This delay starts counting only once the start delay set below has run out, because update
      // returns before the fade until then.
      Sprite::set_fade(s, 128, -4, 30);
    }
    const std::int32_t grown =
        scale + static_cast<std::int32_t>(runtime::rng_below(static_cast<std::uint32_t>(scale >> 4)));
    s->scale_x = grown;
    s->scale_y = grown;
    s->depth_bias = 3;
    s->palette_override = static_cast<std::uint8_t>(palette);
    // Later pieces may start later: the first waits 0..7 ticks, the fifth 0..23.
    s->half_depth = static_cast<std::int16_t>(runtime::rng_below(static_cast<std::uint32_t>(4 * i + 8)));
  }
}

Sprite* spawn_scatter_sprite(const psyq::LongVector& point, std::int32_t speed) {
  if (battle_globals().state != kStateFight) return nullptr;
  Sprite* s = sprite_spawn(43, 0, anchor(1), nullptr);
  if (s == nullptr) return nullptr;
  // Adding to y places the start 64 units below the point.
  Sprite::set_position(s, runtime::Fx12{point.x}, runtime::Fx12{wrap_add(point.y, 64 * kFx12One)},
                       runtime::Fx12{point.z});
  const auto r = static_cast<std::int32_t>(runtime::rng_below(4096));
  // A random heading in the horizontal x-z plane; the sine and cosine carry the fixed-point scale,
  // so speed is in whole units.
  s->velocity = {wrap_mul(speed, battle_cos(r)), 0, wrap_mul(speed, battle_sin(r))};
  fade_from_full(s, 20);
  return s;
}

void spawn_sprite_22(const psyq::LongVector& point, std::int32_t n) {
  if (battle_globals().state != kStateFight) return;
  if (Sprite* s = sprite_spawn(22, 0, anchor(1), nullptr); s != nullptr) {
    Sprite::set_position(s, runtime::Fx12{point.x}, runtime::Fx12{point.y}, runtime::Fx12{point.z});
    fade_from_full(s, 20);
    s->spin = 16;
    // Growth per tick rises with the number of pieces: n = 4 adds 32 to each scale per tick.
    s->scale_speed = {8 * n, 8 * n};
  }
  for (std::int32_t i = 0; i < n; ++i) {
    const auto kind = 23 + static_cast<std::int32_t>(runtime::rng_below(2));
    Sprite* s = sprite_spawn(kind, 0, anchor(1), nullptr);
    if (s == nullptr) continue;
    Sprite::set_position(s, runtime::Fx12{point.x}, runtime::Fx12{point.y}, runtime::Fx12{point.z});
    const auto r = static_cast<std::int32_t>(runtime::rng_below(4096));
    s->velocity = {4 * battle_cos(r), 4 * battle_sin(r), 0};
    // The same random value sets both heading and image angle, so each piece is turned according
    // to the direction it flies in the x-y plane.
    s->angle = static_cast<std::int16_t>(r);
    fade_from_full(s, 10);
  }
}

}  // namespace kv::game::battle
