// The controller layer: port masks, latching and repeat, analog calibration, rumble, play time, vblank handlers.
#include "runtime/host/controller.h"

#include <algorithm>
#include <cstdlib>

#include "runtime/host/input_events.h"
#include "runtime/host/runtime.h"

namespace kv::game {
namespace {

// Turns one vblank's raw buttons and stick bytes into per-port masks that game code polls later.
// pad_vblank runs the registered handlers first, then the play clock, then the calibration
// defaults and last the masks, so handlers still see the masks of the vblank before. Latched masks
// gather bits until pad_clear_latched, so a short press between two polls is not lost. Everything
// lives in one static ControllerState that is used without a lock.
constexpr std::uint16_t kDpadBits = 0xF000;
constexpr std::uint16_t kUp = pad_button::kUp;
constexpr std::uint16_t kRight = pad_button::kRight;
constexpr std::uint16_t kDown = pad_button::kDown;
constexpr std::uint16_t kLeft = pad_button::kLeft;
constexpr int kVblanksPerSecond = 60;
// The calibration port 0 gets whenever analog bytes start arriving.
constexpr std::uint8_t kDefaultDeadZone = 32;
constexpr std::uint8_t kDefaultLimit = 80;

struct HandlerEntry {
  VblankHandler* handler = nullptr;
  std::int32_t argument = 0;
};

struct ControllerState {
  PadState pad;
  std::array<HandlerEntry, kVblankHandlerMax> handlers{};
  int handler_count = 0;
  // Both overrides use -1 for "the game's own value". They sit outside PadState, so the fresh
  // PadState that pad_reset assigns does not wipe the player's settings.
  int dead_zone_override = -1;
  int stick_override = -1;
};

ControllerState& state() {
  static ControllerState s;
  return s;
}

bool port_ok(int port) { return port == 0 || port == 1; }
std::size_t at(int port) { return static_cast<std::size_t>(port); }

}  // namespace

PadState& pad_state() { return state().pad; }

bool vblank_handler_add(VblankHandler* handler, std::int32_t argument) {
  ControllerState& s = state();
  if (s.handler_count >= kVblankHandlerMax) return false;
  s.handlers[static_cast<std::size_t>(s.handler_count++)] = {handler, argument};
  // The entry and the count are stored before this call, so a handler that removes itself in
  // on_add finds its registration. A null handler takes up a slot too and is skipped by
  // pad_vblank.
  if (handler != nullptr) handler->on_add();
  return true;
}

void vblank_handler_remove(VblankHandler* handler) {
  ControllerState& s = state();
  int kept = 0;
  for (int i = 0; i < s.handler_count; ++i) {
    // Kept entries slide down over removed ones: removing A from A, B, A, C leaves B, C and a
    // count of 2, and the two freed slots are then emptied.
    if (s.handlers[static_cast<std::size_t>(i)].handler != handler) {
      s.handlers[static_cast<std::size_t>(kept++)] = s.handlers[static_cast<std::size_t>(i)];
    }
  }
  for (int i = kept; i < s.handler_count; ++i) s.handlers[static_cast<std::size_t>(i)] = HandlerEntry{};
  s.handler_count = kept;
}

int vblank_handler_count() { return state().handler_count; }

void pad_reset() {
  ControllerState& s = state();
  s.handlers = {};
  s.handler_count = 0;
  s.pad = PadState{};
}

void pad_set_ports(std::uint8_t mask) { pad_state().port_mask = mask; }
void pad_set_repeat_delay(std::uint8_t vblanks) { pad_state().repeat_delay = vblanks; }
void pad_set_option(std::uint8_t value) { pad_state().option = value; }

void pad_enable_actuators() {
  PadState& p = pad_state();
  p.actuator = {1, 1};
  p.actuator_spare = {1, 1};
  p.stick_mode = {1, 1};
}

void pad_set_actuator(int port, std::uint8_t on) {
  if (port_ok(port)) pad_state().actuator[at(port)] = on;
}

void pad_set_actuator_params(int port, int a, int b, int c, int d, int dead) {
  if (!port_ok(port)) return;
  PadState& p = pad_state();
  p.centre_offset[at(port)] = {static_cast<std::int8_t>(a), static_cast<std::int8_t>(b), static_cast<std::int8_t>(c),
                               static_cast<std::int8_t>(d)};
  p.dead_zone[at(port)] = static_cast<std::uint8_t>(dead);
}

void pad_set_analog_params(int port, int a, int b, int c, int d) {
  if (!port_ok(port)) return;
  pad_state().limit[at(port)] = {static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b),
                                 static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(d)};
}

