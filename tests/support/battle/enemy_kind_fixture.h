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

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "game/battle/core/battle_objects.h"
#include "game/battle/enemies/enemy_registry.h"
#include "tests/support/battle/battle_data_builder.h"
#include "tests/support/battle/battle_harness.h"
#include "tests/support/battle/battle_program_image.h"
#include "tests/support/battle/enemy_code_builder.h"
#include "tests/support/battle/move_runner.h"
#include "tests/support/field/party_record_builder.h"

namespace kv::test::enemies {

/// A kind's creation function (`create_enemy_<kind>`).
using Create = std::unique_ptr<game::battle::EnemyUnit> (*)();

/// `n` whole units in the battle's 20.12 fixed point.
constexpr std::int32_t units(std::int32_t n) { return n * 4096; }

/// The unit's current HP.
std::int32_t current_hp(const game::battle::Unit& unit);

/// The dynamic class of a unit.
inline const std::type_info& dynamic_class(const game::battle::EnemyUnit& unit) { return typeid(unit); }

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

/// Builds the code block of `recipe` into `roster` (BuildEnemyCodeBlock) and injects it as the only known module,
/// for a battle that identifies it from the roster itself. The block stays alive until the next load.
void load_roster_module(EnemyRosterBuilder& roster, const EnemyCodeBlockRecipe& recipe);

/// Empties the enemy code slots, loads a fixture block named as the registry row called `name` into its code
/// slot, then makes a unit of monster type `type` through the factory; null when the row is not found or the
/// block is not recognised as that row.
std::unique_ptr<game::battle::EnemyUnit> made_through_factory(std::string_view name, int type);

/// Loads the block of registry row `row` (load_kind_module) holding a short function and the row's index
/// (0x27BDFFE8, 0xAFBF0010, 0x03E00008, row); the row, or null (after a test failure) when the table has no row
/// `row` or it is not called `name`.
const game::battle::EnemyKind* load_indexed_module(std::size_t row, std::string_view name);

/// The index of the registry row called `name`; the table's size when there is none.
std::size_t row_index(std::string_view name);

/// Clears the injected code modules, the registry's slots and the reports (as EnemyCreation does after a test).
void clear_kind_modules();

/// With the reports cleared and a log captured, makes a unit of monster type `type` through
/// made_through_factory(name, type); expects one of the same class as `want` and an empty log. Null (after a
/// test failure) when none is made.
std::unique_ptr<game::battle::EnemyUnit> expect_made_as(std::string_view name, int type,
                                                        const game::battle::EnemyUnit& want);

/// With a log captured, makes a unit of each monster type of `types` through the factory (the modules as they
/// are loaded); expects each to be of the class `want`, and no "not ported" or "monster type" in the log.
void expect_types_made_as(std::initializer_list<int> types, const std::type_info& want);

/// Empties the enemy code slots, loads the block of the registry row called `name` (load_kind_module, holding
/// 0x27BDFFE8, 0xAFBF0010, 0x03E00008, 0), and with a log captured makes a unit of monster type `type` through
/// the factory and one through `create`; expects the two of the kind's class (expect_kind_class), no "battle:
/// monster type" in the log and no report. Null (after a test failure) when there is no such row or no unit.
std::unique_ptr<game::battle::EnemyUnit> expect_made_from_module(std::string_view name, int type, Create create);

/// The fixture of tests that need only the one-time reports cleared before and after each test.
class ReportsCleared : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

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

/// The live shots of the shot pool of the kind that step with `step`, in slot order.
std::vector<game::battle::Shot*> live_shots(std::uint16_t kind, void (*step)(game::battle::Shot*));

/// The live thrown shots (kind 51) of the shot pool that step with `step`, in slot order.
std::vector<game::battle::Shot*> live_thrown_shots(void (*step)(game::battle::Shot*));

/// Runs `runner` a frame at a time until an enemy has cast a spell (at most `limit` frames); the frames run, or
/// -1 when no spell was cast.
int run_until_cast(MoveRunner& runner, int limit);

/// The first byte of the clip an effect channel holds, or -1 when none holds one.
int clip_marker_playing();

/// The view's scene tint target as (r, g, b).
std::array<std::int32_t, 3> scene_tint_target();

/// One frame of an enemy's wave segment (a kind-51 shot stepping with `step`, owned by the enemy, sharing its
/// sprite set, segment count 4) set on the member with fade counter `fade`: whether the fade released it, the
/// member's damage and the segments of `step` live after the frame.
struct SegmentFrame {
  bool released = false;
  std::int32_t damage = 0;
  std::size_t live = 0;
};
SegmentFrame run_segment_on_member(MoveRunner& runner, void (*step)(game::battle::Shot*), std::int32_t fade);

/// Whether `task` is still in the effect task list.
bool task_alive(const game::battle::Task* task);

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

/// The options of a plain fight: enemy slot 0 made by `create` (monster type 34, 5000 HP, field 3/40/40/40), 96
/// sound effects, the generator seeded with 20261215, `frames` one-tick frames with no attack boxes, member 0
/// `gap` units ahead with no body box.
FightOptions unboxed_fight(Create create, std::int32_t gap, int frames);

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

/// A monster type routed to code slot 0 (at 0x80088110).
constexpr std::int16_t kSlotZeroType = 90;

/// One unit of a kind in enemy slot 0 (monster type 90, routed to code slot 0; 900 HP, attack 60) against the
/// member `gap` units to its left on the same line (body box 20 units around it and 120 up, set by hand); the
/// animations play `frames` one-tick frames in sprite row 1 (attack boxes live on the frames in `boxed`); 96
/// sound effects; screen anchor 0 exists. make() may be called again: the old battle is torn down first. With
/// `members` above 1 the party is party_records(members); the members after the first stand where the battle
/// units put them, without a body box, for the test to place.
class SlotZeroDuel : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  MoveRunner& make(Create create, std::int32_t gap, const std::vector<int>& boxed = {}, int frames = 90,
                   int members = 1);
  /// Gives the member a live body box 20 units around it and 120 up.
  static void give_body_box(game::battle::PartyUnit& m);

