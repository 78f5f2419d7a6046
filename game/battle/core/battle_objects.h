// The battle object class tree: every object that lives in a battle and works once per frame derives from
// Task. The virtual operations are numbered slots in a fixed order shared by every subclass; later behaviour
// (party members, enemy kinds, spells, effects, windows) derives from these classes and overrides slots.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>

#include "runtime/base/fixed_units.h"

namespace kv::game::battle {

struct DrawList;
struct MemberStats;
struct SpriteSet;
struct TexCacheRecord;
struct TexCoords;
struct FrameImage;
class Sprite;
class Afterimage;
class RibbonTrail;

/// The combatants' 96-byte stats record, read in place (party: a record of handoff block 3; enemies: a table
/// of 8 in the battle). Little-endian console bytes; the accessors read and write by byte offset.
struct UnitStats {
  std::array<std::uint8_t, 96> bytes{};

  /// The unsigned byte at off (0 when off is past the record).
  [[nodiscard]] std::uint8_t u8(std::size_t off) const;
  /// The signed 16-bit value at off (0 when it does not fit in the record).
  [[nodiscard]] std::int16_t s16(std::size_t off) const;
  /// The signed 32-bit value at off (0 when it does not fit in the record).
  [[nodiscard]] std::int32_t s32(std::size_t off) const;
  /// Writes the byte at off (nothing when off is past the record).
  void set_u8(std::size_t off, std::uint8_t v);
  /// Writes the 16-bit value at off (nothing when it does not fit).
  void set_s16(std::size_t off, std::int16_t v);
  /// Writes the 32-bit value at off (nothing when it does not fit).
  void set_s32(std::size_t off, std::int32_t v);
};
static_assert(sizeof(UnitStats) == 96);

/// UnitStats byte offsets used by the base classes.
inline constexpr std::size_t kStatsStatus = 2;  // bit 0 knocked out, bits 1, 2 status conditions
inline constexpr std::size_t kStatsMp = 36;     // i16 current MP

/// A position or corner vector: x, y, z and a fourth word copied with it.
using Vec4 = std::array<std::int32_t, 4>;

// ---- slot 0..2 ----

/// Abstract base of every object run by the task table. Holds no data.
class Task {
 public:
  Task() = default;
  Task& operator=(const Task&) = delete;
  /// Slots 0 and 1: destructor and deleting destructor.
  virtual ~Task() = default;
  /// Slot 2: per-frame work, called once per frame by the task table for a registered task.
  virtual void update() = 0;

  /// Set by a default (empty) slot-2 body the first time it runs: the task table skips the task from then on,
  /// so a task that only inherits the empty body costs nothing per frame.
  std::uint8_t idle_update = 0;

 protected:
  /// Member copies exist only for the enemy kinds that copy themselves (the split copy, enemy_split.h); the
  /// copy is registered nowhere until its maker registers it.
  Task(const Task&) = default;
};

/// Positioned, animated, drawable object. A plain BObj does nothing per frame (used as a fixed anchor).
class BObj : public Task {
 public:
  /// All fields zero except frame = 0xFF and scale_x = scale_y = 4096.
  BObj() = default;
  /// Detaches the object from the battle sound effects (se_forget_object) first.
  ~BObj() override;
  /// Slot 2: empty; marks the task idle so that the task table no longer calls it.
  void update() override { idle_update = 1; }
  /// Slot 3: a corner vector picked by selector. A plain BObj has no boxes: a shared scratch vector whose
  /// contents have no meaning (check box_valid first).
  virtual Vec4* hit_box(std::uint32_t selector);

  // Sprite drawing and position operations (bodies in sprite_draw.cpp).
  /// Steps the animation and draws the current frame; mode bits 0-7 non-zero: do not advance time, bits 8-15
  /// 0x98: measure only (last_frame_rect). The frame index, or -1 once loop_limit is reached.
  std::int16_t draw_sprite(std::uint32_t mode);
  /// screen_x, screen_y, depth, lift, screen_dx, screen_dy from the position, facing and this frame's view.
  void project();
  /// Floor shadow over x_min..x_max, z_min..z_max (world units relative to the object); 1 when drawn.
  std::int32_t draw_shadow(std::int32_t x_min, std::int32_t x_max, std::int32_t z_min, std::int32_t z_max,
                           std::uint32_t colour);
  /// Places on-demand image `entry` of `row` in the texture cache; false when it cannot be placed.
  bool load_frame_texture(int row, int entry, TexCoords& out);
  /// The image of `entry` of `row` (coordinates, offsets, page, palette); false when it cannot be placed.
  bool frame_rect(int row, int entry, FrameImage& out);
  /// Draws the 28-byte part of the 8-byte cell; false when its image cannot be placed.
  bool emit_frame_quads(const std::uint8_t* part, const std::uint8_t* cell, std::int32_t cos, std::int32_t sin,
                        bool mirror_h, bool mirror_v, std::int32_t ot_entry);
  /// frame 0xFF, reverse, anim_word, frame_timer, frame_ticks, loops, loop_limit, box_valid, depth_bias and
  /// hit_landed 0; anim stays.
  void reset_animation();
  /// Projects and draws the current frame with the battle's pause flags, then a floor shadow of half extent
  /// k x |frame width| shrunk by the height above the floor (at least 16); the frame result (shot_pool.cpp).
  std::int16_t draw_with_floor_shadow(std::int32_t k, std::uint32_t shadow);
  /// Clears the in-use marks of the texture-cache record (if any).
  void invalidate_frame_cache();
  /// Empties the texture-cache record (if any): cursor to the origin, marks, row height, index, keys.
  void reset_texture_entry();
  /// The child (when not null) takes this object's sprite_set and tex_cache, with shared_cache = 1.
  void share_sprite_set(BObj* child) const;
  /// Stage floor height (1.12) under the object's x and z.
  [[nodiscard]] runtime::Fx12 floor_below() const;
  /// Each coordinate += the vector's component x the frame ticks.
  void move_by(const std::array<std::int32_t, 3>& v);
  /// |dx|, |dy| and |dz| to the point each less than r whole world units.
  [[nodiscard]] bool near_point(const Vec4& point, runtime::Whole r) const;
  /// Position outside the stage area of the stage globals.
  [[nodiscard]] bool outside_stage() const;
  /// Sum of the durations (0 counts as 1) of frames from..to-1 of the current sequence; 0 when from >= to.
  [[nodiscard]] std::int32_t anim_duration(std::int32_t from, std::int32_t to) const;
  /// A rising pool sprite of kind 46 + n above the object (sprite pool); null when no slot is free.
  Sprite* spawn_rising_sprite(std::int32_t n);
  /// Measures the current frame (draw_sprite 0x9800 plus the battle flags); -1 at the animation's end, else
  /// draws the frame's texture over an n x n mesh from this + from to this + to (flags bits 0-2 pick corner
  /// B's axes from `to`) and returns the measuring draw's result (body in unit_draw.cpp).
  std::int32_t draw_frame_span(const Vec4& from, const Vec4& to, std::uint32_t flags, std::int32_t n);

