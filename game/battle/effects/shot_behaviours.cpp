// Shot behaviours: the per-frame dispatch of the pooled shots and the kinds it runs itself (aura, blade, dome,
// ring, callbacks, debris, beam).
#include "game/battle/effects/shot_behaviours.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/core/battle_objects.h"
#include "game/battle/core/frame_director.h"
#include "game/battle/core/globals_reads.h"
#include "game/battle/effects/attack_shot.h"
#include "game/battle/effects/effect_draw.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/effects/unit_draw.h"
#include "game/battle/members/party_classes.h"
#include "game/battle/scene/model_render.h"
#include "game/battle/scene/sprite_draw.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/sound/battle_sound.h"
#include "game/battle/spells/spell_shots.h"
#include "game/battle/units/damage.h"
#include "game/battle/units/movement.h"
#include "game/battle/units/unit_base.h"
#include "game/battle/units/unit_shorthand.h"
#include "game/title/window.h"
#include "psyq/frame_buffers.h"
#include "psyq/gpu_library.h"
#include "psyq/gte_library.h"
#include "runtime/base/log.h"
#include "runtime/base/wrap.h"

namespace kv::game::battle {

namespace {

using runtime::sra;
using runtime::wrap_add;
using runtime::wrap_mul;
using runtime::wrap_sub;

constexpr std::uint8_t kPauseHitStop = 0x08;  // the hit-stop bit of the pause flags

/// The freeze rule of the dome, the ring and the beam: a spell cast holds them only when the freeze switch is
/// on; any other pause flag holds them always.
bool frozen(bool freeze_switch) {
  // With only the spell-cast flag set the result follows the switch; with the pause or hit-stop
  // bit also set it is true whatever the switch says.
  const std::uint8_t f = battle_globals().flags;
  return (freeze_switch && (f & kFlagSpellCast) != 0) || (f & ~kFlagSpellCast & 0xFF) != 0;
}
/// The fight is decided and its end countdown is at most `limit`.
bool fight_ending(std::int32_t limit) {
  // Both conditions are needed, since the countdown has a meaning here only once the state has
  // moved past the fight.
  return battle_globals().state > kStateFight && battle_globals().end_timer <= limit;
}
// Anchors are numbered from 1, so 3 reads index 2 and n must be at least 1. A missing anchor
// leaves the shot's sprite set as it was.
void share_anchor_set(int n, Shot& s) {
  const auto& a = battle_globals().anchors[static_cast<std::size_t>(n - 1)];
  if (a) a->share_sprite_set(&s);
}

// ---- Ring texture table ----

struct RingTable {
  std::array<RingTexture, 8> entries{};
  bool loaded = false;
};
// The table is shared by all ring shots. Entry 2 is rewritten while drawing, so it is not a
// constant copy of the image data.
RingTable& ring_table() {
  static RingTable table;
  return table;
}
void load_ring_table() {
  RingTable& t = ring_table();
  // The image is read once, and later calls return here. A reload would also overwrite the entry
  // that ring_draw measures.
  if (t.loaded) return;
  for (std::uint32_t e = 0; e < 8; ++e) {
    // Each entry is four 16-bit words, 8 bytes: word 3 of entry 2 is read at offset 22.
    for (std::uint32_t w = 0; w < 4; ++w) t.entries[e][w] = battle_image_u16(kRingTextureTable + 8 * e + 2 * w);
  }
  t.loaded = true;
}

// ---- Kind 1: aura around a member ----

void aura_place(Shot& s, const Unit& u, std::int32_t angle) {
  // The aura follows an ellipse that is wider in x than in z for equal half sizes: a half width of
  // 10 gives a radius of 36, a half depth of 10 gives 20. The cosine has 4096 as one, so its
  // product with the radius is already a position offset.
  const std::int32_t rx = 2 * u.half_width + 16;
  const std::int32_t rz = 2 * u.half_depth;
  s.x = wrap_add(u.x, wrap_mul(battle_cos(angle), rx));
  // Subtracting raises the aura, by four units for each unit of height.
  s.y = wrap_sub(u.y, wrap_mul(u.height, 1 << 14));
  s.z = wrap_add(u.z, wrap_mul(battle_sin(angle), rz));
}

// work0 is the time left and work1 the angle. The status bit is set again on each running frame
// and cleared in the ending path, so a shot released elsewhere would leave it set.
void aura_step(Shot& s) {
  share_anchor_set(3, s);
  s.anim = 18;
  Unit* u = s.target;
  if (u == nullptr) {
    shot_release(&s);
    return;
  }
  if (s.work0 > 0 && !unit_is_out(u)) {
    if (u->stats != nullptr)
      u->stats->set_u8(kStatsStatus, static_cast<std::uint8_t>(u->stats->u8(kStatsStatus) | 0x40));
    // Four draws: at the angle, twice a third of a turn on, and at two thirds.
    aura_place(s, *u, s.work1);
    for (int k = 1; k <= 2; ++k) {
      s.project();
      s.draw_sprite(0);
      aura_place(s, *u, s.work1 + 1365 * k);
      s.project();
      s.draw_sprite(0);
    }
    // Hit stop freezes the rotation, while the other flags let it turn on.
    if ((g().flags & kPauseHitStop) != 0) return;
    // This is ten degrees a tick. Multiplying before dividing keeps the fraction: two ticks give
    // 227 angle units, where two separate ticks would give 226.
    s.work1 = (s.work1 + wrap_mul(battle_ticks(), 40960) / 360) & 0xFFF;
    s.angle = static_cast<std::int16_t>(s.work1);
    // The time left runs down only when no flag is set, so a pause or a spell cast does not use up
    // the effect.
    if (g().flags == 0) s.work0 = wrap_sub(s.work0, battle_ticks());
    return;
  }
  if (u->stats != nullptr) {
    u->stats->set_u8(kStatsStatus, static_cast<std::uint8_t>(u->stats->u8(kStatsStatus) & ~0x40));
  }
  // When the aura ends on a party member, its talking value is cleared too.
  if (u->is_enemy == 0) {
    if (auto* member = dynamic_cast<PartyUnit*>(u)) member->talking = 0;
  }
  shot_release(&s);
}

// ---- Kind 2: blade that flies out and back ----

// A blade that came home or ended with the fight lowers its thrower's attack counter and, for an enemy, its action
// counter B (neither below 0). The thrower holds its throwing pose while counter B is not 0, so a blade that left
// it set would freeze the thrower in that pose for the rest of the fight.
void blade_end(Shot& s) {
  // The owner can be null, in which case only the slot is released.
  if (s.owner != nullptr) {
    s.owner->attack_count = std::max(0, s.owner->attack_count - 1);
    if (auto* thrower = dynamic_cast<EnemyUnit*>(s.owner)) {
      thrower->action_counter_b = std::max(0, thrower->action_counter_b - 1);
    }
  }
  shot_release(&s);
}

// The blade flies out while work0 lasts, then slows for 24 ticks of work1, then steers home. work2
// tracks contact: 0 is clear, 1 is armed for the return and 2 is touching the unit in last_hit.
void blade_step(Shot& s) {
  s.anim = 7;
  s.half_depth = 16;
  s.project();
  s.draw_sprite(g().flags);
  const std::int32_t w = 4 * frame_width(s);
  s.draw_shadow(-w, w, -w, w, kNoShadowColour);
  if (battle_paused()) return;
  Unit* o = s.owner;
  if (o == nullptr) {  // a blade whose thrower is gone has no home to fly back to
    shot_release(&s);
    return;
  }
  // Home is recomputed each frame from the thrower's position, so the blade follows a thrower who
  // moves. It lies two units up for each unit of height.
  const Vec4 home{o->x, wrap_sub(o->y, wrap_mul(o->height, 1 << 13)), o->z, 0};
  if (fight_ending(15)) {
    blade_end(s);
    return;
  }
  const std::int32_t t = battle_ticks();
  // The outward budget falls by 24 a tick, so 240 lasts ten ticks.
  if (s.work0 > 0) {
    s.work0 = wrap_sub(s.work0, wrap_mul(24, t));
  } else {
    if (s.work1 <= 23) {
      s.work1 = wrap_add(s.work1, t);
      // The params are a deceleration per tick, taken off each axis until the blade turns over to
      // steering.
      s.velocity[0] = wrap_sub(s.velocity[0], wrap_mul(s.param0, t));
      s.velocity[1] = wrap_sub(s.velocity[1], wrap_mul(s.param1, t));
      s.velocity[2] = wrap_sub(s.velocity[2], wrap_mul(s.param2, t));
    } else {
      // The return flight starts with the hit record cleared, so a unit struck on the way out can
      // be struck again.
      if (s.work2 == 0) {
        s.hit_landed = 0;
        s.work2 = 1;
        s.last_hit = nullptr;
      }
      Vec4 v{};
      step_toward(v, position_w_of(s), home, runtime::Whole{24});
      s.velocity = {v[0], v[1], v[2]};
    }
    // The radius of 25 units a tick is just above the homing step of 24, so the blade cannot jump
    // over its home. Testing before the move ends it without another hit test.
    if (s.near_point(home, runtime::Whole{25} * t)) {
      blade_end(s);
      return;
    }
  }
  s.move_by(s.velocity);
  // The blade spins a sixteenth of a turn per tick, in a direction set by the sign of its x
  // velocity.
  s.angle = static_cast<std::int16_t>(s.velocity[0] >= 0 ? s.angle - 256 * t : s.angle + 256 * t);

  std::array<Unit*, 8> units{};
  std::array<Vec4, 8> points{};
  const std::int32_t n = s.overlap_units(units.data(), points.data(), 1);
  // Leaving contact forgets the last unit, which lets a later touch of the same unit count as a
  // new hit.
  if (n <= 0) {
    s.work2 = 0;
    s.last_hit = nullptr;
    return;
  }
  Unit* u = units[0];
  if (s.work2 == 2 && s.last_hit == u) return;  // still touching the unit it hit
  s.last_hit = u;
  s.work2 = 2;
  // The push follows the blade's flight: the thrower faces along it for the hit.
  const auto facing = o->facing;
  // The facing is only borrowed: it is restored straight after the damage call, before any return.
  // An early return added in between would leave the thrower turned.
  o->facing = s.velocity;
  // The shift and mask move the sign bit of the x velocity to 0x800: a velocity of -4096 gives
  // 0x800, half a turn, and a positive one gives 0.
  const bool hit = apply_damage(o, n, units.data(), points.data(), 256, sra(s.velocity[0], 20) & 0x800, 0);
  o->facing = facing;
  if (hit) {
    // A landed hit uses up the outward flight and the slowing phase together, so the next frame
    // steers straight home.
    s.work0 = 0;
    s.work1 = 24;
  }
}

// ---- Kind 16: dome ----

void dome_step(Shot& s) {
  // The tint pushed here must be popped after the drawing, and no return may come between the two.
  push_scene_tint(128, 128, 128);
  set_light_direction({0, 0, 0});
  // The rings are drawn around the owner, so the dome moves with it.
  s.project_owner();
  draw_effect_rings(s.work0, s.work1, s.work4, static_cast<std::uint32_t>(s.param0), wrap_mul(4, s.work3), 1, 2,
                    s.aux2);
  pop_scene_tint();
  // The drawing is already done, so a frozen dome stays on screen while its growth and time stand
  // still.
  if (frozen(s.aux != 0)) return;
  s.work4 = wrap_add(s.work4, s.work2);  // per frame, whatever the ticks
  // The time left counts ticks, and the shot is released in the frame it reaches 0.
  s.work3 = wrap_sub(s.work3, battle_ticks());
  if (s.work3 <= 0) shot_release(&s);
}

// ---- Kind 17: ring on the ground ----

constexpr std::int32_t kRingQuadBytes = 40;
// The limit keeps the entry positive: a depth of 12231 gives 1559 - 1528 = 31, and a depth of 0
// gives 1559.
constexpr std::int32_t kRingMaxDepth = 12231;
constexpr std::int32_t kRingOtBase = 1559;

std::uint32_t sxy_word(std::int32_t sxy) { return static_cast<std::uint32_t>(sxy); }
// A textured packet word holds the texture coordinates in its low half and the palette or texture
// page in its high half.
std::uint32_t uv_high_word(std::uint16_t uv, std::uint16_t high) {
  return static_cast<std::uint32_t>(uv) | (static_cast<std::uint32_t>(high) << 16);
}
bool x_on_screen(std::int32_t sxy) {
  // A projected point is packed with x in the low half and y in the high half. Both are signed, so
  // the casts are needed for points left of or above the screen.
  const auto sx = static_cast<std::int16_t>(sxy & 0xFFFF);
  return sx >= -40 && sx <= 379;
}
bool y_on_screen(std::int32_t sxy) {
  const auto sy = static_cast<std::int16_t>(static_cast<std::uint32_t>(sxy) >> 16);
  return sy >= -60 && sy <= 239;
}

/// Links one ring quad; false when the packet pool is spent (the ring stops for this frame).
bool link_ring_quad(DrawList* list, std::int32_t entry, std::uint32_t colour, const std::array<std::int32_t, 4>& sxy,
                    const RingTexture& uv, std::uint16_t palette, std::uint16_t tpage) {
  if (list == nullptr || list->ot == nullptr || list->pool_slot < 0) return false;
  auto* p = static_cast<psyq::GpuPacketOf<9>*>(psyq::packet_alloc(list->pool_slot, 56));
  if (p == nullptr) return false;
  p->head.count = 9;
  // The texture entries go in as 2, 3, 0, 1, which puts an entry's second pair on the inner edge
  // and its first pair on the outer edge. The colour is masked so it cannot disturb the command
  // code in the top byte.
  p->words = {0x2E000000u | (colour & 0xFFFFFFu),
              sxy_word(sxy[0]),
              uv_high_word(uv[2], palette),
              sxy_word(sxy[1]),
              uv_high_word(uv[3], tpage),
              sxy_word(sxy[2]),
              uv_high_word(uv[0], 0),
              sxy_word(sxy[3]),
              uv_high_word(uv[1], 0)};
  const int at = ot_entry_bounded(entry, kModelOtEntries);
  psyq::GpuPacket* slot = list->ot + at;
  // The packet goes in at the head of its entry, so the old link must be copied before it is
  // replaced. Within one entry, a packet linked later is drawn earlier.
  p->head.next = slot->next;
  slot->next = &p->head;
  // Only packets of the scene list count toward the scene's byte total.
  if (list == battle_globals().scene_list) scene_packet_bytes() += kRingQuadBytes;
  return true;
}

psyq::ShortVector ring_corner(std::int32_t angle, std::int32_t r, std::int32_t h) {
  // The height is negated because y grows downward. The caller gives it to the outer corners
  // alone, so a positive height makes the ring rise outward.
  return {static_cast<std::int16_t>(sra(wrap_mul(battle_cos(angle), r), 12)), static_cast<std::int16_t>(-h),
          static_cast<std::int16_t>(sra(wrap_mul(battle_sin(angle), r), 12)), 0};
}

void ring_draw(Shot& s, std::int32_t& v) {
  // v chooses the texture: 2 takes the shot's current sprite frame, 4 to 7 step through four table
  // entries, and other values use one fixed entry. It is passed by reference so the caller sees
  // the stepped value.
  RingTable& table = ring_table();
  std::uint16_t palette = 0;
  std::uint16_t tpage = 0;
  if (v == 2) {
    const std::uint32_t hold = s.aux != 0 ? (g().flags & 0x0C) : g().flags;
    // The sprite is drawn to have its frame measured, and last_frame_rect must be read before
    // another sprite is drawn.
    s.draw_sprite(0x9800u | hold);
    const FrameRect& r = last_frame_rect();
    if (r.v1 == r.v0) return;  // nothing measured: no ring this frame
    const auto uv = [](std::int32_t u, std::int32_t w) {
      return static_cast<std::uint16_t>((u & 0xFF) | ((w & 0xFF) << 8));
    };
    // The corners are stored top pair first, the same word order that link_ring_quad reads.
    table.entries[2] = {uv(r.u0, r.v0), uv(r.u1, r.v0), uv(r.u0, r.v1), uv(r.u1, r.v1)};
    palette = static_cast<std::uint16_t>(r.palette);
    tpage = static_cast<std::uint16_t>(r.tpage);
  } else {
    palette = static_cast<std::uint16_t>(0x7D40 + s.work1);
    tpage = v <= 3 ? 47 : 63;
  }
  DrawList* list = s.draw_list;
  const std::int32_t n = s.work0;
  // Returning for a count of 0 or less also protects the divisions by n below.
  if (n <= 0 || !scene_list_has_room(list, wrap_mul(n, kRingQuadBytes))) return;
  // The ring dims in its last 32 ticks: 16 ticks left scale the grey by 64, 8 ticks by 32.
  const std::uint32_t colour = s.work3 < 32 ? scale_colour(0x808080u, wrap_mul(4, s.work3)) : 0x808080u;
  for (std::int32_t i = 1; i <= n; ++i) {
    // Each segment takes the next of entries 4 to 7 and wraps: starting from 5, the segments use
    // 6, 7, 4, 5. Storing the value in param2 carries the cycle into the next frame.
    if (v > 3) {
      v = v + 1 > 7 ? 4 : v + 1;
      s.param2 = v;
    }
    // With 8 segments the first runs from 0 to 512 past the start angle. Multiplying before
    // dividing makes the last segment end exactly one turn on.
    const std::int32_t a = s.aux2 + ((i - 1) << 12) / n;
    const std::int32_t b = s.aux2 + (i << 12) / n;
    const std::int32_t r = s.work4;
    const std::int32_t big = wrap_add(r, s.param0);
    const std::int32_t h = s.param1;
    std::array<std::int32_t, 4> sxy{};
    std::int32_t cue = 0, flag = 0;
    const std::uint16_t otz =
        psyq::gte_project_quad_ot(ring_corner(a, r, 0), ring_corner(b, r, 0), ring_corner(a, big, h),
                                  ring_corner(b, big, h), sxy[0], sxy[1], sxy[2], sxy[3], cue, flag);
    const bool x_in = std::any_of(sxy.begin(), sxy.end(), x_on_screen);
    const bool y_in = std::any_of(sxy.begin(), sxy.end(), y_on_screen);
    // A segment that is out of view or too deep is skipped alone, while a spent packet pool below
    // stops the loop.
    if (!x_in || !y_in || otz > kRingMaxDepth) continue;
    if (!link_ring_quad(list, kRingOtBase - otz / 8, colour, sxy, table.entries[static_cast<std::size_t>(v & 7)],
                        palette, tpage)) {
      break;
    }
  }
}

void ring_step(Shot& s) {
  load_ring_table();
  // A ring with a source is moved onto it each frame, so the sideways drift added below lasts only
  // for a ring without one.
  if (s.source != nullptr) {
    s.x = s.source->x;
    s.y = s.source->y;
    s.z = s.source->z;
  }
  // This kind uses velocity as separate settings and not as a vector: the third value is the tilt,
  // the second the drift in x and the first the spin.
  psyq::LongVector angles{s.velocity[2], 0, 0};
  set_model_transform(long_of(s), angles, {4096, 4096, 4096});
  std::int32_t v = s.param2;
  ring_draw(s, v);
  if ((s.aux == 1 && (g().flags & kFlagSpellCast) != 0) || (g().flags & ~kFlagSpellCast & 0xFF) != 0) return;
  const std::int32_t t = battle_ticks();
  s.x = wrap_add(s.x, wrap_mul(s.velocity[1], t));
  s.aux2 = static_cast<std::int16_t>((s.aux2 + wrap_mul(s.velocity[0] & 0xFFFF, t)) & 0xFFF);
  // Growth is per frame when aux is 0 and half of work2 per tick otherwise. The two agree at two
  // ticks a frame: a work2 of 10 gives 10 both ways.
  s.work4 = wrap_add(s.work4, s.aux != 0 ? wrap_mul(s.work2, t) / 2 : s.work2);
  s.work3 = wrap_sub(s.work3, t);
  // A ring textured from the sprite also ends early, once the decided fight has 23 or less on its
  // countdown.
  if (s.work3 <= 0 || (v == 2 && fight_ending(23))) shot_release(&s);
}

// ---- Kind 44: debris piece ----

constexpr std::int32_t kBreakableType = 127;

void debris_burst(Shot& s) {
  // The last argument is 5 for variant 2 and 4 for the others.
  sprite_scatter(long_of(s), {0x40000, 0x20000, 0x20000}, 2, 2, 1, 4096, 4 + (s.work2 == 2 ? 1 : 0));
  shot_release(&s);
}

void debris_step(Shot& s) {
  s.depth_bias = 2;
  s.half_depth = 14;
  // work2 chooses the variant, which sets the sprite set, the animation and the attribute passed
  // to the damage call. An unlisted variant keeps its current sprite and an attribute of 0.
  std::uint32_t attribute = 0;
  switch (s.work2) {
    case 0:
      share_anchor_set(3, s);
      s.anim = 54;
      attribute = 32;
      break;
    case 1:
      share_anchor_set(3, s);
      s.anim = 56;
      break;
    case 2:
      share_anchor_set(1, s);
      s.anim = 10;
      attribute = 4;
      break;
    default:
      break;
  }
  s.project();
  s.draw_sprite(g().flags);
  if (battle_paused()) return;
  s.move_by(s.velocity);
  if (s.work0 > 32) shot_release(&s);  // the rest of this frame still runs: the piece can still hit
  // Past 24 ticks the piece darkens by 12 a tick: at 30 the tint is 128 - 72 = 56.
  if (s.work0 > 24) {
    s.tint_kind = 2;
    s.tint[0] = static_cast<std::uint8_t>(128 - 12 * (s.work0 - 24));
  }
  s.work0 = wrap_add(s.work0, battle_ticks());
  s.angle = static_cast<std::int16_t>(s.angle + 113 * battle_ticks());

  // A piece resolves one contact at most, and without an owner it can only fly and expire.
  if (s.hit_landed != 0 || s.owner == nullptr) return;
  std::array<Unit*, 8> units{};
  std::array<Vec4, 8> points{};
  // The last argument depends on the thrower's side, so enemies and party members test against
  // different units.
  const std::int32_t n = s.overlap_units(units.data(), points.data(), s.owner->is_enemy != 0 ? 1 : 0);
  if (n <= 0) return;
  s.hit_landed = 1;
  Unit* u = units[0];
  std::int32_t power = s.work2 == 0 ? 64 : 32;
  if (u->is_enemy != 0 && u->stats != nullptr && u->stats->s16(kStatsType) == kBreakableType) {
    // Variant 0 bypasses the damage call for this type: it writes the stats word and the pending
    // state directly, plays two sounds and bursts. Other variants go on to normal damage.
    if (s.work2 == 0) {
      u->pending_state = 1;
      u->stats->set_s32(kStatsHpBase + 8, 0);
      play_battle_se(51, {}, u, 0);
      play_battle_se(42, {}, u, 0);
      s.owner->hit_stop = 0;
      debris_burst(s);
      return;
    }
    power = 32;
  }
  const bool hit =
      apply_damage(s.owner, n, units.data(), points.data(), power, sra(s.velocity[0], 20) & 0x800, attribute);
  // The thrower's hit stop is cleared whatever the damage call left there, so debris does not hold
  // its thrower.
  s.owner->hit_stop = 0;
  // Contact without a hit removes the piece quietly; the scatter is kept for real hits.
  if (!hit) {
    shot_release(&s);
    return;
  }
  debris_burst(s);
}

// ---- Kind 50: beam ----

void beam_step(Shot& s) {
  s.project_owner();
  const Vec4 end{s.param0, s.param1, s.param2, 0};
  Vec4 d{};
  // The direction is taken anew each frame from the current position to the end point, with 4096
  // as one. Multiplying it by a whole number therefore gives a position offset.
  step_toward(d, position_w_of(s), end, runtime::Whole{1});
  s.velocity = {d[0], d[1], d[2]};
  const std::int32_t w = s.work2;
  const std::int32_t len = s.work4;
  const Vec4 p0{wrap_add(s.x, wrap_mul(w, d[1])), wrap_add(s.y, wrap_mul(w, d[0])), s.z, 0};
  const Vec4 p1{wrap_sub(s.x, wrap_mul(w, d[1])), wrap_sub(s.y, wrap_mul(w, d[0])), s.z, 0};
  // The far corners are the near ones moved len units along the beam, so the strip keeps its
  // width.
  const Vec4 p2{wrap_add(p0[0], wrap_mul(len, d[0])), wrap_add(p0[1], wrap_mul(len, d[1])),
                wrap_add(p0[2], wrap_mul(len, d[2])), 0};
  const Vec4 p3{wrap_add(p1[0], wrap_mul(len, d[0])), wrap_add(p1[1], wrap_mul(len, d[1])),
                wrap_add(p1[2], wrap_mul(len, d[2])), 0};
  const psyq::LongVector end_long{end[0], end[1], end[2]};
  // The beam dims over its last 256 units: 64 units from the end the grey is scaled by 64.
  const std::int32_t c = std::min(runtime::to_whole(point_distance(long_of(s), end_long)).value, 256);
  const std::uint32_t colour = scale_colour(0x808080u, c);
  draw_effect_mesh(EffectTexRect{1, 96, 7, 127}, std::array<Vec4, 4>{p0, p1, p2, p3},
                   static_cast<std::uint16_t>(0x7D40 + s.work1), 47, 1, colour | 0x2E000000u, 6);
  if (frozen(s.aux != 0)) return;
  // work3 is the speed with 12 fraction bits, so 8192 moves the beam two units for each unit of
  // direction.
  for (auto& c3 : s.velocity) c3 = sra(wrap_mul(c3, s.work3), 12);
  s.move_by(s.velocity);
  s.work3 = wrap_add(s.work3, wrap_mul(s.work0, battle_ticks()));
  // The speed has already been raised, so this asks whether the next step would reach the end.
  // With work3 8192, two ticks and work4 0, the beam ends within 16384, four units.
  if (std::abs(point_distance(long_of(s), end_long).raw) <= wrap_add(wrap_mul(s.work3, battle_ticks()), s.work4)) {
    s.x = end[0];
    s.y = end[1];
    s.z = end[2];
    shot_release(&s);
  }
}

/// Kinds this file does not run: the spell and item step, the thrown kinds, the stage kinds, else unknown.
void other_kind_step(Shot& s) {
  // The handlers are tried in order and the first to accept the shot ends the search. Reporting
  // must stay last, since it releases the shot.
  if (shot_behaviour_step(s)) return;
  if (s.update_thrown_or_blow() != 0) return;
  if (s.update_stage_kinds() != 0) return;
  s.report_unknown_kind();
}

}  // namespace

const std::array<RingTexture, 8>& ring_texture_table() {
  // Loading on demand lets a caller read the table before a ring has been drawn.
  load_ring_table();
  return ring_table().entries;
}

// Clearing the loaded mark makes the next use read the battle image again and discards the
// measured entry.
void ring_texture_table_reset() { ring_table() = RingTable{}; }

void shot_behaviour_dispatch(Shot& s) {
  // During a cut-in, kShotCallback shots run without needing the mark, while the other kinds,
  // kShotMoveCallback among them, need it. A shot held back here is neither moved nor drawn by
  // this dispatch.
  if (g().cut_in != 0) {
    if (s.kind == kShotCallback) {
      if (s.callback != nullptr) s.callback(&s);
      return;
    }
    if (s.run_mark != kShotRunMark) return;
  }
  switch (s.kind) {
    case kShotAura:
      aura_step(s);
      break;
    case kShotBlade:
      blade_step(s);
      break;
    case kShotDome:
      dome_step(s);
      break;
    case kShotRing:
      ring_step(s);
      break;
    case kShotDebris:
      debris_step(s);
      break;
    case kShotBeam:
      beam_step(s);
      break;
    case kAttackShotKind:
      attack_shot_update(s);
      break;
    case kShotCallback:
    case kShotMoveCallback:
      // A shot without a callback does nothing and keeps its slot.
      if (s.callback != nullptr) s.callback(&s);
      break;
    default:
      other_kind_step(s);
      break;
  }
}

void Shot::report_unknown_kind() {
  // The kind is part of the warning's key, so each unknown kind is reported once. Releasing the
  // shot keeps it from coming back here every frame.
  const std::string number = std::to_string(static_cast<unsigned>(kind));
  runtime::warn_once("battle-shot-" + number, "battle: Shot kind " + number + " not ported (removed)");
  shot_release(this);
}

void Shot::project_owner() {
  const ViewGlobals& view = view_globals();
  // Without an owner the shot's own position is used, so the transform is still valid.
  const BObj& from = owner != nullptr ? static_cast<const BObj&>(*owner) : static_cast<const BObj&>(*this);
  // 0x10000 is 16 units. It is subtracted from y, which places the origin above the owner's base
  // point.
  const std::int32_t lift = owner != nullptr ? 0x10000 : 0;
  const psyq::LongVector rel{sra(wrap_sub(from.x, view.frame_eye.x), 12),
                             sra(wrap_sub(wrap_sub(from.y, lift), view.frame_eye.y), 12),
                             sra(wrap_sub(from.z, view.frame_eye.z), 12)};
  psyq::LongVector out{};
  // The GTE adds its translation after rotating, so the offset from the eye has to be turned into
  // view space first.
  psyq::gte_rotate_long_vector(view.view_matrix, rel, out);
  // The matrix is copied so that setting the translation does not change the shared view.
  psyq::GteMatrix m = view.view_matrix;
  m.t = {out.x, out.y, out.z};
  psyq::gte_set_rotation(m);
  psyq::gte_set_translation(m);
}

}  // namespace kv::game::battle
