// The field VM services of the screen: message windows, the notice, the screen fade, the camera script and
// the background. Window numbers are checked against the 20 slots before they reach the message system.
#include <cinttypes>
#include <cstdint>

#include "game/field/core/field_program.h"
#include "game/field/core/map_loading.h"
#include "game/field/fx/screen_fade.h"
#include "game/field/script/vm_services.h"
#include "game/field/text/msg_system.h"
#include "game/field/text/notice.h"

namespace kv::game::field {

namespace {

// A window whose line height is asked while it does not exist answers one text line.
constexpr int kDefaultLineHeight = kMsgLineHeight;

// The offset as a 64-bit unsigned number (sign-extended first), so "no offset" (-1) prints as 16 f digits on every
// system; unsigned long is only 32 bits wide on Windows.
std::uint64_t traced_offset(ScriptText text) {
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(service_text_offset(text)));
}

// Folds two cases into one null: no message system, and no window for that number. The setters
// below rely on it and simply do nothing in both cases.
MsgWindow* window_of(int n) { return msg_system() ? msg_window(n) : nullptr; }

}  // namespace

// ---- Message windows ----

void msg_window_open(int x, int y, int w, int h, ScriptText text, int window, int keep) {
  // PRIx64 is a string literal that the compiler joins to its neighbours, and it matches the
  // 64-bit value from traced_offset on every platform. The keep argument is not part of the logged
  // line.
  constexpr const char* kFormat = "rect=%d,%d,%d,%d text=+%#" PRIx64 " window=%d";
  MsgSystem* system = msg_system();
  // Tested before the window number, so without a message system even a bad number is reported as
  // not wired.
  if (!system) {
    service_not_wired("msg_window_open", kFormat, x, y, w, h, traced_offset(text), window);
    return;
  }
  service_trace("msg_window_open", kFormat, x, y, w, h, traced_offset(text), window);
  // A number outside the slots is refused here, after the trace, so the attempt is on record but
  // the message system never sees it. With 20 slots, 19 is the last one accepted.
  if (!service_index_ok("msg_window_open", window, kMsgWindowCount)) return;
  msg_window_queue_text(system, x, y, w, h, text, window, keep);
}

void msg_window_open_default(ScriptText text, int window, int keep) {
  constexpr const char* kFormat = "text=+%#" PRIx64 " window=%d";
  MsgSystem* system = msg_system();
  if (!system) {
    service_not_wired("msg_window_open_default", kFormat, traced_offset(text), window);
    return;
  }
  service_trace("msg_window_open_default", kFormat, traced_offset(text), window);
  if (!service_index_ok("msg_window_open_default", window, kMsgWindowCount)) return;
  // No rectangle is passed, so position and size are left to the message system. Scripts can
  // change its default_rect beforehand through the msg_set_default services.
  system->open_default(text, window, keep);
}

void msg_window_close(int window) {
  MsgSystem* system = msg_system();
  if (!system) {
    service_not_wired("msg_window_close", "window=%d", window);
    return;
  }
  service_trace("msg_window_close", "window=%d", window);
  if (!service_index_ok("msg_window_close", window, kMsgWindowCount)) return;
  system->close_window(window);
}

void msg_window_push_move(int window, int x, int y, int frames) {
  service_trace("msg_window_push_move", "window=%d %d,%d frames=%d", window, x, y, frames);
  // The call is traced whether or not the window exists; the move itself is dropped when it does
  // not. The anchor and flag setters below follow the same pattern.
  if (MsgWindow* w = window_of(window)) w->push_move(x, y, frames);
}

void msg_window_set_anchor(int window, int anchor) {
  service_trace("msg_window_set_anchor", "window=%d %d", window, anchor);
  if (MsgWindow* w = window_of(window)) w->set_anchor(anchor);
}

void msg_window_set_24(int window, int v) {
  service_trace("msg_window_set_24", "window=%d %d", window, v);
  // The number in the service name says nothing of its effect: the value lands in the window's
  // justify field, cut to its low byte.
  if (MsgWindow* w = window_of(window)) w->justify = static_cast<std::uint8_t>(v);
}

