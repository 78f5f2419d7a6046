// Plays one spell cast with its code module injected (so the cast binds the native handler of its handler-table
// row) in a headless fight and records what it did: its phases and waits, the shots, sprites and particles it
// took, the hits and heals, the units' statuses, the sounds, the camera's moves, the scene packets drawn and the
// random draws. It builds on MoveRunner (four members, three enemies, fresh pools, sound probe) and
// SpellDataBuilder (the spell data block with the module head), and gives the battle a camera, a scene list and
// its five screen anchors (plain objects without sprite images).
//
// Typical use:
//   kv::test::CastRunner runner;
//   kv::test::CastPlan plan;
//   plan.row = 22;      // anti
//   plan.power = 100;
//   kv::game::battle::SpellCast* cast = runner.start(plan);
//   const kv::test::CastRun run = runner.run(600);
//   EXPECT_TRUE(run.done);
//   EXPECT_GT(run.enemy_damage[0], 0);
//
// A cast in slot 1, or with a clash role, runs beside a partner cast in the other slot: a holding cast that
// CastRunner starts first, which stays until the cast under test is done (its `strength` is the plan's
// partner_strength, which clash role 4 adds).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "game/battle/core/battle_objects.h"
#include "game/battle/spells/spell_cast.h"
#include "tests/support/battle/move_runner.h"
#include "tests/support/battle/spell_data_builder.h"
#include "tests/support/field/party_record_builder.h"

namespace kv::test {

/// The units of a CastRunner (MoveRunner's options; by default four members with 1000 HP and 999 MP and three
/// enemies with 5000 HP, all body extents 4, 8, 4).
struct CastRunnerOptions {
  std::vector<PartyRecordBuilder> party;
  std::vector<PartyRecordBuilder> enemies;
  std::function<std::unique_ptr<game::battle::PartyUnit>(int slot)> make_member;
  std::function<std::unique_ptr<game::battle::EnemyUnit>(int slot)> make_enemy;
  /// Sound effects 1..n the probe knows (0: the probe's default).
  std::size_t sound_effects = 128;
  /// The program image (math tables) gives every element affinity the factor x1, so element bits leave a
  /// hit's strength as it is; off keeps MoveRunner's image (no affinity table: element hits do nothing).
  bool plain_elements = true;
  /// Run the units' own per-frame step too (hit reactions, knock-back); off keeps them standing still.
  bool update_units = true;
  /// The sound probe: off (the default) frees every effect channel before each frame, so a sound is seen only
  /// in the frame that started it. On keeps the channels between frames as the battle does: each frame begins
  /// with the battle's sound update, ends with `ticks` driver ticks, and the probe's effects hold their note, so
  /// only a stop or a fade ends them; CastRun::channels then shows each channel's sound and volume per frame.
  bool keep_sounds = false;
};

/// One cast to play.
struct CastPlan {
  int row = 0;                                // handler-table row (0..54): the module injected
  std::int32_t kind = 40;                     // the cast kind given to start_spell_cast
  int caster_side = 0, caster_slot = 0;       // side 0 party, 1 enemies
  int target_side = 1, target_slot = 0;
  std::int32_t power = 100;
  int slot = 0;                               // cast slot 0 or 1 (1: a partner holds slot 0)
  std::int32_t combo = 0;                     // the caster's clash role 0..4 (non-zero: a partner runs too)
  std::int32_t partner_strength = 0;          // the partner cast's strength (clash role 4 adds it)
  /// Adds the spell data's commands after the module head (default: EndingSpriteTables(8, 4), so the spell's
  /// sprites end by themselves, then end); call end() last.
  std::function<void(SpellDataBuilder& data)> data;
};

/// A shot, sprite or particle the cast took (after the step that took it).
struct CastTaken {
  int frame = 0;
  int slot = 0;
  std::int32_t kind = 0;
  void (*callback)(game::battle::Shot*) = nullptr;  // shots only
  game::battle::Vec4 position{};
};

/// A change of the cast's phase or of its wait (at the end of the frame).
struct CastPhase {
  int frame = 0;
  std::int32_t phase = 0;
  std::int32_t wait_frames = 0;
};

/// An effect channel at the end of a frame (CastRunnerOptions::keep_sounds).
struct CastChannel {
  std::uint32_t sound = 0;  // the sound id it plays, 0 when free
  std::int32_t volume = 0;  // BattleSoundProbe::volume: 127 unfaded, lower while a fade runs, 0 when free
};

/// A frame in which the camera's mode, eye target or look-at target changed.
struct CastCameraMove {
  int frame = 0;
  std::uint16_t mode = 0;
  std::array<std::int32_t, 3> eye{};
  std::array<std::int32_t, 3> look{};
};

/// What a run recorded.
struct CastRun {
  std::vector<CastPhase> phases;  // the first entry is the state after frame 0
  std::vector<CastTaken> shots;
  std::vector<CastTaken> sprites;  // only live ones (placed, so the pool step draws them): one left unplaced is missed
  std::vector<CastTaken> particles;
  std::vector<std::vector<std::uint32_t>> sounds;  // sound ids started in each frame
  /// keep_sounds only: effect channels 1..8 (index 0..7) at the end of each frame, after the driver's ticks.
  std::vector<std::array<CastChannel, 8>> channels;
  std::vector<CastCameraMove> camera;
  std::vector<std::int32_t> packet_bytes;  // scene packet bytes drawn in each frame
  /// HP lost by enemy slot 0..7 and party slot 0..3 over the run (negative: healed).
  std::array<std::int32_t, 8> enemy_damage{};
  std::array<std::int32_t, 4> member_damage{};
  /// The timed status bits (`Unit::timed_status`) of enemy slot 0..7 and party slot 0..3 at the end.
  std::array<std::uint32_t, 8> enemy_status{};
  std::array<std::uint32_t, 4> member_status{};
  std::vector<std::uint32_t> draws;  // raw generator values drawn, in order
  int frames = 0;
  bool done = false;      // the cast set `done`
  int done_frame = -1;    // the frame in which it did
  bool finished = false;  // the cast left its slot (tail wait and filter fade over)
  int finish_frame = -1;
  /// The strength the cast held when it set done (or at the end of the run).
  std::int32_t strength = 0;
  [[nodiscard]] std::vector<std::uint32_t> all_sounds() const;
  /// The frame at which the cast first entered `phase` (-1: never).
  [[nodiscard]] int phase_frame(std::int32_t phase) const;
  /// Shots of the run bound to `callback`.
  [[nodiscard]] std::size_t shots_with(void (*callback)(game::battle::Shot*)) const;
  /// How often sound `id` started over the run.
  [[nodiscard]] std::size_t sound_count(std::uint32_t id) const;
  /// How often sound `id` started in `frame` (0 for a frame the run did not reach).
  [[nodiscard]] std::size_t sound_count_in(int frame, std::uint32_t id) const;
  /// Whether the camera's mode or targets changed in `frame`.
  [[nodiscard]] bool camera_moved_at(int frame) const;
  /// Shots of the run of kind `kind`, taken in `frame` (-1: in any frame).
  [[nodiscard]] std::size_t shots_of_kind(std::int32_t kind, int frame = -1) const;
  /// Sprites of the run whose kind is in low..high (both included), taken in `frame` (-1: in any frame).
  [[nodiscard]] std::size_t sprites_of_kinds(std::int32_t low, std::int32_t high, int frame = -1) const;
  /// Sprites of the run of kind `kind`, taken in `frame` (-1: in any frame).
  [[nodiscard]] std::size_t sprites_of_kind(std::int32_t kind, int frame = -1) const {
    return sprites_of_kinds(kind, kind, frame);
  }
};

/// A headless fight ready to play casts.
class CastRunner {
 public:
  explicit CastRunner(CastRunnerOptions options = {});
  ~CastRunner();
  CastRunner(const CastRunner&) = delete;
  CastRunner& operator=(const CastRunner&) = delete;

