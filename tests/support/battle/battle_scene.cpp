// The scene of tests that draw battle effects and units without running the battle.
#include "tests/support/battle/battle_scene.h"

#include "game/battle/core/battle_math.h"
#include "game/battle/core/task_table.h"
#include "game/battle/scene/model_render.h"
#include "psyq/frame_buffers.h"
#include "psyq/gpu_library.h"
#include "psyq/gte.h"
#include "psyq/gte_library.h"
#include "runtime/base/log.h"
#include "tests/support/battle/battle_ot_reader.h"
#include "tests/support/battle/battle_program_image.h"

namespace kv::test {

void ResetBattleScene() {
  runtime::warn_once_reset();
  ClearBattleProgramImage();
  game::battle::battle_globals_clear();
  game::battle::view_globals_reset();
  game::battle::scene_packet_bytes() = 0;
  psyq::gte_reset(psyq::gte_state());
  psyq::frame_buffers_reset();
  psyq::gpu_state_reset();
}

// The reset comes first, since it clears the battle globals that receive the scene list below.
BattleScene MakeBattleScene(int pool_bytes, int ot_entries) {
  ResetBattleScene();
  BattleScene scene;
  scene.disc = InstallBattleProgramImage(BattleProgramImage().math_tables());
  scene.list = MakeBattleDrawList(pool_bytes, ot_entries);
  game::battle::battle_globals().scene_list = scene.list;
  return scene;
}

void SetStraightView() {
  game::battle::ViewGlobals& view = game::battle::view_globals();
  // With 4096 as 1.0 this is the identity, so the point (100, 50, 1024) lands at 160 + 50 = 210
  // and 120 + 25 = 145.
  view.rolled_view_matrix.m = {{{4096, 0, 0}, {0, 4096, 0}, {0, 0, 4096}}};
  view.zoom = 4096;
  psyq::gte_set_projection(512);
  psyq::gte_set_screen_offset(160, 120);
}

void SetGteView1000() {
  psyq::GteState& gte = psyq::gte_state();
  gte.proj_h = 1000;
  // These fields hold the centre in 16.16 fixed point, unlike the whole pixels passed in
  // SetStraightView.
  gte.screen_x = 160 << 16;
  gte.screen_y = 120 << 16;
  // Close to 4096 / 12 and 4096 / 16, these turn a sum of three or four depths into a quarter of
  // their average: depths of 1000 give 3000 * 341 / 4096 = 249 and 4000 * 256 / 4096 = 250.
  gte.z_scale3 = 341;
  gte.z_scale4 = 256;
}

void ClearWindowLists() {
  for (game::battle::DrawList* list : game::battle::battle_globals().window_slots) {
    if (list != nullptr) list->ot = psyq::ot_clear(list->ot_slot);
  }
}

void RunTaskFrame(std::int32_t ticks) {
  game::battle::battle_globals().ticks = ticks;
  psyq::frame_flip();
  // Clearing comes before the tasks run, so that what they link this frame is not wiped.
  ClearWindowLists();
  game::battle::run_battle_tasks();
}

void RunSceneFrame() {
  // Needs a scene list in the globals, such as MakeBattleScene puts there; ticks keeps its earlier
  // value.
  game::battle::DrawList* list = game::battle::battle_globals().scene_list;
  list->ot = psyq::ot_clear(list->ot_slot);
  game::battle::scene_packet_bytes() = 0;
  game::battle::run_battle_tasks();
}

bool TaskRegistered(const game::battle::Task* task) {
  for (const game::battle::Task* slot : game::battle::battle_globals().tasks) {
    if (slot == task) return true;
  }
  return false;
}

}  // namespace kv::test