void msg_window_set_13b(int window, int v) {
  service_trace("msg_window_set_13b", "window=%d %d", window, v);
  if (MsgWindow* w = window_of(window)) w->fade_in_glyphs = static_cast<std::uint8_t>(v);
}

void msg_window_set_close_flag(int window, int v) {
  service_trace("msg_window_set_close_flag", "window=%d %d", window, v);
  // Despite its name this does not touch closing: it sets the window's prompt_arrow field.
  if (MsgWindow* w = window_of(window)) w->prompt_arrow = static_cast<std::uint8_t>(v);
}

void msg_window_request_close(int window) {
  service_trace("msg_window_request_close", "window=%d", window);
  // Does not close the window itself, unlike msg_window_close, which calls close_window on the
  // system. It only raises forced_advance and leaves the reaction to the window's own code.
  if (MsgWindow* w = window_of(window)) w->forced_advance = 1;
}

void msg_window_set_advance(int window, int v) {
  service_trace("msg_window_set_advance", "window=%d %d", window, v);
  if (MsgWindow* w = window_of(window)) w->advance_enabled = static_cast<std::uint8_t>(v);
}

void msg_window_set_wrap(int window, int v) {
  service_trace("msg_window_set_wrap", "window=%d %d", window, v);
  if (MsgWindow* w = window_of(window)) w->wrap = static_cast<std::uint8_t>(v);
}

void msg_set_default_size(int w, int h) {
  service_trace("msg_set_default_size", "%d,%d", w, h);
  if (MsgSystem* system = msg_system()) {
    // Only the size changes; the x and y of the default rectangle stay as they were. The values
    // are narrowed to 16 bits, as in the other setters of this rectangle.
    system->default_rect.w = static_cast<std::int16_t>(w);
    system->default_rect.h = static_cast<std::int16_t>(h);
  }
}

int msg_window_state_any(int n) {
  if (!msg_system()) return kMsgNoWindow;
  // -1 asks about every window; any other number outside the slots names no window.
  if (n != -1 && (n < 0 || n >= kMsgWindowCount)) return kMsgNoWindow;
  return msg_window_state(n);
}

int msg_window_exists(int n) { return window_of(n) ? 1 : 0; }

// state is a static function that is given the pointer, so a missing window reaches it as null and
// it provides the answer for that case too. msg_window_state_any, by contrast, filters numbers
// before asking.
int msg_window_state_one(int n) { return MsgWindow::state(window_of(n)); }

void msg_window_line_geometry(int n, int line, std::int32_t& x, std::int32_t& y, std::int32_t& width,
                              std::int32_t& height) {
  // The braces zero all four fields, so a missing window yields 0, 0, 0, 0 and the outputs are
  // always written. Without them the script would read leftover stack values.
  MsgLineGeometry geometry{};
  if (const MsgWindow* w = window_of(n)) w->line_geometry(line, geometry);
  x = geometry.x;
  y = geometry.y;
  width = geometry.width;
  height = geometry.height;
}

int msg_window_line_height(int n) {
  const MsgWindow* w = window_of(n);
  // The fallback is never zero-by-accident: it is the line height constant of the message system,
  // so a script can lay out text before the window is open.
  return w ? w->line_height : kDefaultLineHeight;
}

void msg_window_set_frame_flags(int n, int frame, int background) {
  if (MsgWindow* w = window_of(n)) {
    // Frame and background are set as a pair; to change one of them the caller has to pass the
    // current value of the other as well.
    w->frame_flag = static_cast<std::uint8_t>(frame);
    w->background_flag = static_cast<std::uint8_t>(background);
  }
}

void msg_window_set_keep_open(int n, int v) {
  if (MsgWindow* w = window_of(n)) w->keep_open = static_cast<std::uint8_t>(v);
}

void msg_window_set_cancel_closes(int n, int v) {
  if (MsgWindow* w = window_of(n)) w->cancel_closes = static_cast<std::uint8_t>(v);
}

void msg_set_default_rect(int x, int y, int w, int h) {
  if (MsgSystem* system = msg_system()) {
    // Replaces all four fields at once, so values set earlier by msg_set_default_x,
    // msg_set_default_y or msg_set_default_size are lost. Call those afterwards to adjust a single
    // part.
    system->default_rect = MsgRect{static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                                   static_cast<std::int16_t>(w), static_cast<std::int16_t>(h)};
  }
}

