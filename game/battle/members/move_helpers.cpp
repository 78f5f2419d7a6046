/*
 * Ties objects to the afterimages trailing them, and adds a camera request and a scoped change to
 * unit stats. A binding is a two-way link: the map entry holds the task, and the task's back_ref
 * holds the address of that entry's value. bind sets both ends, while unbind and the destructor
 * clear back_ref before the entry goes away.
 */
#include "game/battle/members/move_helpers.h"

#include "game/battle/core/battle_globals.h"
#include "game/battle/effects/effect_tasks.h"
#include "game/battle/scene/camera.h"

namespace kv::game::battle {

AfterimageBindings::AfterimageBindings() { map_.max_load_factor(1.0F); }

AfterimageBindings::~AfterimageBindings() {
  for (auto& entry : map_) {
    if (entry.second != nullptr) entry.second->back_ref = nullptr;
  }
}

Afterimage* AfterimageBindings::bound(const void* object) const {
  const auto it = map_.find(object);
  return it == map_.end() ? nullptr : it->second;
}

void AfterimageBindings::bind(const void* object, Afterimage* task) {
  // Nodes keep their address through a rehash, so the task may hold a pointer to the entry's value.
  Afterimage*& value = map_[object];
  value = task;
  if (task != nullptr) task->back_ref = &value;
}

void AfterimageBindings::finish(const void* object) {
  const auto it = map_.find(object);
  // The entry stays in the map, because the fading task still writes null through back_ref.
  if (it != map_.end() && it->second != nullptr) it->second->stop = 1;
}

void AfterimageBindings::unbind(const void* object) {
  const auto it = map_.find(object);
  if (it == map_.end()) return;
  if (Afterimage* task = it->second; task != nullptr) {
    // This must come before the erase, which frees the node that back_ref points into.
    task->back_ref = nullptr;
    task->stop = 1;
  }
  map_.erase(it);
}

AfterimageBindings& afterimage_bindings() {
  static AfterimageBindings bindings;
  return bindings;
}

Afterimage* bound_afterimage(const void* object) { return afterimage_bindings().bound(object); }
void bind_afterimage(const void* object, Afterimage* task) { afterimage_bindings().bind(object, task); }
void finish_bound_afterimage(const void* object) { afterimage_bindings().finish(object); }
void unbind_afterimage(const void* object) { afterimage_bindings().unbind(object); }

Afterimage* keep_bound_afterimage(BObj* object, std::int32_t count, std::uint32_t colour, std::int32_t mode) {
  Afterimage* task = bound_afterimage(object);
  // Null also covers an entry whose task has ended; bind then refills that same entry.
  if (task == nullptr) {
    task = afterimage_spawn(object, count, colour, mode);
    if (task != nullptr) bind_afterimage(object, task);
  }
  return task;
}

void PartyUnit::camera_point_at_target(std::int16_t value) {
  const BattleGlobals& g = battle_globals();
  if (camera_follow == 0 || slot != g.controlled_slot || target == nullptr || unit_is_out(target)) return;
  // Only the follow data need a camera object; the request below is made either way.
  if (g.camera != nullptr) g.camera->set_follow_data(this, target);
  camera_request(7, this, value);
}

ElementBitsGuard::ElementBitsGuard(Unit* owner, std::uint16_t bits)
    : stats_(owner != nullptr ? owner->stats : nullptr) {
  if (stats_ == nullptr) return;
  // The whole word is saved, so guards on one record must end in reverse order of creation. With
  // 0x0004 stored and bits 0x0010, the record holds 0x0014 until the destructor writes 0x0004
  // back.
  saved_ = static_cast<std::uint16_t>(stats_->s16(kStatsAttackElements));
  stats_->set_s16(kStatsAttackElements, static_cast<std::int16_t>(saved_ | bits));
}

ElementBitsGuard::~ElementBitsGuard() {
  if (stats_ != nullptr) stats_->set_s16(kStatsAttackElements, static_cast<std::int16_t>(saved_));
}

}  // namespace kv::game::battle
