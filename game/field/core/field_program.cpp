// The field program (3100): entry and ownership of the Field, the frame loop, the frame state machine, random
// and forced encounters, the voice-bank follow-up, poison, the game-over sequence and the developer traces.
//
// Sections: Program state - Entry and ownership - Initialising - The loop - The state machine - Walking and
// encounters - Voice banks and poison - Game over - Developer variables - Installing.
#include "game/field/core/field_program.h"

#include <algorithm>
#include <memory>
#include <string>

#include "game/ap/ap_hooks.h"
#include "game/field/core/battle_handover.h"
#include "game/field/core/encounters.h"
#include "game/field/core/field_context.h"
#include "game/field/core/field_hooks.h"
#include "game/field/core/field_music.h"
#include "game/field/core/field_state_env.h"
#include "game/field/core/field_tasks.h"
#include "game/field/core/load_queue.h"
#include "game/field/core/map_loading.h"
#include "game/field/core/resident_entries.h"
#include "game/field/core/voice_banks.h"
#include "game/field/fx/screen_fade.h"
#include "game/field/party/item_data.h"
#include "game/field/script/script_ops_ext.h"
#include "game/field/script/script_vm.h"
#include "game/field/text/msg_system.h"
#include "game/field/text/party_window.h"
#include "game/field/world/field_world.h"
#include "psyq/gpu_library.h"
#include "psyq/gte_library.h"
#include "psyq/sound_driver.h"
#include "runtime/base/fault_hook.h"
#include "runtime/base/log.h"
#include "runtime/base/text_convert.h"
#include "runtime/base/wrap.h"
#include "runtime/host/controller.h"
#include "runtime/host/program_loop.h"
#include "runtime/host/rng.h"
#include "runtime/host/runtime.h"

