// The battle's fixed-point math (table sine, square root, arctangent, colour mix, rotation builders), the view
// globals and the routines that load camera, projection and light state into the geometry coprocessor.
#pragma once

#include <array>
#include <cstdint>

#include "psyq/gte.h"
#include "psyq/gte_library.h"
#include "runtime/base/wrap.h"

namespace kv::game::battle {

/// Console addresses of the lookup tables in the battle program image (file 2129).
inline constexpr std::uint32_t kBattleSineTable = 0x80070078u;  // u16 per angle 0..1024 (quarter wave), 1.12
inline constexpr std::uint32_t kBattleSqrtTable = 0x80070BB0u;  // i16 per index 64..255: 512 x sqrt(i)
inline constexpr std::uint32_t kBattleAtanTable = 0x80070DB0u;  // i16 per index 0..1024: atan(i / 1024), 12-bit
inline constexpr int kBattleSineEntries = 1025;
inline constexpr int kBattleSqrtFirst = 64;
inline constexpr int kBattleSqrtLast = 255;
inline constexpr int kBattleAtanEntries = 1025;

/// Three i16 colour components (light colours in 1.12, colour scales with 128 = 1.0).
struct Rgb16 {
  std::int16_t r = 0, g = 0, b = 0;
};

/// Three u8 colour components.
struct Rgb8 {
  std::uint8_t r = 0, g = 0, b = 0;
};

/// One coprocessor light set-up: the light colour matrix and the light direction matrix.
struct LightSet {
  psyq::GteMatrix colour;
  psyq::GteMatrix direction;
};

/// Bits of `ViewGlobals::light_flags`: light n is on.
inline constexpr std::uint8_t kLightOn0 = 0x01;
inline constexpr std::uint8_t kLightOn1 = 0x02;
inline constexpr std::uint8_t kLightOn2 = 0x04;

/// The battle's camera, projection, light, fog, background and colour-scale state (one per program).
struct ViewGlobals {
  std::array<psyq::GteVec16, 3> light_dir{};  // 1.12 directions of lights 0..2
  std::array<Rgb16, 3> light_colour{};        // 1.12 colours of lights 0..2
  std::uint8_t light_flags = 0;               // kLightOn0..2
  Rgb8 back_colour{};
  Rgb8 far_colour{};
  std::uint8_t depth_cue_flag = 0;
  Rgb8 background_colour{};
  Rgb8 alt_background_colour{};
  std::uint8_t alt_background_flag = 0;
  psyq::LongVector stage_angles{};
  std::uint8_t look_at_mode = 0;  // 1: frame_eye / frame_look_at; 0: frame_look_at holds the view angles
  psyq::LongVector frame_eye{};
  psyq::LongVector frame_look_at{};
  psyq::LongVector eye{};
  psyq::LongVector look_at{};
  std::int32_t zoom = 0;  // 4096 = 1.0 (H = 512)
  std::int16_t roll = 0;
  Rgb16 colour_scale{};  // 128 = 1.0
  Rgb16 colour_scale_target{};
  psyq::GteMatrix view_matrix{};
  psyq::GteVec16 view_angles{};  // (pitch, yaw, 0)
  psyq::GteVec16 roll_angles{};
  std::int16_t pitch = 0;
  std::int16_t yaw = 0;
  std::int16_t view_roll = 0;
  std::uint16_t depth_cue_distance = 0;  // read as signed 16-bit
  std::uint16_t cull_tolerance = 0;
  psyq::GteMatrix rolled_view_matrix{};
  std::int32_t shake_x = 0;
  std::int32_t shake_y = 0;
  std::array<LightSet, 2> light_sets{};  // [0] = set 1 (ordinary groups), [1] = set 2 (groups 12 on)
};

/// The program's view globals.
ViewGlobals& view_globals();
/// Clears the view globals to zero (battle start and tests).
void view_globals_reset();

/// Sine of a 12-bit angle (low 12 bits count) in 1.12 from the quarter-wave table.
std::int32_t battle_sin(std::int32_t angle);
/// Cosine: battle_sin(angle + 1024).
std::int32_t battle_cos(std::int32_t angle);
/// Square root through the square-root table of the value read as unsigned 32 bits, so that a sum of squares
/// past 2^31 still gives its root (0 for 0).
std::int32_t battle_sqrt(std::int32_t v);
/// 12-bit angle of (x, y) in -2048..2048 (0 along +x, 1024 along +y) through the arctangent table.
std::int32_t battle_atan2(std::int32_t y, std::int32_t x);
/// The 1.12 product of two values: a x b >> 12 (wrapping, arithmetic shift).
inline std::int32_t mul12(std::int32_t a, std::int32_t b) { return runtime::sra(runtime::wrap_mul(a, b), 12); }
/// Per-channel mix of two 0x00BBGGRR colours by t / 4096 (red is not masked; top byte 0).
std::uint32_t colour_lerp(std::uint32_t a, std::uint32_t b, std::int32_t t);

/// Writes the nine entries of out with Rx(x) x Ry(y) x Rz(z) from the table sine.
void angles_to_matrix(const psyq::GteVec16& angles, psyq::GteMatrix& out);
/// Writes the nine entries of out with the rotation about y.
void matrix_rotate_y(std::int32_t angle, psyq::GteMatrix& out);
/// Writes the nine entries of out with the rotation by angle about a 1.12 unit axis (squares through the coprocessor).
void axis_rotation_matrix(const psyq::LongVector& axis, std::int32_t angle, psyq::GteMatrix& out);

/// DQA = (a x -320) / b, DQB = 0x1400000 (b = 0 is refused with a one-time report; DQA as the console's divide).
void set_depth_cue(std::int32_t a, std::int32_t b);
/// ZSF3 341, ZSF4 256, H 1000, DQA -4194, DQB 0x1400000, OFX 0, OFY 0, in that order.
void gte_default_setup();
/// Battle projection (H 512, centre 160, 120), far colour and depth cue; resets the view to angle mode.
void gte_battle_setup();
/// View angles, roll angles, view matrix and screen offset from the frame's camera points or angles.
void update_view();
/// Once per battle frame: update_view, set_lights_default(stage_angles) and rolled_view_matrix.
void view_frame_update();
/// Fills both light sets from the lights and colour scale, set 1 turned by the angles.
void set_lights_default(const psyq::LongVector& angles);
/// Refills light set 1 turned with a model's orientation (angles.x unused); set 2 keeps its directions.
void set_light_direction(const psyq::LongVector& angles);
/// H = zoom x 512 >> 12 and the depth cue from it (H = 0, zoom 0..7, is reported once; no divide by zero).
void set_projection_zoom();
/// Coprocessor back colour from back_colour x colour_scale >> 7, each capped at 255.
void set_back_colour();
/// Loads rotation, translation, H and depth cue for a model at position with angles (A.z := A.x when A.x != 0)
/// and per-column 1.12 scale.
void set_model_transform(const psyq::LongVector& position, psyq::LongVector& angles, const psyq::LongVector& scale);

}  // namespace kv::game::battle
