// Tests of the battle HUD: the party strip (names, HP and MP digits and their colours, bars, status marks, the
// cooldown gauge, the highlight and flashes), the command view, the pause box and the cover clip, read back
// through the HUD window's ordering table; and a whole-program run whose captured frame shows the strip.
#include "game/battle/hud/battle_hud.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "game/battle/core/battle_globals.h"
#include "game/battle/hud/message_window.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/units/player_control.h"
#include "psyq/frame_buffers.h"
#include "tests/support/battle/battle_harness.h"
#include "tests/support/battle/battle_ot_reader.h"
#include "tests/support/battle/battle_program_image.h"
#include "tests/support/battle/battle_run_disc.h"
#include "tests/support/battle/battle_units_builder.h"
#include "tests/support/field/field_builder.h"
#include "tests/support/field/korvane_capture.h"
#include "tests/support/field/party_record_builder.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zlib_reference.h"

namespace kv::game::battle {
namespace {

using test::BattleOtPacket;
using test::PartyRecordBuilder;

using test::PacketCode;
using test::PackXy;
constexpr std::uint32_t rgb(std::uint32_t r, std::uint32_t g, std::uint32_t b) { return r | (g << 8) | (b << 16); }

// One ASCII glyph as drawn: its character (the fixture's glyph table maps each code to itself) and palette.
struct Glyph {
  char ch;
  int clut;
};

class BattleHudTest : public ::testing::Test {
 protected:
  void SetUp() override {
    harness_.put_party_blocks();
    test::BattleProgramImage image;
    for (int ch = 32; ch < 127; ++ch)
      image.put_u8(kAsciiGlyphTable + static_cast<std::uint32_t>(ch), static_cast<std::uint8_t>(ch));
    image.put_text(kHudLabelHp, "H").put_text(kHudLabelMp, "M").put_text(kHudMarkA, "a");
    image.put_text(kHudMarkB, "b").put_text(kHudMarkC, "c").put_text(kHudSlash, "/");
    harness_.install_program_image(image);
    BattleGlobals& g = battle_globals();
    g.game_header = harness_.header();
    g.state = kStateFight;
    sprite_pool_create();
  }

  // Members from the builders, then a fresh HUD, opened and shown as at the battle loop's start.
  void make_party(const std::vector<PartyRecordBuilder>& party) {
    units_ = test::MakeBattleUnits(party);
    create_battle_hud();
    open_battle_hud();
    battle_hud_start();
  }

  // One frame of the HUD's body, its packets in draw order.
  static std::vector<BattleOtPacket> frame() {
    psyq::frame_flip();
    text_buffer_frame_start();
    BattleHud& hud = *battle_hud();
    hud.list.ot = psyq::ot_clear(hud.list.ot_slot);
    hud.draw();
    return test::ReadBattleOt(hud.list);
  }

  // The glyphs of the ASCII strings by screen position.
  static std::map<std::pair<int, int>, Glyph> glyphs(const std::vector<BattleOtPacket>& packets) {
    std::map<std::pair<int, int>, Glyph> out;
    for (const BattleOtPacket& p : packets) {
      if (PacketCode(p) != 0x75 || p.words.size() < 3) continue;
      const int clut = static_cast<int>(p.words[2] >> 16) - 0x7F80;
      if (clut < 0 || clut > 15) continue;
      const int u = static_cast<int>(p.words[2] & 0xFF);
      const int v = static_cast<int>((p.words[2] >> 8) & 0xFF);
      out[{static_cast<int>(p.words[1] & 0xFFFF), static_cast<int>(p.words[1] >> 16)}] =
          Glyph{static_cast<char>(u / 8 + (v / 8) * 32), clut};
    }
    return out;
  }

  // The string drawn at window text position (px, py) (the text origin is 8, 8 from the window) and its palette.
  static std::pair<std::string, int> text_at(const std::vector<BattleOtPacket>& packets, int px, int py,
                                             std::size_t length = 16) {
    const auto all = glyphs(packets);
    std::string text;
    int clut = -1;
    for (int x = 8 + px; text.size() < length; x += 7) {
      const auto it = all.find({x, 8 + py});
      if (it == all.end()) break;
      if (clut < 0) clut = it->second.clut;
      text.push_back(it->second.ch);
    }
    return {text, clut};
  }

