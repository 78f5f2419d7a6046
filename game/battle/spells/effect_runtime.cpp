// The operations spell handlers and built-in casts call on their cast: phases, tint, palette filter, hits, statuses,
// re-targeting, aim points, particles, module reads and the test that a cast's effects are gone.
#include "game/battle/spells/effect_runtime.h"

#include <algorithm>
#include <array>
#include <span>

#include "disc/region_map.h"
#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/core/battle_objects.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/scene/camera.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/scene/stage.h"
#include "game/battle/scene/tex_cache.h"
#include "game/battle/sound/battle_sound.h"
#include "game/battle/spells/effect_geometry.h"
#include "game/battle/spells/spell_cache.h"
#include "game/battle/spells/spell_cast.h"
#include "game/battle/units/movement.h"
#include "psyq/gpu_library.h"

namespace kv::game::battle {

namespace {

// Entries per VRAM row; each one is a 16-bit colour, so 16 rows make 4096 entries.
constexpr int kFilterWidth = 256;

// Rows and y of the two halves of each filter layer.
struct FilterLayer {
  std::int16_t rows0, rows1, y0, y1;
};
// Layer 0 covers 16 rows from y 464 and 8 rows from y 493. Layer 1 covers only 4 rows from y 506;
// its row count of 0 makes spell_filter_begin and filter_step skip the second half.
constexpr std::array<FilterLayer, 2> kFilterLayers{{{16, 8, 464, 493}, {4, 0, 506, 0}}};

// Looks up the opposite slot and gives null when it holds no cast. The identity test keeps a cast
// from being taken for its own partner.
SpellCast* other_cast(const SpellCast* cast) {
  SpellCast* other = spell_cast_in_slot(cast->slot == 0 ? 1 : 0);
  return other == cast ? nullptr : other;
}

std::int32_t side_index(const Unit* unit) { return unit->is_enemy != 0 ? 1 : 0; }

bool living(const Unit* unit) { return !unit_is_out(unit); }

// 128 is the neutral value of PlayStation colour scaling, so this fades the scene back to its
// plain colours.
void restore_tint(SpellCast* cast) { spell_set_scene_tint(cast, 128, 128, 128); }

// Adds the partner cast's strength (clash role 4); the sum is stored back.
void add_partner_strength(SpellCast* cast) {
  // Because the sum stays in the cast, a second call adds the partner again: 100 with a partner of
  // 40 becomes 140, then 180.
  const SpellCast* other = other_cast(cast);
  if (other != nullptr) cast->strength += other->strength;
}

// A begun filter is recognised by its saved palette, since filter_state is 0 both before a fade
// and while a full tint is held.
bool filter_begun(const SpellCast* cast) { return !cast->filter_pixels[0].empty(); }

// The address of the animation data serves as the identity of a sprite set when spell_effects_done
// matches effects to a cast.
const std::uint8_t* set_anim_table(const SpriteSet* set) { return set == nullptr ? nullptr : set->animations.data(); }

}  // namespace

// ---- Bookkeeping and scene ----

bool spell_kind_running(std::int32_t kind) {
  for (std::int32_t slot = 0; slot < 2; ++slot) {
    const SpellCast* cast = spell_cast_in_slot(slot);
    if (cast != nullptr && cast->kind == kind) return true;
  }
  return false;
}

void spell_next_phase(SpellCast* cast, std::int32_t frames) {
  cast->phase += 1;
  cast->wait_frames = frames;
}

// A missing camera counts as idle, so a cast cannot get stuck waiting for one.
void spell_next_phase_when_camera_idle(SpellCast* cast) {
  const Camera* camera = battle_globals().camera;
  if (camera == nullptr || camera->mode == 0) cast->phase += 1;
}

void spell_next_phase_when_filter_idle(SpellCast* cast) {
  if (cast->filter_state == 0) cast->phase += 1;
}

// Counts the wait down by the elapsed ticks, stopping at 0, and returns true for slot 1 even when
// the wait has run out. A cast in slot 0 is left untouched.
bool spell_hold_in_slot1(SpellCast* cast) {
  if (cast->slot != 1) return false;
  cast->wait_frames = std::max(0, cast->wait_frames - battle_globals().ticks);
  return true;
}

// Only sets the target colour and starts the fade; the scene does not change within this call. The
// cast is not used, so the tint is shared and the latest call wins.
void spell_set_scene_tint(SpellCast*, std::int32_t r, std::int32_t g, std::int32_t b) {
  view_globals().colour_scale_target = {static_cast<std::int16_t>(r), static_cast<std::int16_t>(g),
                                        static_cast<std::int16_t>(b)};
  BattleGlobals& bg = battle_globals();
  bg.tint_fading = 1;
  bg.tint_delay = 0;
  bg.tint_speed = 4;
}

Sprite* spell_spawn_particle(SpellCast* cast, std::int32_t kind) { return spell_spawn_particle_sub(cast, kind, 0); }

Sprite* spell_spawn_particle_sub(SpellCast* cast, std::int32_t kind, std::int32_t sub_kind) {
  return sprite_spawn(kind, sub_kind, &cast->anchor, nullptr);
}

// Live sprites and shots are matched to the cast by animation table, not by owner, so two casts
// using the same table wait for each other's effects. Detached sprites are skipped because no cast
// waits for them; shots have no such exception.
bool spell_effects_done(const SpellCast* cast) {
  const std::uint8_t* const table = set_anim_table(cast->anchor.sprite_set);
  for (int i = 0; i < kSpritePoolSize; ++i) {
    const Sprite* s = sprite_at(i);
    if (s == nullptr || s->kind == 0 || set_anim_table(s->sprite_set) != table) continue;
    if (!sprite_is_detached(s)) return false;
  }
  for (unsigned i = 0; i < static_cast<unsigned>(kShotPoolSize); ++i) {
    const Shot* s = shot_at(i);
    if (s != nullptr && s->kind != 0 && set_anim_table(s->sprite_set) == table) return false;
  }
  return true;
}

// An address that region_ptr cannot resolve reads as 0, and the wider reads inherit this byte by
// byte.
std::uint8_t spell_module_u8(const SpellCast* cast, std::uint32_t address) {
  const std::uint8_t* p =
      disc::region_ptr(cast->module_mapping, cast->module_bytes, kSpellModuleBase, address, cast->module_key.c_str());
  return p == nullptr ? 0 : *p;
}

// Builds the value low byte first, so bytes 34 12 give 0x1234. Reading single bytes means the
// address needs no alignment.
std::uint16_t spell_module_u16(const SpellCast* cast, std::uint32_t address) {
  return static_cast<std::uint16_t>(spell_module_u8(cast, address) | spell_module_u8(cast, address + 1) << 8);
}

std::uint32_t spell_module_u32(const SpellCast* cast, std::uint32_t address) {
  return static_cast<std::uint32_t>(spell_module_u16(cast, address)) |
         static_cast<std::uint32_t>(spell_module_u16(cast, address + 2)) << 16;
}

// ---- Palette filter ----

void spell_filter_begin(SpellCast* cast, std::int32_t layer) {
  const int l = layer != 0 ? 1 : 0;
  auto& taken = filter_layers_taken();
  // A layer has one holder at a time; a refused cast keeps empty pixel buffers, which later makes
  // spell_filter_end do nothing for it.
  if (taken[static_cast<std::size_t>(l)] != 0) return;
  const SpellCast* other = other_cast(cast);
  // With two casts from opposite sides running, neither may start a filter.
  if (other != nullptr && other->caster != nullptr && cast->caster != nullptr &&
      side_index(other->caster) != side_index(cast->caster)) {
    return;
  }
  if (cast->combo == 3) return;
  cast->filter_layer = static_cast<std::uint8_t>(layer);
  taken[static_cast<std::size_t>(l)] = 1;
  const FilterLayer& t = kFilterLayers[static_cast<std::size_t>(l)];
  cast->filter_rows = {t.rows0, t.rows1, t.y0, t.y1};
  for (std::size_t h = 0; h < 2; ++h) {
    const std::int16_t rows = cast->filter_rows[h];
    if (rows == 0) continue;
    const std::int16_t y = cast->filter_rows[h + 2];
    const auto n = static_cast<std::size_t>(rows) * kFilterWidth;
    // Buffers 0 and 1 keep the original palette of each half, and 2 and 3 receive the tinted copy.
    // The originals must be read from VRAM before the first upload, as every later step is
    // computed from them.
    cast->filter_pixels[h].assign(n, 0);
    cast->filter_pixels[h + 2].assign(n, 0);
    cast->filter_rects[h] = {0, y, kFilterWidth, rows};
    const psyq::GpuRect rect{0, y, kFilterWidth, rows};
    psyq::download_vram_rect(&rect, cast->filter_pixels[h].data());
  }
  cast->filter_state = 1;
  cast->filter_amount = 0;
  cast->filter_half = 0;
}

// Handles one half per call, alternating between them. Each result is computed from the saved
// original rather than the previous result, so rounding does not build up and an amount of 0
// restores the palette exactly.
void SpellCast::filter_step() {
  const std::size_t h = filter_half & 1u;
  const std::vector<std::uint16_t>& source = filter_pixels[h];
  std::vector<std::uint16_t>& result = filter_pixels[h + 2];
  const auto count = static_cast<std::size_t>(std::max<std::int16_t>(filter_rows[h], 0)) * kFilterWidth;
  if (count != 0 && !source.empty() && !result.empty() && source.size() >= count && result.size() >= count) {
    const std::int32_t c = filter_amount;
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t pair = i & ~std::size_t{1};
      // Entries are tested in pairs; a pair that is zero in the source is skipped and stays 0 from
      // the initial fill. The count is a multiple of 256, so pair + 1 is always in range.
      if (source[pair] == 0 && source[pair + 1] == 0) continue;
      const std::uint16_t s = source[i];
      // Colour 0 is the transparent entry on the PlayStation and has to stay 0.
      if (s == 0) {
        result[i] = 0;
        continue;
      }
      const std::int32_t r = s & 0x1F;
      const std::int32_t g = (s >> 5) & 0x1F;
      const std::int32_t b = (s >> 10) & 0x1F;
      // Weighted brightness from 0 to 31. At amount 32 red becomes y, green three quarters of y
      // and blue 0, a sepia tone. White (31, 31, 31) has y = 31 and ends as (31, 23, 0); at amount
      // 16 it is (31, 27, 15).
      const std::int32_t y = (b + 3 * r + 6 * g) / 10;
      const std::int32_t red = r + (((y - r) * c) >> 5);
      const std::int32_t green = g + ((((3 * y) >> 2) - g) * c >> 5);
      const std::int32_t blue = b + ((-b * c) >> 5);
      // Bit 15, the semi-transparency flag, is carried over unchanged.
      result[i] = static_cast<std::uint16_t>((s & 0x8000) | blue << 10 | green << 5 | red);
    }
    const auto& rc = filter_rects[h];
    const psyq::GpuRect rect{rc[0], rc[1], rc[2], rc[3]};
    psyq::upload_vram_rect(&rect, result.data());
  }
  // The amount moves only after the second half, so both halves are drawn with the same value. The
  // state clears one round after the limit is reached, which lets the final value be uploaded
  // first. With 2 ticks per call the step is 4: eight rounds from 0 to 32, then a ninth that
  // clears the state.
  if (h == 1) {
    const std::int32_t step = 2 * battle_globals().ticks;
    if (filter_state == 1) {
      if (filter_amount == 32) {
        filter_state = 0;
      } else {
        filter_amount = static_cast<std::int16_t>(std::min(32, filter_amount + step));
      }
    } else if (filter_state == 2) {
      if (filter_amount == 0) {
        filter_state = 0;
      } else {
        filter_amount = static_cast<std::int16_t>(std::max(0, filter_amount - step));
      }
    }
  }
  filter_half = static_cast<std::uint8_t>(h ^ 1u);
}

