// Sprite packs: palette tints and the sprite-animation writers.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "game/field/actor_system.h"
#include "game/field/field_tasks.h"
#include "game/field/field_world_types.h"

namespace kv::game::field {

struct Field;

// ---- Sprite packs ----

void tint_sprite_packs(Field* field, int r, int g, int b);
void restore_sprite_pack_palettes();
/// The sprite-animation writers; nothing without a field.
void sprite_anim_write_frame_bytes(Field* field, int pack, int anim, std::span<const std::int32_t> words);
void sprite_anim_write_frame_byte(Field* field, int pack, int anim, int a, int b);
void sprite_anim_write_byte2(Field* field, int pack, int anim, int value);
void sprite_anim_write_loop_frame(Field* field, int pack, int anim, int value);

}  // namespace kv::game::field
