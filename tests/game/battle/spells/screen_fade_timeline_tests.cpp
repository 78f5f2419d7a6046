// Battle screen fades worked by hand: a white flash that holds and falls, a rise to white that turns round, the
// pause that freezes the colour, and the reset that clears them all.
#include <gtest/gtest.h>

#include <cstdint>

#include "game/battle/core/battle_globals.h"
#include "game/battle/spells/screen_fade.h"
#include "game/battle/spells/spell_cache.h"
#include "psyq/frame_buffers.h"
#include "tests/support/battle/spell_fight_fixture.h"

namespace kv::game::battle {
namespace {

class ScreenFadeTimelineFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    battle_globals().flags = 0;
    battle_globals().ticks = 1;
    destroy_all_screen_fades();
  }
  void TearDown() override { destroy_all_screen_fades(); }
  // One frame of a fade on a fresh packet buffer and ordering table, as the battle's frame flip gives it.
  static void step(ScreenFade& fade) {
    psyq::frame_flip();
    fade.list.ot = psyq::ot_clear(fade.list.ot_slot);
    fade.update();
  }
  // Runs the only fade for n frames; false when it deleted itself on the way.
  static bool run_frames(int n) {
    for (int i = 0; i < n; ++i) {
      if (screen_fades().empty()) return false;
      step(*screen_fades().back());
    }
    return !screen_fades().empty();
  }
  kv::test::SpellFight fight_;
};

TEST_F(ScreenFadeTimelineFixture, WhiteFlashHoldsTenTicksThenFallsFourATickToBlackAndGoes) {
  create_screen_fade(0xFFFFFF, 32, 4, 10);
  ASSERT_TRUE(run_frames(10));
  EXPECT_EQ(screen_fades().back()->colour, 0xFFFFFFu);
  ASSERT_TRUE(run_frames(1));
  EXPECT_EQ(screen_fades().back()->colour, 0xFBFBFBu);  // 251
  // 63 falling frames: 255 - 252 = 3; the 64th reaches 0 and deletes the fade.
  ASSERT_TRUE(run_frames(62));
  EXPECT_EQ(screen_fades().back()->colour, 0x030303u);
  EXPECT_FALSE(run_frames(1));
  EXPECT_TRUE(screen_fades().empty());
}

TEST_F(ScreenFadeTimelineFixture, RisingFadeClampsAtWhiteTurnsRoundHoldsAndFalls) {
  create_screen_fade(0x000010, 32, -8, 16);
  // Red 16 + 8 k, green and blue 8 k: all clamp at 255 after 32 frames (8 x 32 = 256).
  ASSERT_TRUE(run_frames(1));
  EXPECT_EQ(screen_fades().back()->colour, 0x080818u);
  ASSERT_TRUE(run_frames(31));
  EXPECT_EQ(screen_fades().back()->colour, 0xFFFFFFu);
  EXPECT_EQ(screen_fades().back()->step, 8);
  ASSERT_TRUE(run_frames(16));  // held
  EXPECT_EQ(screen_fades().back()->colour, 0xFFFFFFu);
  ASSERT_TRUE(run_frames(31));  // 255 - 8 x 31 = 7
  EXPECT_EQ(screen_fades().back()->colour, 0x070707u);
  EXPECT_FALSE(run_frames(1));
}

TEST_F(ScreenFadeTimelineFixture, PauseFreezesTheColourAndAResetDeletesEveryFade) {
  create_screen_fade(0x808080, 64, 4, 0);
  create_screen_fade(0x404040, 32, 0, 0);
  battle_globals().flags = kFlagPaused;
  step(*screen_fades().front());
  EXPECT_EQ(screen_fades().front()->colour, 0x808080u);
  battle_globals().flags = 0;
  step(*screen_fades().front());
  EXPECT_EQ(screen_fades().front()->colour, 0x7C7C7Cu);
  // A step of 0 never changes the colour.
  step(*screen_fades().back());
  EXPECT_EQ(screen_fades().back()->colour, 0x404040u);
  EXPECT_EQ(screen_fades().size(), 2u);
  spell_cache_reset();
  EXPECT_TRUE(screen_fades().empty());
}

TEST_F(ScreenFadeTimelineFixture, BlackStartWithAFallingStepGoesInItsFirstFrame) {
  create_screen_fade(0, 32, 4, 0);
  EXPECT_FALSE(run_frames(1));
}

}  // namespace
}  // namespace kv::game::battle
