// Tests of the event timer (start, seconds left), the overlay's values and what it draws over a panel, the field
// hooks that hand the timer to the camp menu, and the VM party services.
#include "game/menu/camp/event_timer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "game/field/core/field_context.h"
#include "game/field/core/field_hooks.h"
#include "game/field/fx/overlay_state.h"
#include "game/field/party/party_records.h"
#include "game/menu/framework/dialog.h"
#include "game/menu/framework/menu_context.h"
#include "psyq/gpu_library.h"
#include "runtime/host/controller.h"
#include "tests/support/field/field_harness.h"
#include "tests/support/field/party_record_builder.h"
#include "tests/support/menu/menu_harness.h"

namespace kv::game::menu {
namespace {

using kv::test::MenuHarness;
using kv::test::PartyRecordBuilder;

class EventTimerTest : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override {
    reset();
    field::field_hooks() = saved_hooks_;
  }
  static void reset() {
    event_timer_state_reset();
    set_panel_frame_hook(nullptr);
    kv::game::play_seconds_reset();
  }
  static void set_timer_flag(bool on) {
    // Flag bit 19: byte 2, bit 3.
    const field::BlockView flags = field::field_context().flag_bits;
    flags.set_u8(2, on ? (flags.u8(2) | 0x08) : (flags.u8(2) & ~0x08));
  }
  static void set_counter(std::int32_t value) { field::field_context().script_globals.set_s32(56, value); }

