// Tests of the least of the neighbours the field reaches before they are built: the field world answers null
// and neutrally, and the Archipelago hooks are inert while no seed is active.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "game/ap/ap_hooks.h"
#include "game/field/core/field_context.h"
#include "game/field/core/field_program.h"
#include "game/field/core/field_tasks.h"
#include "game/field/script/script_vm.h"
#include "game/field/script/vm_services.h"
#include "game/field/world/bg_renderer.h"
#include "game/field/world/cam_script.h"
#include "game/field/world/field_world.h"
#include "runtime/host/game_blocks.h"
#include "tests/support/field/field_builder.h"

namespace kv::game::field {
namespace {

TEST(FieldWorldStandIn, EveryInstanceAccessorAnswersNull) {
  // An earlier test's map load may have left the field's actors, renderer and camera script behind.
  actor_system_reset_for_tests();
  field_world_reset_for_tests();
  bg_renderer_reset_for_tests();
  cam_script_globals_reset();
  EXPECT_EQ(actor_system(), nullptr);
  EXPECT_EQ(bg_renderer(), nullptr);
  // The background renderer is built: made, it is the current one until it is destroyed.
  const BgRenderer* made = bg_renderer_create();
  EXPECT_NE(made, nullptr);
  EXPECT_EQ(bg_renderer(), made);
  bg_renderer_destroy();
  EXPECT_EQ(bg_renderer(), nullptr);
  EXPECT_EQ(cam_script(), nullptr);
  EXPECT_EQ(callways(), nullptr);
  // The Callways task is built: made, it is the current one until it is destroyed.
  const Callways* task = callways_create();
  EXPECT_NE(task, nullptr);
  EXPECT_EQ(callways(), task);
  callways_destroy();
  EXPECT_EQ(callways(), nullptr);
  EXPECT_EQ(scene_renderer(), nullptr);
  // The scene renderer is built: installed, it is the current one until it is removed.
  SceneRenderer* renderer = new SceneRenderer();
  scene_renderer_install(renderer);
  EXPECT_EQ(scene_renderer(), renderer);
  scene_renderer_remove();
  EXPECT_EQ(scene_renderer(), nullptr);
  // The world background is built: made, it is the instance until it is destroyed.
  EXPECT_EQ(world_bg(), nullptr);
  const WorldBg* world = world_bg_create();
  EXPECT_NE(world, nullptr);
  EXPECT_EQ(world_bg(), world);
  world_bg_destroy();
  EXPECT_EQ(world_bg(), nullptr);
  // The glow is built: made, it is the instance until it is destroyed.
  glow_fx_destroy();
  EXPECT_EQ(glow_fx_instance(), nullptr);
  const GlowFx* glow = glow_fx_create(1, 2, 3, 4);
  EXPECT_NE(glow, nullptr);
  EXPECT_EQ(glow_fx_instance(), glow);
  glow_fx_destroy();
  EXPECT_EQ(glow_fx_instance(), nullptr);
  EXPECT_EQ(rainbow(), nullptr);
  EXPECT_EQ(field_movie(), nullptr);
  for (int slot : {-1, 0, 193, 194}) EXPECT_EQ(actor_by_slot(slot), nullptr) << slot;
  for (const Actor* actor : actor_table()) EXPECT_EQ(actor, nullptr);
  EXPECT_EQ(actor_spawn(nullptr, 3, 1, WholePoint{1, 2, 3}, 90, 0, -1, -1, 0), nullptr);
}

TEST(FieldWorldStandIn, QueriesAnswerNeutrally) {
  field_world_reset_for_tests();
  EXPECT_FALSE(actor_is_busy(nullptr));
  EXPECT_EQ(actor_screen_y(nullptr), 0);
  EXPECT_EQ(zone_cell_index(nullptr, 5, 5), -1);
  EXPECT_FALSE(zone_region_contains(nullptr, 0, 5, 5, 0));
  EXPECT_FALSE(actor_walk_blocked(nullptr, FxPoint{}, nullptr));
  EXPECT_EQ(bg_anim_frame(nullptr, 2), 0);
  EXPECT_EQ(bg_anim_state(nullptr, 2), 0);
  EXPECT_EQ(timer_seconds_left(), 300);
  EXPECT_EQ(map_item_byte(3), 0);
  EXPECT_FALSE(text_panel_overlay_exists());
  EXPECT_FALSE(is_controller_actor(nullptr));
  EXPECT_FALSE(leader_input().stick_valid);
  EXPECT_EQ(field_scene_flags().parallax_x, FieldSceneFlags::kNoScrollOverride);
  EXPECT_EQ(field_scene_flags().parallax_y, 30000);
  const std::uint8_t text[] = {0x01, 0x02, 0x00};
  const std::span<const std::uint8_t> shown = rewrite_standin_message(text);
  EXPECT_EQ(shown.data(), text);
  EXPECT_EQ(shown.size(), sizeof text);

  // A Field may be handed in: nothing runs that would leave the field.
  Field field;
  EXPECT_FALSE(run_section6_program(field));
  EXPECT_TRUE(field_movie_end_overlay(field));
  EXPECT_FALSE(world_requests(field));
}

TEST(FieldWorldStandIn, OverlayRoutinesStillReadTheirArguments) {
  field_tasks_reset();
  std::unique_ptr<FieldStateBlock> state = std::make_unique<FieldStateBlock>();
  bind_field_state_views(*state);
  kv::test::ScriptBuilder s;
  s.label("a").ext(0x64, {1, 2, 3}).label("b").ext(0x64, {4, 5, 6, 7, 8}).label("c").ret();
  std::vector<std::uint8_t> script = s.build();
  script_block_set(script);
  {
    ScriptCtx vm;
    vm.bind_map_script();
    const auto at = [&](const char* label) {
      return vm.code_offset_of(static_cast<std::uint32_t>(s.label_index(label)));
    };
    vm.code_pos = at("a");
    vm.op_word = vm.next_word();
    overlay_801fa120();  // 3 arguments, read also while the overlay is not wired
    EXPECT_EQ(vm.code_pos, at("b"));
    vm.op_word = vm.next_word();
    overlay_801f9bb4();  // 5 arguments
    EXPECT_EQ(vm.code_pos, at("c"));
    EXPECT_EQ(script_args()[4], 8);
  }
  script_block_set({});
  field_context() = FieldContext{};
  field_tasks_reset();
}

TEST(ApHooksStandIn, EveryHookIsInertWithoutASeed) {
  namespace ap = kv::game::ap;
  ap::ap_hooks_reset_for_tests();
  ap::ap_field_update();
  ap::ap_game_over();
  EXPECT_FALSE(ap::ap_no_random_battles());
  EXPECT_EQ(ap::ap_scale_encounter(1234), 1234);
  EXPECT_FALSE(ap::ap_new_game_flag());
  EXPECT_FALSE(ap::ap_take_new_game_flag());
  EXPECT_FALSE(ap::ap_door_hooked(40));
  EXPECT_FALSE(ap::ap_door_triggered(40));
  std::array<std::int32_t, 3> args{1, 2, 3};
  EXPECT_FALSE(ap::ap_door_transfer(10, args));
  EXPECT_FALSE(ap::ap_door_result());
  EXPECT_EQ(ap::hub_ask_hook_armed(), 0);
  EXPECT_EQ(ap::hub_story_view_active(), 0);
  std::int32_t value = 77;
  EXPECT_FALSE(ap::hub_read_globals(0x20, 4, 0x20, value));
  EXPECT_FALSE(ap::hub_read_flag(5, value));
  EXPECT_EQ(value, 77);
  EXPECT_FALSE(ap::hub_store_globals(0x20, 4, 9, 0x20, 3));
  EXPECT_FALSE(ap::hub_store_flag(5, 1));
  EXPECT_FALSE(ap::ap_flag112_kept(112));
  EXPECT_FALSE(ap::ap_give_item(300));
  EXPECT_FALSE(ap::ap_add_money(500));
  EXPECT_FALSE(ap::skillsanity_learn_point_reached(1, 3));
  EXPECT_FALSE(ap::hub_party_change(1, 2));
  EXPECT_FALSE(ap::ap_join_op(2, 10, -1));
  EXPECT_FALSE(ap::ap_member_leaves(2, 10, -1));
  EXPECT_TRUE(ap::ap_show_banner_text().empty());
  const std::uint8_t raw[] = {0x01, 0x00};
  EXPECT_TRUE(ap::harbour_ask(3, raw).empty());
  EXPECT_EQ(ap::harbour_options(4, 5), 2) << "the sailor's own Cross and Not now";
  std::array<std::int32_t, 7> voyage{1, 1, 1, 1, 1, 1, 1};
  ap::harbour_voyage_start(voyage);
  EXPECT_EQ(voyage, (std::array<std::int32_t, 7>{}));
  EXPECT_EQ(ap::ap_harbour_option(0).kind, 1) << "the sailor's own crossing";
  EXPECT_EQ(ap::ap_harbour_option(2).kind, 0);
  EXPECT_EQ(ap::ap_harbour_sail_door(17), 1) << "no door holds a sail back";
  EXPECT_FALSE(ap::hub_disc_switch());

  // The two process flags are plain values the logic arms; the reset clears them.
  ap::hub_ask_hook_armed() = 1;
  ap::hub_story_view_active() = 1;
  ap::ap_hooks_reset_for_tests();
  EXPECT_EQ(ap::hub_ask_hook_armed(), 0);
  EXPECT_EQ(ap::hub_story_view_active(), 0);
}

}  // namespace
}  // namespace kv::game::field
