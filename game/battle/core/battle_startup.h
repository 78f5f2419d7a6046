// The battle's start-up routines: the per-battle reset, the standing objects (camera, the two standing draw
// lists, pools, windows, anchors), pushing overlapping units apart and the first frame's display set-up.
#pragma once

#include <cstdint>

namespace kv::game::battle {

/// Packet pool bytes and ordering-table entries of the two standing draw lists.
inline constexpr std::int32_t kScenePoolBytes = 62000;
inline constexpr std::int32_t kSceneOtEntries = 1569;
inline constexpr std::int32_t kOverlayPoolBytes = 3200;
inline constexpr std::int32_t kOverlayOtEntries = 12;

/// Console address of the four-byte opening camera mode table (by placement_mode AND 3).
inline constexpr std::uint32_t kOpeningCameraTable = 0x8006CD28u;

/// Start-of-battle reset of the frame state (state 0, flags 0x01, task table cleared, talk started).
void battle_reset_globals();

/// Creates the battle's standing objects: camera, scene and overlay lists, pools, party records, anchors, windows.
void battle_create_objects();

/// Pushes each present party then enemy unit sideways (48.0 per step, toward x = 0's other side) until it
/// overlaps nothing, at most 4,096 times.
void battle_prepare_units();

/// Display, controller, projection, window slots and opening camera set-up of the first frame.
void battle_init_display();

/// The opening camera mode: 17 on stage 51, 13 when an enemy in action has its no-evade byte set, else the
/// opening table's byte (1 without the table).
std::int32_t battle_opening_camera_mode();

}  // namespace kv::game::battle
