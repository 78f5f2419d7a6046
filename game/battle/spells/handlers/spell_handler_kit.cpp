// What every native spell handler shares: handler state cleared at battle start and end, frame guards, the
// camera-owner rule, radius collection and the cast lifetime bound.
#include "game/battle/spells/handlers/spell_handler_kit.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/effects/effect_tasks.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/scene/camera.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/spells/handlers/spell_handler_table.h"
#include "game/battle/units/member_status.h"
#include "game/battle/units/movement.h"
#include "runtime/base/log.h"
#include "runtime/base/wrap.h"
#include "runtime/host/rng.h"

namespace kv::game::battle {

namespace {

// The list is a function-local static, so it is built on the first call. A state at file scope in
// another source file can then register during static initialisation, whatever order the files are
// initialised in, and the list outlives such a state because its construction finishes first.
std::vector<SpellHandlerState*>& live_states() {
  static std::vector<SpellHandlerState*> states;
  return states;
}

psyq::LongVector flat(const Vec4& v) { return {v[0], v[1], v[2]}; }

}  // namespace

SpellHandlerState::SpellHandlerState() { live_states().push_back(this); }

SpellHandlerState::~SpellHandlerState() {
  auto& states = live_states();
  states.erase(std::remove(states.begin(), states.end(), this), states.end());
}

void spell_handler_states_clear() {
  // A copy: a state's clear may not add or remove states, but the list must not be walked while it changes.
  const std::vector<SpellHandlerState*> states = live_states();
  // The copy holds plain pointers, so a state's clear must not destroy a state that is still to be
  // visited.
  for (SpellHandlerState* s : states) s->clear();
}

std::size_t spell_handler_state_entries() {
  std::size_t n = 0;
  // States that keep the default entries(), such as a SpellResetHook, add 0 here.
  for (const SpellHandlerState* s : live_states()) n += s->entries();
  return n;
}

bool spell_handler_holds(SpellCast* cast) {
  // The pause test comes first, so wait_step is not called under the pause box and the cast's wait
  // does not advance. Hit-pause alone does not hold a handler here.
  if ((battle_globals().flags & kFlagPaused) != 0) return true;
  return cast->wait_step();
}

bool spell_owns_camera(const SpellCast* cast) {
  if (cast->slot == 0) return true;
  const SpellCast* first = spell_cast_in_slot(0);
  // An empty slot 0 gives false: a cast in slot 1 gets the camera only while a finished cast is
  // still in slot 0.
  return first != nullptr && first->done != 0;
}

// Any side other than 0 means the enemies. Entries of `out` from the returned count onwards keep
// their old contents, so callers must read only the first n.
std::int32_t spell_units_within(std::int32_t side, const Vec4& centre, std::int32_t radius, std::array<Unit*, 8>& out) {
  const BattleGlobals& g = battle_globals();
  std::int32_t n = 0;
  const auto take = [&](Unit* u) {
    if (u == nullptr || unit_is_out(u)) return;
    // The radius is compared with the raw distance, so it must be in that same scale. A unit
    // exactly at the radius is left out.
    if (flat_distance(psyq::LongVector{u->x, u->y, u->z}, flat(centre)).raw >= radius) return;
    out[static_cast<std::size_t>(n++)] = u;
  };
  if (side == 0) {
    for (Unit* u : g.party_units) take(u);
  } else {
    for (Unit* u : g.enemy_units) take(u);
  }
  return n;
}

bool spell_shot_frame_begin(Shot* shot) {
  const std::uint8_t flags = battle_globals().flags;
  // Projecting and drawing come before the flag test, so a held shot is still drawn every frame. A
  // callback must return on false, or the shot would move during a pause.
  shot->project();
  shot->draw_sprite(flags & 0x0C);
  return (flags & (kFlagPaused | kFlagFrozen)) == 0;
}

namespace {

// Whether the afterimage has a copy drawing with the set.
bool draws_with(const Afterimage& trail, const SpriteSet* set) {
  if (trail.images == nullptr) return false;
  // A length of 0 still checks the first copy, so a non-null `images` must hold at least one
  // element. spell_release_images uses the same bound and so reaches every copy tested here.
  for (std::size_t i = 0; i < std::max<std::size_t>(1, trail.length); ++i) {
    if (trail.images[i].sprite_set == set) return true;
  }
  return false;
}

}  // namespace

bool spell_afterimages_alive(const SpellCast* cast) {
  const SpriteSet* set = cast->anchor.sprite_set;
  if (set == nullptr) return false;
  // The task list mixes kinds of effect, so the dynamic_cast picks out the afterimages and passes
  // over the rest.
  for (Task* task : effect_tasks()) {
    if (const auto* trail = dynamic_cast<const Afterimage*>(task); trail != nullptr && draws_with(*trail, set)) {
      return true;
    }
  }
  return false;
}

void spell_release_images(const SpriteSet* set) {
  if (set == nullptr) return;
  for (unsigned i = 0; i < static_cast<unsigned>(kShotPoolSize); ++i) {
    if (Shot* s = shot_at(i); s != nullptr && s->sprite_set == set) s->sprite_set = nullptr;
  }
  for (int i = 0; i < kSpritePoolSize; ++i) {
    if (Sprite* s = sprite_at(i); s != nullptr && s->sprite_set == set) s->sprite_set = nullptr;
  }
  for (Task* task : effect_tasks()) {
    auto* trail = dynamic_cast<Afterimage*>(task);
    // draws_with also rejects a null `images`, which makes the indexing below valid.
    if (trail == nullptr || !draws_with(*trail, set)) continue;
    for (std::size_t i = 0; i < std::max<std::size_t>(1, trail->length); ++i) {
      if (trail->images[i].sprite_set == set) trail->images[i].sprite_set = nullptr;
    }
    // The task is only told to stop, not deleted, so the list being walked keeps its entries.
    trail->stop = 1;
  }
}

void spell_release_followers(const BObj* object) {
  for (int i = 0; i < kSpritePoolSize; ++i) {
    Sprite* s = sprite_at(i);
    // `object` is compared by address only and never read.
    if (s == nullptr || s->kind == 0 || s->data != object) continue;
    s->data = nullptr;
    s->follow = 0;
  }
}

bool spell_cast_over_bound(SpellCast* cast) {
  // Only frames the battle plays count: a cast waiting under the pause box has not run long.
  if ((battle_globals().flags & kFlagPaused) != 0) return false;
  // The count goes up before the test: calls 1 to 7200 return false and call 7201 ends the cast.
  // Hit-paused frames count too.
  if (++cast->handler_calls <= kSpellCastFrameBound) return false;
  const std::string row = std::to_string(cast->handler_row);
  std::string name = "?";
  // A row outside the table keeps the name "?", so the table is never indexed out of range.
  if (cast->handler_row >= 0 && cast->handler_row < kSpellHandlerRows) {
    name = std::string(spell_handler_table()[static_cast<std::size_t>(cast->handler_row)].name);
  }
  runtime::warn_once("battle-spell-bound-" + row, "battle: spell " + name + " (handler row " + row + ") still ran after " +
                                                       std::to_string(kSpellCastFrameBound) +
                                                       " frames; the cast is ended");
  cast->done = 1;
  cast->wait_frames = 0;
  return true;
}

std::int32_t spell_caster_magic(const SpellCast* cast) { return spell_unit_magic(cast->caster); }

void spell_camera_orbit(const Vec4& point, std::int32_t yaw, std::int32_t elevation, std::int32_t distance,
                        std::int32_t frames, std::int32_t speed, std::int32_t accel) {
  spell_camera_orbit_xyz({point[0], point[1], point[2]}, yaw, elevation, distance, frames, speed, accel);
}

void spell_camera_orbit_xyz(const std::array<std::int32_t, 3>& point, std::int32_t yaw, std::int32_t elevation,
                            std::int32_t distance, std::int32_t frames, std::int32_t speed, std::int32_t accel) {
  Camera* camera = battle_globals().camera;
  if (camera == nullptr) return;
  camera->orbit_point(point, yaw, elevation, distance, frames, speed, accel);
}

void spell_camera_clear_mode() {
  if (Camera* camera = battle_globals().camera; camera != nullptr) camera->clear_mode();
}

std::int32_t spell_unit_magic(const Unit* unit) {
  // The value is read as a signed 16-bit number, so callers can receive a negative one.
  return unit != nullptr && unit->stats != nullptr ? unit->stats->s16(kStatsSpellPowerNow) : 0;
}

Vec4 spell_body_centre(const Unit* unit) {
  // Smaller y is higher, hence the subtraction. A height of 10 takes 10 x 8192 = 81920 off y,
  // which is 20 whole units.
  return {unit->x, runtime::wrap_sub(unit->y, runtime::wrap_mul(unit->height, 2 * 4096)), unit->z, 0};
}

void spell_draw_footprint_shadow(BObj& object) {
  // With frame_left -20 and frame_right 12 the half-size is 4 x 20 + 32 = 112. The extents come
  // from the last draw, so draw the object first.
  const std::int32_t c =
      4 * std::max(std::abs(std::int32_t{object.frame_left}), std::abs(std::int32_t{object.frame_right})) + 32;
  object.BObj::draw_shadow(-c, c, -c, c, 0xFFFFFFFFu);
}

bool spell_battle_held() { return (battle_globals().flags & (kFlagPaused | kFlagFrozen)) != 0; }
bool spell_battle_paused() { return (battle_globals().flags & kFlagPaused) != 0; }

Vec4 spell_sphere_point(const Vec4& centre, std::int32_t elevation, std::int32_t azimuth, std::int32_t radius) {
  const std::int32_t ce = battle_cos(elevation);
  // Both factors carry 12 fraction bits, so the product is shifted back by 12 before the radius
  // scales it. At elevation 0 and azimuth 0 a radius of 32 adds 32 x 4096 = 131072 to x.
  return {runtime::wrap_add(centre[0], runtime::wrap_mul(radius, (ce * battle_cos(azimuth)) >> 12)),
          runtime::wrap_add(centre[1], runtime::wrap_mul(radius, -battle_sin(elevation))),
          runtime::wrap_add(centre[2], runtime::wrap_mul(radius, (ce * battle_sin(azimuth)) >> 12)), 0};
}

bool spell_coin() { return runtime::rng_below(2) == 1; }

std::int32_t spell_partner_strength(const SpellCast* cast) {
  const SpellCast* other = spell_cast_in_slot(cast->slot ^ 1);
  return other != nullptr && other != cast ? other->strength : 0;
}

FrameRect spell_measure_frame(BObj& object, std::uint16_t anim, std::uint32_t mode_bits) {
  // The new frame stays set on the object afterwards; a caller that needs the earlier one must
  // restore it.
  object.anim = anim;
  object.draw_sprite(kSpellMeasureDraw | mode_bits);
  return last_frame_rect();
}

Sprite* spell_shared_sprite(std::int32_t kind) {
  // A missing anchor is passed on as a null owner, and callers must test the result for null.
  return sprite_spawn(kind, 0, battle_globals().anchors[0].get(), nullptr);
}

}  // namespace kv::game::battle
