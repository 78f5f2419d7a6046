// What every native spell handler shares: the handler state kept outside a cast (maps keyed by a cast or by a
// shot, values per cast slot, functions to run), which the battle's start and end clear; the frame guards of the
// handlers and of their shot callbacks; the camera-owner rule; the collection of one side's units by radius; and
// the bound after which a cast that never ends is ended for it.
//
// Handler state is realised as standard hash maps keyed by object identity. It is cleared at battle start and at
// battle end (after both cast slots are emptied, before the effect tasks are deleted), so a fight that ends
// mid-cast leaves no entry keyed by a freed cast or shot, and a companion task that outlives its map entry has its
// back-pointer cleared and its stop byte set.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <utility>

#include "game/battle/core/battle_objects.h"
#include "game/battle/scene/sprite_draw.h"
#include "game/battle/spells/spell_cast.h"
#include "psyq/gte_library.h"
#include "runtime/base/fixed_units.h"
#include "runtime/base/wrap.h"

namespace kv::game::battle {

/// Unpaused battle frames a handler cast may be called for before the framework ends it with a one-time report.
inline constexpr std::int32_t kSpellCastFrameBound = 7200;

/// One piece of handler state that the battle's start and end clear. Registers itself while it lives.
class SpellHandlerState {
 public:
  SpellHandlerState();
  virtual ~SpellHandlerState();
  SpellHandlerState(const SpellHandlerState&) = delete;
  SpellHandlerState& operator=(const SpellHandlerState&) = delete;
  /// Drops everything the state holds (owned values are deleted, companions stopped).
  virtual void clear() = 0;
  /// Entries held now (map entries; slots written since the last clear).
  [[nodiscard]] virtual std::size_t entries() const { return 0; }
};

/// Clears every live SpellHandlerState (spell_cast_reset calls it once the cast slots are empty).
void spell_handler_states_clear();
/// Entries held by every live SpellHandlerState together (0 after a battle's end).
std::size_t spell_handler_state_entries();

/// Hash of an object's address.
struct SpellIdentityHash {
  std::size_t operator()(const void* p) const noexcept { return std::hash<const void*>{}(p); }
};

/// A map from an object (a cast, a shot) to a handler's value: find-or-create (value-initialised), find, erase.
/// Entries stay put while others come and go (node-based), so a pointer to a value stays valid until its erase.
template <class Key, class Value>
class SpellStateMap final : public SpellHandlerState {
 public:
  /// The key's value, created value-initialised when missing.
  Value& get(const Key* key) { return map_[key]; }
  /// The key's value, or null.
  Value* find(const Key* key) {
    auto it = map_.find(key);
    return it == map_.end() ? nullptr : &it->second;
  }
  [[nodiscard]] bool contains(const Key* key) const { return map_.find(key) != map_.end(); }
  void erase(const Key* key) { map_.erase(key); }
  [[nodiscard]] std::size_t size() const { return map_.size(); }
  void clear() override { map_.clear(); }
  [[nodiscard]] std::size_t entries() const override { return map_.size(); }

 private:
  std::unordered_map<const Key*, Value, SpellIdentityHash> map_;
};

/// `cast_states`: a cast's handler record.
template <class Value>
using CastStateMap = SpellStateMap<SpellCast, Value>;
/// `shot_params`: the value a handler hands to its shot's callback.
template <class Value>
using ShotParamMap = SpellStateMap<Shot, Value>;

/// `shot_companions`: a shot run by a handler's callback (or a cast, whose own object the companion follows) ->
/// the companion effect task (Afterimage or RibbonTrail) that follows it. The companion's back_ref points at its
/// entry, so the entry reads null once the companion has deleted itself; erasing the entry clears the
/// back-pointer and sets the companion's stop byte.
template <class Key, class Companion>
class SpellCompanionMap final : public SpellHandlerState {
 public:
  ~SpellCompanionMap() override { clear(); }
  /// The shot's live companion, or null (no entry, or the companion has ended).
  Companion* find(const Key* shot) const {
    auto it = map_.find(shot);
    return it == map_.end() ? nullptr : it->second;
  }
  /// True while the shot has an entry (even one whose companion has ended).
  [[nodiscard]] bool contains(const Key* shot) const { return map_.find(shot) != map_.end(); }
  /// Creates or overwrites the shot's entry; a non-null companion's back_ref becomes the entry. A companion the
  /// entry held before is cut loose and stopped.
  void bind(const Key* shot, Companion* companion) {
    Companion*& entry = map_[shot];
    if (entry != nullptr && entry != companion) release(entry);
    entry = companion;
    if (companion != nullptr) companion->back_ref = &entry;
  }
  /// Removes the shot's entry; its companion (when still alive) loses its back-pointer and gets stop = 1, so it
  /// fades out and deletes itself.
  void erase(const Key* shot) {
    auto it = map_.find(shot);
    if (it == map_.end()) return;
    if (it->second != nullptr) release(it->second);
    map_.erase(it);
  }
  [[nodiscard]] std::size_t size() const { return map_.size(); }
  [[nodiscard]] std::size_t entries() const override { return map_.size(); }
  void clear() override {
    for (auto& [shot, companion] : map_) {
      if (companion != nullptr) release(companion);
    }
    map_.clear();
  }

