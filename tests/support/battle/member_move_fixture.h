// Shared GoogleTest fixture of the character-class tests: one member of the class under test against enemy 0 in
// a MoveRunner, with the killer-move cost table in the program image, a sprite set of one-tick key frames and
// the member standing next to the enemy.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "game/battle/core/battle_objects.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/units/party_unit.h"
#include "tests/support/battle/battle_program_image.h"
#include "tests/support/battle/move_runner.h"

namespace kv::test::moves {

/// How a class's fixture is built: its creation function, where its killer-move costs sit, and its sprite rows.
struct MemberMovesSetup {
  std::unique_ptr<game::battle::PartyUnit> (*make)() = nullptr;
  std::uint32_t cost_table = 0;                      // console address of the class's killer-move costs
  std::vector<std::uint8_t> costs;                   // cost of move id i at cost_table + i
  int key_frames = 40;                               // one-tick key frames of every animation
  std::uint8_t row = kMoveSetRow;                    // the sprite row of a move set's own frames
};

class MemberMoves : public ::testing::Test {
 protected:
  explicit MemberMoves(MemberMovesSetup setup) : setup_(std::move(setup)) {}

  void SetUp() override {
    MoveRunnerOptions options;
    options.make_member = [make = setup_.make](int) { return make(); };
    options.sound_effects = 96;  // the moves use sounds past the probe's default 48
    runner_.reset();             // one battle at a time: the old runner's clean-up comes before the new set-up
    runner_ = std::make_unique<MoveRunner>(options);
    runner_->harness().install_program_image(
        BattleProgramImage().math_tables().killer_move_costs(setup_.cost_table, setup_.costs));
    give_sprites();
    face_off();
  }
  void TearDown() override {
    member().sprite_set = nullptr;
    member().main_set = nullptr;
    member().move_sets = {};
    for (int i = 0; i < game::battle::kShotPoolSize; ++i) {
      game::battle::Shot* s = game::battle::shot_at(static_cast<unsigned>(i));
      if (s != nullptr && s->kind != 0) game::battle::shot_release(s);
    }
  }

  game::battle::PartyUnit& member() { return runner_->member(); }
  game::battle::EnemyUnit& enemy() { return runner_->enemy(); }

  /// Every animation plays the setup's one-tick key frames; the attack boxes are live on the frames listed. A
  /// running move refills its move set every frame from the member's move sections: they hold the same animations.
  void give_sprites(const std::vector<int>& boxed_frames = {}) {
    boxed_ = boxed_frames;
    data_ = one_tick_sprites(boxed_frames, setup_.key_frames, setup_.row);
    set_ = sprite_set_over(data_);
    give_member_sprites(member(), set_, move_set_, setup_.row);
  }

  /// The member stands `gap` units left of enemy 0, facing it; the enemy's body reaches 20 units around it.
  void face_off(std::int32_t gap = 40) { moves::face_off(member(), enemy(), gap); }

  /// Starts killer move `id` at `level` (near or far) and runs up to `frames` frames (default: twelve plays of
  /// an animation).
  MoveRun play(std::int32_t id, std::int32_t level, bool far, int frames = 0) {
    member().far_flag = far ? 1 : 0;
    EXPECT_TRUE(runner_->start_killer_move(id, level));
    member().far_flag = far ? 1 : 0;
    return runner_->run(frames > 0 ? frames : 12 * setup_.key_frames);
  }

  MemberMovesSetup setup_;
  std::unique_ptr<MoveRunner> runner_;
  std::vector<int> boxed_;
  SpriteDataBuilder data_;
  game::battle::SpriteSet set_{};
  game::battle::SpriteSet move_set_{};
};

}  // namespace kv::test::moves