  game::battle::PartyUnit& member(int slot = 0) { return runner_->member(slot); }
  game::battle::EnemyUnit& enemy(int slot = 0) { return runner_->enemy(slot); }
  game::battle::Unit& unit(int side, int slot);
  MoveRunner& moves() { return *runner_; }
  BattleHarness& harness() { return runner_->harness(); }

  /// Starts the cast (and its partner when the plan asks for slot 1 or a clash role); the cast, or null when
  /// start_spell_cast gave none. Every row's module is known for the runner's lifetime.
  game::battle::SpellCast* start(const CastPlan& plan);
  /// The cast started last (null once it has left its slot).
  game::battle::SpellCast* cast() const;

  /// Runs up to `frames` battle frames at `ticks` ticks each: units (when on), the task table (casts, effect
  /// tasks, camera, fades) with a cleared scene list, then the shot, sprite and particle pools. With
  /// stop_at_finish the run stops after the frame in which the cast left its slot.
  CastRun run(int frames, bool stop_at_finish = true, std::int32_t ticks = 1);

 private:
  std::unique_ptr<MoveRunner> runner_;
  CastRunnerOptions options_;
  std::unique_ptr<ScopedSpellModules> modules_;
  game::battle::SpellCast* cast_ = nullptr;
  int cast_slot_ = -1;
  bool update_units_ = true;
  bool keep_sounds_ = false;
};

/// Installs `handler` into handler-table row `row` for its lifetime (null: the row has no handler), then puts
/// back the handler the row had.
class ScopedRowHandler {
 public:
  ScopedRowHandler(int row, game::battle::SpellHandler handler);
  ~ScopedRowHandler();
  ScopedRowHandler(const ScopedRowHandler&) = delete;
  ScopedRowHandler& operator=(const ScopedRowHandler&) = delete;

 private:
  int row_;
  game::battle::SpellHandler before_;
};

/// The spell data block CastRunner builds for a plan: the module head of the row's module, then the plan's
/// commands (or the default sprites and end).
SpellDataBytes BuildCastData(const CastPlan& plan);

}  // namespace kv::test