  std::int32_t x = 0, y = 0, z = 0;
  std::int32_t position_w = 0;  // fourth word of the position vector, copied with it
  std::array<std::int32_t, 3> facing{};
  std::array<std::int32_t, 3> velocity{};
  std::int32_t extra_word = 0;  // sprites keep their first orbit speed here
  std::int16_t screen_x = 0, screen_y = 0;
  std::int16_t screen_dx = 0, screen_dy = 0;
  std::int32_t lift = 0;
  std::int16_t frame_left = 0, frame_right = 0;
  std::uint16_t depth = 0;
  std::uint16_t anim_word = 0;  // cleared with the animation state; copied by effects that clone a look
  std::uint16_t anim = 0;
  std::int16_t frame_timer = 0;
  std::int16_t frame_ticks = 0;
  std::int16_t half_width = 0;
  std::int16_t height = 0;
  std::int16_t half_depth = 0;
  std::int16_t angle = 0;
  std::uint8_t palette_match = 0;
  SpriteSet* sprite_set = nullptr;
  std::uint8_t reverse = 0;
  std::uint8_t frame = 0xFF;
  std::uint8_t blend = 0;
  std::uint8_t tint_kind = 0;
  std::array<std::uint8_t, 3> tint{};
  std::uint8_t loops = 0;
  std::uint8_t loop_limit = 0;
  std::uint8_t draw_flags = 0;
  std::uint8_t box_valid = 0;
  std::uint8_t trail_sprite = 0;  // kind-22 shots: trail palette bits 0-6, pierce bit 7; units: floor contact
  std::uint8_t ground_state = 0;
  std::int8_t depth_bias = 0;
  std::uint8_t hit_landed = 0;
  std::uint8_t palette_override = 0;
  std::uint8_t shared_cache = 0;
  TexCacheRecord* tex_cache = nullptr;
  std::int32_t scale_x = 4096, scale_y = 4096;
  std::int32_t draw_scale_x = 0, draw_scale_y = 0;
  DrawList* draw_list = nullptr;
};

/// Hit-box selector bits of slot 3.
inline constexpr std::uint32_t kBoxOdd = 0x1;      // box 1 or 3 over box 0 or 2
inline constexpr std::uint32_t kBoxAttack = 0x10;  // boxes 2-3 (attack) over 0-1 (body)
inline constexpr std::uint32_t kBoxMax = 0x100;    // the maximum corner over the minimum corner

/// A BObj with four hit boxes (0, 1 body; 2, 3 attack), each a minimum and a maximum corner.
class Collider : public BObj {
 public:
  Collider() = default;
  ~Collider() override = default;
  /// Slot 3: the collider's own box corner for the selector (bits 0x1, 0x10, 0x100; other bits ignored).
  Vec4* hit_box(std::uint32_t selector) override;
  /// Whether moving by delta (x, y, z) would collide (kMove* flags of unit_base.h); does not move. The first
  /// unit in the way, stage_wall() for stage edges and obstacle volumes, or null.
  class Unit* test_move(const std::array<std::int32_t, 3>& delta, std::uint32_t flags);
  /// Hit box 2 = x +- a, y +- b, z +- c world units around the position; marks box 2 valid.
  void set_box_around(std::int32_t a, std::int32_t b, std::int32_t c);
  /// The units (party when `party` is non-zero, else enemies; out ones skipped) whose live body boxes overlap
  /// a live attack box, each once, with the hit points; the count (room for 4 party / 8 enemy entries).
  std::int32_t overlap_units(class Unit** targets, Vec4* points, std::int32_t party);
  /// Fixed-power hits for owner (not null) on units[0..count) (hits.cpp): owner bonuses, the targets' abilities
  /// (MP gain, healing, reflection, cover, barrier), popups and HP or MP; a cover replaces the entry of units;
  /// points are read only when spark is set. 1 when a unit came away unhurt by an evade or a nullification,
  /// else 0; a non-zero sound plays following units[0] (none when units is null).
  std::int32_t resolve_hits(class Unit* owner, std::int32_t count, class Unit** units, const Vec4* points,
                            std::int32_t power, std::int32_t sound, std::uint16_t attr, bool spark, std::int32_t push);
  /// Overlap test against the party (side != 0) or the enemies; 0 when none, else hit flag 1 and
  /// resolve_hits + 1.
  std::int32_t hit_and_resolve(class Unit* owner, std::int32_t power, std::int32_t side, std::int32_t sound,
                               std::uint16_t attr, bool spark, std::int32_t push);
  /// Box k (0..3) corner c (0 minimum, 1 maximum).
  std::array<std::array<Vec4, 2>, 4> boxes{};
};

/// A combatant: stats record, action state, target.
class Unit : public Collider {
 public:
  /// Collider and Unit fields zero, active = 1, shadow_scale = shadow_size = 256.
  Unit() = default;
  ~Unit() override = default;
  /// Slot 2: empty; marks the task idle so that the task table no longer calls it.
  void update() override { idle_update = 1; }
  /// Slot 4: MP not 0, not out, cooldown 0, timed_status bits 1 and 2 clear, state neither 14 nor 15.
  virtual bool can_act_for_spell();
  /// Slot 5: called by the unit update before the action step; empty.
  virtual void pre_action_hook() {}
  /// Slot 6: applies a pending state change or knock-back (body with the damage code).
  virtual std::int32_t apply_hit_reaction();
  /// Slot 7: speed to reach a point of the given height in n whole ticks (body with the movement helpers).
  virtual std::int32_t reach_speed(runtime::Whole n, const Vec4* point);
  /// Slot 8: knock-out flight and fade (body with the damage code).
  virtual void knockout_step();
  /// Slot 9: byte n of the unit's battle data; 0.
  virtual std::int32_t data_byte(std::int32_t /*n*/) { return 0; }
  /// Slot 10: per-frame status effects (body with the status step).
  virtual void status_step();
  /// Slot 11: ends the current action; empty.
  virtual void finish_action() {}
  /// Slot 12: starts the next action; empty.
  virtual void begin_action() {}
  /// Slot 13: whether an incoming hit of this kind and chance is evaded (body with the damage code).
  virtual bool evade_roll(std::int32_t kind, std::int32_t chance);
  /// Slot 14: true when any of bits is set in flag word `word` (0..3); false.
  virtual bool flag_test(std::int32_t /*word*/, std::uint32_t /*bits*/) { return false; }
  /// Slot 15: stores one of three 16-bit parameters (kind 1..3); empty.
  virtual void set_param(std::int32_t /*kind*/, std::int32_t /*value*/) {}
  /// Slot 16: 1 or 2 makes the matching instant-kill abilities kill outright; 0.
  virtual std::int32_t kill_class() { return 0; }
  /// Slot 17: with the given percent chance an ability triggers; empty.
  virtual void ability_proc(std::int32_t /*id*/, std::int32_t /*word*/, std::uint32_t /*bits*/,
                            std::int32_t /*percent*/) {}
  /// Slot 18: clears bits in flag word 0..3; empty.
  virtual void clear_flags(std::int32_t /*word*/, std::uint32_t /*bits*/) {}
  /// Slot 19: sets bits in flag word 0..3; empty.
  virtual void set_flags(std::int32_t /*word*/, std::uint32_t /*bits*/) {}
  /// Slot 20: called when an out-of-action status is cured; empty.
  virtual void on_revive() {}

