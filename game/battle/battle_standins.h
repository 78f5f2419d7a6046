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

#include "game/battle/core/battle_objects.h"
#include "game/battle/units/battle_talk.h"
#include "game/battle/core/frame_director.h"
#include "game/battle/sound/battle_sound.h"
#include "game/battle/hud/battle_windows.h"
#include "game/battle/sound/bload_queue.h"
#include "game/battle/sound/voice_streams.h"
#include "game/battle/hud/battle_hud.h"
#include "game/battle/hud/message_window.h"
#include "game/battle/units/damage.h"
#include "game/battle/effects/effect_draw.h"
#include "game/battle/effects/effect_tasks.h"
#include "game/battle/enemies/enemy_contract.h"
#include "game/battle/enemies/enemy_factory.h"
#include "game/battle/enemies/enemy_registry.h"
#include "game/battle/effects/particles.h"
#include "game/battle/units/party_helpers.h"
#include "game/battle/units/party_loader.h"
#include "game/battle/members/party_factory.h"
#include "game/battle/units/party_tactics.h"
#include "game/battle/units/movement.h"
#include "game/battle/units/player_control.h"
#include "game/battle/hud/popups.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/effects/unit_draw.h"
#include "game/battle/effects/burst_fade.h"
#include "game/battle/spells/spell_cast.h"
#include "game/battle/spells/effect_geometry.h"
#include "game/battle/spells/poly_shards.h"
#include "game/battle/spells/screen_fade.h"
#include "game/battle/spells/spell_cache.h"
#include "game/battle/spells/spell_test_hooks.h"
#include "game/battle/spells/spell_charge.h"
#include "game/battle/spells/spell_clash.h"
#include "game/battle/commands/command_ring.h"
#include "game/battle/commands/list_menus.h"
#include "game/battle/spells/effect_runtime.h"
#include "game/battle/spells/spell_shots.h"
#include "game/battle/commands/item_use.h"
#include "game/battle/commands/info_windows.h"
#include "game/battle/hud/result_screen.h"
#include "psyq/gte_library.h"

namespace kv::game::battle {

/// Reports once "[port] battle: <name> not ported yet" (key "battle-not-ported-<name>").
void report_not_ported(const char* name);

// ---- Party members and the party loader ----

// create_party_unit and clear_member_data: game/battle/members/party_factory.h

// ---- Enemy kinds ----

/// Whether a native enemy kind exists for the monster type: no kind is known yet, so every enemy falls back
/// to the base behaviour.
bool enemy_kind_known(int monster_type);

// ---- Pools ----


// ---- Voices and background loads ----


// ---- Spell data, info windows and menus ----


// ---- Player control, popups, sound effects, talk, frame director ----

// ---- Battle windows and closing tasks ----


// ---- Shots, sprites and effects the stage hazards use ----


// ---- Command ring, battle menus, orders and AI that player and member control call ----


// ---- Spell casts (the cast task: game/battle/spells/spell_cast.h) ----

// enemy_spell_routine_b (the routine of cast kind 59): game/battle/enemies/enemy_sorvald.h
/// A sprite owned by the overlay anchor from pool slots 32..295; the stand-in takes it as scene_sprite_spawn_32
/// does (the same slots and anchor, drawn in the scene list).
Sprite* overlay_sprite_spawn_32(std::int32_t kind, std::int32_t count, std::uint8_t* done_flag);

}  // namespace kv::game::battle
