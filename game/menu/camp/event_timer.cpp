// The event timer, its overlay over the timed item-creation menu and the camp menu's VM party services.
#include "game/menu/camp/event_timer.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "game/field/core/field_context.h"
#include "game/field/core/field_hooks.h"
#include "game/field/party/party_records.h"
#include "game/menu/framework/menu_context.h"
#include "game/menu/framework/menu_graphics.h"
#include "game/menu/framework/menu_session.h"
#include "game/menu/framework/page_helpers.h"
#include "game/menu/framework/text_box.h"
#include "game/menu/framework/window_list.h"
#include "game/menu/saves/save_page.h"
#include "psyq/gpu_library.h"
#include "runtime/host/controller.h"

namespace kv::game::menu {
namespace {

namespace fld = kv::game::field;

// The flag bit that asks the overlay to start the timer (flag byte 2, bit 3).
constexpr int kFlagTimerStart = 19;
// The counter the overlay shows: the script global at byte 56 (the cooking score, 0-100).
constexpr std::size_t kCounterGlobal = 56;
constexpr std::int32_t kCounterFull = 100;

// Layout of the overlay, relative to its position record.
constexpr int kTimerBarLeft = 42;
constexpr int kBarPixels = 80;
constexpr int kLabelDy = 2;
constexpr int kLowerLabelDy = 18;
constexpr int kTimeDx = 66;
constexpr int kCounterDx = 74;
constexpr int kCounterBarDy = 16;
constexpr int kLabelRow = 2;
constexpr int kValueRow = 1;

// Packets: every overlay packet goes into cell 8 of the panel's table.
constexpr int kOverlayCell = 8;
constexpr int kGlyphSize = 8;
constexpr int kGlyphBaseV = 200;
constexpr int kFontClutX = 272;
constexpr int kFontClutY = 480;
constexpr std::uint32_t kGlyphColour = 0x808080u;
constexpr std::uint32_t kFillColour = 0x8020FFu;   // (255, 32, 128) as a console colour word (blue high)
constexpr std::uint32_t kFrameColour = 0x507090u;  // (144, 112, 80)
constexpr int kFillPage = 32;                      // semi-transparency mode 1 (additive)
constexpr int kFramePage = 0;                      // mode 0
constexpr int kFinalPage = 32;

struct TimerState {
  int start = kEventTimerOff;
  std::unique_ptr<EventTimerOverlayPos> overlay;
};

TimerState& state() {
  static TimerState s;
  return s;
}

// Runs a party service with the party blocks installed by a session in field text mode, then removes the
// session and the text mode again, also when an exception passes.
template <typename Fn>
auto with_party_session(Fn fn) {
  struct Restore {
    std::uint32_t mode = menu_text_mode();
    ~Restore() { set_menu_text_mode(mode); }
  } restore;
  set_menu_text_mode(kMenuTextField);
  // Inside an open menu the party blocks are installed already.
  if (menu_context().session != nullptr) return fn();
  MenuSession session;
  MenuSessionScope open(session);
  return fn();
}

bool party_blocks_present() {
  const fld::FieldContext& ctx = fld::field_context();
  return ctx.header_block.valid() && ctx.member_status.valid() && ctx.member_stats.valid() &&
         ctx.inventory_block.valid();
}

}  // namespace

// ---- Event timer ----

void set_event_timer_start(int second) { state().start = second; }

int event_timer_start() { return state().start; }

int event_timer_seconds_left() {
  const int start = state().start;
  if (start == kEventTimerOff) return kEventTimerSeconds;
  // 64-bit so a start far from the clock cannot overflow; only the lower bound is the console's.
  const std::int64_t left = std::int64_t{kEventTimerSeconds} - (std::int64_t{play_seconds()} - start);
  return static_cast<int>(std::clamp<std::int64_t>(left, 0, INT32_MAX));
}

// ---- Overlay ----

void event_timer_overlay_make() { state().overlay = std::make_unique<EventTimerOverlayPos>(); }

void event_timer_overlay_free() { state().overlay.reset(); }

const EventTimerOverlayPos* event_timer_overlay_pos() { return state().overlay.get(); }

EventTimerOverlayScope::EventTimerOverlayScope(bool active) : active_(active) {
  if (active_) event_timer_overlay_make();
}

EventTimerOverlayScope::~EventTimerOverlayScope() {
  if (active_) event_timer_overlay_free();
}

EventTimerOverlayValues event_timer_overlay_values() {
  if (fld::field_flag(kFlagTimerStart) && state().start == kEventTimerOff) state().start = play_seconds();
  EventTimerOverlayValues v;
  v.seconds_left = event_timer_seconds_left();
  v.counter = fld::field_context().script_globals.s32(kCounterGlobal);
  v.time_bar = static_cast<std::int32_t>(std::int64_t{v.seconds_left} * kBarPixels / kEventTimerSeconds);
  // The counter is not bounded: a value above 100 draws a bar longer than its frame, as the console did.
  // 64-bit so a hostile counter cannot overflow.
  v.counter_bar = static_cast<std::int32_t>(std::int64_t{v.counter} * kBarPixels / kCounterFull);
  return v;
}

void overlay_small_text(WidgetDraw& draw, int x, int y, std::string_view text, int colour_row) {
  const std::uint16_t clut = psyq::clut_word(kFontClutX, kFontClutY + colour_row);
  for (const char ch : text) {
    const int c = static_cast<unsigned char>(ch);
    const int u = (c * kGlyphSize) & 0xFF;
    const int v = (kGlyphBaseV + kGlyphSize * ((c - 32) / 32)) & 0xFF;
    const std::uint32_t words[4] = {
        kCmdSprite << 24 | kGlyphColour, pack_xy(x, y),
        static_cast<std::uint32_t>(clut) << 16 | static_cast<std::uint32_t>(v) << 8 | static_cast<std::uint32_t>(u),
        pack_xy(kGlyphSize, kGlyphSize)};
    menu_emit(&draw, kOverlayCell, words, 4);
    x += kGlyphSize;
  }
  // Added after the sprites, so drawn before them: the sprites sample the window art's page.
  menu_emit_mode(&draw, kOverlayCell, kWindowArtPage);
}

void event_timer_overlay(WidgetDraw& draw) {
  const MenuContext& ctx = menu_context();
  if (ctx.runtime == nullptr || !ctx.runtime->window_list || ctx.runtime->window_list->focus() == nullptr) return;
  const EventTimerOverlayPos* pos = state().overlay.get();
  if (pos == nullptr) return;

  const EventTimerOverlayValues v = event_timer_overlay_values();
  const int x = pos->x;
  const int y = pos->y;

  overlay_small_text(draw, x, y + kLabelDy, "TIME", kLabelRow);
  overlay_small_text(draw, x, y + kLowerLabelDy, "PRESS", kLabelRow);
  std::string time = std::to_string(v.seconds_left / 60) + ":";
  const int seconds = v.seconds_left % 60;
  time += static_cast<char>('0' + seconds / 10);
  time += static_cast<char>('0' + seconds % 10);
  overlay_small_text(draw, x + kTimeDx, y + kLabelDy, time, kValueRow);

  // The fill is emitted before its frame, so the frame is drawn first and the fill over it.
  const std::uint32_t fill = (kCmdFlatQuad | kCmdSemiBit) << 24 | kFillColour;
  const std::uint32_t frame = kCmdFlatQuad << 24 | kFrameColour;
  draw_band(&draw, fill, x + kTimerBarLeft, x + kTimerBarLeft + v.time_bar, y, kFillPage);
  draw_band(&draw, frame, x + kTimerBarLeft, x + kTimerBarLeft + kBarPixels, y, kFramePage);

  overlay_small_text(draw, x + kCounterDx, y + kLowerLabelDy, std::to_string(v.counter), kValueRow);
  draw_band(&draw, fill, x + kTimerBarLeft, x + kTimerBarLeft + v.counter_bar, y + kCounterBarDy, kFillPage);
  draw_band(&draw, frame, x + kTimerBarLeft, x + kTimerBarLeft + kBarPixels, y + kCounterBarDy, kFramePage);

  const std::uint32_t mode[2] = {psyq::draw_mode_word(1, 0, kFinalPage), psyq::texture_window_word(nullptr)};
  menu_emit(&draw, kOverlayCell, mode, 2);
}

// ---- Services behind the field VM ----

int party_specialty_level(int slot, int specialty) {
  if (!party_blocks_present()) return -1;
  return with_party_session([&] {
    const int kept = fld::current_slot();
    fld::select_member(slot);
    const int level = fld::current_character_id() == 0 ? -1 : fld::specialty_level(specialty);
    fld::select_member(kept);
    return level;
  });
}

int party_super_specialty6() {
  if (!party_blocks_present()) return 0;
  return with_party_session([] { return fld::super_specialty_level(6); });
}

void party_clear_bond(int slot) {
  if (!party_blocks_present()) return;
  with_party_session([&] {
    const int kept = fld::current_slot();
    fld::select_member(slot);
    if (fld::current_character_id() != 0) {
      const fld::MemberStats stats = fld::current_stats();
      stats.set_u8(fld::member::kPartner, 0);
      stats.set_u16(fld::member::kPendingA, 0);
    }
    fld::select_member(kept);
    return 0;
  });
}

void install_event_timer_hooks() {
  fld::FieldHooks& hooks = fld::field_hooks();
  hooks.event_timer_start = event_timer_start;
  hooks.set_event_timer_start = set_event_timer_start;
  hooks.party_specialty_level = party_specialty_level;
  hooks.party_super_specialty6 = party_super_specialty6;
  hooks.party_clear_bond = party_clear_bond;
}

void event_timer_state_reset() {
  state().start = kEventTimerOff;
  state().overlay.reset();
}

}  // namespace kv::game::menu
