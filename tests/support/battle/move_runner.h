// Plays one killer move of a party member (or one action of an enemy) in a headless battle and records what it
// did: the shots it took (kind, behaviour, position as placed), the sprites and particles it took, the sounds
// it started, the HP the enemies and members lost and the random draws made. It builds on BattleHarness (the
// battle and its math tables), MakeBattleUnits (fixture units, the class under test made by a factory) and
// RngDrawLog (the draws), with a BattleSoundProbe as the sound driver and fresh shot, sprite and particle pools.
//
// Typical use:
//   kv::test::MoveRunnerOptions options;
//   options.make_member = [](int) { return std::make_unique<MyMemberClass>(); };
//   kv::test::MoveRunner runner(options);
//   runner.start_killer_move(/*id=*/1, /*level=*/2);
//   const kv::test::MoveRun run = runner.run(60);
//   EXPECT_EQ(run.shots.size(), 3u);
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "game/battle/core/battle_objects.h"
#include "game/battle/scene/tex_cache.h"
#include "tests/support/battle/battle_data_builder.h"
#include "tests/support/battle/battle_harness.h"
#include "tests/support/battle/battle_sound_probe.h"
#include "tests/support/battle/battle_units_builder.h"
#include "tests/support/battle/rng_draw_log.h"
#include "tests/support/field/party_record_builder.h"

namespace kv::test {

/// The units of a MoveRunner.
struct MoveRunnerOptions {
  /// Makes the member of party slot 0..3 (the class under test); empty gives a plain PartyUnit.
  std::function<std::unique_ptr<game::battle::PartyUnit>(int slot)> make_member;
  /// Makes the enemy of slot 0..7; empty gives a plain EnemyUnit.
  std::function<std::unique_ptr<game::battle::EnemyUnit>(int slot)> make_enemy;
  /// The party records; by default one member (character 1) with 1000 HP, 999 MP and attack 100. Every unit
  /// gets body extents 4, 8, 4.
  std::vector<PartyRecordBuilder> party;
  /// The enemy records; by default one enemy (type 17) with 5000 HP.
  std::vector<PartyRecordBuilder> enemies;
  /// Effects 1..n the sound probe knows (so that sound n and below can be heard); 0 gives the probe's default.
  std::size_t sound_effects = 0;
  /// The probe's effects hold their note for about 1,000 driver ticks (BattleSoundProbe's `held`).
  bool held_sounds = false;
};

/// A shot the move took, as it stood right after the step that took it (before the shot's own first update).
struct MoveShot {
  int frame = 0;  // frame of the run (0 = the first frame run)
  int slot = 0;   // pool slot
  std::uint16_t kind = 0;
  void (*behaviour)(game::battle::Shot*) = nullptr;
  game::battle::Vec4 position{};
  std::uint16_t aux = 0;
  game::battle::Unit* owner = nullptr;
  game::battle::Unit* target = nullptr;
};

/// A sprite or particle the move took (after the step that took it).
struct MoveTaken {
  int frame = 0;
  int slot = 0;
  std::int32_t kind = 0;
};

/// What a run recorded.
struct MoveRun {
  std::vector<MoveShot> shots;
  std::vector<MoveTaken> sprites;  // only live ones (placed, so the pool step draws them): one left unplaced is missed
  std::vector<MoveTaken> particles;
  /// Sound ids started in each frame of the run (the probe's channels are freed before each frame).
  std::vector<std::vector<std::uint32_t>> sounds;
  /// HP lost by enemy slot 0..7 and party slot 0..3 over the run (negative: healed).
  std::array<std::int32_t, 8> enemy_damage{};
  std::array<std::int32_t, 4> member_damage{};
  /// The raw generator values drawn during the run, in order.
  std::vector<std::uint32_t> draws;
  /// Frames run; whether the move (member in states 16..26, or the enemy's action) ended within them, and on
  /// which frame.
  int frames = 0;
  bool ended = false;
  int end_frame = -1;
  /// Every sound of the run in order (sounds flattened).
  [[nodiscard]] std::vector<std::uint32_t> all_sounds() const;
};

/// A headless battle with fixture units in the fight, ready to play moves.
class MoveRunner {
 public:
  explicit MoveRunner(MoveRunnerOptions options = {});
  ~MoveRunner();
  MoveRunner(const MoveRunner&) = delete;
  MoveRunner& operator=(const MoveRunner&) = delete;

