// The quit prompt: input rules, the software-drawn prompt picture and the prompt's own frame loop.
#include "runtime/host/quit_prompt.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include "disc/png.h"
#include "runtime/base/font5x7.h"
#include "runtime/base/log.h"
#include "runtime/host/capture.h"
#include "runtime/host/controller.h"
#include "runtime/host/debug_console.h"
#include "runtime/host/input_events.h"
#include "runtime/host/runtime.h"
#include "runtime/host/runtime_host.h"

namespace kv::runtime {
namespace {

// One prompt frame in nanoseconds, about 59.94 frames per second. The prompt loop adds it to its
// deadline on each paced frame.
constexpr std::int64_t kFrameNs = 16'683'333;

constexpr std::string_view kTitle = "Quit Korvane?";
constexpr std::string_view kMessage = "Unsaved progress will be lost.";
constexpr std::string_view kKeepLabel = "Keep playing";
constexpr std::string_view kQuitLabel = "Quit";

constexpr PromptColour kWhite{255, 255, 255};
constexpr PromptColour kMessageColour{196, 210, 236};
constexpr PromptColour kIdleLabel{150, 162, 196};
constexpr PromptColour kShadow{0, 0, 16};

// Descender letters g, j, p, q, y: 5 columns x 9 rows, top row first, bit 4 the leftmost column.
struct Descender {
  char letter;
  std::uint8_t rows[9];
};
// Looked up before the 5x7 font, since these letters need rows 7 and 8 below the baseline, which
// the font does not have.
constexpr Descender kDescenders[] = {
    {'g', {0x00, 0x00, 0x0F, 0x11, 0x11, 0x11, 0x0F, 0x01, 0x0E}},
    {'j', {0x02, 0x00, 0x06, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'p', {0x00, 0x00, 0x1E, 0x11, 0x11, 0x11, 0x1E, 0x10, 0x10}},
    {'q', {0x00, 0x00, 0x0F, 0x11, 0x11, 0x11, 0x0F, 0x01, 0x01}},
    {'y', {0x00, 0x00, 0x11, 0x11, 0x11, 0x11, 0x0F, 0x01, 0x0E}},
};

// Red goes in the lowest byte and alpha is always 255. Channels are masked, not clamped, so
// callers keep them within 0 to 255; {196, 210, 236} becomes 0xFFECD2C4.
std::uint32_t pack(PromptColour c) {
  return 0xFF000000u | (static_cast<std::uint32_t>(c.blue & 0xFF) << 16) |
         (static_cast<std::uint32_t>(c.green & 0xFF) << 8) | static_cast<std::uint32_t>(c.red & 0xFF);
}

// Cell (column, row) of a character's 5x9 glyph; cells outside the glyph are empty.
bool glyph_cell(char ch, int column, int row) {
  // The smoothing in draw_prompt_text asks for neighbours one cell outside the glyph. Answering
  // false here gives every glyph an empty border and keeps the row index and the shifts in range.
  if (column < 0 || column > 4 || row < 0 || row > 8) return false;
  for (const Descender& d : kDescenders) {
    if (d.letter == ch) return (d.rows[row] & (0x10u >> column)) != 0;
  }
  if (row > 6) return false;
  // The font stores a glyph by columns, with bit 0 as the top row. The cast keeps characters above
  // 127 from turning into negative codes.
  return (font5x7_column(static_cast<unsigned char>(ch), column) & (1u << row)) != 0;
}

// Each character advances 6 cells, 5 of glyph and 1 of gap, and the gap after the last one is not
// counted. "Quit" at text scale 1 is 4 * 6 - 1 = 23 pixels wide.
int text_width(std::string_view text, int ts) { return (6 * static_cast<int>(text.size()) - 1) * ts; }

void put_pixel(PromptImage& image, int x, int y, std::uint32_t colour) {
  if (x < 0 || y < 0 || x >= image.width || y >= image.height) return;
  image.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) + static_cast<std::size_t>(x)] =
      colour;
}

// Weight 0 keeps c and 256 would give the target exactly, so the result never leaves the range
// between them. From 100 toward 200 with weight 128: 100 + (100 * 128 >> 8) = 150.
int blend_channel(int c, int target, int weight) { return c + (((target - c) * weight) >> 8); }

// Blends a pixel toward a colour with a weight out of 256.
std::uint32_t blend(std::uint32_t p, int r, int g, int b, int weight) {
  const int pr = static_cast<int>(p & 0xFF);
  const int pg = static_cast<int>((p >> 8) & 0xFF);
  const int pb = static_cast<int>((p >> 16) & 0xFF);
  return pack({blend_channel(pr, r, weight), blend_channel(pg, g, weight), blend_channel(pb, b, weight)});
}

// Measures shared by the box and its buttons, in output pixels: e is one design pixel, ts the text
// scale, o the height of a text line without descenders, bw and bh a button's size, brw the width
// of both buttons with the gap between them.
struct Layout {
  int e = 1;
  int ts = 1;
  int o = 7;
  int shadow = 1;
  int bw = 0;
  int bh = 0;
  int brw = 0;
};

void draw_button(PromptImage& out, const Layout& l, int x, int top, std::string_view label, bool selected) {
  const int e = l.e;
  for (int y = top; y < top + l.bh; ++y) {
    const int k = y - top;
    for (int px = x; px < x + l.bw; ++px) {
      if (px < 0 || y < 0 || px >= out.width || y >= out.height) continue;
      // The corner test runs on every pixel, so those cut off by the rounding keep the panel
      // colour already drawn beneath.
      if (!point_in_rounded_box(px, y, x, top, l.bw, l.bh, 2 * e)) continue;
      std::uint32_t& p =
          out.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(out.width) + static_cast<std::size_t>(px)];
      // The same box inset by e on every side; pixels in the outer box but not in this one form
      // the border.
      const bool inner = point_in_rounded_box(px, y, x + e, top + e, l.bw - 2 * e, l.bh - 2 * e, e);
      if (selected) {
        // The fill darkens downward: red runs from 124 at k = 0 toward 56 at the bottom row.
        // Weight 236 nearly covers the panel, while the idle button's 180 lets more of it show
        // through.
        p = inner ? blend(p, 124 - 68 * k / l.bh, 172 - 74 * k / l.bh, 244 - 48 * k / l.bh, 236) : 0xFFFFF4F0u;
      } else {
        p = inner ? blend(p, 34 - 16 * k / l.bh, 50 - 22 * k / l.bh, 100 - 38 * k / l.bh, 180) : 0xFF966C5Cu;
      }
    }
  }
  if (selected) {
    // The selection marker: a triangle pointing right, left of the button, with its shadow.
    const int n = 9 * e;
    const int first_row = top + (l.bh - n) / 2;
    // The shadow goes first so that the white triangle covers it where they overlap.
    for (int pass = 0; pass < 2; ++pass) {
      const int shift = pass == 0 ? l.shadow : 0;
      const std::uint32_t colour = pass == 0 ? 0xFF100000u : 0xFFFFFFFFu;
      for (int j = 0; j < n; ++j) {
        // Widest in the middle row and tapering evenly to both ends. With e = 1 and n = 9, row 0
        // is 5 * 1 / 9 = 0 pixels wide, row 1 is 15 / 9 = 1 and row 4 is 45 / 9 = 5.
        const int row_width = (5 * e * (n - std::abs(2 * j + 1 - n))) / n;
        for (int i = 0; i < row_width; ++i) put_pixel(out, x - 8 * e + i + shift, first_row + j + shift, colour);
      }
    }
  }
  draw_prompt_text(out, x + (l.bw - text_width(label, l.ts)) / 2, top + 4 * e, l.ts, label,
                   selected ? kWhite : kIdleLabel, kShadow, l.shadow);
}