void pad_set_analog_byte(int port, std::uint8_t value) {
  if (port_ok(port)) pad_state().stick_mode[at(port)] = value;
}

void pad_set_stick_options(int dead_zone, int stick) {
  ControllerState& s = state();
  s.dead_zone_override = dead_zone < 0 ? -1 : std::min(dead_zone, 127);
  // A non-zero setting becomes 1, so the override can add d-pad directions but cannot select mode
  // 2, which drops the real d-pad bits.
  s.stick_override = stick < 0 ? -1 : (stick != 0 ? 1 : 0);
}

void pad_overrides_reset() {
  state().dead_zone_override = -1;
  state().stick_override = -1;
}

std::uint16_t pad_current(int port) { return port_ok(port) ? pad_state().current[at(port)] : 0; }
std::uint16_t pad_held_latched(int port) { return port_ok(port) ? pad_state().held_latched[at(port)] : 0; }
std::uint16_t pad_pressed_latched(int port) { return port_ok(port) ? pad_state().pressed_latched[at(port)] : 0; }

std::uint16_t pad_pressed_repeat(int port) {
  if (!port_ok(port)) return 0;
  const PadState& p = pad_state();
  // hold_count is 0 on the vblank where the mask changes. With a delay of 20 the latched presses
  // are returned for counts 0 to 19 and the current mask from 20 on; a delay of 0 gives the
  // current mask at once.
  return p.hold_count[at(port)] < p.repeat_delay ? p.pressed_latched[at(port)] : p.current[at(port)];
}

void pad_clear_latched(int port) {
  if (!port_ok(port)) return;
  pad_state().held_latched[at(port)] = 0;
  pad_state().pressed_latched[at(port)] = 0;
}

std::uint8_t pad_analog_present(int port) { return port == 0 ? pad_state().analog_seen : 0; }

bool pad_analog(int port, int& a0, int& a1, int& a2, int& a3) {
  a0 = a1 = a2 = a3 = 0;
  if (!port_ok(port)) return false;
  const PadState& p = pad_state();
  if (p.analog_valid[at(port)] == 0) return false;
  const int dz = state().dead_zone_override != -1 ? state().dead_zone_override : p.dead_zone[at(port)];
  int* out[4] = {&a0, &a1, &a2, &a3};
  for (std::size_t k = 0; k < 4; ++k) {
    const int v = static_cast<int>(p.analog_raw[at(port)][k]) - (128 + p.centre_offset[at(port)][k]);
    int value = 0;
    // Taking the dead zone off makes the value grow from 0 at its edge instead of jumping. With
    // centre offset 0, dead zone 32 and limit 80, a raw 150 gives 0, a raw 200 gives 72 - 32 = 40,
    // and a raw 255 gives 95, clamped to 80.
    if (std::abs(v) >= dz) value = v > 0 ? v - dz : v + dz;
    const int lim = p.limit[at(port)][k];
    *out[k] = std::clamp(value, -lim, lim);
  }
  return true;
}

void pad_rumble(int port, int small, int large) {
  if (port != 0 || pad_state().actuator[0] == 0) return;
  runtime::runtime_rumble(runtime::runtime_instance(), small, large);
}

void play_seconds_reset() {
  pad_state().second_tick = 0;
  pad_state().play_seconds = 0;
}

void play_seconds_set(std::int32_t value) {
  // Clearing the tick makes the first second after a set last a full 60 vblanks.
  pad_state().second_tick = 0;
  pad_state().play_seconds = value;
}

std::int32_t play_seconds() { return pad_state().play_seconds; }

