// Spell handler raise_dead: revives its target.
//
// A twisting cone of light opens over the target, sparks spiral down along it and a soul descends onto the
// target; when the soul arrives the target loses its knock-out bit and is healed by half its maximum HP. While
// the spell runs the battle music fades out and the spell's own music sequence (a packed block in the spell
// data's stored bytes) plays; at the end the battle music comes back where it was left.
//
// The sound driver plays a sequence in place, so the spell's sequence bytes must stay alive for as long as the
// driver reads them. They are held through a MusicLease shared by the cast's state and by a file-scope list: a
// lease is let go only once no cast holds it and the driver no longer points into its bytes. When a fight ends
// mid-cast the battle-end clearing (the reset hook below) stops the spell's music and asks the driver to restore
// the battle music it saved, so the saved song is handed back and the bytes are freed once the driver has moved
// on to another sequence.
#include "game/battle/spells/handlers/handlers_raise_dead.h"
#include "game/battle/core/globals_reads.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "disc/slz.h"
#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/effects/effect_tasks.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/effects/unit_draw.h"
#include "game/battle/scene/sprite_draw.h"
#include "game/battle/spells/effect_geometry.h"
#include "game/battle/spells/effect_runtime.h"
#include "game/battle/spells/handlers/spell_handler_kit.h"
#include "game/battle/spells/handlers/spell_handlers.h"
#include "game/battle/units/member_status.h"
#include "game/title/window.h"
#include "psyq/sound_driver.h"
#include "runtime/base/log.h"
#include "runtime/base/wrap.h"
#include "runtime/host/rng.h"