  /// The afterimage and the extra effect task get their stop mark, the ribbon trail its back reference cleared
  /// and its stop mark; all three are forgotten (party_helpers.cpp).
  void stop_effects();

  /// Collider::test_move with velocity x the frame ticks.
  Unit* test_velocity_move(const std::array<std::int32_t, 3>& velocity, std::uint32_t flags);
  /// One vertical step of falling or hovering; the height above the floor divided by 32,768.
  std::int32_t fall_step();
  /// BObj::project with the hit shake and the ground offset applied for this projection only.
  void project_shaken();
  /// The unit's floor shadow, shrunk by the height h (the result of fall_step).
  void draw_shadow(std::int32_t h);
  using BObj::draw_shadow;  // the five-argument form stays reachable on units
  /// cooldown and untouchable minus the frame ticks, unless the battle flags are non-zero: untouchable not below 0,
  /// a running cooldown not below 1 (the member's control step ends it).
  void count_down_timers();
  /// Shows the value (negative: a heal) in a rising popup above the unit.
  void show_popup(std::int32_t value, std::int32_t drift, std::int32_t mp);
  /// Subtracts the amount from the unit's HP (negative heals) with the knock-out rules (body in damage.cpp).
  void change_hp(std::int32_t amount);
  /// The status effects every combatant shares (marks, damage over time, stats in force, speed); the body of
  /// slot 10 for Unit and the first step of the party's slot 10 (body in member_status.cpp).
  void update_status();
  /// MP = clamp(MP - amount, 0, max MP) on 16-bit values (negative restores).
  void change_mp(std::int32_t amount);
  /// The body of slot 6 without the virtual call: 0 nothing pending, 1 applied, 20 an immovable unit shakes.
  std::int32_t apply_hit_reaction_direct();
  /// The body of slot 13 without the virtual call: true when a status effect gets through.
  bool evade_roll_direct(std::int32_t which, std::int32_t chance);
  /// One frame of the knock-back slide (states 3 and 4); true when it is over.
  bool knockback_step();
  /// Cancels a pending spell-data request (not while untouchable) and clears the request byte.
  void cancel_spell_request();
  /// The point to walk to when one can be reached in a straight move (body in movement.cpp).
  bool next_move_point(Vec4& out);
  /// Chooses the approach point, turns toward it and resets the walking state; the new heading.
  std::int32_t head_for_destination();
  /// One frame of walking: 0 walking on, 1 arrived, 2 no target / out / not near, 3 next to the target.
  std::int32_t walk_to_target(std::int32_t move);
  /// Whether the unit is close enough to object or can reach an approach point in a straight line.
  bool approach(Unit* object, std::int32_t try_direct);
  /// Up to 10 random points within radius whole units (x, z) at least minimum (a 1.12 distance) from the unit
  /// with a free straight step; the last one tried is left in `destination`. 0 when one was found, 1 when not
  /// (enemy_base.cpp).
  std::int32_t random_point_near(runtime::Whole radius, runtime::Fx12 minimum);
  /// State 1, action 1, then the approach (slot 32 of enemies) (enemy_base.cpp).
  void start_approach();
  /// When random_point_near(512, 0) finds a point: state 1, action 0, walk to it (enemy_base.cpp).
  void wander();
  /// A step of 64.0 aside from `other` (x away, x the other way, z, then -z): state 2 with the step as velocity,
  /// jump countdown 18 and the destination; 1, 2, 3, or 0 when every side is blocked (member_control.cpp).
  std::int32_t sidestep(Unit* other);
  /// x (1.12) moved d whole units in the direction the unit faces (back when facing x is negative) (unit_draw.cpp).
  [[nodiscard]] runtime::Fx12 x_ahead(runtime::Whole d) const;
  // ---- Spell charging and casting (spells/spell_charge.cpp, spells/spell_clash.cpp) ----
  /// Starts charging `spell`: the charge delay with its shortenings, the data request, state 14, action 6.
  void begin_spell_charge();
  /// Queues `spell` in the spell-data cache with the countdown when its data byte is 1.
  void request_spell_data(std::int32_t countdown);
  /// The shared core of the cast waits (state 15): 1 when the charge is over (cast made or fight over), else 0.
  std::int32_t spell_cast_step();
  /// The charge aura, the sparks and the release burst, by `cast_counter` and `spark_timer`.
  void spell_charge_effects();
  /// The casting unit furthest past its release that clashes with this one (both `combo` set), or null.
  Unit* find_clash_partner();

