// Battle services whose real bodies come with later battle code (each character's and each enemy's own class,
// the enemy-kind registry, the party tactics, the spells, spell data, items and command menus). Until then each
// stands in here: it does the least that keeps a battle running (a plain member or enemy class, no spell, a
// command ring that never opens) and reports once "[port] battle: <name> not ported yet" where it stands in for
// real behaviour. The headers of the battle code that has landed are included below, so callers that include
// this header keep compiling.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "game/battle/battle_objects.h"
#include "game/battle/battle_talk.h"
#include "game/battle/frame_director.h"
#include "game/battle/battle_sound.h"
#include "game/battle/battle_windows.h"
#include "game/battle/bload_queue.h"
#include "game/battle/voice_streams.h"
#include "game/battle/battle_hud.h"
#include "game/battle/message_window.h"
#include "game/battle/damage.h"
#include "game/battle/effect_draw.h"
#include "game/battle/effect_tasks.h"
#include "game/battle/enemy_contract.h"
#include "game/battle/enemy_factory.h"
#include "game/battle/enemy_registry.h"
#include "game/battle/particles.h"
#include "game/battle/party_helpers.h"
#include "game/battle/party_loader.h"
#include "game/battle/party_factory.h"
#include "game/battle/party_tactics.h"
#include "game/battle/movement.h"
#include "game/battle/player_control.h"
#include "game/battle/popups.h"
#include "game/battle/sprite_pool.h"
#include "game/battle/shot_pool.h"
#include "game/battle/unit_draw.h"
#include "game/battle/burst_fade.h"
#include "game/battle/spells/spell_cast.h"
#include "game/battle/result_screen.h"
#include "psyq/gte_library.h"

