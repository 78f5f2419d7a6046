// Afterimage trails: field tasks that copy a source actor into up to 12 ghost actors of the spawned-copies range
// of the actor table, one ghost a frame, and fade each ghost out over about 13 frames.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "game/field/core/field_tasks.h"

namespace kv::game::field {

struct Actor;

/// Scheduler priority of a trail.
inline constexpr int kAfterimagePriority = 2;
/// Trails that may exist at a time (the instance slots), and ghosts one trail owns.
inline constexpr int kAfterimageTrails = 12;
inline constexpr int kAfterimageGhosts = 12;
/// Brightness of a ghost at its copy, and what it loses every update.
inline constexpr std::int32_t kGhostFullBrightness = 128;
inline constexpr std::int32_t kGhostFadeStep = 10;

/// `Afterimage::ghost_state` values.
namespace ghost_state {
inline constexpr std::uint8_t kOff = 0;
inline constexpr std::uint8_t kPlain = 1;
inline constexpr std::uint8_t kGrowing = 2;
inline constexpr std::uint8_t kSpinning = 3;
inline constexpr std::uint8_t kGrowingSpinning = 4;
}  // namespace ghost_state

class Afterimage;
/// One instance slot: the trail it holds, or null.
using AfterimageSlot = std::unique_ptr<Afterimage>;

/// One trail of ghosts behind a source actor (scheduler priority 2). The ghosts are ordinary default actors
/// owned by the actor table; the trail refers to them by slot.
class Afterimage : public Task {
 public:
  Afterimage() = default;
  ~Afterimage() override = default;
  /// The per-frame work: hide the ghosts, refresh the trail's colours, fade, copy the source into the ghost at
  /// `head`, move `head` down.
  void update() override;

  std::uint8_t trail_length = 0;  // trail entries refreshed each frame (the argument capped at 12)
  std::int8_t head = 0;           // ghost that receives the next copy; moves down by one a frame, 0 to 11
  std::uint8_t blend = 0;         // semi-transparency mode given to every ghost
  std::uint8_t first_kind = 0;    // ghost state of the next copy minus one; cleared after the first copy
  std::array<std::uint8_t, kAfterimageGhosts> ghost_state{};  // ghost_state::
  AfterimageSlot* instance_slot = nullptr;                    // the instance slot that holds this trail
  std::array<std::uint8_t, 3> colour{};                       // ghost colour r, g, b
  std::array<std::int32_t, kAfterimageGhosts> brightness{};   // 128 at a ghost's copy, 10 less every update
  Actor* source = nullptr;                                    // the actor that leaves the trail (not owned)
  std::array<std::int32_t, kAfterimageGhosts> ghost_slots{};  // actor-table slot of each ghost, -1 none
};

/// Body of "afterimage_attach": a trail behind `actor` in the first free instance slot, with up to 12 ghosts in
/// the free table slots from 130 up. `length` is capped at 12, `colour` gives r, g, b in its low three bytes,
/// `first_kind` + 1 is the state of the first ghost. Nothing for a null actor or when 12 trails exist.
void afterimage_attach_actor(Actor* actor, int length, int colour, int blend, int first_kind);
/// Body of "afterimage_detach" (also run by actor_destroy): removes every trail whose source is `actor`, with
/// its ghost actors. Null is ignored.
void afterimage_detach_actor(Actor* actor);
/// Removes every trail with its ghost actors (map loading, scene teardown).
void afterimage_remove_all();
/// The trail in instance slot `index` (0-11), or null.
Afterimage* afterimage_instance(int index);

}  // namespace kv::game::field
