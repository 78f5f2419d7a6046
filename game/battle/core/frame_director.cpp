/*
 * Advances the battle and view globals by one frame, with countdowns measured in g.ticks rather
 * than in calls. battle_frame_director is the entry point and runs the file-local steps in a fixed
 * order: palette and camera first, then fade, shake and zoom, then the timers, whose result goes
 * on to the hazard step, and the enemy pointer last. The flags and the state decide which steps
 * run. Steps hand their results on through BattleGlobals (requests, countdowns) and ViewGlobals
 * (colour scale, shake offset, zoom). The enemy pointer's sprite is kept in one static that the
 * release, draw and reset functions share.
 */
#include "game/battle/core/frame_director.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/core/battle_objects.h"
#include "game/battle/scene/camera.h"
#include "game/battle/scene/gpu_words.h"
#include "game/battle/scene/model_render.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/scene/stage_hazards.h"
#include "game/battle/spells/effect_geometry.h"
#include "game/battle/units/battle_talk.h"
#include "game/battle/units/player_control.h"
#include "game/battle/units/unit_shorthand.h"
#include "psyq/frame_buffers.h"
#include "psyq/gpu_library.h"
#include "runtime/base/wrap.h"
#include "runtime/host/controller.h"
#include "runtime/host/rng.h"

