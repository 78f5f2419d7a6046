// The notice: its states and timers, the message window that carries its text, and its tab graphics (tab, icon
// that flips in, countdown gleam and sparkle).
#include "game/field/text/notice.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>

#include "game/field/core/field_context.h"
#include "game/field/core/field_packets.h"
#include "game/field/core/field_screen.h"
#include "game/field/text/field_text.h"
#include "game/field/text/msg_system.h"
#include "game/field/text/msg_window_draw.h"
#include "psyq/gpu_library.h"

namespace kv::game::field {
namespace {

constexpr int kDelayFrames = 16;
constexpr int kSlideFrames = 10;
// Tab and window positions.
constexpr int kTopX = 8;
constexpr int kBottomXWithIcon = 274;
constexpr int kBottomX = 290;
constexpr int kTopWindowXWithIcon = 24;
constexpr int kTopWindowY = 8;
constexpr int kBottomWindowY = 191;
constexpr int kWindowExtraWidth = 18;
constexpr int kOffscreenTopY = -25;
constexpr int kOffscreenBottomY = 224;
// The tab's y while it slides: 33 pixels over 10 frames.
constexpr int kTopHiddenY = -31;
// With the slide formula in tab_y, a full timer of 10 puts the top tab at 33 - 23 = 10, its
// resting place.
constexpr int kTopSlideBase = -23;
constexpr int kBottomHiddenY = 193;
constexpr int kBottomSlideBase = 226;
constexpr int kSlideDistance = 33;
// The tab: text width + 12, or + 28 with an icon, at most 248, even; a 4-pixel cap after it.
constexpr int kTabExtra = 12;
constexpr int kTabExtraWithIcon = 28;
constexpr int kTabMaxWidth = 248;
constexpr int kTabCapWidth = 4;
constexpr int kTabCapUShift = 12;
// System sprite descriptors: the tab (19), the icons (19 + icon), the sparkle sheet (38).
constexpr int kTabDescriptor = 19;
constexpr int kSparkleDescriptor = 38;
// Palettes and texture-page fields.
constexpr std::uint16_t kTabPalette = 0x7FC8;
constexpr std::uint16_t kIconPalette = 0x7FCB;
constexpr std::uint16_t kSparklePalette = 0x7FCA;
constexpr std::uint16_t kSystemPage = 0x16;
constexpr std::uint32_t kTabDrawMode = 0xE1000216u;
constexpr std::uint32_t kGleamDrawMode = 0xE1000236u;
// The icon flips in over 16 frames; its quad lies 6 to 22 across and 4 to 20 down from the tab's corner.
constexpr int kIconFlipFrames = 16;
constexpr int kIconLeft = 6;
constexpr int kIconRight = 22;
constexpr int kIconTop = 4;
constexpr int kIconBottom = 20;
// The countdown: a gleam runs along the tab from counter B 31, then a sparkle of 12 frames at the tab's end.
constexpr std::int32_t kGleamStart = 31;
constexpr std::int32_t kGleamSpeed = 5;
constexpr std::int32_t kGleamOffset = 150;
constexpr int kGleamWidth = 48;
constexpr int kGleamHalf = 24;
constexpr int kGleamGrey = 0x60;
constexpr int kGleamLowGrey = 0x20;
// Counter B serves both stages of the countdown. Even on the widest tab the gleam is over once the
// counter reaches 90 (5 * 90 - 150 = 300, past 248 + 48), so values above this one can count
// sparkle frames.
constexpr std::int32_t kSparkleStart = 40000;
constexpr int kSparkleFrames = 12;
constexpr int kSparkleColumns = 4;
constexpr int kSparkleCellWidth = 16;
constexpr int kSparkleCellHeight = 24;
constexpr int kSparkleGrey = 0x60;
// The tab's own draw area: 2 pixels in, 20 high.
constexpr int kTabClipInset = 2;
constexpr int kTabClipHeight = 20;
// GP0 commands.
constexpr std::uint32_t kRawTexturedQuad = 0x2D;
constexpr std::uint32_t kSemiTexturedQuad = 0x2E;
constexpr std::uint32_t kSemiGouraudQuad = 0x3A;

// Returned by reference so that the constructor and destructor can write the same pointer that
// field_notice reads.
Notice*& notice_instance() {
  static Notice* instance = nullptr;
  return instance;
}

// Links a draw-area packet into an ordering-table entry. When no packet memory is left it links
// nothing and returns false, and draw gives up for this frame.
bool emit_area(FieldRenderContext& render, int entry, int x, int y, int w, int h) {
  auto* packet = static_cast<psyq::GpuPacketOf<2>*>(render.alloc(sizeof(psyq::GpuPacketOf<2>)));
  if (packet == nullptr) return false;
  const psyq::GpuRect rect{static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), static_cast<std::int16_t>(w),
                           static_cast<std::int16_t>(h)};
  psyq::make_area_packet(&packet->head, &rect);
  render.link(entry, &packet->head);
  return true;
}

// A rectangle clamped to the screen of the buffer whose top is `top`.
void clamp_to_screen(int top, int& x, int& y, int& w, int& h) {
  // Both far edges are taken before x and y are clamped, so a part cut off at the left or top
  // shortens the rectangle instead of shifting it. With top 0, y -18 and h 20 become y 0 and h 2.
  const int x2 = std::clamp(x + w, 0, kScreenWidth);
  const int y2 = std::clamp(y + h, top, top + kScreenHeight);
  x = std::clamp(x, 0, kScreenWidth);
  y = std::clamp(y, top, top + kScreenHeight);
  w = std::max(0, x2 - x);
  h = std::max(0, y2 - y);
}

// With an icon the window starts 16 pixels right of the tab at either edge (24 against 8, or 290
// against 274 before the width is taken off), which leaves the icon its room.
int window_x(int icon, int top, int width) {
  if (top != 0) return icon != 0 ? kTopWindowXWithIcon : kTopX;
  return kBottomX - width;
}

}  // namespace

