// The scene of tests that draw battle effects and units without running the battle: the reset of what the
// drawing routines use, a program image with the math tables and the scene draw list, the views they are read
// under, and one frame of the task table alone.
#pragma once

#include <cstdint>
#include <memory>

#include "game/battle/core/battle_globals.h"
#include "tests/support/disc_builder.h"

namespace kv::test {

/// Resets what the battle's drawing routines use: the once-only warnings, the program image, the battle and
/// view globals, the scene packet counter, the GTE, the frame buffers and the GPU state.
void ResetBattleScene();

/// A fresh scene: ResetBattleScene(), a program image with the math tables (kept by `disc`) and a scene draw
/// list of `pool_bytes` and `ot_entries` entries, given to the battle globals.
struct BattleScene {
  std::unique_ptr<BuiltDisc> disc;
  game::battle::DrawList* list = nullptr;
};
BattleScene MakeBattleScene(int pool_bytes, int ot_entries);

/// The straight view from the origin: identity rotation, zoom 1.0, H 512 and centre (160, 120), so (x, y, z)
/// world units land at (160 + 512 x / z, 120 + 512 y / z), depth z.
void SetStraightView();

/// The GTE of the 1,000-unit views: H 1,000, centre (160, 120), average-Z scales 341 and 256.
void SetGteView1000();

/// Clears the ordering tables of the battle globals' window draw lists.
void ClearWindowLists();

/// One frame of the task table alone: the frame's ticks, new packet buffers, cleared window lists, the tasks.
void RunTaskFrame(std::int32_t ticks);

/// One frame of the task layers with a fresh scene table: the scene list's table cleared, no scene packet bytes
/// counted, the tasks.
void RunSceneFrame();

/// True when a slot of the battle's task table holds the task.
bool TaskRegistered(const game::battle::Task* task);

}  // namespace kv::test
