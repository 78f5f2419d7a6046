// The field task scheduler (24 slots, five priorities), the creation and teardown of the field's standing
// tasks, and the field render context: double buffer, ordering tables, primitive and scratch allocation.
#include "game/field/core/field_tasks.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <type_traits>

#include "game/field/core/battle_handover.h"
#include "game/field/core/field_context.h"
#include "game/field/core/load_queue.h"
#include "game/field/core/map_loading.h"
#include "game/field/core/resident_entries.h"
#include "game/field/fx/screen_fade.h"
#include "game/field/script/script_vm.h"
#include "game/field/text/field_text.h"
#include "game/field/text/msg_system.h"
#include "game/field/text/notice.h"
#include "game/field/text/party_window.h"
#include "game/field/text/text_panel.h"
#include "game/field/world/field_world.h"
#include "psyq/frame_buffers.h"
#include "runtime/base/log.h"

namespace kv::game::field {
namespace {

// ---- Scheduler ----

struct Scheduler {
  // Every slot at or past the count is empty; slots below it may be empty (holes).
  std::uint16_t count = 0;
  std::array<std::uint8_t, kTaskSlots> priority{};
  std::array<Task*, kTaskSlots> tasks{};
};

Scheduler& scheduler() {
  static Scheduler instance;
  return instance;
}

// ---- Render context ----

std::unique_ptr<FieldRenderContext>& render_context_holder() {
  static std::unique_ptr<FieldRenderContext> instance;
  return instance;
}

constexpr std::size_t kPrimAlign = 8;

std::size_t align8(std::size_t bytes) { return (bytes + (kPrimAlign - 1)) & ~(kPrimAlign - 1); }

psyq::GpuRect rect_of(int x, int y, int w, int h) {
  return psyq::GpuRect{static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), static_cast<std::int16_t>(w),
                       static_cast<std::int16_t>(h)};
}

// Both halves of a screen area: one buffer's drawing environment, the other's display environment (shared with
// the console programs' frame buffers, which guard the console's division by w - x), then the area black.
void set_area(int draw_index, int x, int y, int w, int h, int top, int bottom, int left, int right) {
  if (FieldRenderContext* rc = field_render_context()) {
    psyq::make_buffer_envs(&rc->render_buffers[draw_index].draw_env, &rc->render_buffers[1 - draw_index].display_env, x,
                           y, w, h, top, bottom, left, right);
  }
  const psyq::GpuRect area = rect_of(x, y, w, h);
  psyq::fill_vram_rect(&area, 0, 0, 0);
}

}  // namespace

// ---- Tasks and the scheduler ----

Task::~Task() {
  // A task added twice is removed from every slot, so no slot is left pointing at a deleted task: one pass in
  // slot order, as removing it once per slot would.
  Scheduler& s = scheduler();
  for (int slot = 0; slot < s.count; ++slot) {
    if (s.tasks[static_cast<std::size_t>(slot)] != this) continue;
    s.tasks[static_cast<std::size_t>(slot)] = nullptr;
    if (slot == s.count - 1) --s.count;
  }
}

void field_tasks_reset() {
  Scheduler& s = scheduler();
  s.count = 0;
  s.tasks.fill(nullptr);
}

int field_task_add(Task* task, int priority) {
  Scheduler& s = scheduler();
  for (int slot = 0; slot < kTaskSlots; ++slot) {
    if (s.tasks[static_cast<std::size_t>(slot)] != nullptr) continue;
    s.tasks[static_cast<std::size_t>(slot)] = task;
    s.priority[static_cast<std::size_t>(slot)] = static_cast<std::uint8_t>(priority);
    if (slot == s.count) ++s.count;
    return slot;
  }
  // The console's scheduler had no check here and wrote past its tables; the task is not run instead.
  runtime::warn_once("field_task_full", "field: task scheduler full (24 tasks); a task was not added");
  return -1;
}