  std::array<const std::uint8_t*, 4> own_sprite_data{};  // animation, first image, first layout, sequences
  std::uint32_t own_palette = 0;
  std::uint32_t timed_status = 0;
  std::uint8_t launched = 0;
  std::uint8_t hovering = 0;
  std::uint8_t is_enemy = 0;
  std::uint8_t state = 0;
  std::uint8_t slot = 0;
  std::uint8_t record_byte_57 = 0;  // enemies: byte 57 of the enemy record
  std::uint8_t pending_knockback = 0;
  std::uint8_t pending_state = 0;
  std::uint8_t overlap_check = 0;
  std::uint8_t action = 0;
  std::array<std::uint8_t, 3> action_bytes{};
  std::uint8_t spell = 0;
  std::int16_t spell_charge = 0;  // ticks until a charged spell is cast (set when the charge begins)
  std::uint8_t removed = 0;
  std::uint8_t inflict_bits = 0;
  std::uint8_t inflict_chance = 0;
  std::uint8_t camera_follow = 0;
  std::int16_t brightness = 256;  // light level the spell shots give the unit's sprite (256 normal)
  std::uint8_t mp_damage = 0;
  std::uint8_t active = 1;
  std::uint8_t spread_hit = 0;
  std::uint16_t action_value = 0;  // enemies: the enemy record value at 34 times 4
  std::uint16_t hit_stop = 0;  // the animation hold (draw-mode word) passed to the draw; a guarded blow sets it
  std::int16_t hold_timer = 0;  // set on a unit that an enemy carries or has caught; not an animation hold
  std::array<std::uint16_t, 2> status_values{};
  std::int16_t shake_amp = 0, shake_time = 0;
  std::int16_t shadow_scale = 256;
  std::int16_t cooldown = 0;
  std::int16_t shadow_size = 256;
  std::int16_t immovable = 0;
  std::array<std::int16_t, 3> hit_se{};
  std::int16_t hover_amp = 0;
  std::int16_t look_ahead = 0;
  std::int16_t untouchable = 0;
  std::int16_t knockback_ticks = 0;
  std::int32_t hover_height = 0;
  std::int32_t speed = 0, base_speed = 0;
  std::int32_t state_timer = 0, knockout_timer = 0, knockout_mode = 0;
  std::int32_t last_damage = 0;
  Vec4 knockout_point{};
  std::array<std::int32_t, 3> home{};
  Vec4 push{};
  Unit* target = nullptr;
  Unit* last_attacker = nullptr;
  std::int32_t attack_count = 0;  // the attack counter: shots of its own still out
  std::array<std::int32_t, 8> behaviour_state{};  // further state of the behaviour code
  UnitStats* stats = nullptr;
  // Walking state (movement.cpp).
  std::int16_t heading = 0;         // 12-bit
  std::int16_t turn_remainder = 0;  // detour angle added to the heading
  std::int32_t walk_ticks = 0;
  std::int32_t walk_distance = 0;
  std::uint8_t fixed_destination = 0;  // 1 = walk to `destination`, 0 = walk to the target
  std::uint8_t approach_side = 0;      // 0 near, 1 far not fixed yet, 2 left of the target, 3 right of it
  std::uint8_t direct_approach = 0;    // the walk goes straight at the target
  std::uint8_t stopped_at_edge = 0;
  std::int16_t keep_distance = 0;      // whole units
  Vec4 destination{};
  // Status state (member_status.cpp).
  std::array<Sprite*, 2> status_marks{};  // the two marks shown with status bit 0x02
  std::int32_t status_damage_timer = 0;   // ticks of status bit 0x08 since its last hit
  std::int32_t timed_damage_timer = 0;    // ticks of timed_status bit 0x10 since its last hit
  // Hit state (damage.cpp).
  std::uint16_t miss_recoil = 0;  // hit-stop length after a miss
  // Orders and blocking, shared by members and enemies (member_control.cpp, enemy_base.cpp).
  std::uint8_t order = 0;            // 0 none, 1 move, 2 or 3 killer move of order slot 0 or 1, 4 spell
  std::uint8_t retreat = 0;          // set while the unit backs away from its target
  std::uint8_t blocked_by_unit = 0;  // the blocked flag
  std::int16_t blocked_ticks = 0;    // the blocked counter
  std::int16_t base_keep_distance = 0;
  std::int32_t jump_countdown = 0;
  // Effect tasks of the running move (effect_tasks.h); each clears its pointer here when it ends.
  Afterimage* afterimage = nullptr;
  Afterimage* ghost = nullptr;  // the extra effect task (an afterimage-kind task with a stop mark)
  RibbonTrail* ribbon = nullptr;
  // Spell charging (spells/spell_charge.cpp): `spell_charge` is the charge delay, `cooldown` the recovery time.
  std::int32_t cast_counter = 0;  // ticks since the cast began; -1 at the release, then counting down
  std::int32_t spark_timer = 0;   // ticks until the next charge spark
  std::uint16_t combo = 0;        // clash role 0..4 (spells/spell_clash.h)
  std::uint8_t presenting = 0;    // set when the camera turned to the unit's cast
  // Lasting item states (commands/item_use.cpp).
  std::uint8_t timed_state = 0;        // bits 0x01, 0x02, 0x04 of the timed item states
  std::uint8_t timed_state_count = 0;  // their remaining count
  std::uint16_t stop_timer = 0;        // ticks the unit is held still
  std::uint8_t down_marker = 0;        // set while the unit lies knocked out
};

/// An enemy combatant; one subclass per recognised enemy kind.
/// The animation hold an enemy's action passes to its draw: the draw-mode word of the action slot (`hit_stop`),
/// or a constant written out as a hold; none by default. It is made from that 16-bit word as it is, or explicitly,
/// so a count of ticks (the hit shake's `shake_time`, an i16) or the result of any arithmetic is not taken for a
/// hold by mistake.
class AnimHold {
 public:
  constexpr AnimHold() = default;
  constexpr explicit AnimHold(std::int32_t value) : value_(value) {}
  template <typename Word>
    requires std::same_as<Word, std::uint16_t>
  constexpr AnimHold(Word word) : value_(word) {}  // NOLINT(google-explicit-constructor): the slot's word is a hold
  [[nodiscard]] constexpr std::int32_t value() const { return value_; }