 private:
  static void release(Companion* companion) {
    companion->back_ref = nullptr;
    companion->stop = 1;
  }
  std::unordered_map<const Key*, Companion*, SpellIdentityHash> map_;
};

/// A shot -> the companion that follows it.
template <class Companion>
using ShotCompanionMap = SpellCompanionMap<Shot, Companion>;
/// A cast -> the companion that follows the cast's own object (its anchor).
template <class Companion>
using CastCompanionMap = SpellCompanionMap<SpellCast, Companion>;

/// A file-scope value per cast slot (index `slot` & 1), back to T{} at battle start and end.
template <class T>
class SpellSlotValues final : public SpellHandlerState {
 public:
  T& operator[](std::int32_t slot) {
    touched_[static_cast<std::size_t>(slot & 1)] = true;
    return values_[static_cast<std::size_t>(slot & 1)];
  }
  void clear() override {
    values_ = {};
    touched_ = {};
  }
  [[nodiscard]] std::size_t entries() const override {
    return static_cast<std::size_t>(touched_[0]) + static_cast<std::size_t>(touched_[1]);
  }

 private:
  std::array<T, 2> values_{};
  std::array<bool, 2> touched_{};
};

/// A function run with the other handler states at battle start and end (a hook to remove, a pointer to forget).
class SpellResetHook final : public SpellHandlerState {
 public:
  explicit SpellResetHook(void (*fn)()) : fn_(fn) {}
  void clear() override {
    if (fn_ != nullptr) fn_();
  }