void SpellCast::filter_step_if_active() {
  if (filter_state != 0) filter_step();
}

// Starts the fade back from the current amount, so a fade-in may be cut short. The early return
// also keeps a cast that never got the layer from releasing the one its partner holds.
void spell_filter_end(SpellCast* cast) {
  if (cast == nullptr || !filter_begun(cast)) return;
  cast->filter_state = 2;
  cast->filter_half = 0;
  filter_layers_taken()[cast->filter_layer != 0 ? 1 : 0] = 0;
}

// ---- Targets and hits ----

Unit* spell_retarget(const SpellCast* cast, Unit* unit) {
  const Unit* caster = cast->caster;
  if (caster == nullptr) return unit;
  BattleGlobals& g = battle_globals();
  // Tries the current unit first, then walks the slots upwards with wrap-around, and returns null
  // when no living unit is found.
  auto search = [&g](bool enemies, std::int32_t index, Unit* current) -> Unit* {
    const std::int32_t slots = enemies ? 8 : 4;
    // One try more than there are slots: the first goes to the unit passed in, the rest cover
    // every slot once, ending on the starting one.
    const std::int32_t tries = enemies ? 9 : 5;
    for (std::int32_t t = 0; t < tries; ++t) {
      if (living(current)) return current;
      index = index + 1 >= slots ? 0 : index + 1;
      current =
          enemies ? g.enemy_units[static_cast<std::size_t>(index)] : g.party_units[static_cast<std::size_t>(index)];
    }
    return nullptr;
  };
  if (unit == nullptr) {
    // Without a unit, only an enemy caster gets a replacement. Starting at index 2 with no current
    // unit, the search visits party slots 3, 0, 1 and 2; this relies on living being false for
    // null.
    if (side_index(caster) == 0) return nullptr;
    return search(false, 2, nullptr);
  }
  // A target on the caster's own side is kept even when it is out.
  if (side_index(unit) == side_index(caster)) return unit;
  const bool enemies = side_index(unit) == 1;
  const std::int32_t slots = enemies ? 8 : 4;
  return search(enemies, std::min<std::int32_t>(unit->slot, slots - 1), unit);
}

