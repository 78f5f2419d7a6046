// A new hero's talents follow the console's draws exactly: the visiting order shuffled by 100 swaps, the last
// sure talent carried to the front, then one draw per visited entry until the fourth hit. The expected bits come
// from that rule run over the reference model of the generator, from the same seed.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "game/title/new_game.h"
#include "runtime/base/bytes.h"
#include "runtime/host/rng.h"
#include "tests/support/reference_rng.h"

namespace {

using TalentOrderRows = std::array<std::pair<std::uint16_t, std::uint16_t>, 10>;  // bits, chance

std::vector<std::uint8_t> TalentOrderTable(const TalentOrderRows& rows) {
  std::vector<std::uint8_t> table(40, 0);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    kv::runtime::store_u16le(table, 4 * i, rows[i].first);
    kv::runtime::store_u16le(table, 4 * i + 2, rows[i].second);
  }
  return table;
}

// The rule, written from the talent roll's description, over the reference generator.
std::uint32_t TalentOrderExpected(kv::test::ReferenceRng& rng, const TalentOrderRows& rows) {
  std::array<int, 10> order{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  for (int n = 0; n < 100; ++n) {
    const std::uint32_t a = rng.next() % 10;
    const std::uint32_t b = rng.next() % 10;
    std::swap(order[a], order[b]);
  }
  int carried = order[0];
  for (int p = 1; p < 10; ++p) {
    if (rows[static_cast<std::size_t>(order[static_cast<std::size_t>(p)])].second == 100) {
      const int entry = order[static_cast<std::size_t>(p)];
      order[static_cast<std::size_t>(p)] = carried;
      carried = entry;
    }
  }
  order[0] = carried;
  std::uint32_t bits = 0;
  int hits = 0;
  for (int p = 0; p < 10 && hits < 4; ++p) {
    const auto& row = rows[static_cast<std::size_t>(order[static_cast<std::size_t>(p)])];
    if (rng.next() % 100 < row.second) {
      bits |= row.first;
      ++hits;
    }
  }
  return bits;
}

TEST(TalentRollOrder, BitsFollowTheShuffleTheSureCarryAndTheDraws) {
  // Mixed chances: two sure talents (entries 2 and 7), several even chances, two never.
  const TalentOrderRows rows = {{{0x0001, 50},
                                 {0x0002, 30},
                                 {0x0004, 100},
                                 {0x0008, 0},
                                 {0x0010, 70},
                                 {0x0020, 50},
                                 {0x0040, 10},
                                 {0x0080, 100},
                                 {0x0100, 0},
                                 {0x0200, 90}}};
  const std::vector<std::uint8_t> table = TalentOrderTable(rows);
  int differing_results = 0;
  std::uint32_t first = 0;
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    kv::runtime::rng_seed(seed);
    const kv::runtime::RngSnapshot start = kv::runtime::rng_save();
    std::vector<std::uint8_t> state;
    const auto put = [&state](std::uint32_t w) {
      for (int b = 0; b < 4; ++b) state.push_back(static_cast<std::uint8_t>(w >> (8 * b)));
    };
    put(static_cast<std::uint32_t>(start.index));
    for (const std::uint32_t w : start.words) put(w);
    kv::test::ReferenceRng reference(state);
    const std::uint32_t expected = TalentOrderExpected(reference, rows);

    std::array<std::uint8_t, 208> stats{};
    kv::runtime::store_u32le(stats, 32, 0xFFFFFFFFu);  // the roll clears it first
    kv::game::title::party_talents_roll(stats, table);
    EXPECT_EQ(kv::runtime::load_u32le(stats, 32).value_or(0), expected) << "seed " << seed;
    // The generator stands where the rule's last draw left it.
    EXPECT_EQ(kv::runtime::rng_next(), reference.next()) << "seed " << seed;
    if (seed == 1) first = expected;
    if (expected != first) ++differing_results;
  }
  EXPECT_GT(differing_results, 0) << "the seeds should give different talents";
}

}  // namespace
