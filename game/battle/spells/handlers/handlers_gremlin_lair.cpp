// Spell handler gremlin_lair: a portal opens before the caster and a gremlin (a kind-33 shot with its own state
// machine) drops out of it, throws spiralling sparks that hit what they touch, strikes every unit in action on
// the target side in turn, returns and fades away. The gremlin reaches its cast only through a lookup map and
// signals back through the cast's count_e.
#include "game/battle/spells/handlers/handlers_gremlin_lair.h"
#include "game/battle/core/globals_reads.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/effects/effect_tasks.h"
#include "game/battle/effects/particles.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/hud/popups.h"
#include "game/battle/scene/camera.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/scene/stage.h"
#include "game/battle/sound/battle_sound.h"
#include "game/battle/spells/effect_geometry.h"
#include "game/battle/spells/effect_runtime.h"
#include "game/battle/spells/handlers/spell_handler_kit.h"
#include "game/battle/spells/handlers/spell_handlers.h"
#include "game/battle/spells/screen_fade.h"
#include "game/battle/units/member_status.h"
#include "game/battle/units/movement.h"
#include "game/battle/units/unit_shorthand.h"
#include "runtime/base/wrap.h"
#include "runtime/host/rng.h"

namespace kv::game::battle::spell_handlers {

namespace {

using runtime::kFx12One;
using runtime::wrap_add;
using runtime::wrap_mul;
using runtime::wrap_sub;

// Phase 8 does the clean-up and then sets 9, a resting value above this limit at which the handler
// returns early.
constexpr std::int32_t kGremlinLastPhase = 8;
constexpr std::uint16_t kHitFlags = 512;
constexpr std::int32_t kHitExtra = 4;

// Gremlin states (`aux2`).
enum GremlinMode : std::int16_t {
  kAppear = 0,
  kDrop = 1,
  // The numbering matters: both rest states move on by adding one to aux2, so kSparks must
  // directly follow kRest and kWalkStart must directly follow kRestAgain.
  kRest = 2,
  kSparks = 3,
  kRestAgain = 4,
  kWalkStart = 5,
  kNextUnit = 6,
  kJump = 7,
  kLand = 8,
  kStrike = 9,
  kSkipUnit = 10,
  kTurnBack = 11,
  kCallBack = 12,
  kReturn = 13,
  kVanish = 14,
};

// A cast's gremlin, from phase 3 to phase 8.
CastStateMap<Shot*> gremlin_lair_gremlins;
// A gremlin's cast, from phase 3 until the gremlin vanishes.
SpellStateMap<Shot, SpellCast*> gremlin_lair_casts;
// A spark's afterimage, from the spark's first frame to its end.
ShotCompanionMap<Afterimage> gremlin_lair_spark_trails;

void orbit_gremlin(Shot* gremlin) {
  if (g().camera != nullptr) g().camera->orbit_object(gremlin, 3072, 341, 2048, 30, 128, 5);
}

// The gremlin's fields: hit strength, clash flag, target side, counters.
std::int32_t strength_of(const Shot* s) { return s->param0; }
// Set by release_gremlin for combos 1 and 2. A clashing gremlin sends its sparks to the clash
// point and skips the walk along the units.
bool clashes(const Shot* s) { return s->param1 == 1; }
// The power was stored in an unsigned 16-bit field; the cast back restores the sign of a negative
// value.
std::int32_t gremlin_power(const Shot* s) { return static_cast<std::int16_t>(s->aux); }

// Does no range check. Slots 0..3 are used for side 1 and 0..7 for the other side, and kNextUnit
// enforces those limits before it calls this.
Unit* unit_in_slot(std::int32_t side, std::int32_t slot) {
  return side == 1 ? g().party_units[static_cast<std::size_t>(slot)] : g().enemy_units[static_cast<std::size_t>(slot)];
}

// The sprite data a gremlin or spark draws from belongs to its cast and is freed with it. True while a cast in a
// cast slot still owns the object's sprite set; otherwise the set is dropped so nothing reads the freed bytes.
bool keep_cast_sprites(BObj* object) {
  for (std::int32_t slot = 0; slot < 2; ++slot) {
    const SpellCast* cast = spell_cast_in_slot(slot);
    // Ownership is recognised by comparing pointers. An object whose set was already dropped has a
    // null pointer and gives false from then on.
    if (cast != nullptr && object->sprite_set != nullptr && cast->anchor.sprite_set == object->sprite_set) return true;
  }
  object->sprite_set = nullptr;
  object->tex_cache = nullptr;
  return false;
}

// The cast is looked up afresh each time, so a signal from a gremlin whose cast has left its slot
// goes nowhere. There is one field and no queue: a new value replaces one that has not been read
// yet.
void signal(const Shot* gremlin, std::int32_t value) {
  if (SpellCast* cast = gremlin_lair_cast_of(gremlin); cast != nullptr) cast->count_e = value;
}

// One hit of the caster on the unit: a temporary shot standing far on the side opposite the caster resolves it.
void hit_unit(Unit* owner, Unit* unit, std::int32_t strength) {
  if (owner == nullptr || unit == nullptr) return;
  Shot shot;
  shot.owner = owner;
  shot.x = spell_unit_side(owner) == 1 ? -kSpellHitShotX : kSpellHitShotX;
  Unit* units[1] = {unit};
  shot.resolve_hits(1, units, nullptr, strength, 0, kHitFlags, false, kHitExtra);
}

constexpr psyq::LongVector kScatterSpread{256 * kFx12One, 64 * kFx12One, 256 * kFx12One};

// The unit must not be null, as its shake fields are written directly; kStrike calls this after
// checking that the unit is not out. The damage is the full stored strength on each call.
void gremlin_strike(Shot* gremlin, Unit* unit) {
  play_battle_se(76, gremlin);
  play_battle_se(72, gremlin);
  const std::int32_t dx = random_between(192 * kFx12One, 224 * kFx12One);
  const std::int32_t dy = random_between(300 * kFx12One, 350 * kFx12One);
  // kJump puts the gremlin at least 192 units beyond the unit's x, so taking 192 to 224 off again
  // brings the effects back over the unit, 300 to 350 units above the gremlin's feet.
  const Vec4 h{wrap_sub(gremlin->x, dx), wrap_sub(gremlin->y, dy), gremlin->z, 0};
  if (Sprite* flash = sprite_spawn(9, 8, gremlin, nullptr); flash != nullptr) {
    Sprite::set_position(flash, runtime::Fx12{h[0]}, runtime::Fx12{h[1]}, runtime::Fx12{h[2]});
    flash->depth_bias = 2;
  }
  particle_spawn_3(h, 16, 48, 48, 60, 0x201040, 0xC02060, 0, 0);
  screen_shake(4, 2, 2, 2, 16);
  sprite_scatter(long_of(h), kScatterSpread, 4, 1, 1, 12000, 11);
  sprite_scatter(long_of(h), kScatterSpread, 4, 1, 0, 8000, 10);
  for (int n = 0; n < 32; ++n) {
    Vec4 motion{};
    random_point_near(motion, Vec4{}, runtime::Whole{14});
    particle_spawn_2(h, motion, 192, 0x4040FF, 24, 90);
  }
  unit->shake_amp = 16;
  unit->shake_time = 20;
  hit_unit(gremlin->owner, unit, strength_of(gremlin));
}

void throw_spark(Shot* gremlin) {
  Shot* spark = shot_spawn_33(gremlin_lair_spark_step);
  if (spark == nullptr) return;  // none thrown, but it counts toward the sparks
  // Trails are keyed by the shot's address. An entry left under the same address would make the
  // first step believe that the new spark already has its afterimage.
  gremlin_lair_spark_trails.erase(spark);
  play_battle_se(54, spark);
  Vec4 point{wrap_sub(gremlin->x, 32 * kFx12One), wrap_sub(gremlin->y, 100 * kFx12One), gremlin->z, 0};
  // The strength travels in a 16-bit field and is read back from there when the spark touches a
  // unit.
  spark->aux2 = static_cast<std::int16_t>(strength_of(gremlin));
  spark->velocity[1] = random_between(-6 * kFx12One, 0);
  spark->owner = gremlin->owner;
  spark->work3 = gremlin->work3;
  spark->y = point[1];
  // In a clash work3 no longer names a side: the value 2 tells the step callback to fly to a
  // point. The spark is placed first, because spell_aim_point then overwrites the same variable
  // with the destination.
  if (clashes(gremlin)) {
    spark->work3 = 2;
    spell_place(spark, point);
    if (SpellCast* cast = gremlin_lair_cast_of(gremlin); cast != nullptr) spell_aim_point(cast, point);
  }
  spark->param0 = point[0];
  spark->param1 = point[1];
  spark->param2 = point[2];
  // The random starting angle spreads the sparks around the gremlin; without it they would all
  // follow the same spiral.
  spark->work0 = static_cast<std::int32_t>(runtime::rng_below(4095));
  spark->angle = static_cast<std::int16_t>(runtime::rng_below(4095));
  spark->scale_x = spark->scale_y = 0x2000;
  gremlin->share_sprite_set(spark);
}

// The state step of the gremlin; false when it has been released.
bool gremlin_state(Shot* s) {
  const std::int32_t v = battle_ticks();
  // One state is handled per frame. work0 and work1 are shared counters whose meaning changes with
  // the state: growth, waiting time, sparks thrown or, from kWalkStart to kSkipUnit, work0 as the
  // unit slot.
  switch (s->aux2) {
    case kAppear:
      s->anim = 3;
      s->scale_x = s->scale_y = s->work0;
      // Growth takes 16 ticks from 0 to 4096 and stops while the battle is held.
      if (!spell_battle_held()) s->work0 += 256 * v;
      if (s->work0 >= 4096) {
        s->work0 = 0;
        s->scale_x = s->scale_y = 4096;
        s->aux2 = kDrop;
      }
      break;
    case kDrop:
      if (!spell_battle_held()) {
        s->velocity[1] += 1024 * v;
        s->move_by(s->velocity);
      }
      // y grows downward, so a larger y means the gremlin has sunk through the floor; it is set
      // exactly onto it.
      if (s->y > s->floor_below().raw) {
        s->y = s->floor_below().raw;
        s->aux2 = kRest;
      }
      break;
    case kRest:
    case kRestAgain:
      s->work0 += v;
      if (s->work0 > 30) {
        s->work0 = 0;
        ++s->aux2;
      }
      break;
    case kSparks:
      s->anim = 0;
      s->work0 += v;
      // The first spark comes after 51 ticks. Resetting to 40 instead of 0 makes the next ones
      // follow every 11 ticks.
      if (s->work0 <= 50) break;
      s->work0 = 40;
      throw_spark(s);
      ++s->work1;
      // With power 100 the limit is 4 + 16 = 20, and since the test is strict the state ends after
      // the 21st throw. The cap of 32 allows 33 in the same way.
      if (std::min(gremlin_power(s) / 24 + 16, 32) < s->work1) {
        s->aux2 = clashes(s) ? kTurnBack : kRestAgain;
        s->anim = 3;
        s->work0 = s->work1 = 0;
      }
      break;
    case kWalkStart:
      s->work0 = 0;
      s->aux2 = kNextUnit;
      break;
    case kNextUnit: {
      // The walk ends past slot 3 on the party's side and past slot 7 on the enemy's.
      if (s->work0 > (s->work3 == 1 ? 3 : 7)) {
        s->aux2 = kTurnBack;
        break;
      }
      if (unit_is_out(unit_in_slot(s->work3, s->work0))) {
        s->aux2 = kSkipUnit;
        break;
      }
      s->anim = 4;
      s->work1 += v;
      if (s->work1 > 20) {
        s->aux2 = kJump;
        s->work1 = 0;
      }
      break;
    }
    case kJump: {
      s->anim = 5;
      s->work1 += v;
      if (s->work1 <= 30) break;
      // Asks the cast to turn the camera to the gremlin, which is moved beside its unit in this
      // same step.
      signal(s, 1);
      s->aux2 = kLand;
      s->work1 = 0;
      const Unit* u = unit_in_slot(s->work3, s->work0);
      if (u != nullptr) {
        s->x = wrap_add(wrap_add(u->x, u->half_width * 4), 192 * kFx12One);
        s->y = wrap_add(wrap_sub(u->y, u->height * 4), 80 * kFx12One);
        s->z = u->z;
      }
      break;
    }
    case kLand:
      s->anim = 6;
      s->work1 += v;
      if (s->work1 > 20) {
        s->work1 = 0;
        s->aux2 = kStrike;
        // kStrike depends on the frame and loop counts, so the strike animation has to start from
        // its beginning for each unit.
        s->reset_animation();
      }
      break;
    case kStrike: {
      s->anim = 1;
      // The landed `frame` is the cell the animation shows, `loops` how often it has played.
      if (s->frame != 3) {
        // work1 is a latch here: it is cleared while another cell shows and set at the strike, so
        // a cell that stays up for several frames hits once per play.
        s->work1 = 0;
      } else if (s->work1 == 0) {
        s->work1 = 1;
        Unit* u = unit_in_slot(s->work3, s->work0);
        // Checked again because the unit may have gone out since it was chosen, for instance
        // through an earlier strike.
        if (unit_is_out(u)) {
          s->aux2 = kSkipUnit;
          s->work1 = 0;
        } else {
          gremlin_strike(s, u);
        }
      }
      // Four plays are allowed per unit before the walk goes on to the next slot.
      if (s->loops > 3) {
        s->aux2 = kSkipUnit;
        s->work1 = 0;
      }
      break;
    }
    case kSkipUnit:
      ++s->work0;
      s->aux2 = kNextUnit;
      break;
    case kTurnBack:
      s->anim = 5;
      s->work1 += v;
      if (s->work1 > 20) {
        s->work1 = 0;
        s->aux2 = kCallBack;
      }
      break;
    case kCallBack:
      // The cast answers by putting the gremlin back at the aim point, so the return animation
      // plays beside the caster.
      signal(s, 2);
      s->aux2 = kReturn;
      play_battle_se(50, s);
      break;
    case kReturn:
      s->anim = 9;
      s->work1 += v;
      if (s->work1 > 60) {
        s->work1 = 0;
        s->aux2 = kVanish;
        play_battle_se(44, s);
      }
      break;
    case kVanish:
      s->scale_x = s->scale_y = 4096 - s->work0;
      if (!spell_battle_held()) s->work0 += 128 * v;
      if (s->work0 > 4095) {
        s->scale_x = s->scale_y = 0;
        // The signal has to come before the erase, since it finds the cast through that very map
        // entry. After the release the shot must not be touched, which the false result tells the
        // caller.
        signal(s, 3);
        gremlin_lair_casts.erase(s);
        shot_release(s);
        return false;
      }
      break;
    default:
      break;
  }
  return true;
}

void gather(SpellCast* cast) {
  const Vec4& aim = cast->aim_point;
  // Rounds up so that a single tick still yields a particle: 1 and 2 ticks give one, 3 ticks give
  // two.
  for (std::int32_t n = 0; n < (battle_ticks() + 1) / 2; ++n) {
    const std::int32_t dx = random_between(-1024 * kFx12One, 1024 * kFx12One);
    const std::int32_t dy = random_between(-192 * kFx12One, 192 * kFx12One);
    const std::int32_t dz = random_between(-1024 * kFx12One, 1024 * kFx12One);
    particle_spawn_1({wrap_add(aim[0], dx), wrap_add(aim[1], dy), wrap_add(aim[2], dz), 0}, aim, 0x000820, 0x0040FF,
                     160, 0x14000, 0);
  }
}

void open_portal(SpellCast* cast, const Vec4& q) {
  const Vec4& aim = cast->aim_point;
  // count_c holds the handle of the rising sound started in phase 0, which the opening now
  // replaces.
  battle_se_fade(cast->count_c, 30, 0);
  play_battle_se(51, nullptr);
  play_battle_se(42, nullptr);
  if (spell_owns_camera(cast)) spell_camera_orbit_xyz(spell_xyz(q), 3072, 170, 2048, 12);
  particle_spawn_3(aim, 16, 96, 128, 45, 96, 255, 0, 0);
  particle_spawn_3(aim, 16, 128, 80, 60, 0x300050, 0x9000FF, 0, 0);
  // Together with the angle 0 used above, these values place four bands 512 apart.
  for (std::int32_t angle : {1024, 512, 1536}) particle_spawn_3(aim, 16, 96, 128, 45, 96, 255, 0, angle);
  shot_spawn_16(q, 8, 8, 50, 60, 0x8040C0, 0, 0, 4096);
  create_screen_fade(0xFF18FF, 32, 4, 10);
  screen_shake_vertical(3, 2, 16);
  for (int n = 0; n < 64; ++n) {
    Vec4 to{};
    random_point_near(to, aim, runtime::Whole{1600});
    particle_spawn_1(aim, to, 0x402008, 0x80FF40, 160, 0x14000, -256);
  }
  cast->phase = 2;
}

// Links cast and gremlin in both directions: the handler finds the shot through one map, the shot
// signals back through the other. They are erased at different times, the first in phase 8 and the
// second when the gremlin goes.
void release_gremlin(SpellCast* cast) {
  Shot* gremlin = shot_spawn_33(gremlin_lair_gremlin_step);
  if (gremlin == nullptr) {
    cast->phase = 8;  // the spell ends without a hit
    return;
  }
  spell_next_phase(cast, 60);
  gremlin->owner = cast->caster;
  gremlin->aux = static_cast<std::uint16_t>(cast->power);
  gremlin_lair_gremlins.get(cast) = gremlin;
  gremlin_lair_casts.get(gremlin) = cast;
  spell_place(gremlin, cast->aim_point);
  cast->anchor.share_sprite_set(gremlin);
  // The stored value is the caster's side, and unit_in_slot reads 1 as the party, so an enemy's
  // gremlin attacks the party. Combo 3 flips this and turns it against its own side.
  gremlin->work3 = spell_unit_side(cast->caster) ^ (cast->combo == 3 ? 1 : 0);
  std::int32_t strength = cast->strength;
  // In combo 4 this gremlin strikes for both casts, so the strength in the other slot is added; if
  // that slot is empty, its own strength stands.
  if (cast->combo == 4) {
    if (const SpellCast* partner = spell_cast_in_slot(cast->slot ^ 1); partner != nullptr) {
      strength = wrap_add(strength, partner->strength);
    }
  }
  gremlin->param0 = strength;
  gremlin->param1 = cast->combo == 1 || cast->combo == 2 ? 1 : 0;
}

void final_burst(SpellCast* cast) {
  const Vec4& aim = cast->aim_point;
  play_battle_se(40, nullptr);
  play_battle_se(41, nullptr);
  play_battle_se(42, nullptr);
  constexpr std::array<std::array<std::int32_t, 2>, 3> kColours{
      {{0x402008, 0xFF8040}, {0x204008, 0x80FF40}, {0x200840, 0x804080}}};
  // Each pass spawns one particle per colour pair, 72 in all, every one with its own end point and
  // speed.
  for (int n = 0; n < 24; ++n) {
    for (const auto& colours : kColours) {
      Vec4 to{};
      random_point_near(to, aim, runtime::Whole{1600});
      const std::int32_t speed = random_between(0x14000, 0x18000);
      particle_spawn_1(aim, to, colours[0], colours[1], 160, speed, -256);
    }
  }
}

// Signals 1 and 2 are cleared once handled, so each is acted on once. Signal 3 needs no clearing
// because leaving phase 5 ends the polling.
void follow_signals(SpellCast* cast) {
  Shot** entry = gremlin_lair_gremlins.find(cast);
  Shot* gremlin = entry != nullptr ? *entry : nullptr;
  switch (cast->count_e) {
    case 1:
      if (gremlin != nullptr && spell_owns_camera(cast)) orbit_gremlin(gremlin);
      cast->count_e = 0;
      break;
    case 2:
      if (gremlin != nullptr) {
        spell_place(gremlin, cast->aim_point);  // brought back beside the caster
        if (spell_owns_camera(cast)) orbit_gremlin(gremlin);
      }
      cast->count_e = 0;
      break;
    case 3:
      cast->phase = 6;
      break;
    default:
      break;
  }
}

}  // namespace

SpellCast* gremlin_lair_cast_of(const Shot* gremlin) {
  // The stored pointer may belong to a cast that is gone, so it is compared with the two slots and
  // not followed here.
  SpellCast** entry = gremlin_lair_casts.find(gremlin);
  if (entry == nullptr || *entry == nullptr) return nullptr;
  // Only a cast still running in a cast slot hears its gremlin.
  if (spell_cast_in_slot(0) == *entry || spell_cast_in_slot(1) == *entry) return *entry;
  return nullptr;
}

std::size_t gremlin_lair_entries() {
  return gremlin_lair_gremlins.size() + gremlin_lair_casts.size() + gremlin_lair_spark_trails.size();
}

void gremlin_lair_gremlin_step(Shot* gremlin) {
  // A gremlin whose cast has ended can no longer animate (its frames went with the cast): it leaves at once
  // instead of waiting forever for its strike frame.
  if (!keep_cast_sprites(gremlin)) {
    gremlin_lair_casts.erase(gremlin);
    shot_release(gremlin);
    return;
  }
  // On false the shot has been released, so drawing and shadow must be skipped.
  if (!gremlin_state(gremlin)) return;
  gremlin->depth_bias = 6;
  gremlin->project();
  gremlin->draw_sprite(g().flags & 0x0Cu);
  // The shadow shrinks with the height above the floor (y - floor is negative up there).
  const std::int32_t above = ((runtime::Fx12{gremlin->y} - gremlin->floor_below()).raw / 16) >> 12;
  // Example: 320 units above the floor gives above = -20, so a frame_right of 40 makes 5 * 40 - 20
  // = 180. At scale 4096 that is also the half width of the shadow; the next line keeps it at 16
  // or more.
  const std::int32_t size = wrap_add(5 * std::abs(static_cast<std::int32_t>(gremlin->frame_right)), above);
  const std::int32_t b = std::max(static_cast<std::int32_t>(runtime::mul64(size, gremlin->scale_x) / 4096), 16);
  gremlin->draw_shadow(-b, b, -b, b, 0xFFFFFFFFu);
}

// Has two ways of flying, chosen by work3. Normally the spark spirals outward around param0 and
// param2 and hits what it touches; with the value 2 it flies to the stored point and ends there
// without hitting a unit.
void gremlin_lair_spark_step(Shot* spark) {
  spark->anim = 7;
  const bool clash = spark->work3 == 2;
  if (!clash) {
    // work0 is the angle and work1 the radius in whole units. The cosine is scaled by 4096, so the
    // product is already a raw coordinate: angle 0 and radius 300 give 300 units along x.
    spark->x = wrap_add(spark->param0, wrap_mul(battle_cos(spark->work0 & 0xFFF), spark->work1));
    spark->z = wrap_add(spark->param2, wrap_mul(battle_sin(spark->work0 & 0xFFF), spark->work1));
  }
  spark->half_depth = 256;
  keep_cast_sprites(spark);  // a spark of an ended cast flies on undrawn
  if (gremlin_lair_spark_trails.find(spark) == nullptr) {
    // A missing afterimage (pool full) is tried again on the next frame.
    gremlin_lair_spark_trails.bind(spark, afterimage_spawn(spark, 4, 0x802040, 0));
  }
  if (!spell_shot_frame_begin(spark)) return;
  spark->move_by(spark->velocity);
  bool ended = false;
  if (clash) {
    const Vec4 target{spark->param0, spark->param1, spark->param2, 0};
    Vec4 dir{};
    direction_unit(dir, {spark->x, spark->y, spark->z, 0}, target);
    // Sixteen units per tick, aimed anew each frame. The flight ends closer than 64 units, as
    // 0x40000 is 64 * 4096.
    spark->velocity = {dir[0] * 16, dir[1] * 16, dir[2] * 16};
    ended = point_distance({spark->x, spark->y, spark->z}, long_of(target)).raw <= 0x3FFFF;
  } else {
    const std::int32_t v = battle_ticks();
    // At 12 units per tick the radius passes 2400 on the 201st tick, while the angle, at 40 of
    // 4096 per tick, goes round almost twice.
    spark->work1 += 12 * v;
    spark->work0 = (spark->work0 + 40 * v) & 0xFFF;
    spark->angle = static_cast<std::int16_t>((spark->angle + 128 * v) & 0xFFF);
    spark->scale_x += 16 * v;
    spark->scale_y += 16 * v;
    if (spark->work1 <= 2400) {
      std::array<Unit*, 8> units{};
      std::array<Vec4, 8> points{};
      const std::int32_t n = spark->overlap_units(units.data(), points.data(), spark->work3);
      // last_hit keeps a spark from striking the same unit on each frame of contact. It is cleared
      // once nothing is touched, so the unit can be hit again on a later pass. Just the first unit
      // found is considered.
      if (n == 0) {
        spark->last_hit = nullptr;
      } else if (units[0] != spark->last_hit) {
        Unit* u = units[0];
        spark->last_hit = u;
        screen_shake(2, 5, 2, 2, 12);
        u->shake_amp = 16;
        u->shake_time = 20;
        play_battle_se(74, u);
        sprite_scatter({u->x, u->y, u->z}, kScatterSpread, 4, 1, 1, 0x4000, 11);
        hit_unit(spark->owner, u, spark->aux2);
      }
    } else {
      ended = true;
    }
  }
  if (!ended) return;
  gremlin_lair_spark_trails.erase(spark);  // the trail gets stop = 1 and fades out
  // Comes after the erase because the trail map uses the shot as its key.
  shot_release(spark);
}

// The cast must have a caster, which is read without a check. Phases 0 to 2 open the portal, 3
// releases the gremlin, 5 waits for its signals, and 6 to 8 close down; the damage is dealt by the
// gremlin and its sparks, not here.
void gremlin_lair(SpellCast* cast) {
  Unit* caster = cast->caster;
  const std::int32_t magic = caster->stats != nullptr ? caster->stats->s16(kStatsSpellPowerNow) : 0;
  cast->aim_point = {caster->x_ahead(runtime::Whole{384}).raw, wrap_sub(caster->y, 256 * kFx12One), caster->z, 0};
  // Every hit uses a quarter of the total: magic 200 with power 100 gives (200 + 50 + 950) / 4 =
  // 300.
  cast->strength = (magic + cast->power / 2 + 950) / 4;
  // Set in phase 2, when the portal exists. Drawing it before the pause check keeps it on screen
  // during a pause.
  if (cast->count_a == 1) {
    spell_place(&cast->anchor, cast->aim_point);
    cast->anchor.project();
    cast->anchor.draw_sprite(g().flags & 0x0Cu);
  }
  if (spell_battle_paused()) return;
  // Without the held fix the handler never counts its waits down (the console's behaviour).
  if (held_fix_enabled("S17") && cast->wait_step()) return;
  if (cast->phase > kGremlinLastPhase) return;
  const Vec4& aim = cast->aim_point;
  const Vec4 q{aim[0], stage_floor_under(runtime::Fx12{aim[0]}, runtime::Fx12{aim[2]}).raw, aim[2], 0};
  switch (cast->phase) {
    case 0:
      spell_filter_begin(cast, spell_unit_side(caster));
      spell_set_scene_tint(cast, 96, 96, 96);
      if (spell_owns_camera(cast)) {
        spell_camera_orbit_xyz(spell_xyz(*caster), 3072, 455, 2048, 0);
        spell_camera_orbit_xyz(spell_xyz(*caster), 3072, 455, 3072, 90);
      }
      cast->count_c = play_battle_se(69, nullptr);
      battle_se_ramp_up(cast->count_c, 300);
      cast->phase = 1;
      break;
    case 1:
      gather(cast);
      // The gathering lasts until the counter passes 90; the handle in count_c stays valid for
      // open_portal to fade.
      cast->count_b += battle_ticks();
      if (cast->count_b > 90) open_portal(cast, q);
      break;
    case 2:
      play_battle_se_at(50, long_of(aim));
      cast->count_a = 1;
      cast->anchor.anim = 2;
      spell_next_phase(cast, 40);
      break;
    case 3:
      spell_set_scene_tint(cast, 96, 64, 64);
      release_gremlin(cast);
      break;
    case 4:
      if (spell_owns_camera(cast)) spell_camera_orbit_xyz(spell_xyz(q), 2673, 341, 6144, 600);
      spell_next_phase(cast, 60);
      break;
    case 5:
      follow_signals(cast);
      break;
    case 6:
      cast->anchor.anim = 10;
      // spell_next_phase adds one, so with the fix the cast goes to phase 7 and waits for its
      // effects, and without it straight to phase 8.
      cast->phase = held_fix_enabled("S17") ? 6 : 7;
      spell_next_phase(cast, 16);
      final_burst(cast);
      break;
    case 7:
      if (spell_effects_done(cast)) cast->phase = 8;
      break;
    case 8:
      spell_set_scene_tint(cast, 128, 128, 128);
      spell_filter_end(cast);
      cast->done = 1;
      // Later calls now stop at the check against kGremlinLastPhase, so the clean-up is not
      // repeated.
      cast->phase = 9;
      gremlin_lair_gremlins.erase(cast);
      break;
    default:
      break;
  }
}

}  // namespace kv::game::battle::spell_handlers
