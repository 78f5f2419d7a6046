// The battle's start-up routines: per-battle reset, standing objects, pushing overlapping units apart and the
// first frame's display set-up.
#include "game/battle/core/battle_startup.h"

#include <cstddef>

#include "game/battle/commands/command_ring.h"
#include "game/battle/commands/info_windows.h"
#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/core/battle_objects.h"
#include "game/battle/core/frame_director.h"
#include "game/battle/core/task_table.h"
#include "game/battle/effects/particles.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/hud/battle_hud.h"
#include "game/battle/hud/popups.h"
#include "game/battle/scene/camera.h"
#include "game/battle/scene/sprite_draw.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/scene/stage.h"
#include "game/battle/scene/tex_cache.h"
#include "game/battle/sound/battle_sound.h"
#include "game/battle/sound/bload_queue.h"
#include "game/battle/sound/voice_streams.h"
#include "game/battle/spells/spell_cache.h"
#include "game/battle/units/battle_talk.h"
#include "game/battle/units/player_control.h"
#include "game/battle/units/unit_base.h"
#include "psyq/frame_buffers.h"
#include "psyq/gpu_library.h"
#include "runtime/host/controller.h"
#include "runtime/host/game_context.h"
#include "runtime/host/runtime.h"

namespace kv::game::battle {
namespace {

constexpr std::size_t kHeaderLeaderSlot = 0x41;
constexpr std::size_t kMemberRecordBytes = 208;
constexpr std::int32_t kPushStep = 0x30000;
constexpr int kPushLimit = 4096;

// Pushes one unit sideways, kPushStep at a time, until its place is free (at most kPushLimit pushes): toward
// negative x from a place right of the centre, else toward positive x. Past the stage's edge no place is free, so
// a unit whose side of the stage has no room would be left some 200,000 units off the stage, where nothing can
// reach it and a battle that needs it never ends. Such a unit is pushed the other way from where it stood instead,
// and when that side has no room either it stays where it was placed.
bool push_apart_toward(Unit* unit, std::int32_t step) {
  for (int i = 0; i < kPushLimit; ++i) {
    if (unit->test_move({0, 0, 0}, kMoveAll) == nullptr) return true;
    unit->x = static_cast<std::int32_t>(static_cast<std::uint32_t>(unit->x) + static_cast<std::uint32_t>(step));
    if (unit->hovering == 0 && unit->ground_state == 0) unit->y = unit->floor_below().raw;
  }
  return false;
}

void push_apart(Unit* unit) {
  const std::int32_t x = unit->x, y = unit->y;
  const std::int32_t step = x > 0 ? -kPushStep : kPushStep;
  if (push_apart_toward(unit, step)) return;
  unit->x = x;
  unit->y = y;
  if (push_apart_toward(unit, -step)) return;
  unit->x = x;
  unit->y = y;
}

// A claimed draw list: packet pool of `pool_bytes` and ordering table of `entries`.
DrawList* standing_list(std::int32_t pool_bytes, std::int32_t entries) {
  DrawList* list = draw_list_new();
  psyq::packet_pool_claim_into(list->pool_slot, pool_bytes);
  psyq::ot_slot_claim_into(list->ot_slot, entries);
  return list;
}

}  // namespace

void battle_reset_globals() {
  BattleGlobals& g = battle_globals();
  g.enemy_units.fill(nullptr);
  g.enemy_stats.fill(nullptr);
  g.window_slots.fill(nullptr);
  const std::uint8_t leader = g.game_header != nullptr ? g.game_header[kHeaderLeaderSlot] : 0;
  g.controlled_slot = leader;
  g.previous_slot = leader;
  g.slow_motion_acc = 0;
  g.all_flee = 0;
  g.unit_freeze = 0;
  g.result_fade_started = 0;
  g.task_count = 0;
  g.enemies_present = 0;
  g.battle_frames = 0;
  g.fight_frames = 0;
  g.deciding_unit = nullptr;
  g.voice_sets_left = 0;
  g.voice_gate = 0;
  g.stage_hidden = 0;
  g.closing_music_started = 0;
  g.display_delay = 0;
  g.time_limit_ticks = 0;
  g.item_bonus_bits = 0;
  g.anchor_hold = 0;
  g.state = kStateSetup;
  g.flags = kFlagOpening;
  g.palette_countdown = 4;
  g.tasks.fill(nullptr);
  g.task_layers.fill(0);
  ViewGlobals& view = view_globals();
  view.depth_cue_flag = 0;
  view.alt_background_flag = 0;
  StageGlobals& stage = stage_globals();
  stage.backdrop_flag = 0;
  stage.lights_changed = 0;
  stage.floor_present = 0;
  stage.glow_flag = 0;
  sprite_tint_override() = 0;
  sprite_tint_level() = 0;
  talk_reset();
  enemy_pointer_reset();
}

void battle_create_objects() {
  BattleGlobals& g = battle_globals();
  auto camera = std::make_unique<Camera>();
  g.camera = camera.get();
  g.camera_owner = std::move(camera);

  g.scene_list = standing_list(kScenePoolBytes, kSceneOtEntries);
  g.overlay_list = standing_list(kOverlayPoolBytes, kOverlayOtEntries);

  shot_pool_create();
  particle_pool_create();
  sprite_pool_create();
  player_control_reset();
  popups_reset();
  battle_se_reset();
  party_marker_reset();
  spell_cache_reset();
  bload_queue_reset();
  voice_streams_reset();
  close_battle_info_windows();
  destroy_battle_menus();
  sprite_set_pool_reset();

  // Party records: block 3 holds the 96-byte status records, block 4 the 208-byte member records.
  g.party_units.fill(nullptr);
  g.party_stats.fill(nullptr);
  g.party_records.fill(nullptr);
  HandoffStore* store = g.handoffs != nullptr ? g.handoffs : &game_context()->handoffs;
  auto* status = static_cast<std::uint8_t*>(store->find(kHandoffMemberStatus));
  auto* records = static_cast<std::uint8_t*>(store->find(kHandoffMemberStats));
  if (status != nullptr) {
    for (std::size_t a = 0; a < 4; ++a) {
      std::uint8_t* record = status + a * kStatusRecordBytes;
      const auto first = static_cast<std::int16_t>(record[0] | (record[1] << 8));
      if (first <= 0) continue;
      g.party_stats[a] = reinterpret_cast<UnitStats*>(record);
      g.party_records[a] =
          records != nullptr ? reinterpret_cast<MemberStats*>(records + a * kMemberRecordBytes) : nullptr;
    }
  }

  g.item_flag_bits.fill(0);
  g.item_table_a.fill(0);
  g.item_table_b.fill(0);
  for (auto& anchor : g.anchors) anchor = std::make_unique<BObj>();
  battle_windows_create();
}

void battle_prepare_units() {
  BattleGlobals& g = battle_globals();
  for (Unit* unit : g.party_units) {
    if (unit != nullptr) push_apart(unit);
  }
  for (Unit* unit : g.enemy_units) {
    if (unit != nullptr) push_apart(unit);
  }
}

std::int32_t battle_opening_camera_mode() {
  BattleGlobals& g = battle_globals();
  if (g.stage == 51) return 17;
  for (Unit* unit : g.enemy_units) {
    const auto* enemy = dynamic_cast<const EnemyUnit*>(unit);
    if (enemy != nullptr && !unit_is_out(enemy) && enemy->no_evade != 0) return 13;
  }
  const std::uint8_t* table = battle_image_ptr(kOpeningCameraTable + (g.placement_mode & 3u));
  return table != nullptr ? *table : 1;
}

void battle_init_display() {
  BattleGlobals& g = battle_globals();
  gte_default_setup();
  psyq::set_buffer0_envs(0, 0, 320, 240, 8, 0, 0, 0);
  psyq::set_buffer1_envs(0, 232, 320, 240, 8, 0, 0, 0);
  const Rgb8& background = view_globals().background_colour;
  for (int i = 0; i < 2; ++i) {
    psyq::DrawEnv* env = psyq::buffer_draw_env(i);
    env->clear_bg = 1;
    env->bg_r = background.r;
    env->bg_g = background.g;
    env->bg_b = background.b;
  }
  g.display_delay = 2;
  g.ticks = 2;
  pad_set_ports(1);
  pad_set_repeat_delay(12);
  gte_battle_setup();
  window_add(g.overlay_list);
  g.window_slots[kWindowSlots - 1] = g.scene_list;
  g.last_vblank = runtime::runtime_instance().vblank_count;
  camera_set_mode(g.camera, battle_opening_camera_mode(), nullptr);
  battle_windows_open();
  window_to_front(g.overlay_list);
}

}  // namespace kv::game::battle
