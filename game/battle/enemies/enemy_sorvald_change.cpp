// Enemy kinds: the sorvald's transformation cast (spell-cast kind 59). The routine stages the change from the
// first form to the second: it darkens the scene and fades the music, lifts the boss out of sight, crashes it
// down with a quake, raises a whirling funnel of rings around it, turns it into its second form (new look,
// floating, halo, new spell files, new sound records, the battle music from its beginning), lowers the halo onto
// it and hands the boss back to its own behaviour.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/core/battle_objects.h"
#include "game/battle/core/globals_reads.h"
#include "game/battle/effects/effect_tasks.h"
#include "game/battle/effects/particles.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/effects/unit_draw.h"
#include "game/battle/enemies/enemy_sorvald.h"
#include "game/battle/hud/popups.h"
#include "game/battle/scene/camera.h"
#include "game/battle/scene/sprite_draw.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/sound/battle_sound.h"
#include "game/battle/sound/bload_queue.h"
#include "game/battle/sound/voice_streams.h"
#include "game/battle/spells/effect_runtime.h"
#include "game/battle/spells/screen_fade.h"
#include "game/battle/spells/spell_cache.h"
#include "game/battle/spells/spell_cast.h"
#include "game/battle/units/enemy_base.h"
#include "game/battle/units/movement.h"
#include "game/battle/units/unit_base.h"
#include "game/battle/units/unit_shorthand.h"
#include "psyq/sound_driver.h"
#include "runtime/base/log.h"
#include "runtime/base/wrap.h"
#include "runtime/host/game_context.h"
#include "runtime/host/rng.h"