  // The bar of draw_bar at (bx, by) of the window: its fill and end colour from the shaded quad, and the
  // width of the rest from the rectangle.
  struct Bar {
    int fill = -1;
    std::uint32_t end = 0;
    int rest = -1;
  };
  static Bar bar_at(const std::vector<BattleOtPacket>& packets, int bx, int by) {
    Bar bar;
    for (const BattleOtPacket& p : packets) {
      if (PacketCode(p) == 0x38 && p.words[1] == PackXy(bx, by) && p.words[3] == PackXy(bx, by + 4) &&
          p.words[0] == (0x38000000u | rgb(192, 192, 0))) {
        bar.fill = static_cast<int>(p.words[5] & 0xFFFF) - bx;
        bar.end = p.words[4];
        EXPECT_EQ(p.words[6], p.words[4]);
      }
    }
    for (const BattleOtPacket& p : packets) {  // the rest is drawn before the fill: found once the fill is known
      if (PacketCode(p) == 0x60 && p.words[0] == (0x60000000u | rgb(64, 32, 16)) &&
          (p.words[1] >> 16) == unsigned(by)) {
        if (bar.fill >= 0 && (p.words[1] & 0xFFFF) == unsigned(bx + bar.fill))
          bar.rest = static_cast<int>(p.words[2] & 0xFFFF);
      }
    }
    return bar;
  }

