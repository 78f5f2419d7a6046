/*
 * Stages a small battle and records what one move does to it, frame by frame. The constructor
 * brings up the harness, the sound probe, the units and the effect pools; the destructor clears
 * casts and effect tasks first, then the units, then the pools. start_killer_move and
 * start_enemy_action set one unit going and remember its slot. run then steps the units and casts,
 * compares the pools with a snapshot taken before the step, and stops by default once move_running
 * finds that unit idle. The helpers in moves prepare sprites and positions and query the finished
 * record.
 */
#include "tests/support/battle/move_runner.h"

#include <algorithm>
#include <stdexcept>

#include "game/battle/commands/info_windows.h"
#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_objects.h"
#include "game/battle/effects/effect_tasks.h"
#include "game/battle/effects/particles.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/scene/stage.h"
#include "game/battle/spells/spell_cache.h"
#include "game/battle/spells/spell_cast.h"
#include "game/battle/units/member_control.h"
#include "game/battle/units/member_status.h"
#include "tests/support/battle/run_marks.h"

namespace kv::test {

namespace gb = game::battle;

namespace {

constexpr std::int32_t kUnit = 4096;
constexpr std::int16_t kBodyHalfWidth = 4;
constexpr std::int16_t kBodyHeight = 8;
// Killer-move states of a member.
bool in_killer_state(const gb::Unit& unit) {
  return unit.state >= gb::kMemberKillerFirst && unit.state <= gb::kMemberKillerLast;
}

// Body extents of a fixture unit (the battle data gives real units theirs), so that steps and overlaps meet it.
void set_body(gb::Unit* unit) {
  // Null slots are passed over, so the constructor can hand in the whole party and enemy arrays.
  if (unit == nullptr) return;
  unit->half_width = kBodyHalfWidth;
  unit->height = kBodyHeight;
  unit->half_depth = kBodyHalfWidth;
}

}  // namespace

std::vector<std::uint32_t> MoveRun::all_sounds() const {
  std::vector<std::uint32_t> out;
  for (const auto& frame : sounds) out.insert(out.end(), frame.begin(), frame.end());
  return out;
}

MoveRunner::MoveRunner(MoveRunnerOptions options) {
  // The harness is built first and released last, so the probe, units and pools all live inside
  // its lifetime.
  harness_ = std::make_unique<BattleHarness>();
  harness_->set_up_party_and_math();
  // Zero selects the probe's default count; a move that plays higher sound ids needs a larger one
  // to have them heard.
  const std::size_t effects = options.sound_effects == 0 ? BattleSoundProbe::kDefaultEffects : options.sound_effects;
  sounds_ = std::make_unique<BattleSoundProbe>(std::vector<std::uint32_t>(effects, 0), options.held_sounds);
  // An empty list gets one default record, because starting a killer move with the default
  // arguments needs both member 0 and enemy 0.
  if (options.party.empty()) {
    options.party.push_back(PartyRecordBuilder().id(1).hp(1000, 1000, 1000).mp(999, 999, 999).field(3, 100, 100, 100));
  }
  if (options.enemies.empty()) options.enemies.push_back(PartyRecordBuilder().id(17).hp(5000, 5000, 5000));
  BattleUnitsOptions unit_options;
  unit_options.make_member = options.make_member;
  unit_options.make_enemy = options.make_enemy;
  units_ = MakeBattleUnits(options.party, options.enemies, unit_options);
  for (gb::Unit* u : gb::battle_globals().party_units) set_body(u);
  for (gb::Unit* u : gb::battle_globals().enemy_units) set_body(u);
  gb::shot_pool_create();
  gb::sprite_pool_create();
  gb::particle_pool_create();
  gb::battle_globals().state = gb::kStateFight;
  // A wide stage, so that no stage edge stops a step.
  gb::stage_globals().area = {-4000 * kUnit, -4000 * kUnit, 4000 * kUnit, 4000 * kUnit};
}

MoveRunner::~MoveRunner() {
  gb::spell_cache_reset();  // as a battle's end does: the casts (before the units they point at), fades, shards
  gb::close_battle_info_windows();  // the clash window a second cast opened
  gb::effect_tasks_destroy_all();
  units_.reset();
  gb::particle_pool_destroy();
  gb::sprite_pool_destroy();
  gb::shot_pool_destroy();
  sounds_.reset();
  harness_.reset();
}

// An empty slot throws instead of returning, so callers can use the reference without a null
// check; enemy() follows the same rule.
gb::PartyUnit& MoveRunner::member(int slot) {
  gb::PartyUnit* m = units_->member(slot);
  if (m == nullptr) throw std::out_of_range("MoveRunner: no member in that slot");
  return *m;
}

gb::EnemyUnit& MoveRunner::enemy(int slot) {
  gb::EnemyUnit* e = units_->enemy(slot);
  if (e == nullptr) throw std::out_of_range("MoveRunner: no enemy in that slot");
  return *e;
}

bool MoveRunner::start_killer_move(std::int32_t id, std::int32_t level, int slot, int member_slot) {
  // Checked before any write, since the slot indexes the four records of growth_.
  if (slot < 0 || slot > 3) throw std::out_of_range("MoveRunner: killer slot 0..3");
  gb::PartyUnit& m = member(member_slot);
  const auto s = static_cast<std::size_t>(slot);
  units_->member_record(member_slot).bytes[gb::kMemberKillerSlots + s] = static_cast<std::uint8_t>(id);
  growth_[s] = {1, 0, 99, 0};  // step 1, maximum 99: the use count is the level
  m.move_growth[s] = growth_[s];
  m.move_proficiency[s] = static_cast<std::int16_t>(level);
  // The slot, toggle, target and action must all be set before begin_action, which starts the move
  // from them. Slots 0 and 1 clear the toggle, slots 2 and 3 set it.
  m.move_index = static_cast<std::int16_t>(slot);
  m.alt_toggle = slot >= 2 ? 1 : 0;
  m.target = units_->enemy(0);
  // Action and state are both offsets from the move id: move 3 asks for action 9 and counts as
  // started only if the member is then in state 18.
  m.action = static_cast<std::uint8_t>(id + 6);
  m.begin_action();
  member_slot_ = member_slot;
  // Clearing the other side's slot leaves move_running a single unit to watch; start_enemy_action
  // does the reverse.
  enemy_slot_ = -1;
  return m.state == id + 15;
}

void MoveRunner::start_enemy_action(std::int32_t kind, int enemy_slot) {
  gb::EnemyUnit& e = enemy(enemy_slot);
  e.target = units_->member(0);
  e.action = static_cast<std::uint8_t>(kind);
  e.begin_action();
  enemy_slot_ = enemy_slot;
  member_slot_ = -1;
}

// A member counts as running while its state is in the killer range, an enemy while its state is
// not 0. With nothing started the answer is false, so a run that stops at the end lasts a single
// frame.
bool MoveRunner::move_running() const {
  if (member_slot_ >= 0) {
    const gb::PartyUnit* m = units_->member(member_slot_);
    return m != nullptr && in_killer_state(*m);
  }
  if (enemy_slot_ >= 0) {
    const gb::EnemyUnit* e = units_->enemy(enemy_slot_);
    return e != nullptr && e->state != 0;
  }
  return false;
}

MoveRun MoveRunner::run(int frames, bool stop_at_end) {
  MoveRun out;
  std::array<std::int32_t, 8> enemy_hp{};
  std::array<std::int32_t, 4> member_hp{};
  // Hit points are noted before the first frame and subtracted at the end: 5000 before and 4800
  // after is recorded as 200 damage. Damage dealt between two runs belongs to neither.
  for (int i = 0; i < 8; ++i) enemy_hp[static_cast<std::size_t>(i)] = HpOrZero(units_->enemy(i));
  for (int i = 0; i < 4; ++i) member_hp[static_cast<std::size_t>(i)] = HpOrZero(units_->member(i));
  // The log opens here, so random draws made by begin_action before the run are not part of the
  // record.
  RngDrawLog log;
  gb::BattleGlobals& g = gb::battle_globals();
  for (int frame = 0; frame < frames; ++frame) {
    // Emptying the channels first is what makes playing(), read at the end of the frame, list this
    // frame's sounds and not older ones.
    sounds_->clear();
    // Kind, age and callback are all kept because a shot slot can be released and taken again
    // within one step, which the kind alone would not show.
    std::array<ShotMark, gb::kShotPoolSize> shots{};
    for (int i = 0; i < gb::kShotPoolSize; ++i) {
      if (const gb::Shot* s = gb::shot_at(static_cast<unsigned>(i)))
        shots[static_cast<std::size_t>(i)] = {s->kind, s->age, s->callback};
    }
    // Sprites and particles are compared by kind alone, so a slot counts as taken only when it
    // goes from 0 to another kind; one freed and reused within the same step goes unrecorded.
    std::array<std::int16_t, gb::kSpritePoolSize> sprites{};
    for (int i = 0; i < gb::kSpritePoolSize; ++i) {
      if (const gb::Sprite* s = gb::sprite_at(i)) sprites[static_cast<std::size_t>(i)] = s->kind;
    }
    std::array<std::uint16_t, gb::kParticleSlots> particles{};
    const auto pool = gb::particle_pool();
    // Both sizes bound the loop, so a pool whose length differs from kParticleSlots is never read
    // or stored out of range.
    for (std::size_t i = 0; i < pool.size() && i < particles.size(); ++i) particles[i] = pool[i].kind;

    for (gb::Unit* u : g.party_units) {
      if (u != nullptr) u->update();
    }
    for (gb::Unit* u : g.enemy_units) {
      if (u != nullptr) u->update();
    }
    // The running spell casts (layer-3 tasks) after the units; a finished cast waiting in its slot is no
    // longer in the task table and is skipped.
    for (std::int32_t slot = 0; slot < 2; ++slot) {
      gb::SpellCast* cast = gb::spell_cast_in_slot(slot);
      if (cast != nullptr && std::find(g.tasks.begin(), g.tasks.end(), cast) != g.tasks.end()) cast->update();
    }

    // The comparison has to come before the pool updates below, or positions would already include
    // the shot's first movement. A slot seen at age 12 before the step and at age 0 now is
    // recorded as a new shot.
    for (int i = 0; i < gb::kShotPoolSize; ++i) {
      const gb::Shot* s = gb::shot_at(static_cast<unsigned>(i));
      const ShotMark& before = shots[static_cast<std::size_t>(i)];
      if (s == nullptr || s->kind == 0) continue;
      // A slot is new when it was free, or when it was taken again (its age restarted or its behaviour changed).
      if (before.kind == 0 || s->age < before.age || s->callback != before.callback || s->kind != before.kind) {
        out.shots.push_back({frame, i, s->kind, s->callback, {s->x, s->y, s->z, 0}, s->aux, s->owner, s->target});
      }
    }
    for (int i = 0; i < gb::kSpritePoolSize; ++i) {
      const gb::Sprite* s = gb::sprite_at(i);
      // A sprite that is not live yet is not picked up later either, because the next frame's
      // snapshot already holds its kind.
      if (s != nullptr && s->kind != 0 && (s->motion & gb::kSpriteLive) != 0 &&
          sprites[static_cast<std::size_t>(i)] == 0) {
        out.sprites.push_back({frame, i, s->kind});
      }
    }
    for (std::size_t i = 0; i < pool.size() && i < particles.size(); ++i) {
      if (pool[i].kind != 0 && particles[i] == 0) out.particles.push_back({frame, static_cast<int>(i), pool[i].kind});
    }

    gb::shot_pool_update();
    gb::sprite_pool_update();
    gb::update_particles();
    // Read after the pool updates, so sounds started by shots, sprites or particles count for the
    // same frame as those of the units.
    out.sounds.push_back(sounds_->playing());
    // A count, while end_frame is an index: a move that ends on frame 9 and stops the run gives 10
    // frames.
    out.frames = frame + 1;
    if (!move_running()) {
      out.ended = true;
      out.end_frame = frame;
      if (stop_at_end) break;
    }
  }
  for (int i = 0; i < 8; ++i) {
    out.enemy_damage[static_cast<std::size_t>(i)] = enemy_hp[static_cast<std::size_t>(i)] - HpOrZero(units_->enemy(i));
  }
  for (int i = 0; i < 4; ++i) {
    out.member_damage[static_cast<std::size_t>(i)] =
        member_hp[static_cast<std::size_t>(i)] - HpOrZero(units_->member(i));
  }
  out.draws = log.values();
  return out;
}

namespace moves {

SpriteDataBuilder one_tick_sprites(const std::vector<int>& boxed_frames, int key_frames, std::uint8_t row) {
  SpriteDataBuilder b;
  for (int n = 0; n <= 20; ++n) b.animation(n, 0, 0);
  std::vector<SpriteFrameRecipe> frames;
  for (int f = 0; f < key_frames; ++f) {
    // With boxed_frames {5, 6}, key frames 5 and 6 use cell 1, which has the attack boxes, and the
    // others use cell 0. Numbers outside 0 to key_frames - 1 match nothing.
    const bool boxed = std::find(boxed_frames.begin(), boxed_frames.end(), f) != boxed_frames.end();
    frames.push_back({static_cast<std::uint16_t>(boxed ? 1 : 0), row, 1});
  }
  b.sequence(0, frames);
  b.resident_image(row, 0, {2, 0, 16, 32, 48, 80, 16, 40});
  b.cell(row, 0, {0, 40, 50, 0});
  b.cell(row, 1, {0, 40, 50, 0, 0, 0, 0, 1});
  // Body boxes around the member, attack boxes reaching 40 pixels (160 units) ahead, 30 up.
  b.hit_boxes(row, 1, {{{-5, 0, 5, 20}, {-5, 0, 5, 20}, {0, 0, 40, 30}, {0, 0, 40, 30}}});
  return b;
}

gb::SpriteSet sprite_set_over(const SpriteDataBuilder& data) {
  // A block is a pointer and size into one of the data's vectors, so growing or replacing that
  // vector later also invalidates the set.
  const auto block = [](const std::vector<std::uint8_t>& bytes) { return gb::SpriteBlock{bytes.data(), bytes.size()}; };
  gb::SpriteSet set{};
  set.animations = block(data.animations);
  set.sequences = block(data.sequences);
  for (std::size_t r = 0; r < 8; ++r) {
    set.images[r] = block(data.images[r]);
    set.layouts[r] = block(data.layouts[r]);
  }
  return set;
}

void give_member_sprites(gb::PartyUnit& member, gb::SpriteSet& set, gb::SpriteSet& move_set, std::uint8_t row) {
  member.sprite_set = &set;
  member.main_set = &set;
  // The sections form four groups of four, with n as the place inside each group: n = 2 fills
  // sections 14, 10, 6 and 2. The row must be below 8, the number of image and layout rows in a
  // set.
  for (std::size_t n = 0; n < 4; ++n) {
    member.move_section[12 + n] = set.animations;
    member.move_section[8 + n] = set.sequences;
    member.move_section[4 + n] = set.layouts[row];
    member.move_section[n] = set.images[row];
  }
  member.move_sets = {&move_set, &move_set, &move_set, &move_set};
}

void face_off(gb::PartyUnit& member, gb::EnemyUnit& enemy, std::int32_t gap, std::int32_t body) {
  // Positions carry 4096 steps per unit, so the default gap of 40 puts the member 163840 below the
  // enemy's x.
  member.x = enemy.x - gap * kUnit;
  member.z = enemy.z;
  member.y = enemy.y;
  member.facing = {0x40000, 0, 0};
  // The box runs from its smallest corner to its largest, and up is towards smaller y. With body
  // 20 it spans 20 units each way in x and z and 120 upwards, leaving 20 units between the
  // member's position and the near side at the default gap.
  enemy.boxes[0] = {gb::Vec4{enemy.x - body * kUnit, enemy.y - std::max(120, body) * kUnit, enemy.z - body * kUnit, 0},
                    gb::Vec4{enemy.x + body * kUnit, enemy.y, enemy.z + body * kUnit, 0}};
  enemy.box_valid = 1;
}

std::size_t count_sound(const MoveRun& run, std::uint32_t id) {
  const std::vector<std::uint32_t> all = run.all_sounds();
  return static_cast<std::size_t>(std::count(all.begin(), all.end(), id));
}

// The pointers lead into run.shots, so the run must outlive the result; do not pass a temporary
// and keep the pointers.
std::vector<const MoveShot*> shots_of(const MoveRun& run, void (*behaviour)(gb::Shot*)) {
  std::vector<const MoveShot*> out;
  for (const MoveShot& s : run.shots) {
    if (s.kind == 51 && s.behaviour == behaviour) out.push_back(&s);
  }
  return out;
}

std::size_t sprites_of(const MoveRun& run, std::int32_t kind) {
  return static_cast<std::size_t>(
      std::count_if(run.sprites.begin(), run.sprites.end(), [&](const MoveTaken& t) { return t.kind == kind; }));
}

}  // namespace moves

}  // namespace kv::test