// A composed prompt image with the (scale, selection) pair it was made for.
struct ComposedPrompt {
  PromptImage image;
  // Neither -1 can match a real scale (at least 1) or selection (0 or 1), so the first
  // compose_if_changed call always draws.
  int scale = -1;
  int selection = -1;
};

// The background is not part of the comparison, so one ComposedPrompt must be used with a single
// background, as the prompt loop does. Frames without a change reuse the finished picture.
void compose_if_changed(ComposedPrompt& composed, const PromptImage& background, int selection, int scale) {
  if (composed.scale == scale && composed.selection == selection) return;
  quit_prompt_compose(background.pixels, background.width, background.height, selection, scale, composed.image);
  composed.scale = scale;
  composed.selection = selection;
}

// Puts the prompt frame number before the extension: "a/shot.png" with frame 3 gives
// "a/shot-prompt3.png".
std::filesystem::path prompt_shot_path(const std::filesystem::path& shot, int frame) {
  std::filesystem::path name = shot.stem();
  name += "-prompt";
  name += std::to_string(frame);
  name += shot.extension();
  return shot.parent_path() / name;
}

}  // namespace

// The navigation kind is judged first, and the button mask counts only when nav is none of the
// four kinds handled here. Only left and right change the selection; an answer leaves it as it
// was.
int quit_prompt_input(int& selection, std::uint8_t nav, std::uint16_t buttons) {
  switch (nav) {
    case kNavCancel:
      return kPromptKeepPlaying;
    case kNavConfirm:
      return selection == 1 ? kPromptQuit : kPromptKeepPlaying;
    case kNavLeft:
      selection = 0;
      return kPromptUndecided;
    case kNavRight:
      selection = 1;
      return kPromptUndecided;
    default:
      break;
  }
  // Answers come before movement, so Cross pressed together with Right answers with the selection
  // held before the press.
  if ((buttons & (game::pad_button::kCross | game::pad_button::kStart)) != 0)
    return selection == 1 ? kPromptQuit : kPromptKeepPlaying;
  if ((buttons & game::pad_button::kCircle) != 0) return kPromptKeepPlaying;
  if ((buttons & game::pad_button::kLeft) != 0) {
    selection = 0;
  } else if ((buttons & game::pad_button::kRight) != 0) {
    selection = 1;
  }
  return kPromptUndecided;
}

