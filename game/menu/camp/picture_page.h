// Camp menu page 19, the picture page: one 320 x 1,200 direct-colour picture from the disc shown by a viewer
// loop of its own (interlaced 320 x 480 display, strips streamed into 30 video-memory slots through two staging
// buffers, fade-in of new strips, scrolling, jumps and a fade-out on cancel); plus the viewer's plain steps.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "game/menu/framework/dialog.h"

namespace kv::game::menu {

struct MenuPages;

// ---- Numbers ----

/// The page's number.
inline constexpr int kPicturePageNumber = 19;
/// Picture n is archive entry 4476 + n.
inline constexpr std::int32_t kPictureEntryBase = 4476;
/// The picture: 320 pixels of 2 bytes a line, 1,200 lines, in 75 strips of 16 lines.
inline constexpr int kPictureWidth = 320;
inline constexpr int kPictureLines = 1200;
inline constexpr std::size_t kPictureLineBytes = 640;
inline constexpr int kPictureStripLines = 16;
inline constexpr int kPictureStrips = 75;
inline constexpr std::size_t kPictureStripBytes = kPictureLineBytes * kPictureStripLines;
/// The highest first line shown (the last visible line is 1,199).
inline constexpr int kPictureTopMax = 752;
/// Video-memory strip slots: x 320 to 639, lines 16 k to 16 k + 15.
inline constexpr int kPictureSlots = 30;
inline constexpr int kPictureSlotX = 320;
/// Bytes a staging buffer may hold (three strips).
inline constexpr std::size_t kPictureStagingBytes = 32768;
/// Brightness at start, and its drop per iteration after cancel.
inline constexpr int kPictureBrightness = 256;
inline constexpr int kPictureFadeOutStep = 8;
/// A strip's fade-in: first level, step per iteration, full level.
inline constexpr int kPictureFadeFirst = 8;
inline constexpr int kPictureFadeStep = 8;
inline constexpr int kPictureFadeFull = 128;
/// Scroll speed limit and step of the d-pad (lines per iteration).
inline constexpr int kPictureSpeedMax = 16;
inline constexpr int kPictureSpeedStep = 2;
/// Frames the page waits before the viewer and after it.
inline constexpr int kPictureWaitFrames = 30;
/// The viewer's packet pool and the sound of its cancel.
inline constexpr int kPicturePoolBytes = 16384;
inline constexpr int kPictureCancelSound = 6;

/// `wanted` values of a strip.
inline constexpr std::uint8_t kStripIdle = 0;
inline constexpr std::uint8_t kStripRequested = 1;
inline constexpr std::uint8_t kStripStagedB = 2;
inline constexpr std::uint8_t kStripStagedA = 3;
/// `ready` values of a strip.
inline constexpr std::uint8_t kStripNothing = 0;
inline constexpr std::uint8_t kStripJustB = 1;
inline constexpr std::uint8_t kStripJustA = 2;
inline constexpr std::uint8_t kStripReadyB = 3;
inline constexpr std::uint8_t kStripReadyA = 4;

// ---- The viewer ----

/// The viewer's state: the picture, the view, and every strip's way from the entry to video memory.
struct PictureViewer {
  std::int16_t entry = 0;
  std::int16_t top = 0;
  std::int16_t brightness = kPictureBrightness;
  std::int16_t velocity = 0;
  std::uint8_t cancelled = 0;
  std::array<std::uint8_t, kPictureStrips> wanted{};
  std::array<std::uint8_t, kPictureStrips> ready{};
  std::array<std::int16_t, kPictureStrips> slot_y{};
  std::array<std::uint8_t, kPictureStrips> fade{};
  std::array<const std::uint8_t*, kPictureStrips> source{};
  std::vector<std::uint8_t> staging_b;
  std::vector<std::uint8_t> staging_a;
  std::array<std::uint8_t, kPictureSlots> slot_used{};
  std::vector<std::uint8_t> data;

  /// The state of a new viewer of `entry_number`: strips 0 to 5 requested, nothing resident.
  explicit PictureViewer(std::int16_t entry_number = 0);
};

/// What one iteration's pad reading asks of the viewer.
struct PictureInput {
  std::uint16_t held = 0;                  // buttons held on port 0
  std::array<std::uint16_t, 8> buttons{};  // the header's button words
  bool analog = false;                     // the analog input of port 0 is on
  int stick = 0;                           // the fourth of its four values
};

/// What an input step decided.
struct PictureStep {
  bool leave = false;         // the viewer ends now
  bool cancel_sound = false;  // the cancel was pressed this iteration (play its sound)
};

/// Steps c to g of an iteration: leave at brightness 0, velocity, scroll, jumps and cancel.
PictureStep picture_viewer_input(PictureViewer& viewer, const PictureInput& input);

/// The velocity after one iteration of the d-pad (up 0x1000, down 0x4000) or, with the analog input on, the
/// stick's value x 24 / 80.
[[nodiscard]] int picture_velocity(int velocity, std::uint16_t held, bool analog, int stick);

/// Steps h to j: staged strips become ready, one run of requested strips is staged, unused buffers emptied.
void picture_viewer_stage(PictureViewer& viewer);

/// Step k: every ready strip gets a slot (evicting the farthest strip outside the view when none is free) and
/// goes to video memory; stops when no slot can be had.
void picture_viewer_upload(PictureViewer& viewer);

/// The strip that an upload may evict for the view at `top`, or -1: the resident strip outside the view's
/// strips whose slot lies farthest (above 0) from the view's end, the first on ties.
[[nodiscard]] int picture_evict_choice(const PictureViewer& viewer);

/// One textured rectangle of a drawn strip.
struct PictureRect {
  std::int16_t x = 0;
  std::int16_t y = 0;
  std::int16_t w = 0;
  std::uint8_t v = 0;
  std::uint16_t tpage = 0;
  std::uint32_t colour = 0;
};

/// Step l's decisions: the rectangles of the resident strips in view (two per strip, left then right), the
/// fade steps of those strips and the requests of the strips in view that are neither wanted nor ready.
std::vector<PictureRect> picture_viewer_visible(PictureViewer& viewer);

// ---- The page ----

/// Page 19: an empty panel that runs the picture viewer.
class PicturePage : public Panel {
 public:
  /// The panel with input off, wait 0 and state 0.
  PicturePage();

  /// Slot 9: the page's states (the viewer runs from inside the tick), then the panel tick.
  void tick() override;

  /// Runs the viewer to its end: the menu frame ended, video memory saved, its own loop, the menu's drawing
  /// restored and a new menu frame begun. Everything it saves or claims is held by owners, so a QuitRequested
  /// from its vblank waits leaves video memory and the frame buffers as they were.
  void run_viewer();

  // Fields after the Panel part, in order.
  std::int32_t wait = 0;
  std::int32_t state = 0;  // 0 new, 1 waiting before the viewer, 2 waiting after it, 3 closing
};

/// Page handler of page 19: phase 1 notes the page, builds it, releases file 3026 and pushes it; phases 2 and 3
/// go back.
void picture_page_handler(MenuPages& pages);

}  // namespace kv::game::menu
