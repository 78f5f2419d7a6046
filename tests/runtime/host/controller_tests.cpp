// Tests of the controller layer: latching and repeat, play time, analog calibration and stick-as-d-pad,
// rumble routing and the vblank handler list.
#include "runtime/host/controller.h"

#include <gtest/gtest.h>

#include <vector>

#include "runtime/host/presenter.h"
#include "tests/runtime/host/runtime_parts_reset.h"

namespace kv::game {
namespace {

using kv::test::RuntimePartsTest;

// Feeds the pad layer one vblank at a time through pad_vblank, with a button mask and either four
// stick bytes or null for a pad without analog, and reads the outcome back through the pad
// functions and pad_state(). State carries over from call to call, so the sequence inside a test
// matters: ports are switched on before input is expected, and changed stick settings are followed
// by another vblank. Handlers and rumble are checked by what reaches a log and a presenter.
constexpr std::uint16_t kCross = 0x0040;
constexpr std::uint16_t kCircle = 0x0020;
constexpr std::uint16_t kUp = 0x1000;
constexpr std::uint16_t kRight = 0x2000;
constexpr std::uint16_t kLeft = 0x8000;
// 128 is the centre of a stick byte, so this means analog is present with no deflection, unlike
// null.
constexpr std::uint8_t kRest[4] = {128, 128, 128, 128};

using Controller = RuntimePartsTest;

TEST_F(Controller, RepeatReturnsLatchedPressesUntilTheHoldDelayThenTheCurrentMask) {
  pad_set_ports(1);
  pad_set_repeat_delay(20);
  pad_vblank(kCross, nullptr);
  EXPECT_EQ(pad_pressed_repeat(0), kCross);
  // Drops the latched press, so the loop below sees zeros while the button stays down.
  pad_clear_latched(0);
  // The press was vblank 0 and these are the held vblanks 1 to 19, one short of the delay of 20.
  for (int i = 1; i < 20; ++i) {
    pad_vblank(kCross, nullptr);
    EXPECT_EQ(pad_pressed_repeat(0), 0) << "vblank " << i;
  }
  pad_vblank(kCross, nullptr);  // held unchanged for 20 vblanks after the press
  EXPECT_EQ(pad_pressed_repeat(0), kCross);
  pad_vblank(kCross, nullptr);
  EXPECT_EQ(pad_pressed_repeat(0), kCross);
  // Another button while cross is held restarts the count.
  pad_vblank(kCross | kCircle, nullptr);
  EXPECT_EQ(pad_state().hold_count[0], 0);
  // The count is back below the delay, so only latched presses are returned; cross was already
  // down, which leaves circle as the new one.
  EXPECT_EQ(pad_pressed_repeat(0), kCircle);
  EXPECT_EQ(pad_held_latched(0), kCross | kCircle);

  pad_set_repeat_delay(0);
  // With a delay of 0 a hold count of 0 is already enough, so the whole held mask comes back
  // without another vblank.
  EXPECT_EQ(pad_pressed_repeat(0), kCross | kCircle);
}

TEST_F(Controller, NoPortsReadNothingButTimeStillRuns) {
  // Ports were not switched on here. Play time counts 60 vblanks to a second, so 120 make 2, and
  // after the set below 59 are not enough but the 60th is.
  for (int i = 0; i < 120; ++i) pad_vblank(kCross, nullptr);
  EXPECT_EQ(play_seconds(), 2);
  EXPECT_EQ(pad_current(0), 0);
  play_seconds_set(100);
  for (int i = 0; i < 59; ++i) pad_vblank(0, nullptr);
  EXPECT_EQ(play_seconds(), 100);
  pad_vblank(0, nullptr);
  EXPECT_EQ(play_seconds(), 101);
}

TEST_F(Controller, AnalogGetsTheDefaultCalibrationAndAddsStickDirections) {
  pad_set_ports(1);
  int a[4];
  EXPECT_FALSE(pad_analog(0, a[0], a[1], a[2], a[3]));
  const std::uint8_t left_stick_left[4] = {128, 128, 56, 128};
  pad_vblank(0, left_stick_left);
  EXPECT_EQ(pad_analog_present(0), 1);
  EXPECT_EQ(pad_state().dead_zone[0], 32);
  ASSERT_TRUE(pad_analog(0, a[0], a[1], a[2], a[3]));
  EXPECT_EQ(a[2], -40);  // 56 - 128 = -72, past the dead zone of 32
  EXPECT_EQ(pad_current(0), kLeft);

  // The dead zone of 32 is taken off the distance from 128 and the result is held within 80 either
  // way: 161 gives 33 - 32 = 1, 255 gives 127 - 32 = 95 and so 80, and 97 is only 31 away and
  // gives 0.
  const struct {
    std::uint8_t raw;
    int value;
  } cases[] = {{128, 0}, {150, 0}, {161, 1}, {200, 40}, {255, 80}, {0, -80}, {97, -0}};
  for (const auto& c : cases) {
    const std::uint8_t bytes[4] = {c.raw, 128, 128, 128};
    pad_vblank(0, bytes);
    ASSERT_TRUE(pad_analog(0, a[0], a[1], a[2], a[3]));
    EXPECT_EQ(a[0], c.value) << int(c.raw);
  }

  // Mode 2 drops the d-pad bits of the incoming mask; mode 1 keeps them beside the stick's.
  const std::uint8_t up_stick[4] = {128, 128, 128, 20};
  pad_set_analog_byte(0, 2);
  pad_vblank(kRight, up_stick);
  EXPECT_EQ(pad_current(0), kUp);
  pad_set_analog_byte(0, 1);
  pad_vblank(kRight, up_stick);
  EXPECT_EQ(pad_current(0), kUp | kRight);

  // The player's stick override 0 turns the stick directions off; -1 follows the game.
  pad_set_stick_options(-1, 0);
  pad_vblank(0, up_stick);
  EXPECT_EQ(pad_current(0), 0);
  pad_set_stick_options(-1, -1);
  pad_vblank(0, up_stick);
  EXPECT_EQ(pad_current(0), kUp);

  // A dead-zone override replaces the game's.
  pad_set_stick_options(0, -1);
  const std::uint8_t slight[4] = {138, 128, 128, 128};
  pad_vblank(0, slight);
  ASSERT_TRUE(pad_analog(0, a[0], a[1], a[2], a[3]));
  // With a dead zone of 0 the full distance counts: 138 - 128 = 10.
  EXPECT_EQ(a[0], 10);
  pad_set_stick_options(500, -1);
  pad_vblank(0, kRest);
  ASSERT_TRUE(pad_analog(0, a[0], a[1], a[2], a[3]));
  EXPECT_EQ(a[0], 0);
}

TEST_F(Controller, UnpluggingClearsAnalogAndPluggingInRestoresTheDefaults) {
  pad_set_ports(1);
  pad_vblank(0, kRest);
  // Puts other values in place first, so the defaults checked at the end must come from plugging
  // in again.
  pad_set_actuator_params(0, 5, 5, 5, 5, 10);
  pad_set_analog_params(0, 20, 20, 20, 20);
  pad_vblank(0, nullptr);
  EXPECT_EQ(pad_analog_present(0), 0);
  int a[4];
  EXPECT_FALSE(pad_analog(0, a[0], a[1], a[2], a[3]));
  pad_vblank(0, kRest);
  EXPECT_EQ(pad_state().dead_zone[0], 32);
  EXPECT_EQ(pad_state().limit[0][0], 80);
  EXPECT_EQ(pad_state().centre_offset[0][0], 0);
}

TEST_F(Controller, PortOneReadsNothingAndClearedPortsGiveZero) {
  // The argument is a bit mask: 3 switches on ports 0 and 1, and the 2 below leaves port 0 off.
  pad_set_ports(3);
  pad_vblank(kCross, kRest);
  EXPECT_EQ(pad_current(0), kCross);
  EXPECT_EQ(pad_current(1), 0);
  EXPECT_EQ(pad_analog_present(1), 0);
  pad_set_ports(2);
  pad_vblank(kCross, kRest);
  EXPECT_EQ(pad_current(0), 0);
  EXPECT_EQ(pad_state().analog_valid[0], 0);
}

// Writes to a log it does not own; log must be set before the first vblank, as on_vblank uses it
// unchecked. Sharing one log between handlers shows their order.
struct CountingHandler : VblankHandler {
  std::vector<int>* log = nullptr;
  int added = 0;
  void on_add() override { ++added; }
  void on_vblank(std::int32_t argument) override { log->push_back(argument); }
};

TEST_F(Controller, HandlersRunInOrderAndASeventhIsRefused) {
  std::vector<int> log;
  CountingHandler a;
  CountingHandler b;
  a.log = &log;
  b.log = &log;
  ASSERT_TRUE(vblank_handler_add(&a, 1));
  ASSERT_TRUE(vblank_handler_add(&b, 2));
  // The same handler may be added again with another argument, and on_add runs each time.
  ASSERT_TRUE(vblank_handler_add(&a, 3));
  EXPECT_EQ(a.added, 2);
  pad_vblank(0, nullptr);
  EXPECT_EQ(log, (std::vector<int>{1, 2, 3}));
  // Removes both entries of this handler, 1 and 3.
  vblank_handler_remove(&a);
  log.clear();
  pad_vblank(0, nullptr);
  EXPECT_EQ(log, (std::vector<int>{2}));
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(vblank_handler_add(&a, 10 + i));
  // One entry plus the five just added fill the list of six; a refused handler gets no on_add
  // call.
  EXPECT_FALSE(vblank_handler_add(&b, 99));
  EXPECT_EQ(b.added, 1);
  log.clear();
  pad_vblank(0, nullptr);
  EXPECT_EQ(log, (std::vector<int>{2, 10, 11, 12, 13, 14}));
  // Empties the list while the handlers, which are locals of this test, still exist.
  pad_reset();
  EXPECT_EQ(vblank_handler_count(), 0);
}

TEST_F(Controller, RumbleReachesTheWindowOnlyForPortZeroWithVibrationAllowed) {
  runtime::Presenter presenter;  // never opened: it only remembers the request
  runtime::runtime_presenter(runtime::runtime_instance()) = &presenter;
  pad_rumble(0, 1, 200);
  EXPECT_EQ(presenter.rumble_large, 0);
  pad_enable_actuators();
  // Vibration is allowed by now, so the port number alone keeps this request out.
  pad_rumble(1, 1, 200);
  EXPECT_EQ(presenter.rumble_large, 0);
  pad_rumble(0, 1, 200);
  EXPECT_EQ(presenter.rumble_small, 1);
  EXPECT_EQ(presenter.rumble_large, 200);
}

}  // namespace
}  // namespace kv::game