void msg_set_default_x(int x) {
  if (MsgSystem* system = msg_system()) system->default_rect.x = static_cast<std::int16_t>(x);
}

void msg_set_default_y(int y) {
  if (MsgSystem* system = msg_system()) system->default_rect.y = static_cast<std::int16_t>(y);
}

// ---- Notices and fades ----

void notice_show(ScriptText text, int hold, int window, int top) {
  constexpr const char* kFormat = "text=+%#" PRIx64 " hold=%d window=%d top=%d";
  Notice* notice = field_notice();
  if (!notice) {
    service_not_wired("notice_show", kFormat, traced_offset(text), hold, window, top);
    return;
  }
  service_trace("notice_show", kFormat, traced_offset(text), hold, window, top);
  // A notice is shown in one of the message windows, so its number obeys the same slot limit as
  // msg_window_open.
  if (!service_index_ok("notice_show", window, kMsgWindowCount)) return;
  notice->show(text, hold, window, top);
}

void notice_dismiss() {
  service_trace("notice_dismiss", "%s", "");
  if (Notice* notice = field_notice()) notice->dismiss();
}

void fade_push(int mode, int frames, int x, int y) {
  ScreenFade* fade = screen_fade();
  if (!fade) {
    service_not_wired("fade_push", "%d,%d,%d,%d", mode, frames, x, y);
    return;
  }
  fade->push(mode, frames, x, y);
  // Logged after the push, unlike most services here, which trace first. Any log lines written by
  // push itself therefore come before this one.
  service_trace("fade_push", "%d,%d,%d,%d", mode, frames, x, y);
}

void fade_capture_screen() {
  ScreenFade* fade = screen_fade();
  if (!fade) {
    service_not_wired("fade_capture_screen", "%s", "");
    return;
  }
  fade->capture();
  service_trace("fade_capture_screen", "%s", "");
}

int fade_busy(int mode) {
  const ScreenFade* fade = screen_fade();
  // Without a fade object nothing can be busy, so the answer is 0 and a script waiting for the
  // fade continues.
  return fade && fade->busy(mode) ? 1 : 0;
}

// ---- Camera script ----

void camscript_push_bg(int a, int b, int c, int d, int e, int f, int g) {
  constexpr const char* kFormat = "%d,%d,%d,%d,%d,%d,%d";
  // The script object is looked up again for the push itself; this test makes sure there is one,
  // and a missing one is reported with the full argument list.
  if (!cam_script()) {
    service_not_wired("camscript_push_bg", kFormat, a, b, c, d, e, f, g);
    return;
  }
  service_trace("camscript_push_bg", kFormat, a, b, c, d, e, f, g);
  cam_script_push_bg(cam_script(), a, b, c, d, e, f, g);
}

void camscript_push_point(int a, int b, int c, int d, int e, int f, int g, int h) {
  constexpr const char* kFormat = "%d,%d,%d,%d,%d,%d,%d,%d";
  if (!cam_script()) {
    service_not_wired("camscript_push_point", kFormat, a, b, c, d, e, f, g, h);
    return;
  }
  service_trace("camscript_push_point", kFormat, a, b, c, d, e, f, g, h);
  // The first three numbers are folded into one point by whole_point; the other five follow in
  // their original order, so d is the first argument after the point.
  cam_script_push_point(cam_script(), whole_point(a, b, c), d, e, f, g, h);
}

void camscript_push_actor(int a, int b, int c, int d, int e, int f) {
  constexpr const char* kFormat = "%d,%d,%d,%d,%d,%d";
  if (!cam_script()) {
    service_not_wired("camscript_push_actor", kFormat, a, b, c, d, e, f);
    return;
  }
  service_trace("camscript_push_actor", kFormat, a, b, c, d, e, f);
  cam_script_push_actor(cam_script(), a, b, c, d, e, f);
}

int camscript_done() {
  const CamScript* script = cam_script();
  if (!script) {
    report_service_not_wired("camscript_done");
    // The answer is the reverse of busy. With no camera script it is reported and counted as done,
    // so a script that waits on it is not stuck.
    return 1;
  }
  return script->busy() ? 0 : 1;
}

