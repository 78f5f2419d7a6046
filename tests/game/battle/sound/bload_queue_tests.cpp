// Tests of the battle's background load queue: service order by priority, the full queue, reads of whole
// entries, entry pairs and single sectors into bounded destinations, the drive-time model, completion by id and
// owner, cancels, and requests whose read cannot be made.
#include "game/battle/sound/bload_queue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "game/battle/core/battle_globals.h"
#include "runtime/base/log.h"
#include "runtime/host/disc_loader.h"
#include "runtime/host/runtime.h"
#include "tests/support/battle/battle_harness.h"
#include "tests/support/battle/voice_clip_builder.h"
#include "tests/support/disc_builder.h"

namespace kv::game::battle {
namespace {

constexpr std::uint64_t kStartVblank = 100;
constexpr std::uint8_t kUntouched = 0xEE;

// Entry 40: two sectors of 0x41; entry 41: one sector of 0x42; entry 42: ten sectors, sector k filled with 0x50 + k;
// entry 43 unused; entry 44's table row lies past the end of the disc.
class BloadQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bload_reset();
    bload_set_drive_time(false);
    runtime::warn_once_reset();
    runtime::runtime_instance().vblank_count = kStartVblank;
    disc_.entries[40] = std::vector<std::uint8_t>(2 * 2048, 0x41);
    disc_.entries[41] = std::vector<std::uint8_t>(2048, 0x42);
    std::vector<std::uint8_t> ten;
    for (int k = 0; k < 10; ++k) ten.insert(ten.end(), 2048, static_cast<std::uint8_t>(0x50 + k));
    disc_.entries[42] = ten;
    disc_.table_rows[44] = disc::ArchiveEntry{900000, 2};
  }
  void TearDown() override {
    bload_reset();
    bload_set_drive_time(false);
    battle_globals().disc_loader = nullptr;
  }

  void Open() {
    built_ = test::OpenBuiltDisc(disc_);
    loader_.archive = &built_->archive;
    battle_globals().disc_loader = &loader_;
  }
  std::uint32_t Lba(std::int32_t entry) const { return built_->archive.entries()[static_cast<std::size_t>(entry)].lba; }

  static std::vector<std::int32_t> QueuedIds() {
    std::vector<std::int32_t> ids;
    for (const LoadRequest& r : bload_state().queue)
      if (r.id != 0) ids.push_back(r.id);
    return ids;
  }
  static std::vector<std::uint8_t> Buffer(std::size_t size) { return std::vector<std::uint8_t>(size, kUntouched); }

  test::BattleHarness h_;
  test::DiscRecipe disc_;
  std::unique_ptr<test::BuiltDisc> built_;
  DiscLoader loader_;
};

TEST_F(BloadQueueTest, ServesByPriorityInArrivalOrderAndAgesTheWaitingOnes) {
  // No loader: nothing is read, but the order of service is the same.
  bload_request(11, {}, 4, 5);
  bload_request(12, {}, 4, 3);
  bload_request(13, {}, 4, -1);
  bload_request(14, {}, 4, 3);
  EXPECT_EQ(QueuedIds(), (std::vector<std::int32_t>{12, 14, 11, 13}));

  h_.g().ticks = 2;
  bload_service();
  EXPECT_EQ(bload_state().current.id, 12);
  // 14 (3) and 11 (5) lose the frame's two ticks; -1 stays.
  const auto& q = bload_state().queue;
  EXPECT_EQ(q[0].priority, 1);
  EXPECT_EQ(q[1].priority, 3);
  EXPECT_EQ(q[2].priority, -1);
  bload_service();  // 14, aged to 0 (not below)
  EXPECT_EQ(bload_state().current.id, 14);
  EXPECT_EQ(q[0].priority, 1);
  bload_service();
  EXPECT_EQ(bload_state().current.id, 11);
  bload_service();
  EXPECT_EQ(bload_state().current.id, 13);
  bload_service();
  EXPECT_EQ(bload_state().current.id, 0);
  EXPECT_TRUE(bload_done(0));
}

