// The battle transition: the frozen last frame, its brightness over time, and the zoom or mosaic quads that
// sample a semi-transparent copy of it at (320, 0) of video memory.
#include "game/field/core/battle_transition.h"

#include <algorithm>
#include <array>
#include <vector>

#include "game/field/core/field_context.h"
#include "game/field/core/field_packets.h"
#include "game/field/core/field_screen.h"
#include "psyq/gpu_library.h"
#include "psyq/gte_library.h"
#include "psyq/trig.h"

namespace kv::game::field {
namespace {

// Plays the picture between field and battle as a scheduled task with one registered instance. The
// first update copies the displayed frame beside the screen. Each update then draws the frozen
// frame as opaque rectangles and, until the end frame, semi-transparent quads that sample the
// copy, either as a straight zoom or as a turning grid of tiles. Everything follows the task's
// frame counter, which advances after drawing. At the end the display is switched off and the done
// flag set, but the task stays scheduled until it is deleted or freed.
constexpr int kTransitionPriority = 1;

// The copy of the frozen frame (beside the screen).
constexpr int kFrozenCopyX = 320;

// Brightness and colours (128 = full).
constexpr std::int32_t kFull = 128;
constexpr std::int32_t kQuickHold = 46;  // the quick zoom holds its picture up to t = 46
// The fade formulas subtract this, so t = 47 still gives 128 and the first darker value comes at t
// = 48.
constexpr std::int32_t kQuickFadeStart = 47;
constexpr std::int32_t kScreenFadeFrames = 28;
constexpr std::int32_t kQuadFadeFrames = 17;
constexpr std::int32_t kQuickQuadColour = 104;
constexpr std::int32_t kMosaicQuadColour = 144;
constexpr std::int32_t kMosaicDim = 24;  // the frozen frame dims by this much over the mosaic

// GPU words.
constexpr std::uint32_t kCmdScreenRect = 0x64000000u;  // textured rectangle, opaque, texture blending
constexpr int kRectWords = 4;
constexpr int kDrawModeWords = 2;
// Texture page words for 15-bit direct colour: the low four bits count steps of 64 pixels in x,
// and 0x10 moves the page down to y 256.
constexpr int kPage0 = 0x100, kPage256 = 0x104, kPage0Low = 0x110, kPage256Low = 0x114;
// Pages at x 320 and x 448 with the blend mode that adds a quarter of the texel to the background.
// The second starts 128 texels into the copy, where the zoom splits its picture.
constexpr int kQuickPageLeft = 0x165, kQuickPageRight = 0x167;
constexpr int kMosaicPageBase = 0x160;
constexpr int kFirstBufferFrameRow = 224;

// The mosaic's geometry.
constexpr int kScreenOffsetX = 160, kScreenOffsetY = 112;
constexpr int kProjection = 512;
// Equal to the projection distance, so at t = 0 the tiles appear at their natural size and lie
// exactly over the frozen frame.
constexpr int kDepthStart = 512;
constexpr int kDepthStep = 3;
constexpr int kTileWidth = 80, kTileHeight = 56;
// Rows are already centred on the screen offset, while the columns count from the left edge and
// are centred in the loop.
constexpr std::array<int, 4> kTileRows{-112, -56, 0, 56};
constexpr std::array<int, 4> kTileColumns{0, 80, 160, 240};

// Holds the owning pointer; null while no transition has been created.
BattleTransition*& transition_instance() {
  static BattleTransition* transition = nullptr;
  return transition;
}

// One semi-transparent textured quad (CLUT 0) at main entry 2079; false when the primitive area is full.
bool emit_quad(std::int32_t colour, const std::array<std::uint32_t, 4>& xy, const std::array<std::uint32_t, 4>& uv,
               int tpage) {
  FieldRenderContext* render = field_render_context();
  if (render == nullptr) return false;
  auto* quad =
      static_cast<psyq::GpuPacketOf<kTexturedQuadWords>*>(render->alloc(sizeof(psyq::GpuPacketOf<kTexturedQuadWords>)));
  if (quad == nullptr) return false;
  quad->head.count = kTexturedQuadWords;
  quad->words[0] = kCmdSemiTexturedQuad | grey_word(colour);
  quad->words[1] = xy[0];
  quad->words[2] = uv[0];  // CLUT 0 in the high half
  quad->words[3] = xy[1];
  // The GPU takes a textured quad's page from the high half of its second texture coordinate word.
  quad->words[4] = (static_cast<std::uint32_t>(tpage) << 16) | uv[1];
  quad->words[5] = xy[2];
  quad->words[6] = uv[2];
  quad->words[7] = xy[3];
  quad->words[8] = uv[3];
  render->link(kOtSlotTransitionQuads, &quad->head);
  return true;
}

// Tells which half of video memory is being drawn; the frame on display is then in the other one.
bool draws_into_first_buffer() {
  const FieldRenderContext* render = field_render_context();
  return render != nullptr && render->current_buffer == &render->render_buffers[0];
}

void finish(BattleTransition& transition) {
  // Updates past the end come here again, so the guard keeps the display from being switched off a
  // second time.
  if (transition.done != 0) return;
  transition.done = 1;
  psyq::set_display_enabled(0);
}

// Both quads grow by t pixels outwards while their shared edge stays at x = 128. At t = 20 the
// left one stretches 128 texels over 148 pixels and the right one 192 over 212.
void quick_zoom(BattleTransition& transition, std::int32_t t) {
  transition_draw_screen(transition_screen_brightness(kTransitionQuickZoom, t));
  if (t < kQuickZoomEnd) {
    // Holds 104 up to t = 46, steps to 128 at t = 47 and then falls: t = 55 gives 128 - 60 = 68.
    const std::int32_t colour =
        t <= kQuickHold ? kQuickQuadColour : kFull - (t - kQuickFadeStart) * kFull / kQuadFadeFrames;
    const int left = -t, top = -t, bottom = kScreenHeight + t, right = kScreenWidth + t, middle = 128;
    if (!emit_quad(colour, {xy_word(left, top), xy_word(middle, top), xy_word(left, bottom), xy_word(middle, bottom)},
                   {uv_word(0, 0, 0), uv_word(128, 0, 0), uv_word(0, kScreenHeight, 0), uv_word(128, kScreenHeight, 0)},
                   kQuickPageLeft)) {
      return;
    }
    emit_quad(colour, {xy_word(middle, top), xy_word(right, top), xy_word(middle, bottom), xy_word(right, bottom)},
              {uv_word(0, 0, 0), uv_word(192, 0, 0), uv_word(0, kScreenHeight, 0), uv_word(192, kScreenHeight, 0)},
              kQuickPageRight);
  } else {
    finish(transition);
  }
}

// The rotation about z by `angle` with the translation (0, 0, depth), loaded into the coprocessor.
void load_mosaic_view(std::int32_t angle, std::int32_t depth) {
  psyq::GteMatrix m;
  const auto c = static_cast<std::int16_t>(psyq::fixed_cos(angle));
  const auto s = static_cast<std::int16_t>(psyq::fixed_sin(angle));
  // 4096 stands for 1.0 in the coprocessor's fixed-point format, so z passes through unchanged.
  m.m = {{{c, static_cast<std::int16_t>(-s), 0}, {s, c, 0}, {0, 0, 4096}}};
  m.t = {0, 0, depth};
  psyq::gte_set_rotation(m);
  psyq::gte_set_translation(m);
}

void mosaic(BattleTransition& transition, std::int32_t t) {
  const std::int32_t length = transition.mode == kTransitionMosaic ? kMosaicShortFrames : kMosaicLongFrames;
  transition_draw_screen(transition_screen_brightness(transition.mode, t));

  psyq::gte_set_screen_offset(kScreenOffsetX, kScreenOffsetY);
  psyq::gte_set_projection(kProjection);
  // Takes t as degrees and converts it to 4096 units per turn. t = 90 gives k = 4096 and q = 2^24,
  // so the turn is 90 + 128 units in the short mode and 16 + 90 the other way in the long one.
  const std::int64_t k = 4096 - psyq::fixed_cos(t * 4096 / 360);
  const std::int64_t q = k * k;
  if (transition.mode == kTransitionMosaic) {
    // The angle builds up once per update, so unlike depth and brightness it depends on how many
    // updates ran, not on t alone.
    transition.angle += t + static_cast<std::int32_t>(q >> 17);
  } else {
    transition.angle -= static_cast<std::int32_t>(q >> 20) + t;
  }
  load_mosaic_view(transition.angle, kDepthStart - kDepthStep * t);

  if (t >= length + kMosaicFadeFrames) {
    finish(transition);
    return;
  }
  // Steps from 144 to 128 at t = length, then fades: ten frames later it is 128 - 75 = 53.
  const std::int32_t colour = t < length ? kMosaicQuadColour : kFull - (t - length) * kFull / kQuadFadeFrames;
  for (const int y : kTileRows) {
    for (const int x : kTileColumns) {
      const auto sx = static_cast<std::int16_t>(x - kScreenOffsetX);
      const auto ex = static_cast<std::int16_t>(x - kScreenOffsetX + kTileWidth);
      const auto top = static_cast<std::int16_t>(y);
      const auto bottom = static_cast<std::int16_t>(y + kTileHeight);
      std::int32_t p0 = 0, p1 = 0, p2 = 0, p3 = 0, depth_cue = 0, flag = 0;
      // All tiles share the loaded matrix, so the grid turns as one sheet. The results are packed
      // screen positions that go into the packet unchanged.
      psyq::gte_project_quad({sx, top, 0, 0}, {ex, top, 0, 0}, {sx, bottom, 0, 0}, {ex, bottom, 0, 0}, p0, p1, p2, p3,
                             depth_cue, flag);
      // Offset of the tile inside its 64-pixel page step, inset by one texel. Column 80 gives u 17
      // to 95 on page 6 (x 384), which is 320 + 80 plus the inset.
      const int u0 = (x & 0x30) + 1, u1 = (x & 0x30) + 79;
      // Moves the centred row back to copy lines, also inset: row -56 gives v 57 to 111.
      const int v0 = (y + 113) & 0xFF, v1 = (y + 167) & 0xFF;
      const int tpage = ((x >> 6) + 5) | kMosaicPageBase;
      if (!emit_quad(colour,
                     {static_cast<std::uint32_t>(p0), static_cast<std::uint32_t>(p1), static_cast<std::uint32_t>(p2),
                      static_cast<std::uint32_t>(p3)},
                     {uv_word(u0, v0, 0), uv_word(u1, v0, 0), uv_word(u0, v1, 0), uv_word(u1, v1, 0)}, tpage)) {
        return;  // the primitive area is full: the rest of this frame is not drawn
      }
    }
  }
}

}  // namespace

BattleTransition::~BattleTransition() {
  // Must happen before the memory goes, or the scheduler would keep a pointer to a dead task.
  field_task_remove(this);
  if (transition_instance() == this) transition_instance() = nullptr;
}

void BattleTransition::update() {
  const std::int32_t t = frame;
  // Capture has to come before the first quads sample the copy. A tick of zero frames leaves the
  // counter at 0, so the next update captures again.
  if (t == 0) {
    if (FieldRenderContext* render = field_render_context()) render->set_clear_colour(0, 0, 0);
    if (mode != kTransitionQuickZoom) angle = 0;
    transition_capture_screen();
  }
  if (mode == kTransitionQuickZoom) {
    quick_zoom(*this, t);
  } else {
    mosaic(*this, t);
  }
  frame += field_context().frames_this_tick;
}

BattleTransition* battle_transition_task() { return transition_instance(); }

// Any earlier transition is deleted first. The reference is valid until the next create or delete.
BattleTransition& battle_transition_create(std::int32_t mode) {
  battle_transition_delete();
  auto* transition = new BattleTransition();
  battle_transition_init(*transition, mode);
  transition_instance() = transition;
  return *transition;
}

void battle_transition_delete() {
  BattleTransition* transition = transition_instance();
  // Cleared before the delete, so nobody can fetch the dying task; with no transition the delete
  // does nothing.
  transition_instance() = nullptr;
  delete transition;  // its destructor takes it off the scheduler
}

// Resets and schedules a transition without registering it as the current instance.
void battle_transition_init(BattleTransition& transition, std::int32_t mode) {
  transition.mode = mode;
  transition.frame = 0;
  transition.done = 0;
  transition.angle = 0;
  field_task_add(&transition, kTransitionPriority);
}

// Only takes the task off the scheduler; the object's memory stays with its owner.
void battle_transition_free(BattleTransition& transition) { field_task_remove(&transition); }

std::int32_t transition_end_frame(std::int32_t mode) {
  if (mode == kTransitionQuickZoom) return kQuickZoomEnd;
  return (mode == kTransitionMosaic ? kMosaicShortFrames : kMosaicLongFrames) + kMosaicFadeFrames;
}

// The quick zoom is full up to t = 47, 64 at t = 61 and 0 from t = 75. The mosaic modes dim
// towards 104 over their length, return to 128 at t = length and reach 0 after 28 more frames.
std::int32_t transition_screen_brightness(std::int32_t mode, std::int32_t t) {
  if (mode == kTransitionQuickZoom) {
    if (t <= kQuickHold) return kFull;
    return std::max(0, kFull - (t - kQuickFadeStart) * kFull / kScreenFadeFrames);
  }
  const std::int32_t length = mode == kTransitionMosaic ? kMosaicShortFrames : kMosaicLongFrames;
  if (t < length) return kFull - t * kMosaicDim / length;
  const std::int32_t v = (t - length) * kFull / kScreenFadeFrames;
  return v <= kFull ? kFull - v : 0;
}

void transition_capture_screen() {
  const int row = draws_into_first_buffer() ? kFirstBufferFrameRow : 0;
  std::vector<std::uint16_t> pixels(static_cast<std::size_t>(kScreenWidth) * kScreenHeight);
  const psyq::GpuRect from{0, static_cast<std::int16_t>(row), kScreenWidth, kScreenHeight};
  psyq::download_vram_rect(&from, pixels.data());
  // The pixels must have arrived before they are changed below.
  psyq::gpu_sync(0);
  // Every texel takes part in the quads' semi-transparency.
  for (std::uint16_t& pixel : pixels) pixel |= kMaskBit;
  const psyq::GpuRect to{kFrozenCopyX, 0, kScreenWidth, kScreenHeight};
  psyq::upload_vram_rect(&to, pixels.data());
  // The upload must finish before the local pixel buffer is freed on return.
  psyq::gpu_sync(0);
}

void transition_draw_screen(std::int32_t b) {
  if (draws_into_first_buffer()) {
    // The displayed frame lies at row 224: its first 32 lines on pages y 0, the rest on pages y 256.
    transition_screen_rect(0, 0, 224, 256, 32, kPage0, b) && transition_screen_rect(256, 0, 224, 64, 32, kPage256, b) &&
        transition_screen_rect(0, 32, 0, 256, 192, kPage0Low, b) &&
        transition_screen_rect(256, 32, 0, 64, 192, kPage256Low, b);
  } else {
    transition_screen_rect(0, 0, 0, 256, kScreenHeight, kPage0, b) &&
        transition_screen_rect(256, 0, 0, 64, kScreenHeight, kPage256, b);
  }
}

bool transition_screen_rect(int x, int y, int v, int width, int height, int tpage, std::int32_t b) {
  FieldRenderContext* render = field_render_context();
  if (render == nullptr) return false;
  auto* rect = static_cast<psyq::GpuPacketOf<kRectWords>*>(render->alloc(sizeof(psyq::GpuPacketOf<kRectWords>)));
  if (rect == nullptr) return false;
  auto* mode =
      static_cast<psyq::GpuPacketOf<kDrawModeWords>*>(render->alloc(sizeof(psyq::GpuPacketOf<kDrawModeWords>)));
  // The rectangle is not linked yet, so a failure here draws nothing instead of using a stale
  // page.
  if (mode == nullptr) return false;
  rect->head.count = kRectWords;
  rect->words[0] = kCmdScreenRect | grey_word(b);
  rect->words[1] = xy_word(x, y);
  rect->words[2] = uv_word(0, v, 0);  // CLUT 0
  rect->words[3] = xy_word(width, height);
  // A rectangle packet carries no texture page of its own, so this mode packet has to set it.
  psyq::make_mode_packet(&mode->head, 0, 0, tpage, nullptr);
  // Within an entry the packet linked last runs first: the mode, then the rectangle.
  render->link(kOtSlotTransitionScreen, &rect->head);
  render->link(kOtSlotTransitionScreen, &mode->head);
  return true;
}

}  // namespace kv::game::field
