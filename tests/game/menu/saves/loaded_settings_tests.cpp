// The settings every load applies from the loaded game header, turned on and off again.
#include <gtest/gtest.h>

#include <cstdint>

#include "game/menu/framework/menu_context.h"
#include "game/menu/saves/card_requests.h"
#include "psyq/sound_driver.h"
#include "runtime/host/controller.h"
#include "tests/support/menu/menu_harness.h"

namespace {

namespace km = kv::game::menu;

// Every load resumes the play clock at the saved minutes, sets the first pad's vibration and the sound output
// from the loaded header.
TEST(CardLoadedSettings, PlayClockVibrationAndSoundOutputFollowTheLoadedHeader) {
  kv::test::MenuHarness h;
  std::uint8_t* header = km::menu_context().header;
  ASSERT_NE(header, nullptr);
  header[16] = 0x2C;  // 300 minutes
  header[17] = 0x01;
  header[68] = 1;  // output mode
  header[70] = 1;  // vibration on
  km::apply_loaded_settings();
  EXPECT_EQ(kv::game::play_seconds(), 18000);
  EXPECT_NE(kv::game::pad_state().actuator[0], 0);
  EXPECT_EQ(km::menu_runtime_sound().output_mode_value, 1);
  EXPECT_EQ(km::menu_runtime_sound().req_output_mode, 1);

  header[70] = 0;
  header[68] = 0;
  km::apply_loaded_settings();
  EXPECT_EQ(kv::game::pad_state().actuator[0], 0);
  EXPECT_EQ(km::menu_runtime_sound().output_mode_value, 0);
}

}  // namespace
