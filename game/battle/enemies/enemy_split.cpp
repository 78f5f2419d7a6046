// The copy a splitting enemy makes of itself in a free enemy slot.
#include "game/battle/enemies/enemy_split.h"

#include <cstddef>
#include <utility>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/task_table.h"
#include "game/battle/units/member_status.h"
#include "game/battle/units/unit_base.h"
#include "runtime/base/wrap.h"

namespace kv::game::battle {

namespace {

constexpr int kEnemySlotCount = 8;
constexpr std::int32_t kWholeUnit = 4096;
constexpr std::uint8_t kSplitState = 11;  // action kind 3 running

}  // namespace

bool split_family_type(std::int32_t type) {
  return (type >= 16 && type <= 18) || (type >= 31 && type <= 33) || (type >= 129 && type <= 131) || type == 138 ||
         type == 139;
}

bool split_in_progress() {
  for (const Unit* u : battle_globals().enemy_units) {
    if (u == nullptr || u->stats == nullptr) continue;
    if (split_family_type(u->stats->s16(kStatsType)) && u->state == kSplitState) return true;
  }
  return false;
}

int split_free_enemy_slot() {
  const auto& units = battle_globals().enemy_units;
  for (int n = 0; n < kEnemySlotCount; ++n) {
    if (units[static_cast<std::size_t>(n)] == nullptr) return n;
  }
  return -1;
}

bool split_sides_clear(Unit& unit, std::int32_t units) {
  const std::int32_t d = runtime::wrap_mul(units, kWholeUnit);
  if (unit.test_move({runtime::wrap_neg(d), 0, 0}, kMoveAll) != nullptr) return false;
  return unit.test_move({d, 0, 0}, kMoveAll) == nullptr;
}

EnemyUnit* split_enemy_place(EnemyUnit& origin, std::unique_ptr<EnemyUnit> copy, UnitStats& copy_stats, int slot,
                             std::int32_t shift) {
  auto& g = battle_globals();
  if (copy == nullptr || slot < 0 || slot >= kEnemySlotCount) return nullptr;
  const auto n = static_cast<std::size_t>(slot);
  if (g.enemy_units[n] != nullptr) return nullptr;

  // The copy shares the look but owns nothing of the origin's: the texture-cache entry is marked shared (the
  // origin keeps clearing its marks), and the effect tasks and sprites attached to the origin stay the origin's
  // alone, so that ending them or destroying either half leaves the other nothing dangling.
  origin.share_sprite_set(copy.get());
  copy->afterimage = nullptr;
  copy->ghost = nullptr;
  copy->ribbon = nullptr;
  copy->status_marks = {};
  copy->idle_update = 0;
  // The origin's shots still out and its voice stay counted on the origin only.
  copy->attack_count = 0;
  copy->voice_handle = 0;

  copy_stats = origin.stats != nullptr ? *origin.stats : UnitStats{};
  copy->stats = &copy_stats;
  copy->slot = static_cast<std::uint8_t>(slot);

  EnemyUnit* half = copy.get();
  enemy_units_append(std::move(copy));
  g.enemy_units[n] = half;
  g.enemy_stats[n] = &copy_stats;
  task_add(half, 2);

  const std::int32_t d = runtime::wrap_mul(shift, kWholeUnit);
  half->x = runtime::wrap_sub(half->x, d);
  origin.x = runtime::wrap_add(origin.x, d);
  const std::int32_t hp = copy_stats.s32(kStatsHpNow) / 2;
  copy_stats.set_s32(kStatsHpNow, hp);
  if (origin.stats != nullptr) origin.stats->set_s32(kStatsHpNow, hp);
  g.enemies_present = static_cast<std::uint8_t>(g.enemies_present + 1);
  return half;
}

void split_keep_cache_marks(EnemyUnit& unit) {
  if (unit.shared_cache == 0 || unit.tex_cache == nullptr) return;
  for (const Unit* other : battle_globals().enemy_units) {
    if (other != nullptr && other != &unit && other->tex_cache == unit.tex_cache && other->shared_cache == 0 &&
        other->removed == 0)
      return;
  }
  unit.shared_cache = 0;
}

}  // namespace kv::game::battle