 private:
  std::int32_t value_ = 0;
};

class EnemyUnit : public Unit {
 public:
  /// As Unit, plus is_enemy = 1 and hit_se = 74, 72, 79.
  EnemyUnit();
  ~EnemyUnit() override = default;
  /// Slot 2: the enemy update (with the unit base operations).
  void update() override;
  /// Slot 6: the enemy's hit reaction step.
  std::int32_t apply_hit_reaction() override;
  /// Slot 11: casts the chosen spell (reported as not ported until the spell code lands), then a cooldown
  /// of 60 ticks and slot 12.
  void finish_action() override;
  /// Slot 12: starts the next action.
  void begin_action() override;
  /// Slot 13: no evasion of physical attacks (kind 0) when no_evade is set, else the base roll.
  bool evade_roll(std::int32_t kind, std::int32_t chance) override;
  /// Slot 16: the kill class (enemy record byte 74).
  std::int32_t kill_class() override { return kill_class_byte; }
  /// Slot 21: animation step and drawing; a non-zero hold keeps the animation still. The frame index, -1 when
  /// a limited animation has ended. The action bodies pass the animation hold (`hit_stop`, which a guarded
  /// attack sets), never the hit shake.
  virtual std::int32_t draw(AnimHold hold = AnimHold{});
  /// Slot 22: walking.
  virtual void walk();
  /// Slot 23: hit reaction.
  virtual void hit_reaction();
  /// Slot 24: death fade.
  virtual void death_fade();
  /// Slot 25: chooses the target.
  virtual void choose_target();
  /// Slot 26: attack.
  virtual void attack();
  /// Slots 27-30: attacks 2 to 5.
  virtual void attack_2();
  virtual void attack_3();
  virtual void attack_4();
  virtual void attack_5();
  /// Slot 31: per-kind frame hook, run every frame outside states 5 and 6 after slot 10; non-zero when the
  /// override did (and drew) the whole frame itself, which ends it; 0 in the base.
  virtual std::int32_t frame_hook() { return 0; }
  /// Slot 32: approach the target.
  virtual void approach_target();
  /// Slot 33: told the action kind when an action starts; empty.
  virtual void on_begin_action(std::int32_t /*kind*/) {}
  /// Slot 34: waiting for a cast (state 15; spells/spell_charge.cpp).
  virtual void cast_wait();
  /// Picks one of `spell_slots` and a target and sets command (order) 4 (spells/spell_charge.cpp).
  void choose_spell();
  /// The per-frame work every enemy kind shares (run by slot 2 after the tint and overlap steps).
  void common_update();
  /// The base AI: at most one branch every 8 ticks (enemy_base.cpp).
  void think();
  /// The attack body without setting an animation: slot 21; at its end action 0 and slot 12 (answer 0); else
  /// the contact hits: 1 + apply_damage's answer when any party unit was hit, else 0.
  std::int32_t play_action_to_end();
  /// The nearest party slot in action (those not passing flag test (3, 0x04) first), -1 when none.
  std::int32_t nearest_party_unit();
  /// A random party unit in action (up to 200 draws), else party slot (nearest_party_unit AND 3).
  Unit* random_party_target();
  /// Slot 25 for each party unit in action nearer than the sight range.
  void target_in_sight();
  /// 0 under unit status bit 0x80 or outside the fight state; 1 in the air (no draw); else try_attack_nearest
  /// (common_enemies.cpp).
  std::int32_t try_attack(std::int32_t reach, std::int32_t chance, std::int32_t kind, std::int32_t approach_reach);
  /// Within reach x 4096 of the nearest party member draws r1 (at least chance: 0), then r2 (at least 25000: 0);
  /// then target, approach reach, state 1, action kind, slot 32, counter B = 0 and 1 (common_enemies.cpp).
  std::int32_t try_attack_nearest(std::int32_t reach, std::int32_t chance, std::int32_t kind,
                                  std::int32_t approach_reach);

  std::array<const std::uint8_t*, 7> row_layouts{};  // rows 1-7 of its sprite kind
  std::array<const std::uint8_t*, 7> row_images{};
  std::uint8_t no_evade = 0;
  std::uint8_t think_counter = 0;
  std::array<std::uint16_t, 2> record_values{};  // enemy record values at 24 and 26
  std::uint16_t sight_range = 0;
  std::int16_t hover_phase = 0;
  std::int16_t pending_voice = 0;
  std::array<std::uint8_t, 2> record_bytes{};  // enemy record bytes 55 and 56
  std::uint8_t counter_countdown = 0;
  std::uint8_t kill_class_byte = 0;
  std::uint8_t voice_choices = 0;
  std::array<std::uint8_t, 4> spell_slots{};     // enemy record bytes 60-63: spell ids, 0 = empty
  std::array<std::uint8_t, 5> ai_odds{};         // enemy record bytes 64-68, out of 1,024
  std::array<std::uint8_t, 16> kind_params_b{};  // enemy record bytes 76-91
  std::uint32_t voice_handle = 0;
  std::int32_t reward = 0;
  // Action counters B to D (A is Unit::state_timer): free counters of the enemy kinds' timing and phases;
  // begin_action clears B for a physical action and D for a spell.
  std::int32_t action_counter_b = 0;
  std::int32_t action_counter_c = 0;
  std::int32_t action_counter_d = 0;
  // Spell choice (spells/spell_charge.cpp).
  std::uint8_t forced_target_pending = 0;
  Unit* forced_target = nullptr;
  // A word the enemy's own code keeps: while it is set a member's trap does not hold the enemy still.
  std::int32_t hold_block = 0;
  std::array<std::uint8_t, 16> name{};  // the enemy's name as the scan window shows it (zero-terminated unless full)
};

/// A party-member combatant; one subclass per character. Its own slots 21-43 and overrides come with the
/// party member class.
class PartyUnit : public Unit {
 public:
  /// As Unit, plus hit_se = 74, 72, 79.
  PartyUnit();
  ~PartyUnit() override = default;
  /// screen_x in -23..351 and screen_y in 25..271 (used for enemies too).
  [[nodiscard]] static bool on_screen(const BObj* unit);
  /// The rising mark (kind 51) above the member, opening the skill notice n first when it is the controlled
  /// member; body in sprite_pool.cpp; null when no slot is free.
  Sprite* spawn_rising_mark(std::int32_t n);
  /// The damage of one hit, -9999..9999 (fixed non-zero: power is the damage); body in damage.cpp.
  static std::int32_t compute_damage(Unit* attacker, Unit* target, std::int32_t power, std::int32_t fixed,
                                     std::uint32_t elements);
  /// 0 when the target is untouchable or its 5 % dodge fires, else compute_damage.
  static std::int32_t hit_check(Unit* attacker, Unit* target, std::int32_t power, std::int32_t fixed,
                                std::uint32_t elements);
  /// True when the blow of attacker lands on target.
  static bool guard_check(Unit* attacker, Unit* target);
  /// Keeps the member's kind-1 aura shot: refreshed to 120 ticks, or a new one of 60 or 120 ticks; nothing
  /// when the member's flags forbid it (shot_pool.cpp).
  void keep_aura_shot();
  /// Hits the enemies the member's attack boxes overlap with apply_damage (angle 9999); 0 when none or the hit
  /// flag is already set, else apply_damage's answer + 1 (hits.cpp).
  std::int32_t hit_units(std::int32_t power, std::int32_t attr);
  /// An MP cost or other amount scaled by the member's flags: 0, halved or two thirds (at least 1), or as is.
  std::int32_t scale_by_flags(std::int32_t amount);
  /// The horizontal reach of a jump of n + 1 ticks onto point (at least 1); body in movement.cpp.
  std::int32_t jump_reach(std::int32_t n, const Vec4& point) const;

