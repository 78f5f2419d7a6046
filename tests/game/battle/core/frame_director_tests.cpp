#include "game/battle/core/frame_director.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/core/task_table.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/scene/camera.h"
#include "game/battle/scene/model_render.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/units/player_control.h"
#include "psyq/frame_buffers.h"
#include "psyq/gpu_library.h"
#include "runtime/host/controller.h"
#include "runtime/host/presenter.h"
#include "runtime/host/rng.h"
#include "runtime/host/runtime.h"
#include "runtime/host/runtime_host.h"
#include "tests/support/battle/battle_harness.h"
#include "tests/support/battle/battle_ot_reader.h"
#include "tests/support/battle/battle_program_image.h"
#include "tests/support/battle/battle_units_builder.h"
#include "tests/support/field/party_record_builder.h"

namespace kv::game::battle {
namespace {

using kv::test::MakeBattleUnits;
using kv::test::PartyRecordBuilder;

class FrameDirector : public ::testing::Test {
 protected:
  void SetUp() override {
    harness.install_program_image(kv::test::BattleProgramImage().math_tables());
    runtime::rng_reset();
    player_control_reset();
    enemy_pointer_reset();
    battle_globals().state = kStateFight;
  }
  void TearDown() override { enemy_pointer_reset(); }

  // Runs the director n times.
  static void frames(int n) {
    for (int i = 0; i < n; ++i) battle_frame_director();
  }