SpellArea spell_stage_area() {
  const auto& a = stage_globals().area;
  return {a[kAreaXMin], a[kAreaZMin], a[kAreaXMax], a[kAreaZMax]};
}

// Writes the living units to out and returns their number. out needs room for the whole side,
// which is why callers pass 8 entries.
std::int32_t spell_units_in_area(const SpellArea& area, Unit** out, std::int32_t party) {
  BattleGlobals& g = battle_globals();
  const std::span<Unit* const> units =
      party != 0 ? std::span<Unit* const>(g.party_units) : std::span<Unit* const>(g.enemy_units);
  std::int32_t n = 0;
  for (Unit* u : units) {
    if (!living(u)) continue;
    // The lower bounds are inclusive and the upper ones exclusive, so a unit exactly on x1 or z1
    // is not listed.
    if (u->x >= area.x0 && u->x < area.x1 && u->z >= area.z0 && u->z < area.z1) out[n++] = u;
  }
  return n;
}

void spell_hit_units(SpellCast* cast, std::int32_t count, Unit** units, std::int32_t strength, std::uint16_t hit_flags,
                     std::int32_t knockback, std::int32_t side) {
  // resolve_hits needs an owner for its bonuses and reports: a cast without a caster hits nothing.
  if (cast->caster == nullptr || count <= 0) return;
  // A local Shot that never enters the pool, used only to run resolve_hits. Its x is placed on one
  // side or the other according to side.
  Shot shot;
  shot.owner = cast->caster;
  shot.x = side != 0 ? -kSpellHitShotX : kSpellHitShotX;
  shot.resolve_hits(count, units, nullptr, strength, 0, hit_flags, false, knockback);
}