Notice::Notice() {
  notice_instance() = this;
  field_task_add(this, 0);
}

Notice::~Notice() {
  field_task_remove(this);
  // A newer notice may have taken over the pointer, so it is cleared only while it still names
  // this one.
  if (notice_instance() == this) notice_instance() = nullptr;
}

Notice* field_notice() { return notice_instance(); }

int notice_text_width(std::span<const std::uint8_t> text) {
  int width = 0;
  const std::uint8_t* begin = text.data();
  const std::uint8_t* end = begin + text.size();
  for (std::size_t pos = 0; pos < text.size();) {
    const TextUnit unit = text_unit_at(text, pos);
    // The end unit stops the walk, so bytes after the text's end add no width.
    if (unit.end()) break;
    pos += unit.bytes;
    if (!unit.control()) {
      width += field_glyph_width(unit.code) + 1;
    } else if (unit.code == kTextName) {
      int count = 0;
      width += name_width(unit.arg0, count);
    } else if (unit.code == kTextRubyStart) {
      // The ruby text is not part of the line.
      const std::uint8_t* cursor = begin + std::min(pos, text.size());
      ruby_count(cursor, end);
      pos = static_cast<std::size_t>(cursor - begin);
    }
  }
  return width;
}

// Integer division truncates: timer 5 gives 165 / 10 = 16, so y is -7 at the top and 210 at the
// bottom. Timer 0 bypasses the formula.
int Notice::tab_y() const {
  if (top != 0) return timer == 0 ? kTopHiddenY : timer * kSlideDistance / kSlideFrames + kTopSlideBase;
  return timer == 0 ? kBottomHiddenY : kBottomSlideBase - timer * kSlideDistance / kSlideFrames;
}

// May be called in any state: it restarts the sequence from the delay. Counter A and counter B are
// not reset here but in update, when the tab arrives and when the countdown begins.
int Notice::show(std::span<const std::uint8_t> text, int icon_arg, int window_arg, int top_arg) {
  state = kNoticeDelay;
  timer = 0;
  countdown_phase = 0;
  dismiss_requested = 0;
  icon = icon_arg;
  window = window_arg;
  top = top_arg;
  // An earlier text in this window goes at once, not after the delay and the slide.
  if (msg_window_valid(window)) msg_windows_free(window);
  // The text is kept whole (its units, argument bytes and ruby) for the window that opens later.
  const std::size_t length = msg_text_length(text);
  text_.assign(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(std::min(length, text.size())));
  text_.push_back(0);
  text_width = notice_text_width(text_);
  if (top != 0) {
    x = kTopX;
  } else {
    // The bottom tab keeps its right edge whatever the icon: for a text 100 wide, 190 + 112 and
    // 174 + 128 both end at 302, before the cap.
    x = (icon != 0 ? kBottomXWithIcon : kBottomX) - text_width;
  }
  // Depends on timer and top, so both must be set before this.
  y = tab_y();
  return x;
}

int Notice::dismiss() {
  const int before = state;
  if (state == kNoticeDelay) {
    state = kNoticeIdle;
  } else if (state == kNoticeSlidingIn) {
    // The timer is kept, so the tab turns back from where it is; the window has not been opened
    // yet.
    state = kNoticeSlidingOut;
  } else if (state == kNoticeShown) {
    // Only a request: the next update also has to send the message window off the screen.
    dismiss_requested = 1;
  }
  return before;
}