// The smaller of the two whole ratios, so the design fits both ways: 1920x1080 gives min(6, 4) =
// 4. Frames under 320x240 divide to 0 and are raised to 1.
int quit_prompt_scale(int width, int height) { return std::max(1, std::min(width / 320, height / 240)); }

bool point_in_rounded_box(int x, int y, int left, int top, int width, int height, int r) {
  if (width <= 0 || height <= 0) return false;
  if (x < left || y < top || x >= left + width || y >= top + height) return false;
  // A radius above half the shorter side would make the corner arcs overlap, so it is reduced to
  // that half.
  r = std::min({r, width / 2, height / 2});
  if (r <= 0) return true;
  // Centres of the four corner arcs. A pixel between them on either axis can only meet a straight
  // edge and is inside; the others are measured from the nearest centre.
  const int cx_left = left + r;
  const int cx_right = left + width - 1 - r;
  const int cy_top = top + r;
  const int cy_bottom = top + height - 1 - r;
  int dx = 0;
  int dy = 0;
  if (x < cx_left) {
    dx = cx_left - x;
  } else if (x > cx_right) {
    dx = x - cx_right;
  } else {
    return true;
  }
  if (y < cy_top) {
    dy = cy_top - y;
  } else if (y > cy_bottom) {
    dy = y - cy_bottom;
  } else {
    return true;
  }
  // Using r * (r + 1) instead of r * r gives fuller corners. At r = 2 the limit is 6: offset (2,
  // 1) gives 5 and stays, while the corner pixel (2, 2) gives 8 and is cut. At r = 1 nothing is
  // cut.
  return dx * dx + dy * dy <= r * (r + 1);
}