void field_task_remove(Task* task) {
  Scheduler& s = scheduler();
  for (int slot = 0; slot < s.count; ++slot) {
    if (s.tasks[static_cast<std::size_t>(slot)] != task) continue;
    s.tasks[static_cast<std::size_t>(slot)] = nullptr;
    if (slot == s.count - 1) --s.count;
    return;
  }
}

void field_task_run() {
  Scheduler& s = scheduler();
  for (int priority = 0; priority < kTaskPriorities; ++priority) {
    if (s.count == 0) return;
    // The count is read again after every call: a task may add or remove tasks (itself included) while it runs.
    for (int slot = 0; slot < s.count; ++slot) {
      Task* task = s.tasks[static_cast<std::size_t>(slot)];
      if (task != nullptr && s.priority[static_cast<std::size_t>(slot)] == priority) task->update();
    }
  }
}

int field_task_count() { return scheduler().count; }

Task* field_task_at(int slot) {
  if (slot < 0 || slot >= kTaskSlots) return nullptr;
  return scheduler().tasks[static_cast<std::size_t>(slot)];
}

int field_task_priority_at(int slot) {
  if (slot < 0 || slot >= kTaskSlots) return -1;
  return scheduler().priority[static_cast<std::size_t>(slot)];
}

// ---- The standing tasks ----

void field_create_subsystems(Field& field) {
  (void)field;
  field_tasks_reset();
  resident_slots_reset();
  field_render_context_create();
  actor_system_create();
  // Each standing task adds itself to the scheduler in its constructor and records its instance; the tasks are
  // owned through their instance accessors and deleted by field_destroy_subsystems.
  new ScreenFade();
  (new ScriptCtx())->reset();
  new MsgSystem();
  FieldMapHooks& hooks = field_map_hooks();
  hooks.on_text = nullptr;
  hooks.on_script = nullptr;
  hooks.on_text = [](std::span<std::uint8_t> text_block) {
    // The map's text block is its field font.
    field_font_set(text_block);
    if (MsgSystem* system = msg_system()) system->set_text_block(text_block);
  };
  hooks.on_script = [] {
    FieldMapData& data = field_map_data();
    script_block_set(data.script_block);
    if (ScriptCtx* vm = script_vm()) vm->bind_map_script();
  };
  text_panels_create();
  new LoadQueue();
  new Notice();
  callways_create();
  scene_renderer_install(new SceneRenderer());
}

void field_destroy_subsystems() {
  msg_windows_free(-1);
  delete msg_system();
  actor_delete(actor_system(), -1);
  actor_system_destroy(actor_system(), 0);
  delete screen_fade();
  text_panels_destroy();
  overlay_state_reset();
  if (ScriptCtx* vm = script_vm()) {
    field_task_remove(vm);
    delete vm;
  }
  load_queue_destroy(load_queue());
  delete field_notice();
  bg_renderer_destroy();
  world_bg_destroy();
  cam_script_destroy(cam_script(), kCamScriptTeardown);
  battle_transition_delete();
  callways_destroy();
  party_window_panels_destroy();
  scene_renderer_remove();
  glow_fx_clear();
  fx_free_layer_buffers();
  field_movie_free();
  load_queue_requests_clear();
}

// ---- Render context ----

FieldRenderContext::FieldRenderContext() = default;
FieldRenderContext::~FieldRenderContext() = default;

bool FieldRenderContext::buffers_allocated() const {
  for (const FieldRenderBuffer& buffer : render_buffers) {
    if (buffer.ot_main.size() != FieldRenderBuffer::kMainEntries ||
        buffer.ot_small.size() != FieldRenderBuffer::kSmallEntries || !buffer.prim_area) {
      return false;
    }
  }
  return scratch != nullptr;
}

