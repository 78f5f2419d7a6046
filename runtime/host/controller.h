// The controller layer the ported game code reads: per-port button masks with held, pressed and repeat masks,
// the analog sticks with calibration, the vibration motors, the play-time clock and the vblank handler list.
#pragma once

#include <array>
#include <cstdint>

namespace kv::game {

/// The console pad's buttons as bits of the held, pressed and repeat masks.
namespace pad_button {
inline constexpr std::uint16_t kL2 = 0x0001;
inline constexpr std::uint16_t kR2 = 0x0002;
inline constexpr std::uint16_t kL1 = 0x0004;
inline constexpr std::uint16_t kR1 = 0x0008;
inline constexpr std::uint16_t kTriangle = 0x0010;
inline constexpr std::uint16_t kCircle = 0x0020;
inline constexpr std::uint16_t kCross = 0x0040;
inline constexpr std::uint16_t kSquare = 0x0080;
inline constexpr std::uint16_t kSelect = 0x0100;
inline constexpr std::uint16_t kL3 = 0x0200;
inline constexpr std::uint16_t kR3 = 0x0400;
inline constexpr std::uint16_t kStart = 0x0800;
inline constexpr std::uint16_t kUp = 0x1000;
inline constexpr std::uint16_t kRight = 0x2000;
inline constexpr std::uint16_t kDown = 0x4000;
inline constexpr std::uint16_t kLeft = 0x8000;
}  // namespace pad_button

/// A handler run once per vblank from the controller interrupt. Slot order: destructor, deleting destructor,
/// on_add, on_vblank.
class VblankHandler {
 public:
  virtual ~VblankHandler() = default;
  /// Called once when the handler joins the list; the base does nothing.
  virtual void on_add() {}
  /// Called every vblank with the argument given at registration.
  virtual void on_vblank(std::int32_t argument) = 0;
};

/// Most handlers registered at once.
inline constexpr int kVblankHandlerMax = 6;

/// The controller state of both ports (port 0 is the only one that ever receives input).
struct PadState {
  std::array<std::uint16_t, 2> current{};
  std::array<std::uint16_t, 2> previous{};
  std::array<std::uint16_t, 2> held_latched{};
  std::array<std::uint16_t, 2> pressed_latched{};
  std::array<std::uint8_t, 2> hold_count{};
  std::uint8_t repeat_delay = 0;
  std::uint8_t port_mask = 0;
  std::uint8_t option = 0;
  std::uint8_t second_tick = 0;
  std::int32_t play_seconds = 0;
  std::array<std::uint8_t, 2> actuator{};
  std::array<std::uint8_t, 2> actuator_spare{};
  std::array<std::uint8_t, 2> analog_valid{};
  std::array<std::array<std::uint8_t, 4>, 2> analog_raw{};
  std::array<std::array<std::int8_t, 4>, 2> centre_offset{};
  std::array<std::uint8_t, 2> dead_zone{};
  std::array<std::array<std::uint8_t, 4>, 2> limit{};
  std::array<std::uint8_t, 2> stick_mode{};
  std::uint8_t analog_seen = 0;
};

/// The one controller state (tests read it).
PadState& pad_state();

/// Registers a handler; false when six are registered already. Calls its on_add.
bool vblank_handler_add(VblankHandler* handler, std::int32_t argument);
/// Removes every registration of the handler, keeping the order of the others.
void vblank_handler_remove(VblankHandler* handler);
/// Handlers registered now.
int vblank_handler_count();

/// Empties the handler list (handlers are not told) and zeroes the controller state (overrides kept).
void pad_reset();
void pad_set_ports(std::uint8_t mask);
void pad_set_repeat_delay(std::uint8_t vblanks);
void pad_set_option(std::uint8_t value);
/// Allows vibration on both ports and sets both ports' stick mode to 1.
void pad_enable_actuators();
void pad_set_actuator(int port, std::uint8_t on);
/// Calibration: the four axis rest offsets (right x, right y, left x, left y) and the dead zone.
void pad_set_actuator_params(int port, int a, int b, int c, int d, int dead);
/// The largest magnitude reported per axis.
void pad_set_analog_params(int port, int a, int b, int c, int d);
/// The game's stick-as-d-pad mode of a port: 0 off, 1 adds d-pad directions, 2 replaces the d-pad.
void pad_set_analog_byte(int port, std::uint8_t value);
/// The player's settings over the game's own: dead zone (-1 the game's, else 0..127) and stick mode (-1 the
/// game's, 0 never, else adds).
void pad_set_stick_options(int dead_zone, int stick);
/// Puts both overrides back to -1 (tests).
void pad_overrides_reset();

std::uint16_t pad_current(int port);
std::uint16_t pad_held_latched(int port);
std::uint16_t pad_pressed_latched(int port);
/// The latched presses until the mask has been held for the repeat delay, then the current mask.
std::uint16_t pad_pressed_repeat(int port);
void pad_clear_latched(int port);
std::uint8_t pad_analog_present(int port);
/// The four calibrated axis values; all 0 and false when no analog bytes came this vblank.
bool pad_analog(int port, int& a0, int& a1, int& a2, int& a3);
/// Passes a rumble request to the runtime for port 0 when its vibration is allowed.
void pad_rumble(int port, int small, int large);

void play_seconds_reset();
void play_seconds_set(std::int32_t value);
std::int32_t play_seconds();

/// One vblank: runs the handlers, advances the play time and reads port 0 from the buttons and, when not null,
/// the four raw analog bytes (right x, right y, left x, left y).
void pad_vblank(std::uint16_t buttons, const std::uint8_t* analog);

}  // namespace kv::game
