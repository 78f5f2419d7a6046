// The field program's per-frame rules worked by hand: the encounter distance from its two draws, and the green
// tint of the poison step.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "game/field/core/field_context.h"
#include "game/field/core/field_program.h"
#include "runtime/host/rng.h"
#include "tests/game/field/packet_words.h"
#include "tests/support/field/field_harness.h"

namespace kv::game::field {
namespace {

/// Makes the generator hand out `draws` in order.
void FrameRulesPresetDraws(const std::vector<std::uint32_t>& draws) {
  runtime::RngSnapshot snapshot;
  for (std::size_t i = 0; i < draws.size(); ++i) snapshot.words[1 + i] = draws[i];
  snapshot.index = 0;
  runtime::rng_restore(snapshot);
}

class FieldFrameRulesTest : public ::testing::Test {
 protected:

  /// Writes status record `slot`'s id, condition byte, max HP and HP.
  static void FrameRulesMember(int slot, std::int16_t id, std::uint8_t conditions, std::int32_t max_hp,
                               std::int32_t hp) {
    const BlockView s = kv::test::FieldHarness::member_status();
    const std::size_t base = 96 * static_cast<std::size_t>(slot);
    s.set_u16(base, static_cast<std::uint16_t>(id));
    s.set_u8(base + 2, conditions);
    s.set_s32(base + 24, max_hp);
    s.set_s32(base + 28, hp);
  }
  static std::int32_t FrameRulesHp(int slot) {
    return kv::test::FieldHarness::member_status().s32(96 * static_cast<std::size_t>(slot) + 28);
  }

  kv::test::FieldHarness h_;
};

TEST_F(FieldFrameRulesTest, EncounterDistanceIsTheRateInHundredsPlusOrMinusAThirdAndAtLeast600) {
  struct Case {
    const char* what;
    std::int32_t r;
    std::uint32_t draw_a;
    std::uint32_t draw_b;
    bool world;
    std::int32_t step_unit;
    std::int32_t steps;  // whole steps of the result (1.12 >> 12)
  };
  const Case cases[] = {
      // r 30: 3000 and a third of 1000; 1234 mod 1000 = 234, negated by an odd second draw: 2766.
      {"world, negated", 30, 1234, 1, true, 0, 2766},
      {"world, kept", 30, 1234, 2, true, 0, 3234},
      // A negative draw keeps its sign: -4096 mod 1000 = -96, and an odd draw turns it to +96.
      {"negative draw", 30, 0xFFFFF000u, 3, true, 0, 3096},
      // Field map of step unit 50: 50 x 2766 / 100 = 1383.
      {"field map", 30, 1234, 1, false, 50, 1383},
      // r 3: 300 - 50 = 250 is below 600.
      {"floor", 3, 50, 1, true, 0, 600},
      {"step unit 0", 30, 1234, 1, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FrameRulesPresetDraws({c.draw_a, c.draw_b, 77});
    EXPECT_EQ(choose_encounter_distance(c.r, c.world, c.step_unit).raw, c.steps << 12);
    EXPECT_EQ(runtime::rng_next(), 77u) << "two draws";
  }
}

TEST_F(FieldFrameRulesTest, PoisonTintsTheScreenGreenOnlyWhenSomeoneWasHurt) {
  for (int slot = 0; slot < 8; ++slot) FrameRulesMember(slot, 1, 0x00, 100, 50);
  FrameRulesMember(3, 4, 0x08, 3300, 500);  // poisoned: 3300 / 33 = 100 a step
  h_.run_frames(1);  // a current buffer with cleared tables
  party_poison_step();
  EXPECT_EQ(FrameRulesHp(3), 400);
  std::vector<std::uint32_t> tiles;
  std::vector<std::uint32_t> modes;
  for (const Packet& p : entry_packets(2060)) {
    if ((p[0] >> 24) == 0x62) {
      tiles.push_back(p[0]);
      EXPECT_EQ(p.size(), 3u);
      if (p.size() == 3) EXPECT_EQ(p[2], xy(320, 240)) << "the whole screen";
    }
    if ((p[0] >> 24) == 0xE1) modes.push_back(p[0]);
  }
  EXPECT_EQ(tiles, (std::vector<std::uint32_t>{0x62008000u})) << "green (0, 128, 0), semi-transparent";
  EXPECT_EQ(modes, (std::vector<std::uint32_t>{0xE1000220u})) << "additive";

  // Nobody poisoned, or a poisoned member who is not present: no tile.
  FrameRulesMember(3, 0, 0x08, 3300, 500);
  h_.run_frames(1);
  party_poison_step();
  EXPECT_EQ(FrameRulesHp(3), 500);
  EXPECT_TRUE(entry_packets(2060).empty());
}


}  // namespace
}  // namespace kv::game::field