  // ---- Slots of Unit given party bodies (party_unit.cpp, member_status.cpp, member_control.cpp) ----
  /// Slot 2: removal clean-up, or the talk, pass-through, tint, control (slot 23) and timer steps.
  void update() override;
  /// Slot 6: the throw-off reactions of a knock-back of kind 2, then Unit::apply_hit_reaction_direct.
  std::int32_t apply_hit_reaction() override;
  /// Slot 4: false for a caster class of 8 or below, a set `cast_locked` or flag (2, 0x80000000); else the base.
  bool can_act_for_spell() override;
  /// Slot 11: casts the charged spell with the practised power, counts the use (spells/spell_charge.cpp).
  void finish_action() override;
  /// Slot 9: skill byte n of the member record (MemberStats byte 92 + n, signed, negative gives 0) with the
  /// effect-flag answers for n = 34 and 39; 0 when the effects-enabled byte is 0 or there is no record.
  std::int32_t data_byte(std::int32_t n) override;
  /// Slot 10: Unit::update_status, then the member's own status effects during the fight.
  void status_step() override;
  /// Slot 12: starts the chosen action (body with the member control).
  void begin_action() override;
  /// Slot 14: false when `active` is 0; else whether effect_flags word (word & 3) shares a bit with bits.
  bool flag_test(std::int32_t word, std::uint32_t bits) override;
  /// Slot 15: kind 1, 2 or 3 sets effect timer 1, 2 or 3; other kinds nothing.
  void set_param(std::int32_t kind, std::int32_t value) override;
  /// Slot 17: with `percent` chance, an equipped effect of that id ends (sound 48, overlay mark).
  void ability_proc(std::int32_t id, std::int32_t word, std::uint32_t bits, std::int32_t percent) override;
  /// Slot 18: effect_flags word (word & 3) &= ~bits.
  void clear_flags(std::int32_t word, std::uint32_t bits) override;
  /// Slot 19: effect_flags word (word & 3) |= bits.
  void set_flags(std::int32_t word, std::uint32_t bits) override;
  /// Slot 20: clears `talking`.
  void on_revive() override;

  // ---- Slots 21-43 ----
  /// Slot 21: the wait pose of state 14 (body with the spell code; a stand-in until then).
  virtual void wait_pose();
  /// Slot 22: casting in state 15 (body with the spell code; a stand-in until then).
  virtual void cast();
  /// Slot 23: per-frame control (body with the member control).
  virtual void control();
  /// Slot 24: the current sprite set = main_set, then slot 25 (or its body inline).
  virtual void use_main_sprite_set();
  /// Slot 25: fills the current sprite set from the main sprite file; draw list = the scene list.
  virtual void refresh_sprite_set();
  /// Slot 26: sprite set n of the killer-move slots (body with the member control).
  virtual void use_alt_sprite_set(std::int32_t n);
  /// Slot 27: draws the member (status palettes, shadow); the frame result, -1 at the animation's end.
  virtual std::int16_t draw(std::int32_t hold);
  /// Slot 28: closing in on the target (state 1).
  virtual void close_in();
  /// Slot 29: the hop (state 2).
  virtual void jump();
  /// Slot 30: one walking step toward the destination.
  virtual void walk();
  /// Slot 31: ground attacks (states 9 and 12).
  virtual void attack();
  /// Slot 32: air attacks (states 10 and 11).
  virtual void air_move();
  /// Slot 33: knock-back (states 3 and 4).
  virtual void knockback();
  /// Slot 34: the hit pose (state 7).
  virtual void hit_pose();
  /// Slot 35: flight (state 8).
  virtual void flee();
  /// Slot 36: cost of killer-move slots s and s + 2 together; 0 in the base.
  virtual std::int32_t killer_set_cost(std::int32_t /*slot*/) { return 0; }
  /// Slot 37: cost of the killer move in slot s; 0 in the base.
  virtual std::int32_t killer_move_cost(std::int32_t /*slot*/) { return 0; }
  /// Slot 38: the member's killer-move update (killer move n); nothing in the base.
  virtual void killer_move_update(std::int32_t /*n*/) {}
  /// Slot 39: the voice when a killer move starts: slot 43 with (2 x n, argument) in the base.
  virtual void killer_voice(std::int32_t n, std::int32_t argument);
  /// Slot 40: the class's own choice of killer-move set; -1 (none) in the base.
  virtual std::int32_t pick_killer_set() { return -1; }
  /// Slot 41: the camera on the controlled member (body with the member control).
  virtual void camera_follow_member();
  /// Slot 42: the voice after a spell the member has cast; nothing in the base.
  virtual void spell_voice(std::int32_t /*argument*/) {}
  /// Slot 43: voice line n from the voice bank of the member's party slot, when the driver has it loaded.
  virtual void voice(std::int32_t line, std::int32_t argument);

  // ---- Helpers of the state slots ----
  /// One frame of the entry fade at battle start (called by the control slot).
  void entry_step();
  /// The ground attack's animation step: slot 24, animation state + 2, draw, repeat and attack-phase rules.
  void play_state_animation();
  /// Hits the enemies the member's attack boxes overlap (critical draw, apply_damage, throw event).
  void contact_hits();
  /// The contact hits of one step with the given push angle (no critical draw; the air attacks).
  void contact_hits_with(std::int32_t push_angle);
  /// Restores max HP and MP from saved pair n (0 or 1) and caps HP and MP at them.
  void restore_saved_pair(int n);

  // ---- Helpers shared by the member classes and player control (party_helpers.cpp) ----
  /// One frame of the landing after a push under gravity g: 0 in the air or nothing to do, 1 blocked, 2 landed.
  std::int32_t land_step(std::int32_t g);
  /// Breaks off the current action unless its animation runs on during the fight; 1 when broken off. The
  /// member is drawn (slot 27, mode 0) either way.
  std::int32_t interrupt_action();
  /// Level of use counter n & 3: counter / step, at most the record's maximum; 0 without a record or step.
  std::int32_t counter_level(std::int32_t n);
  /// With the member's camera mark set and the camera following it: the camera follows the member and its
  /// target at a distance of flat distance / (k x 4096) + 40.
  void camera_follow_target(std::int32_t k);
  /// For the controlled member without a camera mark and no other camera subject: camera mode 15 on it.
  void camera_follow_15();
  /// The member takes a shot of its move (party_classes.cpp): owner = this, depth bias 1, aux = value (low 16
  /// bits), target = the member's target, then the member shares its sprite set with it; nothing for null.
  void take_shot(class Shot* shot, std::int32_t value);
  /// For the controlled member with a camera mark and a target in action (move_helpers.cpp): the camera's
  /// follow data becomes the target, then camera request 7 on this member with value; else nothing.
  void camera_point_at_target(std::int16_t value);

