// Tests of the load queue and the resident entries over a fixture field disc: the ring's order, voided and
// refused requests, a truncated entry whose read fails, the resident levels, tags and map rules, the camp menu's
// snapshot and the preloaded encounter.
#include "game/field/core/load_queue.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "disc/archive.h"
#include "game/field/core/field_context.h"
#include "game/field/core/field_tasks.h"
#include "game/field/core/resident_entries.h"
#include "game/field/core/voice_banks.h"
#include "runtime/base/log.h"
#include "runtime/host/game_context.h"
#include "tests/game/field/core/loader_fixture.h"
#include "tests/game/field/log_checks.h"
#include "tests/runtime/host/runtime_parts_reset.h"
#include "tests/support/disc_builder.h"
#include "tests/support/field/field_builder.h"

namespace kv::game::field {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Entries of the fixture disc: plain ones of one to three sectors, a music block, field-map entries and a
// world-map cell; entry 600's table row runs two sectors past the end of the image.
constexpr std::int32_t kEntryA = 500, kEntryB = 501, kEntryC = 502, kEntryD = 503, kEntryE = 504, kEntryF = 505;
constexpr std::int32_t kMusic = 2650;
constexpr std::int32_t kMapEntry5 = 3212, kMapEntryOther = 3300, kWorldCell = 4120;
constexpr std::size_t kSector = 2048;

// Every byte of sector s of entry e holds (e + s) & 0xFF.
Bytes entry_bytes_of(std::int32_t entry) {
  Bytes bytes(sectors_of(entry) * kSector);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(entry + i / kSector);
  return bytes;
}

void reset_queue_parts() {
  field_tasks_reset();
  resident_entries_clear();
  voice_banks_reset_for_tests();
  field_context_reset_for_tests();
  kv::test::ResetRuntimeParts();
  runtime::warn_once_reset();
  runtime::log_set_sink(nullptr);
  captured_log().clear();
}

class LoadQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_queue_parts();
    runtime::log_set_sink(capture_log);
    test::FieldDiscOptions options;
    for (const std::int32_t e :
         {kEntryA, kEntryB, kEntryC, kEntryD, kEntryE, kEntryF, kMusic, kMapEntry5, kMapEntryOther, kWorldCell}) {
      options.entries[static_cast<std::uint32_t>(e)] = entry_bytes_of(e);
    }
    test::DiscRecipe fixture = test::MakeFieldDiscRecipe(options);
    const auto sectors = static_cast<std::uint32_t>(test::BuildDiscSectors(fixture).size() / kSector);
    fixture.table_rows[kTruncated] = disc::ArchiveEntry{sectors - 1, 3};
    disc_ = test::OpenBuiltDisc(fixture);
    ASSERT_TRUE(disc_->archive_open);
    game_context()->loader.archive = &disc_->archive;
    queue_ = new LoadQueue();
  }
  void TearDown() override {
    load_queue_destroy(queue_);
    game_context()->loader.archive = nullptr;
    reset_queue_parts();
  }

  // A read under way: pushes then only queue their requests, so a backlog builds up.
  void hold_reads() { queue_->reading = 1; }
  void release_reads() { queue_->reading = 0; }

  // The entries held by slots in use, in slot order.
  static std::vector<std::int32_t> resident_ids() {
    std::vector<std::int32_t> ids;
    for (const ResidentEntry& slot : resident_entries()) {
      if (slot.level != 0) ids.push_back(slot.entry);
    }
    return ids;
  }

  LoadQueue* queue_ = nullptr;
  std::unique_ptr<test::BuiltDisc> disc_;
};

// ---- The queue ----

TEST_F(LoadQueueTest, PushIntoAnIdleQueueReadsBeforeReturning) {
  const Bytes expected = entry_bytes_of(kEntryB);
  Bytes buffer(expected.size(), 0);
  std::uint8_t done = 0xAA;
  EXPECT_TRUE(queue_->push(kEntryB, buffer, &done, 0));
  EXPECT_EQ(done, kLoadDone);
  EXPECT_EQ(buffer, expected);
  EXPECT_FALSE(queue_->busy());
  EXPECT_EQ(load_queue(), queue_);
}

