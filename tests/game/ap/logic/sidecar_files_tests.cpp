// Tests of the sidecar files, their hashes and the check of a save before it is loaded.
#include "game/ap/logic/sidecar_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "game/ap/logic/logic_hooks.h"
#include "game/ap/logic/sidecar.h"
#include "tests/support/ap/ap_fixture.h"
#include "tests/support/ap/seed_builder.h"
#include "tests/support/temp_dir.h"

namespace kv::game::ap::logic {
namespace {

// SHA-256 of the empty input (FIPS 180-4 test value).
const std::string kEmptyTag = "sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
// SHA-256 of "abc".
const std::string kAbcHex = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

/// A save block of `size` bytes counting up from 1, with the length word at 538.
std::vector<std::uint8_t> Block(std::size_t size, std::uint16_t length) {
  std::vector<std::uint8_t> b(size);
  for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 1);
  if (size >= 540) {
    b[538] = static_cast<std::uint8_t>(length & 0xff);
    b[539] = static_cast<std::uint8_t>(length >> 8);
  }
  return b;
}

/// Sets KV_AP_ANY_SAVE for the test's life.
struct AnySave {
  explicit AnySave(const char* value) { setenv("KV_AP_ANY_SAVE", value, 1); }
  ~AnySave() { unsetenv("KV_AP_ANY_SAVE"); }
};

TEST(SidecarFiles, PathNames) {
  EXPECT_EQ(sidecar_path("card.mcd", 0), "card.slot01.ap.json");
  EXPECT_EQ(sidecar_path("saves/card", 9), "saves/card.slot10.ap.json");
  EXPECT_EQ(sidecar_path("my.cards/card.bin.mcd", 1), "my.cards/card.bin.slot02.ap.json");
  EXPECT_EQ(sidecar_path("saves/memcard1.mcd", 14), "saves/memcard1.slot15.ap.json");
}

TEST(SidecarFiles, GuardedBytesFollowTheLengthWord) {
  // Below 540 bytes, or a length word of 0: the digest of nothing.
  EXPECT_EQ(sha256_tag(Block(539, 0), 539), kEmptyTag);
  EXPECT_EQ(sha256_tag(Block(8192, 0), 8192), kEmptyTag);
  EXPECT_EQ(sha256_tag({}, 8192), kEmptyTag);
  // The byte count given by the caller is held to the bytes really there.
  EXPECT_EQ(guarded_save_bytes(Block(600, 3000), 8192).size(), 600u);
  EXPECT_EQ(guarded_save_bytes(Block(8192, 3000), 8192).size(), 3000u);
  EXPECT_EQ(guarded_save_bytes(Block(9000, 10000), 9000).size(), 8192u);
  EXPECT_EQ(guarded_save_bytes(Block(8192, 3000), -1).size(), 0u);
  // A byte beyond the used length changes nothing; one inside it changes the tag.
  auto block = Block(8192, 3000);
  const std::string tag = sha256_tag(block, 8192);
  block[3000] ^= 1;
  EXPECT_EQ(sha256_tag(block, 8192), tag);
  block[2999] ^= 1;
  EXPECT_NE(sha256_tag(block, 8192), tag);
  // The digest itself: "abc" after no guarded bytes.
  const std::vector<std::uint8_t> abc = {'a', 'b', 'c'};
  EXPECT_EQ(save_hash_with_bytes({}, 0, abc), "sha256:" + kAbcHex);
}

TEST(SidecarFiles, RecordHashCoversBenchAndLent) {
  const auto block = Block(8192, 1000);
  const std::vector<std::uint8_t> bench(kBenchBytes, 0);
  // An empty bench still hashes its 1,216 zero bytes after the save data.
  std::vector<std::uint8_t> expect(block.begin(), block.begin() + 1000);
  expect.insert(expect.end(), kBenchBytes, 0);
  EXPECT_EQ(save_record_hash(block, 8192, bench, {}), save_hash_with_bytes({}, 0, expect));
  const std::vector<LentEntry> lent = {LentEntry{0x104, 9}};
  expect.push_back(0x04);
  expect.push_back(9);
  EXPECT_EQ(save_record_hash(block, 8192, bench, lent), save_hash_with_bytes({}, 0, expect));
  const std::string text = Json::make_array().dump(1);
  EXPECT_EQ(save_hash_with_json(block, 8192, Json::make_array()),
            save_hash_with_bytes(block, 8192, std::vector<std::uint8_t>(text.begin(), text.end())));
}

TEST(SidecarFiles, WriteThenReadAndFileErrors) {
  kv::test::TempDir dir;
  const std::string path = (dir / "card.slot01.ap.json").string();
  SidecarState s;
  s.seed = "S";
  s.slot_name = "P";
  s.checked = {4, 5};
  std::string error;
  ASSERT_TRUE(write_sidecar(path, s, &error)) << error;
  EXPECT_EQ(kv::test::read_text_file(path), build_sidecar(s).dump(1));
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
  SidecarState back;
  ASSERT_TRUE(read_sidecar_file(path, back, &error)) << error;
  EXPECT_EQ(back.checked, s.checked);

  SidecarState untouched;
  untouched.seed = "kept";
  EXPECT_FALSE(read_sidecar_file((dir / "none.json").string(), untouched, &error));
  EXPECT_EQ(error, "no sidecar " + (dir / "none.json").string());
  kv::test::write_file(dir / "bad.json", std::string_view("{"));
  EXPECT_FALSE(read_sidecar_file((dir / "bad.json").string(), untouched, &error));
  EXPECT_EQ(error.rfind((dir / "bad.json").string() + ": line ", 0), 0u) << error;
  kv::test::write_file(dir / "other.json", std::string_view("{\"format\": \"x\"}"));
  EXPECT_FALSE(read_sidecar_file((dir / "other.json").string(), untouched, &error));
  EXPECT_EQ(error, (dir / "other.json").string() + ": not an apav2 save sidecar");
  EXPECT_EQ(untouched.seed, "kept");
}

TEST(SidecarFiles, FailedWriteLeavesTheOldSidecar) {
  kv::test::TempDir dir;
  const std::string path = (dir / "card.slot01.ap.json").string();
  SidecarState s;
  s.seed = "old";
  ASSERT_TRUE(write_sidecar(path, s, nullptr));
  const std::string old = kv::test::read_text_file(path);
  // A folder in the way of the temporary file: it cannot be created.
  std::filesystem::create_directory(path + ".tmp");
  s.seed = "new";
  std::string error;
  EXPECT_FALSE(write_sidecar(path, s, &error));
  EXPECT_EQ(error, "cannot write " + path + ".tmp");
  EXPECT_EQ(kv::test::read_text_file(path), old);
  // A folder in the way of the final name: the rename fails.
  std::filesystem::remove(path + ".tmp");
  const std::string blocked = (dir / "dir.slot01.ap.json").string();
  std::filesystem::create_directory(blocked);
  kv::test::write_file(std::filesystem::path(blocked) / "x", std::string_view("x"));
  EXPECT_FALSE(write_sidecar(blocked, s, &error));
  EXPECT_EQ(error.rfind("cannot replace " + blocked + ": ", 0), 0u) << error;
  EXPECT_GT(error.size(), ("cannot replace " + blocked + ": ").size());
  EXPECT_FALSE(std::filesystem::exists(blocked + ".tmp")) << "no half-made file is left beside the card";
}

/// A seed applied, a card file and one save written with its sidecar as the save hook would write it.
class VerifySave : public ::testing::Test {
 protected:
  void SetUp() override {
    st_ = &fx_.apply(kv::test::SeedBuilder(4).typical());
    card_ = (dir_ / "card.mcd").string();
    block_ = Block(8192, 7048);
    side_.seed = st_->seed.seed;
    side_.slot_name = st_->seed.slot_name;
    side_.save_hash = sha256_tag(block_, 8192);
    fx_.clear_log();
  }
  void Write() {
    ASSERT_TRUE(write_sidecar(sidecar_path(card_, 0), side_, nullptr));
    fx_.clear_log();
  }
  bool Verify() { return verify_save(card_, 0, block_, 8192); }
  std::string Refusal(const std::string& reason) { return "load refused, save 1 of " + card_ + ": " + reason; }