  test::BattleHarness harness_;
  std::unique_ptr<test::BattleUnits> units_;
};

TEST(BattleHudRules, NumberColoursAndButtonIcons) {
  struct Colour {
    std::int32_t value, max, hp, mp;
  };
  // 100 / 4 = 25: 25 is plain (0), 24 low (15), 0 empty (10); MP with max 0 is always plain.
  const Colour colours[] = {{25, 100, 0, 0}, {24, 100, 15, 15}, {0, 100, 10, 10}, {100, 100, 0, 0}, {0, 0, 10, 0}};
  for (const Colour& c : colours) {
    EXPECT_EQ(hud_hp_colour(c.value, c.max), c.hp) << c.value << "/" << c.max;
    EXPECT_EQ(hud_mp_colour(c.value, c.max), c.mp) << c.value << "/" << c.max;
  }
  const std::pair<std::uint32_t, std::int32_t> icons[] = {{0x01, 14}, {0x02, 16}, {0x04, 13}, {0x08, 15},
                                                          {0x10, 10}, {0x20, 9},  {0x40, 12}, {0x80, 11},
                                                          {0, 0},     {0x03, 0},  {0x100, 0}};
  for (const auto& [mask, icon] : icons) EXPECT_EQ(hud_button_icon(mask), icon) << mask;
}

// Two members: names, numbers with their colours, status marks and bars at the panel places x = 42 + 59 i.
TEST_F(BattleHudTest, PanelsShowNamesNumbersMarksAndBars) {
  make_party({PartyRecordBuilder().id(1).name("Ann").hp(900, 900, 900).mp(60, 60, 14).conditions(0x04 | 0x02 | 0x08),
              PartyRecordBuilder().id(2).name("Bo").hp(400, 400, 99).mp(0, 0, 0).conditions(0x02)});
  const auto packets = frame();

  EXPECT_EQ(text_at(packets, 8, 8), (std::pair<std::string, int>{"H", 7}));
  EXPECT_EQ(text_at(packets, 8, 16), (std::pair<std::string, int>{"M", 7}));
  struct Line {
    int px, py;
    std::string text;
    int clut;
  };
  const Line lines[] = {
      // Member 0 at x 42: HP full (plain), MP 14 below 60 / 4 (low); marks a at (34, 16), b at (34, 8), c at (42, 16).
      {34, 0, "Ann", 0},
      {54, 8, " 900", 0},
      {54, 16, "  14", 15},
      {34, 16, "a", 0},
      {34, 8, "b", 0},
      {42, 16, "c", 1},
      // Member 1 at x 101: HP 99 below 400 / 4 (low), MP 0 of max 0 plain; mark b alone at (93, 16).
      {93, 0, "Bo", 0},
      {113, 8, "  99", 15},
      {113, 16, "   0", 0},
      {93, 16, "b", 0},
  };
  for (const Line& l : lines) {
    EXPECT_EQ(text_at(packets, l.px, l.py), (std::pair<std::string, int>{l.text, l.clut})) << l.px << "," << l.py;
  }
  EXPECT_EQ(text_at(packets, 93, 8).first, "");  // b alone leaves (93, 8) to a c that is not set

  struct BarCase {
    int bx, by, fill;
    std::uint32_t end;
  };
  // w = 47: fill = 47 x value / max, k = value x 192 / max, end colour (192 - k, k, k / 4).
  const BarCase bars[] = {
      {42, 19, 47, rgb(0, 192, 48)},    // 900 / 900
      {42, 27, 10, rgb(148, 44, 11)},   // 14 / 60: 658 / 60 = 10, k = 2688 / 60 = 44
      {101, 19, 11, rgb(145, 47, 11)},  // 99 / 400: 4653 / 400 = 11, k = 19008 / 400 = 47
      {101, 27, 0, rgb(192, 0, 0)},     // max 0: no fill
  };
  for (const BarCase& b : bars) {
    const Bar got = bar_at(packets, b.bx, b.by);
    EXPECT_EQ(got.fill, b.fill) << b.bx << "," << b.by;
    EXPECT_EQ(got.end, b.end) << b.bx << "," << b.by;
    EXPECT_EQ(got.rest, 47 - b.fill) << b.bx << "," << b.by;
  }
  // The bar's shadow line under and right of it.
  bool shadow = false;
  for (const BattleOtPacket& p : packets)
    shadow |= p.words == std::vector<std::uint32_t>{0x48000000u | rgb(56, 32, 32), PackXy(43, 23), PackXy(90, 23),
                                                    PackXy(90, 19), 0x55555555u};
  EXPECT_TRUE(shadow);
}

// The shown values move toward the real ones by ticks x (max / 64), 1 per tick under 64, and stop on them.
TEST_F(BattleHudTest, ShownValuesCatchUpByTheMaxOver64) {
  make_party({PartyRecordBuilder().id(1).hp(6400, 6400, 6400).mp(40, 40, 40)});
  UnitStats& stats = units_->member_stats(0);
  stats.set_s32(28, 6000);
  stats.set_s16(36, 31);
  BattleHud& hud = *battle_hud();
  battle_globals().ticks = 2;
  struct Step {
    std::int32_t hp, mp;
  };
  // HP: 2 x 100 per frame down to 6000; MP: max 40 gives 2 x 1 per frame, stopping on 31.
  const Step steps[] = {{6200, 38}, {6000, 36}, {6000, 34}, {6000, 32}, {6000, 31}};
  for (const Step& s : steps) {
    frame();
    EXPECT_EQ(hud.shown_hp[0], s.hp);
    EXPECT_EQ(hud.shown_mp[0], s.mp);
  }
}

// The charge gauge stands by the member while it is in action with a non-zero count, whatever its state: also
// while it waits to cast with the count a few ticks below 0, and when a hit has cut the charge off. A spell being
// cast (flag 0x40), a member that is out, or a count of 0 draws nothing. Drawn: the mode reset, the shadow, the
// frame, the fill and the empty part of 16 - f pixels at x0 + 1 + f, f = count x 16 / 60 kept within 0..16 (so a
// count over 60 leaves an empty part of width 0 and a count below 0 one of the full 16).
TEST_F(BattleHudTest, ChargeGaugeShowsAnyCountOfAMemberInAction) {
  struct Case {
    const char* name;
    std::uint8_t state;
    std::int16_t count;
    std::uint8_t flags;
    bool out;
    int packets;      // 0: no gauge
    int empty_x;      // left edge of the empty part
    int empty_width;  // its width
  };
  // x0 = 100 + 16: the empty part starts at 117 + f.
  const Case cases[] = {
      {"charging, half way", 14, 30, 0, false, 5, 125, 8},
      {"charging, last tick", 14, 1, 0, false, 5, 117, 16},
      {"charging, a tick short of full", 14, 59, 0, false, 5, 132, 1},  // 59 x 16 / 60 = 15.7, truncated
      {"charging, over 60 ticks", 14, 90, 0, false, 5, 133, 0},
      {"waiting to cast, count a little below 0", 15, -3, 0, false, 5, 117, 16},
      {"waiting to cast, count further below 0", 15, -8, 0, false, 5, 117, 16},
      {"cut off, ticks left", 3, 30, 0, false, 5, 125, 8},
      {"charging, count 0", 14, 0, 0, false, 0, 0, 0},
      {"a spell is being cast", 14, 30, kFlagSpellCast, false, 0, 0, 0},
      {"out of action", 14, 30, 0, true, 0, 0, 0},
  };
  make_party({PartyRecordBuilder().id(1).hp(100, 100, 100)});
  Unit& m = *units_->member(0);
  m.screen_x = 100;
  m.screen_y = 120;
  m.draw_scale_x = 4096;  // x0 = 100 + 16
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    psyq::frame_flip();
    DrawList* list = test::MakeBattleDrawList(4000, 16);
    battle_globals().overlay_list = list;
    battle_globals().flags = c.flags;
    m.state = c.state;
    m.spell_charge = c.count;
    const std::uint8_t status = m.stats->u8(kStatsStatus);
    if (c.out) m.stats->set_u8(kStatsStatus, static_cast<std::uint8_t>(status | 1));
    hud_charge_gauge(&m);
    m.stats->set_u8(kStatsStatus, status);
    battle_globals().flags = 0;
    const auto packets = test::ReadBattleOt(*list);
    EXPECT_EQ(static_cast<int>(packets.size()), c.packets);
    int found = 0;
    for (const BattleOtPacket& p : packets) {
      if (p.words.size() != 3 || p.words[0] != (0x60000000u | rgb(0x08, 0x50, 0x20))) continue;
      ++found;
      EXPECT_EQ(p.words[1], PackXy(c.empty_x, 112));  // y0 - 8
      EXPECT_EQ(p.words[2], PackXy(c.empty_width, 6));
    }
    EXPECT_EQ(found, c.packets == 0 ? 0 : 1);
  }
  battle_globals().overlay_list = nullptr;
}

// Cooldown 240: a 20-row bar from (271, 8) in (240, 32, 0) over (0, 96, 192), no empty sprite; cooldown 0: no bar
// and the kind-60 sprite at (272, 15).
TEST_F(BattleHudTest, CooldownGaugeFillsFromTheBottom) {
  make_party({PartyRecordBuilder().id(1).hp(100, 100, 100)});
  BattleHud& hud = *battle_hud();
  const auto gauge = [](const std::vector<BattleOtPacket>& packets) {
    std::vector<std::uint32_t> found;
    for (const BattleOtPacket& p : packets)
      if (PacketCode(p) == 0x38 && (p.words[1] & 0xFFFF) == 271) found = p.words;
    return found;
  };
  battle_globals().item_effect_ticks = 240;
  auto packets = frame();
  const std::vector<std::uint32_t> full{0x38000000u | rgb(240, 32, 0),
                                        PackXy(271, 8),
                                        rgb(240, 32, 0),
                                        PackXy(283, 8),
                                        rgb(0, 96, 192),
                                        PackXy(271, 28),
                                        rgb(0, 96, 192),
                                        PackXy(283, 28)};
  EXPECT_EQ(gauge(packets), full);
  EXPECT_EQ(hud.gauge_empty_sprite, nullptr);
  ASSERT_NE(hud.gauge_sprite, nullptr);
  EXPECT_EQ(hud.gauge_sprite->kind, 59);
  EXPECT_EQ(hud.gauge_sprite->screen_x, 270);
  EXPECT_EQ(hud.gauge_sprite->screen_y, 28);

  battle_globals().item_effect_ticks = 0;
  packets = frame();
  EXPECT_TRUE(gauge(packets).empty());
  ASSERT_NE(hud.gauge_empty_sprite, nullptr);
  EXPECT_EQ(hud.gauge_empty_sprite->kind, 60);
  EXPECT_EQ(hud.gauge_empty_sprite->screen_x, 272);
  EXPECT_EQ(hud.gauge_empty_sprite->screen_y, 15);
}

// The controlled member (slot 1): cursor at (119, 32), the highlight quad over its panel with the pulse colours,
// the flash rectangle of a flashing member, and the flash counted down by 16 x ticks.
TEST_F(BattleHudTest, ControlledMemberHighlightAndPanelFlash) {
  make_party({PartyRecordBuilder().id(1).hp(100, 100, 100), PartyRecordBuilder().id(2).hp(100, 100, 100)});
  BattleGlobals& g = battle_globals();
  BattleHud& hud = *battle_hud();
  g.controlled_slot = 1;
  g.ticks = 1;
  hud.pulse_phase = 0;
  hud.pulse_level = 256;
  g.member_values[0] = 255;  // red
  const auto packets = frame();
  ASSERT_NE(hud.cursor_sprite, nullptr);
  EXPECT_EQ(hud.cursor_sprite->screen_x, 119);
  EXPECT_EQ(hud.cursor_sprite->screen_y, 32);
  // Corner k: u = 128 k (384 - 512 = -128 for k 3), v = |u| x 256; colour (v x 64, v x 144, v x 160) / 65536.
  const std::vector<std::uint32_t> glow{0x3A000000u,       PackXy(98, 4),  rgb(32, 72, 80), PackXy(147, 4),
                                        rgb(64, 144, 160), PackXy(98, 36), rgb(32, 72, 80), PackXy(147, 36)};
  const std::vector<std::uint32_t> flash{0x62000000u | 255, PackXy(39, 4), PackXy(52, 32)};
  int glows = 0, flashes = 0;
  for (const BattleOtPacket& p : packets) {
    glows += p.words == glow ? 1 : 0;
    flashes += p.words == flash ? 1 : 0;
  }
  EXPECT_EQ(glows, 1);
  EXPECT_EQ(flashes, 1);
  EXPECT_EQ(g.member_values[0], 255 - 16);
  EXPECT_EQ(hud.pulse_phase, 2);
  EXPECT_EQ(hud.pulse_level, 256);  // held at 256
}

// The player-control mark under the controlled member grows in by 256 x ticks up to 4096 while the ring is open
// (kind 35 with the ring kind set) and shrinks away after; hiding the HUD releases its sprites but the members'.
TEST_F(BattleHudTest, ControlMarkGrowsInAndOutAndHidingReleasesSprites) {
  make_party({PartyRecordBuilder().id(1).hp(100, 100, 100).stats_byte(56, 5)});
  BattleGlobals& g = battle_globals();
  BattleHud& hud = *battle_hud();
  PlayerControl& control = *player_control_state();
  g.ticks = 6;
  control.mode = kControlCommandInput;
  control.ring_kind = 1;
  // 6 x 256 = 1536 a frame: 1536, 3072, then held at 4096.
  for (const std::int32_t scale : {1536, 3072, 4096, 4096}) {
    frame();
    ASSERT_NE(hud.mark_sprite, nullptr);
    EXPECT_EQ(hud.mark_sprite->kind, 35);
    EXPECT_EQ(hud.mark_sprite->scale_y, scale);
    EXPECT_EQ(hud.mark_sprite->screen_x, 60);
    EXPECT_EQ(hud.mark_sprite->screen_y, 44);
  }
  control.mode = kControlFree;
  for (const std::int32_t scale : {2560, 1024}) {
    frame();
    ASSERT_NE(hud.mark_sprite, nullptr);
    EXPECT_EQ(hud.mark_sprite->scale_y, scale);
  }
  frame();
  EXPECT_EQ(hud.mark_sprite, nullptr);

  Sprite* member = hud.member_sprites[0];
  ASSERT_NE(member, nullptr);
  hud.set_visible(0);
  EXPECT_EQ(hud.visible, 0);
  for (Sprite* s : {hud.mode_sprite, hud.cursor_sprite, hud.gauge_sprite, hud.gauge_empty_sprite})
    EXPECT_EQ(s, nullptr);
  EXPECT_EQ(hud.member_sprites[0], member);
  EXPECT_EQ(member->kind, 44);
  hud.set_visible(1);
  EXPECT_EQ(hud.visible, 1);
  ASSERT_NE(hud.cursor_sprite, nullptr);
  EXPECT_EQ(hud.cursor_sprite->kind, 4);
}

// The command view of the controlled member: name, labels, numbers with max values, the long bars, and a button
// icon only for a known mask (move 2's mask 0 takes no sprite).
TEST_F(BattleHudTest, CommandViewShowsTheControlledMemberInDetail) {
  make_party({PartyRecordBuilder().id(1).name("Ann").hp(900, 900, 200).mp(80, 80, 80)});
  std::uint8_t* header = harness_.header();
  header[8] = 0x20;  // killer move 1: mask 0x20, icon 9
  header[10] = 0;    // killer move 2: none
  player_control_state()->mode = kControlTargetSelect;
  BattleHud& hud = *battle_hud();
  const auto packets = frame();
  const std::pair<std::pair<int, int>, std::pair<std::string, int>> lines[] = {
      {{120, 0}, {"Ann", 0}},   {{98, 8}, {"H", 7}},  {{98, 16}, {"M", 7}},    {{124, 8}, {" 200", 15}},
      {{124, 16}, {"  80", 0}}, {{152, 8}, {"/", 0}}, {{164, 8}, {" 900", 0}}, {{164, 16}, {"  80", 0}}};
  // The numbers at 124 run on into the slash at 152: each is read for its own length.
  for (const auto& [at, want] : lines) {
    EXPECT_EQ(text_at(packets, at.first, at.second, want.first.size()), want) << at.first << "," << at.second;
  }
  // 200 / 900 over w = 71: 14200 / 900 = 15; k = 38400 / 900 = 42.
  const Bar hp = bar_at(packets, 128, 19);
  EXPECT_EQ(hp.fill, 15);
  EXPECT_EQ(hp.end, rgb(150, 42, 10));
  EXPECT_EQ(hp.rest, 56);
  EXPECT_EQ(bar_at(packets, 128, 27).fill, 71);
  ASSERT_NE(hud.button_sprites[0], nullptr);
  EXPECT_EQ(hud.button_sprites[0]->kind, 9);
  EXPECT_EQ(hud.button_sprites[0]->screen_x, 214);
  EXPECT_EQ(hud.button_sprites[0]->screen_y, 6);
  EXPECT_EQ(hud.button_sprites[1], nullptr);
  EXPECT_EQ(hud.gauge_sprite, nullptr);
  // Back in the panel view the button icons go.
  player_control_state()->mode = kControlFree;
  frame();
  EXPECT_EQ(hud.button_sprites[0], nullptr);
}

// The pause box stops the music on its first frame only and sets the pause bits; when the pause ends the bits
// clear once. With visible 0 only the box is drawn.
TEST_F(BattleHudTest, PauseBoxHoldsTheMusicOnceAndReleasesIt) {
  make_party({PartyRecordBuilder().id(1).hp(100, 100, 100)});
  BattleGlobals& g = battle_globals();
  battle_hud()->set_visible(0);
  g.pause_request = 1;
  for (int i = 0; i < 2; ++i) {
    const auto packets = frame();
    EXPECT_EQ(g.flags & (kFlagPaused | kFlagPlayerPause), kFlagPaused | kFlagPlayerPause);
    // The box's frame corner at (48, 112); nothing of the strip.
    bool corner = false;
    for (const BattleOtPacket& p : packets) corner |= PacketCode(p) == 0x75 && p.words[1] == PackXy(48, 112);
    EXPECT_TRUE(corner);
    for (const BattleOtPacket& p : packets) EXPECT_NE(PacketCode(p), 0x38u);
  }
  g.pause_request = 0;
  frame();
  EXPECT_EQ(g.flags & (kFlagPaused | kFlagPlayerPause), 0);
  EXPECT_TRUE(frame().empty());
}

// While another window covers 16 rows: no sprite is spawned for the indicator or a member's mark, and the strip
// is clipped to rows 16..39 of the display.
TEST_F(BattleHudTest, CoverClipsTheStripAndSpawnsNoIndicatorOrMemberSprite) {
  make_party({PartyRecordBuilder().id(1).hp(100, 100, 100).stats_byte(56, 5)});
  BattleHud& hud = *battle_hud();
  hud.cover_height = 16;
  auto packets = frame();
  EXPECT_EQ(hud.mode_sprite->kind, -1);  // the show's placeholder stays
  EXPECT_EQ(hud.member_sprites[0], nullptr);
  ASSERT_FALSE(packets.empty());
  // Drawn first: the clip area (GP0 0xE3 top-left, 0xE4 bottom-right).
  const std::int32_t top = psyq::frame_display_y() + 16;
  EXPECT_EQ(packets[0].words[0], 0xE3000000u | (static_cast<std::uint32_t>(top) << 10));
  hud.cover_height = 0;
  frame();
  ASSERT_NE(hud.mode_sprite, nullptr);
  EXPECT_EQ(hud.mode_sprite->kind, 2);  // flags 0, indicator byte 0
  ASSERT_NE(hud.member_sprites[0], nullptr);
  EXPECT_EQ(hud.member_sprites[0]->kind, 44);
  EXPECT_EQ(hud.member_sprites[0]->screen_x, 33);
  EXPECT_EQ(hud.member_sprites[0]->screen_y, 32);
}

// A whole battle run: once the opening burst has gone, the captured frames show the strip: the HP and MP bars of
// the member in slot 0 start in (192, 192, 0) at x 42 on rows 19..22 and 27..30, and the cooldown gauge's glass
// (half (0, 192, 32) over the window's background) is green at (277, 12); below the strip nothing of it.
TEST(BattleHudRun, CapturedFrameShowsTheStrip) {
  kv::test::TempDir dir;
  kv::test::BattleRunDisc disc;
  const auto cue = disc.write(dir.path() / "disc");
  const std::filesystem::path captures = dir.path() / "captures";
  const auto r = kv::test::RunKorvaneOnDisc(
      dir.path(), cue,
      "--frames 320 --battle 1:3 --capture " + kv::test::ShellQuote(captures.string()) + " --capture-frames 300",
      "KV_BATTLE_UNITS=100000");
  ASSERT_EQ(r.exit_code, 0) << r.output.substr(0, 4000);
  EXPECT_EQ(r.output.find("runtime error"), std::string::npos) << r.output.substr(0, 4000);
  const auto shot = kv::test::ReadCapture(captures, 300);
  ASSERT_TRUE(shot.has_value()) << r.output.substr(0, 4000);
  const auto pixel = [&](int x, int y) {
    const std::uint32_t p = shot->pixels[static_cast<std::size_t>(y) * shot->width + static_cast<std::size_t>(x)];
    return std::array<int, 3>{static_cast<int>(p & 0xFF), static_cast<int>((p >> 8) & 0xFF),
                              static_cast<int>((p >> 16) & 0xFF)};
  };
  for (const auto& [x, y] : {std::pair{43, 20}, std::pair{43, 28}}) {
    SCOPED_TRACE(testing::Message() << "bar pixel " << x << "," << y);
    const auto c = pixel(x, y);
    EXPECT_GT(c[0], 150);
    EXPECT_GT(c[1], 150);
    EXPECT_LT(c[2], 60);
  }
  const auto glass = pixel(277, 12);
  EXPECT_GT(glass[1], 90);
  EXPECT_GT(glass[1], glass[0] + 40);
  EXPECT_GT(glass[1], glass[2] + 40);
  const auto below = pixel(43, 60);
  EXPECT_FALSE(below[0] > 150 && below[1] > 150 && below[2] < 60);
}

}  // namespace
}  // namespace kv::game::battle
