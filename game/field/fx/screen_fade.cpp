// The screen fade: a ring of steps run one after another (fades, wipes, irises, a dissolve from a captured
// still), the hold the last step leaves, and the full-screen primitives they are drawn with.
#include "game/field/fx/screen_fade.h"

#include <algorithm>
#include <initializer_list>

#include "game/field/core/field_context.h"
#include "game/field/core/field_packets.h"
#include "game/field/core/field_program.h"
#include "game/field/core/field_screen.h"
#include "game/field/core/map_loading.h"
#include "game/field/text/msg_system.h"
#include "psyq/gpu_library.h"
#include "psyq/trig.h"
#include "runtime/base/log.h"

namespace kv::game::field {
namespace {

// The frame a fade covers: the screen's width (kScreenWidth) by 240 lines.
constexpr int kFrameHeight = 240;
// The solid part of a wipe covers the 224 lines the field shows.
constexpr int kWipeSolidHeight = 224;
// GP0 commands (bits 24-31 of the first word).
constexpr std::uint32_t kRectCommand = 0x60;         // monochrome rectangle of any size
constexpr std::uint32_t kFlatQuadCommand = 0x28;     // monochrome four-point polygon
constexpr std::uint32_t kGouraudTriCommand = 0x30;   // shaded three-point polygon
constexpr std::uint32_t kGouraudQuadCommand = 0x38;  // shaded four-point polygon
constexpr std::uint32_t kSpriteCommand = 0x64;       // textured rectangle of any size, colour modulated
constexpr std::uint32_t kSemiTransparent = 0x02;     // added to a command: semi-transparent
constexpr std::uint32_t kDrawModeBase = 0xE1000200u;
constexpr std::uint32_t kCaptureDrawModeBase = 0xE1000300u;
constexpr int kFullGrey = 255;
constexpr int kHalfGrey = 127;
// Fades in and out: grey levels 0 to 255 over the step.
constexpr int kFadeLevels = 255;
// Irises: o runs 0 to 960 over the step; the disc's largest radius is 480.
constexpr int kIrisTravel = 960;
constexpr int kIrisRadius = 480;
constexpr int kIrisTriangles = 32;
constexpr int kIrisMinX = -240;
constexpr int kIrisMaxX = 560;
constexpr int kIrisMinY = -240;
constexpr int kIrisMaxY = 480;
constexpr int kAngleTurn = 4096;
constexpr int kAngleQuarter = 1024;
// Wipes: the position runs 0 to 640; the soft edge is two bands of 120 behind the leading edge.
constexpr int kWipeTravel = 640;
constexpr int kWipeBand = 120;
constexpr int kWipeSoftDepth = 2 * kWipeBand;
constexpr int kWipeKinds = 8;
// The console's table of wipe kinds, one 32-bit word per pair of wipe modes.
constexpr std::uint32_t kWipeKindTable = 0x8007448Cu;
// The dissolve weighs the capture 128 (full) down to 0.
constexpr int kDissolveFull = 128;
// The captured tiles are drawn one at a time through a staging rectangle of the text area, in the 15-bit page
// at (448, 256).
constexpr std::int16_t kStagingX = 448;
constexpr std::int16_t kStagingY = 368;
constexpr int kCapturePageX = 448;
constexpr int kCapturePageY = 256;
constexpr int kCaptureDepth15 = 2;

ScreenFade*& fade_instance() {
  static ScreenFade* instance = nullptr;
  return instance;
}

FadeTintHook& tint_hook_slot() {
  static FadeTintHook hook = nullptr;
  return hook;
}

FadeActorHook& actor_hook_slot() {
  static FadeActorHook hook = nullptr;
  return hook;
}

int ring_next(int i) { return (i + 1) % kFadeRingSize; }

std::uint32_t command_word(std::uint32_t command, bool semi, std::uint32_t colour) {
  return ((command | (semi ? kSemiTransparent : 0u)) << 24) | colour;
}

struct Point {
  int x = 0;
  int y = 0;
};

// Allocates a packet of N words from the frame's primitive area and links it into `entry`; false when the area
// is full (the area reports that once).

bool emit_blend_mode(FieldRenderContext& render, int entry, int blend) {
  return emit<1>(render, entry, {kDrawModeBase | (static_cast<std::uint32_t>(blend & 3) << 5)});
}

bool emit_flat_quad(FieldRenderContext& render, std::uint32_t colour, Point a0, Point a1, Point b0, Point b1) {
  return emit<5>(render, kOtSlotFade,
                 {command_word(kFlatQuadCommand, false, colour), xy_word(a0.x, a0.y), xy_word(a1.x, a1.y),
                  xy_word(b0.x, b0.y), xy_word(b1.x, b1.y)});
}

// A semi-transparent shaded quad: grey `ga` along the edge a0-a1, `gb` along b0-b1.
bool emit_shaded_quad(FieldRenderContext& render, int ga, int gb, Point a0, Point a1, Point b0, Point b1) {
  return emit<8>(render, kOtSlotFade,
                 {command_word(kGouraudQuadCommand, true, grey_word(ga)), xy_word(a0.x, a0.y), grey_word(ga),
                  xy_word(a1.x, a1.y), grey_word(gb), xy_word(b0.x, b0.y), grey_word(gb), xy_word(b1.x, b1.y)});
}

// The line of a wipe of kind `kind` at position p (the leading edge at p = q; p - 120 and p - 240 are the far ends
// of its two soft bands). Every kind's line at p = 0 passes through the corner or side it starts from.
void wipe_line(int kind, int p, Point& a, Point& b) {
  switch (kind) {
    case 0:
      a = {0, p};
      b = {kScreenWidth, p};
      break;
    case 1:
      a = {0, kFrameHeight - p};
      b = {kScreenWidth, kFrameHeight - p};
      break;
    case 2:
      a = {p, 0};
      b = {p, kFrameHeight};
      break;
    case 3:
      a = {kScreenWidth - p, 0};
      b = {kScreenWidth - p, kFrameHeight};
      break;
    case 4:  // from the top-left
      a = {p - 120, p + 120};
      b = {p + 160, p - 160};
      break;
    case 5:  // from the bottom-left
      a = {p - 120, 120 - p};
      b = {p + 160, 400 - p};
      break;
    case 6:  // from the top-right
      a = {440 - p, p + 120};
      b = {160 - p, p - 160};
      break;
    default:  // 7, from the bottom-right
      a = {440 - p, 120 - p};
      b = {160 - p, 400 - p};
      break;
  }
}

// The line bounding the solid part of a wipe at p pixels from the side it covers from: horizontal strips span
// x 0 to 320 and vertical ones y 0 to 224; kind 1 covers from line 224 up.
void wipe_solid_line(int kind, int p, Point& a, Point& b) {
  switch (kind) {
    case 1:
      a = {0, kWipeSolidHeight - p};
      b = {kScreenWidth, kWipeSolidHeight - p};
      break;
    case 2:
      a = {p, 0};
      b = {p, kWipeSolidHeight};
      break;
    case 3:
      a = {kScreenWidth - p, 0};
      b = {kScreenWidth - p, kWipeSolidHeight};
      break;
    default:
      wipe_line(kind, p, a, b);
      break;
  }
}

// The wipe kind of a wipe mode, from the console's table; -1 (one report) when the table cannot be read.
int wipe_kind_of(int mode) {
  const std::uint32_t address = kWipeKindTable + 4u * static_cast<std::uint32_t>((mode - kFadeFirstWipe) / 2);
  const std::uint8_t* word = field_image_ptr(address, 4);
  if (word == nullptr) {
    runtime::warn_once("fade_wipe_kinds", "screen fade: the wipe-kind table cannot be read; wipes draw nothing");
    return -1;
  }
  return static_cast<int>(static_cast<std::uint32_t>(word[0]) | (static_cast<std::uint32_t>(word[1]) << 8) |
                          (static_cast<std::uint32_t>(word[2]) << 16) | (static_cast<std::uint32_t>(word[3]) << 24));
}

bool is_wipe(int mode) {
  return (mode >= kFadeFirstWipe && mode <= kFadeLastWipeBeforeIris) || mode >= kFadeFirstLateWipe;
}

}  // namespace

ScreenFade::ScreenFade() {
  fade_instance() = this;
  field_task_add(this, 1);
}

ScreenFade::~ScreenFade() {
  free_capture();
  field_task_remove(this);
  if (fade_instance() == this) fade_instance() = nullptr;
}

ScreenFade* screen_fade() { return fade_instance(); }

void set_fade_tint_hook(FadeTintHook hook) { tint_hook_slot() = hook; }
FadeTintHook fade_tint_hook() { return tint_hook_slot(); }
void set_fade_actor_hook(FadeActorHook hook) { actor_hook_slot() = hook; }
FadeActorHook fade_actor_hook() { return actor_hook_slot(); }

int ScreenFade::push(int mode, int frames, int x, int y) {
  if (ring_next(write_index) == read_index) return 0;
  FadeStep& step = steps[write_index];
  step.mode = static_cast<std::int16_t>(mode);
  step.frames = static_cast<std::int16_t>(frames);
  step.progress = 0;
  step.queued = 1;
  step.x = static_cast<std::int16_t>(x);
  step.y = static_cast<std::int16_t>(y);
  write_index = static_cast<std::uint8_t>(ring_next(write_index));
  return 1;
}

bool ScreenFade::busy(int mode) const {
  for (int i = read_index; i != write_index; i = ring_next(i)) {
    if (mode == -1 || steps[static_cast<std::size_t>(i)].mode == mode) return true;
  }
  return false;
}

void ScreenFade::free_capture() {
  for (std::vector<std::uint16_t>& tile : capture_tiles) {
    tile.clear();
    tile.shrink_to_fit();
  }
}

void ScreenFade::capture() {
  capture_state = kFadeCaptureJust;
  const FieldRenderContext* render = field_render_context();
  const int top =
      render != nullptr && render->current_buffer != nullptr ? render->current_buffer->display_env.disp.y : 0;
  for (int i = 0; i < kCaptureTiles; ++i) {
    std::vector<std::uint16_t>& tile = capture_tiles[static_cast<std::size_t>(i)];
    tile.assign(static_cast<std::size_t>(kCaptureTileWidth) * kCaptureTileHeight, 0);
    const psyq::GpuRect rect{static_cast<std::int16_t>(kCaptureTileWidth * (i % kCaptureTilesAcross)),
                             static_cast<std::int16_t>(kCaptureTileHeight * (i / kCaptureTilesAcross) + top),
                             kCaptureTileWidth, kCaptureTileHeight};
    psyq::download_vram_rect(&rect, tile.data());
    psyq::gpu_sync(0);
    // With the mask bit set, black pixels are drawn instead of skipped as transparent, and every pixel takes
    // part in semi-transparent blending.
    for (std::uint16_t& pixel : tile) pixel = static_cast<std::uint16_t>(pixel | kMaskBit);
  }
}

void ScreenFade::draw_tile(int grey, bool semi_transparent, int blend, int entry) {
  draw_colour_tile(grey, grey, grey, semi_transparent, blend, entry);
}

void ScreenFade::draw_colour_tile(int r, int g, int b, bool semi_transparent, int blend, int entry) {
  FieldRenderContext* render = drawing_context();
  if (render == nullptr) return;
  if (!emit<3>(*render, entry,
               {command_word(kRectCommand, semi_transparent, rgb_word(r, g, b)), xy_word(0, 0),
                xy_word(kScreenWidth, kFrameHeight)})) {
    return;
  }
  // Linked after the rectangle, so it is processed first.
  emit<1>(*render, entry, {kDrawModeBase | (static_cast<std::uint32_t>(blend & 3) << 5)});
}

void ScreenFade::draw_iris(int cx, int cy, int count, int radius, int rim, int blend) {
  if (cx < kIrisMinX || cx > kIrisMaxX || cy < kIrisMinY || cy > kIrisMaxY || count <= 0) return;
  FieldRenderContext* render = drawing_context();
  if (render == nullptr) return;
  auto rim_point = [&](int k) {
    const int angle = k * kAngleTurn / count + kAngleQuarter;
    return Point{cx + ((radius * psyq::fixed_cos(angle)) >> 12), cy + ((radius * psyq::fixed_sin(angle)) >> 12)};
  };
  Point previous = rim_point(0);
  for (int k = 1; k <= count; ++k) {
    const Point next = rim_point(k);
    if (!emit<6>(*render, kOtSlotFade,
                 {command_word(kGouraudTriCommand, true, grey_word(kFullGrey)), xy_word(cx, cy), grey_word(rim),
                  xy_word(previous.x, previous.y), grey_word(rim), xy_word(next.x, next.y)})) {
      return;
    }
    previous = next;
  }
  emit_blend_mode(*render, kOtSlotFade, blend);
}

void ScreenFade::draw_wipe(int q, int kind, int blend) {
  if (kind < 0 || kind >= kWipeKinds) return;
  FieldRenderContext* render = drawing_context();
  if (render == nullptr) return;
  // 1. The solid part, from the side the wipe covers from, in strips of at most 120 pixels.
  const std::uint32_t covered = blend == 1 ? grey_word(kFullGrey) : grey_word(0);
  const int solid = q - kWipeSoftDepth;
  for (int p = 0; p < solid; p += kWipeBand) {
    const int s = std::min(kWipeBand, solid - p);
    Point a0, a1, b0, b1;
    wipe_solid_line(kind, p, a0, a1);
    wipe_solid_line(kind, p + s, b0, b1);
    if (!emit_flat_quad(*render, covered, a0, a1, b0, b1)) return;
  }
  // 2. The soft edge: 0 at the leading edge to 127, then 127 to 255 toward the covered side.
  Point lead0, lead1, mid0, mid1, far0, far1;
  wipe_line(kind, q, lead0, lead1);
  wipe_line(kind, q - kWipeBand, mid0, mid1);
  wipe_line(kind, q - kWipeSoftDepth, far0, far1);
  if (!emit_shaded_quad(*render, 0, kHalfGrey, lead0, lead1, mid0, mid1)) return;
  if (!emit_shaded_quad(*render, kHalfGrey, kFullGrey, mid0, mid1, far0, far1)) return;
  emit_blend_mode(*render, kOtSlotFade, blend);
}

void ScreenFade::draw_capture(int v, bool semi_transparent, int blend) {
  FieldRenderContext* render = drawing_context();
  if (render == nullptr || render->current_buffer->ot_small.empty()) return;
  std::vector<psyq::GpuPacket>& table = render->current_buffer->ot_small;
  const std::uint16_t page = psyq::tpage_word(kCaptureDepth15, 0, kCapturePageX, kCapturePageY);
  const psyq::GpuRect staging{kStagingX, kStagingY, kCaptureTileWidth, kCaptureTileHeight};
  for (int i = 0; i < kCaptureTiles; ++i) {
    psyq::clear_ot(table.data(), static_cast<int>(table.size()));
    const std::vector<std::uint16_t>& tile = capture_tiles[static_cast<std::size_t>(i)];
    if (!tile.empty()) psyq::upload_vram_rect(&staging, tile.data());
    auto* sprite = static_cast<psyq::GpuPacketOf<4>*>(render->alloc(sizeof(psyq::GpuPacketOf<4>)));
    auto* mode = static_cast<psyq::GpuPacketOf<1>*>(render->alloc(sizeof(psyq::GpuPacketOf<1>)));
    if (sprite == nullptr || mode == nullptr) return;
    sprite->head.count = 4;
    sprite->words = {
        command_word(kSpriteCommand, semi_transparent, grey_word(v)),
        xy_word(kCaptureTileWidth * (i % kCaptureTilesAcross), kCaptureTileHeight * (i / kCaptureTilesAcross)),
        static_cast<std::uint32_t>(kStagingY - kCapturePageY) << 8,  // u 0, v 112, no palette
        xy_word(kCaptureTileWidth, kCaptureTileHeight)};
    mode->head.count = 1;
    mode->words[0] = kCaptureDrawModeBase | page | (static_cast<std::uint32_t>(blend & 3) << 5);
    // The draw mode is linked last, so it is drawn first.
    for (psyq::GpuPacket* packet : {&sprite->head, &mode->head}) {
      packet->next = table[0].next;
      table[0].next = packet;
    }
    psyq::draw_ot(table.data());
    // Each tile is drawn before the next one reuses the staging rectangle.
    if (i + 1 < kCaptureTiles) psyq::gpu_sync(0);
  }
}

void ScreenFade::end_hold() {
  if (hold == kFadeHoldNone) return;
  hold = kFadeHoldNone;
  // While the scene-loaded flag is set, the end of a hold puts the map's clear colour back. The span may name
  // an earlier map's data once a new map has replaced it, so only the loaded map's own data is read.
  const std::vector<std::uint8_t>& current = field_map_data().map_data;
  if (map_flag == 0 || map_data.empty() || map_data.data() != current.data() || map_data.size() != current.size()) {
    return;
  }
  if (FieldRenderContext* render = field_render_context()) {
    render->set_clear_colour(map_data[map_head::kClearRed], map_data[map_head::kClearGreen],
                             map_data[map_head::kClearBlue]);
  }
}

void ScreenFade::update() {
  const FieldContext& ctx = field_context();
  if (tint_hook_slot() != nullptr) {
    const BgTint& tint = field_bg_tint();
    tint_hook_slot()(tint.r, tint.g, tint.b, tint.on);
  }
  // 1. Between steps: the capture, or the hold the last step left.
  if (read_index == write_index) {
    if (capture_state == kFadeCaptureJust) {
      // The message windows draw black over the frozen still.
      if (MsgSystem* msg = msg_system()) {
        msg->tint = {0, 0, 0};
        msg->tint_on = 1;
      }
      capture_state = kFadeCaptureHeld;
    } else if (capture_state == kFadeCaptureHeld) {
      draw_capture(kDissolveFull, false, 0);
    } else if (hold == kFadeHoldWhite) {
      draw_tile(kFullGrey, false, 0, kOtSlotFade);
    } else if (hold == kFadeHoldBlack) {
      draw_tile(0, false, 0, kOtSlotFade);
      if (FieldRenderContext* render = field_render_context()) render->set_clear_colour(0, 0, 0);
      psyq::set_display_enabled(0);
    }
    return;
  }
  // 2. The frame in which the camp menu closed shows no step.
  if (ctx.menu_closed != 0) return;

  // 3. The step at the ring's head.
  psyq::set_display_enabled(1);
  end_hold();
  FadeStep& step = steps[read_index];
  const int frames_now = std::max(0, ctx.frames_this_tick);
  step.progress = static_cast<std::int16_t>(std::min<int>(step.progress + frames_now, step.frames));
  const int mode = step.mode;
  const int progress = step.progress;
  const int d = step.frames == 0 ? 1 : step.frames;
  const int blend = (mode & 1) != 0 ? 2 : 1;
  // Every frame of a step hands the actors the step's brightness level (128 = as drawn). A dissolve brings them
  // up from black with the message windows and leaves them as drawn on its last frame, also when it has no
  // frames at all; the other steps darken the whole picture, actors included, with their own primitives, so
  // their level stays full and the actors are not darkened twice.
  if (actor_hook_slot() != nullptr) {
    const bool rising = mode == kFadeDissolve && progress < step.frames;
    actor_hook_slot()(rising ? progress * kDissolveFull / d : kDissolveFull);
  }
  switch (mode) {
    case kFadeWait:
      break;
    case kFadeInFromBlack:
    case kFadeInFromWhite:
      draw_tile(static_cast<std::uint8_t>(kFadeLevels - progress * kFadeLevels / d), true, blend, kOtSlotFade);
      break;
    case kFadeOutToBlack:
    case kFadeOutToWhite:
      draw_tile(step.frames == 0 ? kFullGrey : progress * kFadeLevels / step.frames, true, blend, kOtSlotFade);
      break;
    case kFadeIrisUncoverFirst:
    case kFadeIrisUncoverLast:
    case kFadeIrisCoverFirst:
    case kFadeIrisCoverLast: {
      const int o = progress * kIrisTravel / d;
      int radius = kIrisRadius;
      int rim = 0;
      if (mode <= kFadeIrisUncoverLast) {
        // The covering thins toward the rim, then the disc shrinks into the point.
        if (o < kIrisRadius) {
          rim = (kIrisRadius - o) * kFullGrey / kIrisRadius;
        } else {
          radius = kIrisTravel - o;
        }
      } else {
        // A covered disc grows out of the point, then its rim fills in.
        if (o <= kIrisRadius) {
          radius = o;
        } else {
          rim = (o - kIrisRadius) * kFullGrey / kIrisRadius;
        }
      }
      draw_iris(step.x, step.y, kIrisTriangles, radius, rim, blend);
      break;
    }
    case kFadeDissolve: {
      const int u = progress * kDissolveFull / d;
      if (MsgSystem* msg = msg_system()) {
        const auto v = static_cast<std::uint8_t>(u);
        msg->tint = {v, v, v};
        msg->tint_on = 1;
      }
      if (capture_state == kFadeCaptureJust) {
        // The frame of the capture itself shows the live picture.
        capture_state = kFadeCaptureNone;
        return;
      }
      draw_capture(std::max(0, kDissolveFull - u), true, 1);
      break;
    }
    default:
      if (is_wipe(mode)) {
        const int p = progress * kWipeTravel / d;
        const int position = ((mode - kFadeFirstWipe) & 2) != 0 ? p : kWipeTravel - p;
        draw_wipe(position, wipe_kind_of(mode), blend);
      }
      break;
  }

  // 4. A finished step leaves the ring; the last one may leave a hold.
  if (step.progress >= step.frames) {
    if (mode == kFadeDissolve) free_capture();
    field_context().ot_enabled = 1;
    read_index = static_cast<std::uint8_t>(ring_next(read_index));
    if (read_index == write_index && mode != kFadeWait && ((mode - 1) & 2) != 0) {
      if ((mode & 1) == 0) {
        hold = kFadeHoldWhite;
      } else {
        hold = kFadeHoldBlack;
        psyq::set_display_enabled(0);
      }
    }
  }
  // 5. A capture is shown for one step at most.
  capture_state = kFadeCaptureNone;
}

}  // namespace kv::game::field