void pad_vblank(std::uint16_t buttons, const std::uint8_t* analog) {
  ControllerState& s = state();
  // A handler may remove itself while the list runs: walk a copy.
  const std::array<HandlerEntry, kVblankHandlerMax> handlers = s.handlers;
  // The count is copied with the list, so a handler added during the walk first runs on the next
  // vblank. One removed by an earlier handler is still called this time, so it must not be
  // destroyed before the walk ends.
  const int count = s.handler_count;
  for (int i = 0; i < count; ++i) {
    const HandlerEntry& entry = handlers[static_cast<std::size_t>(i)];
    if (entry.handler != nullptr) entry.handler->on_vblank(entry.argument);
  }

  PadState& p = s.pad;
  const int tick = p.second_tick + 1;
  if (tick >= kVblanksPerSecond) {
    ++p.play_seconds;
    p.second_tick = 0;
  } else {
    p.second_tick = static_cast<std::uint8_t>(tick);
  }

  if (analog == nullptr) {
    p.analog_seen = 0;
  } else if (p.analog_seen == 0) {
    p.analog_seen = 1;
    p.centre_offset[0] = {0, 0, 0, 0};
    p.dead_zone[0] = kDefaultDeadZone;
    p.limit[0] = {kDefaultLimit, kDefaultLimit, kDefaultLimit, kDefaultLimit};
    p.stick_mode[0] = 1;
  }

  // With no port enabled the handlers and the clock have already run, but the masks keep their
  // last values.
  if (p.port_mask == 0) return;
  // Mask 1 visits port 0 alone and leaves port 1's fields as they are; mask 2 visits both, and
  // port 0 has its current mask and analog flag zeroed.
  const int last_port = (p.port_mask & ~1u) != 0 ? 1 : 0;
  for (int port = 0; port <= last_port; ++port) {
    const std::size_t i = at(port);
    if ((p.port_mask & (1u << port)) == 0) {
      p.current[i] = 0;
      p.analog_valid[i] = 0;
      continue;
    }
    const std::uint16_t previous = p.current[i];
    p.previous[i] = previous;
    std::uint16_t mask = 0;
    if (port == 1) {
      p.analog_valid[1] = 0;
    } else {
      p.analog_valid[0] = analog != nullptr ? 1 : 0;
      mask = buttons;
      if (analog != nullptr) {
        std::copy_n(analog, 4, p.analog_raw[0].begin());
        const int mode = s.stick_override != -1 ? s.stick_override : p.stick_mode[0];
        if (mode != 0) {
          if (mode == 2) mask = static_cast<std::uint16_t>(mask & ~kDpadBits);
          int rx = 0;
          int ry = 0;
          int lx = 0;
          int ly = 0;
          // pad_analog reads the analog_valid and analog_raw stored above, so those writes must
          // come first.
          if (pad_analog(0, rx, ry, lx, ly)) {
            // Half the limit is the threshold: with the default 80 it is 40, so at dead zone 32 a
            // raw 200 sets right and a raw 56 sets left.
            const int hx = p.limit[0][2] / 2;
            const int hy = p.limit[0][3] / 2;
            if (lx <= -hx) mask |= kLeft;
            if (lx >= hx) mask |= kRight;
            if (ly <= -hy) mask |= kUp;
            if (ly >= hy) mask |= kDown;
          }
        }
      }
    }
    // Computed after the stick's bits are merged, so a stick push counts as a press: previous
    // 0x0040 and mask 0x1040 give 0x1000.
    const std::uint16_t pressed = static_cast<std::uint16_t>(mask & ~previous);
    p.current[i] = mask;
    if (mask == previous && mask != 0) {
      // Stopping at the delay keeps this 8-bit count from wrapping to 0 during a long hold, which
      // would end the repeat.
      if (p.hold_count[i] < p.repeat_delay) ++p.hold_count[i];
    } else {
      p.hold_count[i] = 0;
    }
    p.held_latched[i] = static_cast<std::uint16_t>(p.held_latched[i] | mask);
    p.pressed_latched[i] = static_cast<std::uint16_t>(p.pressed_latched[i] | pressed);
  }
}

}  // namespace kv::game