void spell_hit_side_in_area(SpellCast* cast, const SpellArea& area, std::int32_t strength, std::uint16_t hit_flags,
                            std::int32_t knockback, std::int32_t party) {
  std::array<Unit*, 8> units{};
  const std::int32_t n = spell_units_in_area(area, units.data(), party);
  if (n > 0) spell_hit_units(cast, n, units.data(), strength, hit_flags, knockback, party);
}

// Combo roles 1 and 2 deal no damage here, but still restore the tint, end the filter, raise the
// trigger flag and advance the phase, so their handlers keep moving.
void spell_hit_area(SpellCast* cast, const SpellArea& area, std::uint16_t hit_flags, std::int32_t knockback) {
  if (cast->combo != 1 && cast->combo != 2 && cast->caster != nullptr) {
    // An enemy caster hits the party and a party caster the enemies; role 3 flips this, so the
    // spell lands on the caster's own side.
    std::int32_t party = side_index(cast->caster) == 1 ? 1 : 0;
    if (cast->combo == 3) party ^= 1;
    if (cast->combo == 4) add_partner_strength(cast);
    spell_hit_side_in_area(cast, area, cast->strength, hit_flags, knockback, party);
  }
  restore_tint(cast);
  spell_filter_end(cast);
  *spell_trigger_flag() = 1;
  cast->phase += 1;
}

