// The overlay state of the maps that carry overlay sections: the steering path that guides the leader, the
// mirror lines whose companions reflect the leader, the map's own item table, the text-panel overlay with the
// event timer and the press counter, and the teardown that every map load runs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "game/field/text/text_panel.h"

namespace kv::game::field {

struct Actor;
class FieldRenderContext;

// ---- Sizes and fixed values ----

/// The path holds four points (three segments).
inline constexpr int kOverlayPathPoints = 4;
inline constexpr int kOverlayPathSegments = kOverlayPathPoints - 1;
/// Orientations 0-7 choose the directions that walk the path; 8 and above never move.
inline constexpr int kOverlayPathOrientations = 8;
inline constexpr int kMirrorLineCount = 2;
/// Bytes of one record of the map's item table, and the byte the item query reads from it.
inline constexpr std::size_t kMapItemRecordBytes = 48;
inline constexpr std::size_t kMapItemQueryByte = 25;
/// The text-panel overlay's four panels: the two labels, the time and the press count.
inline constexpr int kTimerPanelCount = 4;
/// The event timer runs for five minutes.
inline constexpr int kEventTimerSeconds = 300;
/// The length of a full timer bar in pixels, and the press count that fills its bar.
inline constexpr int kTimerBarPixels = 80;
inline constexpr int kPressCountFull = 100;
/// Main ordering-table entry of the timer bars and their draw-mode packets.
inline constexpr int kOtSlotTimerBars = 2064;

// ---- Records ----

/// The guided walk: up to four points in whole map units, the walker's distance along the path and what
/// happens at its ends.
struct OverlayPath {
  std::array<std::int16_t, kOverlayPathPoints> x{};
  std::array<std::int16_t, kOverlayPathPoints> y{};
  std::array<std::int16_t, kOverlayPathPoints> z{};
  std::array<std::int32_t, kOverlayPathSegments> cumulative{};  // path length up to the end of segment i
  std::int32_t total = 0;                                       // whole units
  std::int32_t position = 0;                                    // 1.12
  std::int16_t value = 0;                                       // the script's value, returned by a query
  std::int16_t animation = 0;                                   // started on the leader with the path
  std::uint8_t orientation = 0;                                 // 0-7: which directions go forwards
  std::uint8_t stay_at_start = 0;
  std::uint8_t stay_at_end = 0;
  std::uint8_t start_percent = 0;
  std::int16_t start_entry = -1;  // script entries run at the ends, -1 none
  std::int16_t end_entry = -1;
};

/// One mirror line across which the walking leader is reflected by a companion actor.
struct MirrorLine {
  std::uint8_t in_use = 0;
  std::uint8_t layer = 0;  // the companion's ordering-table layer
  std::int16_t x1 = 0;     // whole map units
  std::int16_t z1 = 0;
  std::int16_t x2 = 0;
  std::int16_t z2 = 0;
};

/// The text-panel overlay: its position and four panels (labels "TIME" and "PRESS", the time, the count).
struct TextPanelOverlay {
  std::int32_t x = 0;  // screen pixels
  std::int32_t y = 0;
  std::array<TextPanel, kTimerPanelCount> panels;  // destroyed last to first with the overlay
};

/// The path record (one for the field).
OverlayPath& overlay_path();
/// The two mirror lines.
std::array<MirrorLine, kMirrorLineCount>& mirror_lines();

// ---- Steering path ----

/// Body of "overlay_801f9fe8": starts a path from point (x0, y0, z0) to (x1, y1, z1) (whole units) with the
/// script value, the leader's animation, the orientation and the start percent; stay at start 0, start entry
/// -1 (the end settings are kept); the leader starts the animation; then the path is measured.
void overlay_path_start(int x0, int y0, int z0, int x1, int y1, int z1, int value, int animation, int orientation,
                        int start_percent);
/// Body of "overlay_801fa120": appends a point (whole units) and measures again. A fifth point is refused with
/// a one-time report.
void overlay_path_add_point(int x, int y, int z);
/// Sums the segment lengths (field square root) into the cumulative lengths and the total, and puts the walker
/// at the start percent of the total (1.12; 1 for a start percent of 0).
void overlay_path_measure();
/// The script entries run at the start and the far end (-1 none).
void overlay_path_set_entries(int start_entry, int end_entry);
/// Whether the walker stays on the path at its start and at its far end (low bytes of the values).
void overlay_path_set_stay(int stay_at_start, int stay_at_end);
/// The path's segment count (`overlay_steering`), 0 when no path is active.
int overlay_path_segments();
/// The script value kept with the path.
int overlay_path_value();
/// +1 when the octant (0 up, clockwise to 7; -1 none) walks the path forwards under the orientation, -1 when it
/// walks it backwards, 0 when it does not move the walker.
int overlay_path_direction(int orientation, int octant);
/// The leader's steering while a path is active (called by the control step instead of its own): moves the
/// walker along the path by the pad or the stick (x, y), puts the actor on the path, and handles the ends.
void overlay_path_steer(Actor* actor, int stick_x, int stick_y);

// ---- Mirror companions ----

/// Body of "overlay_801f9bb4": switches the mirror companions on and takes the first free mirror line from
/// (x1, z1) to (x2, z2) with the companions' layer; nothing more while both lines are in use.
void mirror_line_add(int x1, int z1, int x2, int z2, int layer);
/// The per-draw hook while the mirror companions are on: for each line in use, places (and makes when needed)
/// the actor's companion at its reflection across the line, or hides it while the actor is not beside the line.
/// Companions themselves (flags bit 27) are left alone.
void mirror_companions_update(Actor* actor);

// ---- Map item table ----

/// Body of "overlay_801f9fb8": byte 25 of item record n - 1 (n from 1) of the map's item table; 0 for n <= 0 or
/// a record the table does not hold up to that byte.
std::uint8_t map_item_byte(int n);
/// The map's item table takes the vector's storage (48-byte records, as section 11 holds them); the old
/// storage is freed.
void map_item_table_take(std::vector<std::uint8_t> items);
/// The map's item table as it stands.
std::span<const std::uint8_t> map_item_table();

// ---- Text-panel overlay and event timer ----

/// Body of "overlay_801f9800_create": makes the overlay with four panels at screen (x, y); nothing when it
/// exists.
void text_panel_overlay_create(int x, int y);
/// Body of "overlay_801f9800_destroy": destroys the four panels (last first) and the overlay.
void text_panel_overlay_destroy();
/// Body of "overlay_801f9800_exists".
bool text_panel_overlay_exists();
/// The overlay, or null.
TextPanelOverlay* text_panel_overlay();
/// The play second at which the event timer started, -1 while it is off: the camp menu's value when it has
/// installed its hook, else the field's own (set through the service set_event_timer_start).
int event_timer_start();
/// Sets the event timer's start second (-1 turns it off): through the camp menu's hook when installed, else
/// into the field's own value.
void set_event_timer_start(int second);
/// Body of "overlay_801f9f54": 300 while the timer is off, else the seconds left of its five minutes (never
/// below 0).
int timer_seconds_left();
/// The overlay's frame work (the field loop calls it after the tasks while the overlay exists): starts the
/// timer when flag 19 asks for it, fills the four panels and draws the time and press-count bars.
void timer_panel_update();
/// One bar: a flat semi-transparent quad of `colour` (its command byte 0x2A included) from x0 to x1, 12 pixels
/// high from y, and in front of it a draw-mode packet with texture page word `mode`, both at entry 2064. A
/// failed allocation ends the bar.
void timer_bar(FieldRenderContext& render, std::uint32_t colour, int x0, int x1, int y, int mode);

// ---- Teardown ----

/// Run at every map load: the rainbow removed, the text-panel overlay destroyed, the item table emptied (its
/// storage kept), both mirror lines freed, the mirror switch and the path cleared.
void overlays_teardown();
/// Every record back to its start: the overlay destroyed, the item table's storage freed, the field's own
/// event timer off (field program exit, tests).
void overlay_state_reset();

}  // namespace kv::game::field
