// The road from the field into the battle program: the start of the battle (scene teardown, the transition, the
// read of the battle program's image), the exit (the blocks left in the handoff store, the BattleHandoff with
// the preloaded battle data, the switch to program 2129), and the field's take-back after a battle.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "game/field/core/battle_transition.h"
#include "game/field/core/field_context.h"

namespace kv::game::field {

struct Field;

/// Handoff block 5: the prepared encounter with its group-start bytes filled, and one owned buffer per data kind.
/// The record comes first: the battle reads it by word index from the block's start.
struct BattleHandoff {
  EncounterRecord encounter{};
  std::array<std::vector<std::uint8_t>, kBattleDataKinds> data;
};

/// Whether the queued program image (the battle 2129 or the title 1) has been read.
bool program_image_ready();
/// The archive entry of the queued program image, or -1 when none was queued.
std::int32_t program_image_entry();
/// The bytes read of the queued program image (empty before a read or after the exit freed them).
const std::vector<std::uint8_t>& program_image_buffer();
/// Sizes the image buffer to archive entry 1, clears the loaded flag and queues the read (game over).
void title_image_prefetch();

/// Tears the map's scene down before a battle or a game over: map lists, the field entry buffer, the stat
/// windows' list, the field world's glow, camera script, afterimages and world data, the sprite-pack slots (their
/// ids kept in script-global words 24 and 25), and the music block once the sound driver is idle. `full` also
/// empties the first map list and the current map header.
void field_teardown_scene(Field& field, bool full);
/// Makes sure a front member and a leader exist: a front row without a character gets the first back-row one in
/// slot 0; the header's leader-slot byte is pointed at the first front character unless it names a slot whose
/// character stands in front (a value past slot 7 counts as no front character).
void front_line_fix();
/// Keeps the eight party slots' status word 0 in script-global words 14-21 and clears a negative one in the
/// status record, so the battle sees an away member as an empty slot.
void party_ids_save();
/// Puts a block into the store, reporting a refusal once per id; false when refused (the caller keeps the block).
bool handoff_put_checked(HandoffStore& store, void* block, std::int32_t id, HandoffStore::FreeBlock free_block,
                         const char* what);
/// Takes back the resident entries that a battle returned (handoff blocks 10 and 12); nothing without block 10.
void field_restore_after_battle();
/// The transition deleted, no program image queued and its buffer freed (field entry; tests).
void battle_handover_reset();

}  // namespace kv::game::field