  std::unique_ptr<SpriteDataBuilder> data_;
  std::unique_ptr<game::battle::SpriteSet> set_;
  std::unique_ptr<MoveRunner> runner_;
};

/// Sprite kind 0 of the roster: animations 0..animations-1 play sequence 0, twelve one-tick frames whose image
/// carries a body box and attack boxes on both sides; `extra_blocks` are the kind block's extra blocks.
void give_fighting_frames(EnemyRosterBuilder& roster, int animations, std::vector<DataBytes> extra_blocks = {});
/// Sprite kind 0 of the roster with the frame image of give_fighting_frames, its animations 0..animations-1 spread
/// over sequences: animation a plays sequence s when first[s] <= a (and a < first[s + 1]); sequence s is
/// frames[s] one-tick frames (at most 8 sequences).
void give_sequenced_frames(EnemyRosterBuilder& roster, int animations, const std::vector<int>& first,
                           const std::vector<int>& frames, std::vector<DataBytes> extra_blocks = {});

/// Gives a roster enemy record a body (half width 16, height 32, half depth 16), walking speed 3 and the think's
/// target branch on 255 in 1024.
void give_fighter_body(std::array<std::uint8_t, 92>& record);

/// Starts `harness`'s battle: encounter `encounter` with sprite kinds 0..7 read, the party blocks (then `image`
/// installed when given), `member` written as party slot 0, the inventory sealed and `roster` built as the
/// handoff's enemy data; whether the battle started.
bool start_harness_battle(BattleHarness& harness, const EnemyRosterBuilder& roster, std::int32_t encounter,
                          const PartyRecordBuilder& member, const BattleProgramImage* image = nullptr);

}  // namespace kv::test::enemies
