// The battle's 160-shot pool and its spawners.
#include "game/battle/effects/shot_pool.h"

#include <array>
#include <cstdlib>
#include <memory>

#include "game/battle/core/battle_globals.h"
#include "game/battle/scene/camera.h"
#include "game/battle/scene/sprite_pool.h"
#include "runtime/base/wrap.h"

namespace kv::game::battle {

namespace {

using ShotArray = std::array<Shot, kShotPoolSize>;

/// The one pool of the battle; null outside a battle.
std::unique_ptr<ShotArray>& shot_store() {
  // The pointer starts null and is null again after shot_pool_destroy, so each function that
  // reaches a slot tests it first.
  static std::unique_ptr<ShotArray> p;
  return p;
}

/// The camera mode that orbits and keeps tracking its focus object.
constexpr std::uint16_t kCameraTrackObject = 12;
/// Ticks after which the camera drops a released shot as its follow data.
constexpr std::int16_t kFollowDropTicks = 20;
/// The aura shot: kind 1 with its lifetime in work0.
constexpr std::uint16_t kAuraKind = 1;
constexpr std::int32_t kAuraLong = 120;
constexpr std::int32_t kAuraShort = 60;
// The one bit of the low flag byte that does not hold up Shot::fade_out.
constexpr std::uint8_t kPauseCasting = 0x40;
constexpr std::uint8_t kStateFightOver = 3;

void set_point(Shot& s, const Vec4& point) {
  s.x = point[0];
  s.y = point[1];
  s.z = point[2];
}

// The work fields change meaning with the kind. Here work1 is the palette row, while
// Shot::fade_out treats work1 as a running fade counter, so a ring with a non-zero row must not be
// passed through that routine.
void set_ring(Shot& s, std::int32_t segments, std::int32_t width, std::int32_t height, std::int32_t growth,
              std::int32_t life, std::int32_t palette_row, std::int32_t variant, std::int32_t radius,
              std::int32_t aux) {
  s.work0 = segments;
  s.param0 = width;
  s.param1 = height;
  s.work2 = growth;
  s.work3 = life;
  s.work1 = palette_row;
  s.param2 = variant;
  s.work4 = radius;
  s.aux = static_cast<std::uint16_t>(aux);
}

Shot* spawn_with_callback(std::uint16_t kind, void (*callback)(Shot*)) {
  Shot* s = shot_spawn(kind);
  // Set after the spawn because shot_reset clears the callback on the way.
  if (s != nullptr) s->callback = callback;
  return s;
}

void share_from_anchor(std::size_t anchor, Collider* collider) {
  const auto& anchors = battle_globals().anchors;
  if (collider == nullptr || !anchors[anchor]) return;
  anchors[anchor]->share_sprite_set(collider);
}

}  // namespace

void shot_pool_create() {
  // The new array is built before the old one goes, so there is never a moment without one.
  std::unique_ptr<ShotArray> fresh = std::make_unique<ShotArray>();
  // The assignment deletes the previous array, so any Shot pointer kept from the earlier pool is
  // dangling from here on.
  shot_store() = std::move(fresh);
  // Rings of variant 2 write into the table, so a new battle has to read it afresh rather than
  // inherit the changed entry.
  ring_texture_table_reset();
}

void shot_pool_destroy() { shot_store().reset(); }

void shot_pool_update() {
  // A shot taken during the walk into a higher slot runs in this same frame.
  for (unsigned i = 0; i < kShotPoolSize; ++i) {
    Shot* s = shot_at(i);
    if (s == nullptr) return;
    // The kind is read when the walk reaches the slot. A shot released earlier in the walk is
    // skipped, and one spawned into a slot already passed waits a frame: slot 5 spawning into slot
    // 2 sees it run next frame, into slot 9 in this one.
    if (s->kind != 0) s->update();
  }
}

Shot* shot_at(unsigned index) {
  auto& p = shot_store();
  // The index is unsigned, so a negative argument arrives as a huge value and is rejected by the
  // same test.
  if (!p || index >= static_cast<unsigned>(kShotPoolSize)) return nullptr;
  return &(*p)[index];
}

// Slots are reused in place and each kind reads the work and param fields in its own way, so
// values left by the last user would be taken as parameters of the new kind.
void shot_reset(Shot& s) {
  s.reset_animation();
  s.blend = 0;
  s.tint_kind = 0;
  s.palette_override = 0;
  s.sprite_set = nullptr;
  s.tex_cache = nullptr;
  // 4096 is full size, as scales carry 12 fraction bits.
  s.scale_x = 4096;
  s.scale_y = 4096;
  s.facing = {};
  s.velocity = {};
  s.angle = 0;
  s.owner = nullptr;
  s.target = nullptr;
  s.aux2 = 0;
  s.run_mark = 0;
  s.param0 = s.param1 = s.param2 = 0;
  s.work0 = s.work1 = s.work2 = s.work3 = s.work4 = 0;
  s.trail = nullptr;
  s.trail_colour = 0;
  s.callback = nullptr;
  s.source = nullptr;
  s.last_hit = nullptr;
  s.offset = {};
  s.offset_time = 0;
  s.age = 0;
  s.reaction = 0;
  s.draw_list = battle_globals().scene_list;
}

Shot* shot_spawn(std::uint16_t kind) {
  auto& p = shot_store();
  if (!p) return nullptr;
  for (Shot& s : *p) {
    if (s.kind != 0) continue;
    shot_reset(s);
    // A non-zero kind is what marks the slot as taken. Spawning kind 0 would return a slot that
    // the next spawn hands out again.
    s.kind = kind;
    return &s;
  }
  return nullptr;
}

int free_shot_count() {
  auto& p = shot_store();
  if (!p) return 0;
  int n = 0;
  for (const Shot& s : *p) n += s.kind == 0 ? 1 : 0;
  return n;
}

void shot_release(Shot* shot) {
  if (shot == nullptr) return;
  // Only the kind is cleared. The other fields keep their values until shot_spawn resets the slot,
  // so searches must test the kind before trusting a target or callback.
  shot->kind = 0;
  Camera* camera = battle_globals().camera;
  if (camera == nullptr) return;
  camera->set_follow_timer(shot, kFollowDropTicks);
  // The slot may soon hold an unrelated shot, which the camera would then track through the same
  // pointer.
  if (camera->mode == kCameraTrackObject && camera->focus == shot) camera->clear_mode();
}

bool no_shot_of_kind(std::uint16_t kind) {
  auto& p = shot_store();
  if (!p) return true;
  for (const Shot& s : *p) {
    if (s.kind == kind) return false;
  }
  return true;
}

bool no_shot_33_with(void (*callback)(Shot*)) {
  auto& p = shot_store();
  if (!p) return true;
  for (const Shot& s : *p) {
    if (s.kind == 33 && s.callback == callback) return false;
  }
  return true;
}

Shot* shot_spawn_16(const Vec4& point, std::int32_t bands, std::int32_t segments, std::int32_t growth,
                    std::int32_t life, std::int32_t colour, std::int32_t radius, std::int32_t aux, std::int32_t aux2) {
  Shot* s = shot_spawn(16);
  if (s == nullptr) return nullptr;
  set_point(*s, point);
  s->work0 = bands;
  s->work1 = segments;
  s->work2 = growth;
  s->work3 = life;
  s->param0 = colour;
  s->work4 = radius;
  s->aux = static_cast<std::uint16_t>(aux);
  // Only the low 16 bits survive, read as signed: 40000 is stored as -25536.
  s->aux2 = static_cast<std::int16_t>(aux2);
  return s;
}

Shot* shot_spawn_17(const Vec4& point, std::int32_t segments, std::int32_t width, std::int32_t height,
                    std::int32_t growth, std::int32_t life, std::int32_t palette_row, std::int32_t variant,
                    std::int32_t radius, std::int32_t aux) {
  Shot* s = shot_spawn(17);
  if (s == nullptr) return nullptr;
  set_point(*s, point);
  set_ring(*s, segments, width, height, growth, life, palette_row, variant, radius, aux);
  return s;
}

Shot* shot_spawn_17_owned(BObj* source, std::int32_t segments, std::int32_t width, std::int32_t height,
                          std::int32_t growth, std::int32_t life, std::int32_t palette_row, std::int32_t variant,
                          std::int32_t radius, std::int32_t aux) {
  Shot* s = shot_spawn(17);
  if (s == nullptr) return nullptr;
  // The slot still holds the position of its last use, because shot_reset does not write it.
  s->source = source;
  set_ring(*s, segments, width, height, growth, life, palette_row, variant, radius, aux);
  return s;
}

Shot* shot_spawn_50(const Vec4& point, const Vec4& end, std::int32_t palette_row, std::int32_t length,
                    std::int32_t half_width, std::int32_t speed, std::int32_t acceleration, std::int32_t aux) {
  Shot* s = shot_spawn(50);
  if (s == nullptr) return nullptr;
  set_point(*s, point);
  // The start point is the shot's own position, so the end point travels in the three param
  // fields; the fourth component of both vectors is ignored.
  s->param0 = end[0];
  s->param1 = end[1];
  s->param2 = end[2];
  s->work1 = palette_row;
  s->work4 = length;
  s->work2 = half_width;
  s->work3 = speed;
  s->work0 = acceleration;
  s->aux = static_cast<std::uint16_t>(aux);
  return s;
}

Shot* shot_spawn_33(void (*callback)(Shot*)) { return spawn_with_callback(33, callback); }
Shot* shot_spawn_51(void (*callback)(Shot*)) { return spawn_with_callback(51, callback); }

void anchor_share_sprite_set(Collider* collider) { share_from_anchor(0, collider); }
// The 3 in the name counts from one, hence index 2.
void anchor3_share_sprite_set(Collider* collider) { share_from_anchor(2, collider); }

Sprite* sprite_spawn_simple(const BObj* owner, std::int32_t kind) { return sprite_spawn(kind, 0, owner, nullptr); }
Sprite* sprite_spawn_sub(const BObj* owner, std::int32_t kind, std::int32_t sub_kind) {
  return sprite_spawn(kind, sub_kind, owner, nullptr);
}

void keep_aura_shot(Unit* unit) {
  if (unit == nullptr || unit->flag_test(0, 0x1000000)) return;
  if (auto& p = shot_store()) {
    for (Shot& s : *p) {
      if (s.kind == kAuraKind && s.target == unit) {
        // A refresh sets 120 whatever the unit's flags say, so an aura started at 60 is raised to
        // 120 by a second call while it is still alive. Searching before spawning keeps this
        // routine from giving a unit a second aura.
        s.work0 = kAuraLong;
        return;
      }
    }
  }
  Shot* s = shot_spawn(kAuraKind);
  if (s == nullptr) return;
  s->target = unit;
  s->work0 = unit->flag_test(0, 0x800000) ? kAuraShort : kAuraLong;
}

// The qualifier is needed: inside the member the plain name finds the member itself, which takes
// no argument.
void PartyUnit::keep_aura_shot() { battle::keep_aura_shot(this); }

// ---- Shot methods ----

void Shot::update() { shot_behaviour_dispatch(*this); }

// dx and dy are whole units, dx forward along the unit's facing and dy upward, since y grows
// downward. dz is added unscaled and so must already carry 12 fraction bits. With dx 32 and dy 96,
// a unit facing left gives x - 131072 and y - 393216. A null unit leaves the shot where it is.
Shot* Shot::place_at_unit(const BObj* unit, std::int32_t dx, std::int32_t dy, std::int32_t dz) {
  if (unit == nullptr) return this;
  const std::int32_t mirrored = unit->facing[0] < 0 ? -dx : dx;
  x = runtime::wrap_add(unit->x, runtime::wrap_mul(mirrored, 4096));
  y = runtime::wrap_add(unit->y, runtime::wrap_mul(-dy, 4096));
  z = runtime::wrap_add(unit->z, dz);
  facing[0] = unit->facing[0];
  return this;
}

// work1 is the fade counter, with 0 meaning not fading. At one tick a frame the grey goes from 124
// at counter 1 down to 32 at counter 24; the step to 25 frees the shot, and only that frame
// returns 1.
std::int32_t Shot::fade_out() {
  const auto& g = battle_globals();
  // Once the fight is over, shots that are not yet fading are started here without their own kind
  // asking for it.
  if (g.state >= kStateFightOver && work1 == 0) work1 = 1;
  if (work1 == 0) return 0;
  // Flags of 0x40 let the fade go on, while 0x41 holds it with its counter unchanged.
  if ((g.flags & ~kPauseCasting & 0xFF) != 0) return 0;
  tint_kind = 2;
  tint[0] = static_cast<std::uint8_t>(128 - 4 * work1);
  work1 = runtime::wrap_add(work1, g.ticks);
  if (work1 <= kShotFadeEnd) return 0;
  shot_release(this);
  return 1;
}

std::int16_t Shot::draw_with_shadow(std::int32_t k, std::uint32_t shadow) {
  project();
  const std::int16_t r = draw_sprite(battle_globals().flags);
  // Half the side of the shadow square: a frame 32 wide with k 4 gives 128. The absolute value
  // keeps it positive whichever frame edge is larger.
  const std::int32_t e = runtime::wrap_mul(k, std::abs(frame_right - frame_left));
  draw_shadow(-e, e, -e, e, shadow);
  return r;
}

std::int16_t BObj::draw_with_floor_shadow(std::int32_t k, std::uint32_t shadow) {
  project();
  const std::int16_t r = draw_sprite(battle_globals().flags);
  const std::int32_t h = floor_below().raw;
  // The shadow shrinks with height. Positions have 12 fraction bits, so dividing by 65536 takes
  // off 1 for every 16 units above the floor: a base of 128 at 480 units up becomes 98.
  std::int32_t e =
      runtime::wrap_sub(runtime::wrap_mul(k, std::abs(frame_right - frame_left)), runtime::wrap_sub(h, y) / 65536);
  // Without the lower limit a high object would get a shadow of negative size.
  if (e < 16) e = 16;
  draw_shadow(-e, e, -e, e, shadow);
  return r;
}

}  // namespace kv::game::battle
