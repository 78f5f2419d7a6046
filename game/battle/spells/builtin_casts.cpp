// The built-in bolt and flash casts: two cast kinds that run without a spell code module. The bolt rains bolt
// shots around its target and ends with one hit on every unit of the opposing side; the flash brightens the
// screen and sends healing shots from its aim point to the living party members.
#include <algorithm>

#include "game/battle/core/battle_globals.h"
#include "game/battle/effects/particles.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/scene/camera.h"
#include "game/battle/spells/effect_geometry.h"
#include "game/battle/spells/effect_runtime.h"
#include "game/battle/spells/handlers/spell_handler_kit.h"
#include "game/battle/spells/screen_fade.h"
#include "game/battle/spells/spell_cast.h"
#include "game/battle/units/member_status.h"
#include "game/battle/units/movement.h"
#include "runtime/host/rng.h"

namespace kv::game::battle {

namespace {

constexpr std::uint16_t kBoltShotKind = 19;
constexpr std::uint16_t kFlashShotKind = 21;
constexpr int kFlashParticles = 40;
constexpr int kFlashShots = 12;

// The cast moves the camera when it runs in slot 0, or when the slot-0 cast has finished its effect.
bool owns_camera(const SpellCast* cast) {
  if (cast->slot == 0) return true;
  const SpellCast* first = spell_cast_in_slot(0);
  // With slot 0 empty the answer is false, so a cast in another slot then leaves the camera alone.
  return first != nullptr && first->done != 0;
}

Camera::Vec3 xyz(const Vec4& p) { return {p[0], p[1], p[2]}; }
Camera::Vec3 cast_point_of(const BObj* object) {
  return object == nullptr ? Camera::Vec3{} : Camera::Vec3{object->x, object->y, object->z};
}

void orbit_camera(const Camera::Vec3& point, std::int32_t yaw, std::int32_t elevation, std::int32_t distance,
                  std::int32_t frames) {
  Camera* camera = battle_globals().camera;
  if (camera != nullptr) camera->orbit_point(point, yaw, elevation, distance, frames, 256, 5);
}

// The point plus one draw per axis within +-dx, +-dy, +-dz (x, y, z in that order); w 0.
Vec4 jittered(const Vec4& point, std::int32_t dx, std::int32_t dy, std::int32_t dz) {
  const std::int32_t x = random_between(-dx, dx);
  const std::int32_t y = random_between(-dy, dy);
  const std::int32_t z = random_between(-dz, dz);
  return {point[0] + x, point[1] + y, point[2] + z, 0};
}

// Called on each unpaused run of the bolt. It adds one streak per elapsed tick and at most one
// bolt per call, timed by count_a.
void bolt_spawn_shots(SpellCast* cast) {
  const std::int32_t ticks = battle_globals().ticks;
  for (std::int32_t t = 0; t < ticks; ++t) {
    // With 12 fraction bits the streaks begin up to 1,024 whole units away in x and z and up to
    // 192 in y, and head for the aim point.
    const Vec4 from = jittered(cast->aim_point, 0x400000, 0xC0000, 0x400000);
    shot_spawn_50(from, cast->aim_point, 1, 240, 16, 0x14000, 0, 0);
  }
  const std::int32_t n = cast->count_a + ticks;
  // A stronger cast has the longer gap between bolts, and combo 4 shortens both gaps. With power
  // 80, no combo and 2 ticks per call, count_a goes to 2, then reaches 4 and a bolt is spawned.
  std::int32_t interval = cast->power > 100 ? 6 : 4;
  if (cast->combo == 4) interval = cast->power > 100 ? 4 : 2;
  if (n < interval) {
    cast->count_a = n;
    return;
  }
  // Cleared before the spawn, so a full shot pool skips this bolt instead of retrying on the next
  // call. Ticks past the interval are dropped: at 3 ticks per call and interval 4 the count runs
  // 3, then 6, then 0.
  cast->count_a = 0;
  Shot* shot = shot_spawn(kBoltShotKind);
  if (shot == nullptr) return;
  Vec4 point{shot->param0, shot->param1, shot->param2, 0};
  const std::int32_t role = spell_aim_point(cast, point);
  // Role 0 puts the bolt at a random place over the whole stage area (divisor 1). The role is also
  // kept in work4 for the shot.
  if (role == 0) random_stage_point(point, 1);
  shot->param0 = point[0];
  shot->param1 = point[1];
  shot->param2 = point[2];
  shot->x = cast->aim_point[0];
  shot->y = cast->aim_point[1];
  shot->z = cast->aim_point[2];
  shot->position_w = cast->aim_point[3];
  shot->work4 = role;
  shot->aux = static_cast<std::uint16_t>(cast->power);
}

// Sends the flash's shots to the living party members in slot order, round after round.
void flash_send_shots(SpellCast* cast) {
  const auto& party = battle_globals().party_units;
  // Without a living member the search loop below would never end.
  if (std::none_of(party.begin(), party.end(), [](const Unit* u) { return !unit_is_out(u); })) return;
  // Starts before slot 0 because the loop steps first. With four living members the 12 shots make
  // passes 0 to 2; with two living they make passes 0 to 5. The pass goes into work4.
  std::int32_t member = -1;
  std::int32_t pass = 0;
  for (int i = 0; i < kFlashShots; ++i) {
    do {
      member += 1;
      if (member == 4) {
        member = 0;
        pass += 1;
      }
    } while (unit_is_out(party[static_cast<std::size_t>(member)]));
    Shot* shot = shot_spawn(kFlashShotKind);
    // A failed spawn still uses up the member's turn, so the order of the other shots does not
    // shift.
    if (shot == nullptr) continue;
    shot->x = cast->aim_point[0];
    shot->y = cast->aim_point[1];
    shot->z = cast->aim_point[2];
    shot->owner = cast->caster;
    shot->target = party[static_cast<std::size_t>(member)];
    shot->aux = static_cast<std::uint16_t>(cast->power);
    for (std::size_t k = 0; k < 3; ++k) shot->velocity[k] = random_between(-0xC000, 0xC000);
    shot->work4 = pass;
    if (cast->caster != nullptr) cast->caster->share_sprite_set(shot);
    // Set after share_sprite_set, so that the cast's own alternative set has the last word.
    if (cast->count_h != 0) shot->sprite_set = cast->alt_sprite_set;
  }
}

}  // namespace

void SpellCast::run_bolt() {
  if (spell_battle_paused()) return;
  const std::int32_t magic =
      caster != nullptr && caster->stats != nullptr ? caster->stats->s16(kStatsSpellPowerNow) : 0;
  // Worked out anew on each call, so a change of the caster's stat counts up to the hit. Magic 80
  // and power 100 give 10 + 12 + 80 = 102; each quotient is cut to a whole number first.
  strength = magic / 8 + power / 8 + 80;
  // The aim point follows a moving target, with y lower by 768 whole units. Without a target the
  // last aim point stays in use.
  if (target != nullptr) {
    aim_point[0] = target->x;
    aim_point[1] = target->y - 0x300000;
    aim_point[2] = target->z;
  }
  // Stands before the wait test so that bolts go on falling while a phase waits; only a battle
  // pause stops them.
  bolt_spawn_shots(this);
  if (wait_step()) return;
  const bool camera_owner = owns_camera(this);
  switch (phase) {
    case 0: {
      spell_filter_begin(this, caster != nullptr ? caster->is_enemy : 0);
      if (camera_owner) {
        if (Camera* camera = battle_globals().camera; camera != nullptr) camera->clear_mode();
        orbit_camera(xyz(aim_point), 3072, -113, 2048, 50);
      }
      spell_set_scene_tint(this, 64, 64, 64);
      spell_next_phase(this, 40);
      break;
    }
    case 1: {
      if (camera_owner) {
        const SpellCast* other = spell_cast_in_slot(slot == 0 ? 1 : 0);
        if ((combo == 1 || combo == 3) && other != nullptr) {
          Camera::Vec3 mid{};
          for (std::size_t k = 0; k < 3; ++k) {
            // The halfway point is taken in 64 bits because the difference of two positions may
            // not fit in 32. Own 0x100000 and other 0x300000 give 0x200000.
            const std::int64_t own = aim_point[k];
            mid[k] = static_cast<std::int32_t>(own + (other->aim_point[k] - own) / 2);
          }
          orbit_camera(mid, 2275, 455, 3072, 120);
        } else {
          switch (runtime::rng_below(3)) {
            case 0:
              orbit_camera(xyz(aim_point), 2389, 568, 3072, 120);
              break;
            case 1:
              orbit_camera(xyz(aim_point), 227, 455, 3072, 120);
              break;
            default:
              orbit_camera(cast_point_of(target), 2161, 568, 3072, 120);
              break;
          }
        }
      }
      spell_next_phase(this, 120);
      break;
    }
    case 2:
      if (camera_owner) orbit_camera(cast_point_of(target), 3072, 227, 3072, 120);
      spell_next_phase(this, 120);
      break;
    case 3:
      spell_hit_all(this, 0x80, 16);
      done = 1;
      break;
    default:
      done = 1;
      break;
  }
}

void SpellCast::run_flash() {
  if (spell_battle_paused()) return;
  if (wait_step()) return;
  switch (phase) {
    case 0:
      // The side flag is the reverse of the bolt's: 1 for a caster who is not an enemy. A missing
      // caster gives 0 in both casts.
      spell_filter_begin(this, caster != nullptr && caster->is_enemy == 0 ? 1 : 0);
      create_screen_fade(0xFFFFFF, 32, 4, 10);
      spell_next_phase(this, 0);
      break;
    case 1:
      for (int i = 0; i < kFlashParticles; ++i) {
        // The particles fly from the aim point to places up to 1,536 whole units away in x and z
        // and up to 256 in y.
        const Vec4 to = jittered(aim_point, 0x600000, 0x100000, 0x600000);
        particle_spawn_1(aim_point, to, 0x4040, 0xFFFF, 192, 0x10000, 0);
      }
      flash_send_shots(this);
      spell_next_phase(this, 10);
      break;
    case 2:
      orbit_camera(cast_point_of(caster), 3072, 455, 4096, 120);
      spell_next_phase(this, 30);
      break;
    case 3:
      spell_filter_end(this);
      done = 1;
      // Moves past the last phase, so that a further call lands in the default case and does not
      // end the filter twice.
      phase = 4;
      break;
    default:
      done = 1;
      break;
  }
}

}  // namespace kv::game::battle
