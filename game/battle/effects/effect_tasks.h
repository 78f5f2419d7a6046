// The effect tasks that trail a moving object: a ribbon of gouraud quads through its last positions, a single
// fading tinted copy of its frame (ghost) and a ring of up to eight tinted copies (afterimage). Each runs in task
// layer 3, clears its owner's pointer to it when it ends, and is listed in one program-wide registry so that the
// battle's clean-up can delete those still alive.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "game/battle/core/battle_objects.h"

namespace kv::game::battle {

/// The task layer the effect tasks run in.
inline constexpr int kEffectTaskLayer = 3;
/// Ring size of a ribbon trail (recorded points).
inline constexpr int kTrailPoints = 32;
/// Largest ring of an afterimage.
inline constexpr int kAfterimageImages = 8;

/// A ribbon of gouraud quads through the last positions of an object, fading segment by segment.
class RibbonTrail : public Task {
 public:
  RibbonTrail() = default;
  /// Clears the owner's pointer (back_ref), leaves the task table and the registry.
  ~RibbonTrail() override;
  /// Slot 2: trace, fade, record a point while the fight runs, draw; ends itself once stopped and faded or
  /// at the result screen.
  void update() override;
  /// The gouraud quads of the recorded points into the scene list (the drawing step of update).
  void draw();

  std::uint8_t length = 0;           // segments drawn and the fade divisor (a length of 0 draws nothing, fades at once)
  std::uint8_t head = 0;             // ring slot of the next point (counts down 31 .. 0, then 31)
  std::uint8_t blend = 32;           // semi-transparency bits of the mode packets
  std::uint8_t cast_mark = 0;        // created during a spell cast
  std::uint8_t stop = 0;             // no new points; ends when all points have faded
  std::uint8_t owned = 0;            // points are not lifted by twice the source's height
  RibbonTrail** back_ref = nullptr;  // the owner's pointer to this trail; set to null when it ends
  std::int32_t colour_old = 0;       // packed colour at the older end of each segment
  std::int32_t colour_new = 0;       // packed colour at the newer end
  BObj* source = nullptr;            // object whose position is recorded
  std::array<std::int32_t, kTrailPoints> level{};  // brightness of each point: 256 new, 0 empty
  std::array<Vec4, kTrailPoints> point{};          // recorded position vectors
};

/// One tinted copy of an object's current frame, fading out where it was left.
class Ghost : public Task {
 public:
  Ghost() = default;
  /// Clears the owner's pointer, leaves the task table and the registry (the embedded copy goes with it).
  ~Ghost() override;
  /// Slot 2: draws the tinted copy and fades it by 4 per tick; ends at level 0, at the end of the copy's
  /// animation or at the result screen.
  void update() override;

  Ghost** back_ref = nullptr;
  std::array<std::uint8_t, 3> colour{};  // tint r, g, b
  std::int32_t level = 128;
  BObj image;  // copy of the source's state, sharing its texture-cache entry
};

/// A ring of up to 8 tinted copies of an object's frame, captured every frame and fading, optionally growing
/// (capture kind 1 or 3) or spinning (capture kind 2 or 3).
class Afterimage : public Task {
 public:
  Afterimage() = default;
  /// Clears the owner's pointer, leaves the task table and the registry; destroys the copies.
  ~Afterimage() override;
  /// Slot 2: draws the ring, fades it, captures the source; ends when stopped and faded or near the end of a
  /// battle.
  void update() override;

  std::uint8_t length = 1;     // 1..8
  std::int8_t head = 0;        // ring slot of the next capture
  std::uint8_t cast_mark = 0;  // created during a spell cast
  std::uint8_t mode = 0;       // 0 opaque, 2 blend byte 130, other values blend byte 2
  std::uint8_t stop = 0;
  std::uint8_t capture_kind = 0;  // kind of the next captured image minus 1, reset after each capture
  Afterimage** back_ref = nullptr;
  BObj* source = nullptr;
  std::array<std::uint8_t, 3> colour{};                 // r, g, b
  std::array<std::uint8_t, kAfterimageImages> state{};  // 0 empty, else 1 + capture kind
  std::array<std::uint8_t, kAfterimageImages> level{};
  std::unique_ptr<BObj[]> images;  // `length` copies (at least one)
};

/// A new trail of the source (length, colours): head 0, blend 32, cast mark from pause flag 0x40, no points;
/// registered in task layer 3 and in the registry.
RibbonTrail* ribbon_trail_spawn(BObj* source, std::int32_t length, std::int32_t colour_old, std::int32_t colour_new);

/// A new ghost of the source in the packed colour 0xBBGGRR: level 128, a copy of the source's state; layer 3,
/// registry.
Ghost* ghost_spawn(const BObj* source, std::uint32_t colour);

/// A new afterimage of the source: length = min(count, 8) and at least 1, the colour 0xBBGGRR, mode (low 8 bits);
/// layer 3, registry.
Afterimage* afterimage_spawn(BObj* source, std::int32_t count, std::uint32_t colour, std::int32_t mode);

/// A fading copy of the unit's picture in the colour (the player control's ghost); nothing for a null unit.
void spawn_ghost(Unit* unit, std::uint32_t colour);

/// Appends the task to the registry.
void effect_task_register(Task* task);

/// Takes the task out of the registry (its entry gets the last one, the list shrinks); nothing when unlisted.
void effect_task_unregister(Task* task);

/// Destroys the last registered task until the registry is empty (battle clean-up).
void effect_tasks_destroy_all();

/// The live effect tasks (tests and the trace).
std::span<Task* const> effect_tasks();

/// Copies every field of the source's BObj state after the slot pointer into the image; the image shares the
/// source's texture-cache entry (shared_cache 1).
void copy_object_state(BObj& image, const BObj& source);

}  // namespace kv::game::battle
