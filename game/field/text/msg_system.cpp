// The field's message windows: the window slots and the text-area allocator, and each window's text queue,
// reveal, scrolling, waits, moves, opening and closing.
//
// Index: ---- Text ---- ---- Window state ---- ---- Window update ---- ---- Reveal ---- ---- MsgSystem ----
//        ---- The window table ----
#include "game/field/text/msg_system.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>

#include "disc/glyphs.h"
#include "game/field/core/field_context.h"
#include "game/field/script/script_vm.h"
#include "game/field/text/field_text.h"
#include "game/field/text/notice.h"
#include "runtime/base/bytes.h"
#include "runtime/base/log.h"
#include "runtime/base/text_convert.h"
#include "runtime/base/wrap.h"
#include "runtime/host/runtime.h"

namespace kv::game::field {
namespace {

// Turns queued texts into lines that appear glyph by glyph, one state machine per window. Creating
// a window takes cells from the text area, queues the text and starts the opening;
// MsgSystem::update then runs the windows in slot order, and each spends the tick's frames passing
// from state to state. Lines are measured and rendered whole by place_next_line or the revealing
// state, and reveal merely raises the count of visible glyphs while walking the same bytes. The
// two sides meet in cursor, current_line and pending, so the cursor has to be stored before a line
// is placed. The slot table owns the windows, and a dead window gives its cells back when its slot
// is freed.
constexpr int kCellPixels = 8;
constexpr int kMinCells = 6;
constexpr int kMaxCells = 40;
constexpr int kSmallWidthLimit = 5;           // creation widths 0 to 5 give the minimum
constexpr int kNoticeDismissingWindows = 5;   // windows 0-4 dismiss the notice
constexpr int kMenuWindow = 5;                // the only window updated in the frame the camp menu closes
constexpr int kAltFontFirstWindow = 10;       // windows 10-19 use the alternate font when one is installed
constexpr std::size_t kHeaderBgColours = 48;  // game header bytes 48-63
constexpr int kAnimPeriod = 56;
// The counter is stored in 16 bits; stopping here keeps a long wait from wrapping to 0 and
// starting its delay again.
constexpr int kMaxAutoAdvance = 65535;
constexpr int kConfirmSpeed = 3;  // the speed index while confirm or cancel is held during a reveal
// Instant text: up to 64 reveals of 16384 glyphs, and up to 64 passes after the ends of waits.
constexpr int kInstantBudget = 16384;
// Used for two separate limits: the reveal calls of one instant pass, and the ended waits after
// which one update may still go on.
constexpr int kInstantRounds = 64;
// Bounds of the data-driven loops: passes of one update, units of one reveal call.
constexpr int kMaxStatePasses = 256;
constexpr int kMaxRevealUnits = 1 << 17;
// The console game's automatic-message option: bit 1 of flag byte 94; its waits last 300 frames.
constexpr std::size_t kAutoMessageByte = 94;
constexpr std::uint8_t kAutoMessageBit = 0x02;
constexpr int kAutoMessageFrames = 300;
// The message-speed table of the console program, indexed by the player's option in the leader record;
// option 3's word is used while no leader record is bound.
constexpr std::uint32_t kMessageSpeedTable = 0x800751CCu;
constexpr std::uint32_t kMessageSpeedFallback = 0x800751D8u;
constexpr std::size_t kLeaderMessageSpeed = 0x118;
constexpr std::array<std::int32_t, kMsgSpeedCount> kDefaultSpeeds{2, 60, 16, 8, 4};
// A window text is cut at this length: the reveal cursor is a 16-bit offset.
constexpr std::size_t kMaxTextBytes = 65535;

// The table owns the windows; pointers handed out by msg_window end with free_window or with a new
// window in the same slot.
std::array<std::unique_ptr<MsgWindow>, kMsgWindowCount>& window_slots() {
  static std::array<std::unique_ptr<MsgWindow>, kMsgWindowCount> slots;
  return slots;
}

MsgSystem*& system_instance() {
  static MsgSystem* instance = nullptr;
  return instance;
}

// The window whose update is running, and a window freed from inside its own update (a close hook that frees
// its window): it stays alive until the update returns.
MsgWindow*& updating_window() {
  static MsgWindow* window = nullptr;
  return window;
}
// Holds one window at most, which is enough because MsgSystem::update empties it right after the
// update that filled it.
std::unique_ptr<MsgWindow>& deferred_window() {
  static std::unique_ptr<MsgWindow> window;
  return window;
}

struct TraceState {
  bool read = false;
  bool on = false;
};
TraceState& trace_state() {
  static TraceState state;
  return state;
}

// KV_MSG_TRACE counts as set when its first character is neither "0" nor the end of the text.
bool msg_trace_on() {
  TraceState& t = trace_state();
  // The environment is read once and the answer kept; msg_system_reset_for_tests clears the state
  // so that the next call reads it again.
  if (!t.read) {
    t.read = true;
    const std::optional<std::string> value = runtime::getenv_utf8("KV_MSG_TRACE");
    t.on = value.has_value() && !value->empty() && (*value)[0] != '0';
  }
  return t.on;
}

unsigned long long vblank_now() { return static_cast<unsigned long long>(runtime::runtime_instance().vblank_count); }

// Rounds up, so a last line that fits in part still gets a slot; zero or negative heights give
// none.
int lines_for_height(int pixels) {
  if (pixels <= 0) return 0;
  return std::min((pixels + kMsgLineHeight - 1) / kMsgLineHeight, kMsgMaxLineSlots);
}

// The script VM waits for a choice (wait state 9) or a camp-menu request (14): auto-advance holds off.
bool vm_waits_for_choice() {
  const ScriptCtx* vm = script_vm();
  return vm != nullptr && (vm->wait_state == kWaitChoice || vm->wait_state == kWaitCampMenu);
}

bool auto_message_option() { return (field_context().flag_bits.u8(kAutoMessageByte) & kAutoMessageBit) != 0; }

// Frees window n: its run goes back to its system; a window whose update is running is kept until it returns.
void free_window(int n) {
  std::unique_ptr<MsgWindow>& slot = window_slots()[static_cast<std::size_t>(n)];
  if (!slot) return;
  // The slot is emptied first, so code that looks up window n from here on finds it free.
  std::unique_ptr<MsgWindow> window = std::move(slot);
  if (window->run != nullptr && window->run_owner != nullptr) window->run_owner->free_cells(window->run);
  window->run = nullptr;
  window->run_owner = nullptr;
  // Destroying this window now would pull the object from under its own running update. It is
  // marked dead and parked instead, and its run is already back with the allocator.
  if (window.get() == updating_window()) {
    window->window_state = kMsgDead;
    deferred_window() = std::move(window);
  }
}

// The half-width kana that are single bytes inside ruby text.
bool ruby_kana(std::uint8_t b) { return b >= kKanaFirst && b <= kKanaLast; }

}  // namespace

// ---- Text ----

std::size_t msg_skip_ruby(std::span<const std::uint8_t> text, std::size_t offset) {
  // Returns the offset just past the 0x400B, or of the zero byte when the ruby text is not closed.
  std::size_t pos = offset;
  while (pos < text.size()) {
    const std::uint8_t b = text[pos];
    if (b == 0) return pos;
    // Kana, the set toggle and one-byte glyphs are single bytes; anything else is a two-byte unit.
    if (ruby_kana(b) || b < 0x80) {
      ++pos;
      continue;
    }
    // Two-byte units must be taken whole: 0x400B is the bytes 0x8B 0x80, and (0x80 << 7) | 0x0B
    // gives the code back.
    const TextUnit unit = text_unit_at(text, pos);
    if (unit.end()) return pos;
    pos += unit.bytes;
    if (unit.code == kTextRubyEnd) return pos;
  }
  // A unit cut off by the end of the span can carry pos beyond it.
  return std::min(pos, text.size());
}

// The length leaves out the terminator, and queue_text adds its own. A zero byte counts as the end
// only at the start of a unit, so argument bytes of 0 do not cut the text.
std::size_t msg_text_length(std::span<const std::uint8_t> text) {
  std::size_t pos = 0;
  const std::size_t limit = std::min(text.size(), kMaxTextBytes);
  while (pos < limit) {
    const TextUnit unit = text_unit_at(text, pos);
    if (unit.end()) break;
    // Ruby text needs its own walk because kana are single bytes there. Read as ordinary units,
    // 0xB1 0x8B 0x80 would pair the kana with 0x8B and miss the 0x400B.
    pos = unit.code == kTextRubyStart ? msg_skip_ruby(text, pos + unit.bytes) : pos + unit.bytes;
    if (pos < text.size() && text[pos] == 0) break;
  }
  return std::min(pos, limit);
}

TextOptions& text_options() {
  static TextOptions options;
  return options;
}

std::array<std::int32_t, kMsgSpeedCount>& msg_speeds() {
  static std::array<std::int32_t, kMsgSpeedCount> speeds = kDefaultSpeeds;
  return speeds;
}

void msg_speeds_reset() { msg_speeds() = kDefaultSpeeds; }

void msg_system_reset_for_tests() {
  msg_windows_free(-1);
  msg_speeds_reset();
  text_options() = TextOptions{};
  trace_state() = TraceState{};
}

// ---- Window state ----

int MsgLine::revealed_width() const {
  // The clamp keeps the index inside glyph_ends even when more glyphs were counted than a line can
  // hold.
  const int r = std::clamp<int>(revealed, 0, kMsgLineGlyphs - 1);
  return glyph_ends[static_cast<std::size_t>(r)];
}

void MsgLine::free_uploads() {
  // Swapping with an empty vector gives the memory back, where clear() would keep the capacity.
  for (auto& buffer : uploads) std::vector<std::uint8_t>().swap(buffer);
}

void MsgLine::clear() {
  free_uploads();
  *this = MsgLine{};
}

MsgWindow::MsgWindow() {
  const BlockView header = field_context().header_block;
  if (header.valid()) {
    // Byte c of colour i comes from header byte 48 + 4i + c, so byte 1 of colour 2 is header byte
    // 57. Without a header the colours keep their initial values.
    for (std::size_t i = 0; i < bg_colours.size(); ++i) {
      for (std::size_t c = 0; c < 4; ++c) bg_colours[i][c] = header.u8(kHeaderBgColours + 4 * i + c);
    }
  }
  set_text_colour(text_colour);
  init_shadow_table();
}

MsgWindow::~MsgWindow() = default;

bool MsgWindow::queue_text(std::span<const std::uint8_t> text) {
  // One slot of the ring stays empty, because equal read and write indexes mean an empty queue. A
  // text that would fill the last slot is refused with false and dropped.
  const auto next = static_cast<std::uint8_t>((text_write_ + 1) % kMsgTextQueue);
  if (next == text_read_) return false;
  const std::size_t length = msg_text_length(text);
  std::vector<std::uint8_t>& slot = texts_[text_write_];
  slot.assign(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(length));
  // Two zero bytes: a two-byte unit read at the end still sees the terminator.
  slot.push_back(0);
  slot.push_back(0);
  text_write_ = next;
  return true;
}

// The queue size is added before the subtraction so that a write index that has wrapped below the
// read index still gives a positive count.
int MsgWindow::queued_texts() const { return (text_write_ + kMsgTextQueue - text_read_) % kMsgTextQueue; }

std::span<const std::uint8_t> MsgWindow::head_text() const {
  if (text_read_ == text_write_) return {};
  return texts_[text_read_];
}

// Restarts the window's layout from nothing, but texts queued earlier stay ahead of this one. A
// null or negative height gives no line slots, and reveal then ends each text at once.
void MsgWindow::set_rect(int px, int py, int pw, int ph, std::span<const std::uint8_t> text) {
  queue_text(text);
  x = static_cast<std::int16_t>(px);
  y = static_cast<std::int16_t>(py);
  width = static_cast<std::int16_t>(pw);
  text_height = static_cast<std::int16_t>(ph);
  const int per_line = std::max(1, line_height);
  const int slots = ph <= 0 ? 0 : std::min((ph + per_line - 1) / per_line, kMsgMaxLineSlots);
  // Clearing before the resize makes every slot a fresh line; a resize alone would keep the old
  // ones.
  lines.clear();
  lines.resize(static_cast<std::size_t>(slots));
  first_line = 0;
  current_line = 0;
  height_used = 0;
  height_since_wait = 0;
  pending_scroll = 0;
  scroll_offset = 0;
  pending = 0;
  window_state = kMsgOpening;
  timer = kMsgOpenFrames;
  // Needs the position and size set above, and gives the window a valid shown rectangle before its
  // first update.
  frame_rect(timer);
}

void MsgWindow::close() {
  // A second call must not set the timer back to 0, or the closing animation would start over.
  if (window_state == kMsgClosing || window_state == kMsgDead) return;
  window_state = kMsgClosing;
  // Closing counts the timer up from 0 while opening counts it down to 0, so the same frame_rect
  // plays the animation in reverse.
  timer = 0;
}

void MsgWindow::push_move(int px, int py, int frames) {
  const auto next = static_cast<std::uint8_t>((move_write_ + 1) % kMsgMoveQueue);
  // A full queue drops the move without telling the caller.
  if (next == move_read_) return;
  // The last 0 is the elapsed time, which move_step reads as "not started yet".
  moves_[move_write_] = MsgMove{px, py, static_cast<std::int16_t>(frames), 0};
  move_write_ = next;
}

void MsgWindow::move_step(int frames) {
  if (move_read_ == move_write_) return;
  MsgMove& move = moves_[move_read_];
  // The start point is taken when the move begins, not when it is queued, because earlier moves in
  // the queue decide where the window will be.
  if (move.elapsed == 0) {
    move_start_x = x;
    move_start_y = y;
  }
  move.elapsed = static_cast<std::int16_t>(move.elapsed + frames);
  // A duration of 0 fails this test and jumps straight to the target, which also keeps the
  // division below from dividing by 0.
  if (move.elapsed < move.duration) {
    // The console's 32-bit steps: the distance in 1/4096 per frame, times the frames elapsed.
    const auto along = [&](std::int32_t start, std::int32_t target) {
      // Going from 0 to 100 in 30 frames gives 409600 / 30 = 13653 per frame; after 15 frames
      // 204795 >> 12 is 49, just short of halfway.
      const std::int32_t per =
          runtime::console_div(runtime::wrap_mul(runtime::wrap_sub(target, start), 4096), move.duration);
      return static_cast<std::int16_t>(
          runtime::wrap_add(start, runtime::sra(runtime::wrap_mul(per, move.elapsed), 12)));
    };
    x = along(move_start_x, move.x);
    y = along(move_start_y, move.y);
  } else {
    // The end takes the target itself, so the rounding of the steps leaves no error behind.
    x = static_cast<std::int16_t>(move.x);
    y = static_cast<std::int16_t>(move.y);
    move_read_ = static_cast<std::uint8_t>((move_read_ + 1) % kMsgMoveQueue);
  }
  shown.x = x;
  shown.y = y;
}

// Computes the shown rectangle with t frames left to fully open; at 0 or less it is the full
// window with its frame.
void MsgWindow::frame_rect(int t) {
  const int w = width;
  const int h = text_height;
  t = std::min(t, kMsgOpenFrames);
  if (t <= 0) {
    shown = MsgRect{x, y, width, static_cast<std::int16_t>(h + kMsgFrameExtraHeight)};
    return;
  }
  // These are the bar's values: 8 pixels high, placed 4 above the middle. They also stay for the
  // first growing frames of a low window.
  int shown_w = w;
  int shown_h = 8;
  int shift = -4;
  if (t >= 5) {
    // A bar 8 pixels high widens from the centre over the first five frames.
    shown_w = (10 - t) * w / 5;
  } else {
    // Then the window grows in height over the next five.
    const int u = (5 - t) * h;
    // With h = 60, t = 4 gives u = 60 and keeps the bar, while t = 2 gives u = 180, a height of 36
    // and a shift of -18. The height thus jumps from 8 to at least 16.
    if (u >= 80) {
      shown_h = u / 5;
      shift = -(u / 10);
    }
  }
  // Keeps the bar centred: with x = 20, w = 200 and t = 7 the width is 120 and the left edge is
  // 120 - 60 = 60.
  shown.x = static_cast<std::int16_t>((w + 2 * x) / 2 - shown_w / 2);
  shown.y = static_cast<std::int16_t>((h + kMsgFrameExtraHeight + 2 * y) / 2 + shift);
  shown.w = static_cast<std::int16_t>(shown_w);
  shown.h = static_cast<std::int16_t>(shown_h);
}

bool MsgWindow::line_geometry(int line, MsgLineGeometry& out) const {
  const int slots = slot_count();
  if (slots == 0 || line < 0 || line >= slots) return false;
  // The argument counts from the topmost line of the ring, not from slot 0, so the heights are
  // added up from first_line on.
  int above = 0;
  for (int j = 0; j < line; ++j) above += lines[static_cast<std::size_t>((first_line + j) % slots)].height;
  const MsgLine& l = lines[static_cast<std::size_t>((first_line + line) % slots)];
  out.x = x + kMsgTextInset;
  // scroll_offset is 0 or below while lines are moving up, which shifts every line by the same
  // amount.
  out.y = y + scroll_offset + above + l.y_offset + kMsgTextInset;
  out.width = l.revealed_width();
  out.height = l.height;
  return true;
}

int MsgWindow::state(const MsgWindow* window) {
  if (window == nullptr) return kMsgNoWindow;
  // An idle window with a waiting text is about to go on, so a caller polling right after
  // queue_text does not take it for finished.
  if (window->window_state == kMsgIdle && window->queued_texts() > 0) return kMsgRevealing;
  return window->window_state;
}

// Gives -1 for a window that is no longer in the table, such as one parked by free_window.
int MsgWindow::slot_index() const {
  for (int i = 0; i < kMsgWindowCount; ++i) {
    if (window_slots()[static_cast<std::size_t>(i)].get() == this) return i;
  }
  return -1;
}

int MsgWindow::slot_of(int index) const {
  const int slots = slot_count();
  if (slots == 0) return 0;
  // The second modulo lets negative indexes work too. With 4 slots and first_line 3, index 2 gives
  // slot 1.
  return ((first_line + index) % slots + slots) % slots;
}

// ---- Window update ----

void MsgWindow::update() {
  const FieldContext& c = field_context();
  frames_ = std::max(0, c.frames_this_tick);
  const std::uint16_t latched = c.pad_latched[0];
  // A missing header reads 0: neither button is pressed.
  confirm_ = (latched & c.header_block.u16(header::kButtonConfirm)) != 0;
  const bool cancel = (latched & c.header_block.u16(header::kButtonCancel)) != 0;

  // The remainder keeps the phase across the wrap: 54 plus 3 frames gives 1, not 0.
  anim_counter = static_cast<std::uint8_t>((anim_counter + frames_) % kAnimPeriod);
  for (MsgLine& line : lines) line.free_uploads();

  // -1 means that the speed was not replaced in this update.
  int saved_speed = -1;
  auto_fire_ = false;
  if (window_state != kMsgClosing) {
    bool closing = false;
    if (cancel_closes != 0 && cancel) {
      // With keep_open set the window does not close, but the zero timer still ends a pause or
      // timed wait in this update.
      timer = 0;
      if (keep_open == 0) {
        window_state = kMsgClosing;
        auto_advance_counter = 0;
        closing = true;
      }
    }
    if (!closing) {
      if ((window_state == kMsgPause || window_state == kMsgRevealing) && (confirm_ || cancel)) {
        saved_speed = speed_index;
        speed_index = kConfirmSpeed;
      }
      // The count runs while the window waits for the player and may advance; any other state sets
      // it back to 0, so each wait starts afresh.
      if ((window_state == kMsgWaitButton || window_state == kMsgWaitPage) && advance_enabled != 0) {
        auto_advance_counter = static_cast<std::uint16_t>(std::min(auto_advance_counter + frames_, kMaxAutoAdvance));
        const std::int32_t delay = text_options().auto_advance_frames;
        // A delay of 0 or less turns auto-advance off. During a choice the counter keeps running,
        // so a wait still open when the choice ends can fire at once.
        auto_fire_ = delay > 0 && auto_advance_counter >= delay && !vm_waits_for_choice();
      } else {
        auto_advance_counter = 0;
      }
    }
  }

  line_pending = 0;
  run_states(text_options().instant_text != 0);

  // The earlier speed comes back only if index 3 is still set; a different speed chosen by a
  // 0x4003 during this update stays in force.
  if (saved_speed >= 0 && speed_index == kConfirmSpeed) speed_index = static_cast<std::uint8_t>(saved_speed);
  // A close hook may have freed the window, and with it the run, so a dead window must not be
  // drawn.
  if (window_state == kMsgDead) return;
  draw();
}

// Each pass handles one state. "continue" carries the remaining frames_ into the next state within
// the same update, and "return" ends the update.
void MsgWindow::run_states(bool instant) {
  int wait_passes = 0;
  for (int pass = 0; pass < kMaxStatePasses; ++pass) {
    // Moves come before the switch so that frame_rect, called by the opening and closing states,
    // works from the new position.
    if (move_read_ != move_write_) move_step(frames_);
    switch (window_state) {
      case kMsgIdle: {
        if (queued_texts() == 0) return;
        // Forces a fresh glyph count should the new text begin with an insertion.
        insertion_start = 1;
        cursor = 0;
        continuation = 0;
        if (next_line == 0) {
          // The text goes on in the current line slot.
          line_pending = 0;
          pending = 0;
        } else if (last_line_glyphs > 0) {
          // On 0 the window has already been put into a wait or a scroll, and that state must not
          // be overwritten below.
          if (place_next_line() == 0) return;
          line_pending = 1;
          pending = 0;
        } else {
          // The last line holds no glyphs, so the new text is rendered into it; a nonzero pending
          // asks the revealing state for that.
          pending = 1;
        }
        window_state = kMsgRevealing;
        continue;
      }
      case kMsgOpening:
      case kMsgPause: {
        // With 2 frames left and 3 passed the timer becomes -1, and one frame goes on to the
        // revealing state. Exactly 0 means that all frames are spent.
        timer = static_cast<std::int16_t>(timer - frames_);
        // A pause keeps the window's shape: only the opening animates it.
        if (window_state == kMsgOpening) frame_rect(timer);
        if (timer > 0) return;
        window_state = kMsgRevealing;
        if (timer == 0) return;
        frames_ = -timer;  // the frames left over go to the next state
        continue;
      }
      case kMsgRevealing: {
        if (field_context().frames_this_tick == 0 || queued_texts() == 0) return;
        // A text that opens with an insertion keeps cursor at 0 while it is partly shown;
        // insertion_start is 0 by then, which prevents a second rendering. A nonzero pending marks
        // a line put off by a wait or a scroll.
        if ((cursor == 0 && insertion_start != 0 && line_pending == 0) || pending != 0) {
          const std::span<const std::uint8_t> text = head_text();
          if (slot_count() > 0)
            render_line(text.subspan(std::min<std::size_t>(cursor, text.size())), slot_of(current_line), kMsgLineHeight,
                        nullptr);
          pending = 0;
        }
        line_pending = 0;
        if (instant) {
          const std::uint8_t head = text_read_;
          // Stops at the first wait or scroll and after one text, so a queued text does not run
          // into the next within this loop.
          for (int i = 0;
               i < kInstantRounds && window_state == kMsgRevealing && text_read_ == head && queued_texts() > 0; ++i) {
            reveal(kInstantBudget);
          }
          return;
        }
        // Read before the reveal, so a 0x4003 met in it sets the pace of the following pass.
        const int index = speed_index;
        const std::int32_t speed = index < kMsgSpeedCount ? msg_speeds()[static_cast<std::size_t>(index)] : 0;
        if (index < kMsgSpeedCount && speed >= 1) {
          reveal(speed);
          if (window_state != kMsgRevealing) return;
          if (frames_ > 1) {
            --frames_;
            continue;
          }
          // The pause takes up the next frame. At one frame per update its timer goes 1 - 1 = 0
          // and that update ends, so glyphs appear in every second update.
          window_state = kMsgPause;
          timer = 1;
          return;
        }
        // One glyph, then a pause: of index - 5 frames for the pause indexes, of -speed frames for a table
        // entry of 0 or less; index 5 reveals one glyph every frame.
        reveal(1);
        if (window_state != kMsgRevealing) return;
        if (index >= 6) {
          window_state = kMsgPause;
          // Index 6 pauses for 1 frame after each glyph, index 10 for 5.
          timer = static_cast<std::int16_t>(index - 5);
          return;
        }
        if (index == 5) {
          if (frames_ > 1) {
            --frames_;
            continue;
          }
          return;
        }
        window_state = kMsgPause;
        timer = static_cast<std::int16_t>(-speed);
        return;
      }
      case kMsgScrolling: {
        if (instant) {
          // scroll_step moves two pixels per unit, so the half is rounded up: 7 pending pixels
          // give 4 units and the whole distance is done at once.
          scroll_step((std::max<int>(pending_scroll, 0) + 1) / 2);
          window_state = kMsgRevealing;
          continue;
        }
        scroll_step(frames_);
        if (pending_scroll > 0) return;
        window_state = kMsgRevealing;
        if (pending_scroll == 0) return;
        frames_ = -pending_scroll;
        continue;
      }
      case kMsgWaitButton:
      case kMsgWaitPage: {
        // While advancing is off even a forced advance is held back; forced_advance keeps its
        // value until then.
        if (advance_enabled == 0) return;
        const char* why = confirm_ ? "button" : forced_advance != 0 ? "forced" : auto_fire_ ? "auto" : nullptr;
        if (why == nullptr) return;
        if (msg_trace_on()) {
          runtime::log_printf("[msg] vblank %llu window %d wait %d -> %s\n", vblank_now(), slot_index(),
                              static_cast<int>(auto_advance_counter), why);
        }
        auto_advance_counter = 0;
        if (window_state == kMsgWaitPage) {
          // A page break scrolls every line away, so the next line belongs in the first position
          // of an empty page.
          current_line = 0;
          height_used = 0;
        }
        end_wait();
        // With instant text the passage after the wait follows in the same update, up to the
        // limit; otherwise it starts with the next one.
        if (instant && ++wait_passes <= kInstantRounds) continue;
        return;
      }
      case kMsgTimedWait: {
        timer = static_cast<std::int16_t>(timer - frames_);
        // Unlike a wait for the button, this one runs out by its timer even while advancing is
        // off.
        const char* why = (advance_enabled != 0 && confirm_) ? "button"
                          : forced_advance != 0              ? "forced"
                          : timer <= 0                       ? "timer"
                                                             : nullptr;
        if (why == nullptr) return;
        if (msg_trace_on()) {
          runtime::log_printf("[msg] vblank %llu window %d timed wait, %d frames left -> %s\n", vblank_now(),
                              slot_index(), std::max<int>(timer, 0), why);
        }
        end_wait();
        if (instant && ++wait_passes <= kInstantRounds) continue;
        return;
      }
      case kMsgClosing: {
        timer = static_cast<std::int16_t>(timer + frames_);
        frame_rect(timer);
        if (timer < kMsgOpenFrames) return;
        // The hook may free this very window. free_window then parks it, which is why the members
        // can still be used on the next lines.
        if (close_hook != nullptr) close_hook(*this);
        window_state = kMsgDead;
        frames_ = timer - kMsgOpenFrames;
        continue;
      }
      default:
        // Dead (the system frees it) or a state no code sets.
        return;
    }
  }
}

void MsgWindow::end_wait() {
  // A forced advance is good for one wait.
  forced_advance = 0;
  if (pending != 0) {
    // pending keeps its value on purpose: once the scroll is done, it makes the revealing state
    // render the line that had no room.
    pending_scroll = pending;
    window_state = kMsgScrolling;
  } else {
    window_state = kMsgRevealing;
  }
  // From here another full text area of lines may scroll by before the player is asked again.
  height_since_wait = 0;
}

void MsgWindow::enter_wait() {
  if (auto_message_option()) {
    window_state = kMsgTimedWait;
    timer = kAutoMessageFrames;
  } else {
    window_state = kMsgWaitButton;
  }
}

// Returns 1 when the next line stands rendered, or there are no slots, and 0 when a wait or scroll
// must come first. It reads from cursor, so a caller in the middle of a text has to commit its
// offset beforehand.
int MsgWindow::place_next_line() {
  const int slots = slot_count();
  if (slots == 0) return 1;
  const std::span<const std::uint8_t> text = head_text();
  const std::span<const std::uint8_t> rest = text.subspan(std::min<std::size_t>(cursor, text.size()));
  disc::LineMetrics record{};
  const int height = measure_line(rest, &record);
  if (height_used + height <= text_height) {
    render_line(rest, slot_of(current_line + 1), height, &record);
    ++current_line;
    return 1;
  }
  // With a text height of 39, all of it used, and a new line of 13, the overflow is 13;
  // height_used drops to 26, which leaves just enough room for the line.
  const int overflow = height_used + height - text_height;
  if (height_since_wait + height > text_height) {
    // The page is full since the last wait: wait for the player, then scroll.
    enter_wait();
    pending = static_cast<std::uint8_t>(overflow);
  } else {
    window_state = kMsgScrolling;
    pending_scroll = static_cast<std::int16_t>(overflow);
    // Here it is a plain request to render the line after the scroll; the distance is in
    // pending_scroll.
    pending = 1;
  }
  height_used = static_cast<std::int16_t>(height_used - overflow);
  // Already points at the line to come; scroll_step lowers it again for each line that leaves the
  // ring.
  ++current_line;
  return 0;
}

void MsgWindow::scroll_step(int k) {
  const int two_k = 2 * k;
  // The last step is cut to what is left: with 3 pixels pending and k = 4 the lines move 3, not 8.
  const int step = std::max(0, std::min<int>(two_k, pending_scroll));
  pending_scroll = static_cast<std::int16_t>(pending_scroll <= two_k ? 0 : pending_scroll - two_k);
  scroll_offset = static_cast<std::int16_t>(scroll_offset - step);
  const int slots = slot_count();
  // Lines wholly above the text area leave the ring; at most every slot once.
  for (int i = 0; i < slots; ++i) {
    MsgLine& first = lines[static_cast<std::size_t>(first_line)];
    if (-scroll_offset < first.height) break;
    scroll_offset = static_cast<std::int16_t>(scroll_offset + first.height);
    first.clear();
    first_line = static_cast<std::int16_t>((first_line + 1) % slots);
    if (current_line != 0) --current_line;
  }
  if (pending_scroll <= 0) pending_scroll = static_cast<std::int16_t>(step - two_k);
}

// ---- Reveal ----

void MsgWindow::end_of_text() {
  // The finished text is dropped before the queue is checked, so queued_texts counts just the
  // texts still to come.
  texts_[text_read_].clear();
  text_read_ = static_cast<std::uint8_t>((text_read_ + 1) % kMsgTextQueue);
  cursor = 0;
  if (queued_texts() > 0) {
    // The next text starts on a line of its own if the last one has glyphs. line_pending tells a
    // later pass of this update that the line is rendered already.
    if (last_line_glyphs > 0 && place_next_line() != 0) line_pending = 1;
    return;
  }
  if (keep_open != 0) {
    window_state = kMsgIdle;
  } else {
    window_state = kMsgClosing;
    timer = 0;
  }
}

// Gives the glyphs an insertion adds to the line, taken from the width functions whose widths are
// not needed here; other codes count 0.
int MsgWindow::insertion_count(const TextUnit& unit) const {
  int count = 0;
  switch (unit.code) {
    case kTextNameByVariable:
      name_width(script_variable(unit.arg0), count);
      break;
    case kTextName:
      name_width(unit.arg0, count);
      break;
    case kTextEntry:
      entry_width(unit.arg0, count);
      break;
    case kTextNumber:
      field_number_width(unit.arg0, count);
      break;
    default:
      break;
  }
  return count;
}

// Shows up to budget more glyphs. Nothing is drawn here: each glyph moves one count from the
// line's to_reveal to its revealed, in step with the bytes of the text.
void MsgWindow::reveal(int budget) {
  const std::span<const std::uint8_t> text = head_text();
  if (text.empty()) return;
  if (slot_count() == 0) {
    // A window without line slots shows nothing: its text ends at once.
    end_of_text();
    return;
  }
  const std::array<std::uint16_t, 8>& language = disc::language_glyph_table(disc::release_language());
  // The range runs from entry 4 over entry 5 codes: a first code of 10 and a count of 4 would
  // cover 10 to 13.
  const int line_end_first = language[4];
  const int line_end_last = language[4] + language[5] - 1;

  std::size_t off = std::min<std::size_t>(cursor, text.size());
  int taken = 0;  // glyphs revealed on the current line by this call
  std::size_t previous_off = off;
  int previous_code = -1;
  // Stores the progress. It has to run before current_line changes, or the glyphs taken would be
  // credited to the wrong line, and before place_next_line, which reads cursor.
  const auto commit = [&] {
    MsgLine& line = lines[static_cast<std::size_t>(slot_of(current_line))];
    line.revealed = static_cast<std::int16_t>(line.revealed + taken);
    taken = 0;
    cursor = static_cast<std::uint16_t>(off);
  };

  for (int guard = 0; guard < kMaxRevealUnits; ++guard) {
    const TextUnit unit = text_unit_at(text, off);
    if (unit.end()) {
      commit();
      end_of_text();
      return;
    }
    const std::size_t unit_off = off;
    MsgLine& line = lines[static_cast<std::size_t>(slot_of(current_line))];
    if (!unit.control() || unit.code == kTextSymbol) {
      const bool line_end_glyph = !unit.control() && unit.code >= line_end_first && unit.code <= line_end_last;
      // When a single glyph is left on the line, a code from the line-end range is not taken here
      // but starts the next line.
      if (line.to_reveal > 1 || (line.to_reveal == 1 && !line_end_glyph)) {
        --line.to_reveal;
        ++taken;
        off += unit.bytes;
        if (--budget <= 0) {
          commit();
          return;
        }
        previous_off = unit_off;
        previous_code = unit.code;
        continue;
      }
      // The line is full: the glyph, with a ruby base code just before it, starts the next line.
      off = previous_code == kTextRubyBase ? previous_off : unit_off;
      commit();
      // Marks the line as following an automatic break. If it must wait for a scroll, the flag
      // stays set for the later rendering.
      continuation = 1;
      if (place_next_line() == 0) return;
      continuation = 0;
      MsgLine& next = lines[static_cast<std::size_t>(slot_of(current_line))];
      // The glyph that did not fit is counted on the new line. off moves past it even if to_reveal
      // is 0, so the walk cannot stall here.
      if (next.to_reveal > 0) --next.to_reveal;
      ++taken;
      off = unit_off + unit.bytes;
      if (--budget <= 0) {
        commit();
        return;
      }
      previous_off = unit_off;
      previous_code = unit.code;
      continue;
    }
    switch (unit.code) {
      case kTextLineBreak:
        off += unit.bytes;
        commit();
        place_next_line();
        // place_next_line may have begun a wait or a scroll; revealing goes on only if the line
        // was placed at once.
        if (window_state != kMsgRevealing) return;
        break;
      case kTextPageBreak: {
        off += unit.bytes;
        commit();
        window_state = kMsgWaitPage;
        // What is left to scroll is the height of all lines less the part already scrolled: three
        // lines of 13 at offset -5 give 34.
        int total = scroll_offset;
        for (const MsgLine& l : lines) total += l.height;
        pending = static_cast<std::uint8_t>(total);
        return;
      }
      case kTextWaitButton:
        off += unit.bytes;
        commit();
        enter_wait();
        return;
      case kTextSpeed:
        off += unit.bytes;
        speed_index = unit.arg0;
        // Arguments 0 to 4 choose a table speed. Higher ones also stay as the index: 8 pauses 3
        // frames here and then 3 frames after each glyph.
        if (unit.arg0 >= kMsgSpeedCount) {
          commit();
          window_state = kMsgPause;
          timer = static_cast<std::int16_t>(unit.arg0 - kMsgSpeedCount);
          return;
        }
        // The new speed already counts in this call: switching to an entry of 60 lets 60 more
        // glyphs appear.
        budget += msg_speeds()[unit.arg0];
        break;
      case kTextTimedWait:
        off += unit.bytes;
        commit();
        window_state = kMsgTimedWait;
        // The low byte comes first: arguments 0x2C and 0x01 give 44 + 256 = 300 frames.
        timer = static_cast<std::int16_t>(unit.arg0 + 256 * unit.arg1);
        return;
      case kTextNameByVariable:
      case kTextEntry:
      case kTextName:
      case kTextNumber: {
        if (line.to_reveal == 0) {
          // The insertion starts on the next line; the next call reads the code again.
          commit();
          place_next_line();
          return;
        }
        // The glyphs are counted once per insertion, since it can be spread over several calls and
        // lines.
        if (insertion_start != 0) {
          insertion_remaining = insertion_count(unit);
          insertion_start = 0;
        }
        while (insertion_remaining > 0 && line.to_reveal > 0 && budget > 0) {
          --insertion_remaining;
          --line.to_reveal;
          ++taken;
          --budget;
        }
        // The offset stays on the code until the last glyph is shown. A name of 6 glyphs with a
        // budget of 4 leaves 2, and the next call meets the same code again.
        if (insertion_remaining <= 0) {
          off += unit.bytes;
          insertion_start = 1;
        }
        if (budget <= 0) {
          commit();
          return;
        }
        break;
      }
      case kTextRubyStart:
        // Ruby text is passed over without touching the budget or the line's glyph count.
        off = msg_skip_ruby(text, off + unit.bytes);
        break;
      default:
        // Colour, x position, centre, ruby base and end, and unknown codes: nothing to reveal.
        off += unit.bytes;
        break;
    }
    previous_off = unit_off;
    previous_code = unit.code;
  }
  // Reached when the unit limit is used up; the progress is kept and the next call goes on from
  // there.
  commit();
}

// ---- MsgSystem ----

MsgSystem::MsgSystem() {
  // At creation the text area is one free run.
  MsgCellRun all;
  all.cells = kMsgCells;
  runs_.push_back(all);
  // The system constructed last is the one msg_system returns.
  system_instance() = this;
  field_task_add(this, 4);
}

MsgSystem::~MsgSystem() {
  // The windows hand their runs back to this list, so they must go before it is cleared.
  msg_windows_free(-1);
  runs_.clear();
  field_task_remove(this);
  // A newer system may have taken the place and must not be unregistered.
  if (system_instance() == this) system_instance() = nullptr;
}

namespace {

// Speed entry 0 follows the player's option and is refreshed on each system update: option 2 reads
// the word at 0x800751CC + 8. If the word cannot be read, the previous value stays.
void refresh_speed_entry0() {
  const BlockView leader_record = field_context().leader;
  const std::uint32_t address =
      leader_record.valid() ? kMessageSpeedTable + 4u * leader_record.u8(kLeaderMessageSpeed) : kMessageSpeedFallback;
  if (const std::uint8_t* word = field_image_ptr(address, 4)) {
    msg_speeds()[0] =
        static_cast<std::int32_t>(runtime::load_u32le(std::span<const std::uint8_t>(word, 4), 0).value_or(0));
  }
}

}  // namespace

void MsgSystem::update() {
  refresh_speed_entry0();
  const bool menu_closed = field_context().menu_closed != 0;
  std::optional<FieldFontScope> alternate_font;
  for (int i = 0; i < kMsgWindowCount; ++i) {
    // Relies on the ascending loop: the scope opens at window 10, covers the windows after it and
    // ends with the function, which brings the main font back.
    if (i == kAltFontFirstWindow) alternate_font.emplace();
    MsgWindow* window = window_slots()[static_cast<std::size_t>(i)].get();
    if (window == nullptr) continue;
    // Comes before the menu test, so dead windows are freed in that frame too.
    if (window->window_state == kMsgDead) {
      free_window(i);
      continue;
    }
    // In the frame in which the camp menu closes only window 5 runs, untinted.
    if (menu_closed && i != kMenuWindow) continue;
    const std::uint8_t saved_tint = tint_on;
    if (menu_closed) tint_on = 0;
    // free_window compares against this pointer, so it has to be set for exactly the length of the
    // update.
    updating_window() = window;
    window->update();
    updating_window() = nullptr;
    if (menu_closed) tint_on = saved_tint;
    // The update freed its own window. The slot may be empty or already hold a new window, and the
    // local pointer ends with the reset, so neither is touched again.
    if (deferred_window()) {
      deferred_window().reset();
      continue;
    }
    if (window->window_state == kMsgDead) free_window(i);
  }
}

void MsgSystem::open_default(std::span<const std::uint8_t> text, int n, int keep) {
  msg_window_queue_text(this, default_rect.x, default_rect.y, default_rect.w, default_rect.h, text, n, keep);
}

// Starts the closing animation; the window stays in its slot until that has run. Returns null for
// an empty or invalid slot.
MsgWindow* MsgSystem::close_window(int n) {
  MsgWindow* window = msg_window(n);
  if (window != nullptr) window->close();
  return window;
}

// Takes the first free run that is large enough for b lines of a cells. Null means that nothing
// was asked for or nothing fits.
MsgCellRun* MsgSystem::alloc_cells(int a, int b) {
  a = std::clamp(a, 0, kMaxCells);
  b = std::clamp(b, 0, kMsgMaxLineSlots);
  if (a == 0 || b == 0) return nullptr;
  const int need = a * b;
  // Runs lie in the list in text-area order, so the sum of the cells before a run is its position.
  int offset = 0;
  auto it = runs_.begin();
  for (; it != runs_.end(); ++it) {
    if (it->used == 0 && it->cells >= need) break;
    offset += it->cells;
  }
  if (it == runs_.end()) return nullptr;
  MsgCellRun& run = *it;
  run.segments = {};
  run.lengths = {};
  // Each line's cells in up to three segments, split where the text area's rows of 31 cells end.
  for (int line = 0; line < b; ++line) {
    int remaining = a;
    for (int seg = 0; seg < kMsgSegmentsPerLine && remaining > 0; ++seg) {
      const auto index = static_cast<std::size_t>(line * kMsgSegmentsPerLine + seg);
      // With 20 cells a line, the second line starts at cell 20: 11 cells fill row 0 and 9 go to
      // the start of row 1. A line of 40 from column 30 needs all three segments, 1 + 31 + 8.
      const int length = std::min(remaining, kMsgCellsAcross - offset % kMsgCellsAcross);
      run.segments[index] = MsgCellRun::Segment{offset % kMsgCellsAcross, offset / kMsgCellsAcross};
      run.lengths[index] = static_cast<std::uint16_t>(length);
      offset += length;
      remaining -= length;
    }
  }
  MsgCellRun rest;
  rest.cells = static_cast<std::uint16_t>(run.cells - need);
  // The remainder may have 0 cells; it fits no request and is merged away on a later free. run is
  // still used after the insertion and its address is handed out, so runs_ must keep its elements
  // in place.
  runs_.insert(std::next(it), rest);
  run.cells = static_cast<std::uint16_t>(need);
  run.used = 1;
  return &run;
}

// A pointer that is not in the list is ignored. Merging with free neighbours on both sides keeps
// two free runs from lying next to each other, so the space does not stay split.
void MsgSystem::free_cells(MsgCellRun* run) {
  auto it = std::find_if(runs_.begin(), runs_.end(), [run](const MsgCellRun& r) { return &r == run; });
  if (it == runs_.end()) return;
  if (it != runs_.begin()) {
    auto before = std::prev(it);
    if (before->used == 0) {
      before->cells = static_cast<std::uint16_t>(before->cells + it->cells);
      runs_.erase(it);
      // The run now lives in its predecessor, whose address differs, so the caller's pointer is no
      // longer valid after this call.
      it = before;
    }
  }
  auto after = std::next(it);
  if (after != runs_.end() && after->used == 0) {
    it->cells = static_cast<std::uint16_t>(it->cells + after->cells);
    runs_.erase(after);
  }
  it->used = 0;
}

void MsgSystem::realloc_cells(int n, int w, int h) {
  MsgWindow* window = msg_window(n);
  if (window == nullptr) return;
  // The old run goes back first so that its cells can serve the new one.
  if (window->run != nullptr && window->run_owner != nullptr) window->run_owner->free_cells(window->run);
  const MsgRect rect = msg_window_pixel_rect(0, 0, w, h);
  // The cell count is raised to 6 here: a width of -20 pixels needs 3 cells but gets 6. The
  // window's own rectangle is left as it is.
  window->run = alloc_cells(std::clamp(msg_window_cells_across(w), kMinCells, kMaxCells), lines_for_height(rect.h));
  window->run_owner = window->run != nullptr ? this : nullptr;
}

// ---- The window table ----

MsgSystem* msg_system() { return system_instance(); }

MsgWindow* msg_window(int n) {
  if (!msg_window_valid(n)) return nullptr;
  return window_slots()[static_cast<std::size_t>(n)].get();
}

// A negative width is in pixels and rounded up to cells: -100 gives 107 / 8 = 13. Positive widths
// are cells already.
int msg_window_cells_across(int w) {
  if (w < 0)
    return static_cast<int>(std::min<std::int64_t>((7 - static_cast<std::int64_t>(w)) / kCellPixels, kMaxCells));
  if (w <= kSmallWidthLimit) return kMinCells;
  return std::min(w, kMaxCells);
}

// Values of 0 or more count in cells or lines, negative ones directly in pixels: x = 5 gives 40, x
// = -5 gives 5. The 64-bit step lets the lowest int be negated.
MsgRect msg_window_pixel_rect(int x, int y, int w, int h) {
  const auto position = [](int v) {
    return static_cast<std::int16_t>(v >= 0 ? static_cast<std::int64_t>(v) * kCellPixels
                                            : -static_cast<std::int64_t>(v));
  };
  MsgRect rect;
  rect.x = position(x);
  rect.y = position(y);
  rect.w = static_cast<std::int16_t>(w < 0 ? -static_cast<std::int64_t>(w) : msg_window_cells_across(w) * kCellPixels);
  rect.h =
      static_cast<std::int16_t>(h < 0 ? -static_cast<std::int64_t>(h) : static_cast<std::int64_t>(h) * kMsgLineHeight);
  return rect;
}

// Returns 0 just for an invalid slot number. Without a system, or when the text area has no room,
// the window is still created, with a null run.
int msg_window_create(MsgSystem* system, int x, int y, int w, int h, std::span<const std::uint8_t> text, int n) {
  if (!msg_window_valid(n)) return 0;
  // An occupied slot gives its window and its text-area run back before the new window takes the slot.
  free_window(n);
  const MsgRect rect = msg_window_pixel_rect(x, y, w, h);
  auto window = std::make_unique<MsgWindow>();
  if (system != nullptr) {
    window->run = system->alloc_cells(msg_window_cells_across(w), lines_for_height(rect.h));
    if (window->run != nullptr) window->run_owner = system;
  }
  window->set_rect(rect.x, rect.y, rect.w, rect.h, text);
  window_slots()[static_cast<std::size_t>(n)] = std::move(window);
  if (n < kNoticeDismissingWindows && field_notice() != nullptr) field_notice()->dismiss();
  return 1;
}

// Leaves an occupied slot alone and returns 0, where msg_window_create would replace the window.
int msg_window_open_if_free(MsgSystem* system, int x, int y, int w, int h, std::span<const std::uint8_t> text, int n) {
  if (!msg_window_valid(n) || msg_window(n) != nullptr) return 0;
  return msg_window_create(system, x, y, w, h, text, n);
}

void msg_window_queue_text(MsgSystem* system, int x, int y, int w, int h, std::span<const std::uint8_t> text, int n,
                           int keep) {
  MsgWindow* window = msg_window(n);
  // An open window takes just the text; the position and size given here are ignored.
  if (window != nullptr) {
    window->queue_text(text);
  } else if (msg_window_create(system, x, y, w, h, text, n) != 0) {
    window = msg_window(n);
  }
  // keep can switch keep_open on but not off again.
  if (window != nullptr && keep != 0) window->keep_open = 1;
}

void msg_windows_free(int n) {
  if (n == -1) {
    for (int i = 0; i < kMsgWindowCount; ++i) free_window(i);
    return;
  }
  if (msg_window_valid(n)) free_window(n);
}

int msg_window_state(int n) {
  // For -1 the result is the state of the first window that is not idle; if all are idle, it is
  // the same as with no window open.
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