namespace kv::game::battle::spell_handlers {

namespace {

using runtime::kFx12One;
using runtime::wrap_add;
using runtime::wrap_mul;
using runtime::wrap_sub;

constexpr std::int32_t kConeFrame = 16;         // the anchor's animation textured onto the cone
constexpr std::int32_t kConeFull = 256;         // the cone's full size
constexpr std::int32_t kConeTop = 672;          // the cone's top, units above the target
constexpr std::int32_t kRingHeight = 112;       // height of one of the cone's six rings, units
constexpr std::int32_t kSoulStart = 640;        // the soul starts this many units above the target
constexpr std::int32_t kFall = 4 * kFx12One;    // sparks and the soul fall 4 units per tick

// The spell's music sequence while a cast or the sound driver may still use it, and whether the battle music the
// cast saved is still owed back to the driver.
struct MusicLease {
  std::shared_ptr<const SpellBytes> sequence;
  bool restore_owed = false;
};

// A raise_dead cast's record: its music hand-over with the sound driver.
struct RaiseDeadState {
  std::shared_ptr<MusicLease> lease;           // null until the driver was asked to save its song
  std::span<const std::uint8_t> saved_sequence;  // the driver's sequence at the start, to go back to
  bool state_block = false;                    // the driver was handed a block for its playing state
};

CastStateMap<RaiseDeadState> raise_dead_states;
ShotCompanionMap<Afterimage> raise_dead_trails;

// Every lease made, kept until neither a cast nor the driver needs its bytes.
std::vector<std::shared_ptr<MusicLease>>& held_leases() {
  static std::vector<std::shared_ptr<MusicLease>> leases;
  return leases;
}

bool inside(std::span<const std::uint8_t> view, const SpellBytes& bytes) {
  if (view.empty() || bytes.empty()) return false;
  const std::uint8_t* begin = bytes.data();
  const std::uint8_t* end = begin + bytes.size();
  return view.data() >= begin && view.data() < end;
}

// Whether the driver still points into the bytes: its current sequence, its song, or a song it saved.
bool driver_reads_spell(const psyq::SoundDriver* d, const SpellBytes& bytes) {
  if (d == nullptr) return false;
  if (inside(d->sequence, bytes) || inside(d->song, bytes)) return true;
  return d->saved != nullptr && inside(d->saved->sequence, bytes);
}

// Stops the playing song and has the driver take its saved state back. The restore request does both: the
// driver stops a playing song first and restores on a later tick. A stop request made beside it would be carried
// out after the restore (the driver handles it after its restore) and silence the song just brought back.
void restore_saved_song(psyq::SoundDriver& d) { d.req_restore = 1; }

// Lets go of the leases no cast holds any more whose bytes the driver no longer reads.
void release_unused_leases() {
  const psyq::SoundDriver* d = driver();
  auto& leases = held_leases();
  leases.erase(std::remove_if(leases.begin(), leases.end(),
                              [d](const std::shared_ptr<MusicLease>& lease) {
                                return lease.use_count() == 1 &&
                                       (lease->sequence == nullptr || !driver_reads_spell(d, *lease->sequence));
                              }),
               leases.end());
}

// Battle start and end (after the casts and the state map are cleared): a cast cleared away before its music
// came back has its music stopped and the saved battle music restored; the bytes stay until the driver has
// moved on.
void hand_music_back() {
  psyq::SoundDriver* d = driver();
  for (const std::shared_ptr<MusicLease>& lease : held_leases()) {
    if (!lease->restore_owed) continue;
    lease->restore_owed = false;
    if (d != nullptr) restore_saved_song(*d);
  }
  release_unused_leases();
}

// Defined after the state map, so the battle-end clearing has dropped the casts' records when it runs.
SpellResetHook raise_dead_music_hook(hand_music_back);

// Phase 0: the driver is asked to save its song into a new block and the battle music fades out.
void music_out(RaiseDeadState& state) {
  psyq::SoundDriver* d = driver();
  if (d == nullptr) return;
  state.saved_sequence = d->sequence;
  d->saved = std::make_unique<psyq::SoundSavedSong>();
  d->req_save = 1;
  state.state_block = true;
  state.lease = std::make_shared<MusicLease>();
  state.lease->restore_owed = true;
  held_leases().push_back(state.lease);
  psyq::snd_fade_out(*d, 20);
}

// Phase 1's end: the spell's sequence is unpacked from the stored bytes and played; the stored bytes go.
void music_in(SpellCast* cast, RaiseDeadState& state) {
  std::string error;
  std::optional<std::vector<std::uint8_t>> unpacked = disc::slz_load_entry(cast->stored_commands, 0, 0, &error);
  if (!unpacked.has_value()) {
    // The spell runs silently; the battle music comes back at the end as usual.
    runtime::warn_once("battle-raise-dead-sequence",
                       "battle: raise_dead's stored music sequence does not unpack (" + error + "); no spell music");
    return;
  }
  auto sequence = std::make_shared<const SpellBytes>(std::move(*unpacked));
  SpellBytes().swap(cast->stored_commands);
  if (state.lease == nullptr) {
    // No driver was there to save its song: nothing plays the sequence either.
    return;
  }
  state.lease->sequence = sequence;
  if (psyq::SoundDriver* d = driver(); d != nullptr) psyq::snd_play_sequence(*d, *sequence);
}

// Phase 4's end: the spell's music stops and the driver takes its saved state back.
void music_back(RaiseDeadState& state) {
  if (!state.state_block) return;
  if (state.lease != nullptr) state.lease->restore_owed = false;
  if (psyq::SoundDriver* d = driver(); d != nullptr) restore_saved_song(*d);
}

// The twisting cone of light over the target and the glowing ring on the floor under it.
void draw_cone(SpellCast* cast) {
  BObj& anchor = cast->anchor;
  const Unit* t = cast->target;
  const FrameRect rect = spell_measure_frame(anchor, static_cast<std::uint16_t>(kConeFrame));
  const std::uint32_t colour = unit_quad_colour_word(&anchor, rect.tpage);
  const std::int32_t radius = t->half_width * cast->count_d * 12 / 256;
  const std::int32_t width = rect.u1 - rect.u0;
  for (std::int32_t i = 0; i < 6; ++i) {
    const std::int32_t top = wrap_sub(t->y, wrap_mul(kConeTop - kRingHeight * i, kFx12One));
    const std::int32_t bottom = wrap_add(top, kRingHeight * kFx12One);
    const std::int32_t inner = i * radius / 6;
    const std::int32_t outer = (i + 1) * radius / 6;
    const std::int32_t turn_top = i * 0x8000 / 360 + cast->count_b;
    const std::int32_t turn_bottom = (i + 1) * 0x8000 / 360 + cast->count_b;
    for (std::int32_t k = 0; k < 16; ++k) {
      const std::int32_t a0 = (225 * k / 10) * 4096 / 360;
      const std::int32_t a1 = (225 * (k + 1) / 10) * 4096 / 360;
      const auto corner = [t](std::int32_t r, std::int32_t a, std::int32_t y) {
        return Vec4{wrap_add(t->x, wrap_mul(r, battle_cos(angle12(a)))), y,
                    wrap_add(t->z, wrap_mul(r, battle_sin(angle12(a)))), 0};
      };
      const std::array<Vec4, 4> corners{corner(inner, a0 + turn_top, top), corner(inner, a1 + turn_top, top),
                                        corner(outer, a0 + turn_bottom, bottom),
                                        corner(outer, a1 + turn_bottom, bottom)};
      const EffectTexRect column{rect.u0 + width * k / 16, rect.v0, rect.u0 + width * (k + 1) / 16, rect.v1};
      draw_effect_mesh(column, corners, static_cast<std::uint16_t>(rect.palette),
                       static_cast<std::uint16_t>(rect.tpage), 8, colour, 1);
    }
  }
  if (!spell_battle_held()) cast->count_b = angle12(cast->count_b + 12 * battle_ticks());
  psyq::LongVector origin{t->x, t->floor_below().raw, t->z};
  psyq::LongVector angles{};
  set_model_transform(origin, angles, {kFx12One, kFx12One, kFx12One});
  const std::int32_t level = anchor.tint[0];
  spell_ring_polys(16, radius, scale_colour(0xE0A060, 2 * level), scale_colour(0xA06030, 2 * level), 2, 5);
}

// A kind-33 shot above the target showing animation `anim`, driven by `step`, drawing from the cast's sprite
// set; null when the pool is full.
Shot* spawn_faller(SpellCast* cast, void (*step)(Shot*), std::int32_t units_up, std::int32_t anim) {
  Shot* shot = shot_spawn_33(step);
  if (shot == nullptr) return nullptr;
  Unit* t = cast->target;
  shot->target = t;
  shot->x = t->x;
  shot->y = wrap_sub(t->y, wrap_mul(units_up, kFx12One));
  shot->z = t->z;
  shot->anim = static_cast<std::uint16_t>(anim);
  cast->anchor.share_sprite_set(shot);
  return shot;
}

void send_spark(SpellCast* cast) {
  Shot* spark = spawn_faller(cast, raise_dead_spark_step, kConeTop, 14);
  if (spark == nullptr) return;
  spark->work0 = static_cast<std::int32_t>(runtime::rng_below(4096));
}

// The soul's animation: 12 for an enemy, else the member's own (word 0 of its stats record, minus 1).
std::int32_t soul_anim(const Unit* t) {
  if (t->is_enemy != 0 || t->stats == nullptr) return 12;
  return static_cast<std::uint16_t>(t->stats->s16(0)) - 1;
}

void send_soul(SpellCast* cast) {
  Shot* soul = spawn_faller(cast, raise_dead_soul_step, kSoulStart, soul_anim(cast->target));
  if (soul != nullptr) raise_dead_trails.erase(soul);  // a trail left by an earlier shot in this pool slot
}

// A flash of the kind after the shot's animation, where the shot is.
void flash_at(const Shot* shot, std::int32_t step) {
  Sprite* s = sprite_spawn_simple(shot, shot->anim + 1);
  if (s == nullptr) return;
  Sprite::set_position(s, runtime::Fx12{shot->x}, runtime::Fx12{shot->y}, runtime::Fx12{shot->z});
  s->blend = 130;
  s->depth_bias = 2;
  Sprite::set_fade(s, 128, step, 0);
}

// The revival: a knocked-out target loses its knock-out bit (and, when that leaves it able to act, gets its
// control back and begins its next action); every target is healed by half its maximum HP.
void revive(Unit* u) {
  if (u->stats == nullptr) return;
  if (unit_is_out(u)) {
    u->stats->set_u8(kStatsStatus, static_cast<std::uint8_t>(u->stats->u8(kStatsStatus) & ~1u));
    if (!unit_is_out(u)) {
      u->on_revive();
      u->action = 0;
      u->begin_action();
    }
  }
  const std::int32_t heal = -(u->stats->s32(kStatsHpMax) / 2);
  u->show_popup(heal, -8192, 0);
  u->change_hp(heal);
}

}  // namespace

std::size_t raise_dead_sequences_held() {
  release_unused_leases();
  std::size_t n = 0;
  for (const auto& lease : held_leases()) n += lease->sequence != nullptr ? 1 : 0;
  return n;
}

void raise_dead_spark_step(Shot* shot) {
  const Unit* u = shot->target;
  const std::int32_t r = u->half_width * (wrap_sub(u->y, shot->y) / kFx12One) / 84 + 64;
  const std::int32_t x = wrap_add(u->x, wrap_mul(r, battle_cos(shot->work0)));
  const std::int32_t z = wrap_add(u->z, wrap_mul(r, battle_sin(shot->work0)));
  shot->facing[0] = wrap_sub(x, shot->x);
  shot->facing[2] = wrap_sub(z, shot->z);
  shot->x = x;
  shot->z = z;
  if (!spell_shot_frame_begin(shot)) return;
  shot->work2 += battle_ticks();
  if (shot->work2 > 3) {
    shot->work2 -= 4;
    if (Sprite* s = sprite_spawn_simple(shot, 14); s != nullptr) {
      Sprite::set_position(s, runtime::Fx12{shot->x}, runtime::Fx12{shot->y}, runtime::Fx12{shot->z});
      s->velocity[1] = kFx12One;
      Sprite::set_fade(s, 128, -4, 0);
    }
  }
  shot->y = wrap_add(shot->y, kFall * battle_ticks());
  shot->work0 = angle12(shot->work0 + 20 * battle_ticks());
  if (shot->y < shot->floor_below().raw) return;
  flash_at(shot, -4);
  shot_release(shot);
}

void raise_dead_soul_step(Shot* shot) {
  shot->depth_bias = 1;
  if (!spell_shot_frame_begin(shot)) return;
  Afterimage* trail = raise_dead_trails.find(shot);
  if (trail == nullptr) {
    trail = afterimage_spawn(shot, 6, 0x4070, 2);
    raise_dead_trails.bind(shot, trail);
  }
  if (trail != nullptr) trail->capture_kind = 1;
  shot->y = wrap_add(shot->y, kFall * battle_ticks());
  Unit* u = shot->target;
  if (shot->y < u->y) return;
  flash_at(shot, -2);
  revive(u);
  shot_release(shot);
  raise_dead_trails.erase(shot);
}

void raise_dead(SpellCast* cast) {
  // A cast reaches its handler only with a caster and a target (start_spell_cast gives none otherwise).
  Unit* target = cast->target;
  if (cast->phase >= 2 && cast->phase <= 4) draw_cone(cast);
  if (spell_handler_holds(cast)) return;
  if (cast->phase > 6) return;
  BObj& anchor = cast->anchor;
  switch (cast->phase) {
    case 0: {
      spell_set_scene_tint(cast, 48, 48, 48);
      if (spell_owns_camera(cast)) spell_camera_orbit(spell_position_of(target), 3072, 455, 2048, 30);
      cast->phase = 1;
      release_unused_leases();
      music_out(raise_dead_states.get(cast));
      break;
    }
    case 1:
      if (cast->data_commands != nullptr) break;
      cast->phase = 2;
      anchor.tint_kind = 2;
      anchor.tint[0] = 0;
      music_in(cast, raise_dead_states.get(cast));
      break;
    case 2:
      anchor.tint[0] = static_cast<std::uint8_t>(std::min(anchor.tint[0] + 2 * battle_ticks(), 80));
      cast->count_d += 3 * battle_ticks();
      if (cast->count_d > kConeFull) {
        cast->count_d = kConeFull;
        cast->phase = 3;
      }
      break;
    case 3:
      cast->count_e += battle_ticks();
      if (cast->count_e > 15) {
        cast->count_e -= 16;
        send_spark(cast);
      }
      cast->count_a += battle_ticks();
      if (cast->count_f == 0 && cast->count_a >= 60) {
        if (spell_owns_camera(cast)) spell_camera_orbit(spell_position_of(target), 3072, 147, 2048, 120);
        cast->count_f = 1;
        send_soul(cast);
      }
      if (cast->count_a > 89) spell_next_phase(cast, 100);
      break;
    case 4:
      cast->count_d -= 4 * battle_ticks();
      if (cast->count_d <= 0) {
        cast->phase = 5;
        spell_set_scene_tint(cast, 128, 128, 128);
        spell_filter_end(cast);
        music_back(raise_dead_states.get(cast));
      }
      break;
    case 5: {
      RaiseDeadState& state = raise_dead_states.get(cast);
      // The battle song fades back in where it was once the driver has taken its saved state back: asked
      // earlier, the driver would start the song afresh and drop the pending restore with its other requests.
      psyq::SoundDriver* d = driver();
      if (state.state_block && !state.saved_sequence.empty() && (d == nullptr || d->req_restore == 0)) {
        if (d != nullptr) psyq::snd_play_sequence_fade(*d, state.saved_sequence, 30, true);
        state.saved_sequence = {};
      }
      if (spell_effects_done(cast)) cast->phase = 6;
      break;
    }
    default:
      raise_dead_states.erase(cast);  // the cast's hold on its sequence goes; the bytes follow once unused
      release_unused_leases();
      cast->done = 1;
      cast->phase = 7;
      break;
  }
}

}  // namespace kv::game::battle::spell_handlers