  kv::test::ApFixture fx_;
  kv::test::TempDir dir_;
  ApState* st_ = nullptr;
  std::string card_;
  std::vector<std::uint8_t> block_;
  SidecarState side_;
};

TEST_F(VerifySave, MatchingSaveLoadsAndNoSeedLoadsAnything) {
  Write();
  EXPECT_TRUE(Verify());
  EXPECT_TRUE(fx_.ap_lines().empty());
  st_->active = false;
  EXPECT_TRUE(verify_save((dir_ / "none.mcd").string(), 3, {}, 0));
  EXPECT_TRUE(fx_.ap_lines().empty());
}

TEST_F(VerifySave, RefusalsAndTheirReasons) {
  const std::string not_ours = "this save isn't from this Archipelago seed (";
  // No sidecar.
  EXPECT_FALSE(Verify());
  EXPECT_EQ(fx_.ap_lines(), std::vector<std::string>{Refusal(not_ours + "no Archipelago state beside it: no sidecar " +
                                                             sidecar_path(card_, 0) + ")")});
  fx_.clear_log();
  EXPECT_FALSE(verify_save("", 0, block_, 8192));
  EXPECT_EQ(fx_.ap_lines(), std::vector<std::string>{"load refused, save 1: " + not_ours +
                                                     "no Archipelago state beside it: no card file)"});
  // Another slot name: refused before any hash is looked at.
  side_.slot_name = "Other";
  side_.save_hash.clear();
  Write();
  EXPECT_FALSE(Verify());
  EXPECT_EQ(fx_.ap_lines(), std::vector<std::string>{Refusal(not_ours + "its state is for seed " + side_.seed +
                                                             ", slot Other)")});
  // Another seed with this slot name: refused the same way, naming the sidecar's seed.
  side_.slot_name = st_->seed.slot_name;
  const std::string own_seed = side_.seed;
  side_.seed = "99999999";
  Write();
  EXPECT_FALSE(Verify());
  EXPECT_EQ(fx_.ap_lines(), std::vector<std::string>{Refusal(not_ours + "its state is for seed 99999999, slot " +
                                                             side_.slot_name + ")")});
  // No save hash.
  side_.seed = own_seed;
  Write();
  EXPECT_FALSE(Verify());
  EXPECT_TRUE(fx_.logged("(its Archipelago state holds no hash of it)"));
  // An edited save.
  side_.save_hash = sha256_tag(block_, 8192);
  Write();
  block_[100] ^= 0xff;
  EXPECT_FALSE(Verify());
  EXPECT_EQ(fx_.ap_lines(),
            std::vector<std::string>{Refusal("this save was changed outside the game (it differs from the one this "
                                             "seed saved)")});
  EXPECT_FALSE(verify_save(card_, 0, {}, 8192));
}

TEST_F(VerifySave, AnySaveLetsExactlyOneThrough) {
  const std::string reason = "this save isn't from this Archipelago seed (no Archipelago state beside it: no sidecar " +
                             sidecar_path(card_, 0) + ")";
  {
    AnySave env("1");
    EXPECT_TRUE(Verify());
    EXPECT_EQ(fx_.ap_lines(), std::vector<std::string>{"save 1: " + reason + "; loaded anyway (KV_AP_ANY_SAVE=1)"});
  }
  for (const char* value : {"yes", "true", "01"}) {
    AnySave env(value);
    EXPECT_FALSE(Verify()) << value;
  }
}

TEST_F(VerifySave, PendingKaelorAndBenchHashes) {
  PendingGift gift;
  gift.item.game_id = 3;
  gift.item.count = 2;
  side_.pending = {gift};
  side_.pending_hash = save_hash_with_json(block_, 8192, pending_to_json(std::span<const PendingGift>(side_.pending)));
  Write();
  EXPECT_TRUE(Verify());
  // Re-indenting the file changes no hash.
  const std::string path = sidecar_path(card_, 0);
  Json doc;
  ASSERT_TRUE(Json::parse(kv::test::read_text_file(path), doc, nullptr));
  kv::test::write_file(path, doc.dump(0));
  EXPECT_TRUE(Verify());
  // A changed count is refused.
  std::string text = kv::test::read_text_file(path);
  const auto at = text.find("\"count\":2");
  ASSERT_NE(at, std::string::npos) << text;
  text.replace(at, 9, "\"count\":3");
  kv::test::write_file(path, text);
  EXPECT_FALSE(Verify());
  EXPECT_TRUE(fx_.logged("(its waiting items differ from the ones this seed saved)"));
  // "pending" deleted while "pending_hash" stays: refused; both deleted: loads.
  doc.set("pending", Json());
  Json without = Json::make_object();
  for (const auto& [k, v] : doc.members()) {
    if (k != "pending") without.set(k, v);
  }
  kv::test::write_file(path, without.dump(1));
  EXPECT_FALSE(Verify());
  Json neither = Json::make_object();
  for (const auto& [k, v] : without.members()) {
    if (k != "pending_hash") neither.set(k, v);
  }
  kv::test::write_file(path, neither.dump(1));
  EXPECT_TRUE(Verify());

  // Kaelor held for the tournament with a hash of another save.
  side_.pending.clear();
  side_.pending_hash.clear();
  side_.tournament_kaelor = std::vector<std::uint8_t>(0x60, 0);
  side_.tournament_kaelor[0] = 5;
  side_.tournament_kaelor_hash = save_hash_with_bytes({}, 0, side_.tournament_kaelor);
  Write();
  EXPECT_FALSE(Verify());
  EXPECT_TRUE(fx_.logged("(its Kaelor held for the tournament differs from the one this seed saved)"));

  // A lent member without a matching bench hash.
  side_.tournament_kaelor.clear();
  side_.tournament_kaelor_hash.clear();
  side_.lent = {LentEntry{2, 8}};
  side_.bench_hash = save_record_hash(block_, 8192, side_.bench, {});
  Write();
  EXPECT_FALSE(Verify());
  EXPECT_TRUE(fx_.logged("(its bench differs from the one this seed saved)"));
  side_.bench_hash = save_record_hash(block_, 8192, side_.bench, side_.lent);
  Write();
  EXPECT_TRUE(Verify());
}

}  // namespace
}  // namespace kv::game::ap::logic
