// The least of the field world's sprite packs until it is built: no instance exists, every operation does nothing
// and every query answers neutrally.
#include "game/field/sprite_packs.h"

#include "game/field/script_vm.h"

namespace kv::game::field {

// ---- Sprite packs ----

void tint_sprite_packs(Field* /*field*/, int /*r*/, int /*g*/, int /*b*/) {}
void restore_sprite_pack_palettes() {}
void sprite_anim_write_frame_bytes(Field* /*field*/, int /*pack*/, int /*anim*/,
                                   std::span<const std::int32_t> /*words*/) {}
void sprite_anim_write_frame_byte(Field* /*field*/, int /*pack*/, int /*anim*/, int /*a*/, int /*b*/) {}
void sprite_anim_write_byte2(Field* /*field*/, int /*pack*/, int /*anim*/, int /*value*/) {}
void sprite_anim_write_loop_frame(Field* /*field*/, int /*pack*/, int /*anim*/, int /*value*/) {}

}  // namespace kv::game::field
