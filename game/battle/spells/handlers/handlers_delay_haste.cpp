// Spell handlers delay and haste: one design with different constants.
//
// Three spell models (a clock face and its hands) appear over the target, grow, wind up and spin while motes
// rise around the target; the models shatter into polygon shards and the target gains a status bit: delay the
// slow-down bit 0x20 (it can be resisted), haste the speed-up bit 0x800 (it cannot). The motes keep their angle
// and age in the shot (work0, work1) and their trail in a shot companion map of each handler.
#include "game/battle/spells/handlers/handlers_delay_haste.h"
#include "game/battle/core/globals_reads.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>

#include "game/battle/commands/item_use.h"
#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/core/frame_director.h"
#include "game/battle/effects/effect_tasks.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/scene/tex_cache.h"
#include "game/battle/sound/battle_sound.h"
#include "game/battle/spells/effect_geometry.h"
#include "game/battle/spells/effect_runtime.h"
#include "game/battle/spells/handlers/spell_handler_kit.h"
#include "game/battle/spells/handlers/spell_handlers.h"
#include "game/battle/spells/poly_shards.h"
#include "game/battle/units/movement.h"
#include "runtime/base/wrap.h"
#include "runtime/host/rng.h"

namespace kv::game::battle::spell_handlers {

namespace {

using runtime::kFx12One;
using runtime::wrap_add;
using runtime::wrap_mul;
using runtime::wrap_sub;

constexpr std::int32_t kFullScale = 6144;     // the models' full scale (1.5)
constexpr std::int32_t kClockHeight = 450;    // the clock's centre, units above the target
constexpr std::int32_t kMoteLife = 60;        // a mote's ticks before it bursts
constexpr std::int32_t kMotePhaseEnd = 91;    // phase 4's frame counter that ends it
constexpr std::array<std::int32_t, 3> kModelDraw{4, 8, 6};  // draw value of model 0, 1, 2

// What tells delay and haste apart.
struct ClockSpell {
  std::array<std::int32_t, 3> tint;
  std::int32_t turn_sign;   // the models turn by -count_b (delay) or +count_b (haste)
  std::int32_t tilt_speed;  // count_g at phase 4's start
  bool tilt_back;           // delay tilts back with a falling speed, haste forward with a rising one
  std::int32_t sparkle;     // particle kind of the sparkles after the shatter
  std::int32_t mote_anim;   // the motes' animation
  std::uint32_t mote_colour;
  std::uint32_t bit;        // the status bit given
  bool resisted;            // the target may resist (a roll)
  void (*mote_step)(Shot*);
};

ShotCompanionMap<Afterimage> delay_mote_trails;
ShotCompanionMap<Afterimage> haste_mote_trails;

const ClockSpell kDelay{{80, 48, 96}, -1, 256, true, 4, 2, 0x5030, kDelayBit, true, delay_mote_step};
const ClockSpell kHaste{{80, 80, 80}, 1, 0, false, 2, 0, 0x600040, kHasteBit, false, haste_mote_step};

// The palette and texture page of bank 1 of the anchor's sprite set (0 when it has none).
std::uint16_t bank1_palette(const BObj& anchor) { return anchor.sprite_set != nullptr ? anchor.sprite_set->palette[1] : 0; }
std::uint16_t bank1_tpage(const BObj& anchor) { return anchor.sprite_set != nullptr ? anchor.sprite_set->tpage[1] : 0; }

// The clock face and its two hands at the anchor, each turned about the vertical axis and the hands tilted.
void draw_clock(const SpellCast* cast, const ClockSpell& k) {
  const std::int32_t turn = k.turn_sign * cast->count_b;
  const std::array<std::int32_t, 3> tilt{0, cast->count_c, cast->count_d};
  const BObj& anchor = cast->anchor;
  const psyq::LongVector scale{cast->count_a, cast->count_a, cast->count_a};
  push_scene_tint(256, 256, 256);
  for (std::size_t i = 0; i < tilt.size(); ++i) {
    psyq::LongVector angles{tilt[i], turn, 0};
    set_light_direction(angles);
    set_model_transform({anchor.x, anchor.y, anchor.z}, angles, scale);
    const SpellBytes& model = cast->model_files[i];
    if (model.empty()) continue;  // a missing model is skipped; the others are still drawn
    render_effect_model_unbiased(model, bank1_palette(anchor), bank1_tpage(anchor), kModelDraw[i]);
  }
  pop_scene_tint();
}

void spawn_clock_mote(SpellCast* cast, const ClockSpell& k, ShotCompanionMap<Afterimage>& trails) {
  Shot* mote = shot_spawn_33(k.mote_step);
  if (mote == nullptr) return;
  trails.erase(mote);  // a trail left by an earlier shot in this pool slot
  Unit* t = cast->target;
  mote->x = t->x;
  mote->y = t->y;
  mote->z = t->z;
  mote->target = t;
  mote->work0 = static_cast<std::int32_t>(runtime::rng_below(4096));
  const std::int32_t scale = random_between(4096, 8192);
  mote->scale_x = scale;
  mote->scale_y = scale;
  cast->anchor.share_sprite_set(mote);
}

// The shatter: the clock face bursts into shards and 40 sparkles scatter around the target.
void shatter(SpellCast* cast, const ClockSpell& k) {
  const BObj& anchor = cast->anchor;
  push_scene_tint(256, 256, 256);
  spawn_shard_burst(cast->model_files[0], spell_position_of(&anchor), Vec4{},
                    Vec4{kFullScale, kFullScale, kFullScale, 0}, bank1_palette(anchor), bank1_tpage(anchor), 2, 0, 4, 0,
                    16);
  pop_scene_tint();
  const Unit* t = cast->target;
  for (int i = 0; i < 40; ++i) {
    Sprite* p = spell_spawn_particle(cast, k.sparkle);
    if (p == nullptr) continue;
    const std::int32_t dx = random_between(-7 * t->half_width, 7 * t->half_width);
    const std::int32_t dy = random_between(-7 * t->height, -4 * t->height);
    // The effects' generator already gives 1.12 values; the other two offsets are whole units.
    const runtime::Fx12 dz = fx_random_between(runtime::Whole{-4 * t->half_depth}, runtime::Whole{4 * t->half_depth});
    Sprite::set_position(p, runtime::Fx12{wrap_add(t->x, wrap_mul(dx, kFx12One))},
                         runtime::Fx12{wrap_add(t->y, wrap_mul(dy, kFx12One))}, runtime::Fx12{wrap_add(t->z, dz.raw)});
    Sprite::set_fade(p, 128, -2, 8);
    p->velocity[1] = random_between(0, 8192);
    const std::int32_t scale = random_between(4096, 10240);
    p->scale_x = scale;
    p->scale_y = scale;
  }
}

// The game effect: the bit is refused when the target holds it already or (delay) resists.
void apply_status(SpellCast* cast, const ClockSpell& k) {
  Unit* t = cast->target;
  const bool refused = (t->timed_status & k.bit) != 0 || (k.resisted && !t->evade_roll(1, cast->power / 16 + 160));
  if (refused) {
    t->spawn_rising_sprite(0);
    play_battle_se(11, nullptr);
    return;
  }
  unit_spawn_status_sprite(t);
  t->timed_status |= k.bit;
  play_battle_se(10, nullptr);
}

void tilt_step(SpellCast* cast, const ClockSpell& k) {
  if (k.tilt_back) {
    const std::int32_t speed = cast->count_g;
    cast->count_g -= 2 * battle_ticks();
    cast->count_c -= battle_ticks() * speed;
  } else {
    cast->count_c += battle_ticks() * cast->count_g;
    cast->count_g = std::min(cast->count_g + 2 * battle_ticks(), 256);
  }
  cast->count_d = cast->count_c / 5;
}

void clock_spell(SpellCast* cast, const ClockSpell& k, ShotCompanionMap<Afterimage>& trails) {
  // A cast reaches its handler only with a caster and a target (start_spell_cast gives none otherwise).
  Unit* target = cast->target;
  if (cast->phase >= 2 && cast->phase <= 4) draw_clock(cast, k);
  if (spell_handler_holds(cast)) return;
  if (cast->phase > 7) return;
  BObj& anchor = cast->anchor;
  switch (cast->phase) {
    case 0:
      spell_set_scene_tint(cast, k.tint[0], k.tint[1], k.tint[2]);
      if (spell_owns_camera(cast)) spell_camera_orbit(spell_position_of(target), 3072, 113, 2048, 30);
      cast->phase = 1;
      break;
    case 1:
      if (cast->data_commands != nullptr) break;
      cast->phase = 2;
      anchor.x = target->x;
      anchor.y = wrap_sub(target->y, kClockHeight * kFx12One);
      anchor.z = target->z;
      play_battle_se(50, &anchor);
      play_battle_se(83, &anchor);
      play_battle_se(38, &anchor);
      break;
    case 2:
      cast->count_a = std::min(cast->count_a + battle_ticks() * 256, kFullScale);
      cast->count_b = angle12(cast->count_b + battle_ticks() * 60);
      cast->count_e += battle_ticks();
      if (cast->count_e > 60) {
        cast->count_f = 60;
        cast->phase = 3;
      }
      break;
    case 3:
      cast->count_b += battle_ticks() * cast->count_f;
      if (cast->count_b <= 2500) break;
      if (cast->count_b < 4096) {
        cast->count_f -= battle_ticks();
        break;
      }
      cast->phase = 4;
      cast->count_f = 0;
      cast->count_g = k.tilt_speed;
      // The stored sound record plays from a copy the sound effects keep while the driver streams it.
      if (!cast->stored_commands.empty()) {
        play_battle_clip(std::make_shared<const SpellBytes>(cast->stored_commands), &anchor);
      }
      spell_camera_orbit(spell_position_of(target), 3072, 341, 2048, 60);
      break;
    case 4:
      tilt_step(cast, k);
      spawn_clock_mote(cast, k, trails);
      cast->count_f += battle_ticks();
      if (cast->count_f >= kMotePhaseEnd) {
        play_battle_se(33, &anchor);
        play_battle_se(48, &anchor);
        cast->phase = 5;
        shatter(cast, k);
      }
      break;
    case 5:
      apply_status(cast, k);
      cast->phase = 6;
      spell_set_scene_tint(cast, 128, 128, 128);
      [[fallthrough]];
    case 6:
      if (spell_effects_done(cast)) cast->phase = 7;
      break;
    default:
      cast->done = 1;
      cast->phase = 8;
      break;
  }
}

void mote_step(Shot* shot, const ClockSpell& k, ShotCompanionMap<Afterimage>& trails) {
  const Unit* u = shot->target;
  shot->anim = static_cast<std::uint16_t>(k.mote_anim);
  shot->x = wrap_add(u->x, wrap_mul(wrap_mul(battle_cos(shot->work0), 6), u->half_width));
  shot->z = wrap_add(u->z, wrap_mul(wrap_mul(battle_sin(shot->work0), 6), u->half_width));
  if (!spell_shot_frame_begin(shot)) return;
  if (trails.find(shot) == nullptr) trails.bind(shot, afterimage_spawn(shot, 6, k.mote_colour, 2));
  shot->work1 += battle_ticks();
  shot->y = wrap_sub(shot->y, battle_ticks() * 5 * kFx12One);
  if (shot->work1 <= kMoteLife) {
    shot->work0 = angle12(shot->work0 + battle_ticks() * 40);
    return;
  }
  if (Sprite* s = sprite_spawn_simple(shot, shot->anim + 1); s != nullptr) {
    Sprite::set_position(s, runtime::Fx12{shot->x}, runtime::Fx12{shot->y}, runtime::Fx12{shot->z});
    Sprite::set_fade(s, 128, -4, 0);
  }
  trails.erase(shot);
  shot_release(shot);
}

}  // namespace

void delay_mote_step(Shot* shot) { mote_step(shot, kDelay, delay_mote_trails); }
void haste_mote_step(Shot* shot) { mote_step(shot, kHaste, haste_mote_trails); }

void delay(SpellCast* cast) { clock_spell(cast, kDelay, delay_mote_trails); }
void haste(SpellCast* cast) { clock_spell(cast, kHaste, haste_mote_trails); }

}  // namespace kv::game::battle::spell_handlers
