// Two patterns the boss kinds share: the swirl shot (a long turning tube of texture that grows in front of its
// owner and hits the party inside it every 4 ticks) and the prepared special cast (the spell data is requested,
// the unit waits until it is loaded, casts and then watches the cast's showing phases). The kranvel's and the
// nocthar's classes themselves live in enemy_kranvel.cpp and are created through the registry.
#pragma once

#include <cstdint>

#include "game/battle/core/battle_objects.h"
#include "game/battle/spells/spell_cache.h"  // spell_cache_cancel_owner
#include "game/battle/units/enemy_base.h"  // fast_charge_byte

namespace kv::game::battle {

/// The shape (and the sprites) a swirl row draws.
enum class SwirlShape : std::uint8_t { kKranvel, kNocthar, kHollan };

/// One row of the swirl table.
struct SwirlRow {
  std::int32_t animation = 0;    // a: the animation measured for the texture
  std::int32_t size_factor = 0;  // k: r = aux2 x k / 256
  std::int32_t owner_state = 0;  // s: the swirl grows and hits while its owner stays in this action state
  std::int32_t x_from = 0;       // hit x range [x + x_from, x + x_to) facing +x (mirrored facing -x)
  std::int32_t x_to = 0;
  bool centre_y = false;   // the distance test uses the unit's centre y (else its y)
  std::int32_t reach = 0;  // the distance test: below this many units
  std::int32_t power = 0;  // power of the apply_damage call
  SwirlShape shape = SwirlShape::kKranvel;
  bool sound = false;  // the swirl keeps its own sound 45 (handle in work0)
};

inline constexpr SwirlRow kSwirlKranvel{8, 230, 10, 0, 768, false, 800, 64, SwirlShape::kKranvel, true};
inline constexpr SwirlRow kSwirlNocthar{11, 160, 9, -64, 960, true, 400, 128, SwirlShape::kNocthar, false};
inline constexpr SwirlRow kSwirlHollan{6, 160, 9, 0, 960, false, 800, 128, SwirlShape::kHollan, false};

/// Per-frame behaviour of a swirl (a kind-51 shot, owner the unit that blew it): draws the row's shape, grows
/// (aux2 up to 256) and hits every 4 ticks while the owner stays in the row's action state for at most 70 ticks,
/// then shrinks by 16 a tick and releases itself.
void enemy_swirl_step(Shot* swirl, const SwirlRow& row);
/// The kind-51 callbacks of the three rows: enemy_swirl_step with kSwirlKranvel / kSwirlNocthar / kSwirlHollan.
void kranvel_swirl_step(Shot* swirl);
void nocthar_swirl_step(Shot* swirl);
void hollan_swirl_step(Shot* swirl);
/// Per-frame behaviour of one kranvel ground spike (kind-51 shot): plays animation 11 once, spawns the next spike
/// 4 velocity steps further on, hits the party once.
void kranvel_wave_step(Shot* spike);

/// The end rule a special-cast row applies to the cast in cast slot 0.
enum class SpecialCastEnd : std::uint8_t {
  kNocthar,  // a cast runs (pause flag 0x40), kind watched, phase 3 or 4: counter C = 3; C 3 and no cast: idle
  kMalvek,   // the cast is the kind watched: C 3 and phase above 5: idle; a cast runs and phase 1..5: C = 3
  kSorvald,  // the cast is the kind watched in phase 8 or later: idle
};

/// A per-kind addition to the special cast; called with the casting unit.
using SpecialCastHook = void (*)(EnemyUnit& unit);

/// One row of the special-cast table.
struct SpecialCastRow {
  std::int32_t spell = 0;         // the spell requested and cast
  std::int32_t wait = 0;          // countdown of the cache request and ticks waited before ready
  std::int32_t watched_kind = 0;  // the cast kind the end rule watches
  SpecialCastEnd end_rule = SpecialCastEnd::kNocthar;
  std::int32_t animation = 0;          // animation while preparing / ready / cast
  std::int32_t showing_animation = 0;  // animation while counter C is 3
  std::int32_t cooldown_after = 0;     // the kind's cooldown after the cast
  std::int32_t action_state = 0;       // the action state of this action: 11 for kind 3, 10 for kind 2
  SpecialCastHook on_stop = nullptr;   // when the battle stops fighting in this action; null: spell_cache_cancel_owner
  SpecialCastHook after_draw = nullptr;  // after the draw, before the pause check (own draw additions)
  SpecialCastHook unpaused = nullptr;    // right after the pause check (a wander step)
  SpecialCastHook extra = nullptr;       // the row's extra effect, before the wait count
};

/// The nocthar's row (Malvek and Sorvald build theirs with their hooks in their own files).
inline constexpr SpecialCastRow kSpecialCastNocthar{
    67, 60, 55, SpecialCastEnd::kNocthar, 0, 14, 10, 11, nullptr, nullptr, nullptr, nullptr};

/// The shape the nocthar and the malvek share: an opening voice of two choices, the spell request dropped when the
/// unit is knocked out or hit in action state 11 (slot 5), and a fast spell charge (slot 9).
class SpecialCaster : public EnemyUnit {
 public:
  SpecialCaster(std::int16_t voice, std::int32_t fast_charge) : fast_charge_(fast_charge) {
    pending_voice = voice;
    voice_choices = 2;
  }

  void pre_action_hook() override {
    if (state == 11) spell_cache_cancel_owner(this);
  }

  std::int32_t data_byte(std::int32_t n) override { return fast_charge_byte(n, fast_charge_); }

 private:
  std::int32_t fast_charge_;
};

/// The body of the action slot that runs the prepared special cast (counter B: data requested, C: step 0
/// preparing / 1 ready / 2 cast / 3 showing, D: ticks); sets `cooldown` to the row's value when it casts.
void enemy_special_cast(EnemyUnit& unit, std::int32_t& cooldown, const SpecialCastRow& row);

}  // namespace kv::game::battle