TEST_F(BloadQueueTest, AWaitingRequestAgedToZeroKeepsItsPlaceBeforeALaterUrgentOne) {
  // 22 waits with priority 1; the frame's tick ages it to 0 while 21 is served. A later request of priority 0
  // then queues behind it (equal priorities keep their arrival order); had 22 kept its 1, 23 would go first.
  h_.g().ticks = 1;
  bload_request(21, {}, 4, 0);
  bload_request(22, {}, 4, 1);
  bload_service();
  EXPECT_EQ(bload_state().current.id, 21);
  EXPECT_EQ(bload_state().queue[0].priority, 0);
  bload_request(23, {}, 4, 0);
  EXPECT_EQ(QueuedIds(), (std::vector<std::int32_t>{22, 23}));
}

TEST_F(BloadQueueTest, FullQueueDropsTheNewRequestOrPushesTheLastOut) {
  struct Case {
    const char* what;
    std::int16_t fill_priority;  // entries 1..15; entry 16 gets `last_priority`
    std::int16_t last_priority;
    std::int16_t new_priority;
    std::vector<std::int32_t> expected;  // ids by place, 99 the new request
  };
  const auto ids = [](std::vector<std::int32_t> front, std::int32_t from, std::int32_t to) {
    for (std::int32_t i = from; i <= to; ++i) front.push_back(i);
    return front;
  };
  const Case cases[] = {
      {"-1 into a full queue is dropped", -1, -1, -1, ids({}, 1, 16)},
      {"0 goes before the first -1; 16 falls out", -1, -1, 0, ids({99}, 1, 15)},
      {"3 replaces entry 15 (priority 5)", 0, 5, 3, ids(ids({}, 1, 15), 99, 99)},
      {"no later place in a full queue: dropped", 0, 0, 0, ids({}, 1, 16)},
  };
  for (const Case& c : cases) {
    bload_reset();
    for (std::int32_t i = 1; i <= 15; ++i) bload_request(i, {}, 4, c.fill_priority);
    bload_request(16, {}, 4, c.last_priority);
    bload_request(99, {}, 4, c.new_priority);
    EXPECT_EQ(QueuedIds(), c.expected) << c.what;
  }
}

TEST_F(BloadQueueTest, ReadsWholeEntriesPairsAndSectorsAndMoveTheHead) {
  Open();
  struct Case {
    const char* what;
    std::int32_t id;
    std::int16_t tag;
    std::size_t size;
    std::vector<std::uint8_t> expected;  // the destination after the read
    std::uint32_t head;                  // relative to the entry's first sector
    std::int32_t entry;
  };
  std::vector<std::uint8_t> pair(2 * 2048, 0x41);
  pair.insert(pair.end(), 2048, 0x42);
  std::vector<std::uint8_t> partial(2 * 2048, 0x41);
  partial.insert(partial.end(), 2048, kUntouched);
  const Case cases[] = {
      {"whole entry", 40, 4, 2 * 2048, std::vector<std::uint8_t>(2 * 2048, 0x41), 2, 40},
      {"whole entry into a larger buffer", 40, 5, 3 * 2048, partial, 2, 40},
      {"tag 6 reads the entry and the next", 40, 6, 3 * 2048, pair, 3, 40},
      {"sector 3 of entry 42", (43 << 16) + 3, 5, 2048, std::vector<std::uint8_t>(2048, 0x53), 4, 42},
  };
  for (const Case& c : cases) {
    bload_reset();
    std::vector<std::uint8_t> dest = Buffer(c.size);
    bload_request(c.id, dest, c.tag, 0);
    bload_service();
    EXPECT_EQ(dest, c.expected) << c.what;
    EXPECT_FALSE(bload_state().current.failed) << c.what;
    EXPECT_EQ(loader_.next_sector, Lba(c.entry) + c.head) << c.what;
    EXPECT_FALSE(bload_take_failure(c.id, dest)) << c.what;
  }
}

