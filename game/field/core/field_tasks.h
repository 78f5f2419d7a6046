// The field's per-frame tasks and their priority scheduler, and the field render context: the double buffer
// with its ordering tables, the per-frame primitive allocator and the scratch area.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "psyq/gpu_library.h"

namespace kv::game::field {

struct Field;

/// A field object that works once per frame. A task adds itself to the scheduler when it is made (or shown)
/// and its destructor removes it and clears its kind's instance pointer.
class Task {
 public:
  Task() = default;
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  virtual ~Task();
  /// One frame of work, called by the scheduler.
  virtual void update() = 0;
};

/// Scheduler priorities: 0 runs first.
inline constexpr int kTaskPriorities = 5;
inline constexpr int kTaskSlots = 24;

/// Empties the scheduler: count 0, every task pointer cleared (the priority bytes keep their values).
void field_tasks_reset();
/// Puts the task into the lowest empty slot with that priority; the slot, or -1 (one-time report) when all
/// 24 slots hold tasks. The same task may be added twice.
int field_task_add(Task* task, int priority);
/// Clears the first slot below the count that holds the task; nothing when it is not there.
void field_task_remove(Task* task);
/// Runs every task once, priority 0 to 4, slot order within a priority, reading the count again after
/// every call so that a task may add or remove tasks while it runs.
void field_task_run();
/// The number of used slots (holes included).
int field_task_count();
/// The task in a slot, or null (tests and the developer tools).
Task* field_task_at(int slot);
/// The priority byte of a slot.
int field_task_priority_at(int slot);

/// Makes the field's standing tasks at each field entry (actor system, fade, script VM, message system,
/// text panels, load queue, notice, callways, scene renderer) and installs the map hooks.
void field_create_subsystems(Field& field);
/// Deletes the standing tasks and the field-world tasks, in the order the field teardown needs.
void field_destroy_subsystems();

/// Ordering-table slots of the field's screen overlays.
inline constexpr int kOtSlotFieldRect = 2060;
inline constexpr int kOtSlotMessageWindows = 2064;
inline constexpr int kOtSlotNotices = 2065;
inline constexpr int kOtSlotActionPrompt = 2066;
inline constexpr int kOtSlotChoiceHighlight = 2071;
inline constexpr int kOtSlotFieldPicture = 2072;
inline constexpr int kOtSlotFade = 2080;

/// One half of the field's double buffer.
struct FieldRenderBuffer {
  static constexpr std::size_t kMainEntries = 2096;
  static constexpr std::size_t kSmallEntries = 16;
  static constexpr std::size_t kPrimAreaBytes = 232000;
  psyq::DrawEnv draw_env{};
  psyq::DisplayEnv display_env{};
  std::vector<psyq::GpuPacket> ot_main;
  std::vector<psyq::GpuPacket> ot_small;
  std::unique_ptr<std::uint8_t[]> prim_area;
};

/// The field render context (one instance while the field runs).
class FieldRenderContext {
 public:
  static constexpr std::uint64_t kPrimLimitWorld = 116000;
  static constexpr std::uint64_t kPrimLimitField = 83232;
  static constexpr std::uint64_t kScratchBytes = 163840;

  FieldRenderContext();
  ~FieldRenderContext();
  FieldRenderContext(const FieldRenderContext&) = delete;
  FieldRenderContext& operator=(const FieldRenderContext&) = delete;

  /// Allocates (or keeps) both buffers' tables and areas and the scratch area, zeroed, and registers them
  /// as packet memory so the GPU follows packets in them.
  void init();
  /// 1 = field-map drawing, 0 = world-map drawing; empties the scratch area.
  void set_field_mode(bool field_map);
  /// Starts a frame on the other buffer: primitive and scratch use back to 0, the limit from the map kind.
  void flip();
  /// Clears the current buffer's main (2096) and small (16) ordering tables.
  void clear_ordering_tables();
  /// A zeroed primitive of `bytes` (rounded up to 8) from the current buffer's area, or null (one-time
  /// report "field primitive area full; primitives dropped") when the frame's area is used up.
  void* alloc(std::size_t bytes);
  /// Scratch memory (not zeroed), or null when the area is used up.
  void* scratch_alloc(std::size_t bytes);
  /// Texture page 0, dither on and background clear with (r, g, b) in both drawing environments.
  void set_clear_colour(int r, int g, int b);
  /// Fills both display rectangles black, then drawing sync.
  void clear_screens();
  /// Links a packet into the current buffer's main ordering table at `slot` (out-of-range slots are dropped).
  void link(int slot, psyq::GpuPacket* packet);

  FieldRenderBuffer render_buffers[2];
  FieldRenderBuffer* current_buffer = nullptr;
  std::uint64_t prim_used = 0;
  std::uint64_t prim_limit = 0;
  std::unique_ptr<std::uint8_t[]> scratch;
  std::uint64_t scratch_size = 0;
  std::uint64_t scratch_used = 0;
  std::uint8_t field_mode = 1;

 private:
  // An ordering table as psyq::clear_ot leaves it at one place in memory.
  struct ClearedTable {
    const psyq::GpuPacket* table = nullptr;
    std::vector<psyq::GpuPacket> image;
  };
  // Clears `table` from `cleared`, making it first when the table is new or has moved.
  static void clear_table(std::vector<psyq::GpuPacket>& table, ClearedTable& cleared);
  // True when both buffers' tables and areas and the scratch area have their sizes.
  bool buffers_allocated() const;
  // True when all of them lie in registered packet memory.
  bool buffers_registered() const;

  std::vector<std::unique_ptr<psyq::PacketMemory>> registered_;
  ClearedTable cleared_main_[2];
  ClearedTable cleared_small_[2];
};

/// The render context, or null before field_create_subsystems made it.
FieldRenderContext* field_render_context();
/// Makes the render context (field entry); it lives until field_render_context_destroy.
FieldRenderContext& field_render_context_create();
void field_render_context_destroy();

/// Buffer 0 draws (x, y, w - left - right, h - top - bottom); buffer 1 shows (x, y, w, h); the rectangle is
/// filled black.
void field_set_draw_area(int x, int y, int w, int h, int top, int bottom, int left, int right);
/// The mirror of field_set_draw_area: buffer 1 draws and buffer 0 shows.
void field_set_display_area(int x, int y, int w, int h, int top, int bottom, int left, int right);
/// Buffer 0 draws at (0, 0) and is shown at (0, 224); buffer 1 the other way round; 224 lines from line 8.
void field_set_screen_areas();
/// Called before an ordering table is drawn; does nothing.
void field_idle_hook(FieldRenderContext* context);

}  // namespace kv::game::field