namespace kv::game::battle {

namespace {

// The two palette runs that cycle (first and last entry).
constexpr std::size_t kRunA = 87, kRunAEnd = 95;
constexpr std::size_t kRunB = 103, kRunBEnd = 111;
// Ordering-table entry of the edge arrow in the scene list.
constexpr int kPointerEntry = 1554;
// The arrow's draw mode: semi-transparent, additive.
constexpr int kPointerTpage = 0x20;
// Sprite kind of the enemy pointer's mark.
constexpr std::int32_t kTargetPointerKind = 45;

// Returned by reference so that draw_edge_pointer can fill the slot through its address when it
// spawns the sprite.
Sprite*& pointer_sprite() {
  static Sprite* sprite = nullptr;
  return sprite;
}

void release_pointer() {
  Sprite*& s = pointer_sprite();
  if (s != nullptr) sprite_release(s);
  // Must be cleared with the release: draw_edge_pointer spawns a new sprite only when the slot is
  // null.
  s = nullptr;
}

// The mask keeps the index within the four party slots. The result can be null, so callers put it
// through in_action before they read its fields.
Unit* controlled_party_unit() {
  const auto& g = battle_globals();
  return g.party_units[g.controlled_slot & 3u];
}

// Entries first..last of the palette move down by one; the first entry goes to the end.
void rotate_run(std::array<std::uint16_t, 256>& palette, std::size_t first, std::size_t last) {
  // std::rotate takes an exclusive end, hence last + 1. For the run 87..95, entry 88 moves to 87
  // and the old 87 lands in 95.
  std::rotate(palette.begin() + static_cast<std::ptrdiff_t>(first),
              palette.begin() + static_cast<std::ptrdiff_t>(first) + 1,
              palette.begin() + static_cast<std::ptrdiff_t>(last) + 1);
}

void palette_cycle(BattleGlobals& g) {
  std::int32_t countdown = static_cast<std::int8_t>(g.palette_countdown) - g.ticks;
  if (countdown <= 0) {
    // Adding 4 instead of setting 4 carries the overshoot on: at 3 ticks a call, 4 goes to 1, then
    // to -2, which becomes 2. The countdown can stay negative after a long frame, so it is read
    // back as a signed byte.
    countdown += 4;
    rotate_run(g.stage_palette, kRunA, kRunAEnd);
    rotate_run(g.stage_palette, kRunB, kRunBEnd);
  }
  g.palette_countdown = static_cast<std::uint8_t>(countdown);
  // The upload reads from a word-aligned address, as the console's transfer does; the palette field of the
  // globals need not be aligned, so it goes through an aligned copy.
  alignas(4) std::array<std::uint16_t, 256> colours = g.stage_palette;
  const psyq::GpuRect rect{0, 510, 256, 1};
  // Runs in each call, rotated or not, so other changes to stage_palette reach video memory too.
  psyq::upload_vram_rect(&rect, colours.data());
}

// The unit among the twelve unit slots, or null when it is none of them.
Unit* find_unit(const BObj* object) {
  // Compares addresses only and never reads through the object, so it also works for a focus that
  // is no unit.
  const auto& g = battle_globals();
  for (Unit* u : g.party_units) {
    if (u != nullptr && u == object) return u;
  }
  for (Unit* u : g.enemy_units) {
    if (u != nullptr && u == object) return u;
  }
  return nullptr;
}

// Picks the camera's subject, then runs down the pending request. The choice is open up to the
// fight state when the camera is in mode 0 or 3, or when a request is pending in a mode other than
// 7; a mode 7 shot is therefore not replaced here.
void camera_choice(BattleGlobals& g) {
  g.camera_directed = 0;
  Camera* cam = g.camera;
  const int mode = cam != nullptr ? cam->mode : 0;
  const bool pending = g.camera_request_mode != 0;
  const bool choose = g.state <= kStateFight && ((mode == 0 || mode == 3) || (mode != 7 && pending));
  Unit* member = controlled_party_unit();
  if (choose) {
    // The caster holds the camera only while its state is 15.
    if (g.camera_caster != nullptr && g.camera_caster->state != 15) g.camera_caster = nullptr;
    // Assumed until the search for a notable unit clears it. Further down it decides whether the
    // idle count restarts or grows.
    g.camera_directed = 1;
    const PlayerControl* pc = player_control_state();
    const int pc_mode = pc != nullptr ? pc->mode : 0;
    if (pc_mode == 1 || pc_mode == 3 || pc_mode == 4) {
      camera_cancel_request();
      camera_set_mode(cam, 2, nullptr);
    } else if (pc_mode == 2 && pc != nullptr && pc->camera_wait > 15) {
      camera_cancel_request();
      camera_set_mode(cam, 4, nullptr);
    } else if (g.camera_caster != nullptr) {
      g.camera_idle_ticks = 0;
    } else if (!in_action(member) || member->state == 0 || member->camera_follow != 0) {
      // A focus unit is shown once: the slot is cleared as soon as the camera has been set.
      if (g.camera_focus_unit != nullptr) {
        camera_set_mode(cam, 5, g.camera_focus_unit);
        g.camera_focus_unit = nullptr;
      } else {
        g.camera_directed = 0;
        Unit* notable = nullptr;
        // The first match wins and the party is searched first, so a party unit goes before an
        // enemy. State 3 counts for party units only.
        for (Unit* u : g.party_units) {
          if (notable == nullptr && u != member && in_action(u) && (u->state == 3 || u->state > 7)) notable = u;
        }
        for (Unit* u : g.enemy_units) {
          if (notable == nullptr && in_action(u) && u->state > 7) notable = u;
        }
        if (notable != nullptr && g.camera_idle_ticks > 90) {
          camera_cancel_request();
          camera_set_mode(cam, 5, notable);
          notable->camera_follow = 1;
          g.camera_idle_ticks = 0;
        }
      }
    } else if (g.camera_idle_ticks > 60) {
      camera_cancel_request();
      camera_set_mode(cam, 7, member);
      // Marks the member as shown, which sends later calls into the branch above until the mark is
      // cleared.
      member->camera_follow = 1;
      g.camera_focus_unit = nullptr;
    }
  }

  if (g.camera_request_mode != 0) {
    g.camera_idle_ticks = g.camera_directed != 0 ? 0 : static_cast<std::int16_t>(g.camera_idle_ticks + g.ticks);
    // Counts the request down in ticks: a value of 90 at 2 ticks a call lapses on the 45th call.
    // The three request fields are cleared after end_mode because it is given two of them.
    g.camera_request_value = static_cast<std::int16_t>(g.camera_request_value - g.ticks);
    if (g.camera_request_value <= 0) {
      if (cam != nullptr) {
        cam->end_mode(g.camera_request_mode, 1, static_cast<const BObj*>(g.camera_request_data));
      }
      g.camera_request_mode = 0;
      g.camera_request_value = 0;
      g.camera_request_data = nullptr;
    }
  } else if (cam != nullptr && cam->mode == 5 && cam->focus != nullptr && cam->focus != member) {
    // Without a pending request, a shot of another unit gets one once that unit's state is 7 or
    // lower. A focus that is not a unit is left alone.
    Unit* shown = find_unit(cam->focus);
    if (shown != nullptr && shown->state <= 7) camera_request(5, shown, 90);
  }
}

void colour_fade(BattleGlobals& g) {
  if (g.tint_fading == 0) {
    g.tint_active = 0;
    return;
  }
  // Stays set through the delay as well as the fade. The call that brings the delay to 0 still
  // makes no colour step.
  g.tint_active = 1;
  if (g.tint_delay > 0) {
    g.tint_delay = static_cast<std::int16_t>(std::max(0, g.tint_delay - g.ticks));
    return;
  }
  ViewGlobals& v = view_globals();
  const std::int32_t step = g.tint_speed * g.ticks;
  // Moves by at most one step and stops on the target: with speed 4 and 2 ticks, 128 reaches 100
  // by way of 120, 112 and 104.
  auto approach = [step](std::int16_t& value, std::int16_t target) {
    if (value < target) {
      value = static_cast<std::int16_t>(std::min<std::int32_t>(value + step, target));
    } else if (value > target) {
      value = static_cast<std::int16_t>(std::max<std::int32_t>(value - step, target));
    }
    return value == target;
  };
  // Kept in three variables because approach changes the value; chained with && the later channels
  // would wait for the earlier ones.
  const bool r = approach(v.colour_scale.r, v.colour_scale_target.r);
  const bool gg = approach(v.colour_scale.g, v.colour_scale_target.g);
  const bool b = approach(v.colour_scale.b, v.colour_scale_target.b);
  if (r && gg && b) {
    g.tint_fading = 0;
    g.tint_active = 0;
  }
}

void rumble_and_shake(BattleGlobals& g) {
  if (g.shake_frames == 0) return;
  const std::int32_t s1 = g.shake_amp_x, s2 = g.shake_amp_y;
  const std::int32_t p1 = g.shake_period_x, p2 = g.shake_period_y;
  // Amplitudes 3 and 2 give 178; with both axes shaking, a sum of 13 gives 258 and is capped at
  // 255.
  const std::int32_t strength = (s1 + s2) * 10 + 128;
  if (s1 != 0 && s2 != 0) {
    pad_rumble(0, 1, std::min(strength, 255));
  } else if (p1 < 3 && p2 < 3) {
    pad_rumble(0, 1, 0);
  } else {
    pad_rumble(0, 0, strength);
  }
  ViewGlobals& v = view_globals();
  std::int32_t px = static_cast<std::int8_t>(g.shake_phase_x);
  std::int32_t py = static_cast<std::int8_t>(g.shake_phase_y);
  // Each axis flips its offset when its phase runs out, starting on the negative side from rest.
  // The period is added to what remains: period 4 at 2 ticks flips on every second call.
  if (px <= 0) {
    v.shake_x = v.shake_x < 0 ? s1 : -s1;
    px += p1;
  }
  if (py <= 0) {
    v.shake_y = v.shake_y < 0 ? s2 : -s2;
    py += p2;
  }
  g.shake_phase_x = static_cast<std::uint8_t>(px - g.ticks);
  g.shake_phase_y = static_cast<std::uint8_t>(py - g.ticks);
  const std::int32_t frames = g.shake_frames - g.ticks;
  if (frames <= 0) {
    g.shake_frames = 0;
    // The offsets must return to 0 here, or the view would stay displaced after the shake.
    v.shake_x = 0;
    v.shake_y = 0;
    pad_rumble(0, 0, 0);
  } else {
    g.shake_frames = static_cast<std::uint16_t>(frames);
  }
}

// Lowers the zoom from pulse_value to 4096 and then stops itself by clearing the speed. With value
// 5000, speed 200 and 2 ticks the zoom is 5000, 4600, then 4096: the third call would show 4200,
// but its next value, 3800, is already below the limit.
void view_pulse(BattleGlobals& g) {
  if (g.pulse_speed == 0) return;
  ViewGlobals& v = view_globals();
  v.zoom = g.pulse_value;
  const std::int32_t next = g.pulse_value - g.pulse_speed * g.ticks;
  g.pulse_value = static_cast<std::int16_t>(std::max<std::int32_t>(next, -32768));
  if (next < 4096) {
    v.zoom = 4096;
    g.pulse_speed = 0;
  }
}

// The notice and taunt timers; true when the taunt ended in this call.
bool timers(BattleGlobals& g) {
  // Any flag at all holds both timers still.
  if (g.flags != 0) return false;
  if (g.unreachable_timer > 0) {
    g.unreachable_timer = static_cast<std::int16_t>(g.unreachable_timer - g.ticks);
    if (g.unreachable_timer <= 0) {
      g.unreachable_timer = 0;
      g.unreachable_note = 0;
    }
  }
  if (g.forced_target == nullptr) return false;
  g.forced_target_timer = static_cast<std::int16_t>(g.forced_target_timer - g.ticks);
  if (g.forced_target_timer <= 0) {
    g.forced_target = nullptr;
    return true;
  }
  // A target that is out ends the taunt early, and this case returns false; only an expired timer
  // returns true.
  if (unit_is_out(g.forced_target)) g.forced_target = nullptr;
  return false;
}

void weather_and_hazards(BattleGlobals& g, bool taunt_ended) {
  if ((g.flags & 0x0C) != 0 && !taunt_ended) return;
  // The stage is tested first, so other stages draw no random number here. The chance is 768 in
  // 32768, about 2.3% a call.
  if (g.stage == 8 && (runtime::rng_next() & 0x7FFF) < 768) {
    Vec4 to{};
    random_stage_point(to, 1);
    Vec4 from = to;
    from[1] = runtime::wrap_sub(from[1], 1900 * 4096);
    spawn_orbit_shot(from, to, 0x101010, 0xFFFFFF, 96, 4096, 4096, 1);
  }
  if ((g.flags & 0x0C) == 0) stage_update_hazards();
}

// Shows the arrow only while no enemy in action is on screen. Each path that does not draw it
// releases the sprite.
void enemy_pointer(BattleGlobals& g) {
  for (Unit* e : g.enemy_units) {
    if (in_action(e) && PartyUnit::on_screen(e)) {
      release_pointer();
      return;
    }
  }
  Unit* member = controlled_party_unit();
  if (in_action(member) && g.state == kStateFight && (g.flags & kFlagSpellCast) == 0) {
    const int index = nearest_enemy_index(member);
    if (index >= 0 && index < 8 && g.enemy_units[static_cast<std::size_t>(index)] != nullptr) {
      const Unit* e = g.enemy_units[static_cast<std::size_t>(index)];
      // A triangle wave of 128 frames: t climbs from 0 to 63 and falls back to 0. The colour runs
      // from 0x006080 at t = 0 to 0x00DEFE at t = 63, so red and green brighten together without
      // carrying into each other and blue stays 0.
      std::int32_t t = g.battle_frames & 0x7F;
      if ((g.battle_frames & 0x40) != 0) t = 127 - t;
      draw_edge_pointer(&pointer_sprite(), e->screen_x, e->screen_y, static_cast<std::uint32_t>(t * 514 + 24704),
                        kTargetPointerKind);
      return;
    }
  }
  release_pointer();
}

// Links the packet at the head of the entry of the scene list's current table.
void link_into(DrawList* list, psyq::GpuPacket* packet, int entry) {
  // Inserts right behind the entry's head, so the packet linked last is processed first within the
  // entry.
  psyq::GpuPacket* at = list->ot + entry;
  packet->next = at->next;
  at->next = packet;
}

}  // namespace

// Pausing stops the palette and the camera choice, while the fade, shake and pulse go on. The
// timers must run before the hazards, which take their result.
void battle_frame_director() {
  BattleGlobals& g = battle_globals();
  if ((g.flags & kFlagPaused) == 0) {
    palette_cycle(g);
    if ((g.flags & 0xC5) == 0) camera_choice(g);
  }
  colour_fade(g);
  rumble_and_shake(g);
  view_pulse(g);
  const bool taunt_ended = timers(g);
  weather_and_hazards(g, taunt_ended);
  talk_update();
  if (g.flags == 0) g.item_effect_ticks = static_cast<std::int16_t>(std::max(0, g.item_effect_ticks - g.ticks));
  // Clamped before the cast because the field is an unsigned byte: 1 - 2 would otherwise be stored
  // as 255.
  g.voice_gate = static_cast<std::uint8_t>(std::max(0, g.voice_gate - g.ticks));
  if (g.state == kStateLeave) return;
  enemy_pointer(g);
}

void draw_edge_pointer(Sprite** mark, std::int32_t x, std::int32_t y, std::uint32_t colour, std::int32_t kind) {
  const std::int32_t a = battle_atan2(y - 140, x - 160);
  const std::int32_t c = battle_cos(a), s = battle_sin(a);
  // Dividing by the larger component puts the direction on the edge of a square, which is then
  // stretched to a rectangle of x 28..292 and y 56..208. A point straight to the right has s = 0
  // and c = h and gives (292, 132). The 1 rules out a division by zero.
  const std::int32_t h = std::max({std::abs(c), std::abs(s), 1});
  const std::int32_t ex = c * 132 / h + 160;
  const std::int32_t ey = s * 76 / h + 132;
  // The angle is taken again from the arrow's own place, so that the tip points at the target and
  // not merely away from the centre.
  const std::int32_t o = battle_atan2(y - ey, x - ex);

  BattleGlobals& g = battle_globals();
  DrawList* list = g.scene_list;
  if (list != nullptr && list->ot != nullptr && list->pool_slot >= 0) {
    auto* tri = static_cast<psyq::GpuPacketOf<4>*>(psyq::packet_alloc(list->pool_slot, sizeof(psyq::GpuPacketOf<4>)));
    auto* mode = static_cast<psyq::GpuPacket*>(psyq::packet_alloc(list->pool_slot, sizeof(psyq::GpuPacket) + 8));
    // Both packets are needed: a triangle without its mode packet would be blended in whatever
    // mode was in force.
    if (tri != nullptr && mode != nullptr) {
      tri->head.count = 4;
      // Command 0x22 is a flat semi-transparent triangle. The corners lie a third of a 4096-step
      // turn apart, and the smaller divisor, 227 against 409, makes the tip reach about 1.8 times
      // as far as the rear corners.
      tri->words = {0x22000000u | (colour & 0xFFFFFFu), xy_word(battle_cos(o) / 227 + ex, battle_sin(o) / 227 + ey),
                    xy_word(battle_cos(o + 1365) / 409 + ex, battle_sin(o + 1365) / 409 + ey),
                    xy_word(battle_cos(o + 2730) / 409 + ex, battle_sin(o + 2730) / 409 + ey)};
      link_into(list, &tri->head, kPointerEntry);
      mode->count = 2;
      psyq::make_mode_packet(mode, 0, 1, kPointerTpage, nullptr);
      // Linked after the triangle so that it comes before it in the chain and sets the blending in
      // time.
      link_into(list, mode, kPointerEntry);
    }
  }
  scene_packet_bytes() += 32;

  if (mark == nullptr) return;
  if (*mark == nullptr) *mark = overlay_sprite_spawn_0(kind, 0, nullptr);
  // Puts the mark on the inner side of the arrow: at ey = 208 it sits at 192, at ey = 56 at 72.
  if (*mark != nullptr) Sprite::place_on_screen(*mark, ex, ey > 135 ? ey - 16 : ey + 16);
}

// Leaves the fade's target alone. A second push before the pop overwrites the saved scale.
void push_scene_tint(std::int32_t r, std::int32_t g, std::int32_t b) {
  ViewGlobals& v = view_globals();
  BattleGlobals& bg = battle_globals();
  bg.saved_tint = {static_cast<std::uint16_t>(v.colour_scale.r), static_cast<std::uint16_t>(v.colour_scale.g),
                   static_cast<std::uint16_t>(v.colour_scale.b)};
  v.colour_scale = {static_cast<std::int16_t>(r), static_cast<std::int16_t>(g), static_cast<std::int16_t>(b)};
}

// The casts back to signed restore negative values unchanged. Whatever a fade did to the scale
// since the push is lost.
void pop_scene_tint() {
  ViewGlobals& v = view_globals();
  const BattleGlobals& bg = battle_globals();
  v.colour_scale = {static_cast<std::int16_t>(bg.saved_tint[0]), static_cast<std::int16_t>(bg.saved_tint[1]),
                    static_cast<std::int16_t>(bg.saved_tint[2])};
}

// Does not release the sprite, unlike release_pointer; battle_reset_globals calls it.
void enemy_pointer_reset() { pointer_sprite() = nullptr; }

Sprite* enemy_pointer_sprite() { return pointer_sprite(); }

}  // namespace kv::game::battle