TEST_F(BloadQueueTest, DriveTimeModelKeepsTheQueueBusyForSeekAndTransfer) {
  // 31 ms + 0.003 ms per sector of distance, 75 sectors a second, in vblanks of 1/59.94 s, fraction dropped.
  struct DriveCase {
    std::uint32_t distance, sectors;
    std::uint64_t vblanks;
  };
  for (const DriveCase& c : {DriveCase{1000, 10, 10},      // 2.038 + 7.992
                             DriveCase{0, 1, 2},           // 1.858 + 0.799
                             DriveCase{0, 0, 1},           // 1.858
                             DriveCase{100000, 0, 19}}) {  // (0.3 + 0.031) x 59.94 = 19.84
    EXPECT_EQ(bload_drive_vblanks(c.distance, c.sectors), c.vblanks) << c.distance << " " << c.sectors;
  }

  Open();
  std::vector<std::uint8_t> ten = Buffer(10 * 2048);
  std::vector<std::uint8_t> one = Buffer(2048);
  for (const bool model : {true, false}) {
    bload_reset();
    bload_set_drive_time(model);
    runtime::runtime_instance().vblank_count = kStartVblank;
    loader_.next_sector = Lba(42) + 1000;  // the whole 10-sector entry lies 1,000 sectors away
    bload_request(42, ten, 4, 0);
    bload_request(41, one, 4, 0);
    bload_service();
    EXPECT_EQ(bload_state().current.id, 42);
    EXPECT_EQ(bload_state().ready_vblank, kStartVblank + 10);
    runtime::runtime_instance().vblank_count = kStartVblank + 9;
    bload_service();
    EXPECT_EQ(bload_state().current.id, model ? 42 : 41) << model;
    if (!model) continue;
    runtime::runtime_instance().vblank_count = kStartVblank + 10;
    bload_service();
    EXPECT_EQ(bload_state().current.id, 41);
  }
}

TEST_F(BloadQueueTest, DoneAnswersByIdAndOwnerAndTagsShowOtherRequesters) {
  EXPECT_TRUE(bload_done(777));  // never requested
  EXPECT_TRUE(bload_done(0));
  EXPECT_FALSE(bload_other_tags(4));
  bload_request(21, {}, 4, 0);
  EXPECT_FALSE(bload_done(21));
  EXPECT_FALSE(bload_done(0));
  EXPECT_FALSE(bload_other_tags(4));
  EXPECT_TRUE(bload_other_tags(5));

  bload_owner() = 7;
  bload_request(22, {}, 5, 0);
  EXPECT_EQ(bload_state().queue[1].owner, 7);
  EXPECT_TRUE(bload_other_tags(4));
  EXPECT_FALSE(bload_done(22));
  bload_owner() = 9;  // another owner's request does not count
  EXPECT_TRUE(bload_done(22));
  EXPECT_TRUE(bload_done(21));  // stamped with owner 0
  bload_owner() = 0;
  EXPECT_FALSE(bload_done(22));

  bload_service();  // 21 runs
  bload_cancel_tag(kBloadTagAll);
  EXPECT_TRUE(QueuedIds().empty());
  EXPECT_FALSE(bload_done(21));  // the running request counts until the next service
  EXPECT_TRUE(bload_other_tags(5));
  bload_service();
  EXPECT_TRUE(bload_done(21));
  EXPECT_TRUE(bload_done(0));
}

