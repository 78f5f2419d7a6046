#include "game/battle/core/task_table.h"

#include "psyq/frame_buffers.h"

namespace kv::game::battle {

void task_add(Task* task, int layer) {
  BattleGlobals& g = battle_globals();
  for (int i = 0; i < kTaskSlots; ++i) {
    if (g.tasks[i] != nullptr) continue;
    g.task_layers[i] = static_cast<std::uint8_t>(layer);
    g.tasks[i] = task;
    if (i >= g.task_count) g.task_count = static_cast<std::uint16_t>(i + 1);
    return;
  }
}

void task_remove(Task* task) {
  BattleGlobals& g = battle_globals();
  for (int i = 0; i < g.task_count; ++i) {
    if (g.tasks[i] != task) continue;
    g.tasks[i] = nullptr;
    // Only the last counted slot lowers the count, and only by one.
    if (i == g.task_count - 1) --g.task_count;
    return;
  }
}

void run_battle_tasks() {
  BattleGlobals& g = battle_globals();
  for (int layer = 0; layer <= 4; ++layer) {
    // The count is read again after every call: tasks may add or remove tasks while the table runs. A task
    // whose slot 2 is a default body marked itself idle on its first run and is skipped without a call.
    for (int j = 0; j < g.task_count; ++j) {
      Task* t = g.tasks[j];
      if (t != nullptr && g.task_layers[j] == layer && t->idle_update == 0) t->update();
    }
  }
}

void window_add(DrawList* list) {
  if (list == nullptr) return;
  BattleGlobals& g = battle_globals();
  for (auto& slot : g.window_slots) {
    if (slot != nullptr) continue;
    slot = list;
    list->ot = psyq::ot_clear(list->ot_slot);
    return;
  }
}

void window_remove(DrawList* list) {
  for (auto& slot : battle_globals().window_slots) {
    if (slot == list) slot = nullptr;
  }
}

void window_to_front(DrawList* list) {
  auto& slots = battle_globals().window_slots;
  int i = kWindowSlots - 1;
  while (i >= 0 && slots[i] != list) --i;
  if (i < 0) return;
  for (int k = i; k > 0; --k) slots[k] = slots[k - 1];
  slots[0] = list;
}

DrawList* draw_list_new() {
  BattleGlobals& g = battle_globals();
  g.draw_lists.push_back(std::make_unique<DrawList>());
  return g.draw_lists.back().get();
}

void draw_list_link(DrawList& list, psyq::GpuPacket* packet) {
  packet->next = list.ot->next;
  list.ot->next = packet;
}

void draw_list_release(DrawList& list) {
  window_remove(&list);
  if (list.pool_slot >= 0) psyq::packet_pool_release(list.pool_slot);
  if (list.ot_slot >= 0) psyq::ot_slot_release(list.ot_slot);
  list.pool_slot = -1;
  list.ot_slot = -1;
  list.ot = nullptr;
}

}  // namespace kv::game::battle
