// Battle services whose real bodies come with the later battle code (party members and the party loader, the
// sprite and shot pools, particles, voices, background loads, the battle windows with the HUD and the result
// screen, the closing tasks, the spell data, player control, sound effects, talk and the frame director). Until
// then each stands in here: it does the least that keeps a battle running from its start to its exit (a party
// loader that builds no member and moves on to the fight, a result screen and a closing fade that end at once,
// empty pools, an enemy-kind registry that knows no kind) and reports once "[port] battle: <name> not ported
// yet" where it stands in for real behaviour.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "game/battle/battle_objects.h"
#include "psyq/gte_library.h"

namespace kv::game::battle {

struct PlayerControl;

/// Reports once "[port] battle: <name> not ported yet" (key "battle-not-ported-<name>").
void report_not_ported(const char* name);

// ---- Party members and the party loader ----

/// The party loader task: on its first update it builds the party (no member yet), runs battle_prepare_units
/// again, clears the opening flag and moves the state on to the fight (2); then it removes itself from the
/// task table.
std::unique_ptr<Task> party_loader_create();
/// Clears the party buffers of the last battle (stage copy, member units, sprite and move files).
void party_buffers_reset();
/// Keeps a copy of the stage data (kind 2) for the party members.
void party_keep_stage_copy(std::span<const std::uint8_t> bytes);
/// The new unit of a party character (1..12); null until the party member classes exist.
std::unique_ptr<PartyUnit> create_party_unit(int character);
/// Frees the per-character data files of the battle.
void clear_member_data();
/// Party members still in action (not out, not fled).
int party_active_count();
/// Party members that fled.
int party_fled_count();
/// Builds a 256-entry colour table from `count` 16-bit colours at `offset` of the span: entries 0..n-1
/// (n = min(count, 128)) the colours (0 past the span's end), entries 128..128+n-1 the same with bit 15 set
/// (a colour 0 stays 0), every other entry 0.
void span_build_clut(std::uint16_t* out, std::span<const std::uint8_t> span, std::size_t offset, std::int32_t count);
/// Uploads a prepared 256-entry colour table at video memory (x, y); the CLUT id.
std::int32_t party_upload_clut(const std::uint16_t* table, int x, int y);
/// Copies an image (w / 4 16-bit units per row for mode 0, w / 2 for mode 1, w otherwise; h rows; negative sizes
/// count as 0; zero past the span's end) from `offset` of the span and uploads it at (x, y); the texture-page word.
std::int32_t span_upload_image(std::span<const std::uint8_t> span, std::size_t offset, int mode, int flags, int x,
                               int y, std::int32_t w, std::int32_t h);
/// Copies 512 bytes from `offset` of the span (zero past its end) and uploads them as a 256-entry colour table
/// at (x, y); the CLUT id.
std::int32_t span_upload_clut(std::span<const std::uint8_t> span, std::size_t offset, int x, int y);

// ---- Enemy kinds ----

/// Whether a native enemy kind exists for the monster type: no kind is known yet, so every enemy falls back
/// to the base behaviour.
bool enemy_kind_known(int monster_type);
/// The unit of a monster type: the plain EnemyUnit while no kind is known. Never null.
std::unique_ptr<EnemyUnit> create_enemy_unit(int monster_type);
/// Clears the four enemy code-slot records.
void reset_enemy_slots();
/// Unpacks and identifies the enemy code block of a code slot (nothing is identified yet).
void identify_enemy_code(int slot, std::span<const std::uint8_t> code);

// ---- Pools ----

/// Creates or resets the 160-shot pool (empty stand-in).
void shot_pool_reset();
/// Frees the shot pool.
void shot_pool_free();
/// Runs the shots of the pool.
void shots_update();
/// Shots in the pool.
inline constexpr int kShotPoolSize = 160;
/// The shot of pool index 0..159; null for another index or when there is no pool (the stand-in has none).
Shot* shot_at(int index);
/// Creates or resets the particle buffer (200 particles).
void particles_reset();
/// Frees the particle buffer.
void particles_free();
/// Updates and draws the particles.
void update_particles();
/// Creates or resets the sprite pool.
void sprite_pool_reset();
/// Frees the sprite pool.
void sprite_pool_free();
/// Runs the sprites of the pool.
void sprite_pool_update();
/// The sprite of pool index i when it is in use; null otherwise (the stand-in pool holds none).
Sprite* sprite_at(int index);

// ---- Voices and background loads ----

/// Resets the voice streams.
void voice_streams_reset();
/// Services the voice streams once per frame.
void voice_update();
/// Resets the background load queue.
void bload_queue_reset();
/// Services the background load queue once per frame.
void bload_service();

// ---- Spell data, info windows and menus ----

/// Clears the spell-data cache.
void spell_cache_reset();
/// Ages the spell-data queue and loads its head (once per frame).
void spell_cache_update();
/// Frees the 16 spell-data load slots (when a fight ends).
void spell_cache_free_slots();
/// Overwrites the spell-data file table entry of (spell, variant) with the archive entry.
void spell_file_table_set(int spell, int variant, std::int32_t entry);
/// The archive entry the spell-data file table holds for (spell, variant); 0 when none was set this run.
std::int32_t spell_file_table_get(int spell, int variant);
/// Empties the spell-data file table (tests and battle start of a new run).
void spell_file_table_clear();
/// Closes the battle info windows.
void close_battle_info_windows();
/// Deletes the command menus and the popup.
void destroy_battle_menus();

// ---- Player control, popups, sound effects, talk, frame director ----

/// The player-control record.
PlayerControl* player_control_state();
/// Creates or resets the player-control record.
void player_control_reset();
/// Reads the controller into the player-control record (once per frame).
void read_battle_pad(PlayerControl* control);
/// Resets the party-control marker.
void party_marker_reset();
/// Resets the damage popups.
void damage_popups_reset();
/// Resets the battle sound-effect table.
void battle_se_reset();
/// Advances the battle sound effects (once per frame).
void battle_se_update();
/// Plays battle sound effect `id` at a world point.
void play_battle_se_at(int id, const psyq::LongVector& point);
/// Starts the in-battle talk state.
void talk_reset();
/// The battle frame director (once per frame).
void battle_frame_director();
/// Starts the battle text buffer's frame.
void text_buffer_frame_start();
/// Uploads the battle text buffer.
void text_buffer_upload();
/// Zeroes the battle text buffer and resets its row and x (after the font was loaded).
void text_buffer_clear();
/// The DeathLink hook of the battle frame: nothing without the Archipelago logic.
void deathlink_in_battle();
/// Distance in the x/z plane between two world points (the larger axis distance plus 3/8 of the smaller).
std::int32_t flat_distance(const psyq::LongVector& a, const psyq::LongVector& b);

// ---- Battle windows and closing tasks ----

/// Creates the message window, the debug window and the HUD.
void battle_windows_create();
/// Destroys the message window, the debug window and the HUD, and every effect task.
void battle_windows_destroy();
/// The HUD window or null.
BWindow* battle_hud();
/// Shows battle message `id` in the message window (the opening camera uses 9, 10 and 17).
void show_battle_message(int id);
/// The HUD's start-of-battle set-up (also sets member_values to 0).
void battle_hud_start();
/// Opens the HUD and the debug window at their places and starts the burst effect task.
void battle_windows_open();
/// Creates the result screen (the stand-in ends at once: it exists no longer afterwards).
void result_screen_create();
/// Whether the result screen exists.
bool result_screen_exists();
/// The result screen's phase byte (0 when there is none).
int result_screen_phase();
/// Destroys the result screen.
void result_screen_destroy();
/// Starts the closing fade task; the stand-in ends at once and sets the state to 5 (leave).
void closing_fade_start();
/// Starts the closing pose task of a won fight.
void closing_pose_start();
/// Draws the stage light effect.
void draw_stage_glow(const psyq::LongVector& position, std::int32_t size, std::uint32_t colour, std::int32_t strength,
                     std::int32_t angle_cos);

// ---- Shots, sprites and effects the stage hazards use ----

/// The first free shot of the pool, reset and given the kind; null when the pool is missing or full (the
/// stand-in pool has no shots).
Shot* shot_spawn(std::int32_t kind);
/// Frees the shot (kind 0) and tells the camera.
void shot_release(Shot* shot);
/// A random integer: b when a = b, else a + (raw random value mod |b - a|).
std::int32_t random_between(std::int32_t a, std::int32_t b);
/// The one-shot battle signal byte that spell effects set and some stage shots read and clear.
std::uint8_t* spell_trigger_flag();
/// Plays battle sound effect `id` on an object.
void play_battle_se(int id, const BObj* object);
/// Saves the view globals' colour scale and sets it to (r, g, b) (128 = 1.0).
void push_scene_tint(std::int32_t r, std::int32_t g, std::int32_t b);
/// Restores the colour scale saved by push_scene_tint.
void pop_scene_tint();
/// render_model into the battle scene list without depth cue, with the view globals' cull_tolerance 0xFFFF for
/// the call.
void render_effect_model(std::span<const std::uint8_t> model, std::uint16_t clut, std::uint16_t tpage_offset,
                         std::int32_t bias);
/// Breaks a model into flying polygon shards at the object.
void spawn_shard_burst(std::span<const std::uint8_t> model, const BObj* where, std::uint16_t clut,
                       std::uint16_t tpage_offset);
/// An overlay sprite of the kind from pool slots 36 on (set of screen anchor 3); null when none is free.
Sprite* scene_sprite_spawn_36(std::int32_t kind, std::int32_t count, std::uint8_t* done_flag);
/// An overlay sprite of the kind from pool slots 32 on (set of screen anchor 4); null when none is free.
Sprite* scene_sprite_spawn_32(std::int32_t kind, std::int32_t count, std::uint8_t* done_flag);
/// A sprite of the kind from pool slots 32 on with the set of screen anchor 5; null when none is free.
Sprite* sprite_spawn_anchor5(std::int32_t kind, std::int32_t count, std::uint8_t* done_flag);
/// Scatters `count` sprites of a type around the centre.
void sprite_scatter(const psyq::LongVector& centre, const psyq::LongVector& spread, std::int32_t count,
                    std::int32_t type, std::int32_t variant, std::int32_t scale, std::int32_t palette);

}  // namespace kv::game::battle