TEST_F(BloadQueueTest, CancelsForgetTheRunningRequestOrRemoveQueuedOnes) {
  std::vector<std::uint8_t> a(8), b(8), c(8), d(8);
  struct Case {
    const char* what;
    std::function<void()> cancel;
    std::int32_t running;
    std::vector<std::int32_t> queued;
  };
  const Case cases[] = {
      {"id with any destination: the running one", [] { bload_cancel(31, {}); }, 0, {32, 31, 33}},
      {"id with another destination: the queued one", [&] { bload_cancel(31, c); }, 31, {32, 33}},
      {"id not present", [] { bload_cancel(55, {}); }, 31, {32, 31, 33}},
      {"queued destination", [&] { bload_cancel_dest(b); }, 31, {31, 33}},
      {"running destination", [&] { bload_cancel_dest(a); }, 0, {32, 31, 33}},
      {"tag 4: the queued ones and the running one", [] { bload_cancel_tag(4); }, 0, {33}},
      {"tag 5: the queued one only", [] { bload_cancel_tag(5); }, 31, {32, 31}},
  };
  for (const Case& k : cases) {
    bload_reset();
    bload_state().ready_vblank = 500;
    bload_request(31, a, 4, 0);
    bload_request(32, b, 4, 0);
    bload_request(31, c, 4, 0);
    bload_request(33, d, 5, 0);
    bload_service();  // 31 into a runs (no loader: nothing read)
    bload_state().ready_vblank = 500;
    k.cancel();
    EXPECT_EQ(bload_state().current.id, k.running) << k.what;
    EXPECT_EQ(bload_state().ready_vblank, k.running == 0 ? 0u : 500u) << k.what;
    EXPECT_EQ(QueuedIds(), k.queued) << k.what;
  }
}

TEST_F(BloadQueueTest, RequestsThatCannotBeReadKeepTheirFailureAndReadNothing) {
  struct Case {
    const char* what;
    bool loader;
    std::int32_t id;
    std::int16_t tag;
    std::size_t size;
    const char* report;  // one-time report key, or null when the loader reports (or nothing is tried)
  };
  const Case cases[] = {
      {"no loader", false, 40, 4, 2 * 2048, nullptr},
      {"no destination", true, 40, 4, 0, nullptr},
      {"entry past the table", true, 5000, 4, 2048, nullptr},
      {"entry without sectors", true, 43, 4, 2048, nullptr},
      {"sector of an entry without sectors", true, (44 << 16) + 0, 4, 2048, nullptr},
      {"whole entry larger than the destination", true, 42, 4, 9 * 2048, "battle-bload-unfit-42"},
      {"pair larger than the destination", true, 40, 6, 2 * 2048, "battle-bload-unfit-40"},
      {"sector into a short destination", true, (41 << 16) + 0, 5, 2047, "battle-bload-unfit-2686976"},
      {"whole entry the disc cannot give", true, 44, 4, 2 * 2048, nullptr},
      {"sector the disc cannot give", true, (45 << 16) + 1, 5, 2048, "battle-bload-unreadable-2949121"},
  };
  Open();
  for (const Case& c : cases) {
    bload_reset();
    bload_set_drive_time(true);
    runtime::warn_once_reset();
    battle_globals().disc_loader = c.loader ? &loader_ : nullptr;
    std::vector<std::uint8_t> dest = Buffer(c.size);
    bload_request(c.id, dest, c.tag, 0);
    bload_request(41, {}, 4, 0);
    bload_service();
    EXPECT_EQ(bload_state().current.id, c.id) << c.what;
    EXPECT_TRUE(bload_state().current.failed) << c.what;
    EXPECT_EQ(bload_state().ready_vblank, 0u) << c.what;  // the drive did nothing
    EXPECT_EQ(dest, Buffer(c.size)) << c.what;
    EXPECT_EQ(QueuedIds(), std::vector<std::int32_t>{41}) << c.what;
    bload_service();  // the queue carries on
    EXPECT_TRUE(bload_done(c.id)) << c.what;
    EXPECT_TRUE(bload_take_failure(c.id, dest)) << c.what;
    EXPECT_FALSE(bload_take_failure(c.id, dest)) << c.what;  // taken once
    if (c.report != nullptr) {
      EXPECT_EQ(runtime::warned_keys().count(c.report), 1u) << c.what;
    }
  }
}

}  // namespace
}  // namespace kv::game::battle