namespace kv::game::battle {

namespace {

using runtime::kFx12One;
using runtime::wrap_add;
using runtime::wrap_mul;
using runtime::wrap_sub;

// Stages of the cast's phase counter.
constexpr std::int32_t kStageDarken = 0;
constexpr std::int32_t kStageLift = 1;
constexpr std::int32_t kStageFall = 2;
constexpr std::int32_t kStageFunnel = 3;
constexpr std::int32_t kStageStorm = 4;
constexpr std::int32_t kStageChange = 5;
constexpr std::int32_t kStageHalo = 6;
constexpr std::int32_t kStageHandBack = 7;
// The storm's centre lies this high above the sorvald's floor point (y grows downward).
constexpr std::int32_t kStormHeight = -1550;
// The funnel: ten rings of ten quads, each ring 128 units wider than the one inside it.
constexpr std::int32_t kFunnelRings = 10;
constexpr std::int32_t kFunnelQuads = 10;
constexpr std::int32_t kRingWidth = 128;
// The halo comes down from 1500 to 500 units above the sorvald.
constexpr std::int32_t kHaloStart = -1500;
constexpr std::int32_t kHaloEnd = -500;
// The second form's look: the base animation table advanced by 48 four-byte entries.
constexpr std::size_t kSecondFormEntries = 48;
// The landing's three rings: height above the sorvald (whole units) and growth.
constexpr std::array<std::array<std::int32_t, 2>, 3> kLandingRings{{{0, 24}, {100, 20}, {200, 16}}};
// The second form's sound records: archive entry -> roster record.
constexpr std::array<std::array<std::int32_t, 2>, 2> kSoundRecords{{{1303, 0}, {1308, 1}}};
// The spell files of the second form (variant 0): spell -> archive entry.
constexpr std::array<std::array<std::int32_t, 2>, 10> kSecondFormSpellFiles{{{70, 2434},
                                                                             {3, 2331},
                                                                             {20, 2416},
                                                                             {25, 2427},
                                                                             {7, 2324},
                                                                             {28, 2341},
                                                                             {49, 2365},
                                                                             {54, 2384},
                                                                             {61, 2397},
                                                                             {59, 2392}}};

// Pause flags 0x04 and 0x08 hold the routine; its own cast flag 0x40 does not.
bool paused_or_frozen() { return pause_bits() != 0; }

// The storm's centre P above the sorvald.
Vec4 storm_point(const Unit& u) { return {u.x, kStormHeight * kFx12One, u.z, 0}; }

void orbit_halo(const Vec4& point, std::int32_t yaw, std::int32_t pitch, std::int32_t distance, std::int32_t t) {
  if (Camera* camera = battle_globals().camera)
    camera->orbit_point({point[0], point[1], point[2]}, yaw, pitch, distance, t, 128, 5);
}

// The battle's sound driver (the game context's unless a test installed its own).
psyq::SoundDriver& music_driver() {
  BattleGlobals& g = battle_globals();
  return g.sound != nullptr ? *g.sound : game_context()->sound;
}

void aim_sprite(Sprite* s, const Vec4& to, std::int32_t speed) {
  Vec4 v{};
  step_toward(v, position_of(*s), to, runtime::Whole{speed});
  s->velocity = {v[0], v[1], v[2]};
}

void record_afterimage(Unit& u) {
  if (u.afterimage != nullptr) u.afterimage->capture_kind = 1;
}

// A ring of kind 17 drawn with the sorvald's sprite set (animation 19); null when the pool is full.
Shot* ring(Unit& u, const Vec4& at, std::int32_t width, std::int32_t growth, std::int32_t life, std::int32_t radius,
           std::int32_t aux) {
  Shot* r = shot_spawn_17(at, 24, width, 0, growth, life, 0, 2, radius, aux);
  if (r == nullptr) return nullptr;
  r->anim = 19;
  u.share_sprite_set(r);
  return r;
}

// ---- Drawing (every frame, paused or not) ----

// The sorvald, its shadow and, in the second form, its halo at the cast's height offset.
void draw_sorvald(SpellCast& cast, EnemySorvald& u) {
  const BattleGlobals& g = battle_globals();
  u.project();
  u.draw_sprite(pause_bits());
  const std::int32_t w = std::max(std::abs(std::int32_t{u.frame_left}), std::abs(std::int32_t{u.frame_right}));
  const std::int32_t s = w * 4 + 32;
  u.BObj::draw_shadow(-s, s, -s, s, 0xFFFFFFFFu);
  if (u.transformed == 0) return;
  BObj& halo = u.halo;
  halo.depth_bias = -8;
  halo.draw_list = g.scene_list;
  halo.anim = 13;
  halo.x = u.x;
  halo.y = wrap_add(u.y, cast.count_c);
  halo.z = u.z;
  halo.facing = u.facing;
  halo.scale_x = u.scale_x;
  halo.scale_y = u.scale_y;
  halo.project();
  halo.draw_sprite(pause_bits());
}

// A point of the funnel: radius r (whole units) around the sorvald at the angle, at the absolute height y.
Vec4 funnel_point(const Unit& u, std::int32_t r, std::int32_t angle, std::int32_t y) {
  return {wrap_add(u.x, wrap_mul(r, battle_cos(angle))), y, wrap_add(u.z, wrap_mul(r, battle_sin(angle))), 0};
}

// The height (whole units, negative: up) of the funnel's edge k rings from its rim: -(k^4 x 30 / 200) - 50.
std::int32_t funnel_height(std::int32_t k) { return -((k * k * k * k * 30) / 200) - 50; }

// The funnel: ten rings of textured quads, steep in the middle and flat at the rim, turning by the angle word.
void draw_halo_funnel(SpellCast& cast, const Unit& u) {
  BObj& e = cast.anchor;
  e.anim = 36;
  e.draw_sprite(0x9800u | pause_bits());
  const FrameRect rect = last_frame_rect();
  const std::uint32_t c = unit_quad_colour_word(&e, rect.tpage);
  for (std::int32_t g = 0; g < kFunnelRings; ++g) {
    const std::int32_t r0 = kRingWidth * g;
    const std::int32_t r1 = r0 + kRingWidth;
    const std::int32_t y0 = wrap_mul(funnel_height(kFunnelRings - g), kFx12One);
    const std::int32_t y1 = wrap_mul(funnel_height(kFunnelRings - 1 - g), kFx12One);
    const std::int32_t h0 = (6144 * g) / 45 + cast.count_a;
    const std::int32_t h1 = h0 + 136;
    for (std::int32_t i = 0; i < kFunnelQuads; ++i) {
      const std::int32_t a0 = (i * 147456) / 360;
      const std::int32_t a1 = ((i + 1) * 147456) / 360;
      draw_effect_mesh({rect.u0, rect.v0, rect.u1, rect.v1},
                       {funnel_point(u, r0, h0 + a0, y0), funnel_point(u, r0, h0 + a1, y0),
                        funnel_point(u, r1, h1 + a0, y1), funnel_point(u, r1, h1 + a1, y1)},
                       static_cast<std::uint16_t>(rect.palette), static_cast<std::uint16_t>(rect.tpage), 8, c, 1);
    }
  }
  if (!paused_or_frozen()) cast.count_a = (cast.count_a + 10 * battle_ticks()) & 0xFFF;
}

// ---- Stages ----

void darken(SpellCast& cast, EnemySorvald& u) {
  create_screen_fade(0, 32, -8, 120);
  spell_set_scene_tint(&cast, 24, 24, 24);
  play_battle_se(42, &u);
  play_battle_se(34, &u);
  spell_next_phase(&cast, 150);
  u.share_sprite_set(&cast.anchor);
  cast.anchor.draw_list = battle_globals().scene_list;
  psyq::snd_fade_out(music_driver(), 500);
}

void lift(SpellCast& cast, EnemySorvald& u) {
  start_unit_afterimage(u, &u, 4, 0x5080);
  u.anim = 47;
  u.y = -1000 * kFx12One;
  const Vec4 c = centre_of(u);
  for (int i = 0; i < 64; ++i) {
    Vec4 to{};
    random_point_near(to, c, runtime::Whole{1600});
    particle_spawn_1(c, to, 0x800000, 0xFFFF00, 320, 0x14000, -256);
  }
  voice_stream_request(1272 + static_cast<std::int32_t>(runtime::rng_below(2)), &u, -1);
  orbit_halo(position_of(u), 2616, 227, 3072, 0);
  orbit_halo(floor_point_of(u), 3072, 113, 2048, 660);
  play_battle_se(40, &u);
  play_battle_se(41, &u);
  play_battle_se(33, &u);
  const std::int32_t h = play_battle_se(68, &u);
  battle_se_fade(h, 30, 600);
  battle_se_ramp_down(h, 600);
  cast.phase = kStageFall;
}

// The landing: quake, flash, rays and three rings; the funnel starts to show.
void land(SpellCast& cast, EnemySorvald& u, std::int32_t floor) {
  play_battle_se(41, &u);
  play_battle_se(33, &u);
  battle_se_fade(play_battle_se(45, nullptr), 30, 30);
  screen_shake(4, 2, 4, 4, 500);
  const std::int32_t h2 = play_battle_se(53, &u);
  battle_se_fade(h2, 60, 360);
  battle_se_ramp_up(h2, 360);
  drop_unit_afterimage(u);
  u.y = floor;
  cast.phase = kStageFunnel;
  const Vec4 p = position_of(u);
  if (Sprite* s = take_unit_effect(&u, 22, 1)) {
    Sprite::set_position_v(s, p);
    s->depth_bias = 12;
  }
  for (int i = 0; i < 24; ++i) {
    const auto elevation = static_cast<std::int32_t>(runtime::rng_below(4096));
    const auto azimuth = static_cast<std::int32_t>(runtime::rng_below(4096));
    const std::int32_t elevation_speed = random_between(-10, 10);
    const std::int32_t azimuth_speed = random_between(-10, 10);
    particle_spawn_4(p, elevation, azimuth, 1024, elevation_speed, azimuth_speed, 0xFFFFFF, 90);
  }
  for (const auto& [o, growth] : kLandingRings) {
    ring(u, {u.x, wrap_sub(u.y, wrap_mul(o, kFx12One)), u.z, 0}, 320, growth, 240, 180, 0);
  }
  cast.anchor.tint_kind = 2;
  cast.anchor.tint[0] = 0;
  orbit_halo({u.x, -1000 * kFx12One, u.z, 0}, 3072, -113, 3072, 600);
}

void fall(SpellCast& cast, EnemySorvald& u) {
  u.y = wrap_add(u.y, 2 * kFx12One * battle_ticks());
  record_afterimage(u);
  const std::int32_t floor = u.floor_below().raw;
  if (floor <= u.y) land(cast, u, floor);
  // Dust drawn in toward its floor point, every frame of the fall and on the landing frame.
  if (Sprite* s = sprite_spawn(23, 0, &u, nullptr)) {
    Vec4 at{};
    random_point_in_circle(at, position_of(u), 800);
    Sprite::set_position_v(s, at);
    aim_sprite(s, floor_point_of(u), 10);
    Sprite::set_fade(s, 128, -4, 8);
    s->depth_bias = 12;
  }
}

void funnel_rises(SpellCast& cast, EnemySorvald& u) {
  BObj& e = cast.anchor;
  e.tint[0] = static_cast<std::uint8_t>(std::min(e.tint[0] + 2 * battle_ticks(), 128));
  for (int i = 0; i < 2; ++i) {
    Shot* s = shot_spawn_33(sorvald_spark_step);
    if (s == nullptr) continue;
    s->place_at_unit(&u, 0, 0, 0);
    s->param0 = s->x;
    s->param1 = s->y;
    s->param2 = s->z;
    s->work0 = static_cast<std::int32_t>(runtime::rng_below(4096));
    s->work1 = static_cast<std::int32_t>(runtime::rng_below(4096));
    s->work2 = 640;
    s->anim = 20;
    u.share_sprite_set(s);
  }
  cast.count_d += battle_ticks();
  if (cast.count_d > 60) {
    cast.phase = kStageStorm;
    cast.count_d = 0;
    cast.count_e = 0;
  }
}

void storm(SpellCast& cast, EnemySorvald& u) {
  const Vec4 p = storm_point(u);
  if (Shot* r = shot_spawn_17(p, 24, 320, 0, -20, 60, 0, 2, 1000, 2)) {
    r->anim = 19;
    r->velocity[2] = static_cast<std::int32_t>(runtime::rng_below(4096));
    u.share_sprite_set(r);
  }
  if (Sprite* s = sprite_spawn_sub(&u, 21, 1)) {
    Vec4 at{};
    random_point_near(at, p, runtime::Whole{1200});
    Sprite::set_position_v(s, at);
    aim_sprite(s, p, 36);
    Sprite::set_fade(s, 128, -4, 8);
    s->depth_bias = 12;
    s->scale_speed = {128, 128};
  }
  cast.count_d += battle_ticks();
  if (cast.count_d > 180 && cast.count_e == 0) {
    cast.count_e = 1;
    create_screen_fade(0, 32, -4, 150);
    const std::int32_t h = play_battle_se(46, &u);
    battle_se_fade(h, 60, 120);
    battle_se_ramp_down(h, 120);
  }
  if (cast.count_d > 270) {
    spell_next_phase(&cast, 120);
    cast.count_d = 0;
    for (std::int32_t n : {42, 41, 33, 34}) play_battle_se(n, nullptr);
    cast.count_c = kHaloStart * kFx12One;
  }
}

// The unit's animation table in use = its base table (its own animation block, set up with the unit) advanced
// by `entries` entries. A table past its sprite data leaves the look as it is and is reported.
void use_second_table(Unit& u, std::size_t entries) {
  if (u.sprite_set == nullptr || use_animation_table_from(u, entries)) return;
  runtime::warn_once("battle-sorvald-second-table",
                     "battle: the sorvald's second-form animation table lies past "
                     "its sprite data; its look stays");
}

// Reads the archive entry in the background into roster sound record n, bounded by that record: an entry that
// does not fit is reported by the queue and leaves the record as it was; a missing record is reported here.
void reread_sound_record(std::int32_t entry, int n) {
  const std::span<const std::uint8_t> record = enemy_roster_record(n);
  if (record.empty()) {
    runtime::warn_once("battle-sorvald-sound-record-" + std::to_string(n),
                       "battle: the sorvald's sound record " + std::to_string(n) + " is missing; entry " +
                           std::to_string(entry) + " is not read");
    return;
  }
  // The roster records live in the battle's kept (writable) kind blocks.
  const std::span<std::uint8_t> dest{const_cast<std::uint8_t*>(record.data()), record.size()};
  bload_request(entry, dest, kBloadTagEnemyData, -1);
}

void change(SpellCast& cast, EnemySorvald& u) {
  use_second_table(u, kSecondFormEntries);
  u.share_sprite_set(&u.halo);
  u.speed = wrap_add(u.speed, 56);
  u.base_speed = wrap_add(u.base_speed, 56);
  u.transformed = 1;
  u.hovering = 1;
  u.hover_amp = 16;
  u.y = -80 * kFx12One;
  u.hover_height = -80 * kFx12One;
  u.timed_status = 0;
  cast.count_a = 0;
  cast.count_b = 0;
  orbit_halo(position_of(u), 3072, 113, 3120, 300);
  cast.phase = kStageHalo;
  const Vec4 p = storm_point(u);
  for (int i = 0; i < 64; ++i) {
    Vec4 end{};
    random_point_near(end, p, runtime::Whole{960});
    const std::int32_t length = random_between(320, 480);
    const std::int32_t speed = random_between(0x1000, 0x4000);
    const std::int32_t acceleration = random_between(0x400, 0x1000);
    shot_spawn_50(p, end, 4, length, 24, speed, acceleration, 0);
  }
  for (std::int32_t tilt : {0, 512, 1024, 1536}) {
    if (Shot* r = ring(u, p, 1280, 96, 120, 180, 0)) r->velocity[2] = tilt;
  }
  if (!battle_globals().music_sequence.empty())
    psyq::snd_play_sequence(music_driver(), battle_globals().music_sequence);
  voice_stream_request(1301 + static_cast<std::int32_t>(runtime::rng_below(2)), &u, -1);
  const std::int32_t h = play_battle_se(68, &u);
  battle_se_fade(h, 60, 120);
  battle_se_ramp_down(h, 120);
  for (const auto& [entry, n] : kSoundRecords) reread_sound_record(entry, n);
  for (const auto& [spell, file] : kSecondFormSpellFiles) spell_file_table_set(spell, 0, file);
}

void halo_descends(SpellCast& cast, EnemySorvald& u) {
  if (cast.count_b == 0) start_unit_afterimage(u, &u.halo, 6, 0x802000);
  cast.anchor.tint[0] = static_cast<std::uint8_t>(128 - cast.count_b);
  cast.count_b = std::min(cast.count_b + 4 * battle_ticks(), 128);
  record_afterimage(u);
  cast.count_c = wrap_add(cast.count_c, 4 * kFx12One * battle_ticks());
  if (cast.count_c >= kHaloEnd * kFx12One) {
    cast.phase = kStageHandBack;
    cast.count_c = kHaloEnd * kFx12One;
    drop_unit_afterimage(u);
  }
  if ((runtime::rng_next() & 0x6000u) != 0) return;
  if (Sprite* s = sprite_spawn(36, 0, &u, nullptr)) {
    Sprite::set_position(s, runtime::Fx12{wrap_add(u.x, wrap_mul(random_between(-300, 300), kFx12One))},
                         runtime::Fx12{wrap_sub(u.y, 400 * kFx12One)}, runtime::Fx12{u.z});
    s->velocity[1] = kFx12One;
    s->accel[1] = 1024;
    Sprite::set_fade(s, 128, -4, 8);
    s->depth_bias = -16;
  }
}

void end_change(SpellCast& cast, EnemySorvald& u) {
  drop_unit_afterimage(u);  // already finished when the halo came down; never left bound to a unit past the cast
  spell_set_scene_tint(&cast, 128, 128, 128);
  cast.phase = kStageHandBack + 1;
  cast.done = 1;
  u.action = 0;
  u.begin_action();
}

}  // namespace

// The cast's work words: count_a the funnel's angle, count_b the halo's fade-in, count_c the halo's height
// offset (1.12), count_d the stage timer, count_e the once flag of the storm's fade; anchor is the funnel.
void enemy_spell_routine_b(SpellCast* cast) {
  // Only the sorvald starts this cast, but test hooks and changed enemy records can start it for any unit.
  auto* u = dynamic_cast<EnemySorvald*>(cast->caster);
  if (u == nullptr) {
    runtime::warn_once("battle-spellcast-59-caster",
                       "battle: SpellCast kind 59 (the sorvald's transformation) started for a caster that is not "
                       "a sorvald; the cast ends");
    cast->done = 1;
    return;
  }
  if (cast->phase < kStageHandBack) draw_sorvald(*cast, *u);
  if (cast->phase >= kStageFunnel && cast->phase <= kStageHalo) draw_halo_funnel(*cast, *u);
  if (paused_or_frozen() || cast->wait_step()) return;
  switch (cast->phase) {
    case kStageDarken:
      darken(*cast, *u);
      return;
    case kStageLift:
      lift(*cast, *u);
      return;
    case kStageFall:
      fall(*cast, *u);
      return;
    case kStageFunnel:
      funnel_rises(*cast, *u);
      return;
    case kStageStorm:
      storm(*cast, *u);
      return;
    case kStageChange:
      change(*cast, *u);
      return;
    case kStageHalo:
      halo_descends(*cast, *u);
      return;
    case kStageHandBack:
      end_change(*cast, *u);
      return;
    default:
      return;
  }
}

// A rising spark of the funnel: it circles its start point at a radius that narrows once it is 700 units up,
// and ends 1700 units up.
void sorvald_spark_step(Shot* s) {
  s->x = wrap_add(s->param0, wrap_mul(battle_cos(s->work0), s->work2));
  s->z = wrap_add(s->param2, wrap_mul(battle_sin(s->work0), s->work2));
  s->project();
  s->draw_sprite(pause_bits());
  if (paused_or_frozen()) return;
  s->work0 = (s->work0 + 30 * battle_ticks()) & 0xFFF;
  s->y = wrap_sub(s->y, 8 * kFx12One * battle_ticks());
  if (s->y < -700 * kFx12One) s->work2 -= 4 * battle_ticks();
  if (s->y < -1700 * kFx12One) shot_release(s);
}

}  // namespace kv::game::battle
