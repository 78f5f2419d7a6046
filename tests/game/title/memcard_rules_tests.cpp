// The memory-card manager as the title sees it: how soon an inserted card is ready, what the title asks of both
// slots while one is not settled, and the summary status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "disc/release.h"
#include "game/title/memcard_manager.h"
#include "psyq/memory_card_device.h"
#include "runtime/base/log.h"
#include "tests/runtime/host/runtime_parts_reset.h"
#include "tests/support/card_builder.h"
#include "tests/support/temp_dir.h"
#include "tests/support/title/memcard_fixture.h"

namespace {

namespace kt = kv::game::title;

class MemcardRulesTest : public kv::test::MemcardFixture {
 protected:
  kt::MemcardManager& insert(const std::vector<std::uint8_t>& card) { return insert_slot0(card); }
};

// A card the slot has not answered for before first reports itself new: info issued, new card answered, the
// new-card state cleared (the other channel's turn), then the five calls of a known card: info issued, info
// answered, load issued, load answered, list built. Eight calls on its channel in all.
TEST_F(MemcardRulesTest, InsertedCardIsReadyInTheEighthCallOnItsChannel) {
  auto& m = insert(kv::test::BuildCardImage());
  int calls_on_zero = 0;
  for (int i = 0; i < 40 && m.channels[0].status != kt::kCardStatusReady; ++i) {
    if (m.current == 0) ++calls_on_zero;
    m.run_requests();
  }
  EXPECT_EQ(m.channels[0].status, kt::kCardStatusReady);
  EXPECT_EQ(calls_on_zero, 8);
}

// What the title asks of both slots: the first ready channel decides (save number 1 is a save like any other); a
// channel that answered with an error or is not known yet is not ready, so the other ready channel decides; an
// unformatted card beside an empty slot is 3; an empty slot beside an unknown or failed one is not known yet (0,
// presence -1).
TEST(MemcardTitleQueries, TitleStateAndPresenceOfBothSlots) {
  constexpr std::int16_t kReady = kt::kCardStatusReady;
  constexpr std::int16_t kBlank = kt::kCardStatusUnformatted;
  constexpr std::int16_t kNone = kt::kCardStatusNoCard;
  constexpr std::int16_t kError = kt::kCardStatusError;
  struct Case {
    const char* name;
    std::int16_t status0;
    std::int16_t save0;  // save number listed at position 0 (0: none)
    std::int16_t status1;
    std::int16_t save1;
    int title;
    int presence;
  };
  const Case cases[] = {
      {"channel 0 unknown, channel 1 with a save", 0, 0, kReady, 7, 2, 0},
      {"channel 0 error, channel 1 without saves", kError, 0, kReady, 0, 1, 0},
      {"unformatted beside none", kNone, 0, kBlank, 0, 3, 0},
      {"one empty, one not known yet", kNone, 0, 0, 0, 0, -1},
      {"error and empty", kError, 0, kNone, 0, 0, -1},
      {"channel 0 holding only save 1", kReady, 1, kNone, 0, 2, 0},
      {"channel 0 ready without saves decides before channel 1", kReady, 0, kReady, 3, 1, 0},
  };
  for (const auto& c : cases) {
    kt::MemcardManager m;
    const std::int16_t statuses[2] = {c.status0, c.status1};
    const std::int16_t saves[2] = {c.save0, c.save1};
    for (int k = 0; k < 2; ++k) {
      auto& ch = m.channels[static_cast<std::size_t>(k)];
      ch.status = statuses[k];
      for (int p = 0; p < 15; ++p) ch.save_list[static_cast<std::size_t>(p)] = static_cast<std::int16_t>(-(p + 1));
      if (saves[k] != 0) ch.save_list[0] = saves[k];
    }
    EXPECT_EQ(kt::memcard_title_state(m), c.title) << c.name;
    EXPECT_EQ(kt::memcard_presence(m), c.presence) << c.name;
  }
}

// The summary status is taken once: a second take without a poll in between answers 0.
TEST(MemcardTitleQueries, SummaryStatusIsTakenOnce) {
  kt::MemcardManager m;
  m.summary_status = -1;
  EXPECT_EQ(kt::memcard_take_summary_status(m), -1);
  EXPECT_EQ(kt::memcard_take_summary_status(m), 0);
}

}  // namespace