// ---- Background ----

void bg_set_target(int x, int y) {
  service_trace("bg_set_target", "%d,%d", x, y);
  if (BgRenderer* bg = bg_renderer()) {
    // Both coordinates are in place before apply_scroll runs, so the scroll is worked out from a
    // matching pair and not from a new x with an old y. The fields are unsigned 16-bit, so -1 is
    // stored as 65535.
    bg->target_x = static_cast<std::uint16_t>(x);
    bg->target_y = static_cast<std::uint16_t>(y);
    bg->apply_scroll();
  }
}

void bg_set_114(int a, int b) {
  service_trace("bg_set_114", "%d,%d", a, b);
  if (BgRenderer* bg = bg_renderer()) {
    // Unlike bg_set_target this does not call apply_scroll; the new values wait until the renderer
    // next uses them.
    bg->proportional_x = static_cast<std::uint16_t>(a);
    bg->proportional_y = static_cast<std::uint16_t>(b);
  }
}

void bg_set_121(int v) {
  service_trace("bg_set_121", "%d", v);
  if (BgRenderer* bg = bg_renderer()) bg->shake = static_cast<std::uint8_t>(v);
}

void bg_set_122(int v) {
  service_trace("bg_set_122", "%d", v);
  if (BgRenderer* bg = bg_renderer()) bg->view_224 = static_cast<std::uint8_t>(v);
}

void bg_set_124(int v) {
  service_trace("bg_set_124", "%d", v);
  // The cast is to a signed type, so a negative override such as -5 stays -5, unlike the targets
  // above.
  if (BgRenderer* bg = bg_renderer()) bg->override_x = static_cast<std::int16_t>(v);
}

void bg_set_126(int v) {
  service_trace("bg_set_126", "%d", v);
  if (BgRenderer* bg = bg_renderer()) bg->override_y = static_cast<std::int16_t>(v);
}

void bg_restore_tint() {
  service_trace("bg_restore_tint", "%s", "");
  // Resets the renderer's tint mode only. The colour and the switch held by field_bg_tint are
  // separate and keep their values.
  if (BgRenderer* bg = bg_renderer()) bg->set_tint_mode(0);
}

int bg_anim_get_frame(int anim) {
  service_trace("bg_anim_get_frame", "%d", anim);
  // The renderer pointer is passed on without a test here, so the four bg_anim helpers are also
  // called, with null, when there is no background.
  return bg_anim_frame(bg_renderer(), anim);
}

void bg_anim_set_frame(int anim, int frame) {
  service_trace("bg_anim_set_frame", "%d,%d", anim, frame);
  bg_anim_set_frame_body(bg_renderer(), anim, frame);
}

void bg_anim_play(int anim, int mode) {
  service_trace("bg_anim_play", "%d,%d", anim, mode);
  bg_anim_start(bg_renderer(), anim, mode);
}

int bg_anim_get_state(int anim) {
  service_trace("bg_anim_get_state", "%d", anim);
  return bg_anim_state(bg_renderer(), anim);
}

void set_bg_tint(int r, int g, int b) {
  service_trace("set_bg_tint", "%d,%d,%d", r, g, b);
  // Only the colour is written; whether it applies is the separate switch of set_bg_tint_active,
  // so the order of the two calls does not change the stored result. The components are signed, so
  // negative values are kept.
  BgTint& tint = field_bg_tint();
  tint.r = static_cast<std::int16_t>(r);
  tint.g = static_cast<std::int16_t>(g);
  tint.b = static_cast<std::int16_t>(b);
}

void set_bg_tint_active(int v) {
  service_trace("set_bg_tint_active", "%d", v);
  field_bg_tint().on = v != 0;
}

void bg_get_scroll(std::int32_t& x, std::int32_t& y) {
  int sx = 0;
  int sy = 0;
  const BgRenderer* bg = bg_renderer();
  // The map data must be present as well as the renderer. If either is missing, the locals keep
  // their starting zeros and the script gets an origin of 0, 0.
  if (bg && service_guard_map_data()) bg->screen_origin(sx, sy);
  x = sx;
  y = sy;
}

}  // namespace kv::game::field
