// Tests of the sidecar's save and load hooks.
#include "game/ap/logic/sidecar_hooks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "disc/hash.h"
#include "game/ap/ap_hooks.h"
#include "game/ap/logic/logic_hooks.h"
#include "game/ap/logic/sidecar.h"
#include "game/ap/logic/sidecar_files.h"
#include "tests/support/ap/ap_fixture.h"
#include "tests/support/ap/seed_builder.h"
#include "tests/support/field/field_harness.h"
#include "tests/support/menu/save_block_builder.h"
#include "tests/support/temp_dir.h"

namespace kv::game::ap::logic {
namespace {

using kv::test::typical_location::kBoss;   // own key
using kv::test::typical_location::kChest;  // own item, a chest
using kv::test::typical_location::kGift;   // another player's item
using kv::test::typical_location::kShop;   // own Dren

/// A save block of 8,192 bytes whose length word says 7,048 used bytes.
std::vector<std::uint8_t> FilledBlock(std::uint8_t fill) {
  std::vector<std::uint8_t> b(8192, fill);
  b[538] = 7048 & 0xff;
  b[539] = 7048 >> 8;
  return b;
}

class SidecarHooks : public ::testing::Test {
 protected:
  void SetUp() override {
    st_ = &fx_.apply(kv::test::SeedBuilder(2).typical());
    card_ = (dir_ / "card.mcd").string();
    fx_.clear_log();
  }
  Json ReadDoc(int slot) {
    Json doc;
    EXPECT_TRUE(Json::parse(kv::test::read_text_file(sidecar_path(card_, slot)), doc, nullptr));
    return doc;
  }

