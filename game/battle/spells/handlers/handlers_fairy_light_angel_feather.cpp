// Spell handlers fairy_light and angel_feather: two spells on the caster's own side. fairy_light gathers fairies
// into the caster, raises pillars of light on every living ally with drops, sparkles and sparks, and heals them;
// angel_feather opens a cloud ceiling over the target, sinks a feather onto it, shows wings at its back and gives
// it unit flag 0x2000.
#include "game/battle/spells/handlers/handlers_fairy_light_angel_feather.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "game/battle/commands/item_use.h"
#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/core/frame_director.h"
#include "game/battle/effects/effect_tasks.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/effects/unit_draw.h"
#include "game/battle/scene/camera.h"
#include "game/battle/scene/sprite_draw.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/scene/tex_cache.h"
#include "game/battle/sound/battle_sound.h"
#include "game/battle/spells/effect_geometry.h"
#include "game/battle/spells/effect_runtime.h"
#include "game/battle/spells/handlers/spell_handler_kit.h"
#include "game/battle/spells/handlers/spell_handlers.h"
#include "game/battle/spells/screen_fade.h"
#include "game/battle/units/member_status.h"
#include "game/battle/units/movement.h"
#include "game/title/window.h"
#include "runtime/base/wrap.h"
#include "runtime/host/rng.h"