TEST_F(LoadQueueTest, RequestsAreReadOnePerPumpInOrderAndVoidedOnesAreSkipped) {
  hold_reads();
  const std::array<std::int32_t, 4> entries{kEntryA, kEntryB, kEntryC, kEntryB};
  std::array<Bytes, 4> buffers;
  std::array<std::uint8_t, 4> done{};
  for (std::size_t i = 0; i < entries.size(); ++i) {
    buffers[i].assign(sectors_of(entries[i]) * kSector, 0);
    ASSERT_TRUE(queue_->push(entries[i], buffers[i], &done[i], 0));
  }
  EXPECT_EQ(done, (std::array<std::uint8_t, 4>{}));  // nothing is read while a read is under way
  queue_->cancel(kEntryB);                           // both requests for B are voided
  release_reads();
  const std::array<std::array<std::uint8_t, 4>, 2> after_pump{{{kLoadDone, 0, 0, 0}, {kLoadDone, 0, kLoadDone, 0}}};
  for (const auto& expected : after_pump) {
    EXPECT_TRUE(queue_->busy());
    queue_->update();
    EXPECT_EQ(done, expected);
  }
  // The voided request at the end still waits in the ring until the next pump steps over it.
  EXPECT_TRUE(queue_->busy());
  queue_->update();
  EXPECT_FALSE(queue_->busy());
  EXPECT_EQ(done, after_pump.back());
  EXPECT_EQ(buffers[2], entry_bytes_of(kEntryC));
  EXPECT_EQ(buffers[1], Bytes(buffers[1].size(), 0));
}

TEST_F(LoadQueueTest, FullRingRefusesTheRequestVisiblyAndKeepsTheWaitingOnes) {
  hold_reads();
  constexpr int kWaiting = kLoadRequestSlots - 1;
  std::vector<Bytes> buffers(kWaiting + 1, Bytes(sectors_of(kEntryA) * kSector, 0));
  std::vector<std::uint8_t> done(kWaiting + 1, 0);
  for (int i = 0; i < kWaiting; ++i) ASSERT_TRUE(queue_->push(kEntryA, buffers[i], &done[i], 0)) << i;
  EXPECT_TRUE(queue_->full());
  // The sixteenth request is refused at once: its requester sees it finished and failed.
  EXPECT_FALSE(queue_->push(kEntryA, buffers[kWaiting], &done[kWaiting], 0));
  EXPECT_EQ(done[kWaiting], kLoadFailed);
  EXPECT_TRUE(warned("load-queue-full"));
  release_reads();
  for (int i = 0; i < kWaiting; ++i) {
    queue_->update();
    EXPECT_EQ(done[i], kLoadDone) << i;
    if (i + 1 < kWaiting) {
      EXPECT_EQ(done[i + 1], kLoadPending) << i;
    }
  }
  EXPECT_FALSE(queue_->busy());
  EXPECT_EQ(buffers[0], entry_bytes_of(kEntryA));
  EXPECT_EQ(buffers[kWaiting], Bytes(buffers[kWaiting].size(), 0));
}

TEST_F(LoadQueueTest, TruncatedEntryFinishesAsFailed) {
  Bytes buffer(3 * kSector, 0xEE);
  std::uint8_t done = 0;
  EXPECT_TRUE(queue_->push(kTruncated, buffer, &done, 0));
  EXPECT_EQ(done, kLoadFailed);
  EXPECT_NE(captured_log().find("[loader] read of entry 600"), std::string::npos);
  EXPECT_TRUE(warned("load-queue-read"));
  // The queue goes on with the next request.
  Bytes next(sectors_of(kEntryA) * kSector, 0);
  EXPECT_TRUE(queue_->push(kEntryA, next, &done, 0));
  EXPECT_EQ(done, kLoadDone);
}

