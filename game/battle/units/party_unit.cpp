#include "game/battle/units/party_unit.h"

#include <algorithm>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_objects.h"
#include "game/battle/scene/camera.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/scene/tex_cache.h"
#include "game/battle/units/party_helpers.h"
#include "game/battle/units/unit_base.h"
#include "runtime/base/bytes.h"

namespace kv::game::battle {

std::int8_t member_s8(const MemberStats* record, std::size_t off) {
  return record == nullptr ? 0 : static_cast<std::int8_t>(runtime::u8_or_zero(record->bytes, off));
}

std::uint8_t member_u8(const MemberStats* record, std::size_t off) {
  return record == nullptr ? 0 : runtime::u8_or_zero(record->bytes, off);
}

std::int16_t member_s16(const MemberStats* record, std::size_t off) {
  return record == nullptr ? 0 : runtime::s16le_or_zero(record->bytes, off);
}

void member_set_s16(MemberStats* record, std::size_t off, std::int16_t v) {
  if (record != nullptr) runtime::store_u16le(record->bytes, off, static_cast<std::uint16_t>(v));
}

std::span<const std::uint8_t> section_block(std::span<const std::uint8_t> file, const std::uint8_t* p) {
  if (p == nullptr || file.empty()) return {};
  // Compare as addresses: a pointer from another block is simply not a section of this file.
  const auto begin = reinterpret_cast<std::uintptr_t>(file.data());
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  if (at < begin || at >= begin + file.size()) return {};
  return file.subspan(at - begin);
}

PartyUnit::PartyUnit() {
  is_enemy = 0;
  hit_se = {74, 72, 79};
  lift_height = kMemberLiftHeight;
  // Five sets from the pool; a null answer is kept and every step on that set is skipped.
  main_set = sprite_set_alloc();
  for (SpriteSet*& set : move_sets) set = sprite_set_alloc();
  sprite_set = main_set;
}

bool PartyUnit::flag_test(std::int32_t word, std::uint32_t bits) {
  if (active == 0) return false;
  return (effect_flags[static_cast<std::size_t>(word & 3)] & bits) != 0;
}

std::int32_t PartyUnit::data_byte(std::int32_t n) {
  if (active == 0 || member == nullptr) return 0;
  // The effect answers go through slot 14, so a subclass's own flag test decides them.
  if (n == 39) {
    if (flag_test(0, 0x2000)) return 5;
    if (flag_test(1, 0x400)) return 6;
    if (flag_test(1, 0x800)) return 3;
    if (flag_test(1, 0x80000) || flag_test(2, 0x40000)) return 7;
  } else if (n == 34) {
    if (flag_test(0, 0x40000)) return 3;
  }
  const std::int64_t off = static_cast<std::int64_t>(kMemberSkillBytes) + n;
  if (off < 0) return 0;
  const std::int8_t v = member_s8(member, static_cast<std::size_t>(off));
  return v < 0 ? 0 : v;
}

void PartyUnit::update() {
  BattleGlobals& g = battle_globals();
  if (removed != 0) {
    sprite_release(attached_sprite);
    attached_sprite = nullptr;
    pre_action_hook();
    end_attached_effects(this);
    if (state != 0) {
      cancel_spell_request();
      action = 0;
      begin_action();
    }
    return;
  }
  if (g.camera != nullptr && g.camera->focus != nullptr && g.camera->focus != this) camera_follow = 0;
  talk_end_check();
  if (overlap_check != 0 && test_move({0, 0, 0}, kMoveParty | kMoveEnemies | kMoveVolumes) == nullptr) {
    overlap_check = 0;
  }
  party_unit_update(this);
  control();
  count_down_timers();
}

void PartyUnit::use_main_sprite_set() {
  sprite_set = main_set;
  refresh_sprite_set();
}

void PartyUnit::refresh_sprite_set() {
  if (sprite_set != nullptr) {
    // The sprite file's sections: 0 animations, 1 sequences, then a layout and an image table per row
    // (2/3 row 0, 4/5 row 1, 6/7 row 2). image_sections holds 5, 4, 7, 6.
    SpriteSet& s = *sprite_set;
    s.animations = section_block(sprite_file, own_sprite_data[0]);
    s.images[0] = section_block(sprite_file, own_sprite_data[3]);
    s.images[1] = image_sections[0];
    s.images[2] = image_sections[2];
    s.layouts[0] = section_block(sprite_file, own_sprite_data[2]);
    s.layouts[1] = image_sections[1];
    s.layouts[2] = image_sections[3];
    s.sequences = section_block(sprite_file, own_sprite_data[1]);
  }
  draw_list = battle_globals().scene_list;
}

std::int16_t PartyUnit::draw(std::int32_t hold) {
  const BattleGlobals& g = battle_globals();
  const std::int32_t h = fall_step();
  project_shaken();
  const std::uint8_t saved_palette = palette_override;
  if (g.state > kStateOpening && stats != nullptr) {
    // Each condition bit is looked at on its own, so a member with two conditions shows both: bit 2's palette
    // drawn over bit 3's, and the still pose of bits 2 and 1 outside the fight.
    const std::uint8_t status = stats->u8(kStatsStatus);
    if ((status & 0x08) != 0) palette_override = 8;
    if ((status & 0x04) != 0) {
      if (g.state != kStateFight) {
        use_main_sprite_set();
        anim = 0;
      }
      palette_override = 5;
      tint_kind = 0;
    }
    if ((status & 0x02) != 0 && g.state != kStateFight) {
      use_main_sprite_set();
      anim = 0;
    }
  }
  const bool still = (g.flags != 0 || hit_stop != 0 || hold != 0) && (member_flags & kMemberEntryFade) == 0;
  const std::int16_t r = draw_sprite(still ? 1u : 0u);
  palette_override = saved_palette;
  if (r != -1) {
    if (unit_is_out(this)) {
      depth_bias = static_cast<std::int8_t>(depth_bias - 1);
      Unit::draw_shadow(h);
      depth_bias = static_cast<std::int8_t>(depth_bias + 1);
    } else {
      Unit::draw_shadow(h);
    }
  }
  return r;
}

void PartyUnit::entry_step() {
  BattleGlobals& g = battle_globals();
  use_main_sprite_set();
  anim = state == 5 ? 7 : (talk_handle != 0 ? 15 : 0);
  const std::int32_t t = state_timer;
  if (t > kEntryFadeTicks) {
    blend = 0;
    tint_kind = 0;
    if (g.voice_sets_left == 0 && g.voice_gate == 0) {
      member_flags = static_cast<std::uint8_t>(member_flags & ~kMemberEntryFade);
      g.state = kStateFight;
      g.flags = static_cast<std::uint8_t>(g.flags & ~kFlagOpening);
      const std::uint8_t leader = g.game_header != nullptr ? g.game_header[65] : 0;
      g.controlled_slot = leader;
      g.previous_slot = leader;
    }
  } else {
    blend = 2;
    tint_kind = 2;
    // 255 - 3t - 16 x (frame & 3), kept in 8 bits: the member fades in with a slight flicker.
    const auto level = static_cast<std::uint32_t>(~(3 * t)) - 16u * static_cast<std::uint32_t>(g.battle_frames & 3);
    tint[0] = static_cast<std::uint8_t>(level & 0xFF);
    state_timer = t + g.ticks;
  }
  draw(0);
}

void PartyUnit::killer_voice(std::int32_t n, std::int32_t argument) { voice(2 * n, argument); }

void PartyUnit::on_revive() { talking = 0; }

}  // namespace kv::game::battle
