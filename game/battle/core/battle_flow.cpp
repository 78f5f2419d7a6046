// The battle program's flow: battle start from the field's handoff blocks, the frame loop and the exit back to
// the field.
#include "game/battle/core/battle_flow.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "game/ap/ap_battle.h"
#include "game/battle/commands/command_ring.h"
#include "game/battle/commands/info_windows.h"
#include "game/battle/core/battle_data.h"
#include "game/battle/core/battle_debug.h"
#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/core/battle_objects.h"
#include "game/battle/core/battle_startup.h"
#include "game/battle/core/frame_director.h"
#include "game/battle/core/globals_reads.h"
#include "game/battle/core/task_table.h"
#include "game/battle/effects/burst_fade.h"
#include "game/battle/effects/effect_draw.h"
#include "game/battle/effects/effect_tasks.h"
#include "game/battle/effects/particles.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/hud/battle_hud.h"
#include "game/battle/hud/battle_windows.h"
#include "game/battle/hud/popups.h"
#include "game/battle/hud/result_screen.h"
#include "game/battle/scene/camera.h"
#include "game/battle/scene/model_render.h"
#include "game/battle/scene/sprite_draw.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/scene/stage.h"
#include "game/battle/scene/stage_hazards.h"
#include "game/battle/scene/tex_cache.h"
#include "game/battle/sound/battle_sound.h"
#include "game/battle/sound/bload_queue.h"
#include "game/battle/sound/voice_streams.h"
#include "game/battle/spells/spell_cache.h"
#include "game/battle/units/movement.h"
#include "game/battle/units/party_loader.h"
#include "game/battle/units/player_control.h"
#include "game/battle/units/unit_base.h"
#include "game/field/core/battle_handover.h"
#include "game/field/core/field_music.h"
#include "psyq/frame_buffers.h"
#include "psyq/gpu_library.h"
#include "psyq/gte_library.h"
#include "psyq/sound_driver.h"
#include "runtime/base/fault_hook.h"
#include "runtime/base/log.h"
#include "runtime/host/controller.h"
#include "runtime/host/game_context.h"
#include "runtime/host/program_loop.h"
#include "runtime/host/rng.h"
#include "runtime/host/runtime.h"