  field::FieldHooks saved_hooks_ = field::field_hooks();
};

TEST_F(EventTimerTest, SecondsLeftCountDownFromTheStart) {
  struct Case {
    int start;
    std::int32_t now;
    int left;
  };
  const Case cases[] = {
      {-1, 5000, 300},   // off: the full five minutes
      {100, 100, 300},   // just started
      {100, 160, 240},   // one minute in
      {100, 399, 1},     // last second
      {100, 400, 0},     // run out
      {0, 301, 0},       // long past: never below 0
      {1000, 900, 400},  // a start ahead of the clock is not cut to 300
  };
  for (const Case& c : cases) {
    kv::game::play_seconds_set(c.now);
    set_event_timer_start(c.start);
    EXPECT_EQ(event_timer_start(), c.start);
    EXPECT_EQ(event_timer_seconds_left(), c.left) << c.start << " at " << c.now;
  }
}

TEST_F(EventTimerTest, OverlayValuesStartTheTimerOnTheFlagAndScaleTheBars) {
  kv::test::FieldHarness field;
  struct Case {
    const char* name;
    int start;         // before the overlay's tick
    bool flag;         // flag bit 19
    std::int32_t now;  // play seconds
    std::int32_t counter;
    int start_after;
    int left;
    int time_bar;
    int counter_bar;
  };
  const Case cases[] = {
      {"off, flag clear: full time", -1, false, 500, 0, -1, 300, 80, 0},
      {"off, flag set: starts now", -1, true, 500, 50, 500, 300, 80, 40},
      {"running: the flag changes nothing", 440, true, 500, 100, 440, 240, 64, 80},
      {"run out 301 s ago", 199, false, 500, 0, 199, 0, 0, 0},
      {"counter above 100 passes the frame", 400, false, 475, 150, 400, 225, 60, 120},
      // Values no script should give still leave 32 bits without wrapping.
      {"start far ahead of the clock", 2147483600, false, 0, 2147483647, 2147483600, 2147483647, 572662305, 1717986917},
  };
  for (const Case& c : cases) {
    set_event_timer_start(c.start);
    set_timer_flag(c.flag);
    set_counter(c.counter);
    kv::game::play_seconds_set(c.now);
    const EventTimerOverlayValues v = event_timer_overlay_values();
    EXPECT_EQ(event_timer_start(), c.start_after) << c.name;
    EXPECT_EQ(v.seconds_left, c.left) << c.name;
    EXPECT_EQ(v.counter, c.counter) << c.name;
    EXPECT_EQ(v.time_bar, c.time_bar) << c.name;
    EXPECT_EQ(v.counter_bar, c.counter_bar) << c.name;
  }
}

// One 8 x 8 sprite of the overlay font as drawn.
struct Glyph {
  int x, y, u, v, clut;
};

std::vector<Glyph> overlay_glyphs(const MenuHarness& h) {
  std::vector<Glyph> out;
  const int row1 = psyq::clut_word(272, 481);
  const int row2 = psyq::clut_word(272, 482);
  for (const kv::test::DrawnPacket& p : h.drawn_packets(0x64)) {
    if (p.words.size() < 4) continue;
    const int clut = static_cast<int>(p.words[2] >> 16);
    if (clut != row1 && clut != row2) continue;
    out.push_back({static_cast<std::int16_t>(p.words[1] & 0xFFFF), static_cast<std::int16_t>(p.words[1] >> 16),
                   static_cast<int>(p.words[2] & 0xFF), static_cast<int>((p.words[2] >> 8) & 0xFF), clut});
  }
  std::sort(out.begin(), out.end(), [](const Glyph& a, const Glyph& b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
  return out;
}

// The characters of one row of glyphs, read back through the overlay font's layout (u = 8c mod 256,
// v = 200 + 8 ((c - 32) / 32)), with the row's x positions checked to advance by 8.
std::string row_text(const std::vector<Glyph>& glyphs, int x, int y, int clut) {
  std::string text;
  int next_x = x;
  for (const Glyph& g : glyphs) {
    if (g.y != y || g.clut != clut || g.x < x) continue;
    if (g.x != next_x) break;
    text += static_cast<char>(32 + 32 * ((g.v - 200) / 8) + g.u / 8);
    next_x += 8;
  }
  return text;
}

TEST_F(EventTimerTest, OverlayDrawsTimeCounterAndBarsOverAPanel) {
  MenuHarness h;
  set_panel_frame_hook(event_timer_overlay);
  new Panel();
  kv::game::play_seconds_set(1000);
  set_event_timer_start(1000 - 75);  // 3:45 left
  set_counter(42);

  // No position record: nothing of the overlay is drawn.
  h.run_frames(1);
  EXPECT_TRUE(overlay_glyphs(h).empty());

  EventTimerOverlayScope active(true);
  ASSERT_NE(event_timer_overlay_pos(), nullptr);
  h.run_frames(1);
  const std::vector<Glyph> glyphs = overlay_glyphs(h);
  const int label = psyq::clut_word(272, 482);
  const int value = psyq::clut_word(272, 481);
  EXPECT_EQ(row_text(glyphs, 16, 166, label), "TIME");
  EXPECT_EQ(row_text(glyphs, 16, 182, label), "PRESS");
  EXPECT_EQ(row_text(glyphs, 82, 166, value), "3:45");
  EXPECT_EQ(row_text(glyphs, 90, 182, value), "42");

  // Bands: the fills are semi-transparent flat quads (0x2A), the frames opaque (0x28), 12 lines high.
  struct Band {
    int x0, x1, y;
  };
  const auto bands = [&h](std::uint8_t command, std::uint32_t colour) {
    std::vector<Band> out;
    for (const kv::test::DrawnPacket& p : h.drawn_packets(command)) {
      if (p.words.size() < 5 || (p.words[0] & 0xFFFFFF) != colour) continue;
      out.push_back({static_cast<std::int16_t>(p.words[1] & 0xFFFF), static_cast<std::int16_t>(p.words[2] & 0xFFFF),
                     static_cast<std::int16_t>(p.words[1] >> 16)});
      EXPECT_EQ(static_cast<std::int16_t>(p.words[3] >> 16) - out.back().y, 12);
    }
    std::sort(out.begin(), out.end(), [](const Band& a, const Band& b) { return a.y < b.y; });
    return out;
  };
  const std::vector<Band> fills = bands(0x2A, 0x8020FF);   // (255, 32, 128)
  const std::vector<Band> frames = bands(0x28, 0x507090);  // (144, 112, 80)
  ASSERT_EQ(fills.size(), 2u);
  ASSERT_EQ(frames.size(), 2u);
  // 225 s left: 225 x 80 / 300 = 60 pixels; counter 42: 42 x 80 / 100 = 33 pixels.
  EXPECT_EQ(fills[0].x0, 58);
  EXPECT_EQ(fills[0].x1, 58 + 60);
  EXPECT_EQ(fills[0].y, 164);
  EXPECT_EQ(fills[1].x1, 58 + 33);
  EXPECT_EQ(fills[1].y, 180);
  for (const Band& f : frames) {
    EXPECT_EQ(f.x0, 58);
    EXPECT_EQ(f.x1, 138);
  }
}

TEST_F(EventTimerTest, FieldHooksHandTheTimerAndPartyServicesToTheMenu) {
  kv::test::FieldHarness field;
  install_event_timer_hooks();
  field::set_event_timer_start(1234);
  EXPECT_EQ(event_timer_start(), 1234);
  set_event_timer_start(77);
  EXPECT_EQ(field::event_timer_start(), 77);
  EXPECT_EQ(field::field_hooks().party_specialty_level, &party_specialty_level);
  EXPECT_EQ(field::field_hooks().party_super_specialty6, &party_super_specialty6);
  EXPECT_EQ(field::field_hooks().party_clear_bond, &party_clear_bond);
}

TEST_F(EventTimerTest, PartyServicesReachMembersThroughASessionAndKeepTheSelection) {
  kv::test::FieldHarness field;
  const field::BlockView status = field::field_context().member_status;
  const field::BlockView stats = field::field_context().member_stats;
  const auto write = [&](const PartyRecordBuilder& b, int slot) {
    std::copy(b.status().begin(), b.status().end(), status.data() + 96 * slot);
    std::copy(b.stats().begin(), b.stats().end(), stats.data() + 208 * slot);
  };
  for (int slot = 0; slot < 8; ++slot) write(PartyRecordBuilder(), slot);
  write(PartyRecordBuilder().id(3).partner(5).pending(9, 4), 2);
  write(PartyRecordBuilder().id(4).partner(6).pending(7, 8), 5);
  field::select_member(5);

  // An empty slot has no specialty level, and its bond bytes are not touched.
  EXPECT_EQ(party_specialty_level(1, 1), -1);
  stats.set_u8(208 + 59, 0x33);
  party_clear_bond(1);
  EXPECT_EQ(stats.u8(208 + 59), 0x33);

  // A member's partner byte and the u16 at 206 clear; the byte at 205 and other members stay.
  stats.set_u8(2 * 208 + 205, 0x11);
  party_clear_bond(2);
  EXPECT_EQ(stats.u8(2 * 208 + 59), 0);
  EXPECT_EQ(stats.u16(2 * 208 + 206), 0);
  EXPECT_EQ(stats.u8(2 * 208 + 205), 0x11);
  EXPECT_EQ(stats.u8(5 * 208 + 59), 6);
  EXPECT_EQ(stats.u8(5 * 208 + 206), 7);

  // The services leave the selection, the session and the text mode as they found them.
  EXPECT_EQ(field::current_slot(), 5);
  EXPECT_EQ(menu_context().session, nullptr);
  EXPECT_EQ(menu_text_mode(), kMenuTextTitle);
}

}  // namespace
}  // namespace kv::game::menu