  game::battle::PartyUnit& member(int slot = 0);
  game::battle::EnemyUnit& enemy(int slot = 0);
  BattleUnits& units() { return *units_; }
  BattleHarness& harness() { return *harness_; }
  BattleSoundProbe& sounds() { return *sounds_; }

  /// Puts killer move id (1..11) into killer slot `slot` (0..3) of member `member_slot`, gives the slot a use
  /// record of step 1 and maximum 99 with `level` uses (so counter_level gives level), targets enemy 0 and
  /// starts the move through the base: action id + 6 and begin_action (which faces, speaks and pays). True
  /// when the member entered state 15 + id.
  bool start_killer_move(std::int32_t id, std::int32_t level, int slot = 0, int member_slot = 0);
  /// Enemy `enemy_slot` targets member 0 and starts action kind `kind` through begin_action.
  void start_enemy_action(std::int32_t kind, int enemy_slot = 0);

  /// Runs up to `frames` frames: each frame the probe's channels are freed, every unit in the fight takes its
  /// slot-2 update (members first), the shots, sprites and particles the step took are recorded, then the shot,
  /// sprite and particle pools run. With stop_at_end the run stops after the frame in which the move ended.
  MoveRun run(int frames, bool stop_at_end = true);

 private:
  bool move_running() const;

  std::unique_ptr<BattleHarness> harness_;
  std::unique_ptr<BattleSoundProbe> sounds_;
  std::unique_ptr<BattleUnits> units_;
  std::array<std::array<std::uint8_t, 4>, 4> growth_{};
  int member_slot_ = -1;
  int enemy_slot_ = -1;
};

// Shared pieces of the member-class tests (kept out of MoveRun's namespace so that argument lookup does not
// pull them into files that define their own).
namespace moves {

/// The sprite row of a move set's own frames in the member-class fixtures.
inline constexpr std::uint8_t kMoveSetRow = 3;

/// Simple sprite data for a member under test: animations 0..20 all play sequence 0, `key_frames` one-tick key
/// frames in sprite row `row`, with the attack boxes (reaching 40 pixels ahead, 30 up) live on the frames listed
/// in `boxed_frames` and only body boxes on the others.
SpriteDataBuilder one_tick_sprites(const std::vector<int>& boxed_frames, int key_frames, std::uint8_t row);

/// A sprite set reading the blocks of `data` (which must outlive it).
game::battle::SpriteSet sprite_set_over(const SpriteDataBuilder& data);

/// Gives `member` the sprite set `set` as its own and main set, and fills its killer-move sections with the same
/// data (sections 3, 2, 1, 0 = animations, sequences, layout and images of `row`), so that a running move, which
/// refills its move set every frame, reads the same animations; every move set is `move_set`.
void give_member_sprites(game::battle::PartyUnit& member, game::battle::SpriteSet& set,
                         game::battle::SpriteSet& move_set, std::uint8_t row);

/// Stands `member` `gap` units left of `enemy` at its height, facing it; the enemy's body box reaches `body`
/// units around it and at least 120 units up.
void face_off(game::battle::PartyUnit& member, game::battle::EnemyUnit& enemy, std::int32_t gap = 40,
              std::int32_t body = 20);

/// How often sound `id` started over a run.
std::size_t count_sound(const MoveRun& run, std::uint32_t id);

/// The thrown shots (kind 51) of a run with the given behaviour.
std::vector<const MoveShot*> shots_of(const MoveRun& run, void (*behaviour)(game::battle::Shot*));

/// How many thrown shots (kind 51) of a run have the given behaviour.
inline std::size_t count_shots(const MoveRun& run, void (*behaviour)(game::battle::Shot*)) {
  return shots_of(run, behaviour).size();
}

/// How many sprites of the given kind a run took.
std::size_t sprites_of(const MoveRun& run, std::int32_t kind);

}  // namespace moves

/// A shot that the common shot fade releases in a frame ends there: the two fade counters the tests of that rule
/// run, one still fading and one that the fade releases (24 is the last count before release).
struct FadeReleaseCase {
  const char* name;
  std::int32_t fade;
  bool released;
};
inline constexpr std::array<FadeReleaseCase, 2> kFadeReleaseCases{
    {{"fading", 20, false}, {"released by the fade", 24, true}}};

}  // namespace kv::test
