// Tests of the HUD's command view naming the controlled member's two killer moves: which message each move slot
// names, and when a move's name is drawn grey (the member cannot use it now: too little MP, or a state that
// forbids killer moves).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "disc/release.h"
#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_objects.h"
#include "game/battle/hud/battle_hud.h"
#include "game/battle/hud/battle_windows.h"
#include "game/battle/units/member_status.h"
#include "game/battle/units/player_control.h"
#include "game/battle/units/unit_base.h"
#include "tests/support/battle/battle_data_builder.h"
#include "tests/support/battle/battle_ot_reader.h"
#include "tests/support/battle/battle_program_image.h"
#include "tests/support/battle/battle_scene.h"

namespace kv::game::battle {
namespace {

// A member whose two killer-move sets cost fixed MP and whose "no killer moves now" flag test answers as set. A
// set's cost (its first move and the follow-up in slot s + 2) is what starting it takes, so the name greys by it;
// the first move alone costs nothing here, so a check against the single move's cost shows as no grey.
class HudKmMember : public PartyUnit {
 public:
  std::int32_t killer_set_cost(std::int32_t slot) override { return slot == 0 ? cost0 : cost1; }
  std::int32_t killer_move_cost(std::int32_t /*slot*/) override { return 0; }
  bool flag_test(std::int32_t word, std::uint32_t bits) override {
    if (word == 2 && bits == 0x80000000u) return barred;
    return false;
  }
  std::int32_t cost0 = 0;
  std::int32_t cost1 = 0;
  bool barred = false;
};

// One killer-move name as drawn: its screen place and the CLUT word of its text sprite.
struct HudKmText {
  int x = 0;
  int y = 0;
  std::uint32_t clut = 0;
};

// The text-buffer sprites (0x65 with v from 192 on) of the HUD's list, top to bottom.
std::vector<HudKmText> hud_km_texts(const DrawList& list) {
  std::vector<HudKmText> out;
  for (const auto& p : test::ReadBattleOt(list)) {
    if (test::PacketCode(p) != 0x65 || p.words.size() < 3) continue;
    if (((p.words[2] >> 8) & 0xFF) < 192) continue;
    out.push_back({static_cast<std::int16_t>(p.words[1] & 0xFFFF), static_cast<std::int16_t>(p.words[1] >> 16),
                   p.words[2] >> 16});
  }
  std::sort(out.begin(), out.end(), [](const HudKmText& a, const HudKmText& b) { return a.y < b.y; });
  return out;
}

struct HudKmCase {
  const char* what;
  bool with_unit;
  std::int16_t mp;
  std::int32_t cost0, cost1;
  bool barred;
  std::uint32_t clut0, clut1;  // 0x7E40 + style: 0x7E40 plain, 0x7E41 grey
  std::uint8_t second_slot = 7;  // 0: an empty second set, which gets no name
};

class HudKillerMoveTest : public ::testing::TestWithParam<HudKmCase> {
 protected:
  void SetUp() override {
    test::ResetBattleScene();
    disc::release_reset();
    test::BattleProgramImage image;
    image.math_tables();
    disc_ = test::InstallBattleProgramImage(image);
    battle_globals().game_header = header_.data();

    // One 6-wide glyph; the moves' messages are one glyph each.
    test::BattleFontRecipe font;
    font.height = 12;
    font.widths = {6};
    font.rows = {{0xFC00}};
    battle_globals().glyph_block = test::BuildBattleFont(font);
    // Character 2's move slots 3 and 7: messages 3 + 4999 + 50 = 5052 and 7 + 4999 + 50 = 5056; any other id
    // draws nothing. The messages of the follow-up moves (slots 5 and 1, bytes 206 and 207) and of an empty
    // slot (5049) are there too, and the view names none of them.
    battle_globals().message_block =
        test::BuildBattleMessages({{5049, {1}}, {5050, {1}}, {5052, {1}}, {5054, {1}}, {5056, {1}}});
    text_buffer_clear();
  }

  void TearDown() override {
    destroy_battle_hud();
    *player_control_state() = PlayerControl{};
    battle_globals().party_units[0] = nullptr;
    battle_globals().party_stats[0] = nullptr;
    battle_globals().party_records[0] = nullptr;
    disc::release_reset();
    test::ClearBattleProgramImage();
  }

  std::unique_ptr<test::BuiltDisc> disc_;
  std::array<std::uint8_t, 672> header_{};
  UnitStats stats_{};
  MemberStats record_{};
  HudKmMember member_;
};

TEST_P(HudKillerMoveTest, GreysAMoveTheMemberCannotUseNow) {
  const HudKmCase& c = GetParam();
  auto& g = battle_globals();
  stats_.set_s16(kStatsType, 2);
  stats_.set_s32(kStatsHpMax, 100);
  stats_.set_s32(kStatsHpNow, 100);
  stats_.set_s16(kStatsMpMax, 50);
  stats_.set_s16(kStatsMp, c.mp);
  record_.bytes[204] = 3;
  record_.bytes[205] = c.second_slot;
  record_.bytes[206] = 5;  // follow-ups of the two sets
  record_.bytes[207] = 1;
  member_.stats = &stats_;
  member_.cost0 = c.cost0;
  member_.cost1 = c.cost1;
  member_.barred = c.barred;
  g.party_stats[0] = &stats_;
  g.party_records[0] = &record_;
  g.party_units[0] = c.with_unit ? &member_ : nullptr;
  g.controlled_slot = 0;
  g.target_slot = 255;
  g.state = kStateFight;
  g.ticks = 1;
  player_control_state()->mode = kControlTargetSelect;

  create_battle_hud();
  open_battle_hud();
  BattleHud* hud = battle_hud();
  ASSERT_NE(hud, nullptr);
  hud->show();
  test::ClearWindowLists();
  hud->draw();

  // The names at (222, -2) and (222, 14) from the text origin (8, 8) of the strip at (0, 0).
  const auto texts = hud_km_texts(hud->list);
  ASSERT_EQ(texts.size(), c.second_slot != 0 ? 2u : 1u) << c.what;
  EXPECT_EQ(texts[0].x, 230) << c.what;
  EXPECT_EQ(texts[0].y, 6) << c.what;
  EXPECT_EQ(texts[0].clut, c.clut0) << c.what;
  if (c.second_slot == 0) return;
  EXPECT_EQ(texts[1].x, 230) << c.what;
  EXPECT_EQ(texts[1].y, 22) << c.what;
  EXPECT_EQ(texts[1].clut, c.clut1) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Moves, HudKillerMoveTest,
    ::testing::Values(
        HudKmCase{"29 MP: the 10-MP set is plain, the 30-MP set grey", true, 29, 10, 30, false, 0x7E40, 0x7E41},
        HudKmCase{"30 MP pays for the 30-MP set exactly", true, 30, 10, 30, false, 0x7E40, 0x7E40},
        HudKmCase{"a state barring killer moves greys both, whatever the MP", true, 50, 10, 30, true, 0x7E41,
                  0x7E41},
        HudKmCase{"no unit and MP 0: nothing to grey by", false, 0, 10, 30, false, 0x7E40, 0x7E40},
        HudKmCase{"no unit and negative MP: both grey", false, -1, 10, 30, false, 0x7E41, 0x7E41},
        HudKmCase{"an empty second set has no name", true, 50, 10, 30, false, 0x7E40, 0, 0}));

}  // namespace
}  // namespace kv::game::battle