  // ---- Helpers of the control slot (member_control.cpp) ----
  /// Cancels the pending spell request, in-action flag 0, state 0, camera release, reset animation, anim 0,
  /// slot 27 with 0.
  void idle_reset();
  /// The decision of an idle member: flight, the order byte, the closing pose, the blocked hop, the tactics.
  void idle_decision();
  /// Camera mode 7 (camera_follow 1) or 15 (camera_follow 2) requested for 60 frames; camera_follow 0.
  void camera_release();
  /// The action counter (MemberStats byte 10) -= n, not below 0; nothing without a member record.
  void lower_action_counter(std::int32_t n);
  /// depth_bias 1 and voice 10, 11, 12 or 13 by up to three draws (slot 43).
  void random_voice();
  /// The member's AI choice: a confused walk, nothing for the hand-driven member, else the tactics.
  void run_tactics();
  /// Starts backing away from the target (rising mark 35); 1 when it started.
  std::int32_t try_retreat();
  /// Ends the member's talk once its line has stopped playing (battle_talk.cpp).
  void talk_end_check();
  /// The outburst of a friend when this member has been knocked out (battle_talk.cpp).
  void ally_talk();

  // ---- Fields, in order after the Unit fields ----
  /// Bit 0x01: built and waiting for the opening camera; 0x02: entry fade runs; 0x04: walked by hand.
  std::uint8_t member_flags = 0;
  std::uint8_t talking = 0;         // in-action flag
  std::uint8_t hop_class = 0;       // direction class 0..3 of the last hop
  std::uint8_t hop_active = 0;      // hop in progress
  std::uint8_t alt_toggle = 0;      // alternative-move toggle of the killer moves
  std::uint8_t weapon_variant = 0;  // field 42 of the weapon's item record
  std::uint8_t flee_line_done = 0;  // the flee line was started during this flight
  std::uint8_t guard = 0;
  std::uint8_t attack_phase = 0;
  std::uint8_t knockback_ticks = 0;  // ticks since the knock-back began (the member's own counter)
  std::uint8_t evasion_bonus = 0;    // added to the evasion in force by every status step
  std::int16_t refresh_timer = 0;    // while non-zero the texture-cache record is reset every frame
  std::int32_t fury_timer = 0;
  std::int32_t approach_memory = 0;  // distance to the target remembered by the close-in slot
  std::int32_t action_count = 0;     // ground attacks and killer moves started
  std::int16_t flee_timer = 0;
  std::int16_t far_flag = 0;
  std::int16_t move_index = 0;  // killer-move index 0..3
  std::int16_t last_hit_hp = 0;
  std::int16_t pose_voice = 0;  // voice entry of the victory line, said when the member takes its pose (0 = none)
  std::int16_t tick_acc_300 = 0;
  std::int16_t tick_acc_600 = 0;
  std::int16_t mp_drain_acc = 0;
  Sprite* attached_sprite = nullptr;  // danger mark
  std::int32_t item_bonus = 0;        // sum of item field 10 over the equipment, at most 999,999
  std::int16_t second_clut = 0;
  std::int16_t guard_timer = 0;
  std::int32_t lift_height = -491520;  // -120.0
  std::int32_t talk_handle = 0;
  std::int32_t reach_height = 0;
  SpriteSet* main_set = nullptr;
  std::array<SpriteSet*, 4> move_sets{};
  /// Sections 3, 2, 1 and 0 of the killer-move files, each as four entries (killer-move slots 0..3).
  std::array<std::span<const std::uint8_t>, 16> move_section{};
  std::array<std::int16_t, 4> move_clut{};
  std::array<std::array<std::int16_t, 2>, 4> move_distances{};  // near and far approach distance per slot
  std::array<std::int16_t, 4> move_proficiency{};
  std::array<std::array<std::span<const std::uint8_t>, 4>, 4> move_extra{};   // header words 10..13 per slot
  std::array<std::array<std::span<const std::uint8_t>, 2>, 4> move_params{};  // file offsets 16 and 24
  std::array<std::span<const std::uint8_t>, 4> move_growth{};                 // file offset 32
  std::array<std::int16_t, 2> air_frames{};
  std::array<std::int16_t, 2> hp_steps{};  // saved max HP of the stacked equipment effects
  std::array<std::int16_t, 2> mp_steps{};  // saved max MP
  std::array<std::int16_t, 3> effect_timers{};
  std::array<std::uint32_t, 4> effect_flags{};
  MemberStats* member = nullptr;
  /// Sections 5, 4, 7 and 6 of the member's sprite file (sections 0..3 are own_sprite_data).
  std::array<std::span<const std::uint8_t>, 4> image_sections{};
  /// The unpacked main sprite file, so the section pointers of own_sprite_data can be read with their bounds.
  std::span<const std::uint8_t> sprite_file{};
  // State of the state slots.
  std::uint8_t repeat_count = 0;  // attack repeats of the current action
  // Work words of a running killer move (phase, countdown, counter); begin_action clears them as a move starts.
  std::int32_t move_phase = 0;
  std::int32_t move_timer = 0;
  std::int32_t move_clock = 0;
  // Spell choice of the tactics AI (party_tactics.cpp): the support family claimed on the target, the ticks
  // until that claim ends (120 after a cast) and the ticks before another spell may be chosen (60 after a cast).
  std::uint8_t claim = 0;
  std::int16_t claim_timer = 0;
  std::int16_t busy_timer = 0;
  // Set by the party builder for a member built in its alternative form; character 7's moves test it.
  std::uint8_t alt_form = 0;
  // Spell casting (spells/spell_charge.cpp).
  std::uint8_t cast_locked = 0;       // non-zero forbids casting
  std::int16_t after_cast_time = 0;   // 120 after a cast
};

/// A pooled effect and attachment object (the pool and its bodies: sprite_pool.h).
class Sprite : public BObj {
 public:
  Sprite() = default;
  ~Sprite() override = default;
  /// Slot 2: the sprite's per-frame step: freeze test, follow or orbit, draw, fade, spin, motion, scale.
  void update() override;