void Notice::update() {
  const FieldContext& ctx = field_context();
  const int frames = std::max(0, ctx.frames_this_tick);
  counter_a += frames;
  counter_b += frames;
  switch (state) {
    case kNoticeDelay:
      timer += frames;
      if (timer >= kDelayFrames) {
        timer = 0;
        state = kNoticeSlidingIn;
      }
      break;
    case kNoticeSlidingIn:
      timer += frames;
      if (timer >= kSlideFrames) {
        // Clamped so that a tick of several frames cannot carry the tab past its resting place,
        // and so that the slide out starts from exactly 10.
        timer = kSlideFrames;
        counter_a = 0;
        state = kNoticeShown;
        if (msg_window_valid(window)) {
          msg_windows_free(window);
          const int wx = window_x(icon, top, text_width);
          const int wy = top != 0 ? kTopWindowY : kBottomWindowY;
          // Negative creation values are pixel positions and widths; one line high.
          if (msg_window_open_if_free(msg_system(), -wx, -wy, -(text_width + kWindowExtraWidth), 1, text_, window) !=
              0) {
            if (MsgWindow* w = msg_window(window)) {
              w->fade_in_glyphs = 1;
              w->prompt_arrow = 0;
              // The tab graphic stands in for the window's own frame and background.
              w->frame_flag = 0;
              w->background_flag = 0;
              // The window stays when its text is done; the shown state below watches for that and
              // starts the slide out.
              w->keep_open = 1;
              // Without an icon the window skips its opening animation.
              if (icon == 0) w->timer = 0;
            }
          }
        }
      }
      y = tab_y();
      break;
    case kNoticeShown: {
      // An invalid window number reads as no window, so such a notice slides out on the first
      // update after it arrives.
      const int s = msg_window_valid(window) ? msg_window_state(window) : kMsgNoWindow;
      // The phase test lets the countdown start once per show; without it counter B would return
      // to 0 on every tick of the wait.
      if (s == kMsgTimedWait && countdown_phase == 0) {
        counter_b = 0;
        countdown_phase = 1;
      }
      if (dismiss_requested != 0 || s == kMsgNoWindow || s == kMsgIdle) {
        if (MsgWindow* w = msg_window(window)) {
          const int off_y = top != 0 ? kOffscreenTopY : kOffscreenBottomY;
          // The move lasts as many frames as the tab's slide, so window and tab leave together.
          w->push_move(window_x(icon, top, text_width), off_y, kSlideFrames);
        }
        state = kNoticeSlidingOut;
      }
      break;
    }
    case kNoticeSlidingOut:
      timer -= frames;
      if (timer >= 1) {
        y = tab_y();
      } else {
        if (msg_window_valid(window)) msg_windows_free(window);
        state = kNoticeIdle;
      }
      break;
    default:
      break;
  }
  // Relies on the order of the state values. It runs after the switch, so a notice that has just
  // become idle is not drawn again.
  if (state >= kNoticeSlidingIn && state <= kNoticeSlidingOut && ctx.menu_closed == 0) draw();
}