namespace kv::game::battle {

namespace {

using runtime::kFx12One;
using runtime::wrap_add;
using runtime::wrap_mul;
using runtime::wrap_sub;

// Bit of Unit::timed_status that angel_feather grants; phase 5 also tests it to tell a first grant
// from a repeat.
constexpr std::uint32_t kAngelFeatherFlag = 0x2000;

// A drop -> its afterimage (fairy_light), the feather -> its afterimage (angel_feather).
ShotCompanionMap<Afterimage> fairy_light_drops;
// Both maps are keyed by the shot's address. The spawners erase an entry before using a new shot,
// because the step functions create a trail only when find returns null, so a leftover entry at
// the same address would leave the new shot without one.
ShotCompanionMap<Afterimage> angel_feather_trails;

// A unit without stats counts as having 0 HP, so heal_allies passes over it.
std::int32_t unit_hp(const Unit* unit) { return unit->stats != nullptr ? unit->stats->s32(kStatsHpNow) : 0; }

// The living units of the caster's side (party 0..3 or enemies 0..7), the caster included, in slot order.
struct Allies {
  // Eight places fit the larger side; only the first count entries are filled.
  std::array<Unit*, 8> units{};
  std::int32_t count = 0;
};
Allies allies_of(const Unit* caster) {
  Allies out;
  const BattleGlobals& g = battle_globals();
  // Units that are out are skipped and the rest packed together, so an index in the result is not
  // the unit's slot number.
  const auto take = [&](Unit* u) {
    if (!unit_is_out(u)) out.units[static_cast<std::size_t>(out.count++)] = u;
  };
  if (spell_unit_side(caster) == 0) {
    for (Unit* u : g.party_units) take(u);
  } else {
    for (Unit* u : g.enemy_units) take(u);
  }
  return out;
}

// ---- fairy_light ----

void draw_pillars(const SpellCast* cast) {
  const Allies allies = allies_of(cast->caster);
  // Phase 8 raises count_d and leaves as soon as it exceeds 256. The pillars are drawn before that
  // step, so the level here runs from 256 down to 0 and does not go negative.
  const std::uint32_t low = game::scale_colour(0xC02000, 256 - cast->count_d);
  const std::uint32_t high = game::scale_colour(0xF0B060, 256 - cast->count_d);
  for (std::int32_t i = 0; i < allies.count; ++i) {
    const Unit* u = allies.units[static_cast<std::size_t>(i)];
    // The radius opens with count_c, from 48 upward at 4 a tick during phase 3, and stops at four
    // half-widths of the unit. A half-width of 30 caps it at 120, reached after 18 ticks.
    const std::int32_t r = std::min(4 * u->half_width, cast->count_c);
    draw_effect_ring(spell_position_of(u), Vec4{0, -0x10000, 0, 0}, low, high, cast->count_b, r, r, 8);
  }
}

// Tries to start one fairy circling the caster. With no free shot it does nothing, and the caller
// counts the attempt all the same.
void fairy_attempt(SpellCast* cast) {
  Shot* fairy = shot_spawn_33(&spell_handlers::fairy_light_fairy_step);
  if (fairy == nullptr) return;
  fairy->place_at_unit(cast->caster, 128, 96, 0);
  // The placed position is kept as the centre of the orbit. The step function rebuilds x, y and z
  // from it every frame, so the fairy does not follow a caster that moves later.
  fairy->param0 = fairy->x;
  fairy->param1 = fairy->y;
  fairy->param2 = fairy->z;
  // work0 and work1 are the two orbit angles, 4096 to a full turn, and work2 is the radius in
  // whole units. Random angles spread the fairies over a sphere around the centre.
  fairy->work0 = static_cast<std::int32_t>(runtime::rng_below(4096));
  fairy->work2 = 300;
  fairy->anim = 3;
  fairy->work1 = static_cast<std::int32_t>(runtime::rng_below(4096));
  cast->anchor.share_sprite_set(fairy);
}

// The camera turns to another living ally of the caster (drawn at random) when there are at least two.
void fairy_camera_target(SpellCast* cast) {
  const Unit* c = cast->caster;
  // The list includes the caster, so fewer than two entries leave nobody else to show.
  if (allies_of(c).count < 2) return;
  const BattleGlobals& g = battle_globals();
  const bool enemies = spell_unit_side(c) != 0;
  Unit* pick = nullptr;
  // A draw can hit the caster or a unit that is out, so it is repeated, at most 80 times to keep
  // the loop finite. After 80 misses the check below still rejects a pick that is out.
  for (int tries = 0; tries < 80; ++tries) {
    const auto slot = static_cast<std::size_t>(runtime::rng_below(enemies ? 8 : 4));
    pick = enemies ? g.enemy_units[slot] : g.party_units[slot];
    if (pick != c && !unit_is_out(pick)) break;
  }
  if (unit_is_out(pick) || !spell_owns_camera(cast) || g.camera == nullptr) return;
  g.camera->clear_mode();
  // The coin picks a view on one side or the other of 3072, the value phase 0 uses: 3072 + 568 =
  // 3640 or 3072 - 569 = 2503.
  spell_camera_orbit(spell_position_of(pick), runtime::rng_below(2) != 0 ? 3640 : 2503, 227, 3072, 240);
}

void spawn_drops(SpellCast* cast) {
  const Allies allies = allies_of(cast->caster);
  for (std::int32_t i = 0; i < allies.count; ++i) {
    const Unit* u = allies.units[static_cast<std::size_t>(i)];
    Shot* drop = shot_spawn_33(&spell_handlers::fairy_light_drop_step);
    if (drop == nullptr) continue;
    // Clears any trail entry left under this address, so that the first step of the new drop makes
    // its own afterimage.
    fairy_light_drops.erase(drop);
    drop->x = wrap_add(u->x, 600 * kFx12One);
    // Smaller y is higher. 16384 is 4 in 12-bit fixed point, so the drop starts four unit heights
    // plus 120 units above the unit's y.
    drop->y = wrap_sub(wrap_sub(u->y, wrap_mul(u->height, 16384)), 120 * kFx12One);
    drop->z = u->z;
    cast->anchor.share_sprite_set(drop);
    // The drop starts 600 units to the side and moves back at 20 a tick, so it crosses the unit's
    // x after 30 ticks. Its downward speed is then worn away by the step function.
    drop->velocity = {-20 * kFx12One, 12 * kFx12One, 0};
  }
}

void ring_sparkles(SpellCast* cast) {
  const Allies allies = allies_of(cast->caster);
  for (std::int32_t i = 0; i < allies.count; ++i) {
    Unit* u = allies.units[static_cast<std::size_t>(i)];
    play_battle_se(40, u);
    play_battle_se(51, u);
    // At -60 the count below would be -60 / 30 + 2 = 0; at -59 the division truncates to -1 and
    // gives 1. The two sounds play even when the power is too low for sparkles.
    if (cast->power < -59) continue;
    // Power 0 gives 2 sparkles, and 180 or more gives the full 8.
    const std::int32_t n = std::min(cast->power / 30 + 2, 8);
    for (std::int32_t k = 0; k < n; ++k) {
      Sprite* s = spell_spawn_particle(cast, 1);
      if (s == nullptr) continue;
      Sprite::set_position(s, runtime::Fx12{u->x}, runtime::Fx12{u->y}, runtime::Fx12{u->z});
      // Spaces the sparkles evenly around the unit. With n = 8, k = 3 gives 135 degrees, which
      // becomes 135 * 4096 / 360 = 1536 in the 4096-to-a-turn angles.
      const std::int32_t degrees = k * 360 / n;
      const std::int32_t r = 4 * u->half_width;
      Sprite::set_motion(s, degrees * 4096 / 360, 0, runtime::Whole{r}, runtime::Whole{0}, runtime::Whole{r}, 34, 0,
                         runtime::Whole{1});
      Sprite::set_fade(s, 128, -1, 60);
    }
  }
}

// Runs on every active frame of phase 7, unlike ring_sparkles, which runs once, so sparks and
// motes keep coming until the phase ends.
void rising_sparks(SpellCast* cast) {
  if (cast->power < -71) return;
  // Power 0 gives 2 pairs of spark and mote for a unit, 72 or more gives 4. The check above
  // removes powers for which this would be 0 or less.
  const std::int32_t m = std::min(cast->power / 36 + 2, 4);
  const Allies allies = allies_of(cast->caster);
  for (std::int32_t i = 0; i < allies.count; ++i) {
    const Unit* u = allies.units[static_cast<std::size_t>(i)];
    const std::int32_t w = u->half_width;
    const std::int32_t d = u->half_depth;
    for (std::int32_t j = 0; j < m; ++j) {
      if (Shot* spark = shot_spawn_33(&spell_handlers::fairy_light_spark_step); spark != nullptr) {
        // The param fields hold the axis of the spark's spiral. The step function derives the
        // position from them and raises param1, so they must be set together with x, y and z.
        spark->x = spark->param0 = u->x;
        spark->y = spark->param1 = u->y;
        spark->z = spark->param2 = u->z;
        spark->work0 = static_cast<std::int32_t>(runtime::rng_below(4096));
        spark->work2 = random_between(2 * w, 5 * w);
        spark->anim = 5;
        spark->scale_x = spark->scale_y = random_between(4096, 8192);
        cast->anchor.share_sprite_set(spark);
      }
      if (Sprite* mote = spell_spawn_particle(cast, 7); mote != nullptr) {
        // Motes start within five half-widths of the unit in x and, as 0x3000 is 3 in fixed point,
        // within three half-depths in z.
        const std::int32_t x = wrap_add(u->x, random_between(-5 * w * kFx12One, 5 * w * kFx12One));
        const std::int32_t z = wrap_add(u->z, random_between(-d * 0x3000, d * 0x3000));
        Sprite::set_position(mote, runtime::Fx12{x}, runtime::Fx12{u->y}, runtime::Fx12{z});
        Sprite::set_fade(mote, 128, -1, 60);
        mote->depth_bias = 2;
        mote->accel[1] = -160;
        mote->velocity[0] = random_between(-8192, 8192);
        mote->scale_x = mote->scale_y = random_between(4096, 8192);
      }
    }
  }
}

void heal_allies(SpellCast* cast) {
  Unit* c = cast->caster;
  play_battle_se(21, c);
  play_battle_se(22, c);
  play_battle_se(23, c);
  // A negative amount restores HP. With magic 100 and power 50 it is -(200 + 200 + 2200) = -2600,
  // and the same value goes to the popup and to the HP change, so the two agree.
  const std::int32_t amount = -(2 * spell_unit_magic(c) + 4 * cast->power + 2200);
  const Allies allies = allies_of(c);
  for (std::int32_t i = 0; i < allies.count; ++i) {
    Unit* u = allies.units[static_cast<std::size_t>(i)];
    // A unit at 0 HP gets neither popup nor healing, even if it is not counted as out.
    if (unit_hp(u) == 0) continue;
    u->show_popup(amount, -0x2000, 0);
    u->change_hp(amount);
  }
}

// ---- angel_feather ----

// 16 rows of 14 squares of the anchor's frame 3, 4000 units up, over the target.
void draw_cloud(SpellCast* cast) {
  const Unit* t = cast->target;
  BObj& anchor = cast->anchor;
  // The frame is measured once and its texture rectangle, palette and page are shared by all 224
  // squares.
  const FrameRect rect = spell_measure_frame(anchor, 3);
  // The semi-transparency bit is taken out before both the colour word and the mesh use the page,
  // so the two stay consistent.
  const std::uint32_t page = rect.tpage & ~kSemiTransparent;
  const std::uint32_t colour = unit_quad_colour_word(&anchor, page);
  const EffectTexRect tex = {rect.u0, rect.v0, rect.u1, rect.v1};
  const std::int32_t y = -4000 * kFx12One;
  for (std::int32_t j = 0; j < 16; ++j) {
    // Rows start at the target's z and extend only towards larger z, up to 16 * 1400 = 22400 units
    // away.
    const std::int32_t z0 = wrap_add(t->z, 1400 * j * kFx12One);
    const std::int32_t z1 = wrap_add(t->z, 1400 * (j + 1) * kFx12One);
    for (std::int32_t i = 0; i < 14; ++i) {
      // Columns are centred on the target: 14 * 1400 = 19600 units wide, from -9800 to +9800.
      // Neighbouring squares share an edge, so the ceiling has no gaps.
      const std::int32_t x0 = wrap_add(t->x, (-9800 + 1400 * i) * kFx12One);
      const std::int32_t x1 = wrap_add(t->x, (-8400 + 1400 * i) * kFx12One);
      draw_effect_mesh(tex, {Vec4{x0, y, z0, 0}, Vec4{x1, y, z0, 0}, Vec4{x0, y, z1, 0}, Vec4{x1, y, z1, 0}},
                       static_cast<std::uint16_t>(rect.palette), static_cast<std::uint16_t>(page), 0, colour, 1);
    }
  }
}

// The two wing models at the target's back, darkened by the fade in count_c.
void draw_wings(SpellCast* cast) {
  const Unit* t = cast->target;
  // Phase 4 ends once count_c passes 255, and the wings are drawn before it is advanced, so the
  // level stays at 1 or more.
  const std::int32_t level = 256 - cast->count_c;
  // Must be matched by the pop at the end of the function, or the darkening would leak into later
  // drawing.
  push_scene_tint(level, level, level);
  // The models turn a quarter of a 4096 turn one way or the other with the target's facing. The
  // negative distance given to x_ahead below puts them behind it on either side.
  psyq::LongVector angles{0, t->facing[0] > 0 ? 1024 : -1024, 0};
  const psyq::LongVector scale{0x2000, 0x2000, 0x2000};
  const psyq::LongVector position{t->x_ahead(runtime::Whole{-2 * t->half_width}).raw,
                                  wrap_sub(t->y, wrap_mul(3 * t->height, kFx12One)), t->z};
  // Page and palette come from the first shared anchor and stay 0 if it or its sprite set is
  // absent.
  std::uint16_t page = 0;
  std::uint16_t clut = 0;
  const BObj* shared = battle_globals().anchors[0].get();
  if (shared != nullptr && shared->sprite_set != nullptr) {
    page = shared->sprite_set->tpage[0];
    clut = shared->sprite_set->palette[0];
  }
  for (std::size_t m = 0; m < 2; ++m) {
    set_light_direction(angles);
    set_model_transform(position, angles, scale);
    const SpellBytes& model = cast->model_files[m];
    if (!model.empty()) render_effect_model(model, static_cast<std::uint16_t>(page + 7), clut, 4);
  }
  pop_scene_tint();
}

void spawn_feather(SpellCast* cast) {
  Shot* feather = shot_spawn_33(&spell_handlers::angel_feather_step);
  if (feather == nullptr) return;
  Unit* t = cast->target;
  // Drops a trail entry left under this address; otherwise the step function would believe the new
  // feather already has its afterimage.
  angel_feather_trails.erase(feather);
  play_battle_se(52, feather);
  const std::int32_t h = play_battle_se(68, feather);
  battle_se_ramp_down(h, 240);
  battle_se_fade(h, 120, 120);
  feather->x = t->x;
  // Starts 2100 units above the target. Sinking 8 units a tick for 181 ticks covers 1448, so it
  // comes to rest about 650 units above the target's y.
  feather->y = wrap_sub(t->y, 2100 * kFx12One);
  feather->z = t->z;
  // The feather starts blended with tint 0 and fades in. The step function sets blend to 0 once it
  // is bright enough, which is also the signal to start the trail.
  feather->blend = 130;
  feather->tint_kind = 2;
  feather->anim = 0;
  feather->tint[0] = 0;
  feather->target = t;
  cast->anchor.share_sprite_set(feather);
}

// One sparkle of the feather's sinking: a shared effect sprite of one of two families.
Sprite* feather_sparkle() {
  // The coin chooses sprites 44 to 47 or 8 to 10. The result can be null, which the callers check.
  const std::int32_t kind = runtime::rng_below(2) != 0 ? 44 + static_cast<std::int32_t>(runtime::rng_below(4))
                                                       : 8 + static_cast<std::int32_t>(runtime::rng_below(3));
  return spell_shared_sprite(kind);
}

}  // namespace

namespace spell_handlers {

// Moves a fairy on a shrinking sphere around its stored centre. It is drawn before the hold check,
// so it stays visible but frozen while the battle is held.
void fairy_light_fairy_step(Shot* fairy) {
  const std::int32_t a = fairy->work0;
  const std::int32_t b = fairy->work1;
  const std::int32_t r = fairy->work2;
  const std::int32_t cb = battle_cos(b);
  // Sine and cosine are 12-bit fixed point, so the product of two is shifted back by 12 before the
  // whole-unit radius scales it. With both angles 0 and radius 300 the fairy sits 300 units along
  // x.
  fairy->x = wrap_add(fairy->param0, wrap_mul(r, (battle_cos(a) * cb) >> 12));
  fairy->y = wrap_add(fairy->param1, wrap_mul(r, battle_sin(b)));
  fairy->z = wrap_add(fairy->param2, wrap_mul(r, (battle_sin(a) * cb) >> 12));
  fairy->project();
  fairy->draw_sprite(battle_globals().flags & 0x0Cu);
  if (spell_battle_held()) return;
  const std::int32_t ticks = battle_globals().ticks;
  // The mask keeps the angles within one turn, also for the one that counts down: -20 & 0xFFF is
  // 4076.
  fairy->work0 = (a + 30 * ticks) & 0xFFF;
  fairy->work1 = (b - 20 * ticks) & 0xFFF;
  fairy->work2 = r - 2 * ticks;
  if (fairy->work2 < 40) {
    fairy->tint_kind = 2;
    fairy->anim = 4;
    fairy->tint[0] = static_cast<std::uint8_t>(20 * fairy->work2);
  }
  // At 2 units a tick the radius falls from 300 to 4 in 148 ticks. The release comes last because
  // the shot must not be touched after it.
  if (fairy->work2 <= 4) shot_release(fairy);
}

// Turns a spark on a widening horizontal circle whose centre climbs one unit a tick. Like the
// fairy, it is drawn even while the battle is held.
void fairy_light_spark_step(Shot* spark) {
  const std::int32_t a = spark->work0;
  const std::int32_t r = spark->work2;
  spark->x = wrap_add(spark->param0, wrap_mul(battle_cos(a), r));
  spark->y = spark->param1;
  spark->z = wrap_add(spark->param2, wrap_mul(battle_sin(a), r));
  spark->project();
  spark->draw_sprite(battle_globals().flags & 0x0Cu);
  if (spell_battle_held()) return;
  const std::int32_t ticks = battle_globals().ticks;
  spark->param1 = wrap_sub(spark->param1, kFx12One * ticks);
  spark->work0 = (a + 30 * ticks) & 0xFFF;
  spark->work3 += ticks;
  spark->work2 = r + 3 * ticks;
  if (spark->work3 > 90) {
    spark->tint_kind = 2;
    // The cast wraps the negative value into a fade: at age 91, 52 - 182 = -130 is stored as 126,
    // and at age 150, -248 is stored as 8.
    spark->tint[0] = static_cast<std::uint8_t>(52 - 2 * spark->work3);
  }
  if (spark->work3 > 150) shot_release(spark);
}

void fairy_light_drop_step(Shot* drop) {
  drop->anim = 1;
  drop->depth_bias = 2;
  drop->scale_x = drop->scale_y = 0x1400;
  drop->draw_with_shadow(3, 0xFFFFFFFFu);
  // The afterimage is made on the drop's first step and looked up afterwards, so a drop has one
  // trail.
  if (fairy_light_drops.find(drop) == nullptr) fairy_light_drops.bind(drop, afterimage_spawn(drop, 4, 0x004060, 1));
  if (spell_battle_held()) return;
  const std::int32_t ticks = battle_globals().ticks;
  drop->move_by(drop->velocity);
  drop->work0 += ticks;
  // Upward acceleration bends the path into a swoop. The starting 12 units a tick are 49152, used
  // up after 32 ticks at 1536 a tick; from then on the drop climbs.
  drop->velocity[1] = wrap_sub(drop->velocity[1], 1536 * ticks);
  if (drop->work0 > 64) {
    // The entry must go before the shot is released, or the map would keep a trail for a shot no
    // longer in use. The release below happens whether or not a splash sprite was free.
    fairy_light_drops.erase(drop);  // stops the afterimage
    if (Sprite* splash = sprite_spawn_simple(drop, 2); splash != nullptr) {
      Sprite::set_position(splash, runtime::Fx12{drop->x}, runtime::Fx12{drop->y}, runtime::Fx12{drop->z});
      Sprite::set_fade(splash, 96, -4, 0);
      splash->blend = 2;
    }
    shot_release(drop);
  }
}

// Runs the feather through three stages held in work0: 0 sinks, 1 hovers, 2 rises and fades. work1
// is the stage's counter and restarts at 0 at both changes. Each stage sets the vertical speed,
// which the single move at the end applies.
void angel_feather_step(Shot* feather) {
  BattleGlobals& g = battle_globals();
  feather->project();
  feather->draw_sprite(g.flags & 0x0Cu);
  if (spell_battle_held()) return;
  const std::int32_t ticks = g.ticks;

  // The trail starts once the feather is opaque; its copies grow from the frame that makes it.
  if (angel_feather_trails.find(feather) == nullptr && feather->blend == 0) {
    // blend first becomes 0 when work1 + 20 exceeds 128. As work1 grows by 2 a tick, that is at
    // 110, about 55 ticks into the descent.
    angel_feather_trails.bind(feather, afterimage_spawn(feather, 6, 0x3050, 2));
  }
  if (Afterimage* trail = angel_feather_trails.find(feather); trail != nullptr) trail->capture_kind = 1;
  if (feather->work0 == 0 && feather->work1 > 30) {
    // While the feather sinks the view is pinned 300 units below it, so the camera follows it
    // down. This starts only after work1 passes 30.
    view_globals().look_at = {feather->x, wrap_add(feather->y, 300 * kFx12One), feather->z};
  }

  const Unit* t = feather->target;
  if (feather->work0 == 0) {
    feather->velocity[1] = 8 * kFx12One;
    feather->anim = 0;
    const auto v = static_cast<std::uint8_t>(feather->work1 + 20);
    if (v > 128) {
      feather->tint[0] = 128;
      feather->blend = 0;
    } else {
      feather->tint[0] = v;
    }
    // Four tries a tick keep the sparkle density the same when a frame covers several ticks. A
    // failed spawn just loses that sparkle.
    for (std::int32_t i = 0; i < 4 * ticks; ++i) {
      Sprite* s = feather_sparkle();
      if (s == nullptr) continue;
      Vec4 at{};
      const std::int32_t r = random_between(50, 600);
      random_point_near(at, spell_position_of(feather), runtime::Whole{r});
      Sprite::set_position_v(s, at);
      Sprite::set_fade(s, 128, -2, 8);
      s->velocity[1] = random_between(0, 8192);
      s->depth_bias = 1;
      s->scale_x = s->scale_y = random_between(4096, 12000);
    }
    feather->work1 += 2 * ticks;
    // Counting 2 a tick, the descent lasts 181 ticks. The change of stage plays its sounds and the
    // burst below once.
    if (feather->work1 > 360) {
      feather->work0 = 1;
      feather->work1 = 0;
      play_battle_se(40, feather);
      play_battle_se(41, feather);
      play_battle_se(36, feather);
      for (int i = 0; i < 48; ++i) {
        Sprite* s = feather_sparkle();
        if (s == nullptr) continue;
        Vec4 at{};
        const std::int32_t r = random_between(50, 400);
        random_point_near(at, spell_position_of(feather), runtime::Whole{r});
        Sprite::set_position_v(s, at);
        Sprite::set_fade(s, 128, -2, 12);
        Vec4 burst{};
        const std::int32_t speed = random_between(16, 24);
        // A random point near the origin serves as a velocity, so the sparkles fly apart in random
        // directions at roughly 16 to 24 units a tick.
        random_point_near(burst, Vec4{}, runtime::Whole{speed});
        s->velocity = {burst[0], burst[1], burst[2]};
        s->depth_bias = 1;
        s->scale_x = s->scale_y = random_between(4096, 8192);
      }
      if (t != nullptr) spell_camera_orbit(spell_position_of(t), 3072, 284, 3072, 30);
    }
  } else if (feather->work0 == 1) {
    feather->velocity[1] = 0;
    feather->anim = 1;
    feather->work1 += ticks;
    // Hovers for 61 ticks before the rise begins.
    if (feather->work1 > 60) {
      play_battle_se(33, feather);
      play_battle_se(34, feather);
      play_battle_se(38, feather);
      feather->work0 = 2;
      feather->work1 = 0;
    }
  } else {
    for (std::int32_t i = 0; i < 4 * ticks; ++i) {
      Sprite* s = sprite_spawn_simple(feather, 6 + static_cast<std::int32_t>(runtime::rng_below(10)));
      if (s == nullptr) continue;
      Vec4 at{};
      const std::int32_t r = random_between(50, 600);
      random_point_near(at, spell_position_of(feather), runtime::Whole{r});
      Sprite::set_position_v(s, at);
      Sprite::set_fade(s, 128, -2, 12);
      s->depth_bias = 1;
      s->velocity[1] = random_between(0, 0x4000);
    }
    // Rises 2 units a tick, a quarter of the sinking speed.
    feather->velocity[1] = -8192;
    feather->anim = 2;
    feather->work1 += ticks;
    // Wraps into a falling brightness: work1 = 1 gives -129, stored as 127, and work1 = 60 gives
    // -188, stored as 68.
    feather->tint[0] = static_cast<std::uint8_t>(-feather->work1 - 128);
    // work2 serves as a latch so that the camera move, whose side depends on the target's facing,
    // is started once and not on every later frame.
    if (feather->work1 > 30 && feather->work2 == 0) {
      feather->work2 = 1;
      if (t != nullptr) spell_camera_orbit(spell_position_of(t), t->facing[0] < 0 ? 2048 : 4096, 227, 1536, 60);
    }
    if (feather->work1 > 60) {
      angel_feather_trails.erase(feather);  // stops the afterimage
      shot_release(feather);
      // Returns at once so that the move below does not touch a released shot.
      return;
    }
  }
  feather->move_by(feather->velocity);
}

// Runs the spell as a state machine advanced by at most one phase a frame, with count_b as pillar
// height, count_c as radius limit and count_d as fade. A missing caster or target ends the cast at
// once.
void fairy_light(SpellCast* cast) {
  Unit* c = cast->caster;
  if (c == nullptr || cast->target == nullptr) {
    cast->done = 1;
    return;
  }
  // Drawn before the pause and wait checks, so the pillars stay on screen while the phases stand
  // still.
  if (cast->phase >= 3 && cast->phase <= 8) draw_pillars(cast);
  if (spell_battle_paused() || cast->wait_step()) return;
  if (cast->phase > 11) return;

  const BattleGlobals& g = battle_globals();
  const std::int32_t ticks = g.ticks;
  switch (cast->phase) {
    case 0:
      spell_set_scene_tint(cast, 64, 64, 64);
      spell_filter_begin(cast, spell_unit_side(c) ^ 1);
      if (spell_owns_camera(cast)) spell_camera_orbit(spell_position_of(c), 3072, 147, 2048, 30);
      cast->phase = 1;
      break;
    case 1:
      // Holds here until data_commands is null. The sound handle is then kept in count_h, as the
      // end of phase 3 needs it to fade that sound out.
      if (cast->data_commands == nullptr) {
        cast->phase = 2;
        cast->count_h = play_battle_se(59, c);
        battle_se_ramp_up(cast->count_h, 120);
      }
      break;
    case 2: {
      // Power 0 gives a limit of 32, and 480 or more the maximum of 48.
      const std::int32_t limit = std::min(cast->power / 30 + 32, 48);
      if (cast->count_a <= limit) {
        for (std::int32_t i = 0; i < 2 * ticks; ++i) {
          fairy_attempt(cast);
          // Counts attempts, not fairies made, so the phase ends even when no shots are free.
          cast->count_a += 1;
        }
      }
      if (cast->count_a > limit) {
        fairy_camera_target(cast);
        spell_next_phase(cast, 30);
      }
      // Sets the opening radius of the pillars, which first appear in phase 3.
      cast->count_c = 48;
      break;
    }
    case 3:
      // At 12 a tick, a count starting at 0 passes 1024 after 86 ticks; the radius limit has by
      // then reached 48 + 344 = 392.
      cast->count_b += 12 * ticks;
      cast->count_c += 4 * ticks;
      if (cast->count_b > 1024) {
        cast->phase = 4;
        battle_se_fade(cast->count_h, 30, 0);
      }
      break;
    case 4:
      cast->count_b = std::min(cast->count_b + 12 * ticks, 1536);
      play_battle_se(38, c);
      play_battle_se(34, c);
      spawn_drops(cast);
      cast->phase = 5;
      break;
    case 5: {
      const std::int32_t b = cast->count_b + 12 * ticks;
      // The height grows on to 1536 and is clamped there; overshooting is the cue for the sounds
      // and the screen flash.
      if (b > 1536) {
        cast->count_b = 1536;
        cast->phase = 6;
        play_battle_se(39, c);
        play_battle_se(52, c);
        create_screen_fade(0xC080FF, 32, 4, 4);
      } else {
        cast->count_b = b;
      }
      break;
    }
    case 6:
      ring_sparkles(cast);
      cast->phase = 7;
      break;
    case 7:
      rising_sparks(cast);
      // count_a is not reset after phase 2, so the fairy count shortens this phase. At power 0 and
      // one tick a frame it starts from 34 and passes 60 after 27 ticks.
      cast->count_a += ticks;
      if (cast->count_a > 60) {
        cast->phase = 8;
        if (spell_owns_camera(cast) && g.camera != nullptr) g.camera->frame_units(120, spell_unit_side(c) != 0);
      }
      break;
    case 8:
      cast->count_d += 4 * ticks;
      if (cast->count_d > 256) cast->phase = 9;
      break;
    case 9:
      // The healing waits until the pillars have faded out; this phase runs once, so the HP is
      // given once.
      heal_allies(cast);
      cast->phase = 10;
      spell_set_scene_tint(cast, 128, 128, 128);
      spell_filter_end(cast);
      break;
    case 10:
      // Sparks live about 150 ticks and outlast the 65-tick fade of the pillars, so the cast waits
      // for them as well as for its other effects.
      if (spell_effects_done(cast) && no_shot_33_with(&fairy_light_spark_step)) cast->phase = 11;
      break;
    default:  // 11
      cast->done = 1;
      cast->phase = 12;
      break;
  }
}

// Runs its phases like fairy_light, with the drawing ahead of the pause and wait checks. The
// feather runs on its own step function, and the phases are matched to it by wait times alone.
void angel_feather(SpellCast* cast) {
  Unit* t = cast->target;
  if (cast->caster == nullptr || t == nullptr) {
    cast->done = 1;
    return;
  }
  if (cast->phase == 2 || cast->phase == 3) draw_cloud(cast);
  if (cast->phase == 4) draw_wings(cast);
  if (spell_battle_paused() || cast->wait_step()) return;
  if (cast->phase > 7) return;

  const std::int32_t ticks = battle_globals().ticks;
  switch (cast->phase) {
    case 0:
      spell_set_scene_tint(cast, 56, 64, 72);
      if (spell_owns_camera(cast)) spell_camera_orbit(spell_position_of(t), 3072, 147, 2048, 20);
      spell_next_phase(cast, 20);
      break;
    case 1:
      if (cast->data_commands == nullptr) {
        spell_next_phase(cast, 45);
        spell_camera_orbit(Vec4{t->x, wrap_sub(t->y, 1800 * kFx12One), t->z, 0}, 3072, -170, 2048, 40);
        play_battle_se(48, t);
      }
      break;
    case 2:
      // The wait of 250 covers the feather's sinking and hovering, 181 + 61 = 242 ticks, so the
      // wings appear once it has begun to rise. The cloud is drawn through this wait.
      spell_next_phase(cast, 250);
      spawn_feather(cast);
      break;
    case 3:
      cast->phase = 4;
      break;
    case 4:
      // At 3 a tick the wings darken for 86 ticks, after which they are no longer drawn.
      cast->count_c += 3 * ticks;
      if (cast->count_c > 255) cast->phase = 5;
      break;
    case 5:
      // A target that already has the flag keeps it and gets a different sprite and sound, so a
      // repeat cast changes no status bit.
      if ((t->timed_status & kAngelFeatherFlag) != 0) {
        t->spawn_rising_sprite(0);
        play_battle_se(11, nullptr);
      } else {
        unit_spawn_status_sprite(t);
        t->timed_status |= kAngelFeatherFlag;
        play_battle_se(10, nullptr);
      }
      cast->phase = 6;
      spell_set_scene_tint(cast, 128, 128, 128);
      // If the effects are already finished, phase 6 is skipped; otherwise it repeats this check
      // until they are.
      if (spell_effects_done(cast)) cast->phase = 7;
      break;
    case 6:
      if (spell_effects_done(cast)) cast->phase = 7;
      break;
    default:  // 7
      spell_camera_orbit(spell_position_of(t), 3072, 147, 3072, 60);
      cast->done = 1;
      // Phase 8 is past the limit tested above, so a further call after the end does nothing.
      cast->phase = 8;
      break;
  }
}

}  // namespace spell_handlers

}  // namespace kv::game::battle