TEST_F(LoadQueueTest, ClearForgetsTheWaitingRequests) {
  hold_reads();
  Bytes buffer(kSector, 0);
  std::uint8_t done = 0;
  ASSERT_TRUE(queue_->push(kEntryA, buffer, &done, 0));
  queue_->clear();
  EXPECT_FALSE(queue_->busy());
  queue_->update();
  EXPECT_EQ(done, kLoadPending);
  EXPECT_EQ(buffer, Bytes(kSector, 0));
}

// ---- Resident entries ----

TEST_F(LoadQueueTest, ResidentRequestReadsTheEntryAndARepeatKeepsLevelAndTag) {
  field_context().vm_byte = 7;
  ASSERT_EQ(resident_entry_request(kEntryC, 2, 5, 0), 1);
  EXPECT_EQ(field_context().vm_byte, 0);
  bool finished = false;
  std::uint32_t size = 99;
  ASSERT_NE(resident_entry(kEntryC, &finished, &size), nullptr);
  EXPECT_TRUE(finished);
  EXPECT_EQ(size, 0u);  // the whole entry
  const std::span<std::uint8_t> bytes = resident_entry_bytes(kEntryC);
  EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), entry_bytes_of(kEntryC));
  // A request for an entry already resident, at any level, changes nothing.
  EXPECT_EQ(resident_entry_request(kEntryC, 1, 9, 0), 1);
  EXPECT_EQ(resident_entries()[0].level, 2);
  EXPECT_EQ(resident_entries()[0].tag, 5);
  // A size reads that many bytes.
  ASSERT_EQ(resident_entry_request(kEntryB, 1, 0, 100), 1);
  EXPECT_EQ(resident_entry_bytes(kEntryB).size(), 100u);
  // Twelve slots: the thirteenth entry is refused.
  for (std::int32_t e = 0; e < kResidentSlots - 2; ++e) ASSERT_TRUE(resident_entry_place(700 + e, 3, Bytes{1}));
  EXPECT_EQ(resident_entry_request(kEntryA, 1, 0, 0), 0);
  EXPECT_EQ(resident_entry(kEntryA, nullptr, nullptr), nullptr);
}