namespace kv::game::battle {

/// Reports once "[port] battle: <name> not ported yet" (key "battle-not-ported-<name>").
void report_not_ported(const char* name);

// ---- Party members and the party loader ----

// create_party_unit and clear_member_data: game/battle/party_factory.h

// ---- Enemy kinds ----

/// Whether a native enemy kind exists for the monster type: no kind is known yet, so every enemy falls back
/// to the base behaviour.
bool enemy_kind_known(int monster_type);

// ---- Pools ----


// ---- Voices and background loads ----

/// State 14 (charging a spell) of an enemy (reported as not ported).
void enemy_charge_step(EnemyUnit* enemy);
/// Picks one of the enemy's spells and a target and starts it (reported as not ported).
void enemy_choose_spell(EnemyUnit* enemy);
/// A random point inside the stage bounds at floor height (the stage centre until the spell code lands).
void random_stage_point(Vec4& out, std::int32_t divisor);
/// Spawns a shot of behaviour 18 from `from` to `to` (nothing without a shot pool).
void spawn_orbit_shot(const Vec4& from, const Vec4& to, std::uint32_t colour1, std::uint32_t colour2,
                      std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d);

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

/// The DeathLink hook of the battle frame: nothing without the Archipelago logic.
void deathlink_in_battle();

// ---- Battle windows and closing tasks ----


// ---- Shots, sprites and effects the stage hazards use ----

/// The spell and item shot kinds' per-frame step (3-15, 18, 19, 21, 29, 46-49): true when it took the kind.
/// The stand-in takes none, so those kinds are reported as unknown until the spell code lands.
bool shot_behaviour_step(Shot& shot);
/// The one-shot battle signal byte that spell effects set and some stage shots read and clear.
std::uint8_t* spell_trigger_flag();
/// render_model into the battle scene list without depth cue, with the view globals' cull_tolerance 0xFFFF for
/// the call.
void render_effect_model(std::span<const std::uint8_t> model, std::uint16_t clut, std::uint16_t tpage_offset,
                         std::int32_t bias);
/// Breaks a model into flying polygon shards at the object.
void spawn_shard_burst(std::span<const std::uint8_t> model, const BObj* where, std::uint16_t clut,
                       std::uint16_t tpage_offset);
/// Opens the window that names the skill in use (nothing yet).
void open_skill_notice_window(std::int32_t skill);
/// Cancels the unit's pending spell-data request.
void spell_cache_cancel_owner(Unit* unit);

// ---- Command ring, battle menus, orders and AI that player and member control call ----

/// Opens the command input (mode 1) or the ring (mode 3) for the controlled member; the stand-in opens nothing.
void command_ring_open(PlayerControl* control, int mode);
/// Builds the command ring's entries; the stand-in returns the record to free control (mode 0, pause flag 0x02
/// cleared).
void command_ring_build(PlayerControl* control);
/// One step of the command ring (final 0) or of its closing (final 1); the stand-in does nothing.
void command_ring_update(PlayerControl* control, int final_step);
/// One step of the command input (mode 1); the stand-in returns the record to mode 0.
void command_input_step(PlayerControl* control);
/// The developer spell test hooks (once per frame, before player control); nothing in the stand-in.
void battle_spell_test_hooks();
/// The developer item test hook (once per frame, before player control); nothing in the stand-in.
void battle_item_test_hook();
/// Reopens the spell menu after a target selection was left; the stand-in returns the record to mode 0.
void open_spell_menu(PlayerControl* control);
/// Reopens the item menu after a target selection was left; the stand-in returns the record to mode 0.
void open_item_menu(PlayerControl* control);
/// Uses an item of the battle menu from the member on the target; nothing in the stand-in.
void use_battle_item(Unit* member, Unit* target, std::int32_t item);
/// The spell chosen in the spell menu (0 in the stand-in).
std::int32_t battle_menu_selected_spell();
/// The item chosen in the item menu (0 in the stand-in).
std::int32_t battle_menu_selected_item();
/// Starts charging the unit's pending spell (reported as not ported).
void begin_spell_charge(Unit* unit);
/// A cast request as the cast_spell stand-in received it.
struct CastSpellRequest {
  std::int32_t spell = 0;
  Unit* caster = nullptr;
  Unit* target = nullptr;
  std::int32_t power = 0;
};
/// Casts the spell from the cached spell data. The stand-in casts nothing: it keeps the request in
/// cast_spell_requests (the first 64 since the last clear) and reports once.
void cast_spell(std::int32_t spell, Unit* caster, Unit* target, std::int32_t power);
/// The requests the cast_spell stand-in has received since the list was last cleared.
std::vector<CastSpellRequest>& cast_spell_requests();
// ai_tactics_a, ai_tactics_b and ai_tactics_c: game/battle/party_tactics.h
/// Console address of the spell list of the member's AI class 9..12 in the battle program image; 0 for other
/// classes (the tactics AI reads the list bytes through battle_image_ptr).
std::uint32_t spell_list(const PartyUnit* member);
/// MP cost of spell id + 1 after PartyUnit::scale_by_flags; the stand-in knows no spell costs and answers 0.
std::int32_t spell_mp_cost(PartyUnit* member, std::int32_t id);
/// True when the member's spell list holds the spell, the spell is learned (MemberStats byte 60 + its position
/// at least 1) and the MP covers spell_mp_cost.
bool has_affordable_spell(PartyUnit* member, std::int32_t spell);

// ---- Spell casts (the cast task: game/battle/spells/spell_cast.h) ----

/// Phase += 1; wait_frames = wait.
void spell_next_phase(SpellCast* cast, std::int32_t wait);
// enemy_spell_routine_b (the routine of cast kind 59): game/battle/enemy_sorvald.h
/// The scene tint target a cast asked for last (128 = neutral); the stand-in keeps it and changes no colours.
void spell_set_scene_tint(SpellCast* cast, std::int32_t r, std::int32_t g, std::int32_t b);
/// The (r, g, b) of the last spell_set_scene_tint ({128, 128, 128} after spell_cache_reset).
const std::array<std::int32_t, 3>& spell_scene_tint();
/// Starts fading out the cast's screen-capture filter; casts have no filter yet: nothing.
void spell_filter_end(SpellCast* cast);
/// A full-screen fade task of the colour (0xRRGGBB, draw mode, step per frame after hold frames); the stand-in
/// creates none and reports once.
Task* create_screen_fade(std::uint32_t colour, std::int32_t mode, std::int32_t step, std::int32_t hold);
/// A ring of n polygons of the radius around the current model origin, colour a to colour b (mode, m); the
/// stand-in draws nothing and reports once.
void spell_ring_polys(std::int32_t n, std::int32_t radius, std::uint32_t colour_a, std::uint32_t colour_b,
                      std::int32_t mode, std::int32_t m);
/// Asks the spell cache to load the spell's data within countdown ticks for the owner; the stand-in loads
/// nothing and keeps the call in spell_cache_calls.
void spell_cache_request(std::int32_t spell, std::int32_t countdown, Unit* owner);
/// The cache state of the spell for the owner: 0 none, 1 loading, 2 ready; the stand-in answers
/// spell_cache_state_answer (0 unless set).
std::int32_t spell_cache_state(std::int32_t spell, const Unit* owner);
/// A request (cancel false) or an owner's cancel (cancel true, spell and countdown 0) as the spell-cache
/// stand-ins received it.
struct SpellCacheCall {
  std::int32_t spell = 0;
  std::int32_t countdown = 0;
  const Unit* owner = nullptr;
  bool cancel = false;
};
/// The calls of spell_cache_request and spell_cache_cancel_owner since the list was last cleared (the first 64).
std::vector<SpellCacheCall>& spell_cache_calls();
/// What the spell_cache_state stand-in answers.
std::int32_t& spell_cache_state_answer();
/// Projects an effect quad (corners in world space, four colour words) through the view into the scene list;
/// the stand-in draws nothing and reports once.
void spell_gte_point(const std::array<Vec4, 4>& corners, const std::array<std::uint32_t, 4>& colours);
/// A sprite owned by the overlay anchor from pool slots 32..295; the stand-in takes it as scene_sprite_spawn_32
/// does (the same slots and anchor, drawn in the scene list).
Sprite* overlay_sprite_spawn_32(std::int32_t kind, std::int32_t count, std::uint8_t* done_flag);

}  // namespace kv::game::battle