void Notice::draw() {
  FieldRenderContext* render = field_render_context();
  if (render == nullptr || render->current_buffer == nullptr) return;
  const std::optional<SystemSprite> tab = field_system_sprite(kTabDescriptor);
  if (!tab) return;
  const int buffer_top = render->current_buffer->draw_env.clip.y;
  // Clearing the lowest bit keeps the width even: a text of 101 without an icon gives 113, then
  // 112.
  const int b = std::min(text_width + (icon != 0 ? kTabExtraWithIcon : kTabExtra), kTabMaxWidth) & ~1;

  // 1. The icon flips over its diagonal while counter A runs to 16.
  if (icon != 0 && (state == kNoticeShown || state == kNoticeSlidingOut)) {
    if (const std::optional<SystemSprite> d = field_system_sprite(kTabDescriptor + icon)) {
      const bool flipping = counter_a < kIconFlipFrames;
      // The two middle corners trade places as s grows: at 0 the icon is mirrored over its
      // diagonal, at 8 both meet at (14, 12) and it is a mere line, at 16 it stands upright.
      const int s = flipping ? counter_a - 1 : kIconFlipFrames;
      const int short_by = flipping ? 1 : 0;
      const int u1 = d->u1 - short_by;
      const int v1 = d->v1 - short_by;
      if (!emit<9>(*render, kOtSlotMessageWindows,
                   {(kRawTexturedQuad << 24) | kNeutralColour, xy_word(x + kIconLeft, y + kIconTop),
                    uv_word(d->u0, d->v0, kIconPalette), xy_word(x + kIconLeft + s, y + kIconBottom - s),
                    uv_word(u1, d->v0, kSystemPage), xy_word(x + kIconRight - s, y + kIconTop + s),
                    uv_word(d->u0, v1, 0), xy_word(x + kIconRight, y + kIconBottom), uv_word(u1, v1, 0)})) {
        return;
      }
    }
  }

  // 2. The countdown: a gleam along the tab clipped to it, then a sparkle at its end.
  if (countdown_phase == 1 && counter_b >= kGleamStart) {
    if (counter_b <= kSparkleStart) {
      // The gleam moves 5 pixels a frame to the tab's end, then stays there and sinks by the
      // excess. With a tab 112 wide, counter 53 gives 115, so it sits at 112 and 3 lower; at 62
      // the excess is 48 and the gleam is finished.
      const int o = kGleamSpeed * counter_b - kGleamOffset;
      const int o1 = std::min(o, b);
      const int y1 = y + std::max(o - b, 0);
      if (o - b >= kGleamWidth) counter_b = kSparkleStart;
      // Packets of one entry are drawn last linked first. This full-screen area therefore takes
      // effect after the gleam and lifts the clip, while the mode and the tab's area, linked after
      // the quad, apply before it.
      if (!emit_area(*render, kOtSlotNotices, 0, buffer_top, kScreenWidth, kScreenHeight)) return;
      // A slanted quad, brightest at its leading top corner. The blend adds its colour to the
      // picture, so the black trailing side fades into the tab.
      if (!emit<8>(*render, kOtSlotNotices,
                   {(kSemiGouraudQuad << 24) | grey_word(0), xy_word(x + o1, y1), grey_word(kGleamGrey),
                    xy_word(x + o1 + kGleamWidth, y1), grey_word(0), xy_word(x + o1 - kGleamHalf, y1 + kGleamHalf),
                    grey_word(kGleamLowGrey), xy_word(x + o1 + kGleamHalf, y1 + kGleamHalf)})) {
        return;
      }
      if (!emit<1>(*render, kOtSlotNotices, {kGleamDrawMode})) return;
      int cx = x + kTabClipInset;
      // Draw areas are absolute positions in video memory, unlike the vertices, so the buffer's
      // top is added here only.
      int cy = buffer_top + y + kTabClipInset;
      int cw = b;
      int ch = kTabClipHeight;
      clamp_to_screen(buffer_top, cx, cy, cw, ch);
      if (!emit_area(*render, kOtSlotNotices, cx, cy, cw, ch)) return;
    } else {
      // The first frame past the marker is 0. Frame 6, for example, takes column 2 of row 1: 32
      // across and 24 down in the sheet.
      const int e = counter_b - (kSparkleStart + 1);
      if (e >= kSparkleFrames) {
        // Phase 2 draws neither gleam nor sparkle and stays until the next show.
        countdown_phase = 2;
      } else if (const std::optional<SystemSprite> sheet = field_system_sprite(kSparkleDescriptor)) {
        const int u = sheet->u0 + kSparkleCellWidth * (e % kSparkleColumns);
        const int v = sheet->v0 + kSparkleCellHeight * (e / kSparkleColumns);
        const int x0 = x + b - 3;
        const int y0 = y + 14;
        const int x1 = x + b + 6;
        const int y1 = y + 27;
        if (!emit<9>(*render, kOtSlotNotices,
                     {(kSemiTexturedQuad << 24) | grey_word(kSparkleGrey), xy_word(x0, y0),
                      uv_word(u, v, kSparklePalette), xy_word(x1, y0), uv_word(u + kSparkleCellWidth, v, kSystemPage),
                      xy_word(x0, y1), uv_word(u, v + kSparkleCellHeight, 0), xy_word(x1, y1),
                      uv_word(u + kSparkleCellWidth, v + kSparkleCellHeight, 0)})) {
          return;
        }
        if (!emit<1>(*render, kOtSlotNotices, {kGleamDrawMode})) return;
      }
    }
  }

  // 3. The tab and its cap.
  const int height = tab->v1 - tab->v0;
  // Linked after the icon in the same entry, so the tab is drawn beneath it.
  if (!emit<4>(*render, kOtSlotMessageWindows,
               {(kRawSprite << 24) | kNeutralColour, xy_word(x, y), uv_word(tab->u0, tab->v0, kTabPalette),
                xy_word(b, height)})) {
    return;
  }
  if (!emit<4>(*render, kOtSlotMessageWindows,
               {(kRawSprite << 24) | kNeutralColour, xy_word(x + b, y),
                uv_word(tab->u0 - kTabCapUShift, tab->v0, kTabPalette), xy_word(kTabCapWidth, height)})) {
    return;
  }
  // Sprites carry no texture page of their own. Linked last, this mode is drawn before the tab and
  // cap and selects the page for them.
  emit<1>(*render, kOtSlotMessageWindows, {kTabDrawMode});
}

}  // namespace kv::game::field
