// A read asked for while the idle card's check is still awaited is posted all the same: the check is finished
// first, so a load from the list is never refused for the frames in which the manager waits for it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "disc/release.h"
#include "game/menu/saves/card_requests.h"
#include "game/title/memcard_manager.h"
#include "psyq/memory_card_device.h"
#include "runtime/base/log.h"
#include "tests/runtime/host/runtime_parts_reset.h"
#include "tests/support/card_builder.h"
#include "tests/support/temp_dir.h"
#include "tests/support/title/memcard_fixture.h"

namespace {

namespace kt = kv::game::title;

class CardPostTest : public kv::test::MemcardFixture {};

TEST_F(CardPostTest, AReadDuringTheIdleCardCheckIsPosted) {
  const std::string code(kv::disc::current_release().card_code);
  kt::MemcardManager& m = insert_slot0(kv::test::BuildCardImage({kv::test::CardSaveFile(code, 1, 1000)}));
  kt::MemcardChannel& ch = m.channels[0];
  // Ready and idle with its card check issued and not yet answered.
  bool waiting = false;
  for (int i = 0; i < 400 && !waiting; ++i) {
    m.run_requests();
    waiting = ch.status == kt::kCardStatusReady && ch.step == kt::kCardStepIdle && (ch.flags & kt::kCardBusy) != 0;
  }
  ASSERT_TRUE(waiting);
  ASSERT_EQ(ch.save_list[0], 1);
  ch.headers[0][26] = 0xE8;  // stored length 1000
  ch.headers[0][27] = 0x03;
  std::vector<std::uint8_t> block(8192, 0);
  EXPECT_EQ(kv::game::menu::card_read_request(m, 0, block, 0), 1000);
  EXPECT_NE(ch.flags & kt::kCardRequest, 0);
  EXPECT_EQ(ch.step, kt::kCardStepRead);
}

}  // namespace