void draw_prompt_text(PromptImage& image, int x, int y, int s, std::string_view text, PromptColour colour,
                      PromptColour shadow, int shadow_offset) {
  // The scale is a divisor below, so it must not be zero.
  if (s < 1) s = 1;
  // The shadow of the whole text is drawn before any letter, so that no letter's shadow lands on
  // its neighbour.
  for (int pass = 0; pass < 2; ++pass) {
    const int ox = pass == 0 ? x + shadow_offset : x;
    const int oy = pass == 0 ? y + shadow_offset : y;
    const std::uint32_t value = pack(pass == 0 ? shadow : colour);
    int cx = ox;
    for (const char ch : text) {
      for (int sy = 0; sy < 9 * s; ++sy) {
        for (int sx = 0; sx < 5 * s; ++sx) {
          // Splits the output pixel into a glyph cell (c, r) and a position (fx, fy) inside that
          // cell.
          const int c = sx / s;
          const int r = sy / s;
          const int fx = sx % s;
          const int fy = sy % s;
          bool set = glyph_cell(ch, c, r);
          if (s > 1) {
            // The EPX pixel-art rules, the corner quarters of a cell widened to triangles.
            const bool a = glyph_cell(ch, c, r - 1);
            const bool b = glyph_cell(ch, c + 1, r);
            const bool cl = glyph_cell(ch, c - 1, r);
            const bool d = glyph_cell(ch, c, r + 1);
            // Top-left corner: when the cells above and to the left agree and differ from those
            // opposite, the corner takes their value, filling steps and trimming outer corners. At
            // s = 3 this covers (0, 0), (1, 0) and (0, 1). The next three branches do the same for
            // the other corners, and the first match wins.
            if (fx + fy < s - 1 && cl == a && cl != d && a != b) {
              set = a;
            } else if (fy < fx && a == b && a != cl && b != d) {
              set = b;
            } else if (fx < fy && d == cl && d != b && cl != a) {
              set = cl;
            } else if (fx + fy > s - 1 && b == d && b != a && d != cl) {
              set = d;
            }
          }
          if (set) put_pixel(image, cx + sx, oy + sy, value);
        }
      }
      cx += 6 * s;
    }
  }
}