TEST_F(LoadQueueTest, ResidentLevelsAndTagsSelectWhatIsFreedAndCounted) {
  // Slots in order: A level 1, B level 2 tag 7, C level 2 tag 2, D level 3, the music block placed at level 2
  // with tag -1 (not requested through the queue).
  const auto fill = [] {
    resident_entries_clear();
    ASSERT_EQ(resident_entry_request(kEntryA, 1, 0, 0), 1);
    ASSERT_EQ(resident_entry_request(kEntryB, 2, 7, 0), 1);
    ASSERT_EQ(resident_entry_request(kEntryC, 2, 2, 0), 1);
    ASSERT_EQ(resident_entry_request(kEntryD, 3, 0, 0), 1);
    ASSERT_TRUE(resident_entry_place(kMusic, 2, entry_bytes_of(kMusic)));
  };
  fill();
  EXPECT_EQ(resident_entries_ready_count(2), 3);
  EXPECT_EQ(resident_entries_ready_count(-1), 5);
  EXPECT_EQ(resident_level2_tag(), 7);  // the tag of the first level-2 slot, not its entry
  EXPECT_EQ(resident_music_entry(), kMusic);
  EXPECT_EQ(resident_entries()[4].tag, -1);
  EXPECT_EQ(resident_entry_tag_set(kEntryD, 9), 1);
  EXPECT_EQ(resident_entries()[3].tag, 9);
  EXPECT_EQ(resident_entry_tag_set(999, 9), 0);

  struct Case {
    const char* name;
    int (*act)();
    int result;
    std::vector<std::int32_t> left;
  };
  const Case cases[] = {
      {"free every level", [] { return resident_entries_free(-1); }, 5, {}},
      {"free level 2", [] { return resident_entries_free(2); }, 3, {kEntryA, kEntryD}},
      {"free level 1", [] { return resident_entries_free(1); }, 1, {kEntryB, kEntryC, kEntryD, kMusic}},
      {"levels compare as bytes", [] { return resident_entries_free(0x102); }, 3, {kEntryA, kEntryD}},
      // B (tag 7) and the music block (tag -1) go; only B had been requested.
      {"free the other tags", [] { return resident_entries_free_other_tags(2); }, 1, {kEntryA, kEntryC, kEntryD}},
      {"release one entry",
       [] {
         resident_entry_release(kEntryC);
         return 0;
       },
       0,
       {kEntryA, kEntryB, kEntryD, kMusic}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fill();
    EXPECT_EQ(c.act(), c.result);
    EXPECT_EQ(resident_ids(), c.left);
  }
  EXPECT_EQ(resident_music_entry(), kMusic);
  resident_entries_free(-1);
  EXPECT_EQ(resident_music_entry(), -1);
  EXPECT_EQ(resident_level2_tag(), -1);
}

TEST_F(LoadQueueTest, MapRulesKeepOnlyWhatTheNewMapUses) {
  struct Case {
    const char* name;
    std::int32_t map;
    std::vector<std::int32_t> held, left;
  };
  const Case cases[] = {
      {"field map 5 keeps its own entry", 5, {kMapEntry5, kMapEntryOther, kEntryA}, {kMapEntry5, kEntryA}},
      {"a world-map cell frees every slot", 5, {kMapEntry5, kWorldCell, kEntryA}, {}},
      {"a world map frees every slot for a field entry", 2, {kWorldCell, kMapEntry5}, {}},
      {"a world map keeps its cells", 2, {kWorldCell, kEntryA}, {kWorldCell, kEntryA}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resident_entries_clear();
    for (const std::int32_t e : c.held) ASSERT_EQ(resident_entry_request(e, 2, 0, 0), 1);
    resident_entries_free_for_map(c.map);
    EXPECT_EQ(resident_ids(), c.left);
  }
}

TEST_F(LoadQueueTest, SnapshotRestoresTheSlotsWhoseLevelChanged) {
  ASSERT_EQ(resident_entry_request(kEntryA, 1, 0, 0), 1);  // slot 0
  ASSERT_EQ(resident_entry_request(kEntryB, 2, 4, 0), 1);  // slot 1
  ASSERT_EQ(resident_entry_request(kEntryC, 2, 1, 0), 1);  // slot 2
  resident_entries_snapshot();
  EXPECT_TRUE(resident_snapshot_pending());
  EXPECT_EQ(resident_entry_request(kEntryD, 1, 0, 0), 0);  // refused while the menu has the slots
  // What the camp menu does with the slots: slot 2 takes another level-2 entry, slot 0 a level-3 one, slot 3
  // (free when the menu opened) a level-1 one.
  resident_entry_release(kEntryC);
  ASSERT_TRUE(resident_entry_place(kEntryE, 2, Bytes{1}));
  resident_entry_release(kEntryA);
  ASSERT_TRUE(resident_entry_place(kEntryD, 3, Bytes{2}));
  ASSERT_TRUE(resident_entry_place(kEntryF, 1, Bytes{3}));
  resident_entries_load();
  EXPECT_FALSE(resident_snapshot_pending());
  EXPECT_EQ(resident_ids(), (std::vector<std::int32_t>{kEntryA, kEntryB, kEntryE}));
  const std::span<std::uint8_t> a = resident_entry_bytes(kEntryA);
  EXPECT_EQ(Bytes(a.begin(), a.end()), entry_bytes_of(kEntryA));  // read again
  EXPECT_EQ(resident_entries()[0].level, 1);
  EXPECT_EQ(resident_entries()[1].tag, 4);
  EXPECT_EQ(resident_entry_request(kEntryD, 1, 0, 0), 1);
  resident_entries_load();  // nothing pending: nothing changes
  EXPECT_EQ(resident_ids(), (std::vector<std::int32_t>{kEntryA, kEntryB, kEntryE, kEntryD}));
}

TEST_F(LoadQueueTest, ResidentEntryWhoseReadFailsIsMarkedFailed) {
  ASSERT_EQ(resident_entry_request(kTruncated, 1, 0, 0), 1);
  ASSERT_EQ(resident_entry_request(kEntryA, 1, 0, 0), 1);
  bool finished = false;
  ASSERT_NE(resident_entry(kTruncated, &finished, nullptr), nullptr);
  EXPECT_TRUE(finished);  // a wait on it ends
  EXPECT_TRUE(resident_entry_failed(kTruncated));
  EXPECT_FALSE(resident_entry_failed(kEntryA));
  EXPECT_TRUE(resident_entry_bytes(kTruncated).empty());  // no zero bytes handed out as the entry
  EXPECT_EQ(resident_entries_ready_count(1), 1);
  EXPECT_EQ(resident_entries_failed_count(1), 1);
  EXPECT_EQ(resident_entries_failed_count(2), 0);
}

TEST_F(LoadQueueTest, ResidentRequestRefusedByAFullRingTakesNoSlot) {
  hold_reads();
  Bytes buffer(kSector, 0);
  std::vector<std::uint8_t> done(kLoadRequestSlots - 1, 0);
  for (std::uint8_t& d : done) ASSERT_TRUE(queue_->push(kEntryA, buffer, &d, 0));
  EXPECT_EQ(resident_entry_request(kEntryB, 1, 0, 0), 0);
  EXPECT_EQ(resident_entry(kEntryB, nullptr, nullptr), nullptr);
  EXPECT_TRUE(warned("load-queue-full"));
  queue_->clear();
}

TEST_F(LoadQueueTest, DroppingUnloadedSlotsVoidsTheirReads) {
  ASSERT_TRUE(resident_entry_place(kMusic, 2, entry_bytes_of(kMusic)));
  hold_reads();
  ASSERT_EQ(resident_entry_request(kEntryB, 1, 0, 0), 1);
  EXPECT_EQ(resident_entries()[1].ready, kLoadPending);
  resident_entries_drop_unloaded();
  EXPECT_EQ(resident_ids(), (std::vector<std::int32_t>{kMusic}));
  release_reads();
  queue_->update();
  EXPECT_FALSE(queue_->busy());
  EXPECT_EQ(resident_entries()[1].ready, kLoadPending);  // the voided read never landed in the freed slot
  EXPECT_TRUE(resident_entries()[1].data.empty());
}

// Freeing a resident slot withdraws only the slot's own queued read: another requester's read of the same
// entry stays queued and lands, so its done byte is set.
TEST_F(LoadQueueTest, FreeingASlotLeavesAnotherReadOfTheSameEntry) {
  hold_reads();
  Bytes own(sectors_of(kEntryB) * kSector, 0);
  std::uint8_t own_done = 0;
  ASSERT_TRUE(queue_->push(kEntryB, own, &own_done, 0));
  ASSERT_EQ(resident_entry_request(kEntryB, 2, 0, 0), 1);
  resident_entry_release(kEntryB);
  release_reads();
  queue_->update();
  queue_->update();
  EXPECT_FALSE(queue_->busy());
  EXPECT_EQ(own_done, kLoadDone);
  EXPECT_EQ(own, entry_bytes_of(kEntryB));
  EXPECT_EQ(resident_entries()[0].ready, kLoadPending);  // the slot's own read was withdrawn
}

TEST_F(LoadQueueTest, PreloadedEncounterIsDroppedOnlyWhenPrepared) {
  for (const std::uint8_t prepared : {0, 1}) {
    SCOPED_TRACE(static_cast<int>(prepared));
    resident_entries_clear();
    ASSERT_EQ(resident_entry_request(kEntryA, 1, 0, 0), 1);
    ASSERT_EQ(resident_entry_request(kEntryB, 2, 0, 0), 1);
    FieldContext& c = field_context();
    c.encounter_prepared = prepared;
    c.encounter_armed = 1;
    drop_preloaded_encounter();
    const std::vector<std::int32_t> left =
        prepared != 0 ? std::vector<std::int32_t>{kEntryB} : std::vector<std::int32_t>{kEntryA, kEntryB};
    EXPECT_EQ(resident_ids(), left);
    EXPECT_EQ(c.encounter_prepared, 0);
    EXPECT_EQ(c.encounter_armed, prepared ? 0 : 1);
  }
}

}  // namespace
}  // namespace kv::game::field
