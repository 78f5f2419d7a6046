// The field's 3D view record, its per-map reset, and the projection of field points onto the screen.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "game/field/world/field_world_types.h"
#include "psyq/gte_library.h"

namespace kv::game::field {

// ---- The view record ----

/// Zoom (1.12 factor on the map's projection distance) after a reset on a field map and on a world map.
inline constexpr std::int32_t kFieldViewZoom = 4096;
inline constexpr std::int32_t kWorldViewZoom = 3276;
/// Ambient factor per channel after a reset (128 = 1.0).
inline constexpr std::uint8_t kFieldViewAmbient = 30;
/// The unit scale (1.12).
inline constexpr std::int32_t kFieldViewUnitScale = 4096;
/// The background tint value that leaves colours unchanged.
inline constexpr std::int16_t kNeutralBgTint = 128;
/// Bits of `FieldView::light_flags`: light k is on while bit k is set.
inline constexpr std::uint8_t kFieldLight0 = 0x01;
inline constexpr std::uint8_t kFieldLight1 = 0x02;
inline constexpr std::uint8_t kFieldLight2 = 0x04;
inline constexpr int kFieldLights = 3;

/// The field's 3D view, shared by the actor system's view set-up, the effect drawing and the world map. The
/// comments give what `field_view_reset` sets; the fields marked "kept" are left as they were.
struct FieldView {
  std::uint8_t look_at = 0;              // reset 0; non-zero: angles follow from camera and target
  FxPoint camera{};                      // reset 0; eye position
  std::array<std::int32_t, 3> target{};  // reset 0; 1.12 target point, or in angle mode three angles
  std::int32_t zoom = kFieldViewZoom;    // reset 4096 (field map) or 3276 (world map)
  std::int16_t distance = 0;             // reset 0; view distance
  std::array<std::uint8_t, 3> ambient{kFieldViewAmbient, kFieldViewAmbient, kFieldViewAmbient};  // reset 30 each
  std::array<std::int16_t, 3> look_step{};        // kept; also read as the angles of `second`
  std::array<std::int16_t, 3> rotation_angles{};  // kept; pitch, yaw, roll (12-bit)
  std::int16_t pitch_copy = 0;                    // kept
  std::int16_t yaw_copy = 0;                      // kept
  std::int16_t look_distance = 0;                 // kept
  std::array<std::int16_t, 3> ambient_colour{};   // kept
  psyq::GteMatrix rotation{};                     // kept; view rotation and translation
  psyq::GteMatrix second{};                       // kept; rotation x the rotation of `look_step` as angles
  psyq::GteMatrix light_colour_matrix{};          // kept
  psyq::GteMatrix light_matrix{};                 // kept
  psyq::GteMatrix down_colour_matrix{};           // kept; colour matrix of the second light set
  psyq::GteMatrix down_matrix{};                  // kept; one light straight down
  std::array<std::array<std::int16_t, 3>, kFieldLights> light_dirs{};                                // kept
  std::array<std::array<std::int16_t, 3>, kFieldLights> light_colours{};                             // kept
  std::uint8_t light_flags = 0;                                                                      // kept
  std::array<std::int32_t, 3> offset{};                                                              // reset 0
  std::array<std::int32_t, 3> scale{kFieldViewUnitScale, kFieldViewUnitScale, kFieldViewUnitScale};  // reset 4096
};

/// The field view record (one for the program).
FieldView& field_view();
/// Resets the view for a new map: the reset values above (zoom 3276 while the script globals' world-map flag is
/// set, else 4096), and the field background tint colour to 128, 128, 128.
void field_view_reset();
/// Back to a default-constructed record (tests, field entry).
void field_view_globals_reset();
/// The view's angles, look step and distance from camera and target (look-at mode) or from the target read as
/// angles (angle mode); `rotation` = the angles' matrix turned 2,048 about z.
void field_view_update_matrix();
/// Zeroes the light-colour matrix and the second light set; that set gets one light straight down, coloured by
/// `ambient_colour` x 32.
void field_view_reset_lights();
/// field_view_update_matrix, field_view_reset_lights, then `second` = `rotation` x the matrix of `look_step`
/// read as angles (the GTE matrix kept).
void field_view_setup();

// ---- Projection of field points ----

/// Map header offsets of the projection values (u16 each).
namespace view_head {
inline constexpr std::size_t kScreenWidth = 0x34;   // also the 3D centre width of the background
inline constexpr std::size_t kScreenHeight = 0x36;  // also the 3D centre height
inline constexpr std::size_t kProjectionDistance = 0x6a;
}  // namespace view_head

/// The map's projection values: distance d, screen width W and height H (0 each when the header is short).
struct FieldScreenParams {
  std::int32_t distance = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};
/// The current map header's projection values.
FieldScreenParams field_screen_params();

/// A field point seen through the view.
struct FieldProjection {
  std::array<std::int32_t, 3> view{};  // view coordinates X, Y, Z (1.12)
  bool has_depth = false;              // Z >> 4 is not 0
  std::int32_t x = 0;                  // screen position; the centre when there is no depth
  std::int32_t y = 0;
};

/// One axis of the projection: ((v >> 4) x d + (z >> 5)) / (z >> 4), 32-bit wrapping, truncating; 0 when
/// z >> 4 is 0.
std::int32_t field_project_axis(std::int32_t v, std::int32_t z, std::int32_t distance);
/// Projects a 1.12 point through the view loaded in the geometry coprocessor (`gte_transform_wide`) with
/// projection distance `distance`, adding (centre_x, centre_y); without depth the position is the centre.
FieldProjection field_project(const FxPoint& point, std::int32_t distance, std::int32_t centre_x,
                              std::int32_t centre_y);
/// The projection rule of the field: the map header's distance and the centre (W / 2, H / 2).
FieldProjection field_project(const FxPoint& point);

}  // namespace kv::game::field