namespace kv::game::field {
namespace {

// ---- Program state ----

// Frames one tick advances at most.
constexpr std::int32_t kMaxFramesPerTick = 3;
// Pad set-up of the field: both ports, auto-repeat after 12 vblanks.
constexpr std::uint8_t kPadPorts = 3;
constexpr std::uint8_t kPadRepeatDelay = 12;
constexpr int kWarmUpFrames = 2;

// Encounters.
constexpr std::int32_t kMinAdjustedRate = 3;
constexpr std::int32_t kMinEncounterRate = 10;  // a rate of 1 to 9 is raised to this
// The floor is applied before ap_scale_encounter runs, so it bounds the unscaled step count, not
// the final one.
constexpr std::int32_t kMinEncounterSteps = 600;
constexpr std::uint32_t kExtraWalkRange = 300;  // 300 to 599 steps after the encounter data are armed
constexpr std::int32_t kExtraWalkBase = 300;
constexpr std::uint32_t kEquipLessEncounters = 0x1;     // -20
constexpr std::uint32_t kEquipFarLessEncounters = 0x2;  // -50
constexpr std::uint32_t kEquipMoreEncounters = 0x4;     // +20
constexpr std::int32_t kEquipLessAmount = 20, kEquipFarLessAmount = 50, kEquipMoreAmount = 20;
constexpr int kForcedBattleKind = 2;
// Flag-bit byte 1: bits 4 and 6 switch the party voice banks off.
constexpr std::size_t kVoiceFlagByte = 1;
constexpr std::uint8_t kVoiceOffBits = 0x10 | 0x40;

// Poison.
constexpr std::size_t kStatusWord = 0;
constexpr std::size_t kStatusMaxHp = 0x18;
constexpr std::size_t kStatusHp = 0x1c;
constexpr std::uint32_t kPoisonStatus = 8;  // bits 16 to 19 of the status word
constexpr std::int32_t kPoisonSmallMaxHp = 32;
constexpr std::int32_t kPoisonDivisor = 33;
constexpr std::int32_t kPoisonWorldSteps = 400;
constexpr std::int32_t kPoisonStepUnits = 4;
constexpr int kBlendAdditive = 1;

// Game over.
constexpr std::int32_t kGameOverFrames = 540;
constexpr int kMusicFadeFrames = 70;
// Game-over times count down: t is the value of field.countdown, so an interval starts at its
// larger number.
constexpr std::int32_t kTintStart = 420, kTintEnd = 480;  // the tint fades to black over t 480..420
constexpr std::int32_t kDimStart = 360, kPictureStart = 300, kPictureEnd = 120;
constexpr std::int32_t kGameOverFadeFrames = 60;
constexpr std::int32_t kFullBrightness = 128;
constexpr std::int32_t kGameOverGrey = 128;
constexpr int kLeaderSlots = 12;  // slots 0 to 11 hold the party's actors
constexpr std::uint16_t kKindWordParty = 0xFFFF;
constexpr std::uint16_t kKindWordKept = 255;
constexpr int kHaltAnimation = 255;
constexpr std::uint32_t kGameOverMotion = 0x03840800u;
constexpr std::uint32_t kActorFlagLeaderBit = 0x80;
// The game-over picture: its rectangle bytes after the third system-graphics pointer, its page and colours.
constexpr std::size_t kGameOverRect = 0x1ba;
constexpr int kPictureCentreX = 160, kPictureCentreY = 112;
constexpr int kPictureTPageX = 384, kPictureTPageY = 256;
constexpr int kPictureClutX = 0, kPictureClutY = 511;
constexpr std::uint32_t kPolyFt4SemiCommand = 0x2E000000u;  // textured four-point polygon, semi-transparent

// State of the program across entries to the field. `running` is what field_instance returns;
// `owned` is the Field whose unique_ptr lives in field_run_owned, which is why field_free may only
// mark it. The *_read and poke_done flags make each developer variable take effect once per
// process, not once per return from a battle. last_vblank is the vblank count at the last
// completed frame, from which run_frame measures elapsed time.
struct ProgramState {
  Field* running = nullptr;
  Field* owned = nullptr;
  bool owned_freed = false;
  bool poke_done = false;
  bool dump_read = false;
  StateDumpSchedule dump;
  bool trace_read = false;
  std::uint64_t trace_interval = 0;
  std::uint64_t last_vblank = 0;
};

ProgramState& program() {
  static ProgramState state;
  return state;
}

// A missing fade object counts as no fade, so the states that wait on this go on instead of
// hanging.
bool fade_queued() {
  const ScreenFade* fade = screen_fade();
  return fade != nullptr && fade->busy(-1);
}

void music_fade_out() {
  if (psyq::SoundDriver* sound = field_context().sound_state) psyq::snd_fade_out(*sound, kMusicFadeFrames);
}

// Requests every entry of the prepared list as a level-1 resident entry; false at the first refusal.
bool request_prepared_entries() {
  const EncounterLoadPlan& list = prepared_encounter_list();
  // The count is held to kPreparedEntries, the most entries this function requests from the plan.
  const int count = std::min<int>(list.group_count, kPreparedEntries);
  for (int i = 0; i < count; ++i) {
    const auto at = static_cast<std::size_t>(i);
    // Entries accepted before a refusal stay requested; both callers answer false by freeing level
    // 1 as a whole with resident_entries_free(1).
    if (resident_entry_request(list.group_entry[at], 1, 0, static_cast<std::uint32_t>(list.group_bytes[at])) == 0) {
      return false;
    }
  }
  return true;
}

// Whether the leader stands in the trigger that preloaded the first level-2 resident entry (its tag).
bool leader_in_preload_trigger() {
  const ScriptCtx* vm = script_vm();
  if (vm == nullptr) return false;
  for (const ResidentSlot& slot : resident_slots()) {
    // The first level-2 slot found decides the answer, whatever later slots hold. While it is
    // true, encounter_step holds back its own requests.
    if (slot.entry != 0 && slot.level == 2) return vm->trigger_inside == slot.tag;
  }
  return false;
}

}  // namespace

// ---- Entry and ownership ----

Field* field_instance() { return program().running; }

GameContext* field_game_context(const Field& field) {
  return field.game_ctx != nullptr ? field.game_ctx : game_context();
}

bool field_marked_freed() { return program().owned_freed; }

// Either way field_instance stops returning this Field at once. A Field made by field_run_owned is
// only marked: its memory stays valid until that function's unique_ptr goes out of scope, so
// state_back_to_title can return through its callers. Any other Field is deleted here and must not
// be touched afterwards.
void field_free(Field* field) {
  if (field == nullptr) return;
  ProgramState& st = program();
  if (st.running == field) st.running = nullptr;
  if (field == st.owned) {
    // Frames of the state machine still use this Field: field_run_owned frees it on the way out.
    st.owned_freed = true;
    return;
  }
  delete field;
}

// Clears the globals and the battle hand-over first, then creates the Field, registers it as
// running and owned, and runs the body. The Field lives exactly as long as this call. On a quit,
// the subsystems are destroyed while the Field still exists and the exception goes on to the
// caller.
void field_run_owned(GameContext* game, void (*body)(Field& field)) {
  field_reset_globals();
  battle_handover_reset();
  auto field = std::make_unique<Field>();
  field->game_ctx = game;
  ProgramState& st = program();
  st.running = field.get();
  st.owned = field.get();
  st.owned_freed = false;
  // Runs before the unique_ptr frees the Field, whatever leaves the body.
  struct Release {
    Field* field;
    // `release` is declared after the unique_ptr, so it is destroyed first and the global pointers
    // are cleared before the Field's memory goes. The comparisons leave a pointer alone when it
    // has come to name another Field.
    ~Release() {
      ProgramState& s = program();
      if (s.running == field) s.running = nullptr;
      if (s.owned == field) s.owned = nullptr;
    }
  } release{field.get()};
  try {
    body(*field);
  } catch (const runtime::QuitRequested&) {
    // The run ends inside the field: its standing tasks go with the Field.
    field_destroy_subsystems();
    battle_handover_reset();
    throw;
  }
}

void Field::enter(GameContext* game) { field_run_owned(game, Field::init); }

// ---- Initialising ----

void Field::init(Field& field) {
  GameContext& game = *field_game_context(field);
  FieldContext& c = field_context();
  psyq::gpu_sync(0);
  bind_field_context(game);
  c.header_block.set_u16(header::kFieldEntryWord, 0);
  // A field state block already in the store is reused, which is how its values outlast a battle.
  // Only when there is none is a new one made, and only then are older sound transfers waited out.
  if (game.handoffs.find(kHandoffFieldState) == nullptr) {
    field_state_block_create();
    // Sound transfers started before the field must end first; the driver advances only inside the per-vblank
    // audio feed and gives up a stuck transfer itself.
    while (psyq::snd_transfer_flag(game.sound)) psyq::wait_vblank(0);
  }
  // The views must be bound before kAfterBattle and the other state fields are read below.
  bind_field_state_views(field_state_block_or_spare());

  if (c.loaded_save != 0 || ap::ap_new_game_flag()) {
    const int disc = c.header_block.u8(header::kDisc);
    // An entry size of 0 is taken to mean that the disc named in the header is not the one
    // present. The header counts discs from 0 and field_change_disc from 1: header disc 0 looks at
    // entry kDiscMarkerBase + 1 and asks for disc 1.
    if (game.loader.entry_size(kDiscMarkerBase + 1 + disc) == 0) field_change_disc(field, disc + 1, false);
  }

  const bool after_battle = c.field_state.u8(fs::kAfterBattle) != 0;
  if (after_battle) {
    c.party_window_request = 1;
    // Gives the song held over the battle back to the sound driver, with a restore request, before
    // the map is loaded.
    sound_bank_holder_take();
    const std::int16_t result = c.header_block.s16(header::kBattleResult);
    c.script_globals.set_s32(fs::kAccumulator, result);
    // The result is what set_last_battle_outcome stored in the header. It goes to the script
    // accumulator whatever it is, but only the value 1 adds to the won battles.
    if (result == 1) {
      c.leader.set_s32(leader::kWonBattles, runtime::wrap_add(c.leader.s32(leader::kWonBattles), 1));
    }
    field_restore_after_battle();
    // Two bytes are written at the start of each member's status, from one 4-byte word per member
    // in the script globals. The upper half of the status word, where party_poison_step finds the
    // poison bits, is not written here.
    for (int i = 0; i < kPartySlots; ++i) {
      const auto member = static_cast<std::size_t>(i);
      c.member_status.set_u16(member * kMemberStatusSize,
                              static_cast<std::uint32_t>(c.script_globals.s32(fs::kGameOverColour + 4 * member)));
    }
  }
  inventory_stash_take();
  c.encounter.fill(0);
  // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
  for (std::vector<std::uint8_t>& data : c.battle_data) std::vector<std::uint8_t>().swap(data);
  field_create_subsystems(field);
  if (after_battle) callways_clear_rate_flags();
  // Does not return in the ordinary way, as Field::run loops without end: the field is left by an
  // exception or by a switch to another program.
  Field::run(field);
}

// ---- The loop ----

std::int32_t frames_for_elapsed(std::uint64_t elapsed) {
  // No elapsed vblank still counts as one frame, so countdowns and movement keep advancing. 1 to 3
  // pass through unchanged, and 5 gives 3. The limit is applied to the 64-bit value, so a very
  // long gap cannot wrap in the cast.
  if (elapsed == 0) return 1;
  return static_cast<std::int32_t>(std::min<std::uint64_t>(elapsed, kMaxFramesPerTick));
}

namespace {

void apply_current_envs(FieldRenderContext* render, bool display_first) {
  if (render == nullptr || render->current_buffer == nullptr) return;
  if (display_first) {
    psyq::apply_display_env(&render->current_buffer->display_env);
    psyq::apply_draw_env(&render->current_buffer->draw_env);
  } else {
    psyq::apply_draw_env(&render->current_buffer->draw_env);
    psyq::apply_display_env(&render->current_buffer->display_env);
  }
}

// Copies both ports into the field context for this frame. The latched presses are cleared only
// after they have been copied, so each is handed to one frame and the next sees only newer ones.
void read_pads() {
  FieldContext& c = field_context();
  for (int port = 0; port < 2; ++port) {
    const auto p = static_cast<std::size_t>(port);
    c.pad_held[p] = pad_current(port);
    c.pad_latched[p] = pad_pressed_latched(port);
    c.pad_repeat[p] = pad_pressed_repeat(port);
  }
  pad_clear_latched(0);
  pad_clear_latched(1);
  // The leader's stick comes from port 0's analog sticks.
  LeaderInput& input = leader_input();
  // The values start at 0, so the stick holds defined numbers even when pad_analog reports no
  // stick.
  int a0 = 0, a1 = 0, a2 = 0, a3 = 0;
  input.stick_valid = pad_analog(0, a0, a1, a2, a3);
  input.stick = {a0, a1, a2, a3};
}

// One frame of the loop.
void run_frame(Field& field) {
  // A frame flips the buffers, clears the ordering tables and reads the pads, then runs the state
  // machine and the tasks, which add packets to those tables. Only after that does it wait for the
  // vblank, measure the time and draw. Clearing later would throw away packets already linked.
  FieldContext& c = field_context();
  runtime::Runtime& rt = runtime::runtime_instance();
  FieldRenderContext* render = field_render_context();
  if (field_movie() == nullptr && render != nullptr) render->flip();
  pad_set_option(field_movie() == nullptr ? 1 : 0);
  if (render != nullptr) render->clear_ordering_tables();
  read_pads();
  // A menu closing is passed on to the next frame through menu_closed_before, then forgotten
  // unless a menu closes again.
  c.menu_closed_before = c.menu_closed;
  c.menu_closed = 0;

  field_update(field);
  Field::voice_bank_follow(field);
  field_state_dump();
  // While a field movie plays, its end step decides whether the rest of the frame runs.
  if (field_movie() != nullptr && !field_movie_end_overlay(field)) return;

  field_task_run();
  if (text_panel_overlay_exists()) timer_panel_update();
  psyq::gpu_sync(0);
  psyq::wait_vblank(c.vblank_wait);

  ProgramState& st = program();
  // Measured after the wait, so it covers the whole frame. When a movie ends the frame early
  // above, last_vblank is not advanced, and the next completed frame counts from the older value,
  // up to the limit of 3.
  c.frames_this_tick = frames_for_elapsed(rt.vblank_count - st.last_vblank);
  if constexpr (runtime::kFaultsBuilt)
    runtime::fault_leak(runtime::fault_value(runtime::Fault::kFieldMemoryLeak) * (rt.vblank_count - st.last_vblank));
  st.last_vblank = rt.vblank_count;
  c.frame_counter = 0;
  // Fetched again because the update and the tasks ran since the first fetch and may have replaced
  // or destroyed the render context.
  render = field_render_context();
  // A value of 0 skips the environments for one frame and sets the field back to 1, so they are
  // applied again from the next frame on.
  if (field.envs_pending != 0) {
    apply_current_envs(render, true);
  } else {
    field.envs_pending = 1;
  }
  if (c.movie_frame != 0) field_movie_frame_packets();
  // With the ordering table switched off or a movie running, nothing new is drawn and the idle
  // hook is not called either. state_battle_transition relies on this to hold its last picture.
  if (c.ot_enabled == 0 || field_movie() != nullptr) return;
  field_idle_hook(render);
  if (render != nullptr && render->current_buffer != nullptr && !render->current_buffer->ot_main.empty()) {
    psyq::draw_ot(render->current_buffer->ot_main.data());
  }
}

}  // namespace

// Prepares graphics and pads, settles the start position, loads the map and enters the frame loop.
// It expects init to have bound the state views and created the subsystems.
void Field::run(Field& field) {
  FieldContext& c = field_context();
  runtime::Runtime& rt = runtime::runtime_instance();
  field_system_graphics_load();
  FieldRenderContext* render = field_render_context();
  if (render == nullptr) render = &field_render_context_create();
  render->init();
  render->set_field_mode(true);
  psyq::gte_reset_defaults();
  field_set_screen_areas();
  render->set_clear_colour(0, 0, 0);
  // Two flips with a black clear colour put fresh environments in force before the map load, the
  // drawing environment ahead of the display one.
  for (int i = 0; i < kWarmUpFrames; ++i) {
    render->flip();
    psyq::wait_vblank(0);
    apply_current_envs(render, false);
  }
  pad_set_ports(kPadPorts);
  pad_set_repeat_delay(kPadRepeatDelay);

  const int map = c.leader.u16(leader::kCurrentMap);
  const bool after_battle = c.field_state.u8(fs::kAfterBattle) != 0;
  bool keep = c.loaded_save != 0;
  // The order of the test matters: after a battle the new-game flag is not taken at all and stays
  // pending.
  if (!after_battle && ap::ap_take_new_game_flag()) keep = true;
  // A start position given from outside replaces the leader's saved one: x, y, z, then facing and
  // world view. The flag is dropped once used, so later entries to the field start from the leader
  // record.
  if (rt.has_start_pos && !after_battle) {
    c.leader.set_s32(leader::kPosX, rt.start_pos[0]);
    c.leader.set_s32(leader::kPosY, rt.start_pos[1]);
    c.leader.set_s32(leader::kPosZ, rt.start_pos[2]);
    c.leader.set_u16(leader::kFacing, static_cast<std::uint32_t>(rt.start_pos[3]));
    c.leader.set_u16(leader::kWorldView, static_cast<std::uint32_t>(rt.start_pos[4]));
    rt.has_start_pos = false;
    keep = true;
  }
  ProgramState& st = program();
  if (!after_battle && !st.poke_done) {
    // Done before load_map, so that the load already sees the changed values.
    st.poke_done = true;
    field_state_poke();
  }
  Field::load_map(field, map, keep, c.loaded_save);
  field.envs_pending = 1;
  // Taken after the load, so the time spent loading does not count as elapsed frames in the first
  // tick.
  st.last_vblank = rt.vblank_count;
  for (;;) run_frame(field);
}

// ---- The state machine ----

namespace {

void report_unknown_state(std::int32_t state) {
  const std::string what = "field_update: state " + std::to_string(state);
  // The key contains the state number, so each unknown state is reported once, not on every frame.
  runtime::warn_once("field:" + what, "field: not ported yet: " + what);
}

void state_load_map(Field& field) {
  if (fade_queued()) return;
  // Set first, so a state that the load itself starts (game over, the world return) stays.
  field.state = kStateWalk;
  Field::load_map(field, field.target_map, false, 0);
  set_field_control_slot(script_leader_slot());
}

void state_battle_transition(Field& field) {
  // Also serves the forced encounter, once its voice banks are loaded. A missing transition task
  // leaves the state as it is, just like an unfinished one.
  const BattleTransition* transition = battle_transition_task();
  if (transition == nullptr || transition->done == 0) return;
  battle_transition_delete();
  field.state = kStateBattleHandOver;
  // The last picture stays on screen while the battle program loads.
  field_context().ot_enabled = 0;
}

void state_battle_hand_over(Field& field) {
  if (!program_image_ready()) return;
  // An entry that could not be read counts as done: the battle loads that data kind itself.
  if (resident_ready_count(1) + resident_entries_failed_count(1) != prepared_encounter_list().group_count) return;
  field_context().field_state.set_u8(fs::kBattleFromField, 1);
  Field::exit_to_battle(field, 0);
}

void state_game_over_start(Field& field) {
  if (fade_queued()) return;
  FieldContext& c = field_context();
  field.state = kStateGameOver;
  field.countdown = kGameOverFrames;
  music_fade_out();
  // The colour from which game_over_step fades to black. It is neutral grey unless a tint applies:
  // on the world map the shared tint, elsewhere the background renderer's tint, provided the
  // shared tint is on and a renderer exists.
  std::int32_t r = kGameOverGrey, g = kGameOverGrey, b = kGameOverGrey;
  const BgTint& tint = field_bg_tint();
  if (field_on_world_map()) {
    r = tint.r;
    g = tint.g;
    b = tint.b;
  } else if (tint.on) {
    if (const BgRenderer* bg = bg_renderer()) {
      r = bg->tint[0];
      g = bg->tint[1];
      b = bg->tint[2];
    }
  }
  // Kept in the state block because game_over_step scales these same three values on each frame of
  // the fade; scaling an already faded colour would darken it too fast.
  c.field_state.set_s32(fs::kGameOverColour, r);
  c.field_state.set_s32(fs::kGameOverColour + 4, g);
  c.field_state.set_s32(fs::kGameOverColour + 8, b);
  // Lets game_over_clear_actors do its work once in this game over.
  c.field_state.set_s32(fs::kGameOverCleared, 0);
}

void state_back_to_title(Field& field) {
  // Nothing is torn down until the next program's image is there, so the field stays whole while
  // it waits.
  if (!program_image_ready()) return;
  GameContext* game = field_game_context(field);
  actor_delete(actor_system(), -1);
  msg_windows_free(-1);
  field_tasks_reset();
  // Sequence bytes the driver still refers to are kept alive by this call, which matters because
  // the sound is stopped only further down.
  field_music_sequence_empty();
  field_teardown_scene(field, 0);
  field_destroy_subsystems();
  battle_handover_reset();
  resident_entries_free(-1);
  // The views look into the field state block, so they are unbound before it is freed.
  unbind_field_state_views();
  free_handoff_block(game->handoffs, kHandoffFieldState);
  psyq::snd_stop(game->sound);
  psyq::gpu_reset(1);
  psyq::set_display_enabled(0);
  // Frames of the state machine still use the Field: the program's entry frees it once the switch has left them.
  field_free(&field);
  back_to_title(game);
}

void state_forced_encounter(Field& field) {
  if (fade_queued()) return;
  FieldContext& c = field_context();
  // Set while the voice banks and the entries are requested, and cleared on both ways out: line
  // the two up again if a new return is added in between.
  c.voice_banks_forced = 1;
  if (voice_bank_state().load_step == kVoiceBanksIdle) voice_banks_start_load();
  // The leader record holds a forced group as a negative number: -12 asks for group 12. It is set
  // to 0 below, so that the same request does not start a second battle.
  const std::int32_t group = runtime::wrap_neg(c.leader.s16(leader::kForcedEncounter));
  encounter_prepare(field, group, c.field_state.s16(fs::kEncounterStage));
  c.leader.set_u16(leader::kForcedEncounter, 0);
  const bool requested = request_prepared_entries();
  c.voice_banks_forced = 0;
  if (!requested) {
    // An entry whose request was refused never arrives, so the hand-over would wait for it for good: the
    // encounter is given up as a refused random encounter is, and the field walks on under the member it
    // steered before.
    runtime::warn_once("field:forced-encounter-refused",
                       "field: an entry of the forced encounter could not be requested; the encounter is dropped "
                       "and play goes on");
    c.encounter_armed = 0;
    c.encounter_prepared = 0;
    resident_entries_free(1);
    set_field_control_slot(field.forced_return_slot);
    field.state = kStateWalk;
    return;
  }
  // The battle is started first, then control goes back to the member steered before, and the
  // state waits for the voice banks and the transition.
  Field::start_battle(field, kForcedBattleKind);
  set_field_control_slot(field.forced_return_slot);
  field.state = kStateForcedTransition;
}

void state_walk(Field& field);

}  // namespace

// One step of the field per frame. The hooks run before the switch, so a state they set is acted
// on in the same frame; a hook that is not installed is skipped. The switch runs one state, and a
// state set inside it takes effect on the next frame.
void field_update(Field& field) {
  field_trace_leader(field);
  if (FieldHooks& hooks = field_hooks(); hooks.event_sweep_frame != nullptr) hooks.event_sweep_frame(field);
  if (FieldHooks& hooks = field_hooks(); hooks.camp_menu_frame != nullptr) hooks.camp_menu_frame(field);
  ap::ap_field_update();
  switch (field.state) {
    case kStateWalk:
      state_walk(field);
      break;
    case kStateLoadMap:
      state_load_map(field);
      break;
    case kStateForcedTransition:
      // A forced encounter starts its voice banks late, so the transition's end is not acted on
      // until they are loaded.
      if (voice_banks_loaded()) state_battle_transition(field);
      break;
    case kStateCampMenu:
      if (FieldHooks& hooks = field_hooks(); hooks.camp_menu_open != nullptr) hooks.camp_menu_open(field);
      break;
    case kStateBattleTransition:
      state_battle_transition(field);
      break;
    case kStateBattleHandOver:
      state_battle_hand_over(field);
      break;
    case kStateGameOverStart:
      state_game_over_start(field);
      break;
    case kStateGameOver:
      Field::game_over_step(field);
      break;
    case kStateBackToTitle:
      state_back_to_title(field);
      break;
    case kStatePartyWindow:
      party_window_step(field);
      break;
    case kStatePartyWindowClose:
      party_window_close(field);
      break;
    case kStateForcedEncounter:
      state_forced_encounter(field);
      break;
    default:
      if ((field.state >= 9 && field.state <= 14) || (field.state >= 17 && field.state <= 32)) {
        world_state_machine(field);
      } else {
        report_unknown_state(field.state);
      }
      break;
  }
}

// ---- Walking and encounters ----

std::int32_t field_map_step_unit() { return field_map_data().step_unit; }

namespace {

void state_walk(Field& field) {
  FieldContext& c = field_context();
  // The walk counter is 1.12; the poison threshold counts whole steps.
  const std::int32_t walk_steps = runtime::to_whole(runtime::Fx12{c.field_state.s32(fs::kWalkCounter)}).value;
  // Nothing happens without a leader actor. The next threshold is counted from the present step,
  // not from the old threshold, so a large jump of the counter gives one poison step and not
  // several. With a step unit of 100 a field map waits 4 x 100 = 400 steps, the same as the world
  // map.
  if (actor_by_slot(script_leader_slot()) != nullptr && c.poison_threshold < walk_steps) {
    callways_step(callways());
    party_poison_step();
    const std::int32_t interval = field_on_world_map() ? kPoisonWorldSteps : kPoisonStepUnits * field_map_step_unit();
    c.poison_threshold = runtime::wrap_add(walk_steps, interval);
  }
  const ScriptCtx* vm = script_vm();
  const bool vm_waits =
      vm == nullptr || vm->wait_state == kWaitMapChange || vm->wait_state == kWaitFade || vm->wait_state == kWaitMusic;
  // The party window and the world requests are looked at only when the script is not waiting,
  // encounters are not held and someone is under control. When either takes the frame,
  // encounter_step is skipped, so a battle cannot start over it.
  if (!vm_waits && c.field_state.u8(fs::kEncountersHeld) == 0 && field_control_slot() != -1) {
    if (party_window_check(field)) {
      field.state = kStatePartyWindow;
      return;
    }
    if (world_requests(field)) return;
  }
  Field::encounter_step(field);
}

}  // namespace

// A positive m lowers the rate by m percent, but not below 3; a negative m raises it. With rate
// 20, m = 50 gives 10, m = 100 gives 3 and m = -20 gives 24. The division truncates, so rate 10
// with m = 5 stays 10.
std::int32_t adjusted_encounter_rate(std::int32_t rate, std::int32_t m) {
  if (m > 0) return std::max(rate - (m * rate) / 100, kMinAdjustedRate);
  if (m < 0) return rate + ((-m) * rate) / 100;
  return rate;
}

// The sign runs against intuition: the rate is a distance, which choose_encounter_distance
// multiplies by 100, so a higher rate means fewer battles. Equipment for fewer encounters
// therefore subtracts from m, which makes adjusted_encounter_rate return more. The effects add up:
// both reducing bits give -70.
std::int32_t encounter_rate_modifier() {
  const FieldContext& c = field_context();
  std::int32_t m = c.leader.s8(leader::kRateModifier1) + c.leader.s8(leader::kRateModifier2) +
                   c.field_state.s8(fs::kEncounterModifier);
  const std::uint32_t equipment = party_equipment_flags();
  if ((equipment & kEquipLessEncounters) != 0) m -= kEquipLessAmount;
  if ((equipment & kEquipFarLessEncounters) != 0) m -= kEquipFarLessAmount;
  if ((equipment & kEquipMoreEncounters) != 0) m += kEquipMoreAmount;
  return m;
}

// The distance is r x 100 steps, moved either way by less than a third. r = 24 gives 2400 with an
// offset of at most 799, so 1601 to 3199; r = 3 gives at most 399 and is raised to 600. The result
// is compared with the walk counter itself, not added to it.
runtime::Fx12 choose_encounter_distance(std::int32_t r, bool world_map, std::int32_t step_unit) {
  const std::int32_t base = runtime::wrap_mul(r, 100);
  std::int32_t x = runtime::console_rem(static_cast<std::int32_t>(runtime::rng_next()), base / 3);
  if ((runtime::rng_next() & 1u) != 0) x = runtime::wrap_neg(x);
  std::int32_t v = std::max(runtime::wrap_add(base, x), kMinEncounterSteps);
  v = ap::ap_scale_encounter(v);
  if (world_map) return runtime::from_whole(runtime::Whole{v});
  // Field maps scale the steps by their own unit: 1600 steps at a unit of 50 become 800. The world
  // map takes them as they are.
  return runtime::from_whole(runtime::Whole{runtime::console_div(runtime::wrap_mul(step_unit, v), 100)});
}

// Goes through an encounter's stages over several frames: choose the distance, prepare the group,
// request its entries, wait for them and the voice banks, then start the battle once the leader
// has walked far enough. A distance of 0 means none is chosen yet, and a rate of 0 sets it back to
// that.
void Field::encounter_step(Field& field) {
  FieldContext& c = field_context();
  const BlockView& state = c.field_state;
  const std::int32_t rate = state.u8(fs::kEncounterRate);
  if (rate == 0 || ap::ap_no_random_battles()) {
    c.encounter_armed = 0;
    state.set_s32(fs::kEncounterAt, 0);
    return;
  }
  bool armed_path = false;
  if (state.s32(fs::kEncounterAt) == 0) {
    const std::int32_t r = adjusted_encounter_rate(rate, encounter_rate_modifier());
    const std::string trace = "encounters: rate " + std::to_string(rate) + " group " +
                              std::to_string(state.s16(fs::kEncounterGroup)) + " stage " +
                              std::to_string(state.s16(fs::kEncounterStage));
    runtime::trace(trace.c_str());
    state.set_s32(fs::kEncounterAt, choose_encounter_distance(r, field_on_world_map(), field_map_step_unit()).raw);
  } else if (const LoadQueue* queue = load_queue(); queue != nullptr && queue->busy()) {
    // The entries are not requested while the loader is busy.
  } else if (c.encounter_armed != 0) {
    armed_path = true;
  } else if (c.encounter_prepared != 0 && voice_banks_loaded() && !leader_in_preload_trigger() &&
             (script_vm() == nullptr || script_vm()->music_request == -1)) {
    if (request_prepared_entries()) {
      c.encounter_armed = 1;
      armed_path = true;
    } else {
      // After a refusal the whole group is dropped; with both flags cleared, the code below may
      // prepare an encounter again in this same frame.
      c.encounter_armed = 0;
      c.encounter_prepared = 0;
      resident_entries_free(1);
    }
  }
  // Looks at the flag as well as at armed_path, because a busy load queue skips the branch that
  // sets armed_path. An encounter already armed still goes on to the checks below.
  if (!armed_path && c.encounter_armed == 0) {
    if (state.s32(fs::kEncounterAt) != 0 && state.u8(fs::kEncountersHeld) == 0 && field_control_slot() != -1) {
      encounter_prepare(field, state.s16(fs::kEncounterGroup), state.s16(fs::kEncounterStage));
    }
    return;
  }

  // An entry whose read failed counts as outstanding here; the hand-over (state 5) counts it as done.
  const int status = encounter_load_status();
  if (!voice_banks_loaded() || status == 0) return;
  // kArmedAt is 0 until the data are loaded and then holds the walk counter of that moment. A
  // counter of 0 cannot be told from "not set", so the return at the end of this block tries again
  // on a later frame.
  if (state.s32(fs::kArmedAt) == 0) {
    state.set_s32(fs::kArmedAt, state.s32(fs::kWalkCounter));
    field.encounter_extra_walk = runtime::from_whole(
        runtime::Whole{static_cast<std::int32_t>(runtime::rng_below(kExtraWalkRange)) + kExtraWalkBase});
    const Actor* leader_actor = actor_by_slot(script_leader_slot());
    if (leader_actor != nullptr && leader_actor->ride != 0) {
      // For a riding leader the extra walk is taken off in advance. At step 1000 with an extra
      // walk of 400, the stamp becomes 600, and 600 + 400 is reached at once; the chosen distance
      // must still be covered.
      state.set_s32(fs::kArmedAt, (runtime::Fx12{state.s32(fs::kArmedAt)} - field.encounter_extra_walk).raw);
    }
    if (state.s32(fs::kArmedAt) == 0) return;
  }
  const runtime::Fx12 walk{state.s32(fs::kWalkCounter)};
  // Both distances must be covered. With an encounter at 1600, data armed at 1300 and an extra
  // walk of 450, the battle starts at 1750, not at 1600. Control, steering and the hold flag are
  // tested last, so a battle that is due waits until they allow it.
  if (runtime::Fx12{state.s32(fs::kArmedAt)} + field.encounter_extra_walk <= walk &&
      walk >= runtime::Fx12{state.s32(fs::kEncounterAt)} && leader_control_mode().overlay_steering == 0 &&
      field_control_slot() != -1 && state.u8(fs::kEncountersHeld) == 0) {
    // The load status is one above the battle kind, since 0 is used for "not loaded yet": status 1
    // starts kind 0.
    Field::start_battle(field, status - 1);
    field.state = kStateBattleTransition;
  }
}

// ---- Voice banks and poison ----

void Field::voice_bank_follow(Field& field) {
  FieldContext& c = field_context();
  VoiceBankState& voices = voice_bank_state();
  if ((c.flag_bits.u8(kVoiceFlagByte) & kVoiceOffBits) != 0) {
    voice_banks_enable(load_queue(), false);
    voices.load_step = kVoiceBanksIdle;
  }
  std::int32_t rate = c.field_state.u8(fs::kEncounterRate);
  // The raised rate is written back to the state, so encounter_step reads the same value
  // afterwards.
  if (rate > 0 && rate < kMinEncounterRate) {
    rate = kMinEncounterRate;
    c.field_state.set_u8(fs::kEncounterRate, static_cast<std::uint32_t>(rate));
  }
  // Reacts to the change from zero to non-zero and back, not to the level, hence
  // last_encounter_rate. A load already under way, such as one started by a forced encounter, is
  // not started again.
  if (rate != 0 && field.last_encounter_rate == 0 && voices.load_step == kVoiceBanksIdle) {
    voice_banks_start_load();
  } else if (rate == 0 && field.last_encounter_rate != 0) {
    voice_banks_enable(load_queue(), false);
    voices.load_step = kVoiceBanksIdle;
  }
  field.last_encounter_rate = rate;
}

void party_poison_step() {
  const BlockView& status = field_context().member_status;
  bool hurt = false;
  for (int i = 0; i < kPartySlots; ++i) {
    const BlockView member = status.sub(static_cast<std::size_t>(i) * kMemberStatusSize, kMemberStatusSize);
    // Members whose low status half is zero or negative are skipped. The four poison bits must
    // equal 8 exactly; a value with further bits set does not count.
    if (member.s16(kStatusWord) <= 0 || ((member.u32(kStatusWord) >> 16) & 0xF) != kPoisonStatus) continue;
    const std::int32_t max_hp = member.s32(kStatusMaxHp);
    // A maximum of 32 or less loses 1, because the division would give 0. Above that the loss is a
    // whole 33rd: 100 loses 3. The result is held at 1 or more, so poison cannot kill: 2 less 3
    // leaves 1.
    const std::int32_t drop = max_hp <= kPoisonSmallMaxHp ? 1 : max_hp / kPoisonDivisor;
    member.set_s32(kStatusHp, std::max(runtime::wrap_sub(member.s32(kStatusHp), drop), 1));
    hurt = true;
  }
  // One green flash for the whole party, however many members were hurt.
  if (hurt) ScreenFade::draw_colour_tile(0, 128, 0, true, kBlendAdditive, kOtSlotFieldRect);
}

// ---- Game over ----

BgTint& field_bg_tint() {
  // Shared by the background drawing state and the game over: state_game_over_start may read it as
  // the starting colour, and set_tint then overwrites it.
  static BgTint tint;
  return tint;
}

// Takes control, script and encounters away before the fade. A rate of 0 also makes
// voice_bank_follow switch the voice banks off. Party actors of kind 0xFFFF in the first 12 slots
// are halted and shown in the final pose; the state then waits for a queued fade to end.
void field_begin_game_over(Field& field) {
  FieldContext& c = field_context();
  ap::ap_game_over();
  c.leader.set_u8(leader::kControl, 0);
  if (ScriptCtx* vm = script_vm()) field_task_remove(vm);
  c.field_state.set_u8(fs::kEncounterRate, 0);
  set_field_control_slot(-1);
  Actor* leader_actor = actor_by_slot(script_leader_slot());
  actor_start_anim(leader_actor, -1);
  actor_flags_and(leader_actor, 0, ~kActorFlagLeaderBit);
  for (int slot = 0; slot < kLeaderSlots; ++slot) {
    Actor* actor = actor_by_slot(slot);
    if (actor == nullptr || actor->kind_word != kKindWordParty) continue;
    actor_halt(actor);
    actor_start_anim(actor, kHaltAnimation);
    actor->motion = kGameOverMotion;
    actor->hidden = 0;
  }
  title_image_prefetch();
  music_fade_out();
  field.state = kStateGameOverStart;
}

// Rises from 0 at t = 300 to 128 at 240, stays there until 180 and falls to 0 at 120: t = 270 and
// t = 150 both give 64. Above 300 the result would be negative; game_over_step calls it only below
// that.
std::int32_t game_over_picture_brightness(std::int32_t t) {
  if (t > 180) return std::min(((kPictureStart - t) * kFullBrightness) / kGameOverFadeFrames, kFullBrightness);
  if (t >= kPictureEnd) return ((t - kPictureEnd) * kFullBrightness) / kGameOverFadeFrames;
  return 0;
}

namespace {

void set_actor_brightness(std::int32_t value) {
  ActorSystem* system = actor_system();
  if (system == nullptr) return;
  // Through the actors' tint hook, which turns the tint on and rebuilds the sprites that already hold packets.
  actor_scene_tint_hook(std::clamp(value, 0, 255));
}

void set_tint(std::int32_t r, std::int32_t g, std::int32_t b) {
  BgTint& tint = field_bg_tint();
  tint.on = true;
  tint.r = static_cast<std::int16_t>(r);
  tint.g = static_cast<std::int16_t>(g);
  tint.b = static_cast<std::int16_t>(b);
}

// The first frame of the dark part: the party's kept actors are hidden, every other actor deleted.
void game_over_clear_actors() {
  const BlockView& state = field_context().field_state;
  // game_over_step calls this on each frame of the dark part, so the flag keeps the work to the
  // first one.
  if (state.s32(fs::kGameOverCleared) != 0) return;
  ActorSystem* system = actor_system();
  for (int slot = 0; slot < kActorSlots; ++slot) {
    Actor* actor = actor_by_slot(slot);
    if (actor == nullptr) continue;
    if (slot < kLeaderSlots && actor->kind_word == kKindWordKept) {
      actor->hidden = 1;
    } else {
      actor_delete(system, slot);
    }
  }
  // Back to full, because the earlier fade left the actors dark and the dimming from t = 360
  // starts at 128.
  set_actor_brightness(kFullBrightness);
  actors_invalidate_sprites(system);
  state.set_s32(fs::kGameOverCleared, 1);
}

void draw_game_over_picture(std::int32_t t) {
  const std::span<const std::uint8_t> sprites = field_system_graphics_part(2);
  FieldRenderContext* render = field_render_context();
  // The four rectangle bytes must lie inside the graphics part; otherwise the picture is left out
  // and the countdown goes on.
  if (sprites.size() < kGameOverRect + 4 || render == nullptr || render->current_buffer == nullptr) return;
  const int u0 = sprites[kGameOverRect], v0 = sprites[kGameOverRect + 1];
  const int u1 = sprites[kGameOverRect + 2], v1 = sprites[kGameOverRect + 3];
  const int w = u1 - u0, h = v1 - v0;
  // The rectangle gives two opposite corners, and the picture is centred on (160, 112): a width of
  // 100 starts at x = 110.
  const int x0 = kPictureCentreX - w / 2, y0 = kPictureCentreY - h / 2;
  const auto b = static_cast<std::uint32_t>(game_over_picture_brightness(t));
  auto* poly = static_cast<psyq::GpuPacketOf<9>*>(render->alloc(sizeof(psyq::GpuPacketOf<9>)));
  if (poly == nullptr) return;
  const auto xy = [](int x, int y) {
    return (static_cast<std::uint32_t>(static_cast<std::uint16_t>(y)) << 16) | static_cast<std::uint16_t>(x);
  };
  const auto uv = [](int u, int v) { return static_cast<std::uint32_t>(((v & 0xFF) << 8) | (u & 0xFF)); };
  const std::uint32_t clut = psyq::clut_word(kPictureClutX, kPictureClutY);
  // The blend is additive, so a brightness of 0 adds nothing and the picture fades in and out over
  // black.
  const std::uint32_t tpage = psyq::tpage_word(0, kBlendAdditive, kPictureTPageX, kPictureTPageY);
  poly->head.count = 9;
  poly->words[0] = kPolyFt4SemiCommand | (b << 16) | (b << 8) | b;
  poly->words[1] = xy(x0, y0);
  // A textured quad carries its CLUT in the first texture word and its texture page in the second;
  // the upper halves of the other two stay 0.
  poly->words[2] = (clut << 16) | uv(u0, v0);
  poly->words[3] = xy(x0 + w, y0);
  poly->words[4] = (tpage << 16) | uv(u1, v0);
  poly->words[5] = xy(x0, y0 + h);
  poly->words[6] = uv(u0, v1);
  poly->words[7] = xy(x0 + w, y0 + h);
  poly->words[8] = uv(u1, v1);
  render->link(kOtSlotFieldPicture, &poly->head);
}

}  // namespace

// Runs the countdown from 540 by the frames of each tick. Above 480 it only waits; down to 421 the
// scene fades; from 420 the background is black and the actors are cleared; below 360 the
// remaining actors dim; from 299 to 120 the picture shows. Below 120 the countdown drops to 0, and
// the next call leaves for the title.
void Field::game_over_step(Field& field) {
  const BlockView& state = field_context().field_state;
  if (field.countdown <= 0) {
    field.state = kStateBackToTitle;
    return;
  }
  const std::int32_t t = runtime::wrap_sub(field.countdown, field_context().frames_this_tick);
  if (t > kTintEnd) {
    field.countdown = t;
    return;
  }
  if (t > kTintStart) {
    field.countdown = t;
    // k runs from 60 down to 1. At t = 450 it is 30, which halves the stored colour and gives the
    // actors 30 x 128 / 60 = 64.
    const std::int32_t k = t - kTintStart;
    set_tint(state.s32(fs::kGameOverColour) * k / kGameOverFadeFrames,
             state.s32(fs::kGameOverColour + 4) * k / kGameOverFadeFrames,
             state.s32(fs::kGameOverColour + 8) * k / kGameOverFadeFrames);
    if (ActorSystem* system = actor_system()) {
      set_actor_brightness(k * kFullBrightness / kGameOverFadeFrames);
      actors_invalidate_sprites(system);
    }
    return;
  }
  set_tint(0, 0, 0);
  if (t >= kPictureEnd) {
    field.countdown = t;
    game_over_clear_actors();
    if (t >= kDimStart) return;
    if (t >= kPictureStart) {
      // Falls from 128 towards 0 as t goes from 360 to 300: t = 330 gives 64.
      set_actor_brightness(kFullBrightness - ((kDimStart - t) * kFullBrightness) / kGameOverFadeFrames);
      return;
    }
    set_actor_brightness(0);
    draw_game_over_picture(t);
    return;
  }
  field.countdown = 0;
  game_over_clear_actors();
  draw_game_over_picture(0);
}

// ---- Developer variables ----

void field_trace_leader(Field& field) {
  ProgramState& st = program();
  if (!st.trace_read) {
    st.trace_read = true;
    const auto value = runtime::getenv_utf8("KV_TRACE_LEADER");
    st.trace_interval = value ? parse_trace_interval(value->c_str()) : 0;
  }
  if (st.trace_interval == 0) return;
  const std::uint64_t vblank = runtime::runtime_instance().vblank_count;
  // Tested once a frame, so a line is printed only when a frame falls exactly on a multiple of the
  // interval.
  if (vblank % st.trace_interval != 0) return;
  const FieldContext& c = field_context();
  const Actor* actor = actor_by_slot(script_leader_slot());
  runtime::log_printf("[leader] vblank %llu map %d state %d pos %s%d,%d,%d view %d,%d control %d dren %d\n",
                      static_cast<unsigned long long>(vblank), c.leader.u16(leader::kCurrentMap), field.state,
                      actor != nullptr ? "" : "(none) ", actor != nullptr ? runtime::sra(actor->position[0], 12) : 0,
                      actor != nullptr ? runtime::sra(actor->position[1], 12) : 0,
                      actor != nullptr ? runtime::sra(actor->position[2], 12) : 0,
                      actor != nullptr ? actor->screen_pos[0] : 0, actor != nullptr ? actor->screen_pos[1] : 0,
                      field_control_slot(), c.header_block.s32(header::kMoney));
}

void field_state_dump() {
  ProgramState& st = program();
  if (!st.dump_read) {
    st.dump_read = true;
    if (const auto text = runtime::getenv_utf8("KV_STATE_DUMP")) st.dump.entries = parse_state_dump(*text);
  }
  // Without the variable the list is empty, so this returns on every frame at little cost.
  if (st.dump.next >= st.dump.entries.size()) return;
  const std::uint64_t vblank = runtime::runtime_instance().vblank_count;
  for (const std::string& path : state_dump_due(st.dump, vblank)) {
    const HandoffStore* store =
        field_context().handoff_store != nullptr ? field_context().handoff_store : &game_context()->handoffs;
    if (!write_state_dump(path, *store)) continue;  // an unopenable path is skipped without a message
    runtime::log_printf("[state] dumped %s at vblank %llu\n", runtime::log_safe(path).c_str(),
                        static_cast<unsigned long long>(vblank));
  }
}

void field_state_poke() {
  const auto text = runtime::getenv_utf8("KV_STATE_POKE");
  if (!text) return;
  const FieldContext& c = field_context();
  apply_state_poke(*text, c.script_globals, c.leader, c.flag_bits);
}

// Forgets the Field pointers without freeing anything, so no Field may be running. The developer
// variables are read again afterwards.
void field_program_reset_for_tests() {
  program() = ProgramState{};
  field_bg_tint() = BgTint{};
}

// ---- Installing ----

void install_field_program() {
  ProgramEntries& entries = program_entries();
  entries.field = Field::enter;
  // Lets the outcome be stored without knowing the header's layout. It goes in as a little-endian
  // halfword, which Field::init reads as a signed value on the next entry after a battle. A null
  // header is ignored.
  entries.set_last_battle_outcome = [](void* game_header, std::uint16_t outcome) {
    if (game_header == nullptr) return;
    runtime::store_u16le(static_cast<GameHeaderBlock*>(game_header)->bytes, header::kBattleResult, outcome);
  };
}

}  // namespace kv::game::field
