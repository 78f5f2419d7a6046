// The battle's task table (320 slots run by layer each frame), its eight window slots (the draw order of the
// battle's ordering tables) and the draw lists.
#pragma once

#include "game/battle/core/battle_globals.h"

namespace kv::game::battle {

/// Registers the task with layer 0..4 in the lowest free slot; nothing when all 320 slots are taken.
void task_add(Task* task, int layer);

/// Frees the first slot below task_count that holds the task; task_count falls by one only when that slot
/// was the last counted one.
void task_remove(Task* task);

/// Runs every registered task's update, layers 0 to 4, slots in order; tasks added or removed during the run
/// take effect at once (see the task table rules).
void run_battle_tasks();

/// Puts the list in the first free window slot and clears its ordering table for this frame; nothing when
/// all 8 are taken.
void window_add(DrawList* list);

/// Clears every window slot that holds the list.
void window_remove(DrawList* list);

/// Moves the highest slot that holds the list to slot 0, shifting the slots below it up by one; nothing when
/// no slot holds it.
void window_to_front(DrawList* list);

/// A new DrawList (both slots -1, no table), owned by draw_lists of the globals.
DrawList* draw_list_new();

/// Links the packet at the head of the list's ordering table, so that it is drawn before the packets linked
/// earlier this frame. The list must have a table.
void draw_list_link(DrawList& list, psyq::GpuPacket* packet);

/// window_remove, then releases the list's packet pool and ordering slot (when claimed) and returns it to
/// both slots -1, no table.
void draw_list_release(DrawList& list);

}  // namespace kv::game::battle
