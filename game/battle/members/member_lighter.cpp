// The four spell casters of the party: Mirra (character 2), Soline (3), Orrin (8) and Elwyn (11). They have no
// killer moves of their own code (slot 38 stays the base's, nothing): the base class, the spells and the
// tactics AI carry them. Each speaks its own line after certain spells (slot 42); Soline's normal strike casts a
// spell instead of hitting when her equipment asks for it (slot 31); Orrin keeps his feet on the ground in the
// air-move states, firing a thrown shot instead (slot 32), and draws his victory pose at random (slot 34).
#include <array>
#include <cstdint>
#include <memory>
#include <utility>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_objects.h"
#include "game/battle/effects/attack_shot.h"
#include "game/battle/members/member_classes.h"
#include "game/battle/members/party_classes.h"
#include "game/battle/sound/battle_sound.h"
#include "game/battle/spells/spell_charge.h"
#include "game/battle/units/unit_shorthand.h"
#include "runtime/base/wrap.h"
#include "runtime/host/rng.h"

namespace kv::game::battle {
namespace {

// One spell id -> voice line pair of a class's voice table.
using SpellVoice = std::pair<std::int32_t, std::int32_t>;

constexpr std::array<SpellVoice, 4> kMirraVoices{{{47, 0}, {48, 1}, {53, 2}, {60, 3}}};
constexpr std::array<SpellVoice, 3> kSolineVoices{{{1, 0}, {8, 1}, {13, 2}}};
constexpr std::array<SpellVoice, 3> kOrrinVoices{{{4, 0}, {30, 1}, {43, 2}}};
constexpr std::array<SpellVoice, 5> kElwynVoices{{{8, 0}, {23, 1}, {47, 2}, {48, 3}, {60, 4}}};

// Plays the line the table gives for the spell; a spell the table lacks says nothing.
template <std::size_t N>
void say_spell_line(PartyUnit& member, const std::array<SpellVoice, N>& table, std::int32_t spell) {
  for (const SpellVoice& entry : table) {
    if (entry.first == spell) {
      member.voice(entry.second, 0);
      return;
    }
  }
}

// The palette row every tint recolours (bit 0x10 = every row), row 1.
constexpr std::int32_t kEveryRowTint = 17;

class MirraUnit final : public PartyUnit {
 public:
  void spell_voice(std::int32_t spell) override { say_spell_line(*this, kMirraVoices, spell); }
};

class SolineUnit final : public PartyUnit {
 public:
  void spell_voice(std::int32_t spell) override { say_spell_line(*this, kSolineVoices, spell); }

  // The normal strike (states 9 and 12): with one of the three strike-spell flags of her equipment each strike
  // casts its spell once and hits nothing itself; without them she strikes as every member does.
  void attack() override {
    if (frame == 0) state_timer = 0;
    play_state_animation();
    if (battle_paused() || (box_valid & kAttackBoxBits) == 0) return;
    std::int32_t spell = 0;
    if (flag_test(2, 0x100000)) {
      spell = 1;
    } else if (flag_test(2, 0x200000)) {
      spell = 30;
    } else if (flag_test(2, 0x400000)) {
      spell = 43;
    }
    if (spell == 0) {
      contact_hits();
      return;
    }
    if (state_timer != 0) return;
    state_timer = 1;
    cast_spell(spell, this, target, 0);
  }
};

// Orrin's thrown shot of the air-move state 10: 32 units a tick for 36 ticks, started 14 units ahead of him and
// 0.6875 of his height up.
constexpr std::int32_t kOrrinThrowSe = 52;
constexpr std::int32_t kOrrinThrowAhead = 0xE0000;
constexpr std::int32_t kOrrinThrowRise = 0xB000;
constexpr std::int16_t kOrrinThrowSpin = 341;

class OrrinUnit final : public PartyUnit {
 public:
  void spell_voice(std::int32_t spell) override { say_spell_line(*this, kOrrinVoices, spell); }

  // The victory pose: one of two poses drawn when the pose begins.
  void hit_pose() override {
    if (state_timer == 0) {
      state_timer = 1;
      anim = (runtime::rng_next() & 0x4000) != 0 ? 8 : 17;
    }
    use_main_sprite_set();
    draw(0);
  }

  // States 10 and 11 without leaving the ground: state 11 strikes from key frame 5 on; state 10 throws one
  // attack shot per move from key frame 5 on.
  void air_move() override {
    loop_limit = 1;
    depth_bias = 2;
    anim = static_cast<std::uint16_t>(state + 2);
    if (draw(0) == -1) {
      action = 0;
      begin_action();
    }
    hit_stop = 0;
    // The key frame right after a reset (the byte 0xFF) counts as -1, before every key frame.
    const std::int32_t key = frame == 0xFF ? -1 : frame;
    if (battle_paused()) {
      if (key <= 4) move_phase = 0;
      return;
    }
    if (state == 11) {
      hit_units(256, 0);
      if (key < 5) move_phase = 0;
      return;
    }
    if (state != 10) return;
    if (key <= 4) {
      move_phase = 0;
      return;
    }
    if (move_phase != 0) return;
    move_phase = 1;
    play_battle_se(kOrrinThrowSe, this);
    AttackShotParams& params = shot_params_reset(18);
    params.speed = 32;
    params.life = 36;
    params.flags = static_cast<std::int32_t>(kAttackUsual);
    params.target = target;
    const std::int32_t ahead = facing[0] <= 0 ? -kOrrinThrowAhead : kOrrinThrowAhead;
    const Vec4 start{runtime::wrap_add(x, ahead), runtime::wrap_sub(y, runtime::wrap_mul(height, kOrrinThrowRise)), z,
                     0};
    Shot* shot = shot_spawn_attack(this, start, params, this);
    if (shot != nullptr) shot->angle = facing[0] < 0 ? static_cast<std::int16_t>(-kOrrinThrowSpin) : kOrrinThrowSpin;
  }
};

class ElwynUnit final : public PartyUnit {
 public:
  void spell_voice(std::int32_t spell) override { say_spell_line(*this, kElwynVoices, spell); }
};

// The creation constants of the four: the take-off key frames 1 and 1 (the constants' defaults) and, for Mirra
// and Orrin, the tint on every palette row.
template <class T>
std::unique_ptr<PartyUnit> create_caster(std::int32_t palette_row) {
  auto unit = std::make_unique<T>();
  MemberClassConstants constants;
  constants.palette_row = palette_row;
  apply_member_class_constants(*unit, constants);
  return unit;
}

}  // namespace

std::unique_ptr<PartyUnit> create_mirra_unit() { return create_caster<MirraUnit>(kEveryRowTint); }
std::unique_ptr<PartyUnit> create_soline_unit() { return create_caster<SolineUnit>(-1); }
std::unique_ptr<PartyUnit> create_orrin_unit() { return create_caster<OrrinUnit>(kEveryRowTint); }
std::unique_ptr<PartyUnit> create_elwyn_unit() { return create_caster<ElwynUnit>(-1); }

}  // namespace kv::game::battle
