/*
 * Sets up, runs and ends a configurable projectile. The caller fills one shared parameter record;
 * the spawner packs it into the shot's own fields, so a later reset of the record does not touch
 * shots in flight. In the shot, work4 holds flags and table rows, work2 the remaining life above
 * the fade step, param1 and param2 the hit sprites and follow-up shot, and work1 counts the fade,
 * with 0 meaning that none has begun. The update draws first, stops there if paused, and otherwise
 * ages, moves and tests for a hit. What follows a hit is built from the shot before its release.
 */
#include "game/battle/effects/attack_shot.h"

#include <cstdlib>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/core/globals_reads.h"
#include "game/battle/effects/effect_tasks.h"
#include "game/battle/effects/particles.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/units/damage.h"
#include "game/battle/units/movement.h"
#include "game/battle/units/unit_base.h"
#include "game/battle/units/unit_shorthand.h"
#include "runtime/base/wrap.h"
#include "runtime/host/rng.h"

namespace kv::game::battle {
namespace {

using runtime::wrap_add;
using runtime::wrap_mul;
using runtime::wrap_sub;

// Tables of the battle program image (bytes unless noted).
constexpr std::uint32_t kRadiusTable = 0x8006FFB8;    // by colour row
// The radius, width, segment, growth and life tables start 4 bytes apart, which leaves four
// one-byte rows in each; the two-bit colour and size fields of the flags reach exactly those.
constexpr std::uint32_t kWidthTable = 0x8006FFBC;     // by colour row
constexpr std::uint32_t kSegmentTable = 0x8006FFC0;   // by size row
constexpr std::uint32_t kShotGrowthTable = 0x8006FFC4;  // by size row
constexpr std::uint32_t kLifeTable = 0x8006FFC8;      // by size row
constexpr std::uint32_t kParticleWords = 0x8006CF24;  // 4-byte words by table row
// Sixteen words fit between this table and kParticleWords, matching the four-bit row number in the
// flags.
constexpr std::uint32_t kDomeColours = 0x8006CEE4;    // 4-byte words by table row
// Row 0 of the scatter tables is not used: a spread of 0 puts the sprites on the shot itself.
constexpr std::uint32_t kScatterXz = 0x8006FFCC;      // 2-byte entries at 2 x scatter row
constexpr std::uint32_t kScatterY = 0x8006FFD4;
constexpr std::uint32_t kScaleRange = 0x8006FFDC;  // 2-byte pairs at 4 x scale row

// The bit of the battle flag word that shots with kAttackDuringSpell ignore.
constexpr std::uint8_t kPauseSpell = 0x40;
// Shares the trail_sprite byte with the palette number, which keeps the low 7 bits.
constexpr std::uint8_t kPierceBit = 0x80;
// Highest work1 at which a fading shot can still hit.
constexpr std::int32_t kHitWindow = 15;
constexpr std::int32_t kTrailPointsOfShot = 12;
constexpr std::int32_t kOverlayTrailKind = 4;
// 6 world units in 12-bit fixed point (0x6000 / 4096).
constexpr std::int32_t kScatterSpeed = 0x6000;
constexpr std::int32_t kHitPush = 18;

// Shared by all callers, so a record must be spawned from before the next reset discards its
// values.
AttackShotParams g_params;

void set_position(BObj& o, const Vec4& p) {
  o.x = p[0];
  o.y = p[1];
  o.z = p[2];
  o.position_w = p[3];
}

// Sign 1 applies the offset and -1 takes it back. Wrapping arithmetic makes the pair cancel
// exactly even when a coordinate overflows.
void shift_position(BObj& o, const std::array<std::int32_t, 3>& d, std::int32_t sign) {
  o.x = wrap_add(o.x, wrap_mul(sign, d[0]));
  o.y = wrap_add(o.y, wrap_mul(sign, d[1]));
  o.z = wrap_add(o.z, wrap_mul(sign, d[2]));
}

// The velocity of a new attack shot from start toward aim (step 2 of the spawner).
void aim_velocity(Shot& s, const Vec4& start, const Vec4& aim, const AttackShotParams& p, bool with_angle) {
  const bool flat = (static_cast<std::uint32_t>(p.flags) & kAttackFlat) != 0;
  Vec4 v{};
  if (with_angle && p.angle != 0) {
    // Horizontal heading from start to aim in 4096 steps per turn, turned by the angle: 1024 adds
    // a quarter turn. The cosine is scaled by 4096, so multiplying by whole units gives fixed
    // point directly: heading 0 with speed 10 gives x 40960, which is 10 units. Only the vertical
    // part comes from step_toward.
    const std::int32_t h = wrap_add(battle_atan2(wrap_sub(aim[2], start[2]), wrap_sub(aim[0], start[0])), p.angle);
    step_toward(v, start, aim, runtime::Whole{p.speed});
    s.velocity = {wrap_mul(battle_cos(h), p.speed), flat ? 0 : v[1], wrap_mul(battle_sin(h), p.speed)};
    return;
  }
  if (flat) {
    direction_flat(v, start, aim, runtime::Whole{p.speed});
  } else {
    step_toward(v, start, aim, runtime::Whole{p.speed});
  }
  s.velocity = {v[0], v[1], v[2]};
}

// Ends the shot but leaves the ribbon as a separate object. Its back_ref holds the address of this
// shot's trail pointer, so it must be cut before the shot goes back to the pool.
void release_attack(Shot& s) {
  if (s.trail != nullptr) {
    s.trail->stop = 1;
    s.trail->back_ref = nullptr;
    s.trail = nullptr;
  }
  shot_release(&s);
}

void drop_trailing_sprite(Shot& s) {
  // A negative value packs an overlay sprite as -(kind x 65536 + palette). For kind 3 and palette
  // 5 it is -196613: negated and shifted it gives 3, and its low byte 251 negated gives palette 5.
  // The 64-bit negation keeps the lowest 32-bit value from overflowing. Zero or more means an
  // ordinary sprite of kind v + 1.
  const std::int32_t v = s.work3;
  Sprite* sp = nullptr;
  if (v < 0) {
    sp = overlay_sprite_spawn_32(
        static_cast<std::int32_t>(static_cast<std::uint32_t>(-static_cast<std::int64_t>(v)) >> 16), 1, nullptr);
    if (sp != nullptr) sp->palette_override = static_cast<std::uint8_t>(-(v & 0xFF));
  } else {
    sp = sprite_spawn(wrap_add(v, 1), 0, &s, nullptr);
  }
  if (sp == nullptr) return;
  Sprite::set_position_v(sp, position_w_of(s));
  Sprite::set_fade(sp, 128, static_cast<std::int16_t>(s.work2 & 0xFFFF), 0);
}

void drop_trail_sprite(Shot& s) {
  const std::int32_t palette = s.trail_sprite & 0x7F;
  if (palette == 0) return;
  Sprite* sp = overlay_sprite_spawn_32(kOverlayTrailKind, 1, nullptr);
  if (sp == nullptr) return;
  Sprite::set_position_v(sp, position_w_of(s));
  // Class 2 is reached only by shots with kAttackDuringSpell, since the update returns before this
  // call for others while the spell bit is set.
  sp->pause_class = (battle_globals().flags & kPauseSpell) != 0 ? 2 : 1;
  Sprite::set_fade(sp, 128, -4, 20);
  sp->palette_override = static_cast<std::uint8_t>(palette);
}

// Spawns the sprites of a hit from the kind and count in the low halves of param1 and param2;
// either being 0 means none. The flags give the source, scatter row and scale row as two-bit
// fields. A failed spawn skips that sprite and the loop goes on.
void spawn_hit_sprites(Shot& s, std::uint32_t flags) {
  const std::int32_t kind = s.param1 & 0xFFFF;
  const std::int32_t count = s.param2 & 0xFFFF;
  if (kind == 0 || count == 0) return;
  const std::uint32_t owner_choice = (flags >> 16) & 3;
  const std::uint32_t scatter = (flags >> 14) & 3;
  const std::uint32_t scale = (flags >> 18) & 3;
  const BattleGlobals& g = battle_globals();
  for (std::int32_t i = 0; i < count; ++i) {
    Sprite* sp = nullptr;
    switch (owner_choice) {
      case 2:
        sp = overlay_sprite_spawn_36(kind, 0, nullptr);
        break;
      case 3:
        sp = overlay_sprite_spawn_32(kind, 0, nullptr);
        break;
      case 1:
        sp = g.anchors[0] ? sprite_spawn(kind, 0, g.anchors[0].get(), nullptr) : nullptr;
        break;
      default:
        sp = sprite_spawn(kind, 0, &s, nullptr);
        break;
    }
    if (sp == nullptr) continue;
    if (scatter == 0) {
      Sprite::set_position_v(sp, position_w_of(s));
    } else {
      // One half-range serves x and z, another y; each sprite draws its own offset within plus or
      // minus that range.
      const std::int32_t hx = image_s16(kScatterXz + 2 * scatter);
      const std::int32_t hy = image_s16(kScatterY + 2 * scatter);
      const std::int32_t dx = random_between(-hx, hx);
      const std::int32_t dy = random_between(-hy, hy);
      const std::int32_t dz = random_between(-hx, hx);
      Sprite::set_position(sp, runtime::Fx12{wrap_add(s.x, dx)}, runtime::Fx12{wrap_add(s.y, dy)},
                           runtime::Fx12{wrap_add(s.z, dz)});
    }
    const std::int32_t size =
        random_between(image_s16(kScaleRange + 4 * scale), image_s16(kScaleRange + 2 + 4 * scale));
    sp->scale_x = size;
    sp->scale_y = size;
    Sprite::set_fade(sp, 128, -4, 20);
    sp->palette_override = static_cast<std::uint8_t>((static_cast<std::uint32_t>(s.param2) >> 16) & 0xFF);
    // Bit 21 is kAttackDuringSpell, so the sprites take pause class 1 when the shot runs through
    // spells.
    sp->pause_class = static_cast<std::uint8_t>((flags >> 21) & 1);
    // The first sprite keeps its spawn motion; later ones drift horizontally, with a random
    // half_depth whose bound grows by 8 per sprite (16 for the second).
    if (i > 0) {
      sp->half_depth = static_cast<std::int16_t>(runtime::rng_below(static_cast<std::uint32_t>(8 * (i + 1))));
      sp->velocity[0] = random_between(-kScatterSpeed, kScatterSpeed);
      sp->velocity[2] = random_between(-kScatterSpeed, kScatterSpeed);
    }
  }
}

// The follow-up continues from the hit point with the same velocity and owner, now targeting the
// first unit hit. Its kind is the high half of param1.
void spawn_follow_up(Shot& s, Unit* first) {
  const auto kind = static_cast<std::int16_t>(static_cast<std::uint32_t>(s.param1) >> 16);
  if (kind == 0) return;
  Shot* n = shot_spawn(static_cast<std::uint16_t>(kind));
  if (n == nullptr) return;
  n->owner = s.owner;
  n->target = first;
  set_position(*n, position_w_of(s));
  n->velocity = s.velocity;
}

// Growth is passed in rather than looked up here, so that the second effect of kAttackEffectTwice
// can use half of it. The other sizes come from the table rows packed in the flags.
void spawn_effect(const Shot& s, std::uint32_t flags, std::int32_t kind, std::int32_t growth) {
  const std::uint32_t c = (flags >> 10) & 3;
  const std::uint32_t z = (flags >> 12) & 3;
  const std::uint32_t t = (flags >> 6) & 15;
  const std::int32_t radius = image_u8(kRadiusTable + c);
  const std::int32_t width = image_u8(kWidthTable + c);
  const std::int32_t segments = image_u8(kSegmentTable + z);
  const std::int32_t life = image_u8(kLifeTable + z);
  const std::int32_t word_a = battle_image_s32(kParticleWords + 4 * t);
  const std::int32_t colour = battle_image_s32(kDomeColours + 4 * t);
  Vec4 point = position_w_of(s);
  // Only the height is replaced, so the effect sits on the floor straight below the hit.
  if ((flags & kAttackFloorEffect) != 0) point[1] = s.floor_below().raw;
  switch (kind) {
    case 1:
      particle_spawn_3(point, segments, width, growth, life, word_a, colour, radius, 0);
      break;
    case 2:
      shot_spawn_16(point, segments, segments, growth, life, colour, radius, 0, 4096);
      break;
    case 3:
      // The ring takes the table row itself where the other kinds take a colour word. Its two
      // widths derive from one byte: 40 gives 10 and 56.
      shot_spawn_17(point, segments, width >> 2, width + 16, growth, life, static_cast<std::int32_t>(t), 1, radius, 0);
      break;
    default:
      break;
  }
}

// Must run while the shot is still live, because position, velocity and packed settings are read
// from it. Growth 9 gives a second effect with growth 4.
void after_hit(Shot& s, Unit* first) {
  const auto flags = static_cast<std::uint32_t>(s.work4);
  spawn_hit_sprites(s, flags);
  spawn_follow_up(s, first);
  const auto kind = static_cast<std::int32_t>((flags & kAttackEffectKind) >> 3);
  if (kind != 0) {
    const std::int32_t growth = image_u8(kShotGrowthTable + ((flags >> 12) & 3));
    spawn_effect(s, flags, kind, growth);
    if ((flags & kAttackEffectTwice) != 0) spawn_effect(s, flags, kind, growth >> 1);
  }
}

}  // namespace

AttackShotParams& attack_shot_params() { return g_params; }

// The value serves as animation number and as trailing sprite kind minus 1: 7 plays animation 7
// and would trail sprites of kind 8, though only once sprite_step is set.
AttackShotParams& shot_params_reset(std::int32_t value) {
  g_params = AttackShotParams{};
  g_params.anim = value;
  g_params.sprite_kind = value;
  return g_params;
}

// Translates the record into the shot's fields. An exhausted pool returns null before anything is
// set, so callers must check the result. The angle of the record counts only with a target.
Shot* shot_spawn_attack(Unit* owner, const Vec4& start, const AttackShotParams& p, BObj* giver) {
  Shot* s = shot_spawn(static_cast<std::uint16_t>(kAttackShotKind));
  if (s == nullptr) return nullptr;
  s->owner = owner;
  s->anim = static_cast<std::uint16_t>(p.anim);
  s->target = p.target;
  set_position(*s, start);
  if (p.target != nullptr) {
    const Unit& t = *p.target;
    // 8192 is 2 world units in fixed point, so a height of 20 takes 40 units off the target's y.
    const Vec4 aim{wrap_add(t.x, wrap_mul(8192, t.half_width)), wrap_sub(t.y, wrap_mul(8192, t.height)), t.z, 0};
    aim_velocity(*s, start, aim, p, true);
  } else {
    aim_velocity(*s, start, p.aim, p, false);
  }
  auto f = static_cast<std::uint32_t>(p.flags);
  if (p.sprite_step != 0) {
    f |= kAttackTrailSprites;
    s->work3 = p.sprite_kind;
  }
  // Life is read back as a signed 16-bit number, so it must stay at or below 32767. The step is
  // masked because a negative one, such as -4, would otherwise fill the life half with ones.
  s->work2 = static_cast<std::int32_t>((static_cast<std::uint32_t>(p.life) << 16) |
                                       (static_cast<std::uint32_t>(p.sprite_step) & 0xFFFF));
  if (p.life != 0) f |= kAttackLife;
  s->trail_colour = p.trail_colour;
  if (p.effect_kind != 0) {
    // The fields are not masked and must fit their widths, or they spill into the neighbouring
    // ones. Without an effect kind these bits stay as the caller's flags had them.
    f |= (static_cast<std::uint32_t>(p.effect_kind) << 3) | (static_cast<std::uint32_t>(p.effect_table) << 6) |
         (static_cast<std::uint32_t>(p.effect_colour) << 10) | (static_cast<std::uint32_t>(p.effect_size) << 12);
  }
  s->param1 = static_cast<std::int32_t>((static_cast<std::uint32_t>(p.next_shot) << 16) |
                                        static_cast<std::uint32_t>(p.hit_sprite));
  if (s->param1 != 0) {
    s->param2 = static_cast<std::int32_t>((static_cast<std::uint32_t>(p.hit_sprite_palette) << 16) |
                                          static_cast<std::uint32_t>(p.hit_sprite_count));
    // A scale above 3 carries into bit 20 and up: 6 selects row 2 and also sets the shadow flag.
    f |= (static_cast<std::uint32_t>(p.hit_sprite_spread) << 14) |
         (static_cast<std::uint32_t>(p.hit_sprite_owner) << 16) |
         (static_cast<std::uint32_t>(p.hit_sprite_scale) << 18);
  }
  s->work4 = static_cast<std::int32_t>(f);
  s->trail_sprite = static_cast<std::uint8_t>((p.trail_sprite & 0xFF) | (p.pierce != 0 ? kPierceBit : 0));
  s->param0 = p.power;
  s->aux = static_cast<std::uint16_t>(p.attr);
  s->depth_bias = 1;
  s->depth = static_cast<std::uint16_t>(p.depth);
  s->aux2 = static_cast<std::int16_t>(p.sound);
  if (giver != nullptr) giver->share_sprite_set(s);
  return s;
}

void attack_shot_update(Shot& s) {
  BattleGlobals& g = battle_globals();
  s.facing = s.velocity;
  auto flags = static_cast<std::uint32_t>(s.work4);
  // Alternates the tint between 224 and 128 on successive calls, keeping the phase in work4. It
  // stops once a fade has begun, because the fade writes the same tint byte.
  if ((flags & kAttackPulse) != 0 && s.work1 == 0) {
    s.tint_kind = 2;
    if ((flags & kAttackPulsePhase) != 0) {
      flags &= ~kAttackPulsePhase;
      s.tint[0] = 128;
    } else {
      flags |= kAttackPulsePhase;
      s.tint[0] = 224;
    }
    s.work4 = static_cast<std::int32_t>(flags);
  }
  // The drawing offset decays over offset_time ticks; the hit boxes stay at the true position.
  std::array<std::int32_t, 3> o{};
  // The test also keeps an offset_time of 0 from dividing. An offset of 4096 over 8 ticks is 3072
  // at age 2.
  if (s.age < s.offset_time) {
    for (std::size_t k = 0; k < 3; ++k) {
      o[k] =
          static_cast<std::int32_t>(static_cast<std::int64_t>(s.offset[k]) * (s.offset_time - s.age) / s.offset_time);
    }
  }
  shift_position(s, o, 1);
  s.project();
  s.draw_sprite(g.flags);
  // The boxes were made while the shot stood at the shifted position, so the offset is taken out
  // of each valid corner.
  for (std::size_t b = 0; b < 4; ++b) {
    if ((s.box_valid & (1u << b)) == 0) continue;
    for (Vec4& corner : s.boxes[b]) {
      for (std::size_t k = 0; k < 3; ++k) corner[k] = wrap_sub(corner[k], o[k]);
    }
  }
  shift_position(s, o, -1);
  // The ribbon is made on the first update and the colour cleared at once, so a failed spawn is
  // not retried.
  if (s.trail_colour > 0) {
    s.trail = ribbon_trail_spawn(&s, kTrailPointsOfShot, s.trail_colour, s.trail_colour);
    s.trail_colour = 0;
    if (s.trail != nullptr) {
      s.trail->owned = 1;
      s.trail->back_ref = &s.trail;
    }
  }
  if ((flags & kAttackShadow) != 0) {
    shift_position(s, o, 1);
    const std::int32_t w = std::abs(s.frame_right - s.frame_left);
    s.draw_shadow(-5 * w, 5 * w, -5 * w, 5 * w, static_cast<std::uint32_t>(s.work0));
    shift_position(s, o, -1);
  }
  // Drawing is finished by now, so a paused shot stays visible but does not age, move or hit.
  std::uint8_t pause = g.flags;
  if ((flags & kAttackDuringSpell) != 0) pause &= static_cast<std::uint8_t>(~kPauseSpell);
  if (pause != 0) return;

  // Taken before the life check, so a fade begun further down through the end of the fight or the
  // stage edge starts counting on the next update.
  bool fading = s.work1 != 0;
  bool life_fade = false;
  if ((flags & kAttackLife) != 0) {
    // The last 20 ticks of life are the fade. With life 60 and 2 ticks per update, the 21st update
    // leaves 18 and begins it.
    const std::int32_t t = wrap_sub(s.work2 >> 16, g.ticks);
    if (t < 20) {
      if (s.work1 == 0) s.work1 = 1;
      if (t < 0) {
        release_attack(s);
        return;
      }
      life_fade = true;
    }
    s.work2 = static_cast<std::int32_t>((static_cast<std::uint32_t>(t) << 16) |
                                        (static_cast<std::uint32_t>(s.work2) & 0xFFFF));
  }
  if (life_fade || fading) {
    s.tint_kind = 2;
    // The tint falls from 124 at work1 1 to 0 at 32 and would wrap above that, so kShotFadeEnd
    // must not exceed 32.
    s.tint[0] = static_cast<std::uint8_t>(128 - 4 * s.work1);
    s.work1 = wrap_add(s.work1, g.ticks);
    if (s.work1 > kShotFadeEnd) {
      release_attack(s);
      return;
    }
  } else {
    if (g.state > kStateFight && (flags & kAttackFadeAtEnd) != 0) s.work1 = 1;
    if (s.outside_stage()) s.work1 = 1;
    if ((flags & kAttackTrailSprites) != 0) drop_trailing_sprite(s);
  }
  drop_trail_sprite(s);
  // Both kinds of sprite are dropped before the move, at the place where the shot was this frame.
  // A flat shot then takes its height from the floor at its new place.
  s.move_by(s.velocity);
  s.age = wrap_add(s.age, g.ticks);
  if ((flags & kAttackFlat) != 0) s.y = s.floor_below().raw;

  // One landed hit ends the testing for good, so a piercing shot flies on but does not hit again.
  if (s.work1 > kHitWindow || s.hit_landed != 0 || (flags & kAttackHitTest) == 0) return;
  std::array<Unit*, 8> units{};
  std::array<Vec4, 8> points{};
  const bool enemy_owner = s.owner != nullptr && s.owner->is_enemy != 0;
  const std::int32_t n = s.overlap_units(units.data(), points.data(), enemy_owner ? 1 : 0);
  if (n <= 0) return;
  s.hit_landed = 1;
  if ((flags & kAttackResolveHits) != 0) {
    // The owner's bonuses are read from the owner: a shot without one takes nothing through this path.
    if (s.owner != nullptr) s.resolve_hits(n, units.data(), points.data(), s.param0, s.aux2, s.aux, false, kHitPush);
  } else if (s.owner != nullptr && s.owner->stats != nullptr) {
    // The shot's attribute bits are lent to the owner's stats for this one call. They must be put
    // back right after, or the owner's later attacks would carry them too.
    UnitStats& st = *s.owner->stats;
    const std::int16_t saved = st.s16(kStatsElementBits);
    st.set_s16(kStatsElementBits, static_cast<std::int16_t>(saved | static_cast<std::int16_t>(s.aux)));
    // Shifting by 20 brings the sign bit to bit 11, so the argument is 0x800 for a negative x
    // velocity and 0 otherwise.
    apply_damage(s.owner, n, units.data(), points.data(), s.param0, (s.velocity[0] >> 20) & 0x800, 0);
    st.set_s16(kStatsElementBits, saved);
  } else {
    apply_damage(s.owner, n, units.data(), points.data(), s.param0, (s.velocity[0] >> 20) & 0x800, 0);
  }
  after_hit(s, units[0]);
  // Release comes last because after_hit still reads the shot.
  if ((s.trail_sprite & kPierceBit) == 0) release_attack(s);
}

}  // namespace kv::game::battle
