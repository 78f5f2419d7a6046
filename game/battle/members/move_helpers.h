// Services the party members' killer moves share with the plain per-frame behaviours of their pooled kind-51
// shots: the afterimage bindings (a program-wide map from an object to the afterimage that trails it, since a
// pooled shot has no field for one), the camera request that points the controlled member's camera at its
// target (PartyUnit::camera_point_at_target, declared with PartyUnit) and a guard that adds attack element
// bits to a shot owner's stats while the shot's hit test runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>

#include "game/battle/core/battle_objects.h"

namespace kv::game::battle {

/// The attack element word of a UnitStats record (16-bit, ORed into every attack's element bits).
inline constexpr std::size_t kStatsAttackElements = 92;

/// A map from an object's identity to the afterimage task that trails it. A bound task's owner handle points
/// at the entry's value, so the entry holds null once the task has ended. Lives for the whole run; not cleared
/// between battles.
class AfterimageBindings {
 public:
  AfterimageBindings();
  /// Cuts every bound task loose (owner handle cleared) so none writes into the freed map.
  ~AfterimageBindings();
  AfterimageBindings(const AfterimageBindings&) = delete;
  AfterimageBindings& operator=(const AfterimageBindings&) = delete;

  /// The task bound to the object, or null when there is no entry or it holds null. Changes nothing.
  [[nodiscard]] Afterimage* bound(const void* object) const;
  /// Creates or overwrites the object's entry with task; a non-null task's owner handle becomes the entry.
  void bind(const void* object, Afterimage* task);
  /// When the object's entry holds a task: its finish flag is set (it fades out and then nulls the entry).
  void finish(const void* object);
  /// Removes the object's entry; a task it held is cut loose (owner handle cleared) and finished first.
  void unbind(const void* object);
  /// Entries in the map (tests).
  [[nodiscard]] std::size_t size() const { return map_.size(); }

 private:
  struct Hash {
    std::size_t operator()(const void* p) const noexcept { return reinterpret_cast<std::uintptr_t>(p); }
  };
  std::unordered_map<const void*, Afterimage*, Hash> map_;
};

/// The program-wide bindings.
AfterimageBindings& afterimage_bindings();

/// afterimage_bindings().bound (object).
Afterimage* bound_afterimage(const void* object);
/// afterimage_bindings().bind (object, task).
void bind_afterimage(const void* object, Afterimage* task);
/// afterimage_bindings().finish (object).
void finish_bound_afterimage(const void* object);
/// afterimage_bindings().unbind (object).
void unbind_afterimage(const void* object);

/// Step one of a trailing shot's frame: the afterimage bound to the object, or, when there is none, a new
/// afterimage_spawn (object, count, colour, mode) bound to it; null when no task could be made.
Afterimage* keep_bound_afterimage(BObj* object, std::int32_t count, std::uint32_t colour, std::int32_t mode);

/// Adds attack element bits to a unit's stats record for its lifetime: the constructor saves the attack
/// element word and ORs the bits in; the destructor writes the saved word back. Does nothing for a unit
/// without a stats record.
class ElementBitsGuard {
 public:
  ElementBitsGuard(Unit* owner, std::uint16_t bits);
  ~ElementBitsGuard();
  ElementBitsGuard(const ElementBitsGuard&) = delete;
  ElementBitsGuard& operator=(const ElementBitsGuard&) = delete;

 private:
  UnitStats* stats_ = nullptr;
  std::uint16_t saved_ = 0;
};

}  // namespace kv::game::battle
