// The line a friend shouts when a member falls, worked by hand: the entry of the friend's talk table chosen by
// the fallen character, its friendship level and the story flags, heard as the friend's furious talk.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "game/battle/core/battle_globals.h"
#include "game/battle/sound/voice_streams.h"
#include "game/battle/units/battle_talk.h"
#include "runtime/host/game_context.h"
#include "tests/support/battle/battle_harness.h"
#include "tests/support/battle/battle_program_image.h"
#include "tests/support/battle/battle_units_builder.h"
#include "tests/support/battle/rng_draw_log.h"

namespace {

namespace gb = kv::game::battle;

// Archive entry of the friend's line at byte offset k of its talk table: 500 + k.
constexpr std::int32_t kOutburstEntryBase = 500;

class AllyOutburstLines : public ::testing::Test {
 protected:
  void SetUp() override {
    std::map<std::uint32_t, std::vector<std::uint8_t>> entries;
    for (std::uint32_t k = 0; k < gb::kTalkTableBytes; k += 2) {
      entries[static_cast<std::uint32_t>(kOutburstEntryBase) + k] = std::vector<std::uint8_t>(64, 0x22);
    }
    harness_.install_program_disc(kv::test::BattleProgramImage().math_tables(), entries);
    harness_.g().game_header = header_.data();
    harness_.g().disc_loader = &kv::game::game_context()->loader;
    gb::voice_streams_reset();
  }
  void TearDown() override {
    gb::voice_streams_reset();
    harness_.g().disc_loader = nullptr;
  }

  // The fallen character s in slot 0 and its friend, character 4, in slot 1; the friend's talk table holds entry
  // 500 + k at byte offset k. The friendship bytes of (s, 4): a at 75 + s + 48, b at 219 + s + 48.
  std::uint32_t outburst(std::int16_t s, std::uint8_t a, std::uint8_t b, std::uint8_t flag66, std::uint8_t flag67) {
    header_.fill(0);
    header_[66] = flag66;
    header_[67] = flag67;
    header_[75 + static_cast<std::size_t>(s) + 12 * 4] = a;
    header_[219 + static_cast<std::size_t>(s) + 12 * 4] = b;
    auto units = kv::test::MakeBattleUnits({kv::test::PartyRecordBuilder().id(s).hp(500, 500, 0),
                                            kv::test::PartyRecordBuilder().id(4).hp(500, 500, 500)});
    auto& table = gb::talk_state().tables[1];
    for (std::size_t k = 0; k + 1 < table.size(); k += 2) {
      const auto entry = static_cast<std::uint16_t>(kOutburstEntryBase + static_cast<std::int32_t>(k));
      table[k] = static_cast<std::uint8_t>(entry);
      table[k + 1] = static_cast<std::uint8_t>(entry >> 8);
    }
    units->member_stats(0).set_u8(gb::kStatsStatus, 0x01);
    [[maybe_unused]] const auto draws = kv::test::RngDrawLog::Scripted({0});  // d x 590 >= 0: the friend speaks
    gb::voice_streams_reset();
    units->member(0)->ally_talk();
    gb::PartyUnit& friend_unit = *units->member(1);
    EXPECT_EQ(friend_unit.talking, 1);
    EXPECT_EQ(friend_unit.fury_timer, 1200);
    EXPECT_NE(units->member_stats(1).u8(gb::kStatsStatus) & 0x10, 0);
    const auto handle = static_cast<std::uint32_t>(friend_unit.talk_handle);
    gb::voice_streams_reset();
    return handle;
  }

  kv::test::BattleHarness harness_;
  std::array<std::uint8_t, 672> header_{};
};

// The byte offset k of the line: level step 0 (a below 7), 2 (a below 10) or 4; the hero (s = 1) at 0 + step, or
// 6 + step once header byte 66 is set; character 2 at 12 + step, or 18 + step with byte 67; any other character s
// at 6 s + 6 + step.
TEST_F(AllyOutburstLines, TheFallenCharacterAndTheFriendshipPickTheLine) {
  struct Case {
    std::int16_t s;
    std::uint8_t a, b;
    std::uint8_t flag66, flag67;
    std::uint32_t k;
  };
  const std::vector<Case> cases = {
      {1, 5, 0, 0, 0, 0},   // d = 10; a 5: step 0
      {1, 6, 0, 0, 0, 0},   // a 6: still step 0
      {1, 7, 0, 0, 0, 2},   // a 7: step 2
      {1, 9, 0, 0, 0, 2},   // a 9: still step 2
      {1, 10, 0, 0, 0, 4},  // a 10: step 4
      {1, 8, 0, 1, 0, 8},   // byte 66 set: 6 + 2
      {1, 8, 0, 0, 1, 2},   // byte 67 means nothing for the hero
      {2, 5, 0, 0, 0, 12},  {2, 9, 0, 0, 1, 20},  {2, 9, 0, 1, 0, 14},
      {3, 12, 0, 0, 0, 28},  // 6 x 3 + 6 + 4
      {5, 0, 9, 0, 0, 36},   // d = 9 from b alone; a 0: step 0
      {12, 7, 0, 0, 0, 80},  // 6 x 12 + 6 + 2
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.s * 1000 + c.a * 10 + c.flag66 + 2 * c.flag67);
    EXPECT_EQ(outburst(c.s, c.a, c.b, c.flag66, c.flag67),
              static_cast<std::uint32_t>(gb::kVoiceHandle0 + kOutburstEntryBase) + c.k);
  }
}

}  // namespace
