// Shared fixtures of the enemy-kind tests: creation through the factory with an injected module, and one
// member against one enemy of a kind on MoveRunner.
//
// Typical use:
//   kv::test::enemies::FightOptions options;
//   options.makers = {create_enemy_kitty};
//   options.enemies = {PartyRecordBuilder().id(90).hp(5000, 5000, 5000).field(3, 40, 40, 40)};
//   options.gap = 60;
//   kv::test::enemies::KindFight fight(options);
//   fight.runner->start_enemy_action(1);
//   const kv::test::MoveRun run = fight.runner->run(100);
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "game/battle/battle_objects.h"
#include "game/battle/enemy_registry.h"
#include "tests/support/battle_harness.h"
#include "tests/support/move_runner.h"
#include "tests/support/party_record_builder.h"

namespace kv::test::enemies {

/// A kind's creation function (`create_enemy_<kind>`).
using Create = std::unique_ptr<game::battle::EnemyUnit> (*)();

/// `n` whole units in the battle's 20.12 fixed point.
constexpr std::int32_t units(std::int32_t n) { return n * 4096; }

/// The unit's current HP.
std::int32_t hp_of(const game::battle::Unit& unit);

/// The fixture of the creation tests: a BattleHarness, no reports and every enemy code slot empty before each
/// test; after it the injected code modules, the registry's slots and the reports are cleared.
class EnemyCreation : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  BattleHarness harness;
};

/// The registry row called `name`; null when there is none.
const game::battle::EnemyKind* kind_row(std::string_view name);

/// Injects a code block that the disc layer names as `row` (its identity, holding `words`) as the only known
/// module and identifies it in the row's code slot. The block stays alive until the next call.
void load_kind_module(const game::battle::EnemyKind& row,
                      std::vector<std::uint32_t> words = {0x27BDFFE8u, 0x03E00008u});

/// Empties the enemy code slots, loads a fixture block named as the registry row called `name` into its code
/// slot, then makes a unit of monster type `type` through the factory; null when the row is not found or the
/// block is not recognised as that row.
std::unique_ptr<game::battle::EnemyUnit> made_through_factory(std::string_view name, int type);

/// A party member that takes no turn of its own (no decisions, no draws), so that a run records only what the
/// enemy and its shots do.
class StillMember : public game::battle::PartyUnit {
 public:
  void update() override {}
};

/// Party records 1..members, each with 1000 of 1000 HP, 99 of 99 MP and field stats 3, 100, 100, 100.
std::vector<PartyRecordBuilder> party_records(int members);

/// Expects `made` to be of the same class as `sample` (a unit of the kind's creation function), and not a
/// plain EnemyUnit.
void expect_kind_class(const game::battle::EnemyUnit& made, const game::battle::EnemyUnit& sample);

/// Expects that no one-time report so far is a "not-ported" or a "battle-enemy" report.
void expect_no_enemy_reports();

/// Key frames 0..frames-1 (every frame of a `frames`-frame animation carries attack boxes), for one_tick_sprites.
std::vector<int> all_boxed(int frames);

/// Gives `unit` a live body box (box 0) reaching `half` units each way in x and z around its position and `up`
/// units up from it.
void give_body(game::battle::Unit& unit, std::int32_t half = 20, std::int32_t up = 40);

/// How many shots of the kind a run took.
std::size_t shot_count(const MoveRun& run, std::uint16_t kind);

/// The shots of the kind a run took, in order.
std::vector<const MoveShot*> run_shots(const MoveRun& run, std::uint16_t kind);

/// The live shots of the shot pool of the kind, in slot order.
std::vector<game::battle::Shot*> live_shots(std::uint16_t kind);

/// The live sprites of the sprite pool of the kind, in slot order.
std::vector<game::battle::Sprite*> live_sprites(std::int16_t kind);

/// How many particles of the particle pool have the kind.
std::size_t live_particles(std::uint16_t kind);

/// How a KindFight is built.
struct FightOptions {
  /// Makes enemy slot i with makers[i]; the other slots get a plain EnemyUnit.
  std::vector<Create> makers;
  /// The enemy records (MoveRunnerOptions::enemies).
  std::vector<PartyRecordBuilder> enemies;
  /// The party records; empty gives MoveRunner's default member.
  std::vector<PartyRecordBuilder> party;
  /// MoveRunnerOptions::sound_effects.
  std::size_t sound_effects = 0;
  /// With a value, the generator is seeded with it after its reset, before the runner is built.
  std::optional<std::uint32_t> seed;
  /// The enemies' animations play `frames` one-tick key frames in sprite row 0 (0: the enemies get no sprite
  /// set of the fight); those from `first_boxed` on carry attack boxes (reaching 40 pixels ahead).
  int frames = 12;
  int first_boxed = 0;
  /// Enemy i stands at x = y = 0, z = i * `enemy_spread` units (of the enemies with a record).
  std::int32_t enemy_spread = 0;
  /// Whether the enemies are turned to face +x.
  bool face_plus_x = true;
  /// Member 0 stands `gap` units ahead in x (y = 0, z = `member_z` units).
  std::int32_t gap = 40;
  std::int32_t member_z = 0;
  /// Whether member 0 gets a live body box 20 units around it and 120 up.
  bool member_body = true;
};

/// One member against the enemies of FightOptions on a MoveRunner: the reports are cleared and the generator
/// reset (then seeded when asked), the runner is built, the battle ticks once a frame with no flags, the enemies
/// get the fight's one-tick sprite set and stand at the origin (facing +x), and member 0 is placed `gap` units
/// ahead.
class KindFight {
 public:
  explicit KindFight(const FightOptions& options);
  ~KindFight();
  KindFight(const KindFight&) = delete;
  KindFight& operator=(const KindFight&) = delete;

  game::battle::EnemyUnit& enemy(int slot = 0) { return runner->enemy(slot); }
  game::battle::PartyUnit& member(int slot = 0) { return runner->member(slot); }
  game::battle::SpriteSet& sprite_set() { return set_; }
  /// Places member 0 `gap` units ahead in x, at y 0 and z `z` units, with a live body box 20 units around it
  /// and 120 up.
  void place_member(std::int32_t gap, std::int32_t z = 0);
  /// Member 0's body box (20 units around it, 120 up from its y) is also the enemy's attack box 2; `on` makes
  /// that attack box live (else no attack box is).
  void contact(bool on);
  /// The unit's current HP.
  static std::int32_t hp(const game::battle::Unit& unit);

 private:
  SpriteDataBuilder data_;
  game::battle::SpriteSet set_{};

 public:
  std::unique_ptr<MoveRunner> runner;
};

}  // namespace kv::test::enemies
