// The field VM services: the named engine calls of the map scripts (and of the trigger check, the camp menu,
// the Archipelago logic and the developer tools), each forwarding to the field part that owns the effect or,
// while that part does not exist, reporting the gap once and answering neutrally; their trace line, the
// not-wired report and the fallback actor table.
//
// Every service has one of five shapes: call with fallback (trace, forward / report with the trace hook, then
// the fallback), call (trace, forward / trace only), query (forward / report without the hook, then the
// fallback value), silent call with fallback (forward / report, then the fallback) and plain (forward / the
// stated default). Every index a script passes (actor slot 0-193, window 0-19, party slot 0-7, pack slot 0-15,
// table entries) is range-checked before use. Texts are spans into the bound script's message texts
// (`ScriptCtx::message`); traces print them as offsets from the script's message text area.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "game/field/world/field_world.h"
#include "runtime/base/log.h"

namespace kv::game::field {

struct MapEntryList;

/// A window text: the bytes of one message of the bound script (or another zero-terminated window text).
using ScriptText = std::span<const std::uint8_t>;

// ---- Mechanism ----

/// The trace hook: the service name and its formatted argument text.
using ServiceTraceHook = void (*)(const char* name, const char* text);

/// Formats the arguments (at most 255 characters); hands (name, text) to the trace hook when one is set; for
/// the names fade_push, msg_window_open, msg_window_open_default, msg_window_close, notice_show and
/// field_load_map also sends "vm NAME(TEXT)" to the runtime trace.
void service_trace(const char* name, const char* format, ...) KV_PRINTF_FORMAT(2, 3);
/// Counts the gap, remembers the name, reports "field VM: service not wired yet: NAME" once under the key
/// "vm_svc:NAME", then hands the formatted arguments to the trace hook when one is set.
void service_not_wired(const char* name, const char* format, ...) KV_PRINTF_FORMAT(2, 3);
/// The same count, last name and one-time report, without formatting or hook (used by queries).
void report_service_not_wired(const char* name);
/// Installs the trace hook; null clears it.
void set_service_trace_hook(ServiceTraceHook hook);
ServiceTraceHook service_trace_hook();
/// The number of not-wired reports (every call counts, not only the first of a name).
std::uint32_t service_not_wired_count();
/// The name of the last service that reported a gap, or null.
const char* service_last_not_wired();
/// The offset of a text from the bound script's message text area, or -1 when there is no script VM, no
/// message text area, or the text does not lie in the script block.
long service_text_offset(ScriptText text);
/// True when 0 <= index < count; otherwise a one-time report "field VM: index out of range in NAME" under
/// the key "vm_svc_range:NAME", and false.
bool service_index_ok(const char* name, int index, int count);

// The guards of the services.
bool service_guard_field();     // the running Field exists
bool service_guard_loader();    // the load queue exists
bool service_guard_actors();    // the actor system exists
bool service_guard_map_data();  // the current map's data is loaded
bool service_guard_render();    // the field render context exists
bool service_guard_scene();     // the scene renderer exists
bool service_guard_sound();     // the field context holds the sound driver

/// The fallback actor table: 194 entries of 13 words that stand in for the actor table while no actor
/// system exists, so scripts that create, move and query actors see consistent answers.
inline constexpr int kFallbackActorWords = 13;
using FallbackActor = std::array<std::int32_t, kFallbackActorWords>;
namespace fallback_word {
inline constexpr int kExists = 0;
inline constexpr int kPosX = 1;
inline constexpr int kPosY = 2;
inline constexpr int kPosZ = 3;
inline constexpr int kAngle = 4;
inline constexpr int kAnim = 5;
inline constexpr int kLayer = 6;
inline constexpr int kViewX = 7;
inline constexpr int kViewY = 8;
inline constexpr int kOffset48 = 9;
inline constexpr int kFlags = 10;
inline constexpr int kTalkEntry = 11;
inline constexpr int kPickpocketEntry = 12;
}  // namespace fallback_word
std::array<FallbackActor, kActorSlots>& fallback_actors();

/// The services' process state back to its start (counter, last name, hook, fallback table, fallback flags).
void vm_services_reset_for_tests();

// ---- Map loading and entries ----

/// Loads a map (call with fallback; without a field or loader the VM's wait state becomes 0).
void field_load_map(int map, int keep, int flags);
/// Loads an archive entry of `size` bytes (0: the whole entry); `done` is set when it is in memory (set at once
/// without a field or loader). The flag form returns at once and the loader sets the flag; the byte form
/// waits for the read.
void field_load_entry(int entry, bool* done, int size);
void field_load_entry(int entry, std::uint8_t* done, int size);
/// 1 when the sprite pack of that entry is in a sprite-pack slot (unpacked from its resident entry when read).
int field_require_sprite_pack(int entry);
/// Loads a sprite pack entry and waits until it is in.
void reload_sprite_pack(int entry);
/// Hands the music block of an entry to the sequencer; 1 on success (1 without a field or sound).
int field_install_music(int entry);
/// Fills an entry list for a map at (x, z).
void map_resolve_entries(MapEntryList& out, int map, int x, int z);
void screen_set_clear_colour(int r, int g, int b);
void field_free_ot_layers();
/// Leaves the field for the map's section-6 program when it has one; reports when it returns.
void exit_to_program_teardown();
/// The Field's frame state, 0 without a field.
int field_current_state();
void vm_change_disc(int disc, int keep_screen);
/// The pack id held by sprite-pack slot i (0-15) when it holds data, else 0.
int sprite_pack_slot_id(int slot);
void field_music_clear();

// ---- Zones, walking, map data ----

int zone_cell_at(int slot, int x, int y);
int zone_test_point(int slot, int shape, int x, int y, int height);
/// Whether the 1.12 point hits an obstacle of the walk data for the slot's actor (1) or not (0).
int walk_test_obstacles(int slot, const FxPoint& point);
void walk_set_group_enabled(int group, int enabled);
/// The loaded map data's header (the map data bytes), empty without map data.
std::span<const std::uint8_t> map_header();
/// The map data's 16-bit probe distance (0 without map data).
int map_probe_distance();

/// The UI sprite record of the action prompt and the choice highlight (zeros when the field has none).
struct UiSpriteRecord {
  std::array<std::uint8_t, 4> panel{};  // left u, top v, right u, bottom v
  std::array<std::uint8_t, 4> arrow{};
  std::array<std::uint8_t, 2> glyph_base{};  // u, v
  std::array<std::uint8_t, 2> cursor{};      // u, v
};
const UiSpriteRecord& ui_sprite_record();
/// The field context's frame counter.
int field_frame_counter();
/// The glyph column (in pixels) of a single-button mask of the upper eight buttons, 0 for other masks.
int button_glyph_column(std::uint32_t mask);

// ---- Scene and field words ----

void set_scene_loaded(int v);
void set_field_active(int v);
void set_encounter_7535c(int v);
void pad_vibrate(int a, int b, int c);

// ---- Actors: queries ----

int actor_exists(int slot);
/// The actor's position in 1.12; zeros when the slot is empty.
FxPoint actor_get_position(int slot);
int actor_get_anim(int slot);
int actor_get_angle(int slot);
int actor_get_layer(int slot);
int actor_get_offset48(int slot);
std::uint32_t actor_get_flags(int slot);
int actor_get_talk_entry(int slot);
int actor_get_pickpocket_entry(int slot);
int actor_get_view_x(int slot);
int actor_get_view_y(int slot);
int actor_get_screen_y(int slot);
int actor_get_talk_radius(int slot);
int actor_has_attachment(int slot);
int actor_get_3e1(int slot);

// ---- Actors: calls with fallback ----

void actor_create(int slot, int model, int x, int y, int z, int angle, int param, int talk, int pick,
                  std::uint32_t flags);
void actor_create_or_place(int a, int b, int c, int d, int e);
void actor_delete_slot(int slot);
void actor_queue_delete(int slot);
/// Sets the actor's position to the 1.12 point as it stands.
void actor_set_position(int slot, const FxPoint& position);
void actor_set_layer(int slot, int layer);
void actor_set_offset48(int slot, int v);
void actor_set_view_pos(int slot, int x, int y);
void actor_set_anim(int slot, int anim);
void actor_set_flags(int slot, int word, std::uint32_t v);
void actor_or_flags(int slot, int word, std::uint32_t v);
void actor_and_flags(int slot, int word, std::uint32_t v);
void actor_set_16(int slot, int v);
void actor_set_speed(int slot, int a, int b);

// ---- Actors: calls ----

void actor_set_7f(int slot, int v);
void actor_set_8c(int slot, int v);
void actor_set_9c(int slot, int a, int b);
void actor_set_a0(int slot, int v);
void actor_set_special(int slot, int a, int b);
void actor_delete_attachment(int slot);
void afterimage_attach(int slot, int a, int b, int c, int d, int e);
void afterimage_detach(int slot);
void actor_cmd_wait(int slot, int frames);
void actor_cmd_wait_move(int slot);
void actor_cmd_wait_move_b(int slot);
void actor_cmd_wait_turn(int slot);
void actor_cmd_clear_emote(int slot);
void actor_queue_wait_fade(int slot);
void actor_cmd_turn_to(int slot, int a, int b, int c);
void actor_cmd_turn_by(int slot, int a, int b, int c);
void actor_cmd_turn_to_actor(int slot, int a, int b, int c);
void actor_cmd_move_to_xz(int slot, int a, int b, int c);
void actor_cmd_move_by_xz(int slot, int a, int b, int c);
void actor_cmd_move_dir(int slot, int a, int b, int c);
void actor_cmd_move_dir_rel(int slot, int a, int b, int c);
void actor_cmd_emote(int slot, int a, int b, int c);
void actor_cmd_turn_to_point(int slot, int a, int b, int c, int d);
void actor_cmd_move_to(int slot, int a, int b, int c, int d);
void actor_cmd_move_by(int slot, int a, int b, int c, int d);
void actor_cmd_move_to_far(int slot, int x, int y, int z, int speed);
void actor_cmd_set_anim(int slot, int anim);
void actor_cmd_signal(int slot, int value);
void actor_cmd_wait_anim(int slot, int a, int b);
void actor_queue_move_to(int slot, int a, int b, int c, int d, int e);
void actor_queue_move_by(int slot, int a, int b, int c, int d, int e);
void actor_queue_fade_colour(int slot, int r, int g, int b, int frames, int mode);
void actor_push_state(int slot);
void actor_push_state_and_turn(int slot, int angle, int mode);
void actor_pop_state(int slot, int mode);
void actor_stop(int slot);

// ---- Actors: plain ----

/// 1 while the actor's command ring runs, 0 without actors.
int actor_busy(int slot);
void actor_refresh_sprite(int slot);
void actors_refresh_sprites();
void actors_reset_world();

// ---- Message windows ----

void msg_window_open(int x, int y, int w, int h, ScriptText text, int window, int keep);
void msg_window_open_default(ScriptText text, int window, int keep);
void msg_window_close(int window);
void msg_window_push_move(int window, int x, int y, int frames);
void msg_window_set_anchor(int window, int anchor);
void msg_window_set_24(int window, int v);
void msg_window_set_13b(int window, int v);
void msg_window_set_close_flag(int window, int v);
void msg_window_request_close(int window);
void msg_window_set_advance(int window, int v);
void msg_window_set_wrap(int window, int v);
void msg_set_default_size(int w, int h);
/// The state of window n (n = -1: the first non-idle state of all 20 windows), -1 without the system.
int msg_window_state_any(int n);
int msg_window_exists(int n);
/// The state of window n, -1 when there is none.
int msg_window_state_one(int n);
/// The geometry of a window line; zeros when the window is missing.
void msg_window_line_geometry(int n, int line, std::int32_t& x, std::int32_t& y, std::int32_t& width,
                              std::int32_t& height);
/// The window's line height, 13 when the window is missing.
int msg_window_line_height(int n);
void msg_window_set_frame_flags(int n, int frame, int background);
void msg_window_set_keep_open(int n, int v);
void msg_window_set_cancel_closes(int n, int v);
void msg_set_default_rect(int x, int y, int w, int h);
void msg_set_default_x(int x);
void msg_set_default_y(int y);

// ---- Notices and fades ----

void notice_show(ScriptText text, int hold, int window, int top);
void notice_dismiss();
void fade_push(int mode, int frames, int x, int y);
void fade_capture_screen();
/// 1 while the screen fade runs that fade (mode -1: any), 0 without the fade task.
int fade_busy(int mode);

// ---- Camera script ----

void camscript_push_bg(int a, int b, int c, int d, int e, int f, int g);
void camscript_push_point(int a, int b, int c, int d, int e, int f, int g, int h);
void camscript_push_actor(int a, int b, int c, int d, int e, int f);
/// 1 when the camera script is done (1 without one).
int camscript_done();

// ---- Background ----

void bg_set_target(int x, int y);
void bg_set_114(int a, int b);
void bg_set_121(int v);
void bg_set_122(int v);
void bg_set_124(int v);
void bg_set_126(int v);
void bg_restore_tint();
int bg_anim_get_frame(int anim);
void bg_anim_set_frame(int anim, int frame);
void bg_anim_play(int anim, int mode);
int bg_anim_get_state(int anim);
void set_bg_tint(int r, int g, int b);
void set_bg_tint_active(int v);
/// The background's screen origin; 0, 0 without the renderer or map data.
void bg_get_scroll(std::int32_t& x, std::int32_t& y);

// ---- Sound ----

/// Plays a sound effect; the effect channel 1-8, or 0 (0 without the sound driver).
int sound_play_sfx(int id, int pan, int volume);
void sound_release_clip(int channel);
void sound_start_clip(int channel, int volume, int pan, int pitch_scale, int invert);
void sound_play_sequence();
void sound_stop();
void sound_play_sequence_fade(int a, int b);
void sound_fade_out(int v);
void sound_fade_in(int v);
void sound_fade_out_effects(int v);
void sound_set_tempo(int v);
void sound_stop_voices(std::uint32_t mask);
void sound_bank_holder_alloc();
void sound_bank_holder_free();
int sound_busy();
int sound_channel_sound(int channel);
int sound_is_playing();
int callways_music_kind();
void callways_stop_music(int restart);

// ---- Voice banks ----

void voice_slot_invalidate(int slot);
void voice_banks_set_active(int flag);
int voice_bank_get_step();
void voice_bank_set_step(int step);
void voice_bank_set_current(int bank);
void voice_banks_reset_service();
int voice_bank_pick_service();
void voice_banks_clear_service();
int voice_bank_prepare_service(int bank);
void set_voice_banks_forced(int v);

// ---- Encounters and battle ----

void field_prepare_encounter(int group, int stage);
void field_start_battle(int value);
void field_destroy_battle_transition();
/// Leaves the field for the battle (does not return); without a field or loader the VM's wait state becomes 0.
void field_exit_to_program(int value);
int encounter_entry_count();
int encounter_entry_id(int i);
int encounter_entry_extra(int i);
/// How many entries of the prepared encounter list no resident slot holds: their request was refused (a full
/// load ring, no free slot, an entry too large) or they have been freed since. Such an entry never arrives.
int encounter_entries_missing();
/// Gives the prepared encounter up, as a refused request does for a random encounter: the level-1 resident
/// entries are freed and the field context's prepared and armed flags cleared.
void encounter_drop();
int battle_transition_done();
int battle_transition_flag();
void do_nothing_service(int v);

// ---- Loading and resident entries ----

/// Starts reading an entry into a resident buffer; 1 when it is already resident (1 without a loader).
int preload_start(int entry, int kind, int tag, int extra);
void loader_cancel();
int loader_11988(int a, int b);
int resident_entries_free_service(int level);
int resident_entries_free_except(int tag);
int resident_entries_count(int level);
/// The number of resident entries of `level` whose read failed (they will never land).
int resident_entries_failed(int level);
void resident_entries_clean(int kind);
int resident_entry_set_tag(int entry, int tag);
int disc_entry_size(int entry);
int field_vm_flag_get(int i);
void field_vm_flag_set(int i, int v);
void field_vm_values_get(std::int32_t& a, std::int32_t& b, std::int32_t& c);
void field_vm_values_set(int a, int b, int c);
void field_set_party_window_request(int v);
int field_zero_service();

// ---- Camp menu, movie and timers ----

void set_menu_request(int kind);
void camp_menu_set_arg(int v);
int camp_menu_get_kind();
void field_movie_set_skip(int v);
void scene_flags_set_byte1(int v);
void scene_flags_set_byte2(int v);
void scene_flags_set_words(int a, int b);
void overlay_set_pair_a(int a, int b);
void overlay_set_pair_b(int a, int b);
int overlay_state();
int overlay_value();
int field_movie_exists();
int field_movie_frame();

// ---- Party ----

int party_get_specialty_level(int slot, int specialty);
int party_get_super_specialty6();
void party_member_clear_bond(int id);
void party_slot_init(int slot, int word);
void party_move_character_to_slot(int id, int slot);
void party_swap_characters(int id_a, int id_b);

// ---- Sprites and glow ----

void sprite_packs_tint(int r, int g, int b);
void sprite_packs_restore_palettes();
/// Writes min(count, 16) words (and never more than `words` holds) to a sprite animation.
void sprite_anim_set_frame_bytes(int pack, int anim, int count, std::span<const std::int32_t> words);
void sprite_anim_set_frame_byte(int pack, int anim, int a, int b);
void sprite_anim_set_byte2(int pack, int anim, int v);
void sprite_anim_set_loop_frame(int pack, int anim, int v);
void glow_create(int a, int b, int c, int d);

// ---- Field effects (points are x, y, z; value blocks are read up to their length, missing values are 0) ----

/// An effect point as a script hands it on: 1.12.
using ScriptPoint = FxPoint;
void fx_spawn_burst(int id, const ScriptPoint& position, int frames);
void fx_spawn_ring_textured(int id, const ScriptPoint& position, std::span<const std::int32_t> values);
void fx_spawn_ring(int id, const ScriptPoint& position, std::span<const std::int32_t> values);
void fx_spawn_orb(int id, const ScriptPoint& position, std::span<const std::int32_t> values);
void fx_spawn_beam(int id, const ScriptPoint& start, const ScriptPoint& end, std::span<const std::int32_t> values);
void fx_spawn_streak(int id, const ScriptPoint& start, const ScriptPoint& end, std::span<const std::int32_t> values);
void fx_spawn_triangle(int id, const ScriptPoint& a, const ScriptPoint& b, const ScriptPoint& c,
                       std::span<const std::int32_t> values);
void fx_spawn_spark(int id, const ScriptPoint& a, const ScriptPoint& b, std::span<const std::int32_t> values);

// ---- Overlays (the ones that read their own arguments read them from the running script) ----

void overlay_801f9fe8();
void overlay_801fa120();
void overlay_801f9bb4();
int overlay_801f9fb8(int index);
int overlay_801f9800_exists();
void overlay_801f9800_create(int a, int b);
void overlay_801f9800_destroy();
int overlay_801f9f54();
/// The byte that stands in for the text-panel overlay's existence while the overlay is not there.
std::uint8_t& text_panel_overlay_fallback();
void overlay_801f9a64(int v);
void overlay_801eac28(std::uint32_t op_word);
void overlay_801eaa30();
int overlay_801ea374();

// ---- Other services ----

void field_special_command(int n);
void inventory_stash();
void inventory_unstash();
void inventory_clear_all();
/// Appends a world-map entry (id and values).
void worldmap_add_entry(std::span<const std::int32_t> entry);

}  // namespace kv::game::field