 private:
  void (*fn_)();
};

/// Steps 2 and 3 of the handler skeleton: true (the handler returns) while the battle is paused (flag 0x04), or
/// when the cast's wait took this frame (SpellCast::wait_step).
bool spell_handler_holds(SpellCast* cast);

/// The camera-owner rule: true when the cast may move the camera (slot 0, or slot 0's cast exists and is done).
bool spell_owns_camera(const SpellCast* cast);

/// The living units of one side (0 party slots 0..3, 1 enemy slots 0..7) whose flat distance from `centre` is
/// below `radius`, in slot order; returns how many were written to `out`.
std::int32_t spell_units_within(std::int32_t side, const Vec4& centre, std::int32_t radius, std::array<Unit*, 8>& out);

/// The first steps of a shot callback's frame: BObj::project of the shot and BObj::draw_sprite with the battle
/// flags & 0x0C; false while the battle is paused or hit-paused (flags 0x04 or 0x08: the picture stays, nothing
/// moves), true when the callback goes on with its motion.
bool spell_shot_frame_begin(Shot* shot);

/// True while an afterimage still draws copies with the cast's sprite images (copies of objects that shared the
/// cast's sprite set): a cast that frees its images only after they are gone waits for this too.
bool spell_afterimages_alive(const SpellCast* cast);
/// Cuts loose everything that still draws with `set`, a finished cast's sprite set: shots and sprites of the
/// pools lose the set (they draw nothing), afterimage copies lose it too and their afterimage stops, so nothing
/// reads the cast's images once they are freed with it. Nothing for null.
void spell_release_images(const SpriteSet* set);

/// Sprites that follow `object` (a finished cast's anchor) let go of it and stay where they are on the screen, so
/// none reads the object once the cast is deleted.
void spell_release_followers(const BObj* object);

/// Counts one handler call of the cast (none while the battle is paused); past kSpellCastFrameBound calls the cast
/// is ended (done = 1, no tail wait) with a report made once per handler row. True when the cast was ended here.
bool spell_cast_over_bound(SpellCast* cast);

/// The caster's magic (stats spell power in force); 0 without a caster or stats record.
std::int32_t spell_caster_magic(const SpellCast* cast);

/// Camera::orbit_point of the battle camera around `point` (x, y, z) with the handlers' speed profile (128, 5)
/// unless a handler gives its own; nothing without a camera. The caller applies the camera-owner rule.
void spell_camera_orbit(const Vec4& point, std::int32_t yaw, std::int32_t elevation, std::int32_t distance,
                        std::int32_t frames, std::int32_t speed = 128, std::int32_t accel = 5);
/// The same around a point given as (x, y, z).
void spell_camera_orbit_xyz(const std::array<std::int32_t, 3>& point, std::int32_t yaw, std::int32_t elevation,
                            std::int32_t distance, std::int32_t frames, std::int32_t speed = 128,
                            std::int32_t accel = 5);

/// Clears the battle camera's mode (Camera::clear_mode); nothing without a camera. The caller applies the
/// camera-owner rule.
void spell_camera_clear_mode();

/// A unit's magic (stats spell power in force); 0 without a unit or stats record.
std::int32_t spell_unit_magic(const Unit* unit);

/// An object's position as a point (w 0).
/// Draws the floor shadow under an object that a handler draws itself: half-size 4 x the larger of its two
/// footprint values (the extents of the frame it drew last) + 32 on both axes, plain shadow (-1).
void spell_draw_footprint_shadow(BObj& object);

inline Vec4 spell_position_of(const BObj& object) { return {object.x, object.y, object.z, 0}; }
inline Vec4 spell_position_of(const BObj* object) { return spell_position_of(*object); }
/// A point's (an object's) x, y, z as a GTE long vector.
inline psyq::LongVector spell_long_of(const Vec4& p) { return {p[0], p[1], p[2]}; }
inline psyq::LongVector spell_long_of(const BObj& object) { return {object.x, object.y, object.z}; }
/// Puts an object at a point (x, y, z).
inline void spell_place(BObj& object, const Vec4& p) {
  object.x = p[0];
  object.y = p[1];
  object.z = p[2];
}
inline void spell_place(BObj* object, const Vec4& p) { spell_place(*object, p); }
/// A shot's target point (param0..2, w 0), and setting it.
inline Vec4 spell_target_point_of(const Shot& shot) { return {shot.param0, shot.param1, shot.param2, 0}; }
inline void spell_set_target_point(Shot& shot, const Vec4& p) {
  shot.param0 = p[0];
  shot.param1 = p[1];
  shot.param2 = p[2];
}
inline Vec4 spell_target_point_of(const Shot* shot) { return spell_target_point_of(*shot); }
inline void spell_set_target_point(Shot* shot, const Vec4& p) { spell_set_target_point(*shot, p); }
/// A unit's body centre: its position with y raised by its height x 2.0 (1.12 units).
Vec4 spell_body_centre(const Unit* unit);
inline Vec4 spell_body_centre(const Unit& unit) { return spell_body_centre(&unit); }

/// An object's (a point's) x, y, z as a camera point (Camera::Vec3).
inline std::array<std::int32_t, 3> spell_xyz(const BObj& object) { return {object.x, object.y, object.z}; }
inline std::array<std::int32_t, 3> spell_xyz(const BObj* object) { return spell_xyz(*object); }
inline std::array<std::int32_t, 3> spell_xyz(const Vec4& p) { return {p[0], p[1], p[2]}; }

/// True while the battle is paused or hit-paused (kFlagPaused | kFlagFrozen): effects hold still.
bool spell_battle_held();
/// True while the battle is paused (kFlagPaused only).
bool spell_battle_paused();

/// One coin toss of the random generator (rng_below(2)): true on 1.
bool spell_coin();
/// The strength of the cast in the other cast slot (the clash partner); 0 when that slot is empty or holds this cast.
std::int32_t spell_partner_strength(const SpellCast* cast);

/// The point on the sphere of `radius` (whole units) around `centre` at 12-bit `elevation` and `azimuth`:
/// centre + radius x (cos e cos a, -sin e, cos e sin a), with wrapping arithmetic (w 0).
Vec4 spell_sphere_point(const Vec4& centre, std::int32_t elevation, std::int32_t azimuth, std::int32_t radius);

/// The side a unit fights on: 1 for an enemy, 0 for a member or no unit.
inline std::int32_t spell_unit_side(const Unit* unit) { return unit != nullptr && unit->is_enemy != 0 ? 1 : 0; }
/// Sets both draw scales of an object.
inline void spell_set_scales(BObj& object, std::int32_t scale) {
  object.scale_x = scale;
  object.scale_y = scale;
}
inline void spell_set_scales(BObj* object, std::int32_t scale) { spell_set_scales(*object, scale); }

/// draw_sprite mode that only measures the frame: nothing is drawn, last_frame_rect() gives its texture rectangle.
inline constexpr std::uint32_t kSpellMeasureDraw = 0x9800;
/// Sets the object's animation frame, measures it (kSpellMeasureDraw | mode_bits, e.g. the battle's pause bits)
/// and gives the frame's texture rectangle (a copy of last_frame_rect()).
FrameRect spell_measure_frame(BObj& object, std::uint16_t anim, std::uint32_t mode_bits = 0);
/// One sprite of the battle's shared effect sprites (owner: the first screen anchor); null when there is no
/// anchor or no free sprite.
Sprite* spell_shared_sprite(std::int32_t kind);

/// Status bits whose end gives a unit its control back.
inline constexpr std::uint32_t kHeldStatus = 0x08 | 0x40;
/// The texture-page word's bits of the additive semi-transparency mode.
inline constexpr std::uint32_t kSemiTransparent = 0x20;

/// An object's position with its fourth word; zero for no object.
inline Vec4 position_w_or_zero(const BObj* object) {
  return object == nullptr ? Vec4{} : Vec4{object->x, object->y, object->z, object->position_w};
}
/// A 12-bit angle (the low 12 bits).
inline std::int32_t angle12(std::int32_t a) { return a & 0xFFF; }
/// n whole units in 1.12 (wrapping).
inline std::int32_t units(std::int32_t n) { return runtime::wrap_mul(n, runtime::kFx12One); }
/// Sets the grey level of an object's tint (its first channel).
inline void set_tint_level(BObj& object, std::int32_t level) { object.tint[0] = static_cast<std::uint8_t>(level); }

}  // namespace kv::game::battle
