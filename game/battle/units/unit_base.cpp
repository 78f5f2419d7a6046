// The unit base operations: placeholder and wall objects, collision queries, falling and hovering, shaken
// projection, shadows, timers, and the owned enemy-side lists.
#include "game/battle/units/unit_base.h"

#include <algorithm>
#include <cstdlib>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/task_table.h"
#include "game/battle/scene/sprite_draw.h"
#include "game/battle/scene/stage.h"
#include "runtime/base/wrap.h"

namespace kv::game::battle {

namespace {

using runtime::wrap_add;
using runtime::wrap_mul;
using runtime::wrap_sub;

// Collision sizes count 2 world units (half width, half depth) and 4 world units (height) per step.
constexpr std::int64_t kWidthUnit = 8192;
constexpr std::int64_t kHeightUnit = 16384;
// Stage edges keep a margin of about four world units on each side.
constexpr std::int64_t kEdgeMarginLow = 16383;
constexpr std::int64_t kEdgeMarginHigh = 16384;
constexpr std::int32_t kFallSpeedDefault = 4096;
constexpr std::int32_t kFallSpeedMax = 262144;
constexpr std::int32_t kHoverStepMin = 32768;
constexpr std::int32_t kHeightDivisor = 32768;
constexpr std::uint32_t kShadowTintColour = 0xFF000000u;
constexpr int kEnemyRosterEntries = 16;

struct Bounds {
  std::int64_t min = 0, max = 0;
};

// Horizontal overlap of the moved range with another: its minimum inside [min, max), its maximum strictly
// inside, or the moved range covering the other.
bool ranges_overlap(const Bounds& moved, const Bounds& other) {
  if (other.min <= moved.min && moved.min < other.max) return true;
  if (other.min < moved.max && moved.max < other.max) return true;
  return moved.min <= other.min && other.max <= moved.max;
}

// Vertically equal tops count as well (a unit of zero height standing at the same top).
bool vertical_overlap(const Bounds& moved, const Bounds& other) {
  return ranges_overlap(moved, other) || moved.min == other.min;
}

// True when a box of half width hw around x and the centre z lies inside the stage area with the edge margins.
bool inside_stage(std::int64_t x, std::int64_t z, std::int16_t hw) {
  const auto& area = stage_globals().area;
  const std::int64_t half = hw * kWidthUnit;
  if (x - half <= area[kAreaXMin] + kEdgeMarginLow) return false;
  if (x + half >= area[kAreaXMax] - kEdgeMarginHigh) return false;
  return z >= area[kAreaZMin] && z < area[kAreaZMax];
}

Bounds unit_x(const Unit& u) { return {u.x - u.half_width * kWidthUnit, u.x + u.half_width * kWidthUnit}; }
Bounds unit_z(const Unit& u) { return {u.z - u.half_depth * kWidthUnit, u.z + u.half_depth * kWidthUnit}; }
Bounds unit_y(const Unit& u) { return {u.y - u.height * kHeightUnit, std::int64_t{u.y}}; }

// The twelve unit slots: party 0-3, then enemies 4-11.
Unit* unit_slot(int i) {
  auto& g = battle_globals();
  return i < 4 ? g.party_units[static_cast<std::size_t>(i)] : g.enemy_units[static_cast<std::size_t>(i - 4)];
}

bool is_obstacle(const Unit* self, const Unit* other) {
  return other != nullptr && other != self && other != null_unit() && !unit_is_out(other);
}

// The first unit (or stage_wall for a volume) whose box overlaps the given one; null when none does.
Unit* first_overlap(const Unit* self, const Bounds& mx, const Bounds& mz, const Bounds& my, std::uint32_t flags,
                    bool vertical) {
  for (int i = 0; i < 12; ++i) {
    if (i < 4 && (flags & kMoveParty) == 0) continue;
    if (i >= 4 && (flags & kMoveEnemies) == 0) continue;
    Unit* other = unit_slot(i);
    if (!is_obstacle(self, other)) continue;
    if (!ranges_overlap(mx, unit_x(*other)) || !ranges_overlap(mz, unit_z(*other))) continue;
    if (vertical && !vertical_overlap(my, unit_y(*other))) continue;
    return other;
  }
  if ((flags & kMoveVolumes) != 0) {
    for (const StageVolume& v : stage_globals().volumes) {
      if (v.kind == kVolumeUnused) continue;
      if (!ranges_overlap(mx, {v.x0, v.x1}) || !ranges_overlap(mz, {v.z0, v.z1})) continue;
      if (vertical && !vertical_overlap(my, {v.y0, v.y1})) continue;
      return stage_wall();
    }
  }
  return nullptr;
}

struct EnemySide {
  std::vector<std::unique_ptr<Unit>> units;
  std::vector<std::unique_ptr<std::vector<std::uint8_t>>> blocks;
  std::array<const std::uint8_t*, kEnemyRosterEntries> roster{};
};

EnemySide& enemy_side() {
  static EnemySide side;
  return side;
}

GroundOffsetHook& hook_storage() {
  static GroundOffsetHook hook = nullptr;
  return hook;
}

// A unit with its own zeroed stats record, kept for the whole process.
struct StandingUnit {
  Unit unit;
  UnitStats stats;
  StandingUnit() { unit.stats = &stats; }
};

}  // namespace

// ---- Placeholder and wall ----

Unit* null_unit() {
  struct Placeholder : StandingUnit {
    Placeholder() {
      unit.slot = 2;
      unit.shadow_scale = 0;
      unit.shadow_size = 0;
      unit.is_enemy = 0;
      unit.active = 0;
    }
  };
  static Placeholder placeholder;
  return &placeholder.unit;
}

Unit* stage_wall() {
  static StandingUnit wall;
  return &wall.unit;
}

int count_fighting_units(const std::array<Unit*, 8>& units) {
  int n = 0;
  for (const Unit* u : units) {
    if (u == nullptr || u == null_unit() || unit_is_out(u)) continue;
    if (u->state == 5 || u->state == 6) continue;
    ++n;
  }
  return n;
}

void party_unit_update(Unit* unit) {
  if (unit == nullptr) return;
  const std::uint8_t level = sprite_tint_level();
  if (sprite_tint_override() == 2) {
    unit->tint_kind = 0;
  } else if (sprite_tint_override() == 1) {
    unit->tint_kind = 2;
    unit->tint = {level, level, level};
  }
}

bool unit_place_is_clear(const Unit& unit) {
  if (!inside_stage(unit.x, unit.z, unit.half_width)) return false;
  // Only the horizontal box counts: a unit placed inside another waits until it has moved clear.
  return first_overlap(&unit, unit_x(unit), {unit.z, unit.z}, {}, kMoveParty | kMoveEnemies | kMoveVolumes, false) ==
         nullptr;
}

void set_ground_offset_hook(GroundOffsetHook hook) { hook_storage() = hook; }
GroundOffsetHook ground_offset_hook() { return hook_storage(); }

// ---- Collision ----

Unit* Collider::test_move(const std::array<std::int32_t, 3>& delta, std::uint32_t flags) {
  const std::int64_t nx = std::int64_t{x} + delta[0];
  const std::int64_t nz = std::int64_t{z} + delta[2];
  if ((flags & kMoveNoEdges) == 0 && !inside_stage(nx, nz, half_width)) return stage_wall();

  std::int64_t bottom = 0;
  if (ground_state != 0) {
    bottom = std::int64_t{y} + delta[1];
  } else {
    bottom = std::int64_t{y} + delta[1];
    // On the floor a move follows the floor upward only (a step down is left to falling).
    if (delta[0] != 0 || delta[1] != 0 || delta[2] != 0) {
      const std::int64_t floor =
          stage_floor_under(runtime::Fx12{static_cast<std::int32_t>(nx)}, runtime::Fx12{static_cast<std::int32_t>(nz)})
              .raw;
      bottom += std::min<std::int64_t>(floor - y, 0);
    }
  }
  const Bounds my{bottom - height * kHeightUnit, bottom};
  const Bounds mx{nx - half_width * kWidthUnit, nx + half_width * kWidthUnit};
  const Bounds mz{nz - half_depth * kWidthUnit, nz + half_depth * kWidthUnit};
  return first_overlap(dynamic_cast<const Unit*>(this), mx, mz, my, flags, true);
}

Unit* Unit::test_velocity_move(const std::array<std::int32_t, 3>& v, std::uint32_t flags) {
  const std::int32_t t = battle_globals().ticks;
  return test_move({wrap_mul(v[0], t), wrap_mul(v[1], t), wrap_mul(v[2], t)}, flags);
}

// ---- Falling, hovering, projection, shadow, timers ----

std::int32_t Unit::fall_step() {
  const auto& g = battle_globals();
  const std::int32_t f = floor_below().raw;
  if (g.flags != 0) return wrap_sub(f, y) / kHeightDivisor;
  const std::int32_t ticks = g.ticks;

  auto hover = [&]() -> std::int32_t {
    if (state == 0) {
      const std::int32_t step = wrap_mul(std::max(speed, kHoverStepMin), ticks) / 4;
      if (y < hover_height) {
        y = wrap_add(y, step);
        if (y >= hover_height) y = hover_height;
      } else if (y > hover_height) {
        y = wrap_sub(y, step);
        if (y <= hover_height) y = hover_height;
      }
      if (y == hover_height) ground_state = 0;
    }
    return wrap_sub(f, y) / kHeightDivisor;
  };

  if (ground_state != 0) {
    if ((launched == 0 && hovering == 0) || unit_is_out(this)) {
      const std::int32_t fall = velocity[1] != 0 ? velocity[1] : kFallSpeedDefault;
      if (test_move({0, wrap_mul(fall, ticks), 0}, kMoveParty | kMoveEnemies | kMoveVolumes) != nullptr) {
        velocity[1] = 0;
        ground_state = 2;
        launched = 0;
        return wrap_sub(f, y) / kHeightDivisor;
      }
      y = wrap_add(y, wrap_mul(fall, ticks));
      velocity[1] = std::min(wrap_add(velocity[1], (ticks / 2) * 4096), kFallSpeedMax);
      if (y < f) {
        if (velocity[1] > 0) ground_state = 1;
        return wrap_sub(f, y) >> 15;
      }
      y = f;
      ground_state = 0;
      launched = 0;
      velocity[1] = 0;
      return 0;
    }
    if (hovering == 0) {
      if (y != f) ground_state = 1;
      return wrap_sub(f, y) / kHeightDivisor;
    }
    return hover();
  }
  if (hovering == 0) {
    y = f;
    return 0;
  }
  return hover();
}

void Unit::project_shaken() {
  const std::int32_t saved_x = x;
  const std::int32_t saved_y = y;
  if (shake_time != 0) {
    shake_time = static_cast<std::int16_t>(std::max(0, shake_time - battle_globals().ticks));
    x = wrap_add(x, shake_amp * 4096);
    shake_amp = static_cast<std::int16_t>(-shake_amp);
  }
  if (GroundOffsetHook hook = ground_offset_hook(); hook != nullptr && hovering == 0 && ground_state != 1)
    y = wrap_add(y, hook(x / 4096, 0, z / 4096));
  project();
  x = saved_x;
  y = saved_y;
}

void Unit::draw_shadow(std::int32_t h) {
  const std::int32_t w = std::max(std::abs(std::int32_t{frame_left}), std::abs(std::int32_t{frame_right}));
  std::int32_t s = std::max<std::int32_t>(w, half_width) * 4 + 32;
  s = std::max(s, 64);
  s = std::min(s, half_width * 6);
  s -= h;
  s = std::max(s, 4);
  if (state == 1) s = std::min(s, half_width * 3);
  s = s * shadow_scale / 256;
  s = s * shadow_size / 256;
  BObj::draw_shadow(-s, s, -s, s, kShadowTintColour);
}

void Unit::count_down_timers() {
  if (battle_globals().flags != 0) return;
  const std::int32_t t = battle_globals().ticks;
  // A busy countdown stops at 1 here: the member's control step counts it down too and ends it at 1 or less,
  // freeing the member (out of action, idle, no target). Taken to 0 here first (from 2 at two ticks a frame), it
  // would end without that, and the member would stay in action for good, deaf to the pad's confirm.
  if (cooldown > 0) cooldown = static_cast<std::int16_t>(std::max(1, cooldown - t));
  untouchable = static_cast<std::int16_t>(std::max(0, untouchable - t));
}

// ---- Owned enemy-side lists ----

Unit* enemy_units_append(std::unique_ptr<Unit> unit) {
  if (unit == nullptr) return nullptr;
  enemy_side().units.push_back(std::move(unit));
  return enemy_side().units.back().get();
}

const std::vector<std::uint8_t>* enemy_kind_block_keep(std::vector<std::uint8_t> block) {
  enemy_side().blocks.push_back(std::make_unique<std::vector<std::uint8_t>>(std::move(block)));
  return enemy_side().blocks.back().get();
}

bool enemy_roster_append(const std::uint8_t* block) {
  for (auto& entry : enemy_side().roster) {
    if (entry == nullptr) {
      entry = block;
      return true;
    }
  }
  return false;
}

void enemy_units_clear() {
  auto& side = enemy_side();
  auto& g = battle_globals();
  for (auto& unit : side.units) {
    // A destroyed unit must not stay reachable from the task table or the enemy slots.
    task_remove(unit.get());
    for (auto& slot : g.enemy_units)
      if (slot == unit.get()) slot = nullptr;
  }
  side.units.clear();
  side.blocks.clear();
  side.roster.fill(nullptr);
}

std::size_t enemy_units_owned() { return enemy_side().units.size(); }

const std::uint8_t* enemy_roster_entry(int n) {
  if (n < 0 || n >= kEnemyRosterEntries) return nullptr;
  return enemy_side().roster[static_cast<std::size_t>(n)];
}

std::span<const std::uint8_t> enemy_roster_record(int n) { return enemy_kept_bytes_from(enemy_roster_entry(n)); }

std::span<const std::uint8_t> enemy_kept_bytes_from(const std::uint8_t* at) {
  if (at == nullptr) return {};
  const auto a = reinterpret_cast<std::uintptr_t>(at);
  for (const auto& block : enemy_side().blocks) {
    const auto begin = reinterpret_cast<std::uintptr_t>(block->data());
    if (a >= begin && a < begin + block->size()) return {at, block->size() - (a - begin)};
  }
  return {};
}

}  // namespace kv::game::battle