  // Setters; all but set_shadow and set_motion do nothing for a null sprite.
  /// Tint mode 2 at level, fade_step = step, fade delay = delay; a negative step also sets the loop count 0.
  static void set_fade(Sprite* s, std::int32_t level, std::int32_t step, std::int32_t delay);
  /// World space, live, position (x, y, z) in 1.12.
  static void set_position(Sprite* s, runtime::Fx12 x, runtime::Fx12 y, runtime::Fx12 z);
  /// World space, live, position = the point's x, y, z.
  static void set_position_v(Sprite* s, const Vec4& point);
  /// Screen space, live, screen position (sx, sy).
  static void place_on_screen(Sprite* s, std::int32_t sx, std::int32_t sy);
  /// Screen space, live, follows data at pixel offsets (dx, dy) from its screen position.
  static void attach_data(Sprite* s, BObj* data, std::int32_t dx, std::int32_t dy);
  /// Live, follows data at the world offset (ox, oy, oz) in 1.12; draw flags unchanged.
  static void set_data_target(Sprite* s, BObj* data, runtime::Fx12 ox, runtime::Fx12 oy, runtime::Fx12 oz);
  /// World space, live, at the unit moved a whole units along its facing (mirrored when it faces -x), up b whole
  /// units and z + c (1.12); the sprite.
  static Sprite* place_at_unit(Sprite* s, const BObj* unit, runtime::Whole a, runtime::Whole b, runtime::Fx12 c);
  /// Floor shadow of half-size 2 x size whole units with the shadow parameter (the sprite must not be null).
  static void set_shadow(Sprite* s, runtime::Whole size, std::int32_t param);
  /// Orbit mode: angles, radii (whole units), angular speeds and radius growth (whole units a tick) (the sprite
  /// must not be null).
  static void set_motion(Sprite* s, std::int32_t angle1, std::int32_t angle2, runtime::Whole rx, runtime::Whole ry,
                         runtime::Whole rz, std::int32_t speed1, std::int32_t speed2, runtime::Whole growth);

  std::uint8_t* done_flag = nullptr;  // caller's byte: set to 1 at the end when it is non-zero
  std::int16_t kind = 0;              // 0 = free slot; animation played = kind - 1
  std::int16_t spin = 0;              // rotation speed (angle += spin x ticks / 2)
  BObj* data = nullptr;               // the followed object
  std::uint8_t follow = 0;
  std::uint8_t count = 0;
  std::uint8_t shadow = 0;
  std::uint8_t motion = 0;  // bit 0 live, bit 1 orbit, bit 3 bounce
  std::uint8_t pause_class = 0;
  std::uint8_t blink = 0;
  std::int8_t fade_step = 0;
  std::uint8_t screen_draw = 0;
  std::int32_t shadow_param = 0;
  std::array<std::int32_t, 3> accel{};  // acceleration, follow offset or orbit radii
  std::int32_t orbit_speed2 = 0;
  std::array<std::int32_t, 2> scale_speed{};
};

class RibbonTrail;

/// A pooled projectile and hit area (the pool, spawners and hit code: shot_pool.h, hits.h). Free exactly when
/// `kind` is 0.
class Shot : public Collider {
 public:
  Shot() = default;
  ~Shot() override = default;
  /// Slot 2: the shot's per-frame step; runs the behaviour of its kind (shot_behaviour_dispatch).
  void update() override;
  /// The stage hazard kinds' per-frame step (24-28, 30-32, 34, 35, 40, 42, 43): 1 when it handled the kind,
  /// 0 so that the shot's own update goes on.
  std::int32_t update_stage_kinds();
  /// Kinds 39 and 45 (thrown_shots.cpp): 1 when it handled the kind, else 0.
  std::int32_t update_thrown_or_blow();
  /// Reports the kind once ("battle-shot-" + kind) and releases the shot (shot_behaviours.cpp).
  void report_unknown_kind();
  /// GTE rotation = the view rotation; translation = the view-rotated position of the owner lifted 16 units,
  /// or of the shot itself without an owner (shot_behaviours.cpp).
  void project_owner();
  /// One step of the common fade (started by work1 != 0 or a battle state of 3 and up); 1 when it released
  /// the shot in this call.
  std::int32_t fade_out();
  /// Position = the unit's + (dx x 4096 mirrored by its facing, -dy x 4096, dz); facing x = the unit's.
  Shot* place_at_unit(const BObj* unit, std::int32_t dx, std::int32_t dy, std::int32_t dz);
  /// Projects and draws the current frame with a floor shadow of half extent k x |frame width|; the frame
  /// result.
  std::int16_t draw_with_shadow(std::int32_t k, std::uint32_t shadow);
  /// Hit test against the party (side != 0) or the enemies (side 0): 0 when nothing overlaps, else the hit flag
  /// is set and the answer is apply_damage's (pushed along the shot's velocity or facing x, for the owner) + 1.
  std::int32_t hit_units(std::int32_t power, std::int32_t side);
  /// Collider::resolve_hits / hit_and_resolve with the shot's own owner.
  std::int32_t resolve_hits(std::int32_t count, Unit** units, const Vec4* points, std::int32_t power,
                            std::int32_t sound, std::uint16_t attr, bool spark, std::int32_t push);
  std::int32_t hit_and_resolve(std::int32_t power, std::int32_t side, std::int32_t sound, std::uint16_t attr,
                               bool spark, std::int32_t push);
  using Collider::hit_and_resolve;
  using Collider::resolve_hits;

  std::uint16_t kind = 0;     // behaviour kind; 0 = slot free
  std::uint16_t aux = 0;      // per-kind word (attribute bits of kind 22, freeze switch, take_shot value)
  std::int16_t aux2 = 0;      // per-kind word (hit sound of kind 22, dome scale, ring angle)
  std::uint8_t run_mark = 0;  // 0xA5 lets the shot run while a cut-in holds the battle
  Unit* owner = nullptr;      // the unit for which the shot hits
  Unit* target = nullptr;     // aimed-at or followed unit
  std::int32_t param0 = 0;    // per-kind values; also one point (param0, param1, param2)
  std::int32_t param1 = 0;
  std::int32_t param2 = 0;
  RibbonTrail* trail = nullptr;  // attached ribbon trail or null
  std::int32_t trail_colour = 0;  // colour of a ribbon trail still to be attached (0 = none)
  std::int32_t work0 = 0;  // per-kind counters and values; the stage kinds use work0..work4 as a..e
  std::int32_t work1 = 0;  // also the fade counter of fade_out
  std::int32_t work2 = 0;
  std::int32_t work3 = 0;
  std::int32_t work4 = 0;
  void (*callback)(Shot*) = nullptr;  // per-frame behaviour of kinds 33 and 51
  BObj* source = nullptr;             // object whose position a kind-17 shot takes each frame
  Unit* last_hit = nullptr;           // unit last hit by a kind-2 shot
  std::array<std::int32_t, 3> offset{};  // drawing offset (kind 22, decaying; the tilting slab's x offset)
  std::int32_t offset_time = 0;          // ticks over which offset decays
  std::int32_t age = 0;                  // ticks since the shot was taken
  std::uint8_t reaction = 0;  // set by the battle on a spell shot: 1 fade, 2 power change, 3 turn back
};

class Camera;
class PartyLoader;
class BWindow;

/// True when the unit is null, has any of status bits 0-2 set in its stats record, or has `removed` set.
[[nodiscard]] bool unit_is_out(const Unit* unit);

/// Detaches the object from the battle sound effects; called by ~BObj.
void se_forget_object(const BObj* object);

}  // namespace kv::game::battle
