#include "game/battle/core/battle_objects.h"

#include <algorithm>
#include <cstring>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/scene/camera.h"
#include "game/battle/scene/sprite_draw.h"
#include "game/battle/units/unit_base.h"
#include "runtime/base/bytes.h"
#include "runtime/base/wrap.h"

namespace kv::game::battle {

// ---- UnitStats ----

std::uint8_t UnitStats::u8(std::size_t off) const { return runtime::u8_or_zero(bytes, off); }

std::int16_t UnitStats::s16(std::size_t off) const { return runtime::s16le_or_zero(bytes, off); }

std::int32_t UnitStats::s32(std::size_t off) const { return runtime::load_s32le(bytes, off).value_or(0); }

void UnitStats::set_u8(std::size_t off, std::uint8_t v) { runtime::store_u8(bytes, off, v); }

void UnitStats::set_s16(std::size_t off, std::int16_t v) {
  runtime::store_u16le(bytes, off, static_cast<std::uint16_t>(v));
}

void UnitStats::set_s32(std::size_t off, std::int32_t v) {
  runtime::store_u32le(bytes, off, static_cast<std::uint32_t>(v));
}

// ---- BObj ----

BObj::~BObj() { se_forget_object(this); }

Vec4* BObj::hit_box(std::uint32_t /*selector*/) {
  // A plain BObj has no boxes; every caller gets the same scratch vector.
  static Vec4 scratch{};
  return &scratch;
}

// ---- Collider ----

Vec4* Collider::hit_box(std::uint32_t selector) {
  const std::size_t box = ((selector & kBoxAttack) ? 2u : 0u) + ((selector & kBoxOdd) ? 1u : 0u);
  const std::size_t corner = (selector & kBoxMax) ? 1u : 0u;
  return &boxes[box][corner];
}

// ---- Unit ----

bool unit_is_out(const Unit* unit) {
  if (unit == nullptr || unit == null_unit()) return true;
  if (unit->removed != 0) return true;
  return unit->stats != nullptr && (unit->stats->u8(kStatsStatus) & 0x07) != 0;
}

bool Unit::can_act_for_spell() {
  if (stats == nullptr || stats->s16(kStatsMp) == 0) return false;
  if (unit_is_out(this)) return false;
  if (cooldown != 0) return false;
  if ((timed_status & 0x6u) != 0) return false;
  return state != 14 && state != 15;
}

// ---- EnemyUnit ----

EnemyUnit::EnemyUnit() {
  is_enemy = 1;
  hit_se = {74, 72, 79};
  hover_amp = 0;
}

void EnemyUnit::update() {
  if (removed != 0) return;
  auto& g = battle_globals();
  draw_list = g.scene_list;
  if (g.camera != nullptr && g.camera->focus != nullptr && g.camera->focus != this) camera_follow = 0;
  if (overlap_check != 0 && unit_place_is_clear(*this)) overlap_check = 0;
  const std::uint8_t level = sprite_tint_level();
  if (sprite_tint_override() == 2) {
    tint_kind = 0;
  } else if (sprite_tint_override() == 1) {
    tint_kind = 2;
    tint = {level, level, level};
  }
  common_update();
  // The second step of a hold's countdown (the shared update's hold step is the first).
  if (g.flags == 0) {
    cooldown = static_cast<std::int16_t>(std::max(0, cooldown - g.ticks));
    untouchable = static_cast<std::int16_t>(std::max(0, untouchable - g.ticks));
  }
}

std::int32_t EnemyUnit::draw(AnimHold hold) {
  const auto& g = battle_globals();
  const std::int32_t h = fall_step();
  const std::int32_t saved_y = y;
  // A 32-step bob around the hover height.
  y = runtime::wrap_add(y, runtime::wrap_mul(battle_sin((hover_phase * 128) & 0xF80), hover_amp));
  if (g.flags == 0) hover_phase = static_cast<std::int16_t>(hover_phase + g.ticks);
  project_shaken();
  y = saved_y;
  // The animation stands still while any flag but the opening flag is set, or while the caller holds it.
  const std::uint32_t still = static_cast<std::uint32_t>(g.flags & 0xFE) | (hold.value() != 0 ? 1u : 0u);
  const std::int32_t r = draw_sprite(still);
  if (r != -1) Unit::draw_shadow(h);
  return r;
}


// ---- PartyUnit, Sprite, Shot ----


// Stand-in until the battle sound effects land: no sound follows an object yet.

}  // namespace kv::game::battle
