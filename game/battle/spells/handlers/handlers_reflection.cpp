// Spell handler reflection: two counter-rotating towers of the spell's image wind up around the target while
// short-lived sparks spiral upward around it, each leaving a glowing line trail (LineTrail); then the image
// flashes away, particles scatter and the target gets the reflection status (or the spell fails when it already
// has it).
#include "game/battle/spells/handlers/handlers_reflection.h"
#include "game/battle/core/globals_reads.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/core/task_table.h"
#include "game/battle/effects/effect_draw.h"
#include "game/battle/effects/effect_tasks.h"
#include "game/battle/effects/particles.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/effects/unit_draw.h"
#include "game/battle/scene/camera.h"
#include "game/battle/scene/model_render.h"
#include "game/battle/scene/sprite_draw.h"
#include "game/battle/sound/battle_sound.h"
#include "game/battle/spells/effect_runtime.h"
#include "game/battle/spells/handlers/spell_handler_kit.h"
#include "game/battle/spells/handlers/spell_handlers.h"
#include "game/battle/units/movement.h"
#include "game/title/window.h"
#include "psyq/gpu_library.h"
#include "runtime/base/wrap.h"
#include "runtime/host/rng.h"

namespace kv::game::battle::spell_handlers {

namespace {

using runtime::kFx12One;
using runtime::sra;
using runtime::wrap_add;
using runtime::wrap_mul;
using runtime::wrap_sub;

constexpr std::uint32_t kReflectionBit = 0x100;
constexpr int kTrailLayer = 3;
// Counted in battle ticks. A spark ends once its age exceeds this, so at one tick per frame it
// lives 61 frames and climbs 240 units at 4 units per tick.
constexpr std::int32_t kSparkAge = 60;

// A spark -> its line trail.
ShotCompanionMap<LineTrail> reflection_spark_trails;

// Looks the spark up and detaches its trail (which is stopped), then drops the entry.
void reflection_trail_erase(const Shot* shot) { reflection_spark_trails.erase(shot); }

// The towers' turn per frame: 81920 / 360 per tick.
void turn_towers(SpellCast* cast) { cast->count_b = (cast->count_b + wrap_mul(battle_ticks(), 81920) / 360) & 0xFFF; }

// The radius is in whole units: multiplying it by the fixed-point sine or cosine already gives a
// fixed-point offset. y is taken as an absolute height, not as an offset from the centre.
Vec4 on_circle(const Vec4& centre, std::int32_t angle, std::int32_t radius, std::int32_t y) {
  return {wrap_add(centre[0], wrap_mul(battle_cos(angle), radius)), y,
          wrap_add(centre[2], wrap_mul(battle_sin(angle), radius)), 0};
}

// Two towers of 6 twisted rings of 8 quads of the anchor's frame 0 around the aim point: the inner one turning
// with count_b at 6 x the target's width, the outer one against it at 9 x the width.
void draw_towers(SpellCast* cast) {
  const Unit* target = cast->target;
  if (target == nullptr) return;
  BObj& anchor = cast->anchor;
  const FrameRect rect = spell_measure_frame(anchor, 0, g().flags & (kFlagPaused | kFlagFrozen));
  const std::uint32_t colour = unit_quad_colour_word(&anchor, rect.tpage);
  const EffectTexRect tex{rect.u0, rect.v0, rect.u1, rect.v1};
  const Vec4& aim = cast->aim_point;
  const std::int32_t h = target->height;
  const std::int32_t w = target->half_width;
  // Height of ring edge i. Smaller y is higher up, and multiplying before dividing keeps the
  // fraction until last: with h = 50, edge 1 is 75 units up and edge 6 is 450, so a tower is nine
  // target heights tall.
  const auto edge_y = [&](std::int32_t i) { return wrap_sub(aim[1], wrap_mul((6 * h * i) / 4, kFx12One)); };
  for (const std::int32_t turn : {1, -1}) {
    const std::int32_t radius = (turn > 0 ? 6 : 9) * w;
    const std::int32_t spin = turn * cast->count_b;
    for (std::int32_t i = 0; i < 6; ++i) {
      const std::int32_t low = edge_y(i);
      const std::int32_t high = edge_y(i + 1);
      for (std::int32_t k = 0; k < 8; ++k) {
        // Angles count 4096 to a turn. Each edge is twisted about 12 degrees past the one below
        // (0xC000 / 360 = 136), and a ring's top uses the same i + 1 as the next ring's bottom, so
        // the rings join without gaps. Eight steps of 512 close the circle. Only the spin changes
        // sign between the towers; the twist does not.
        const std::int32_t phi = spin + i * 0xC000 / 360 + 512 * k;
        const std::int32_t phi_top = spin + (i + 1) * 0xC000 / 360 + 512 * k;
        const std::array<Vec4, 4> corners{on_circle(aim, phi_top, radius, high),
                                          on_circle(aim, phi_top + 512, radius, high),
                                          on_circle(aim, phi, radius, low), on_circle(aim, phi + 512, radius, low)};
        draw_effect_mesh(tex, corners, static_cast<std::uint16_t>(rect.palette),
                         static_cast<std::uint16_t>(rect.tpage), 8, colour, 1);
      }
    }
  }
}

void spawn_sparks(SpellCast* cast) {
  const std::int32_t width = cast->caster != nullptr ? cast->caster->half_width : 0;
  // One spark per elapsed tick rather than per frame, so a slow frame rate does not thin the
  // swirl. Phase 2 runs for about 46 ticks and so asks for about 46 sparks; those that find the
  // pool full are skipped.
  for (std::int32_t n = 0; n < battle_ticks(); ++n) {
    Shot* spark = shot_spawn_33(reflection_spark_step);
    if (spark == nullptr) continue;
    // A pooled shot may still have the entry of an earlier spark.
    reflection_trail_erase(spark);
    // The centre is copied, so a spark keeps circling the spot where it was born even if the
    // target moves. param1 doubles as the spark's current height, which its step lowers. work0 is
    // the starting angle and work1 the radius.
    spark->param0 = cast->aim_point[0];
    spark->param1 = cast->aim_point[1];
    spark->param2 = cast->aim_point[2];
    spark->work0 = static_cast<std::int32_t>(runtime::rng_below(4096));
    spark->work1 = random_between(4 * width, 8 * width);
  }
}

void flash_away(SpellCast* cast) {
  const Vec4& aim = cast->aim_point;
  play_battle_se_at(41, spell_long_of(aim));
  play_battle_se_at(42, spell_long_of(aim));
  shot_spawn_17(aim, 12, 16, 128, 18, 60, 2, 0, 0, 0);
  for (int k = 0; k < 64; ++k) {
    Vec4 to{};
    random_point_near(to, aim, runtime::Whole{800});
    particle_spawn_1(aim, to, 0x104080, 0x2080F0, 144, 40960, 128);
  }
  if (const Unit* t = cast->target; t != nullptr) {
    const Vec4 top{t->x, wrap_sub(t->y, 2 * t->height), t->z, 0};
    shot_spawn_17(top, 20, 120, 0, 128, 45, 2, 3, 128, 0);
    shot_spawn_17(top, 24, 240, 0, 32, 90, 0, 3, 128, 0);
  }
}

void give_status(SpellCast* cast) {
  spell_set_scene_tint(cast, 128, 128, 128);
  // Advanced before the early returns, so the cast goes on to phase 5 whether the status is given,
  // refused or skipped for a knocked-out target.
  ++cast->phase;
  Unit* target = cast->target;
  if (unit_is_out(target)) return;
  if ((target->timed_status & kReflectionBit) != 0) {
    target->spawn_rising_sprite(0);
    play_battle_se(11, nullptr);
    return;
  }
  target->spawn_rising_sprite(3);
  target->timed_status |= kReflectionBit;
  play_battle_se(10, nullptr);
}

void reflection_phase(SpellCast* cast) {
  const Vec4& aim = cast->aim_point;
  const Vec4 aim_xyz{aim[0], aim[1], aim[2], 0};
  switch (cast->phase) {
    case 0:
      spell_set_scene_tint(cast, 64, 64, 64);
      if (spell_owns_camera(cast)) {
        spell_camera_clear_mode();
        // The coin picks one of two camera angles and is remembered, so that phase 1 can orbit to
        // the other one: 3299 then 2730, or 2730 then 3299.
        cast->count_h = spell_coin() ? 1 : 0;
        spell_camera_orbit(aim_xyz, cast->count_h == 1 ? 3299 : 2730, 227, 2048, 20);
      }
      spell_next_phase(cast, 20);
      break;
    case 1:
      if (cast->data_commands != nullptr) break;
      cast->phase = 2;
      play_battle_se_at(33, spell_long_of(aim));
      play_battle_se_at(34, spell_long_of(aim));
      spell_camera_orbit(aim_xyz, cast->count_h == 1 ? 2730 : 3299, 227, 2048, 90);
      break;
    case 2:
      cast->count_a = wrap_add(cast->count_a, battle_ticks());
      turn_towers(cast);
      spawn_sparks(cast);
      if (cast->count_a > 45) ++cast->phase;
      break;
    case 3:
      cast->anchor.tint_kind = 2;
      // The cast to a byte makes this 128 - count_c: 0 gives 128, 2 gives 126 and 98 gives 30. The
      // phase ends when count_c reaches 100, so the value never wraps below zero.
      cast->anchor.tint[0] = static_cast<std::uint8_t>(-cast->count_c - 128);
      cast->count_c = wrap_add(cast->count_c, 2 * battle_ticks());
      turn_towers(cast);
      if (cast->count_c >= 100) {
        cast->phase = 4;
        flash_away(cast);
      }
      break;
    case 4:
      give_status(cast);
      break;
    case 5:
      // The last sparks are born as phase 2 ends and live 61 ticks, longer than the roughly 50
      // ticks of phase 3, so the cast has to wait for them here. Their trails are not waited for;
      // they fade out and delete themselves.
      if (no_shot_33_with(reflection_spark_step)) {
        cast->done = 1;
        ++cast->phase;
      }
      break;
    default:
      break;
  }
}

}  // namespace

// ---- LineTrail ----

LineTrail::LineTrail(Shot* spark) : source(spark) {
  runs_in_freeze = (g().flags & kFlagSpellCast) != 0 ? 1 : 0;
  task_add(this, kTrailLayer);
  effect_task_register(this);
}

LineTrail::~LineTrail() {
  // A trail can delete itself while its spark is still bound to it, for instance at the battle's
  // result. Clearing the slot keeps the map from holding a pointer to freed memory.
  if (back_ref != nullptr) *back_ref = nullptr;
  task_remove(this);
  effect_task_unregister(this);
}

void LineTrail::update() {
  const BattleGlobals& b = g();
  if (b.cut_in != 0 && runs_in_freeze == 0) return;
  if (b.state > kStateOver) {
    delete this;
    return;
  }
  std::uint8_t flags = b.flags;
  // The spell-cast flag alone must not hold a trail made during a cast. Any other flag, such as
  // pause, still stops fading and sampling below, while draw() goes on showing the trail as it
  // stands.
  if (b.cut_in != 0 || runs_in_freeze != 0) flags = static_cast<std::uint8_t>(flags & ~kFlagSpellCast);
  if (flags == 0) {
    // With 16 points each update takes 16 off, so a sample stored at 256 is dark after 16 updates.
    // The lower bound of 1 avoids a division by zero.
    const std::int32_t fade = 256 / std::max<std::int32_t>(point_count, 1);
    int lit = 0;
    for (std::int32_t& v : brightness) {
      v = std::max(v - fade, 0);
      if (v > 0) ++lit;
    }
    if (stop != 0 && lit == 0) {
      delete this;
      return;
    }
    // Once stopped, source must not be read: the spark has gone back to the pool and its slot may
    // serve another shot.
    if (stop == 0 && b.state == kStateFight && source != nullptr) {
      points[head] = {source->x, source->y, source->z, source->position_w};
      brightness[head] = 256;
      // Moves on after writing, so the newest sample sits at head + 1. The first two samples go to
      // slots 0 and 31, leaving head at 30.
      head = head == 0 ? kLineTrailRing - 1 : static_cast<std::uint8_t>(head - 1);
    }
  }
  draw();
}

void LineTrail::draw() const {
  DrawList* list = g().scene_list;
  if (list == nullptr || list->ot == nullptr) return;
  // Room for the whole trail is checked up front; when it is lacking, nothing is drawn this frame.
  if (!scene_list_has_room(list, std::int32_t{point_count} * 32)) return;
  scene_charge(4);
  const ViewGlobals& view = view_globals();
  const std::int32_t lift = wrap_add(16 * kFx12One, std::max(16 * battle_sin(view.pitch), 0));
  const auto project = [&](int slot) {
    const Vec4& p = points[static_cast<std::size_t>(slot)];
    return project_view_at(sra(wrap_sub(p[0], view.frame_eye.x), 12),
                           sra(wrap_sub(wrap_sub(p[1], lift), view.frame_eye.y), 12),
                           sra(wrap_sub(p[2], view.frame_eye.z), 12));
  };
  // Walks from newest to oldest; the mask wraps the index because the ring size is a power of two.
  // The first pair starts at the slot due to be overwritten, which is long dark, so it is skipped
  // and 16 lit points give 15 lines.
  for (int i = 0; i < point_count; ++i) {
    const int a = (head + i) & (kLineTrailRing - 1);
    const int c = (head + i + 1) & (kLineTrailRing - 1);
    const std::int32_t lit_a = brightness[static_cast<std::size_t>(a)];
    const std::int32_t lit_c = brightness[static_cast<std::size_t>(c)];
    if (lit_a == 0 || lit_c == 0) continue;
    const ViewProjection pa = project(a);
    const ViewProjection pc = project(c);
    // Average depth of the two ends divided by 32: two ends at 3200 give index 100 and slot 1458.
    // Segments too near or too far are dropped, which keeps the slot between 17 and 1551.
    const std::int32_t index = (pa.z + pc.z) / 64;
    if (index < 7 || index > 1541) continue;
    psyq::GpuPacket* line = scene_packet(4);
    if (line == nullptr) return;
    std::uint32_t* words = psyq::packet_words(line);
    // A semi-transparent shaded line: command and first colour, first point, second colour, second
    // point. Masking the colour protects the command byte, and masking x keeps a negative value
    // out of y's half of the word.
    words[0] = 0x52000000u | (scale_colour(colour, lit_a) & 0xFFFFFFu);
    words[1] = (static_cast<std::uint32_t>(pa.x) & 0xFFFFu) | (static_cast<std::uint32_t>(pa.y) << 16);
    words[2] = scale_colour(colour, lit_c) & 0xFFFFFFu;
    words[3] = (static_cast<std::uint32_t>(pc.x) & 0xFFFFu) | (static_cast<std::uint32_t>(pc.y) << 16);
    scene_link(line, 1558 - index);
    // The line command carries no blend mode of its own, so a mode packet goes into the same slot;
    // 32 >> 5 selects mode 1.
    if (!scene_mode_packet(blend_mode >> 5, 1558 - index)) return;
    scene_charge(32);
  }
}

// ---- Sparks and the handler ----

LineTrail* reflection_trail_of(const Shot* shot) { return reflection_spark_trails.find(shot); }

void reflection_spark_step(Shot* s) {
  if ((g().flags & kFlagPaused) != 0) return;
  LineTrail* trail = reflection_spark_trails.find(s);
  // True on the spark's first step, and again if its trail was deleted early. The trail is not
  // owned by the spark: it ends itself through update().
  if (trail == nullptr) {
    trail = new LineTrail(s);
    reflection_spark_trails.bind(s, trail);
  }
  s->x = wrap_add(s->param0, wrap_mul(battle_cos(s->work0), s->work1));
  s->z = wrap_add(s->param2, wrap_mul(battle_sin(s->work0), s->work1));
  s->y = s->param1;
  // 40 of 4096 per tick, so a spark covers a little over half a turn in its life.
  s->work0 = wrap_add(s->work0, 40 * battle_ticks());
  s->param1 = wrap_sub(s->param1, wrap_mul(4 * kFx12One, battle_ticks()));
  s->work2 = wrap_add(s->work2, battle_ticks());
  if (s->work2 > kSparkAge) {
    // The trail is stopped and the map entry dropped before the release, because both refer to a
    // shot that the pool may hand out again.
    trail->stop = 1;
    reflection_trail_erase(s);
    shot_release(s);
  }
}

void reflection(SpellCast* cast) {
  if (const Unit* t = cast->target; t != nullptr) {
    cast->aim_point[0] = t->x;
    cast->aim_point[1] = t->y;
    cast->aim_point[2] = t->z;
  }
  // Drawn before the hold check, so the towers stay visible while the handler is held. They
  // therefore show the turn and tint set on the previous frame.
  if (cast->phase == 2 || cast->phase == 3) draw_towers(cast);
  if (spell_handler_holds(cast)) return;
  reflection_phase(cast);
}

}  // namespace kv::game::battle::spell_handlers