void spell_hit_all(SpellCast* cast, std::uint16_t hit_flags, std::int32_t knockback) {
  spell_hit_area(cast, spell_stage_area(), hit_flags, knockback);
}

void spell_hit_target(SpellCast* cast, std::uint16_t hit_flags, std::int32_t knockback) {
  if (cast->combo != 1 && cast->combo != 2) {
    if (cast->combo == 4) add_partner_strength(cast);
    // Role 3 turns the spell on its own caster. Unlike spell_hit_area, this function neither ends
    // the filter nor sets the trigger flag.
    Unit* unit = cast->combo == 3 ? cast->caster : cast->target;
    if (living(unit) && cast->caster != nullptr) {
      spell_hit_units(cast, 1, &unit, cast->strength, hit_flags, knockback, side_index(cast->caster));
    }
  }
  restore_tint(cast);
  cast->phase += 1;
}

std::int32_t spell_status_in_area(SpellCast*, const SpellArea& area, std::uint32_t bits, std::int32_t chance,
                                  std::int32_t popup, std::int32_t party) {
  std::array<Unit*, 8> units{};
  const std::int32_t n = spell_units_in_area(area, units.data(), party);
  bool landed = false;
  for (std::int32_t i = 0; i < n; ++i) {
    Unit* u = units[static_cast<std::size_t>(i)];
    // A unit that already has any of the bits counts as a miss, and the roll is then not made.
    // Both kinds of miss show rising sprite 0.
    if ((u->timed_status & bits) != 0 || !u->evade_roll(1, chance)) {
      u->spawn_rising_sprite(0);
      continue;
    }
    if (popup != 0) u->spawn_rising_sprite(popup);
    u->timed_status |= bits;
    landed = true;
  }
  // One sound for the whole group: 10 when at least one status landed, otherwise 11, also when the
  // area was empty.
  return play_battle_se(landed ? 10u : 11u, {}, nullptr, 0);
}

void spell_status_all(SpellCast* cast, std::uint32_t bits, std::int32_t chance, std::int32_t popup) {
  const std::int32_t party = cast->caster != nullptr ? side_index(cast->caster) : 0;
  spell_status_in_area(cast, spell_stage_area(), bits, chance, popup, party);
  restore_tint(cast);
  spell_filter_end(cast);
  cast->phase += 1;
}

// Returns the combo role used, or 0 with point untouched when there is no partner or the role is
// not 1, 2 or 3.
std::int32_t spell_aim_point(const SpellCast* cast, Vec4& point) {
  const SpellCast* partner = other_cast(cast);
  if (partner == nullptr) return 0;
  std::int32_t role = 0;
  if (cast->combo == 2) {
    point = partner->aim_point;
    role = 2;
  } else if (cast->combo == 1 || cast->combo == 3) {
    for (std::size_t k = 0; k < 3; ++k) {
      // The 64-bit difference cannot overflow for far-apart points. Own 0x10000 and partner
      // 0x30000 give the midpoint 0x20000.
      const std::int64_t own = cast->aim_point[k];
      point[k] = static_cast<std::int32_t>(own + (partner->aim_point[k] - own) / 2);
    }
    point[3] = 0;
    role = cast->combo;
  } else {
    return 0;
  }
  // Scatters x, y and z separately, so two casts that ask for the same meeting point usually get
  // slightly different ones.
  for (std::size_t k = 0; k < 3; ++k) point[k] += random_between(-0x80000, 0x80000);
  return role;
}

}  // namespace kv::game::battle
