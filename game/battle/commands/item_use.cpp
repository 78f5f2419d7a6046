// Battle item use: the effect kinds of the items.
#include "game/battle/commands/item_use.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>

#include "game/battle/commands/info_windows.h"
#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/core/frame_director.h"
#include "game/battle/core/globals_reads.h"
#include "game/battle/effects/effect_draw.h"
#include "game/battle/effects/particles.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/effects/unit_draw.h"
#include "game/battle/hud/popups.h"
#include "game/battle/scene/camera.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/sound/battle_sound.h"
#include "game/battle/spells/spell_shots.h"
#include "game/battle/spells/spell_test_hooks.h"
#include "game/battle/units/member_control.h"
#include "game/battle/units/member_status.h"
#include "game/battle/units/movement.h"
#include "game/battle/units/unit_base.h"
#include "game/battle/units/unit_shorthand.h"
#include "game/field/party/inventory.h"
#include "runtime/base/log.h"
#include "runtime/base/text_convert.h"
#include "runtime/base/wrap.h"
#include "runtime/host/rng.h"

namespace kv::game::battle {
namespace {

using runtime::wrap_add;
using runtime::wrap_mul;
using runtime::wrap_sub;

constexpr std::uint8_t kSoundMiss = 11;
// Sits above the status bits in a restore shot's bit word. The shot step masks it off before
// curing and then adds one random status, so one item can do both.
constexpr std::uint32_t kRandomStatus = 0x40000000u;

// The context of the item in use. The effect routines take no unit argument and read it from here,
// so it must be set before any of them runs.
struct ItemUseState {
  Unit* user = nullptr;
  Unit* target = nullptr;
};
ItemUseState& use_state() {
  static ItemUseState state;
  return state;
}

// Forced items for testing. `read` makes the environment be consulted once, and the entries carry
// their own done marks.
struct ItemHookState {
  bool read = false;
  std::vector<BattleItemEntry> entries;
};
ItemHookState& item_hook_state() {
  static ItemHookState state;
  return state;
}

// Returns a reference on purpose: the group loops assign to it to aim the effect routines at one
// unit after another.
Unit*& cur() { return use_state().target; }
std::int32_t mp_u16_of(const Unit* u) {
  // The 16-bit field is read as unsigned, so a stored value above 32767 does not turn negative. A
  // unit without stats counts as having 0.
  return u->stats != nullptr ? static_cast<std::uint16_t>(u->stats->s16(kStatsMp)) : 0;
}
std::int32_t max_mp_of(const Unit* u) {
  return u->stats != nullptr ? static_cast<std::uint16_t>(u->stats->s16(kStatsMpMax)) : 0;
}
std::uint8_t status_of(const Unit* u) { return u->stats != nullptr ? u->stats->u8(kStatsStatus) : 0; }
void set_status(Unit* u, std::uint8_t v) {
  if (u->stats != nullptr) u->stats->set_u8(kStatsStatus, v);
}
/// The body centre of the unit: x, y - height x 8192, z.
psyq::LongVector body_centre_long(const Unit* u) { return {u->x, wrap_sub(u->y, wrap_mul(u->height, 8192)), u->z}; }

/// Damage with popup (a negative amount heals).
void damage(Unit* u, std::int32_t amount) {
  u->show_popup(amount, 0, 0);
  u->change_hp(amount);
}
void mp_damage(Unit* u, std::int32_t amount) {
  // The last popup argument is 1 for MP and 0 for HP. As with damage, a negative amount restores.
  u->show_popup(amount, 0, 1);
  u->change_mp(amount);
}
/// The miss mark over the current target, with sound 11 when asked.
void miss(bool with_sound) {
  // Without a target there is no mark, yet the sound still plays when asked for.
  if (cur() != nullptr) cur()->spawn_rising_sprite(0);
  if (with_sound) play_battle_se(kSoundMiss, cur());
}
/// An effect on the target needs one: without a target nothing happens to a missing unit and the miss sound
/// plays.
bool has_target() {
  if (cur() != nullptr) return true;
  play_battle_se(kSoundMiss, nullptr);
  return false;
}
/// One scatter ring: `count` sprites of scatter type 1 (the ring pattern) bursting from the point, the radius
/// being their size (4096 = 1.0); `value` is the scatter's variant.
void scatter_ring(const psyq::LongVector& centre, std::int32_t count, std::int32_t radius, std::int32_t value) {
  sprite_scatter(centre, {0, 0, 0}, count, 1, value, radius, 0);
}
void scatter_rings(const psyq::LongVector& centre, std::int32_t rings, std::int32_t count) {
  // There are three radii, so `rings` must not exceed 3; the effect routines pass 1, 2 or 3.
  static constexpr std::array<std::int32_t, 3> kRadii{4096, 8192, 12288};
  for (std::int32_t i = 0; i < rings; ++i) scatter_ring(centre, count, kRadii[static_cast<std::size_t>(i)], 0);
}
Vec4 v4(const psyq::LongVector& p) { return {p.x, p.y, p.z, 0}; }
/// `n` kind-1 streaks from random points on a sphere of radius 400 around the centre, homing into it.
void sphere_particles(const psyq::LongVector& centre, std::int32_t n, std::uint32_t colour) {
  const Vec4 c = v4(centre);
  for (std::int32_t i = 0; i < n; ++i) {
    Vec4 from{};
    random_point_near(from, c, runtime::Whole{400});
    particle_spawn_1(from, c, static_cast<std::int32_t>(colour), 0, 60, 0xC000, -64);
  }
}
/// The floor point of a unit: x, the floor under it, z.
Vec4 unit_floor_point(const Unit* u) { return {u->x, u->floor_below().raw, u->z, 0}; }
/// A kind-17 hit sprite of the shared effect set at the point, fading out.
void hit_sprite(const Vec4& at) {
  Sprite* sp = sprite_spawn(17, 0, g().anchors[0].get(), nullptr);
  if (sp == nullptr) return;
  Sprite::set_position_v(sp, at);
  Sprite::set_fade(sp, 128, -4, 4);
  sp->depth_bias = 3;
}

/// Runs fn on each party member in action as the current target.
template <typename Fn>
void each_member(Fn fn) {
  // Each unit becomes the current target before fn runs, so fn can call routines that take no
  // unit. The target is not put back afterwards: it stays on the last unit visited, and code that
  // still needs the earlier one must keep its own copy.
  for (Unit* u : g().party_units) {
    if (unit_is_out(u)) continue;
    cur() = u;
    fn(u);
  }
}
template <typename Fn>
void each_enemy(Fn fn) {
  // Same contract as each_member, for the enemy slots: the current target is left on the last
  // enemy visited.
  for (Unit* u : g().enemy_units) {
    if (unit_is_out(u)) continue;
    cur() = u;
    fn(u);
  }
}

/// A restore shot of kind 46 on the unit (P HP %, Q MP %, S status bits), then the thank-you voice.
void restore_shot(Unit* unit, std::int32_t p, std::int32_t q, std::uint32_t s) {
  if (unit == nullptr) {
    play_battle_se(kSoundMiss, nullptr);
    return;
  }
  // Nothing is restored here. The shot carries the amounts in work0 (HP), work3 (MP) and work2
  // (bits), and item_effect_shot_step applies them about 45 ticks later. The target is stored in
  // the shot because the current target may have moved on by then.
  if (Shot* shot = shot_spawn(46)) {
    shot->owner = use_state().user;
    shot->target = unit;
    shot->work0 = p;
    shot->work2 = static_cast<std::int32_t>(s);
    shot->work3 = q;
    shot->x = unit->x;
    shot->y = unit->y;
    shot->z = unit->z;
  }
  battle_thanks_voice(use_state().user, unit);
}

/// The flag bits of the item effects: a visual, then bits in one flag word of the current target.
void flag_effect(std::int32_t word, std::uint32_t bits) {
  if (cur() != nullptr) cur()->set_flags(word, bits);
}

void timed(std::uint8_t bit) {
  // The bits add up but share one counter, so setting any of them restarts the count for all. The
  // caller must have checked that there is a target.
  cur()->timed_state = static_cast<std::uint8_t>(cur()->timed_state | bit);
  cur()->timed_state_count = 25;
}

/// Kind-47 balls aimed around the angle toward the target.
void throw_balls(std::int32_t type, std::int32_t first, std::int32_t step, std::int32_t n, std::uint32_t colour) {
  Unit* user = use_state().user;
  Unit* t = cur();
  if (user == nullptr || t == nullptr) return;
  // The angle is measured from 96 units ahead of the user, where the balls are also placed, not
  // from the user's centre.
  const std::int32_t ax = user->x_ahead(runtime::Whole{96}).raw;
  const std::int32_t a = battle_atan2(wrap_sub(t->z, user->z), wrap_sub(t->x, ax)) & 0xFFF;
  for (std::int32_t k = 0; k < n; ++k) {
    Shot* s = shot_spawn(47);
    // With no shot free the throw ends early with fewer balls.
    if (s == nullptr) return;
    s->place_at_unit(user, 96, 128, 0);
    s->owner = user;
    s->work0 = type;
    s->work2 = static_cast<std::int32_t>(colour);
    const psyq::LongVector c = body_centre_long(t);
    Vec4 v{};
    step_toward(v, position_w_of(*s), Vec4{c.x, c.y, c.z, 0}, runtime::Whole{24});
    // A full turn is 4096 steps. Starting at -227 with step 227, three balls go out at about -20,
    // 0 and 20 degrees; eight from -796 cover about 70 degrees to each side. The angle sets only
    // the horizontal motion, while the vertical part comes from the aim at the target's body
    // centre and is the same for the whole fan.
    const std::int32_t angle = (a + first + step * k) & 0xFFF;
    s->velocity = {wrap_mul(24, battle_cos(angle)), v[1], wrap_mul(24, battle_sin(angle))};
  }
}

/// One kind-48 meteor falling from above the target.
void drop_meteor(std::int32_t spread, std::int32_t speed, std::int32_t type, std::uint32_t colour_c,
                 std::uint32_t colour_a, std::int32_t scatter, std::int32_t impact, std::uint32_t sound_a,
                 std::uint32_t sound_b) {
  Unit* t = cur();
  Shot* s = shot_spawn(48);
  if (s == nullptr) return;
  s->owner = use_state().user;
  s->x = wrap_add(t->x, random_between(-spread, spread));
  // Y grows downwards and 4096 is one unit, so this starts the meteor 1400 units above the target.
  s->y = wrap_sub(t->y, 0x578000);
  s->z = wrap_add(t->z, random_between(-spread, spread));
  Vec4 v{};
  // Aimed once at the target's position at launch. The meteor does not follow a target that moves
  // away, and the random start offset makes it come in at a slant.
  step_toward(v, position_w_of(*s), position_w_of(*t), runtime::Whole{speed});
  s->velocity = vec3(v);
  s->work3 = type;
  s->work2 = static_cast<std::int32_t>(colour_c);
  s->work0 = static_cast<std::int32_t>(colour_a);
  s->work4 = scatter;
  s->aux2 = static_cast<std::int16_t>(impact);
  play_battle_se(sound_a, s);
  play_battle_se(sound_b, s);
}

void escape_now() {
  // Refused with sound 7 where escape is not allowed or the party is already fleeing. all_flee is
  // set at the end, so a second use falls into this check and does not restart the timers.
  if (g().escape_allowed == 0 || g().all_flee != 0) {
    play_battle_se(7, nullptr);
    return;
  }
  for (Unit* u : g().party_units) {
    if (unit_is_out(u)) continue;
    if (auto* m = dynamic_cast<PartyUnit*>(u)) m->flee_timer = 4;
    play_battle_se(29, u);
  }
  g().all_flee = 1;
}

/// The effect of effect number e with value v on the current target.
void run_effect(std::int32_t e, std::int32_t v) {
  // `t` is the target at entry and stays the same when a group loop moves the current target. The
  // value v is used by effects 1 to 6; the others have their amounts written in.
  Unit* user = use_state().user;
  Unit* t = cur();
  switch (e) {
    // One restore shot on the target.
    case 1:
      restore_shot(t, v, 0, 0);
      break;
    case 3:
      restore_shot(t, 0, v, 0);
      break;
    case 5:
      restore_shot(t, v, v, 0);
      break;
    case 6:
      restore_shot(t, v, 0, 1);
      break;
    // 14 is 8, 4 and 2 together, so this cures those three bits but not bit 1, and restores no HP
    // or MP.
    case 38:
    case 82:
      restore_shot(t, 0, 0, 14);
      break;
    case 44:
      restore_shot(t, 30, 30, 1);
      break;
    case 48:
      restore_shot(t, 0, 30, 0);
      break;
    // Clears status bit 1 and restores all HP, but leaves one random status behind.
    case 57:
      restore_shot(t, 100, 0, kRandomStatus | 1u);
      break;
    case 59:
      restore_shot(t, 30, 0, kRandomStatus);
      break;
    case 60:
      if (!has_target()) break;
      // The outcome depends on status bit 8: a unit that has it is healed by 30 percent, one
      // without it gets bit 4 instead.
      if ((status_of(t) & 0x08) != 0) {
        restore_shot(t, 30, 0, 0);
      } else {
        item_sparkle_large(6, 0x2040FF);
        set_status(t, static_cast<std::uint8_t>(status_of(t) | 0x04));
      }
      break;
    case 64: {
      // Even odds between 70 percent HP and 70 percent MP.
      const bool hp = runtime::rng_below(2) == 1;
      restore_shot(t, hp ? 70 : 0, hp ? 0 : 70, 0);
      break;
    }
    case 65:
    case 93:
      restore_shot(t, 10, 0, 8);
      break;
    case 66:
      restore_shot(t, 10, 0, 2);
      break;
    case 67:
      restore_shot(t, 10, 0, 15);
      break;
    case 71:
      if (!has_target()) break;
      // The roll is 0 to 99, so 40 times in 100 the target takes 9999 damage and otherwise it gets
      // everything back.
      if (runtime::rng_below(100) > 59) {
        item_sparkle_large(6, 0xC05060);
        damage(t, 9999);
      } else {
        restore_shot(t, 100, 100, 0);
      }
      break;
    case 94:
      restore_shot(t, 30, 15, 2);
      break;
    case 98:
      restore_shot(t, 10, 0, 4);
      break;
    // Restore shots for several units.
    case 2:
      each_member([&](Unit* u) { restore_shot(u, v, 0, 0); });
      break;
    case 4:
      each_member([&](Unit* u) { restore_shot(u, 0, v, 0); });
      break;
    case 20:
      each_member([&](Unit* u) { restore_shot(u, 50, 0, 0); });
      break;
    case 13:
      // change_hp takes damage as a positive number, so the user pays with 10000 HP while the
      // other members are fully restored. The loop skips the user so that a restore shot does not
      // undo the price.
      if (user != nullptr) user->change_hp(10000);
      each_member([&](Unit* u) {
        if (u != user) restore_shot(u, 100, 100, 0);
      });
      break;
    case 54: {
      if (!has_target()) break;
      const std::int32_t mp = mp_u16_of(t);
      const std::int32_t max_mp = max_mp_of(t);
      // Asks for the percentage the unit already has, which doubles its MP: 40 of 80 is 50
      // percent, and the shot adds another 40. The division is avoided when the maximum is 0.
      const std::int32_t q = max_mp != 0 ? mp * 100 / max_mp : (mp >= 0 ? -1 : 1);
      restore_shot(t, 0, q, 0);
      item_sparkle_large(5, 0xA020FF);
      flag_effect(3, 0x8);
      break;
    }
    case 72:
      if (!has_target()) break;
      restore_shot(t, 10, 0, 1);
      item_status_visual_3(13, 5);
      flag_effect(3, 0x40);
      break;
    // Flag effects on the target.
    case 15:
      if (has_target()) {
        item_status_visual_3(15, 4);
        flag_effect(2, 0x4000000);
      }
      break;
    case 16:
      if (has_target()) {
        item_status_visual_3(14, 3);
        flag_effect(2, 0x8000000);
      }
      break;
    case 29:
      if (has_target()) {
        item_status_visual_3(15, 4);
        flag_effect(2, 0x10000000);
      }
      break;
    case 40:
      if (has_target()) {
        item_status_visual_3(10, 1);
        flag_effect(2, 0x40000000);
      }
      break;
    case 41:
      if (has_target()) {
        item_status_visual_2(13, 5, true);
        flag_effect(2, 0x80000000u);
      }
      break;
    case 43:
      if (has_target()) {
        item_status_visual_3(13, 5);
        flag_effect(3, 0x1);
      }
      break;
    case 55:
      if (has_target()) {
        item_status_visual_3(10, 4);
        flag_effect(3, 0x10);
      }
      break;
    case 56:
      if (has_target()) {
        item_status_visual_3(15, 4);
        flag_effect(3, 0x20);
      }
      break;
    case 58:
      if (has_target()) {
        item_status_visual_3(13, 5);
        flag_effect(3, 0x2040);
      }
      break;
    case 63:
      if (has_target()) {
        item_status_visual_3(11, 5);
        flag_effect(3, 0x80);
      }
      break;
    case 68:
      if (!has_target()) break;
      item_status_visual_3(10, 2);
      timed(0x04);
      flag_effect(3, 0x2000);
      break;
    case 70:
      if (has_target()) {
        item_status_visual_3(14, 3);
        flag_effect(3, 0x4000);
      }
      break;
    case 77:
      if (!has_target()) break;
      item_status_visual_2(9, 7, true);
      flag_effect(3, 0x1000);
      flag_effect(3, 0x2000);
      break;
    case 52:
      if (!has_target()) break;
      item_status_visual_3(15, 3);
      // Whenever flag 0x2 of word 3 is set, here and in the party version, parameter 2 is put back
      // to 0 with it.
      flag_effect(3, 0x2);
      t->set_param(2, 0);
      break;
    case 53:
      if (!has_target()) break;
      item_status_visual_2(13, 7, true);
      // Flags 0x4 and 0x800 of word 3 exclude each other. This effect and number 75 each clear the
      // other's flag and restart parameter 3, which both share.
      flag_effect(3, 0x4);
      t->clear_flags(3, 0x800);
      t->set_param(3, 0);
      break;
    case 75:
      if (!has_target()) break;
      item_sparkle_small(4, 0xFF00C0);
      t->clear_flags(3, 0x4);
      flag_effect(3, 0x800);
      t->set_param(3, 0);
      break;
    // Flag effects on the party.
    case 14:
      // The sound is played once for the whole party. The visuals below are told to be silent, or
      // it would sound again for each member.
      play_battle_se(18, nullptr);
      each_member([](Unit*) {
        item_status_visual_1(14, false);
        flag_effect(2, 0x2000000);
      });
      break;
    case 34:
      play_battle_se(18, nullptr);
      each_member([](Unit* u) {
        item_status_visual_1(13, false);
        flag_effect(2, 0x20000000);
        u->set_param(1, 0);
      });
      break;
    case 73:
      play_battle_se(18, nullptr);
      each_member([](Unit*) {
        item_status_visual_1(10, false);
        flag_effect(3, 0x400);
      });
      break;
    case 80:
      play_battle_se(18, nullptr);
      each_member([](Unit* u) {
        item_status_visual_2(15, 3, false);
        flag_effect(3, 0x2);
        u->set_param(2, 0);
      });
      break;
    // The other effects.
    case 11:
    case 12:
      if (user != nullptr) {
        // Casts nothing by itself: it gives the user a spell order, with spell 65 for effect 11
        // and 66 for effect 12, aimed at the item's target.
        user->order = kOrderSpell;
        user->target = t;
        user->spell = static_cast<std::uint8_t>(e == 11 ? 65 : 66);
      }
      break;
    case 17:
    case 18:
    case 19:
      // Effects 17, 18 and 19 set bits 1, 2 and 4 of the party-wide buffs, and their visuals use
      // 10, 11 and 12 sprites per ring. Bits already set are kept.
      g().party_buffs = static_cast<std::uint8_t>(g().party_buffs | (1u << (e - 17)));
      play_battle_se(18, nullptr);
      each_member([e](Unit*) { item_status_visual_1(e - 7, false); });
      break;
    case 22:
      if (has_target()) item_freeze(24, 200);
      break;
    case 23:
      each_enemy([](Unit*) { item_freeze(16, 100); });
      break;
    case 24:
      if (user == nullptr || !has_target()) break;
      play_battle_se(36, user);
      if (Shot* s = shot_spawn(47)) {
        s->place_at_unit(user, 224, 280, 0);
        s->owner = user;
        // Type 0 is the large bouncing ball. It leaves level at 8 units per tick, and
        // item_ball_shot_step adds the fall.
        s->work0 = 0;
        s->work2 = 0x103080;
        Vec4 vel{};
        direction_flat(vel, position_w_of(*s), position_w_of(*t), runtime::Whole{8});
        s->velocity = vec3(vel);
      }
      break;
    case 25:
      if (user == nullptr || !has_target()) break;
      play_battle_se(52, user);
      throw_balls(1, -227, 227, 3, 0xFF8000);
      break;
    case 26:
      if (user == nullptr || !has_target()) break;
      play_battle_se(52, user);
      throw_balls(1, -796, 227, 8, 0x20C060);
      break;
    case 27:
      if (user == nullptr || !has_target()) break;
      play_battle_se(52, user);
      throw_balls(2, -227, 227, 3, 0x2060C0);
      break;
    case 28:
      // Shares its routine with effect 30, which goes over all enemies in action with a power of
      // 80 instead of 144.
      if (has_target()) item_instant_death(144);
      break;
    case 30:
      each_enemy([](Unit*) { item_instant_death(80); });
      break;
    case 31:
      escape_now();
      break;
    case 37:
      if (!has_target()) break;
      item_sparkle_large(5, 0x2040FF);
      damage(t, 9999);
      break;
    case 39:
      if (!has_target()) break;
      item_sparkle_small(6, 0x60FF40);
      set_status(t, static_cast<std::uint8_t>(status_of(t) | 0x08));
      break;
    case 42: {
      if (!has_target()) break;
      item_status_visual_2(9, 15, true);
      // Swaps HP and MP, each capped by the other's maximum, so all values are read before
      // anything is written. With HP 300, MP 80 and maximum MP 100, the unit takes 220 damage to
      // end at 80 HP and has 100 MP. If MP is the larger, the damage is negative and heals.
      const std::int32_t old_hp = hp_of(t);
      const std::int32_t new_hp = std::min(max_hp_of(t), mp_u16_of(t));
      const std::int32_t new_mp = std::min(old_hp, max_mp_of(t));
      damage(t, old_hp - new_hp);
      if (t->stats != nullptr) t->stats->set_s16(kStatsMp, static_cast<std::int16_t>(new_mp));
      break;
    }
    case 45: {
      if (user == nullptr) break;
      bool affected = false;
      each_enemy([&](Unit* u) {
        // The limit is about 512 units around the user, as 4096 is one unit. Enemies further away
        // are passed over without a miss mark.
        if (point_distance(long_of(*user), long_of(*u)).raw >= 0x1FFFFF) return;
        // evade_roll returns true when the effect lands; in this file a false result leads to the
        // miss.
        if (u->evade_roll(1, 128)) {
          item_sparkle_large(4, 0x4876C2);
          mp_damage(u, mp_u16_of(u));
          affected = true;
        } else {
          miss(false);
        }
      });
      if (!affected) play_battle_se(kSoundMiss, nullptr);
      break;
    }
    case 46:
      if (has_target()) item_inflict_condition_20(192);
      break;
    case 49:
      if (has_target()) {
        item_status_visual_3(10, 6);
        timed(0x04);
      }
      break;
    case 51:
      if (has_target()) {
        item_status_visual_3(12, 2);
        timed(0x02);
      }
      break;
    case 74:
      if (has_target()) {
        item_status_visual_3(14, 8);
        timed(0x01);
      }
      break;
    case 50:
      if (has_target()) item_inflict_condition_40(192);
      break;
    case 69: {
      if (!has_target()) break;
      Unit* centre = t;
      // Read before any damage is dealt, so all units in range take the HP the target had when the
      // item was used.
      const std::int32_t d = hp_of(centre);
      each_enemy([&](Unit* u) {
        if (point_distance(long_of(*centre), long_of(*u)).raw >= 0x2FFFFF) return;
        play_battle_se(80, u);
        item_sparkle_small(5, 0x738062);
        damage(u, d);
      });
      // The loop has left the current target on some other enemy. It is put back so that the
      // sparkle below appears on the centre unit.
      cur() = centre;
      play_battle_se(80, centre);
      item_sparkle_large(6, 0x738062);
      damage(centre, d);
      break;
    }
    case 78:
      each_enemy([](Unit*) { item_inflict_condition_20(100); });
      break;
    case 79:
      each_enemy([](Unit*) { item_inflict_condition_40(96); });
      break;
    case 81:
      each_enemy([](Unit* u) {
        if (!u->evade_roll(1, 140)) return miss(false);
        item_sparkle_small(4, 0x40C060);
        play_battle_se(39, u);
        // Sets the bit directly, since the shared inflict routine uses other colours and sounds a
        // miss for each unit, which would be loud across a whole group.
        u->timed_status |= 0x80;
      });
      break;
    case 83:
      each_enemy([](Unit* u) {
        if (!u->evade_roll(1, 160)) return miss(false);
        item_sparkle_small(5, 0x20FF20);
        play_battle_se(36, u);
        set_status(u, static_cast<std::uint8_t>(status_of(u) | 0x08));
      });
      break;
    case 84:
      each_enemy([](Unit* u) {
        if (!u->evade_roll(1, 200)) return miss(false);
        item_sparkle_small(6, 0x2020FF);
        play_battle_se(28, u);
        u->pending_knockback = 1;
        // A random sideways push of up to 4 units either way goes with the knockback request.
        u->push = {random_between(-0x4000, 0x4000), 0, 0, 0};
        keep_aura_shot(u);
      });
      break;
    case 85:
      each_enemy([](Unit* u) {
        item_sparkle_small(5, 0xFF00FF);
        play_battle_se(58, u);
        mp_damage(u, 50);
      });
      break;
    case 86: {
      if (user == nullptr) break;
      // Remembers whether any enemy was within about 768 units, so the miss sound plays once when
      // the item reached nobody. There is no roll: each enemy in range takes 400.
      bool any = false;
      each_enemy([&](Unit* u) {
        if (point_distance(long_of(*user), long_of(*u)).raw >= 0x2FFFFF) return;
        any = true;
        if (Sprite* sp = sprite_spawn(15, 0, g().anchors[0].get(), nullptr)) {
          Sprite::set_position(sp, runtime::Fx12{u->x}, u->floor_below(), runtime::Fx12{u->z});
          Sprite::set_fade(sp, 128, -2, 10);
          sp->depth_bias = 1;
        }
        damage(u, 400);
        play_battle_se(80, u);
      });
      if (!any) play_battle_se(kSoundMiss, nullptr);
      break;
    }
    case 87: {
      if (user == nullptr || !has_target()) break;
      play_battle_se(52, user);
      play_battle_se(33, user);
      const std::int32_t ax = user->x_ahead(runtime::Whole{96}).raw;
      const std::int32_t a = battle_atan2(wrap_sub(t->z, user->z), wrap_sub(t->x, ax)) & 0xFFF;
      for (std::int32_t k = 0; k < 4; ++k) {
        Shot* s = shot_spawn(48);
        if (s == nullptr) break;
        s->place_at_unit(user, 96, 128, 0);
        s->owner = user;
        const psyq::LongVector c = body_centre_long(t);
        Vec4 vel{};
        step_toward(vel, position_w_of(*s), Vec4{c.x, c.y, c.z, 0}, runtime::Whole{24});
        // Four shots fan out at -341, -114, 113 and 340 steps from the aim, or about 30 degrees to
        // each side.
        const std::int32_t angle = (a - 341 + 227 * k) & 0xFFF;
        s->velocity = {wrap_mul(24, battle_cos(angle)), vel[1], wrap_mul(24, battle_sin(angle))};
        // Type 3 tells item_meteor_shot_step that this one is thrown and not dropped: it is drawn
        // without the lit ball and ends when it leaves the stage.
        s->work3 = 3;
        s->work4 = 6;
        s->aux2 = 7;
        s->work0 = 0x1060D0;
      }
      break;
    }
    case 88:
      if (has_target()) drop_meteor(0x12C000, 20, 0, 0x204010, 0x0810D0, 5, 5, 44, 33);
      break;
    case 89:
      if (has_target()) drop_meteor(0x258000, 24, 1, 0x103080, 0xFF6010, 4, 4, 56, 34);
      break;
    case 90:
      if (has_target()) drop_meteor(0x258000, 24, 2, 0xC04020, 0x80FFA0, 6, 2, 57, 34);
      break;
    case 92: {
      for (int n = 0; n < 28; ++n) {
        Unit* found = nullptr;
        // Enemy slots are drawn at random until one in action turns up. The limit of 200 tries
        // lets the loop end when no enemy is left.
        for (int tries = 0; tries < 200 && found == nullptr; ++tries) {
          Unit* u = g().enemy_units[runtime::rng_below(8)];
          if (!unit_is_out(u)) found = u;
        }
        if (found == nullptr) continue;
        const std::int32_t count = 4 + static_cast<std::int32_t>(runtime::rng_below(3));
        const std::int32_t r = random_between(12000, 28000);
        // Bursts are scattered up to 700 units to each side of the enemy found, and up to 1000
        // units above it.
        const std::int32_t x = wrap_add(found->x, random_between(-0x2BC000, 0x2BC000));
        const std::int32_t y = wrap_add(found->y, random_between(-0x3E8000, 0));
        const std::int32_t z = wrap_add(found->z, random_between(-0x2BC000, 0x2BC000));
        scatter_ring({x, y, z}, count, r, 0);
      }
      for (std::uint32_t id : {80u, 33u, 34u, 52u}) play_battle_se(id, nullptr);
      for (Unit* u : g().party_units) {
        // The price of the effect: each member in action is set to 1 HP by a direct write, with no
        // popup and no damage reaction.
        if (!unit_is_out(u) && u->stats != nullptr) u->stats->set_s32(kStatsHpNow, 1);
      }
      each_enemy([](Unit* u) {
        if (!u->evade_roll(0, 200)) return miss(false);
        // Same ending as item_instant_death: HP goes to 0 without a popup and pending_state 1 is
        // requested.
        if (u->stats != nullptr) u->stats->set_s32(kStatsHpNow, 0);
        u->pending_state = 1;
        if (g().camera != nullptr) {
          // The running camera mode is cleared before the orbit is started. This happens for each
          // enemy struck, so the view is aimed anew every time.
          g().camera->clear_mode();
          g().camera->orbit_point({u->x, u->y, u->z}, 3072, 227, 4096, 20, 384, 5);
        }
        shot_spawn_17(Vec4{u->x, u->floor_below().raw, u->z, 0}, 12, 96, 480, 16, 120, 0, 1, 48, 0);
      });
      break;
    }
    case 95:
      each_enemy([](Unit* u) {
        if (!u->evade_roll(1, 255)) return miss(false);
        item_sparkle_large(4, 0xFFFFFF);
        play_battle_se(58, u);
        u->stop_timer = 180;
      });
      break;
    case 97:
      if (has_target()) open_scan_window(t);
      break;
    default:
      break;  // 0 and the numbers without a battle effect
  }
}

/// The meteor and ball hits on units overlapping the shot's box of half size r.
std::int32_t overlap(Shot& s, std::int32_t r, std::int32_t party, std::array<Unit*, 8>& units,
                     std::array<Vec4, 8>& points) {
  // The shot's box has to be set before the query. The arrays hold eight units, and `party`
  // selects the side: 0 for enemies, 1 for members.
  s.set_box_around(r, r, r);
  return s.overlap_units(units.data(), points.data(), party);
}

}  // namespace

Unit* item_user() { return use_state().user; }
Unit* item_target() { return use_state().target; }

void use_battle_item(Unit* user, Unit* target, std::int32_t slot) {
  BattleGlobals& gl = g();
  // Set first, because run_effect and all the helpers take the user and target from this state.
  use_state().user = user;
  use_state().target = target;
  gl.item_effect_ticks = kItemEffectTicks;
  std::int32_t id = 0;
  if (gl.inventory != nullptr) {
    const field::BlockView inventory{std::span<std::uint8_t>(gl.inventory, field::inv::kBlockBytes)};
    // An entry that fails the check is zeroed and the id stays 0, so the effect is looked up as
    // item 0. The id is read before one item is taken from the slot.
    if (!field::inventory_slot_valid(inventory, slot)) {
      inventory.set_u16(field::inv::kEntries + 2 * static_cast<std::size_t>(slot), 0);
    } else {
      id = field::inventory_entry_id(inventory.u16(field::inv::kEntries + 2 * static_cast<std::size_t>(slot)));
    }
    field::inventory_take_at(inventory, slot, 1);
  }
  const std::int32_t e = gl.item_table_a[static_cast<std::size_t>(id)];
  const std::int32_t v = gl.item_table_b[static_cast<std::size_t>(id)];
  // Must come before run_effect, so that an effect which moves the camera itself has the last
  // word. Mode 7 looks at the target, mode 4 serves items without one.
  if (gl.camera != nullptr) camera_set_mode(gl.camera, target != nullptr ? 7 : 4, target);
  run_effect(e, v);
}

std::vector<BattleItemEntry> parse_battle_item_entries(std::string_view text) {
  std::vector<BattleItemEntry> out;
  // An entry such as "120:0:5:e2" lets member 0 use inventory slot 5 on enemy slot 2 from battle
  // frame 120 on. An entry with fewer than five readable fields is left out without a message.
  for (const std::string& entry : split_entries(std::string(text).c_str())) {
    // "%d:%d:%i:%c%d": frame, user, inventory slot, side letter and target index.
    BattleItemEntry e;
    EntryScanner scan(entry);
    (void)(scan.number(e.frame, false) && scan.literal(':') && scan.number(e.user, false) && scan.literal(':') &&
           scan.number(e.slot, true) && scan.literal(':') && scan.character(e.side) && scan.number(e.index, false));
    if (scan.fields() < 5) continue;
    // The user and the target index are taken onto their sides' slots (their 32 bits read unsigned, so -1 names
    // the last slot); an inventory slot outside the inventory names no item and drops the entry.
    if (e.slot < 0 || e.slot >= field::kInventoryEntries) {
      runtime::log_error_printf("[item] entry \"%s\" dropped: inventory slot out of range\n", entry.c_str());
      continue;
    }
    e.user = static_cast<std::int32_t>(static_cast<std::uint32_t>(e.user) % 4u);
    if (e.side == 'p' || e.side == 'e')
      e.index = static_cast<std::int32_t>(static_cast<std::uint32_t>(e.index) % (e.side == 'p' ? 4u : 8u));
    // A side letter other than p or e is kept, index untouched, and makes the hook use the item
    // without a target.
    out.push_back(e);
  }
  return out;
}

// Clears the read mark too, so the next hook call reads the environment again.
void battle_item_test_reset() { item_hook_state() = ItemHookState{}; }

void battle_item_test_hook() {
  ItemHookState& h = item_hook_state();
  if (!h.read) {
    // Marked before the lookup, so an unset variable is not asked for again every frame.
    h.read = true;
    if (const std::optional<std::string> value = runtime::getenv_utf8("KV_BATTLE_ITEM")) {
      h.entries = parse_battle_item_entries(*value);
    }
  }
  BattleGlobals& gl = g();
  // Entries due during the opening wait for the fight, as forced casts do (a member takes its order only once the
  // fight runs): an item used while the opening camera runs takes the camera from it and the opening never ends.
  if (gl.state < kStateFight) return;
  for (BattleItemEntry& e : h.entries) {
    // Fires at the first call on or after its frame. Entries that came due during the opening
    // therefore all run in the first fight frame, in the order they were written.
    if (e.done || e.frame > gl.battle_frames) continue;
    e.done = true;
    Unit* target = nullptr;
    if (e.side == 'p')
      target = gl.party_units[static_cast<std::size_t>(e.index)];
    else if (e.side == 'e')
      target = gl.enemy_units[static_cast<std::size_t>(e.index)];
    runtime::log_printf("[item] forced item %d by p%d at %c%d, battle frames %d\n", e.slot, e.user, e.side, e.index,
                        gl.battle_frames);
    use_battle_item(gl.party_units[static_cast<std::size_t>(e.user)], target, e.slot);
  }
}

// ---- Effect routines ----

void item_sparkle_large(std::int32_t count, std::uint32_t colour) {
  // The three sparkle and status sizes differ in their ring count. This is the largest sparkle,
  // with three rings and 36 streaks; count is the number of sprites in each ring.
  Unit* t = cur();
  if (t == nullptr) return;
  scatter_rings(body_centre_long(t), 3, count);
  sphere_particles(body_centre_long(t), 36, colour);
  play_battle_se(36, t);
}

void item_sparkle_small(std::int32_t count, std::uint32_t colour) {
  Unit* t = cur();
  if (t == nullptr) return;
  // Two rings and 24 streaks, with the same sound as the large version.
  scatter_rings(body_centre_long(t), 2, count);
  sphere_particles(body_centre_long(t), 24, colour);
  play_battle_se(36, t);
}

namespace {
void inflict(std::int32_t power, std::int32_t count, std::uint32_t colour, std::uint32_t sound, std::uint32_t bit) {
  Unit* t = cur();
  if (t == nullptr) return;
  // A failed roll shows the miss mark with its sound and changes nothing. On a hit the sparkle's
  // own sound 36 plays as well as the one given, and the bit is added to those already set.
  if (!t->evade_roll(1, power)) return miss(true);
  item_sparkle_small(count, colour);
  play_battle_se(sound, t);
  t->timed_status |= bit;
}
}  // namespace

void item_inflict_condition_40(std::int32_t power) { inflict(power, 6, 0x40FFC0, 52, 0x40); }
void item_inflict_condition_20(std::int32_t power) { inflict(power, 4, 0x80FF20, 10, 0x20); }

void item_instant_death(std::int32_t power) {
  Unit* t = cur();
  if (t == nullptr) return;
  if (!t->evade_roll(0, power)) return miss(true);
  item_sparkle_large(5, 0x80C0F0);
  play_battle_se(80, t);
  // Written directly, so no damage number appears. The request in pending_state is made even for a
  // unit without stats.
  if (t->stats != nullptr) t->stats->set_s32(kStatsHpNow, 0);
  t->pending_state = 1;
}

void item_freeze(std::int32_t count, std::int32_t power) {
  Unit* t = cur();
  if (t == nullptr) return;
  // A unit that already has bit 4 counts as a miss and no roll is made for it, so the condition is
  // not applied twice.
  if ((t->timed_status & 0x04) != 0 || !t->evade_roll(1, power)) {
    t->spawn_rising_sprite(0);
    play_battle_se(kSoundMiss, nullptr);
    return;
  }
  t->timed_status |= 0x04;
  item_status_visual_1(10, true);
  // Frost streaks rising 0x50000 from the floor around the unit, and a cold shock ring at its body.
  const Vec4 floor = unit_floor_point(t);
  for (std::int32_t i = 0; i < count; ++i) {
    Vec4 from{};
    random_point_in_circle(from, floor, 3 * t->half_width);
    // The random point supplies x and z, while the height is forced to the floor so that all
    // streaks start level. They end 80 units higher.
    from[1] = floor[1];
    const Vec4 to{from[0], wrap_sub(from[1], 0x50000), from[2], 0};
    particle_spawn_1(from, to, 0xC0E0FF, 0x2040A0, 60, 0x8000, -64);
  }
  particle_spawn_3(v4(body_centre_long(t)), 16, 64, 16, 45, 0x103060, 0x80C0FF, 0, 0);
}

// The fullest status visual: three rings, two floor rings and the rising mark. count is the number
// of sprites per ring, while value is passed on to the floor rings.
void item_status_visual_3(std::int32_t count, std::int32_t value) {
  Unit* t = cur();
  if (t == nullptr) return;
  const psyq::LongVector c = body_centre_long(t);
  scatter_rings(c, 3, count);
  const Vec4 floor{t->x, t->floor_below().raw, t->z, 0};
  shot_spawn_17(floor, 10, 16, 144, -10, 60, value, 0, 324, 0);
  shot_spawn_17(floor, 10, 16, 192, -11, 60, value, 0, 308, 0);
  play_battle_se(18, t);
  unit_spawn_status_sprite(t);
}

// Lighter than visual 3, with two sprite rings and one floor ring. Pass with_sound false when the
// caller has already played the sound for a group.
void item_status_visual_2(std::int32_t count, std::int32_t value, bool with_sound) {
  Unit* t = cur();
  if (t == nullptr) return;
  scatter_rings(body_centre_long(t), 2, count);
  shot_spawn_17(Vec4{t->x, t->floor_below().raw, t->z, 0}, 10, 16, 144, -10, 60, value, 0, 324, 0);
  if (with_sound) play_battle_se(18, t);
  unit_spawn_status_sprite(t);
}

// The lightest version: one sprite ring, no floor ring.
void item_status_visual_1(std::int32_t count, bool with_sound) {
  Unit* t = cur();
  if (t == nullptr) return;
  scatter_rings(body_centre_long(t), 1, count);
  if (with_sound) play_battle_se(18, t);
  unit_spawn_status_sprite(t);
}

void unit_spawn_status_sprite(Unit* unit) {
  if (unit == nullptr) return;
  // A mark rising from the unit's upper body and slowing down, as the rising marks do; its 16 plays of the
  // animation end it.
  Sprite* sp = overlay_sprite_spawn_36(58, 16, nullptr);
  if (sp == nullptr) return;
  Sprite::set_position(sp, runtime::Fx12{unit->x}, runtime::Fx12{wrap_sub(unit->y, wrap_mul(unit->height, 0x3000))},
                       runtime::Fx12{unit->z});
  // Starts upwards at 5 units per tick and loses an eighth of a unit each tick, so it would come
  // to a stop after about 40 ticks.
  sp->velocity[1] = -20480;
  sp->accel[1] = 512;
  sp->depth_bias = 2;
  sp->tint_kind = 2;
  sp->screen_draw = 1;
}

void item_shot_sparkle(Shot& shot, std::int32_t kind) {
  Unit* t = shot.target;
  if (t == nullptr) return;
  Sprite* sp = sprite_spawn_simple(&shot, kind);
  if (sp == nullptr) return;
  // The sprite appears at the height of the unit's top, at a random spot within three quarters of
  // the 0x4000 scale used for that height, and drifts up at 1 to 3 units per tick.
  const std::int32_t w = wrap_mul(t->half_width, 0x3000);
  const std::int32_t d = wrap_mul(t->half_depth, 0x3000);
  const std::int32_t x = wrap_add(t->x, random_between(-w, w));
  const std::int32_t z = wrap_add(t->z, random_between(-d, d));
  Sprite::set_position(sp, runtime::Fx12{x}, runtime::Fx12{wrap_sub(t->y, wrap_mul(t->height, 0x4000))},
                       runtime::Fx12{z});
  Sprite::set_fade(sp, 128, -2, 8);
  sp->velocity[1] = -random_between(4096, 0x3000);
}

// ---- Shot steps ----

namespace {
/// Twenty kind-2 streaks falling onto the unit from random points above its floor circle.
void falling_streaks(const Unit& t, std::uint32_t head, std::uint32_t tail) {
  const Vec4 floor = unit_floor_point(&t);
  for (int i = 0; i < 20; ++i) {
    Vec4 from{};
    random_point_in_circle(from, floor, 2 * t.half_width);
    // Only x and z come from the circle. The height is set to the top of the unit above the floor,
    // and the streak then falls at 2 units per tick.
    from[1] = wrap_sub(floor[1], wrap_mul(t.height, 0x4000));
    particle_spawn_2(from, Vec4{0, 0x2000, 0, 0}, static_cast<std::int32_t>(head), static_cast<std::int32_t>(tail), 32,
                     40);
  }
}
/// The two kind-17 rings of the status visuals at the floor point.
void floor_rings(const Vec4& floor, std::int32_t palette_row) {
  shot_spawn_17(floor, 10, 16, 144, -10, 60, palette_row, 0, 324, 0);
  shot_spawn_17(floor, 10, 16, 192, -11, 60, palette_row, 0, 308, 0);
}

/// Lit rings (a small ball) of `n` x `n` and the size at the shot, turned by the angles, under the shot's grey
/// level (128 when it is not tinted).
void draw_lit_rings(const Shot& s, psyq::LongVector angles, std::int32_t n, std::int32_t size, std::uint32_t colour) {
  const std::int32_t level = s.tint_kind == 2 ? s.tint[0] : 128;
  // Light, transform and rings all belong between the push and the pop of the tint; without the
  // pop the tint would carry over to whatever is drawn next.
  push_scene_tint(level, level, level);
  set_light_direction(angles);
  set_model_transform({s.x, s.y, s.z}, angles, {4096, 4096, 4096});
  draw_effect_rings(n, n, size, colour, 256, 0, 0, 4096);
  pop_scene_tint();
}
/// The meteor's trail band along its flight (colours from work0 and work2) and, except for type 3, its rings.
void draw_meteor(const Shot& s, std::int32_t type) {
  // The band points against the flight, so its direction is the reversed velocity. A meteor that
  // is not moving skips the normalising, as a zero vector has no direction, and keeps the zero
  // vector.
  Vec4 back{-s.velocity[0], -s.velocity[1], -s.velocity[2], 0};
  Vec4 unit{};
  if (back[0] != 0 || back[1] != 0 || back[2] != 0) normalise_vector(unit, back);
  Vec4 turn{};
  vector_angles(turn, unit);
  psyq::LongVector angles{turn[0], turn[1], turn[2]};
  set_model_transform({s.x, s.y, s.z}, angles, {4096, 4096, 4096});
  draw_effect_band(
      shot_trail_band(static_cast<std::uint32_t>(s.work0), static_cast<std::uint32_t>(s.work2), g().battle_frames));
  if (type != 3) draw_lit_rings(s, {0, 0, 0}, 8, 100, static_cast<std::uint32_t>(s.work2));
}

/// The restore shot's opening effects, once: the sounds of what it restores and the visuals of each cure bit.
void restore_opening(Shot& s, Unit& t, std::int32_t p, std::int32_t q, std::uint32_t bits) {
  const Vec4 floor = unit_floor_point(&t);
  const Vec4 centre = v4(body_centre_long(&t));
  // HP and MP have their own sounds, and each cure bit adds its own, so a shot that does several
  // things plays several at once.
  if (p != 0) play_battle_se(23, &t);
  if (q != 0) play_battle_se(20, &t);
  if ((bits & 8) != 0) {
    play_battle_se(21, &t);
    floor_rings(floor, 3);
    falling_streaks(t, 0x40FFC0, 0x104030);
  }
  if ((bits & 2) != 0) {
    play_battle_se(22, &t);
    falling_streaks(t, 0xFFC040, 0x403010);
    particle_spawn_3(centre, 16, 64, 16, 45, 0x403010, 0xFFC040, 0, 0);
    particle_spawn_3(centre, 16, 64, 16, 45, 0x403010, 0xFFC040, 0, 1024);
  }
  if ((bits & 4) != 0) {
    play_battle_se(19, &t);
    falling_streaks(t, 0xC080FF, 0x302040);
    shot_spawn_16(floor, 7, 8, 30, 60, 0xC080FF, 0, 1, 4096);
    floor_rings(floor, 4);
  }
  if ((bits & 1) != 0) {
    play_battle_se(22, &t);
    const std::int32_t r = 3 * t.half_width;
    for (std::int32_t k = 0; k < 10; ++k) {
      // Ten sprites evenly around a circle three half widths wide: the angles are 0, 409, 819 and
      // so on out of 4096.
      const std::int32_t a = k * 4096 / 10;
      const Vec4 at{wrap_add(floor[0], wrap_mul(r, battle_cos(a))), floor[1],
                    wrap_add(floor[2], wrap_mul(r, battle_sin(a))), 0};
      particle_spawn_3(at, 12, 32, 8, 40, 0x402010, 0xFFE080, 0, 0);
    }
    for (int i = 0; i < 20; ++i) item_shot_sparkle(s, 42);
  }
}
}  // namespace

void item_effect_shot_step(Shot& s) {
  // Runs before any sparkle, since item_shot_sparkle spawns its sprites from this shot.
  anchor_share_sprite_set(&s);
  BattleGlobals& gl = g();
  // Any battle flag holds the shot, not just the pause, and its timer stands still meanwhile.
  if (gl.flags != 0) return;
  Unit* t = s.target;
  if (t == nullptr) {
    shot_release(&s);
    return;
  }
  const std::int32_t p = s.work0;
  const std::int32_t q = s.work3;
  const std::uint32_t bits = static_cast<std::uint32_t>(s.work2);
  // Only the controlled member draws the camera. The mask keeps the slot inside the four party
  // entries.
  if (gl.camera != nullptr && gl.party_units[gl.controlled_slot & 3] == t) gl.camera->request_mode(5, t);
  std::int32_t n = 1;
  // More sparkles for a larger restore: 100 percent gives 3 per step from kinds 3 to 10, 30
  // percent gives 1 from kinds 3 to 8. Anything from 1 to 29 still gives one.
  if (p >= 30) {
    n = p / 30;
    for (std::int32_t i = 0; i < n; ++i)
      item_shot_sparkle(s, 3 + static_cast<std::int32_t>(runtime::rng_below(static_cast<std::uint32_t>(p / 30 + 5))));
  } else if (p >= 1) {
    item_shot_sparkle(s, 3 + static_cast<std::int32_t>(runtime::rng_below(6)));
  }
  if (q > 0) {
    // The count comes from the HP part, so a shot that restores MP alone shows one MP sparkle per
    // step, from kinds 44 to 47.
    for (std::int32_t i = 0; i < n; ++i) {
      item_shot_sparkle(s, 44 + static_cast<std::int32_t>(runtime::rng_below(static_cast<std::uint32_t>(n + 3))));
    }
  }
  if ((bits & 1) != 0) sphere_particles(body_centre_long(t), 2, 0xFFE080);
  // aux2 marks that the opening has been shown; without it the sounds and rings would start again
  // on every step.
  if (s.aux2 == 0) {
    restore_opening(s, *t, p, q, bits);
    s.aux2 = 1;
  }
  s.work4 = wrap_add(s.work4, gl.ticks);
  // The restore waits until more than 44 ticks have passed or the fade has finished. Everything
  // below runs once, because the shot is released at the end.
  if (s.work4 <= 44 && s.fade_out() != 1) return;

  // The effect applies.
  std::uint32_t cure = bits & ~kRandomStatus;
  // Outside the fight state, status bit 8 is left uncured.
  if (gl.state != kStateFight) cure &= ~8u;
  if (cure != 0) {
    const std::uint8_t before = status_of(t);
    const bool was_out = unit_is_out(t);
    // The status is cleared before any HP is given. The heal below skips a unit that still has bit
    // 1, so a reviving item would otherwise restore nothing.
    set_status(t, static_cast<std::uint8_t>(before & ~cure));
    // Three outcomes: a unit that comes back into action is revived and starts acting, one that
    // merely loses bit 1 starts acting without on_revive, and for the rest the bits are all that
    // changes.
    if (was_out && !unit_is_out(t)) {
      t->on_revive();
      t->down_marker = 0;
      t->begin_action();
    } else if ((before & 1) != 0 && (status_of(t) & 1) == 0) {
      t->down_marker = 0;
      t->begin_action();
    }
  }
  // A negative amount heals: 30 percent of a maximum of 250 is 75. Fractions are dropped.
  if ((status_of(t) & 1) == 0 && p != 0) damage(t, -(p * max_hp_of(t) / 100));
  if (!unit_is_out(t) && q != 0) mp_damage(t, -(q * max_mp_of(t) / 100));
  // Comes after the cure, so the status drawn here is not removed by the same shot. Bits 8, 2 and
  // 4 are equally likely.
  if ((bits & kRandomStatus) != 0) {
    play_battle_se(36, t);
    static constexpr std::array<std::uint8_t, 3> kBits{0x08, 0x02, 0x04};
    set_status(t, static_cast<std::uint8_t>(status_of(t) | kBits[runtime::rng_below(3)]));
  }
  shot_release(&s);
}

void item_ball_shot_step(Shot& s) {
  BattleGlobals& gl = g();
  const std::int32_t type = s.work0;
  // The height at which the ball's centre stops above the floor: 152 units, and 280 for the large
  // type 0.
  const std::int32_t rest = (s.floor_below() - runtime::Fx12{0x98000} - runtime::Fx12{type == 0 ? 0x80000 : 0}).raw;
  // The ball: lit rings spun by its angles under its grey level, and its floor shadow until it dies.
  draw_lit_rings(s, {s.work3, s.work4, 0}, type == 0 ? 8 : 6, type == 0 ? 256 : 128,
                 static_cast<std::uint32_t>(s.work2));
  if (s.work1 == 0) {
    // The shadow shrinks as the ball rises: a large ball on its resting height has a half size of
    // 256, and one 1024 units higher would reach 0 but is held at 16.
    const std::int32_t h = std::max(16, wrap_sub(s.y, rest) / 16384 + (type == 0 ? 256 : 128));
    s.draw_shadow(-h, h, -h, h, 0xFFFFFFFFu);
  }
  // Ball and shadow are drawn before this, so they stay visible while the battle is held.
  if (gl.flags != 0) return;
  s.move_by(s.velocity);
  if (type == 0) {
    if (s.y < rest) {
      // Gravity adds 1 unit per tick to the fall of the large ball.
      s.velocity[1] = wrap_add(s.velocity[1], wrap_mul(4096, gl.ticks));
    } else {
      s.y = rest;
      // A landing below 6 units per tick stops the bounce; a faster one comes back up with a third
      // of its speed. Landing at 9 gives 3, so the next landing is likely the last.
      if (std::abs(s.velocity[1]) <= 0x5FFF) {
        s.velocity[1] = 0;
      } else {
        s.velocity[1] = -std::abs(s.velocity[1]) / 3;
        play_battle_se(37, &s);
      }
    }
  } else if (type == 2) {
    // Walls: the frame's move along each axis alone, probed against the stage edges and obstacles (units are
    // hit, not bounced from); a refused one turns that axis back before the ball gets there.
    const std::int32_t t = gl.ticks;
    if (s.test_move({wrap_mul(s.velocity[0], t), 0, 0}, kMoveVolumes) != nullptr) s.velocity[0] = -s.velocity[0];
    if (s.test_move({0, 0, wrap_mul(s.velocity[2], t)}, kMoveVolumes) != nullptr) s.velocity[2] = -s.velocity[2];
    // The floor turns back a ball heading into it; one already rising from below it climbs on, so a frame of
    // fewer ticks than the one that took it under cannot turn it down again.
    if (s.y >= s.floor_below().raw && s.velocity[1] > 0) s.velocity[1] = -s.velocity[1];
  }
  s.aux2 = static_cast<std::int16_t>(s.aux2 + gl.ticks);
  // Balls other than type 0 start to die after 180 ticks. The large ball has no time limit and
  // goes on until it leaves the stage.
  if (type != 0 && s.aux2 > 180 && s.work1 == 0) s.work1 = 1;
  if (s.fade_out() == 1) return;
  if (s.work1 == 0 && s.outside_stage()) {
    s.work1 = 1;
    return;
  }
  // The spin follows the motion: 24 units per tick turn the ball 24 steps, and the mask keeps the
  // angles within one turn.
  s.work3 = (s.work3 + runtime::sra(wrap_mul(s.velocity[0], gl.ticks), 12)) & 0xFFF;
  s.work4 = (s.work4 + runtime::sra(wrap_mul(s.velocity[2], gl.ticks), 12)) & 0xFFF;
  if (s.work1 != 0) return;  // a dying ball only spins
  std::array<Unit*, 8> units{};
  std::array<Vec4, 8> points{};
  // Looks for enemies only, with a box twice as large for type 0.
  const std::int32_t n = overlap(s, type == 0 ? 192 : 96, 0, units, points);
  for (std::int32_t i = 0; i < n; ++i) {
    Unit* u = units[static_cast<std::size_t>(i)];
    damage(u, type == 0 ? 50 : 300);
    u->pending_knockback = 1;
    // The unit is pushed along the ball's path at twice its horizontal speed.
    u->push = {wrap_mul(2, s.velocity[0]), 0, wrap_mul(2, s.velocity[2]), 0};
    play_battle_se(76, u);
    hit_sprite(points[static_cast<std::size_t>(i)]);
  }
  // Done after the loop, so one small ball strikes all units it touches in this step before it
  // dies. The large ball rolls on through its hits.
  if (n > 0 && type != 0) s.work1 = 1;
}

void item_meteor_shot_step(Shot& s) {
  BattleGlobals& gl = g();
  const std::int32_t type = s.work3;
  draw_meteor(s, type);
  if (gl.flags != 0) return;
  s.move_by(s.velocity);
  if (s.fade_out() == 1) return;
  // The dropped types end on the floor, but a thrown type 3 may leave the stage first, so it needs
  // this second way to end.
  if (type == 3 && s.work1 == 0 && s.outside_stage()) s.work1 = 1;
  // The floor is tested before the units. A meteor that has reached it bursts there and is
  // released without dealing damage.
  if (s.y >= s.floor_below().raw) {
    screen_shake(4, 6, 4, 6, 14);
    play_battle_se_at(80, {s.x, s.y, s.z});
    scatter_ring({s.x, s.y, s.z}, 4, 8192, s.work4);
    shot_spawn_17(Vec4{s.x, s.floor_below().raw, s.z, 0}, 10, 48, 144, 12, 80, s.aux2, 1, 32, 0);
    shot_release(&s);
    return;
  }
  // One that is already fading out can still burst on the floor above, but strikes nobody.
  if (s.work1 != 0) return;
  std::array<Unit*, 8> units{};
  std::array<Vec4, 8> points{};
  std::int32_t n = overlap(s, 100, 0, units, points);
  // Type 2 also hits party members. They are appended behind the enemies, and n stops at 8 because
  // the arrays hold no more.
  if (type == 2 && n < 8) {
    std::array<Unit*, 8> party{};
    std::array<Vec4, 8> party_points{};
    const std::int32_t m = overlap(s, 100, 1, party, party_points);
    for (std::int32_t i = 0; i < m && n < 8; ++i)
      units[static_cast<std::size_t>(n++)] = party[static_cast<std::size_t>(i)];
  }
  if (n == 0) return;
  for (std::int32_t i = 0; i < n; ++i) {
    Unit* u = units[static_cast<std::size_t>(i)];
    // Used for type 3 and for units without stats. Types 0 and 1 take a number from the unit's own
    // stats, type 2 takes half its current HP, and the result is capped at 9999.
    std::int32_t amount = 500;
    if (u->stats != nullptr) {
      if (type == 0)
        amount = static_cast<std::uint16_t>(u->stats->s16(46));
      else if (type == 1)
        amount = static_cast<std::uint16_t>(u->stats->s16(52));
      else if (type == 2)
        amount = hp_of(u) / 2;
    }
    damage(u, std::min(amount, 9999));
    u->pending_knockback = 1;
    // The push goes sideways at 8 units, left or right by the sign of the meteor's x velocity. A
    // meteor falling straight down pushes to the positive side.
    u->push = {s.velocity[0] < 0 ? -0x8000 : 0x8000, 0, 0, 0};
    hit_sprite(points[static_cast<std::size_t>(i)]);
    screen_shake(4, 6, 4, 6, 14);
    play_battle_se(80, u);
    const Vec4& at = points[static_cast<std::size_t>(i)];
    scatter_ring({at[0], at[1], at[2]}, 4, 0x2000, s.work4);
    scatter_ring({at[0], at[1], at[2]}, 3, 0x3000, s.work4);
    shot_spawn_17(Vec4{u->x, u->floor_below().raw, u->z, 0}, 10, 48, 144, 12, 80, s.aux2, 1, 32, 0);
  }
  // Released after the loop, so all units touched in this step are hit, but none in a later one.
  shot_release(&s);
}

}  // namespace kv::game::battle