bool FieldRenderContext::buffers_registered() const {
  for (const FieldRenderBuffer& buffer : render_buffers) {
    if (!psyq::packet_memory_contains(buffer.ot_main.data(), buffer.ot_main.size() * sizeof(psyq::GpuPacket)) ||
        !psyq::packet_memory_contains(buffer.ot_small.data(), buffer.ot_small.size() * sizeof(psyq::GpuPacket)) ||
        !psyq::packet_memory_contains(buffer.prim_area.get(), FieldRenderBuffer::kPrimAreaBytes)) {
      return false;
    }
  }
  return psyq::packet_memory_contains(scratch.get(), kScratchBytes);
}

void FieldRenderContext::init() {
  // Buffers from an earlier field run stay where they are, registered; only their bytes start afresh. Zeroed
  // tables hold null links, as value-made packets do.
  static_assert(std::is_trivially_copyable_v<psyq::GpuPacket>);
  if (!buffers_allocated()) {
    // Forget the old registrations before the memory they name may move.
    registered_.clear();
    for (FieldRenderBuffer& buffer : render_buffers) {
      buffer.ot_main.resize(FieldRenderBuffer::kMainEntries);
      buffer.ot_small.resize(FieldRenderBuffer::kSmallEntries);
      if (!buffer.prim_area) buffer.prim_area = std::make_unique<std::uint8_t[]>(FieldRenderBuffer::kPrimAreaBytes);
    }
    if (!scratch) scratch = std::make_unique<std::uint8_t[]>(kScratchBytes);
  }
  for (FieldRenderBuffer& buffer : render_buffers) {
    std::fill(buffer.ot_main.begin(), buffer.ot_main.end(), psyq::GpuPacket{});
    std::fill(buffer.ot_small.begin(), buffer.ot_small.end(), psyq::GpuPacket{});
    std::memset(buffer.prim_area.get(), 0, FieldRenderBuffer::kPrimAreaBytes);
  }
  std::memset(scratch.get(), 0, kScratchBytes);
  scratch_size = kScratchBytes;
  scratch_used = 0;
  if (!registered_.empty() && buffers_registered()) return;
  registered_.clear();
  // The GPU layer follows packet links only inside registered memory: without these registrations nothing the
  // field links into its tables would reach the screen.
  for (FieldRenderBuffer& buffer : render_buffers) {
    registered_.push_back(
        std::make_unique<psyq::PacketMemory>(buffer.ot_main.data(), buffer.ot_main.size() * sizeof(psyq::GpuPacket)));
    registered_.push_back(
        std::make_unique<psyq::PacketMemory>(buffer.ot_small.data(), buffer.ot_small.size() * sizeof(psyq::GpuPacket)));
    registered_.push_back(
        std::make_unique<psyq::PacketMemory>(buffer.prim_area.get(), FieldRenderBuffer::kPrimAreaBytes));
  }
  registered_.push_back(std::make_unique<psyq::PacketMemory>(scratch.get(), kScratchBytes));
}

void FieldRenderContext::set_field_mode(bool field_map) {
  field_mode = field_map ? 1 : 0;
  scratch_used = 0;
}

void FieldRenderContext::flip() {
  current_buffer = current_buffer != &render_buffers[0] ? &render_buffers[0] : &render_buffers[1];
  prim_used = 0;
  const BlockView& state = field_context().field_state;
  prim_limit = (state.valid() && state.u8(fs::kWorldMap) != 0) ? kPrimLimitWorld : kPrimLimitField;
  scratch_used = 0;
}

void FieldRenderContext::clear_ordering_tables() {
  if (current_buffer == nullptr) return;
  const std::size_t index = current_buffer == &render_buffers[0] ? 0 : 1;
  clear_table(current_buffer->ot_main, cleared_main_[index]);
  clear_table(current_buffer->ot_small, cleared_small_[index]);
}