  kv::test::BattleHarness harness;
};

TEST_F(FrameDirector, PaletteRunsRotateOnceEveryFourTicksWhateverTheFrameRate) {
  struct Case {
    std::int32_t ticks;
    int frames;  // 24 ticks in all: six rotations
    std::uint8_t flags;
    int rotations;
  };
  const Case cases[] = {{1, 24, 0, 6}, {2, 12, 0, 6}, {3, 8, 0, 6},
                        {4, 6, 0, 6},  {3, 3, 0, 2},  {2, 12, kFlagPaused, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "ticks " << c.ticks << " frames " << c.frames << " flags " << int{c.flags});
    BattleGlobals& g = battle_globals();
    for (std::size_t i = 0; i < 256; ++i) g.stage_palette[i] = static_cast<std::uint16_t>(i);
    g.palette_countdown = 4;
    g.ticks = c.ticks;
    g.flags = c.flags;
    const psyq::GpuRect rect{0, 510, 256, 1};
    std::array<std::uint16_t, 256> before{};
    psyq::download_vram_rect(&rect, before.data());
    frames(c.frames);
    const auto r = static_cast<std::uint16_t>(c.rotations);
    // Run 87..95 (9 entries) and run 103..111: the first entry moves to the end each time.
    EXPECT_EQ(g.stage_palette[87], 87 + r % 9);
    EXPECT_EQ(g.stage_palette[95], 87 + (r + 8) % 9);
    EXPECT_EQ(g.stage_palette[103], 103 + r % 9);
    EXPECT_EQ(g.stage_palette[111], 103 + (r + 8) % 9);
    EXPECT_EQ(g.stage_palette[86], 86);
    EXPECT_EQ(g.stage_palette[96], 96);
    EXPECT_EQ(g.stage_palette[102], 102);
    EXPECT_EQ(g.stage_palette[112], 112);
    // The whole palette is in video memory at (0, 510); a paused director loads nothing.
    std::array<std::uint16_t, 256> shown{};
    psyq::download_vram_rect(&rect, shown.data());
    if (c.flags == 0) {
      EXPECT_EQ(shown, g.stage_palette);
    } else {
      EXPECT_EQ(shown, before);
    }
  }
}

TEST_F(FrameDirector, ColourFadeMovesEachScaleTowardItsTargetAfterTheDelay) {
  struct Case {
    const char* name;
    Rgb16 start, target;
    std::int16_t speed, delay;
    std::int32_t ticks;
    Rgb16 after_first;  // scale after the first frame
    int frames_to_end;  // frames until tint_fading is cleared
  };
  const Case cases[] = {
      // Step 10 x 2 = 20 per frame: g reaches 64 and b 200 on frame 4, r reaches 0 on frame 7 (8 -> 0).
      {"three speeds of arrival", {128, 128, 128}, {0, 64, 200}, 10, 0, 2, {108, 108, 148}, 7},
      // Targets equal to the scale: the first step after the delay ends the fade.
      {"targets already reached", {90, 90, 90}, {90, 90, 90}, 5, 3, 1, {90, 90, 90}, 4},
      // The delay counts down by the ticks first (4 -> 2 -> 0); one step of 6 then reaches every target.
      {"delay then steps", {100, 0, 50}, {103, 3, 47}, 3, 4, 2, {100, 0, 50}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BattleGlobals& g = battle_globals();
    ViewGlobals& v = view_globals();
    v.colour_scale = c.start;
    v.colour_scale_target = c.target;
    g.tint_fading = 1;
    g.tint_speed = c.speed;
    g.tint_delay = c.delay;
    g.ticks = c.ticks;
    frames(1);
    EXPECT_EQ((std::array{v.colour_scale.r, v.colour_scale.g, v.colour_scale.b}),
              (std::array{c.after_first.r, c.after_first.g, c.after_first.b}));
    int n = 1;
    while (g.tint_fading != 0 && n < 50) {
      EXPECT_EQ(g.tint_active, 1);
      frames(1);
      ++n;
    }
    EXPECT_EQ(n, c.frames_to_end);
    EXPECT_EQ(g.tint_active, 0);
    EXPECT_EQ((std::array{v.colour_scale.r, v.colour_scale.g, v.colour_scale.b}),
              (std::array{c.target.r, c.target.g, c.target.b}));
  }
}

TEST_F(FrameDirector, ShakeFlipsEachOffsetByItsPeriodAndEndsWithTheFrames) {
  BattleGlobals& g = battle_globals();
  ViewGlobals& v = view_globals();
  g.shake_amp_x = 3;
  g.shake_amp_y = 2;
  g.shake_period_x = 2;
  g.shake_period_y = 3;
  g.shake_frames = 5;
  g.ticks = 1;
  // x flips when its phase is at 0 or below (frames 1, 3, 5), y on frames 1 and 4; both end at 0 on frame 5.
  const std::vector<std::array<std::int32_t, 2>> expected = {{-3, -2}, {-3, -2}, {3, -2}, {3, 2}, {0, 0}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    frames(1);
    EXPECT_EQ((std::array{v.shake_x, v.shake_y}), expected[i]) << "frame " << i + 1;
  }
  EXPECT_EQ(g.shake_frames, 0);
}

TEST_F(FrameDirector, ViewPulseEasesTheZoomBackToOne) {
  BattleGlobals& g = battle_globals();
  ViewGlobals& v = view_globals();
  g.pulse_value = 6000;
  g.pulse_speed = 500;
  g.ticks = 2;
  frames(1);
  EXPECT_EQ(v.zoom, 6000);
  EXPECT_EQ(g.pulse_value, 5000);
  frames(1);  // 5000 - 1000 = 4000 falls below 1.0
  EXPECT_EQ(v.zoom, 4096);
  EXPECT_EQ(g.pulse_speed, 0);
  v.zoom = 5555;
  frames(1);
  EXPECT_EQ(v.zoom, 5555);
}

// The controller's rumble follows the screen shake: both strengths give the small motor with the large one at
// (s1 + s2) x 10 + 128 capped at 255; one strength alone gives the small motor only when both periods are short
// (below 3), else the large motor alone; the rumble stops with the shake.
TEST_F(FrameDirector, RumbleFollowsTheShakeStrengthsAndPeriods) {
  struct Case {
    const char* name;
    std::uint8_t s1, s2, p1, p2;
    std::int32_t small, large;
  };
  const Case cases[] = {
      {"both strengths", 3, 2, 5, 5, 1, 3 * 10 + 2 * 10 + 128},
      {"both strengths, strong", 10, 5, 5, 5, 1, 255},  // 278 capped
      {"both strengths of 1", 1, 1, 5, 5, 1, 1 * 10 + 1 * 10 + 128},
      {"one strength, short periods", 20, 0, 1, 2, 1, 0},
      {"one strength, periods of 2", 0, 4, 2, 2, 1, 0},
      {"one strength, a long period", 5, 0, 1, 3, 0, 5 * 10 + 128},
      {"one strength, a long first period", 0, 4, 3, 1, 0, 4 * 10 + 128},
  };
  runtime::Presenter presenter;  // never opened: it only remembers the request
  runtime::runtime_presenter(runtime::runtime_instance()) = &presenter;
  pad_enable_actuators();
  BattleGlobals& g = battle_globals();
  g.ticks = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g.shake_amp_x = c.s1;
    g.shake_amp_y = c.s2;
    g.shake_period_x = c.p1;
    g.shake_period_y = c.p2;
    g.shake_frames = 10;
    frames(1);
    EXPECT_EQ(presenter.rumble_small, c.small);
    EXPECT_EQ(presenter.rumble_large, c.large);
  }
  g.shake_frames = 1;  // the last frame of the shake: the rumble is set, then stopped with it
  frames(1);
  EXPECT_EQ(presenter.rumble_small, 0);
  EXPECT_EQ(presenter.rumble_large, 0);
  runtime::runtime_presenter(runtime::runtime_instance()) = nullptr;
  pad_reset();
}

TEST_F(FrameDirector, NoticeTauntItemAndVoiceTimers) {
  auto units =
      MakeBattleUnits({PartyRecordBuilder().id(1).hp(100, 100, 100), PartyRecordBuilder().id(2).hp(100, 100, 100)});
  BattleGlobals& g = battle_globals();
  g.ticks = 2;
  g.unreachable_note = 1;
  g.unreachable_timer = 3;
  g.forced_target = units->member(1);
  g.forced_target_timer = 4;
  g.item_effect_ticks = 3;
  g.voice_gate = 3;
  frames(1);
  EXPECT_EQ(g.unreachable_timer, 1);
  EXPECT_EQ(g.unreachable_note, 1);
  EXPECT_EQ(g.forced_target, units->member(1));
  EXPECT_EQ(g.item_effect_ticks, 1);
  EXPECT_EQ(g.voice_gate, 1);
  frames(1);
  EXPECT_EQ(g.unreachable_timer, 0);
  EXPECT_EQ(g.unreachable_note, 0);
  EXPECT_EQ(g.forced_target, nullptr);  // the taunt time ran out
  EXPECT_EQ(g.item_effect_ticks, 0);
  EXPECT_EQ(g.voice_gate, 0);

  // A taunting member that falls is forgotten at once; paused timers stand, the voice gate runs on.
  g.forced_target = units->member(0);
  g.forced_target_timer = 100;
  g.item_effect_ticks = 9;
  g.voice_gate = 8;
  g.flags = kFlagMenu;
  frames(1);
  EXPECT_EQ(g.forced_target_timer, 100);
  EXPECT_EQ(g.item_effect_ticks, 9);
  EXPECT_EQ(g.voice_gate, 6);
  g.flags = 0;
  units->member_stats(0).set_u8(kStatsStatus, 0x01);
  frames(1);
  EXPECT_EQ(g.forced_target, nullptr);
}

TEST_F(FrameDirector, SceneTintPushAndPopKeepOneLevel) {
  ViewGlobals& v = view_globals();
  v.colour_scale = {128, 100, 64};
  push_scene_tint(10, 20, 30);
  EXPECT_EQ((std::array{v.colour_scale.r, v.colour_scale.g, v.colour_scale.b}),
            (std::array<std::int16_t, 3>{10, 20, 30}));
  push_scene_tint(1, 2, 3);  // replaces the saved scale
  pop_scene_tint();
  EXPECT_EQ((std::array{v.colour_scale.r, v.colour_scale.g, v.colour_scale.b}),
            (std::array<std::int16_t, 3>{10, 20, 30}));
}

// The camera's choice of what to show while the member under control stands idle or is busy.
TEST_F(FrameDirector, CameraShowsNotableUnitsAfterIdleTime) {
  struct Case {
    const char* name;
    std::uint8_t member_state;
    std::uint8_t enemy_state;
    std::int16_t idle_ticks;
    int mode;      // camera mode afterwards
    int followed;  // 0 none, 1 member, 2 enemy
  };
  const Case cases[] = {
      {"idle member, enemy attacking, idle above 90", 0, 9, 91, 5, 2},
      {"idle member, enemy attacking, idle 90", 0, 9, 90, 0, 0},
      {"idle member, enemy walking", 0, 1, 200, 0, 0},
      {"busy member, idle above 60", 9, 0, 61, 7, 1},
      {"busy member, idle 60", 9, 0, 60, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto units = MakeBattleUnits({PartyRecordBuilder().id(1).hp(100, 100, 100)},
                                 {PartyRecordBuilder().id(20).hp(100, 100, 100)});
    Camera camera;
    BattleGlobals& g = battle_globals();
    g.camera = &camera;
    g.camera_request_mode = 0;
    g.camera_idle_ticks = c.idle_ticks;
    units->member(0)->state = c.member_state;
    units->enemy(0)->state = c.enemy_state;
    frames(1);
    EXPECT_EQ(camera.mode, c.mode);
    EXPECT_EQ(units->member(0)->camera_follow, c.followed == 1 ? 1 : 0);
    EXPECT_EQ(units->enemy(0)->camera_follow, c.followed == 2 ? 1 : 0);
    const BObj* shown =
        c.followed == 2 ? static_cast<BObj*>(units->enemy(0)) : (c.followed == 1 ? units->member(0) : nullptr);
    if (shown != nullptr) {
      EXPECT_EQ(camera.focus, shown);
    }
    g.camera = nullptr;
  }
}

// While the player gives orders the camera follows the controlled member (mode 2); while the player picks a
// target it frames the fight (mode 4), once the target cursor has waited more than 15 ticks. Either choice drops a
// pending camera request; without one the request stays and counts down, and the camera, not directed this frame,
// adds the ticks to its idle time.
TEST_F(FrameDirector, GivingOrdersPutsTheCameraOnTheMemberOrOnTheWholeFight) {
  struct Case {
    const char* name;
    std::uint8_t control_mode;
    std::uint16_t camera_wait;
    int mode;  // camera mode afterwards
    bool request_dropped;
  };
  const Case cases[] = {
      {"command input", kControlCommandInput, 0, 2, true},
      {"command ring", kControlCommandRing, 0, 2, true},
      {"menu", kControlMenu, 0, 2, true},
      {"picking a target, cursor waited 16", kControlTargetSelect, 16, 4, true},
      {"picking a target, cursor waited 15", kControlTargetSelect, 15, 0, false},
      {"free", kControlFree, 100, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto units = MakeBattleUnits({PartyRecordBuilder().id(1).hp(100, 100, 100)});
    Camera camera;
    BattleGlobals& g = battle_globals();
    g.camera = &camera;
    g.ticks = 2;
    g.camera_request_mode = 0;
    camera_request(6, nullptr, 50);  // a request for a mode that is not running
    g.camera_idle_ticks = 10;
    player_control_state()->mode = c.control_mode;
    player_control_state()->camera_wait = c.camera_wait;
    frames(1);
    EXPECT_EQ(camera.mode, c.mode);
    if (c.request_dropped) {
      EXPECT_EQ(g.camera_request_mode, 0);
      EXPECT_EQ(g.camera_idle_ticks, 10);
    } else {
      EXPECT_EQ(g.camera_request_mode, 6);
      EXPECT_EQ(g.camera_request_value, 50 - 2);
      EXPECT_EQ(g.camera_idle_ticks, 10 + 2);
    }
    g.camera = nullptr;
    g.camera_request_mode = 0;
    player_control_reset();
  }
}

// A pending camera request counts down by the ticks and then ends its mode the way that starts the wide view
// (mode 3); with none pending, a camera showing a unit other than the controlled member that has gone back to a
// state of 7 or below asks to leave it after 90 ticks.
TEST_F(FrameDirector, APendingRequestEndsItsModeAndAQuietUnitIsLeft) {
  auto units = MakeBattleUnits({PartyRecordBuilder().id(1).hp(100, 100, 100)},
                               {PartyRecordBuilder().id(20).hp(100, 100, 100)});
  BattleGlobals& g = battle_globals();
  g.ticks = 2;
  {
    Camera camera;
    g.camera = &camera;
    g.camera_request_mode = 0;
    ASSERT_TRUE(camera_set_mode(&camera, 7, units->member(0)));
    camera_request(7, units->member(0), 3);
    frames(1);  // 3 - 2 = 1 left
    EXPECT_EQ(camera.mode, 7);
    EXPECT_EQ(g.camera_request_value, 1);
    frames(1);  // 1 - 2: the request ends mode 7 with the wide view
    EXPECT_EQ(camera.mode, 3);
    EXPECT_EQ(g.camera_request_mode, 0);
    g.camera = nullptr;
  }
  for (const std::uint8_t enemy_state : {std::uint8_t{7}, std::uint8_t{8}}) {
    SCOPED_TRACE(int{enemy_state});
    Camera camera;
    g.camera = &camera;
    g.camera_request_mode = 0;
    ASSERT_TRUE(camera_set_mode(&camera, 5, units->enemy(0)));
    units->enemy(0)->state = enemy_state;
    frames(1);
    if (enemy_state <= 7) {
      EXPECT_EQ(g.camera_request_mode, 5);
      EXPECT_EQ(g.camera_request_value, 90);
      EXPECT_EQ(g.camera_request_data, units->enemy(0));
    } else {
      EXPECT_EQ(g.camera_request_mode, 0);
    }
    g.camera = nullptr;
  }
}

// The next raw draws of the generator become `draws` in order (index 1 makes the next draw table word 2, then 3).
void SetDirectorDraws(const std::vector<std::uint32_t>& draws) {
  std::uint32_t words[56] = {};
  for (std::size_t i = 0; i < draws.size() && i + 2 < 56; ++i) words[i + 2] = draws[i];
  runtime::rng_restore(words, 1);
}

// Weather on stage 8: in a frame whose raw draw has its low 15 bits below 768, a streak (shot kind 18) falls from
// 1,900 units above a random point of the stage to it. The stage area here is a single point, the origin, on a
// floor at 0, so the point takes no draws of its own.
TEST_F(FrameDirector, StageEightRainsStreaksOnSomeFrames) {
  struct Case {
    const char* name;
    std::int16_t stage;
    std::uint32_t draw;
    std::uint8_t flags;
    bool streak;
  };
  const Case cases[] = {
      {"draw 767", 8, 767, 0, true},
      {"draw 768", 8, 768, 0, false},
      {"only the low 15 bits count", 8, 0x8000u + 100, 0, true},
      {"another stage", 7, 100, 0, false},
      {"paused", 8, 100, kFlagPaused, false},
  };
  BattleGlobals& g = battle_globals();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    shot_pool_create();
    g.stage = c.stage;
    g.flags = c.flags;
    SetDirectorDraws({c.draw});
    frames(1);
    std::vector<const Shot*> live;
    for (unsigned i = 0; i < 160; ++i) {
      if (const Shot* s = shot_at(i); s != nullptr && s->kind != 0) live.push_back(s);
    }
    ASSERT_EQ(live.size(), c.streak ? 1u : 0u);
    if (c.streak) {
      EXPECT_EQ(live[0]->kind, 18);
      EXPECT_EQ((std::array{live[0]->x, live[0]->y, live[0]->z}), (std::array{0, -1900 * 4096, 0}));
    }
    shot_pool_destroy();
  }
}

// The edge arrow toward the nearest enemy while none is on screen: a flat semi-transparent triangle in entry
// 1,554 of the scene list with the pulsing colour, and the mark sprite beside the edge point.
TEST_F(FrameDirector, EnemyPointerFollowsTheNearestEnemyWhileNoneIsOnScreen) {
  sprite_pool_create();
  DrawList* list = kv::test::MakeBattleDrawList(4096, 1569);
  BattleGlobals& g = battle_globals();
  g.scene_list = list;
  auto units =
      MakeBattleUnits({PartyRecordBuilder().id(1).hp(100, 100, 100)},
                      {PartyRecordBuilder().id(20).hp(100, 100, 100), PartyRecordBuilder().id(21).hp(100, 100, 100)});
  // Both enemies off screen to the right; enemy 0 is the nearer one.
  units->enemy(0)->screen_x = 400;
  units->enemy(0)->screen_y = 140;
  units->enemy(1)->screen_x = 500;
  units->enemy(1)->screen_y = 20;

  struct Case {
    std::int32_t frame;
    std::uint32_t command;  // code 0x22 with the colour t x 514 + 24704
  };
  for (const Case& c : {Case{0, 0x22006080u}, Case{63, 0x2200DEFEu}, Case{64, 0x2200DEFEu}, Case{127, 0x22006080u}}) {
    SCOPED_TRACE(c.frame);
    list->ot = psyq::ot_clear(list->ot_slot);
    scene_packet_bytes() = 0;
    g.battle_frames = c.frame;
    frames(1);
    const auto packets = kv::test::ReadBattleOtEntry(*list, 1554);
    ASSERT_EQ(packets.size(), 2u);  // the mode packet, then the triangle
    const std::vector<std::uint32_t>& tri = packets[1].words;
    ASSERT_EQ(tri.size(), 4u);
    EXPECT_EQ(tri[0], c.command);
    // The edge point of a target straight right of the centre (160, 140) is (292, 132): the tip lies beyond it.
    EXPECT_GT(static_cast<std::int16_t>(tri[1] & 0xFFFF), 292);
    EXPECT_LT(static_cast<std::int16_t>(tri[2] & 0xFFFF), 292);
    EXPECT_EQ(scene_packet_bytes(), 32);
    Sprite* mark = enemy_pointer_sprite();
    ASSERT_NE(mark, nullptr);
    EXPECT_EQ(mark->screen_x, 292);
    EXPECT_EQ(mark->screen_y, 148);  // ey 132 is not below 135: the mark sits under it
  }

  // An enemy in view takes the arrow away; the controlled member out of action likewise.
  units->enemy(1)->screen_x = 100;
  units->enemy(1)->screen_y = 100;
  list->ot = psyq::ot_clear(list->ot_slot);
  frames(1);
  EXPECT_EQ(enemy_pointer_sprite(), nullptr);
  EXPECT_TRUE(kv::test::ReadBattleOtEntry(*list, 1554).empty());
  sprite_pool_destroy();
  enemy_pointer_reset();
}

}  // namespace
}  // namespace kv::game::battle