  kv::test::ApFixture fx_;
  kv::test::TempDir dir_;
  ApState* st_ = nullptr;
  std::string card_;
};

TEST_F(SidecarHooks, SaveWritesTheSidecarWithHashes) {
  st_->progress.checked = {kChest};
  st_->progress.received_index = 3;
  PendingGift gift;
  gift.item.game_id = 4;
  gift.item.count = 2;
  gift.from = "Friend";
  st_->give_queue.push_back(gift);
  const auto block = FilledBlock(0x5a);
  save_sidecar(card_, 2, block, 8192);
  const std::string path = (dir_ / "card.slot03.ap.json").string();
  ASSERT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(fx_.ap_lines(), std::vector<std::string>{"saved " + path});
  const Json doc = ReadDoc(2);
  EXPECT_EQ(doc.get("format").as_string(), "apav2-save");
  EXPECT_EQ(doc.get("version").as_int(0), 3);
  EXPECT_EQ(doc.get("save_hash").as_string(), sha256_tag(block, 8192));
  EXPECT_EQ(doc.get("save_hash").as_string().size(), 71u);
  EXPECT_EQ(doc.get("save_hash").as_string().rfind("sha256:", 0), 0u);
  EXPECT_EQ(doc.get("pending_hash").as_string(), save_hash_with_json(block, 8192, doc.get("pending")));
  EXPECT_FALSE(doc.contains("bench_hash"));
  EXPECT_EQ(doc.get("pending").size(), 1u);
  // The state itself is not changed by a save: its hashes stay as they were.
  EXPECT_TRUE(st_->progress.save_hash.empty());
  // What was written passes the check before a load.
  EXPECT_TRUE(verify_save(card_, 2, block, 8192));
  auto edited = block;
  edited[7000] ^= 1;
  EXPECT_FALSE(verify_save(card_, 2, edited, 8192));
}

TEST_F(SidecarHooks, SaveDoesNothingWithoutSeedOrCard) {
  save_sidecar("", 0, FilledBlock(1), 8192);
  st_->active = false;
  save_sidecar(card_, 0, FilledBlock(1), 8192);
  EXPECT_FALSE(std::filesystem::exists(sidecar_path(card_, 0)));
  EXPECT_TRUE(fx_.ap_lines().empty());
}

TEST_F(SidecarHooks, FailedWriteKeepsTheOldSidecarAndShowsANotice) {
  save_sidecar(card_, 0, FilledBlock(1), 8192);
  const std::string path = sidecar_path(card_, 0);
  const std::string old = kv::test::read_text_file(path);
  std::filesystem::create_directory(path + ".tmp");
  fx_.clear_log();
  save_sidecar(card_, 0, FilledBlock(2), 8192);
  EXPECT_EQ(fx_.ap_lines(), std::vector<std::string>{"could not save the sidecar: cannot write " + path + ".tmp"});
  EXPECT_EQ(kv::test::read_text_file(path), old);
  ASSERT_EQ(st_->notices.size(), 1u);
  EXPECT_EQ(st_->notices.back(), kSidecarNotSavedNotice);
}

TEST_F(SidecarHooks, LoadRestoresMergesAndResends) {
  // The save: one check, two waiting records (one of another player's location, dropped) and one item record.
  SidecarState saved;
  saved.seed = st_->seed.seed;
  saved.slot_name = st_->seed.slot_name;
  saved.checked = {kChest};
  saved.received_index = 2;
  saved.characters = {4};
  PendingGift item;
  item.item.game_id = 9;
  item.from = "Friend";
  PendingGift own;
  own.location = kChest;
  own.found = true;
  PendingGift foreign;
  foreign.location = kGift;
  saved.pending = {item, own, foreign};
  ASSERT_TRUE(write_sidecar(sidecar_path(card_, 0), saved, nullptr));

  // This run checked two more locations since, and reached the goal.
  st_->progress.checked = {kBoss, kChest, kShop};
  st_->progress.goal = true;
  st_->progress.goal_won = {539};
  st_->give_queue.push_back(PendingGift{});
  fx_.attach();
  fx_.link_record().state = kv::ap_net::SlotConnected;
  st_->connected = true;

  load_sidecar(card_, 0);
  EXPECT_EQ(st_->progress.checked, (std::vector<std::int64_t>{kChest, kBoss, kShop}));
  EXPECT_EQ(st_->checked_set.size(), 3u);
  EXPECT_EQ(st_->progress.received_index, 2);
  EXPECT_EQ(st_->progress.characters, (std::vector<std::int32_t>{4}));
  EXPECT_TRUE(st_->progress.goal);
  EXPECT_EQ(st_->progress.goal_won, (std::vector<std::int32_t>{539}));
  ASSERT_EQ(st_->give_queue.size(), 4u);
  EXPECT_EQ(st_->give_queue[0].item.game_id, 9);
  EXPECT_EQ(st_->give_queue[1].location, kChest);
  EXPECT_EQ(st_->give_queue[1].item, find_location(kChest)->item);
  EXPECT_EQ(st_->give_queue[2].location, kBoss);
  EXPECT_TRUE(st_->give_queue[2].found);
  EXPECT_EQ(st_->give_queue[3].location, kShop);
  EXPECT_EQ(fx_.link_record().checks, (std::vector<std::int64_t>{kChest, kBoss, kShop}));
  EXPECT_EQ(fx_.link_record().goals, 1);
  EXPECT_TRUE(fx_.logged("the save's waiting item of location 7350002 is not this seed's own item: dropped"));
  EXPECT_TRUE(fx_.logged("loaded " + sidecar_path(card_, 0) +
                         ": 3 checks, received index 2, sent 3 checks and the goal, 2 items waiting from the save, "
                         "2 of checks it lacks"));
  EXPECT_TRUE(st_->goal_flags_pending);
}

TEST_F(SidecarHooks, LoadOfAnotherSlotRestoresButSendsNothing) {
  SidecarState saved;
  saved.seed = st_->seed.seed;
  saved.slot_name = "Someone";
  saved.checked = {kChest};
  const auto bench_record = std::vector<std::uint8_t>{3, 0};
  std::copy(bench_record.begin(), bench_record.end(), saved.bench.begin() + kPartyRecordBytes);
  saved.lent = {LentEntry{5, 8}};
  ASSERT_TRUE(write_sidecar(sidecar_path(card_, 0), saved, nullptr));
  fx_.attach();
  st_->connected = true;
  load_sidecar(card_, 0);
  EXPECT_TRUE(fx_.link_record().checks.empty());
  EXPECT_TRUE(fx_.logged(": 1 checks, received index 0, another seed's or slot's: not sent, bench: " +
                         character_name(3) + ", lent: " + character_name(5)));
  EXPECT_EQ(st_->progress.slot_name, "Someone");
}

TEST_F(SidecarHooks, LoadWithoutSidecarStartsFresh) {
  st_->progress.checked = {kChest};
  st_->progress.characters = {2};
  load_sidecar(card_, 4);
  EXPECT_TRUE(fx_.logged("loaded a save without Archipelago state (no sidecar " + sidecar_path(card_, 4) +
                         "); starting fresh"));
  EXPECT_TRUE(st_->progress.checked.empty());
  EXPECT_TRUE(st_->progress.characters.empty());
  EXPECT_TRUE(st_->progress.start_given);
  EXPECT_EQ(st_->progress.seed, st_->seed.seed);
}

TEST_F(SidecarHooks, EditedSaveIsRefusedAfterARealSave) {
  const auto block = FilledBlock(7);
  save_sidecar(card_, 0, block, 8192);
  auto edited = block;
  edited[10] = 8;
  EXPECT_FALSE(verify_save(card_, 0, edited, 8192));
  EXPECT_TRUE(fx_.logged("this save was changed outside the game (it differs from the one this seed saved)"));
}

// The save and load hooks as the save and load menus call them, on a card save block built from the field's own
// party records: the save ties the progress to the block by its hashes; a load brings that progress back, merged
// with the checks this run made since, and sends them again; the same save with a party record edited (its sums
// made right again) is refused before the load.
class SidecarHooksOnField : public ::testing::Test {
 protected:
  kv::test::FieldHarness field_;
  kv::test::ApFixture fx_;
  kv::test::TempDir dir_;
};

TEST_F(SidecarHooksOnField, SaveHookTiesTheFieldsSaveAndALoadRestoresIt) {
  ApState& st = fx_.apply(kv::test::SeedBuilder(2).typical());
  const std::string card = (dir_ / "card.mcd").string();
  // Taven in slot 0 at level 12; the save block takes the field's status and stats records.
  kv::test::clear_party_records();
  kv::test::FieldHarness::member_status().set_u16(0, 1);
  kv::test::FieldHarness::member_status().set_u16(40, 12);
  kv::test::SaveBlockBuilder save = kv::test::SeededSaveBlock(11);
  const auto take = [](std::vector<std::uint8_t>& into, const kv::game::field::BlockView& from) {
    ASSERT_GE(from.bytes.size(), into.size());
    std::copy_n(from.bytes.begin(), into.size(), into.begin());
  };
  take(save.status, kv::test::FieldHarness::member_status());
  take(save.stats, kv::test::FieldHarness::member_stats());
  const std::vector<std::uint8_t> block = save.build();
  const kv::test::SaveBlockContents read = kv::test::ReadSaveBlock(block);
  ASSERT_EQ(read.error, "");
  ASSERT_EQ(read.status[40], 12);

  st.progress.checked = {kChest};
  st.progress.received_index = 3;
  st.progress.characters = {4};
  PendingGift gift;
  gift.item.game_id = 4;
  gift.item.count = 2;
  gift.from = "Friend";
  st.give_queue.push_back(gift);
  kv::game::ap::save_sidecar(card, 3, block, 8192);

  const std::string path = (dir_ / "card.slot04.ap.json").string();
  ASSERT_TRUE(std::filesystem::exists(path));
  EXPECT_TRUE(fx_.logged("saved " + path));
  Json doc;
  ASSERT_TRUE(Json::parse(kv::test::read_text_file(path), doc, nullptr));
  EXPECT_EQ(doc.get("format").as_string(), "apav2-save");
  // The save's hash covers the block's stored bytes (its length word), as the block's own reader finds them.
  EXPECT_EQ(doc.get("save_hash").as_string(),
            "sha256:" + kv::disc::sha256_hex(std::span<const std::uint8_t>(block).first(read.stored_length)));
  EXPECT_EQ(doc.get("pending_hash").as_string().rfind("sha256:", 0), 0u);
  EXPECT_EQ(doc.get("pending_hash").as_string().size(), 71u);

  // The run goes on: the gift is given, the boss is beaten, and the game is loaded back.
  st.give_queue.clear();
  st.progress.checked = {kChest, kBoss};
  st.progress.received_index = 0;
  st.progress.characters.clear();
  fx_.attach();
  fx_.link_record().state = kv::ap_net::SlotConnected;
  st.connected = true;
  fx_.clear_log();
  ASSERT_TRUE(kv::game::ap::verify_save(card, 3, block, 8192));
  kv::game::ap::load_sidecar(card, 3);
  EXPECT_TRUE(fx_.logged("loaded " + path));
  EXPECT_EQ(st.progress.checked, (std::vector<std::int64_t>{kChest, kBoss}));
  EXPECT_EQ(st.progress.received_index, 3);
  EXPECT_EQ(st.progress.characters, (std::vector<std::int32_t>{4}));
  ASSERT_EQ(st.give_queue.size(), 2u);
  EXPECT_EQ(st.give_queue[0].item.game_id, 4);
  EXPECT_EQ(st.give_queue[0].from, "Friend");
  EXPECT_EQ(st.give_queue[1].location, kBoss);
  EXPECT_TRUE(st.give_queue[1].found);
  EXPECT_EQ(fx_.link_record().checks, (std::vector<std::int64_t>{kChest, kBoss}));

  // The same save with Taven at level 99, its sums made right: a valid block, but not the one this seed saved.
  save.status[40] = 99;
  const std::vector<std::uint8_t> edited = save.build();
  ASSERT_EQ(kv::test::ReadSaveBlock(edited).error, "");
  EXPECT_FALSE(kv::game::ap::verify_save(card, 3, edited, 8192));
  EXPECT_TRUE(fx_.logged("this save was changed outside the game (it differs from the one this seed saved)"));
  EXPECT_TRUE(kv::game::ap::verify_save(card, 3, block, 8192));
}

}  // namespace
}  // namespace kv::game::ap::logic