void quit_prompt_compose(const std::vector<std::uint32_t>& background, int background_width, int background_height,
                         int selection, int scale, PromptImage& out) {
  const int e = std::max(1, scale);
  const int W = 320 * e;
  const int H = 240 * e;
  out.width = W;
  out.height = H;
  // Opaque black remains as the backdrop when the background is empty or smaller than its stated
  // size.
  out.pixels.assign(static_cast<std::size_t>(W) * static_cast<std::size_t>(H), 0xFF000000u);

  const bool have_background =
      background_width > 0 && background_height > 0 &&
      background.size() >= static_cast<std::size_t>(background_width) * static_cast<std::size_t>(background_height);
  if (have_background) {
    for (int y = 0; y < H; ++y) {
      const std::size_t row = static_cast<std::size_t>(static_cast<long long>(y) * background_height / H);
      for (int x = 0; x < W; ++x) {
        const std::size_t column = static_cast<std::size_t>(static_cast<long long>(x) * background_width / W);
        const std::uint32_t p = background[row * static_cast<std::size_t>(background_width) + column];
        // Halves all three channels in one shift; the mask clears the bit each channel drops into
        // the one below. 0x00FF8040 becomes 0x007F4020.
        out.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(W) + static_cast<std::size_t>(x)] =
            0xFF000000u | ((p >> 1) & 0x007F7F7Fu);
      }
    }
  }

  Layout l;
  l.e = e;
  // Text grows slightly faster than the box: scales 1, 2, 3 and 4 give text scales 1, 3, 4 and 5.
  l.ts = scale <= 1 ? 1 : (5 * e + 2) / 4;
  l.o = 7 * l.ts;
  l.shadow = scale > 3 ? e / 2 : 1;
  // Both buttons take their width from the longer label. At scale 1 it is 71 + 20 = 91, which
  // makes the row 2 * 91 + 14 = 196.
  l.bw = text_width(kKeepLabel, l.ts) + 20 * e;
  l.bh = l.o + 8 * e;
  l.brw = 2 * l.bw + 14 * e;
  const int title_w = text_width(kTitle, l.ts);
  const int message_w = text_width(kMessage, l.ts);
  // The widest of title, message and button row plus a margin of 14 * e on each side, capped at
  // the picture. At scale 1 the row wins: 196 + 28 = 224.
  const int BW = std::min(W, std::max({title_w, message_w, l.brw}) + 28 * e);
  // Three text lines plus fixed spacing: 11 above the title, 6 before the message, 12 before the
  // buttons, 8 of button padding and 11 below, 48 design pixels together. Moving an element means
  // adjusting this sum.
  const int BH = 3 * l.o + 48 * e;
  const int BX = (W - BW) / 2;
  const int BY = (H - BH) / 2;

  for (int y = std::max(0, BY); y < std::min(H, BY + BH); ++y) {
    const int k = y - BY;
    for (int x = std::max(0, BX); x < std::min(W, BX + BW); ++x) {
      if (!point_in_rounded_box(x, y, BX, BY, BW, BH, 4 * e)) continue;
      std::uint32_t& p =
          out.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(W) + static_cast<std::size_t>(x)];
      // Two nested frames, each e wide, surround the fill. The radius shrinks by e with every
      // inset, which keeps the curves parallel.
      if (!point_in_rounded_box(x, y, BX + e, BY + e, BW - 2 * e, BH - 2 * e, 3 * e)) {
        p = 0xFFF8E8E0u;
      } else if (!point_in_rounded_box(x, y, BX + 2 * e, BY + 2 * e, BW - 4 * e, BH - 4 * e, 2 * e)) {
        p = 0xFF946858u;
      } else {
        // Blends over the darkened background already in the picture, so the game stays faintly
        // visible through the panel.
        p = blend(p, 48 - 34 * k / BH, 80 - 54 * k / BH, 152 - 82 * k / BH, 212);
      }
    }
  }

  draw_prompt_text(out, BX + (BW - title_w) / 2, BY + 11 * e, l.ts, kTitle, kWhite, kShadow, l.shadow);
  draw_prompt_text(out, BX + (BW - message_w) / 2, BY + 11 * e + l.o + 6 * e, l.ts, kMessage, kMessageColour, kShadow,
                   l.shadow);

  const int top = BY + BH - 11 * e - l.bh;
  const int x0 = BX + (BW - l.brw) / 2;
  draw_button(out, l, x0, top, kKeepLabel, selection == 0);
  draw_button(out, l, x0 + l.bw + 14 * e, top, kQuitLabel, selection == 1);
}