void FieldRenderContext::clear_table(std::vector<psyq::GpuPacket>& table, ClearedTable& cleared) {
  if (table.empty()) return;
  // A cleared table depends only on where the table lies and its length: the first clear at a place keeps a
  // copy, later ones copy it back (one block copy instead of a link per entry, every frame).
  if (cleared.table != table.data() || cleared.image.size() != table.size()) {
    psyq::clear_ot(table.data(), static_cast<int>(table.size()));
    cleared.image = table;
    cleared.table = table.data();
    return;
  }
  std::memcpy(table.data(), cleared.image.data(), table.size() * sizeof(psyq::GpuPacket));
}

void* FieldRenderContext::alloc(std::size_t bytes) {
  if (current_buffer == nullptr || !current_buffer->prim_area) return nullptr;
  const std::size_t size = align8(bytes);
  // Half the area per limit: on field maps only the first 166,464 bytes are used, on the world map all of it.
  const std::uint64_t cap = std::min<std::uint64_t>(2 * prim_limit, FieldRenderBuffer::kPrimAreaBytes);
  if (size < bytes || prim_used + size > cap) {
    runtime::warn_once("field_screen_overflow", "field primitive area full; primitives dropped");
    return nullptr;
  }
  std::uint8_t* p = current_buffer->prim_area.get() + prim_used;
  std::memset(p, 0, size);
  prim_used += size;
  return p;
}

void* FieldRenderContext::scratch_alloc(std::size_t bytes) {
  if (!scratch) return nullptr;
  const std::size_t size = align8(bytes);
  if (size < bytes || scratch_used + size > scratch_size) return nullptr;
  std::uint8_t* p = scratch.get() + scratch_used;
  scratch_used += size;
  return p;
}

void FieldRenderContext::set_clear_colour(int r, int g, int b) {
  for (FieldRenderBuffer& buffer : render_buffers) {
    buffer.draw_env.tpage = 0;
    buffer.draw_env.dither = 1;
    buffer.draw_env.clear_bg = 1;
    buffer.draw_env.bg_r = static_cast<std::uint8_t>(r);
    buffer.draw_env.bg_g = static_cast<std::uint8_t>(g);
    buffer.draw_env.bg_b = static_cast<std::uint8_t>(b);
  }
}

void FieldRenderContext::clear_screens() {
  for (const FieldRenderBuffer& buffer : render_buffers) psyq::fill_vram_rect(&buffer.display_env.disp, 0, 0, 0);
  psyq::gpu_sync(0);
}

void FieldRenderContext::link(int slot, psyq::GpuPacket* packet) {
  if (current_buffer == nullptr || packet == nullptr) return;
  std::vector<psyq::GpuPacket>& table = current_buffer->ot_main;
  if (slot < 0 || static_cast<std::size_t>(slot) >= table.size()) return;
  packet->next = table[static_cast<std::size_t>(slot)].next;
  table[static_cast<std::size_t>(slot)].next = packet;
}

FieldRenderContext* field_render_context() { return render_context_holder().get(); }

FieldRenderContext& field_render_context_create() {
  std::unique_ptr<FieldRenderContext>& holder = render_context_holder();
  // A context from an earlier field run keeps its buffers (they stay allocated for the run); the frame state
  // starts afresh.
  if (!holder) holder = std::make_unique<FieldRenderContext>();
  holder->current_buffer = nullptr;
  holder->prim_used = 0;
  holder->prim_limit = 0;
  holder->scratch_used = 0;
  return *holder;
}

void field_render_context_destroy() { render_context_holder().reset(); }

void field_set_draw_area(int x, int y, int w, int h, int top, int bottom, int left, int right) {
  set_area(0, x, y, w, h, top, bottom, left, right);
}

void field_set_display_area(int x, int y, int w, int h, int top, int bottom, int left, int right) {
  set_area(1, x, y, w, h, top, bottom, left, right);
}

void field_set_screen_areas() {
  field_set_draw_area(0, 0, 320, 240, 8, 8, 0, 0);
  field_set_display_area(0, 224, 320, 240, 8, 8, 0, 0);
}

void field_idle_hook(FieldRenderContext* context) { (void)context; }

}  // namespace kv::game::field