namespace kv::game::battle {
namespace {

// A party unit's killer-move sections are kept as sections 3, 2, 1 and 0 of the four move files, four slots
// each: section 0, the move's animation table, starts at this index.
constexpr std::size_t kKillerMoveAnimations = 12;

// Game header bytes the battle reads and writes.
constexpr std::size_t kHeaderSpellVariant = 78;
// Two bytes: battle_exit puts the outcome in the first and 0 in the second, so a little-endian
// 16-bit read gives the outcome.
constexpr std::size_t kHeaderOutcomeWord = 376;
// A non-zero byte keeps load_data_kinds from starting the battle music and battle_frame from
// starting the closing music; the fade-outs still run.
constexpr std::size_t kHeaderNoMusic = 384;
constexpr std::size_t kHeaderBattleMode = 385;

constexpr int kDataKindsLoaded = 12;
// Per-kind word arrays in the configuration: kind k has its disc entry in word 2 + k and its size
// in word 15 + k, so the 12 kinds use words 2..13 and 15..26. Kind 3, for example, reads words 5
// and 18.
constexpr int kConfigEntryWord = 2;
constexpr int kConfigSizeWord = 15;
constexpr int kConfigTalkFirst = 46;
constexpr int kConfigTalkAnswer = 47;

constexpr std::int16_t kSpecialStage = 51;
// Counted in vertical blanks, as g.ticks is: 3600 is 60 seconds at 60 blanks per second.
constexpr std::int16_t kTimeLimit = 3600;

// The escape point of battle mode 2 (1600.0, 0, 300.0) and its reach.
constexpr psyq::LongVector kEscapePoint{0x640000, 0, 0x12C000};
// Inclusive limit on the raw distance. In the scale of the point above, where 4096 is 1.0, it lies
// just under 48.0.
constexpr std::int32_t kEscapeReach = 0x2FFFF;

// One replacement in the spell file table: set_spell_files writes `entry` for `spell` at variant 0
// and leaves the other variants as they are.
struct SpellFile {
  int spell;
  std::int32_t entry;
};

// Spell data files of the special encounters (variant 0).
constexpr SpellFile kEncounter538[] = {{36, 2419}, {33, 2348}};
constexpr SpellFile kEncounter539[] = {{3, 2330},  {20, 2415}, {25, 2426}, {7, 2323}, {28, 2340},
                                       {49, 2364}, {54, 2383}, {61, 2396}, {59, 2391}};
// Spell 3 is also in the table for 539, with another entry. The two tables sit in exclusive
// branches of set_spell_files, so one battle does not apply both.
constexpr SpellFile kEncounter537[] = {{45, 2286}, {46, 2290}, {22, 2309}, {2, 2300}, {3, 2329}, {50, 2358}};

// The fallback to the game context covers calls made while the globals hold no driver, as before
// battle_start has filled them in.
psyq::SoundDriver& battle_sound_driver() {
  BattleGlobals& g = battle_globals();
  return g.sound != nullptr ? *g.sound : game_context()->sound;
}

HandoffStore& handoffs() {
  BattleGlobals& g = battle_globals();
  return g.handoffs != nullptr ? *g.handoffs : game_context()->handoffs;
}

// The store keeps blocks as void pointers. The cast back to the element type must match the new[]
// in hand_back_block, or the delete is undefined.
void free_byte_block(void* block) { delete[] static_cast<std::uint8_t*>(block); }

// Hands a copy of the bytes to the field under the id; a refused put (all 16 slots taken) is reported and the
// copy freed instead of being lost.
void hand_back_block(const Bytes& bytes, std::int32_t id) {
  // The store takes a raw pointer with its free function, so the block must be a separate
  // allocation: battle_exit clears the source vectors right after handing them back.
  auto* block = new std::uint8_t[bytes.size()];
  std::memcpy(block, bytes.data(), bytes.size());
  // Once the put succeeds the store owns the block; freeing it here as well would be a double
  // free.
  if (handoffs().put(block, id, free_byte_block)) return;
  free_byte_block(block);
  runtime::warn_once(
      "battle-handback-" + std::to_string(id),
      "battle: the handoff store is full; block " + std::to_string(id) + " is not handed back to the field");
}

// The battle handoff's configuration and data buffers, then the block freed and released.
void take_battle_handoff() {
  BattleGlobals& g = battle_globals();
  HandoffStore& store = handoffs();
  if (auto* handoff = static_cast<field::BattleHandoff*>(store.find(kHandoffBattle)); handoff != nullptr) {
    std::copy(handoff->encounter.begin(), handoff->encounter.end(), g.config.begin());
    // Moves each buffer out and leaves an empty one behind, so nothing large is copied and freeing
    // the handoff block cannot take the data with it.
    for (std::size_t k = 0; k < g.data.size(); ++k) g.data[k] = std::exchange(handoff->data[k], Bytes{});
    // The free function has to be fetched while the store still has the entry. The release then
    // comes before the free, so the store does not keep a pointer to freed memory.
    if (HandoffStore::FreeBlock free_block = store.free_function(kHandoffBattle); free_block != nullptr) {
      store.release(kHandoffBattle);
      free_block(handoff);
    }
  }
  // Also reached for a block without a free function, which is dropped from the store without
  // being freed here.
  store.release(kHandoffBattle);
}

// The data kinds 0..11, up to the first kind whose size word is 0.
void load_data_kinds() {
  BattleGlobals& g = battle_globals();
  StageOpState op_state;
  // One op state is reset here and passed to every kind, so the load order of the kinds matters: a
  // later kind sees what earlier ones left in it.
  stage_op_state_reset(op_state);
  StageGlobals& stage = stage_globals();
  stage.image_count = 0;
  stage.anim_start.fill(255);
  g.talk_first = static_cast<std::uint8_t>(g.config[kConfigTalkFirst]);
  g.talk_answer = static_cast<std::uint8_t>(g.config[kConfigTalkAnswer]);
  for (int k = 0; k < kDataKindsLoaded; ++k) {
    const auto slot = static_cast<std::size_t>(k);
    // A gap ends the list: with words 15..19 set and word 20 at 0, kinds 0..4 load and later ones
    // are skipped even if they have a size.
    if (g.config[kConfigSizeWord + slot] == 0) break;
    const std::int32_t entry = g.config[kConfigEntryWord + slot];
    Bytes bytes;
    // Data handed over with the battle wins over the disc. With neither a buffer nor a usable
    // entry, the bytes stay empty and battle_load_data is still called for the kind.
    if (!g.data[slot].empty()) {
      bytes = g.data[slot];
    } else if (entry > 0 && g.disc_loader != nullptr) {
      // The buffer must have its full size before the read, which writes into it.
      bytes.assign(g.disc_loader->entry_size(entry), 0);
      g.disc_loader->read_entry(bytes, entry, 0);
    }
    // The stage copy has to be taken before the call below, which moves the bytes away.
    if (k == kDataStage) party_keep_stage_copy(bytes);
    battle_load_data(k, entry, op_state, std::move(bytes));
    // Tested after each kind, so the music starts as soon as its sequence is there, while the
    // remaining kinds still load. If the driver is busy, the next kind tries again; music_started
    // keeps a second start out.
    if (g.music_started == 0 && header_byte(kHeaderNoMusic) == 0 && !psyq::snd_is_busy(battle_sound_driver()) &&
        !g.music_sequence.empty()) {
      g.music_started = 1;
      psyq::snd_play_sequence(battle_sound_driver(), g.music_sequence);
    }
  }
}

// The spell data files of the header's variant, the random variant and the special encounters.
void set_spell_files() {
  BattleGlobals& g = battle_globals();
  if (header_byte(kHeaderSpellVariant) != 0) {
    for (int variant = 0; variant <= 4; ++variant) {
      spell_file_table_set(19, variant, 2409);
      spell_file_table_set(20, variant, 2413);
    }
    // Must follow the loop, which has just given variant 3 the common entries 2409 and 2413.
    spell_file_table_set(19, 3, 2410);
    spell_file_table_set(20, 3, 2414);
  }
  // Drawn in every battle, whatever the encounter, so moving or skipping it would shift the random
  // numbers that follow. A result of 0 leaves spell 25 with the entries it had.
  const std::uint32_t r = runtime::rng_below(3);
  if (r == 1) {
    spell_file_table_set(25, 0, 2422);
    spell_file_table_set(25, 4, 2423);
  } else if (r == 2) {
    spell_file_table_set(25, 0, 2424);
    spell_file_table_set(25, 4, 2425);
  }
  g.special_encounter = 0;
  const auto set_rows = [](const auto& rows) {
    for (const SpellFile& row : rows) spell_file_table_set(row.spell, 0, row.entry);
  };
  // Encounters 0 and 538 get this table and the next one. The rows are written last on purpose of
  // order: for spell 25 in the next table, variant 0 becomes 2426 over the random pick, while
  // variant 4 keeps the pick.
  if (g.encounter == 0 || g.encounter == 538) set_rows(kEncounter538);
  if (g.encounter == 0 || g.encounter == 538 || g.encounter == 539 || g.encounter == 540) {
    set_rows(kEncounter539);
    g.voice_sets_left = 1;
    g.special_encounter = 1;
  } else if (g.encounter == 537) {
    set_rows(kEncounter537);
    g.voice_sets_left = 2;
    g.special_encounter = 1;
  }
}

// Hit stop and slow motion (8-bit signed, on the previous frame's ticks).
void hit_stop_step() {
  BattleGlobals& g = battle_globals();
  // Ticks are clamped to 6 at most at the end of battle_frame, so the narrowing loses nothing.
  const auto t = static_cast<std::int8_t>(g.ticks);
  const auto set_frozen = [&g](bool on) {
    g.flags = static_cast<std::uint8_t>(on ? (g.flags | kFlagFrozen) : (g.flags & ~kFlagFrozen));
  };
  // Hit stop goes first, and slow motion does not advance until it has run out. With hit_stop 20
  // and 2 ticks a frame, nine steps freeze the battle and the tenth reaches 0 and lifts the
  // freeze.
  if (g.hit_stop != 0) {
    const auto v = static_cast<std::int8_t>(g.hit_stop - t);
    g.hit_stop = v > 0 ? v : std::int8_t{0};
    set_frozen(v > 0);
  } else if (g.slow_motion != 0) {
    // Frames stay frozen until more than 5 ticks have gathered, then one runs. At 2 ticks a frame
    // the sum goes 2, 4, 6: two frozen frames and one running. Just the running frame's ticks are
    // taken off, so a slow_motion of 30 lasts 15 running frames, 45 in all.
    const auto a = static_cast<std::int8_t>(t + g.slow_motion_acc);
    if (a > 5) {
      g.slow_motion_acc = 0;
      set_frozen(false);
      g.slow_motion = static_cast<std::int8_t>(g.slow_motion - t);
    } else {
      g.slow_motion_acc = a;
      set_frozen(true);
    }
    // The subtraction can pass below 0, so the value is brought back to 0; a negative one would
    // count as slow motion still on.
    if (g.slow_motion <= 0) {
      g.slow_motion = 0;
      set_frozen(false);
    }
  }
}

// Called twice in a frame, but battle_end_fight leaves kStateFight, so the second call cannot end
// the fight again. During a spell cast the defeat waits until the flag clears.
void defeat_test() {
  BattleGlobals& g = battle_globals();
  if (party_active_count() == 0 && g.state == kStateFight && (g.flags & kFlagSpellCast) == 0) battle_end_party_out();
}

// Battle modes of header byte 385: 2 the escape point, 3 the time limit.
void battle_mode_step() {
  BattleGlobals& g = battle_globals();
  const std::uint8_t mode = header_byte(kHeaderBattleMode);
  if (g.state != kStateFight) return;
  // Any flag at all, such as a pause, a freeze or a spell cast, suspends the escape test.
  if (mode == 2 && g.flags == 0) {
    for (Unit* unit : g.enemy_units) {
      if (unit_is_out(unit)) continue;
      if (flat_distance({unit->x, unit->y, unit->z}, kEscapePoint).raw <= kEscapeReach) {
        play_battle_se_at(30, kEscapePoint);
        g.outcome = kOutcomeEscapePoint;
        battle_end_fight(kOutcomeEscapePoint);
        // One enemy in reach is enough; the fight has ended, so the rest must not end it again.
        break;
      }
    }
  } else if (mode == 3) {
    if (g.flags == 0) {
      // The limit is tested before adding, and exactly 3600 still passes. At 2 ticks a frame the
      // count goes 3600, 3602, and the step after that ends the fight.
      if (g.time_limit_ticks > kTimeLimit) {
        battle_end_fight(kOutcomeTimeUp);
      } else {
        g.time_limit_ticks = static_cast<std::int16_t>(g.time_limit_ticks + g.ticks);
      }
    } else if (g.flags == kFlagSpellCast) {
      // While a spell cast is the sole flag the clock runs on but cannot end the fight; that waits
      // for a step with no flags. With a pause or a freeze the clock stands still.
      g.time_limit_ticks = static_cast<std::int16_t>(g.time_limit_ticks + g.ticks);
    }
  }
}

// The animation table of an object's sprite set (null without one).
const std::uint8_t* object_anim_table(const BObj* object) {
  if (object == nullptr || object->sprite_set == nullptr) return nullptr;
  // Callers compare this address, not the table's contents, so it identifies the sprite set and
  // must not be kept once the set is gone.
  return object->sprite_set->animations.data();
}

// Whether a sprite with this animation table keeps the fight from ending.
bool holds_end(const std::uint8_t* a) {
  BattleGlobals& g = battle_globals();
  for (std::size_t s = 0; s < g.party_units.size(); ++s) {
    const Unit* member = g.party_units[s];
    if (unit_is_out(member)) continue;
    if (a == object_anim_table(member)) return true;
    // The member's four further animation tables: those of its killer-move files (section 0 of each), which its
    // killer moves draw their sprites from. An empty slot has no table to match.
    if (const auto* party = dynamic_cast<const PartyUnit*>(member); party != nullptr && a != nullptr) {
      // Looks at move_section 12..15, one animation table for each of the four move files.
      for (std::size_t k = 0; k < 4; ++k) {
        if (a == party->move_section[kKillerMoveAnimations + k].data()) return true;
      }
    }
  }
  for (const Unit* enemy : g.enemy_units) {
    if (!unit_is_out(enemy) && a == object_anim_table(enemy)) return true;
  }
  // Reached when no unit still in the fight matched. Sprites that share the table of anchor 0 hold
  // the end as well, whoever is out.
  return a == object_anim_table(g.anchors[0].get());
}

void background_colour_step() {
  const BattleGlobals& g = battle_globals();
  const ViewGlobals& view = view_globals();
  const auto pitch = static_cast<std::int16_t>(view.pitch);
  const bool alt = pitch >= -1921 && pitch <= -126 && view.alt_background_flag != 0 && g.stage_hidden == 0;
  const Rgb8& source = alt ? view.alt_background_colour : view.background_colour;
  const auto scaled = [](std::uint8_t c, std::int16_t scale) {
    // A scale of 128 leaves the colour unchanged: 200 at 64 gives 100, while 200 at 255 gives 398
    // and is clamped to 255. Without the clamp the cast to a byte would wrap.
    return static_cast<std::uint8_t>(std::clamp((std::int32_t{c} * scale) >> 7, 0, 255));
  };
  // Both buffers are set because the frames alternate between them; setting one would make the
  // background flicker during a fade.
  for (int i = 0; i < 2; ++i) {
    psyq::DrawEnv* env = psyq::buffer_draw_env(i);
    env->bg_r = scaled(source.r, view.colour_scale.r);
    env->bg_g = scaled(source.g, view.colour_scale.g);
    env->bg_b = scaled(source.b, view.colour_scale.b);
  }
}

}  // namespace

void battle_program_entry(GameContext*) {
  try {
    battle_main();
  } catch (const runtime::QuitRequested&) {
    // A run that quits in the middle of a battle releases what the battle holds (its menus, windows, tasks and
    // pools), as the battle's own exit does, so nothing of it outlives the program.
    battle_cleanup();
    // Rethrown so that the quit still reaches the caller. A ProgramSwitch is not caught here:
    // battle_exit has already cleaned up before it throws one.
    throw;
  }
}

// Does not return normally: battle_exit ends the loop by throwing a ProgramSwitch, and
// battle_start can throw one earlier when a handoff block is absent.
void battle_main() {
  battle_start();
  battle_main_loop();
}

void battle_start() {
  // Both calls name the sequence buffers held in the globals, so they come before
  // battle_globals_clear.
  field::sound_forget_sequence(battle_globals().music_sequence);
  field::sound_forget_sequence(battle_globals().closing_sequence);
  battle_globals_clear();
  view_globals_reset();
  ViewGlobals& view = view_globals();
  view.zoom = 4096;
  // 128 is the neutral scale in background_colour_step, which shifts the product right by 7.
  view.colour_scale = {128, 128, 128};
  view.colour_scale_target = {128, 128, 128};
  stage_globals_reset();
  enemy_units_clear();
  party_buffers_reset();
  tex_cache_pool_reset();
  sprite_draw_reset();
  scene_packet_bytes() = 0;

  BattleGlobals& g = battle_globals();
  GameContext* context = game_context();
  // Set after the clear above, which would otherwise wipe them. From here on handoffs() and
  // battle_sound_driver() work through these pointers.
  g.game_context = context;
  g.handoffs = &context->handoffs;
  g.disc_loader = &context->loader;
  g.pad_handle = context;
  g.sound = &context->sound;

  psyq::frame_buffers_reset();
  pad_set_option(1);
  // The whole of video memory, 1024 by 512, so no picture of the previous program is left.
  const psyq::GpuRect everything{0, 0, 1024, 512};
  psyq::fill_vram_rect(&everything, 0, 0, 0);

  // Fills g.config, so the encounter and stage numbers below can be read only after it.
  take_battle_handoff();
  g.encounter = static_cast<std::int16_t>(g.config[0]);
  g.stage = static_cast<std::int16_t>(g.config[1]);
  // Plain pointers into blocks the store keeps; the battle does not free them. Either may be null
  // until the test further down.
  g.game_header = static_cast<std::uint8_t*>(handoffs().find(kHandoffGameHeader));
  g.inventory = static_cast<std::uint8_t*>(handoffs().find(kHandoffInventory));

  g.preload_list.clear();
  g.preload_buffer.clear();
  // An empty preload list means that there is nothing for battle_exit to hand back.
  if (handoffs().find(kHandoffFieldState) != nullptr) {
    g.preload_list.assign(kPreloadListBytes, 0);
    preload_list_setup(g.preload_list, -1, 0, 0);
  }
  if (g.game_header == nullptr || g.inventory == nullptr) {
    runtime::log_error("[battle] no config / inventory handoff; back to the field");
    // Thrown before the battle's objects are created and its data is loaded.
    throw ProgramSwitch{kProgramField};
  }
  if (!inventory_check(g.inventory)) {
    runtime::warn_once("battle-inventory", "battle: the inventory check failed (the console hangs here)");
  }
  // From here the order counts: load_data_kinds reads the configuration and the game header, and
  // set_spell_files needs the encounter number.
  battle_reset_globals();
  battle_create_objects();
  load_data_kinds();
  setup_anchor_sprite_sets();
  stage_setup_hazards();
  set_spell_files();
}

void battle_loop_start() {
  runtime::trace("battle main loop");
  task_add(party_loader_create(), 0);
  battle_prepare_units();
  battle_init_display();
  battle_hud_start();
}

void battle_main_loop() {
  BattleGlobals& g = battle_globals();
  battle_loop_start();
  // Relies on the order of the state values: any state above kStateResult ends the loop. n counts
  // passes of the loop, not vertical blanks, and serves as the index for the tick override.
  for (std::int32_t n = 0; g.state <= kStateResult; ++n) battle_frame(n);
  battle_exit();
}

void battle_frame(std::int32_t n) {
  BattleGlobals& g = battle_globals();
  psyq::frame_flip();
  text_buffer_frame_start();
  scene_packet_bytes() = 0;
  for (DrawList* list : g.window_slots) {
    // Each window's ordering table is emptied before anything draws into it; the filled tables are
    // sent at the end of the frame.
    if (list != nullptr) list->ot = psyq::ot_clear(list->ot_slot);
  }
  // Runs before g.ticks is measured again, so it works with the previous frame's ticks, and the
  // freeze flag is settled before the updates below.
  hit_stop_step();

  // Victory is tested before defeat. If the last enemy and the last party member fall together,
  // the battle counts as won here and battle_exit corrects the outcome.
  if (g.state == kStateFight && count_fighting_units(g.enemy_units) == 0 && (g.flags & kFlagSpellCast) == 0) {
    battle_begin_victory(g.deciding_unit);
  }
  ap::deathlink_in_battle();
  defeat_test();
  const BattleDebugEnd& debug_end = battle_debug_end();
  // A negative frame turns this off. fight_frames advances by ticks, so >= is needed: it can step
  // over the exact value.
  if (debug_end.frame >= 0 && g.state == kStateFight && g.fight_frames >= debug_end.frame) {
    runtime::trace("battle debug end");
    g.state = kStateOver;
    g.outcome = debug_end.outcome;
    g.end_timer = 90;
    psyq::snd_fade_out(battle_sound_driver(), 480);
  }
  if (g.anchors[0] != nullptr && g.anchor_hold == 0) g.anchors[0]->invalidate_frame_cache();
  voice_update();
  bload_service();
  spell_cache_update();
  read_battle_pad(player_control_state());
  if (g.camera != nullptr) g.camera->update();
  view_frame_update();
  battle_frame_director();
  battle_se_update();

  const StageGlobals& stage = stage_globals();
  if (stage.glow_flag != 0 && g.stage_hidden == 0) {
    draw_stage_glow({stage.glow_position[0], stage.glow_position[1], stage.glow_position[2]}, stage.glow_size,
                    stage.glow_colour, stage.glow_strength, stage.glow_cosine);
  }
  // The fade starts once, after the result screen has gone, and waits while an active camera still
  // has a budget above 0xB3FF.
  if (g.result_fade_started == 0 && g.state == kStateResult && !result_screen_exists()) {
    if (g.camera == nullptr || g.camera->mode == 0 || g.camera->budget <= 0xB3FF) {
      closing_fade_start();
      g.result_fade_started = 1;
      if (g.closing_music_started != 0) psyq::snd_fade_out(battle_sound_driver(), 180);
    }
  }
  if (g.state > kStateFight && g.outcome == kOutcomeWon && result_screen_exists()) {
    if (header_byte(kHeaderNoMusic) == 0 && g.closing_music_started == 0 && result_screen_phase() > 1 &&
        g.stage != kSpecialStage) {
      g.closing_music_started = 1;
      psyq::snd_play_sequence(battle_sound_driver(), g.closing_sequence);
    }
  }
  run_battle_tasks();
  shot_pool_update();
  sprite_pool_update();
  if constexpr (runtime::kFaultsBuilt) {
    if (runtime::fault_on(runtime::Fault::kSceneSpriteLeak)) scene_sprite_spawn_32(1, 0, nullptr);
    if (runtime::fault_on(runtime::Fault::kOverlaySpriteLeak)) overlay_sprite_spawn_0(1, 0, nullptr);
    if (runtime::fault_on(runtime::Fault::kEffectSpriteStays) && g.state == kStateFight && g.fight_frames == 0)
      sprite_spawn(1, 0, g.anchors[0].get(), nullptr);
    if (runtime::fault_on(runtime::Fault::kBattleTaskLeak)) task_add(new BObj(), 0);
    if (runtime::fault_on(runtime::Fault::kPacketPoolLeak)) psyq::packet_pool_claim(64);
  }
  update_particles();
  if (g.stage_hidden == 0) draw_stage();
  battle_mode_step();
  // Catches party members put out by this frame's tasks, so the end does not wait for the next
  // frame.
  defeat_test();

  // A pause stops both the countdown and the end check; a freeze stops just the countdown. From 90
  // at 4 ticks a frame, the 23rd step gives -2 and runs the check.
  if (g.end_timer != 0 && (g.flags & kFlagPaused) == 0) {
    if ((g.flags & kFlagFrozen) == 0) {
      g.end_timer = static_cast<std::int8_t>(g.end_timer - static_cast<std::int8_t>(g.ticks));
    }
    if (g.end_timer <= 0) battle_end_check();
  }
  battle_traces();
  text_buffer_upload();
  psyq::gpu_sync(0);

  int wait = battle_tick_map(g.battle_frames);
  if (wait == 0) wait = battle_ticks_override(n);
  // In PsyQ's VSync, 0 waits for the next vertical blank and 1 does not wait, so a wait of one
  // blank is asked for as 0.
  if (wait == 1) wait = 0;
  psyq::wait_vblank(wait);

  const std::uint64_t now = runtime::runtime_instance().vblank_count;
  const auto elapsed = static_cast<std::int32_t>(static_cast<std::uint32_t>(now - g.last_vblank));
  g.last_vblank = now;
  const std::int32_t most = (g.flags & kFlagSpellCast) != 0 ? 6 : 4;
  // A frame that took 9 blanks counts as 4, or 6 during a spell cast, so the battle slows down
  // instead of jumping. The lower bound of 1 keeps the timers moving.
  g.ticks = std::clamp(elapsed, 1, most);
  if ((g.flags & kFlagPaused) == 0) {
    g.battle_frames += g.ticks;
    if (g.state == kStateFight) g.fight_frames += g.ticks;
  }
  background_colour_step();
  psyq::frame_apply_envs();
  // Counts frames, not ticks; the picture is switched on when the count reaches 0.
  if (g.display_delay != 0) {
    --g.display_delay;
    if (g.display_delay == 0) psyq::set_display_enabled(1);
  }
  // Later drawing covers earlier drawing, so going from the last slot down puts slot 0 on top.
  for (int slot = kWindowSlots - 1; slot >= 0; --slot) {
    if (DrawList* list = g.window_slots[static_cast<std::size_t>(slot)]; list != nullptr) psyq::ot_draw(list->ot_slot);
  }
}

void battle_end_check() {
  BattleGlobals& g = battle_globals();
  int done = 0;
  for (Unit* member : g.party_units) {
    // A member in the fight whose state is above 15 holds the end back; all four slots must pass.
    if (unit_is_out(member) || member->state <= 15) ++done;
  }
  if constexpr (runtime::kFaultsBuilt) {
    if (runtime::fault_on(runtime::Fault::kEndlessBattle)) done = 0;
  }
  if (done != 4) {
    // A non-zero timer makes battle_frame try again about 2 ticks later; 0 would stop the checks
    // for good.
    g.end_timer = 2;
    return;
  }
  for (int i = 24; i <= 295; ++i) {
    const Sprite* sprite = sprite_at(i);
    if (sprite == nullptr || sprite->kind == 0) continue;  // only sprites in use hold the end
    if (holds_end(object_anim_table(sprite))) {
      g.end_timer = 2;
      return;
    }
  }
  g.end_timer = 0;
  g.state = kStateResult;
  g.anchor_hold = 1;
  load_field_preloads();
  result_screen_create();
}

void battle_begin_victory(Unit* deciding_unit) {
  BattleGlobals& g = battle_globals();
  // hit_stop_step uses up these 20 ticks before the slow motion set below begins. The end timer
  // stands still in the frozen frames of both.
  g.hit_stop = 20;
  g.state = kStateOver;
  const bool casting = (g.flags & kFlagSpellCast) != 0;
  g.end_timer = casting ? 120 : 90;
  // Both values of the timer, 120 and 90, and of the slow motion fit the signed 8-bit arithmetic
  // that counts them down.
  g.slow_motion = casting ? 60 : 30;
  spell_cache_free_slots();
  g.outcome = kOutcomeWon;
  g.closing_member = 0;
  std::uint32_t s = 0;
  if (deciding_unit != nullptr && deciding_unit->slot <= 3) {
    s = deciding_unit->slot;
    g.closing_member = deciding_unit->slot;
  }
  // Starts with the deciding unit's slot, or slot 0 if there is none in 0..3, and draws again
  // while that member is out. The cap keeps this from looping forever when all four are out; the
  // 32nd draw sets 255 in place of a slot.
  for (int draw = 0; draw < 32 && unit_is_out(g.party_units[s & 3u]); ++draw) {
    s = runtime::rng_below(4);
    g.closing_member = static_cast<std::uint8_t>(s);
    if (draw == 31) g.closing_member = 255;
  }
  g.all_flee = 0;
  psyq::snd_fade_out(battle_sound_driver(), 480);
  closing_pose_start();
}

// The common end for the escape point, the time limit, flight and defeat. Leaving kStateFight is
// what keeps the other end tests from firing afterwards.
void battle_end_fight(std::uint8_t outcome) {
  BattleGlobals& g = battle_globals();
  g.outcome = outcome;
  spell_cache_free_slots();
  g.state = kStateOver;
  g.end_timer = 90;
  psyq::snd_fade_out(battle_sound_driver(), 480);
}

void battle_end_party_out() {
  const BattleGlobals& g = battle_globals();
  // Flight needs both the flee flag and at least one member who got away: with one fled and three
  // knocked out the outcome is fled, with none fled it is lost.
  const bool fled = g.all_flee != 0 && party_fled_count() > 0;
  battle_end_fight(fled ? kOutcomeFled : kOutcomeLost);
}

void battle_exit() {
  BattleGlobals& g = battle_globals();
  runtime::trace(("battle exit to field, outcome " + std::to_string(g.outcome)).c_str());
  // A win with all members out and none fled becomes a loss. This comes before the callback, the
  // dump and the header write, which all use the corrected outcome.
  if (g.outcome == kOutcomeWon && party_fled_count() == 0 &&
      std::all_of(g.party_units.begin(), g.party_units.end(), [](const Unit* u) { return unit_is_out(u); })) {
    g.outcome = kOutcomeLost;
  }
  if (program_entries().battle_ended != nullptr) program_entries().battle_ended(g.encounter, g.outcome);
  // Can throw QuitRequested, in which case the rest is skipped and battle_program_entry does the
  // cleanup.
  battle_exit_dump();
  pad_rumble(0, 0, 0);
  if (g.game_header != nullptr) {
    g.game_header[kHeaderOutcomeWord] = g.outcome;
    g.game_header[kHeaderOutcomeWord + 1] = 0;
  }
  // Must leave preload_list and preload_buffer alone, since they are handed back below.
  battle_cleanup();
  psyq::gpu_reset(1);
  psyq::set_display_enabled(0);
  if (!g.preload_list.empty()) {
    // Brings the list back to its fixed size, so the block handed over has kPreloadListBytes bytes
    // whatever the battle did to the vector.
    g.preload_list.resize(kPreloadListBytes);
    hand_back_block(g.preload_list, kHandoffBattleResult2);
  }
  if (!g.preload_buffer.empty()) hand_back_block(g.preload_buffer, kHandoffBattleResult);
  g.preload_list.clear();
  g.preload_buffer.clear();
  throw ProgramSwitch{kProgramField};
}

// Runs from battle_exit and, after a quit, from battle_program_entry. A quit can come at nearly
// any point, so each step has to cope with things that were not yet created.
void battle_cleanup() {
  BattleGlobals& g = battle_globals();
  result_screen_destroy();
  burst_fade_destroy();
  spell_cache_reset();
  voice_streams_reset();
  bload_queue_reset();
  close_battle_info_windows();
  destroy_battle_menus();
  battle_windows_destroy();
  effect_tasks_destroy_all();  // before the units and shots whose pointers the effect tasks clear
  g.tasks.fill(nullptr);
  g.task_layers.fill(0);
  g.task_count = 0;
  for (const auto& list : g.draw_lists) {
    // A negative slot means none was claimed. The slots must be given back before the lists are
    // cleared, as their numbers are kept in the lists.
    if (list->pool_slot >= 0) psyq::packet_pool_release(list->pool_slot);
    if (list->ot_slot >= 0) psyq::ot_slot_release(list->ot_slot);
  }
  g.draw_lists.clear();
  g.scene_list = nullptr;
  g.overlay_list = nullptr;
  g.window_slots.fill(nullptr);
  g.party_units.fill(nullptr);
  g.enemy_units.fill(nullptr);
  enemy_units_clear();
  party_buffers_reset();
  // The plain pointer is cleared before its owner destroys the camera, so it does not dangle.
  g.camera = nullptr;
  g.camera_owner.reset();
  sprite_pool_destroy();
  shot_pool_destroy();
  particle_pool_destroy();
  battle_data_reset();  // the sheets, talk banks and enemy data kept for the fight
}

}  // namespace kv::game::battle
