// Shared GoogleTest fixture of the shot tests: the battle harness with the party blocks and math tables, the
// view at zoom 4096, no scene packet bytes counted, an empty sprite pool and a fresh shot pool; with the frame
// runner and the look-up of live shots by kind.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "game/battle/core/battle_math.h"
#include "game/battle/core/battle_objects.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/scene/model_render.h"
#include "game/battle/scene/sprite_pool.h"
#include "runtime/base/log.h"
#include "tests/support/battle/battle_harness.h"

namespace kv::test {

class ShotPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime::warn_once_reset();
    harness_.set_up_party_and_math();
    game::battle::view_globals().zoom = 4096;
    game::battle::scene_packet_bytes() = 0;
    game::battle::sprite_pool_destroy();
    game::battle::shot_pool_create();
  }
  void TearDown() override {
    game::battle::shot_pool_destroy();
    game::battle::sprite_pool_destroy();
  }
  /// Runs the shot pool for n frames.
  static void frames(int n) {
    for (int i = 0; i < n; ++i) game::battle::shot_pool_update();
  }
  /// The live shots of the kind, in pool order.
  static std::vector<game::battle::Shot*> live(std::uint16_t kind) {
    std::vector<game::battle::Shot*> out;
    for (unsigned i = 0; i < game::battle::kShotPoolSize; ++i) {
      game::battle::Shot* s = game::battle::shot_at(i);
      if (s != nullptr && s->kind == kind) out.push_back(s);
    }
    return out;
  }

  BattleHarness harness_;
};

}  // namespace kv::test
