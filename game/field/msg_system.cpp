// The field's message windows: the least of them until their text reveal and drawing are built. Windows open,
// move, take their texts at once (nothing is revealed or drawn), close and are freed as the real ones do, so
// scripts that wait on a window go on.
#include "game/field/msg_system.h"

#include <algorithm>
#include <cstddef>
#include <memory>

#include "game/field/field_context.h"
#include "game/field/notice.h"

namespace kv::game::field {
namespace {

constexpr int kCellPixels = 8;
constexpr int kMinCells = 6;
constexpr int kMaxCells = 40;
constexpr int kSmallWidthLimit = 5;  // widths 0 to 5 give the minimum
constexpr int kTextInset = 8;
constexpr int kFrameExtraHeight = 16;
constexpr int kNoticeDismissingWindows = 5;   // windows 0-4 dismiss the notice
constexpr int kMenuWindow = 5;                // the only window updated in the frame the camp menu closes
constexpr std::size_t kHeaderBgColours = 48;  // game header bytes 48-63
constexpr std::size_t kMaxTextBytes = 65536;  // a text without its terminator is cut here

// The table owns the windows, and an empty slot means that no window is open under that number. It
// is shared by the free functions and MsgSystem, not held by the system object.
std::array<std::unique_ptr<MsgWindow>, kMsgWindowCount>& window_slots() {
  static std::array<std::unique_ptr<MsgWindow>, kMsgWindowCount> slots;
  return slots;
}

MsgSystem*& system_instance() {
  static MsgSystem* instance = nullptr;
  return instance;
}

bool valid_index(int n) { return n >= 0 && n < kMsgWindowCount; }

// A negative frame count is taken as 0, so timers and moves never run backwards.
int frames_now() { return std::max(0, field_context().frames_this_tick); }

}  // namespace

TextOptions& text_options() {
  static TextOptions options;
  return options;
}

// ---- MsgWindow ----

MsgWindow::MsgWindow() {
  // The colours are copied once, at creation, so a later change in the header reaches only windows
  // made after it. Byte 1 of colour 2, for example, comes from header byte 48 + 8 + 1 = 57.
  const BlockView header = field_context().header_block;
  if (header.valid()) {
    for (std::size_t i = 0; i < bg_colours.size(); ++i) {
      for (std::size_t c = 0; c < 4; ++c) bg_colours[i][c] = header.u8(kHeaderBgColours + 4 * i + c);
    }
  }
}

// One place of the ring stays empty, so that equal indices always mean an empty queue. When the
// ring is full the text is dropped and false returned. The stored copy ends at the first zero
// byte, the end of the span or the size limit, and always gets its own terminator.
bool MsgWindow::queue_text(std::span<const std::uint8_t> text) {
  const auto next = static_cast<std::uint8_t>((text_write_ + 1) % kMsgTextQueue);
  if (next == text_read_) return false;
  const std::size_t limit = std::min(text.size(), kMaxTextBytes);
  std::size_t end = 0;
  while (end < limit && text[end] != 0) ++end;
  texts_[text_write_].assign(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(end));
  texts_[text_write_].push_back(0);
  text_write_ = next;
  return true;
}

// Adding the ring size keeps the difference from going negative once the write index has wrapped:
// in a ring of 4, write 1 and read 3 give 2.
int MsgWindow::queued_texts() const { return (text_write_ + kMsgTextQueue - text_read_) % kMsgTextQueue; }

void MsgWindow::set_rect(int px, int py, int pw, int ph, std::span<const std::uint8_t> text) {
  queue_text(text);
  x = static_cast<std::int16_t>(px);
  y = static_cast<std::int16_t>(py);
  width = static_cast<std::int16_t>(pw);
  text_height = static_cast<std::int16_t>(ph);
  shown = MsgRect{x, y, width, static_cast<std::int16_t>(ph + kFrameExtraHeight)};
  // The slot count is the text height divided by the line height, rounded up: 30 pixels at a line
  // height of 14 give 3 slots. The divisor is at least 1, so a zero line height cannot divide by
  // zero.
  const int slots = std::clamp((std::max(0, ph) + line_height - 1) / std::max(1, line_height), 0, kMsgMaxLineSlots);
  lines.assign(static_cast<std::size_t>(slots), MsgLine{});
  first_line = 0;
  scroll_offset = 0;
  // No opening animation: the window stands idle at once with its texts queued.
  window_state = kMsgIdle;
  timer = 0;
}

// A repeated call does not restart the closing timer, and a dead window is not brought back. The
// window keeps its slot until update has counted the closing frames.
void MsgWindow::close() {
  if (window_state == kMsgClosing || window_state == kMsgDead) return;
  window_state = kMsgClosing;
  timer = 0;
}

void MsgWindow::push_move(int px, int py, int frames) {
  const auto next = static_cast<std::uint8_t>((move_write_ + 1) % kMsgMoveQueue);
  // A move that finds the ring full is dropped; those already queued are unaffected.
  if (next == move_read_) return;
  moves_[move_write_] = MsgMove{px, py, static_cast<std::int16_t>(frames), 0};
  move_write_ = next;
}

// Works on the oldest queued move only. At most one move ends per call, and frames left over are
// not carried into the next one.
void MsgWindow::move_step(int frames) {
  if (move_read_ == move_write_) return;
  MsgMove& move = moves_[move_read_];
  // The start is taken when the move begins, not when it is queued, so chained moves each set out
  // from where the last one ended.
  if (move.elapsed == 0) {
    move_start_x = x;
    move_start_y = y;
  }
  move.elapsed = static_cast<std::int16_t>(std::min<int>(move.elapsed + frames, move.duration));
  // A move of duration 0 fails this test and jumps straight to its target, which also keeps the
  // division below away from zero.
  if (move.elapsed < move.duration) {
    const auto along = [&](std::int32_t start, std::int32_t target) {
      // The step per frame is in 1/4096 pixel. From 0 to 100 over 8 frames it is 51200, so after 2
      // frames the window is at 102400 >> 12 = 25. The last frame sets the target itself, so
      // rounding leaves no error.
      const std::int64_t per = (static_cast<std::int64_t>(target - start) * 4096) / move.duration;
      return static_cast<std::int16_t>(start + ((per * move.elapsed) >> 12));
    };
    x = along(move_start_x, move.x);
    y = along(move_start_y, move.y);
  } else {
    x = static_cast<std::int16_t>(move.x);
    y = static_cast<std::int16_t>(move.y);
    move_read_ = static_cast<std::uint8_t>((move_read_ + 1) % kMsgMoveQueue);
  }
  shown.x = x;
  shown.y = y;
}

bool MsgWindow::line_geometry(int line, MsgLineGeometry& out) const {
  const int slots = static_cast<int>(lines.size());
  if (slots == 0 || line < 0 || line >= slots) return false;
  int above = 0;
  for (int j = 0; j < line; ++j) above += lines[static_cast<std::size_t>((first_line + j) % slots)].height;
  const MsgLine& l = lines[static_cast<std::size_t>((first_line + line) % slots)];
  out.x = x + kTextInset;
  out.y = y + scroll_offset + above + l.y_offset + kTextInset;
  out.width = l.revealed_width;
  out.height = l.height;
  return true;
}

int MsgWindow::state(const MsgWindow* window) {
  if (window == nullptr) return kMsgNoWindow;
  // An idle window whose texts update has not yet taken reports revealing, so a script waiting on
  // it does not go on too early.
  if (window->window_state == kMsgIdle && window->queued_texts() > 0) return kMsgRevealing;
  return window->window_state;
}

void MsgWindow::update() {
  const int n = frames_now();
  // Moves run before the state is looked at, so a closing window still travels.
  if (move_read_ != move_write_) move_step(n);
  forced_advance = 0;
  if (window_state == kMsgClosing) {
    timer = static_cast<std::int16_t>(timer + n);
    if (timer >= kMsgCloseFrames) {
      if (close_hook != nullptr) close_hook(*this);
      window_state = kMsgDead;
    }
    return;
  }
  if (window_state == kMsgDead || queued_texts() == 0) return;
  // The texts are taken whole; at the end of the last one the window stays open only with keep-open.
  while (text_read_ != text_write_) {
    texts_[text_read_].clear();
    text_read_ = static_cast<std::uint8_t>((text_read_ + 1) % kMsgTextQueue);
  }
  // keep_open is not cleared here, so such a window stays idle through later texts until close is
  // called. Any other window starts closing in the same update that takes its texts.
  if (keep_open != 0) {
    window_state = kMsgIdle;
  } else {
    window_state = kMsgClosing;
    timer = 0;
  }
}

// ---- MsgSystem ----

MsgSystem::MsgSystem() {
  system_instance() = this;
  field_task_add(this, 4);
}

MsgSystem::~MsgSystem() {
  // The windows live in the shared table and would outlast the system if they were not freed here.
  msg_windows_free(-1);
  field_task_remove(this);
  if (system_instance() == this) system_instance() = nullptr;
}

void MsgSystem::update() {
  auto& slots = window_slots();
  const bool menu_closed = field_context().menu_closed != 0;
  for (int i = 0; i < kMsgWindowCount; ++i) {
    MsgWindow* window = slots[static_cast<std::size_t>(i)].get();
    if (window == nullptr) continue;
    // This test stands before the menu test, so dead windows are freed even in the frame the menu
    // closes.
    if (window->window_state == kMsgDead) {
      slots[static_cast<std::size_t>(i)].reset();
      continue;
    }
    if (menu_closed && i != kMenuWindow) continue;
    // In the frame the menu closes, the tint switch is off just for the menu window's update and
    // then gets its old value back.
    const std::uint8_t saved_tint = tint_on;
    if (menu_closed) tint_on = 0;
    window->update();
    if (menu_closed) tint_on = saved_tint;
    // A close hook may have freed the slot; read it again.
    window = slots[static_cast<std::size_t>(i)].get();
    if (window != nullptr && window->window_state == kMsgDead) slots[static_cast<std::size_t>(i)].reset();
  }
}

// The default rectangle goes through the same conversion as any other, so its values are cells and
// text lines, or pixels when negated. It matters only when window n has to be created.
void MsgSystem::open_default(std::span<const std::uint8_t> text, int n, int keep) {
  msg_window_queue_text(this, default_rect.x, default_rect.y, default_rect.w, default_rect.h, text, n, keep);
}

// The returned window is still in the table, since closing takes several frames; null means there
// was none.
MsgWindow* MsgSystem::close_window(int n) {
  MsgWindow* window = msg_window(n);
  if (window != nullptr) window->close();
  return window;
}

void MsgSystem::realloc_cells(int n, int w, int h) {
  // The windows keep no text area yet; only the line slots follow the new height.
  MsgWindow* window = msg_window(n);
  if (window == nullptr) return;
  (void)w;
  const MsgRect rect = msg_window_pixel_rect(0, 0, 0, h);
  const int slots =
      std::clamp((rect.h + window->line_height - 1) / std::max(1, window->line_height), 0, kMsgMaxLineSlots);
  window->lines.assign(static_cast<std::size_t>(slots), MsgLine{});
  window->first_line = 0;
}

// ---- The window table ----

MsgSystem* msg_system() { return system_instance(); }

MsgWindow* msg_window(int n) {
  if (!valid_index(n)) return nullptr;
  return window_slots()[static_cast<std::size_t>(n)].get();
}

// Values from 0 up are cells of 8 pixels, or text lines for the height; negative values are pixels
// with the sign turned. So x 4 gives 32 and x -20 gives 20. Cell widths are held to 6 to 40 cells:
// w 3 gives 48 and w 50 gives 320, while a pixel width such as -100 gives 100 without that limit.
MsgRect msg_window_pixel_rect(int x, int y, int w, int h) {
  MsgRect rect;
  rect.x = static_cast<std::int16_t>(x >= 0 ? x * kCellPixels : -x);
  rect.y = static_cast<std::int16_t>(y >= 0 ? y * kCellPixels : -y);
  if (w < 0) {
    rect.w = static_cast<std::int16_t>(-w);
  } else if (w <= kSmallWidthLimit) {
    rect.w = static_cast<std::int16_t>(kMinCells * kCellPixels);
  } else if (w > kMaxCells) {
    rect.w = static_cast<std::int16_t>(kMaxCells * kCellPixels);
  } else {
    rect.w = static_cast<std::int16_t>(w * kCellPixels);
  }
  rect.h = static_cast<std::int16_t>(h < 0 ? -h : h * kMsgLineHeight);
  return rect;
}

int msg_window_create(MsgSystem* system, int x, int y, int w, int h, std::span<const std::uint8_t> text, int n) {
  (void)system;
  if (!valid_index(n)) return 0;
  const MsgRect rect = msg_window_pixel_rect(x, y, w, h);
  auto window = std::make_unique<MsgWindow>();
  window->set_rect(rect.x, rect.y, rect.w, rect.h, text);
  // A window already in the slot is destroyed at once, without going through its closing frames.
  // The new one is complete before it takes the place.
  window_slots()[static_cast<std::size_t>(n)] = std::move(window);
  if (n < kNoticeDismissingWindows && field_notice() != nullptr) field_notice()->dismiss();
  return 1;
}

int msg_window_open_if_free(MsgSystem* system, int x, int y, int w, int h, std::span<const std::uint8_t> text, int n) {
  // A window that is closing or dead still fills its slot, so this gives 0 until MsgSystem::update
  // has freed it.
  if (!valid_index(n) || msg_window(n) != nullptr) return 0;
  return msg_window_create(system, x, y, w, h, text, n);
}

// An open window only gets the text and keeps its own rectangle; the one given here serves a new
// window. A keep of 0 leaves keep_open as it is, so it cannot undo an earlier request.
void msg_window_queue_text(MsgSystem* system, int x, int y, int w, int h, std::span<const std::uint8_t> text, int n,
                           int keep) {
  MsgWindow* window = msg_window(n);
  if (window != nullptr) {
    window->queue_text(text);
  } else if (msg_window_create(system, x, y, w, h, text, n) != 0) {
    window = msg_window(n);
  }
  if (window != nullptr && keep != 0) window->keep_open = 1;
}

void msg_windows_free(int n) {
  auto& slots = window_slots();
  if (n == -1) {
    for (auto& slot : slots) slot.reset();
    return;
  }
  if (valid_index(n)) slots[static_cast<std::size_t>(n)].reset();
}

// For -1 the lowest-numbered window that is not idle decides: with window 0 idle and window 3
// closing, the result is kMsgClosing. Idle windows alone give kMsgNoWindow, the same as an empty
// table.
int msg_window_state(int n) {
  if (n != -1) return MsgWindow::state(msg_window(n));
  for (int i = 0; i < kMsgWindowCount; ++i) {
    const MsgWindow* window = msg_window(i);
    if (window == nullptr) continue;
    const int s = MsgWindow::state(window);
    if (s != kMsgIdle) return s;
  }
  return kMsgNoWindow;
}

}  // namespace kv::game::field