// Blocks the caller until there is an answer. The loop is left only through its condition or a
// break, so the rumble and audio calls made here are always matched by those at the end.
bool runtime_quit_prompt(Runtime& runtime, std::vector<PresenterEvent>& events) {
  log_line("[port] quit prompt: open at vblank " + std::to_string(runtime.vblank_count));
  Presenter* presenter = runtime_presenter(runtime);
  Presenter* shot = runtime_shot_presenter(runtime);
  if (presenter != nullptr) presenter->stop_rumble(true);
  if (runtime.audio_pause != nullptr) runtime.audio_pause(true);

  PromptImage background;
  // Taken once, before the loop; the picture behind the prompt stays frozen while it is open.
  runtime_frame_pixels(runtime, background.pixels, background.width, background.height);
  runtime_fit_frame(runtime, background.pixels, background.width, background.height);

  // Starts on "Keep playing", so a hasty confirm does not quit.
  int selection = 0;
  int result = kPromptUndecided;
  // Replays presses that arrived before the prompt was drawn. The first answer ends the replay and
  // the rest are dropped; if there is one, the loop below never runs and nothing is shown.
  for (const PresenterEvent& event : events) {
    if (!event.down) continue;
    result = quit_prompt_input(selection, event.nav, event.buttons);
    if (result != kPromptUndecided) break;
  }
  events.clear();

  std::filesystem::path shot_path;
  if (shot != nullptr) {
    // Set only when a shot presenter exists and a picture is due at this vblank, so the loop may
    // use shot whenever the path is not empty.
    if (const auto due = runtime.shots.find(runtime.vblank_count); due != runtime.shots.end()) shot_path = due->second;
  }

  // The window and the shot presenter can have different frame sizes, so each keeps its own
  // composed picture.
  ComposedPrompt window_prompt;
  ComposedPrompt shot_prompt;
  // A reference to the shared queue: keys taken here are gone for whoever reads it next, and
  // unread ones stay queued.
  std::deque<ScriptedKey>& pending = pending_scripted_keys();
  std::int64_t deadline = monotonic_ns();
  for (int frame = 0; result == kPromptUndecided; ++frame) {
    if (presenter != nullptr) {
      int fw = 0;
      int fh = 0;
      presenter->frame_size(kPictureAspect, fw, fh);
      compose_if_changed(window_prompt, background, selection, quit_prompt_scale(fw, fh));
      presenter->present(window_prompt.image.pixels.data(), window_prompt.image.width, window_prompt.image.height,
                         kPictureAspect);
    }
    if (!shot_path.empty()) {
      int fw = 0;
      int fh = 0;
      shot->frame_size(kPictureAspect, fw, fh);
      compose_if_changed(shot_prompt, background, selection, quit_prompt_scale(fw, fh));
      shot->present(shot_prompt.image.pixels.data(), shot_prompt.image.width, shot_prompt.image.height, kPictureAspect);
      std::vector<std::uint32_t> read;
      int rw = 0;
      int rh = 0;
      if (shot->read_pixels(read, rw, rh)) {
        std::error_code ec;
        if (shot_path.has_parent_path()) std::filesystem::create_directories(shot_path.parent_path(), ec);
        // A KV_SHOT picture like the others: renamed into place, not forced to the disk.
        (void)disc::png_write_rgba(prompt_shot_path(shot_path, frame), read, static_cast<std::uint32_t>(rw),
                                   static_cast<std::uint32_t>(rh), FileSync::kNone);
      }
    }
    if (presenter != nullptr) {
      bool running = true;
      PresenterEvent event;
      // Keeps polling after an answer so that the queue is emptied and a close request is still
      // noticed; later presses no longer change the answer.
      while (presenter->poll_events(running, event)) {
        if (result == kPromptUndecided && event.down) result = quit_prompt_input(selection, event.nav, event.buttons);
      }
      // Closing the window overrides an answer given in the same frame.
      if (!running) result = kPromptQuit;
      if (result != kPromptUndecided) break;
    }

    if (pending.empty()) {
      // With no window and no scripted keys left, no answer could ever come, so the game goes on
      // instead of looping forever.
      if (presenter == nullptr) {
        result = kPromptKeepPlaying;
        break;
      }
    } else {
      // One scripted key per frame, so each change of selection is drawn before the next key
      // applies. A wait entry simply uses up a frame.
      const ScriptedKey key = pending.front();
      pending.pop_front();
      if (key.close) {
        result = kPromptQuit;
        break;
      }
      if (!key.wait) {
        result = quit_prompt_input(selection, key.nav, key.buttons);
        if (result != kPromptUndecided) break;
      }
      // Without a window nobody is watching, so scripted frames run without pacing.
      if (presenter == nullptr) continue;
    }

    // Advancing from the previous deadline rather than from now keeps sleep errors from adding up.
    // After a slow frame the loop skips sleeping until it has caught up.
    deadline += kFrameNs;
    const std::int64_t now = monotonic_ns();
    if (now < deadline) std::this_thread::sleep_for(std::chrono::nanoseconds(deadline - now));
  }

  if (presenter != nullptr) presenter->stop_rumble(false);
  if (runtime.audio_pause != nullptr) runtime.audio_pause(false);
  log_line(std::string("[port] quit prompt: ") + (result == kPromptQuit ? "quit" : "keep playing"));
  return result == kPromptQuit;
}

}  // namespace kv::runtime
