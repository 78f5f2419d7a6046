// Tests of each seed's own memory card: its path, the sidecar scan and rewrite, and carrying the seed's saves.
#include "game/ap/seed_card.h"

#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "psyq/memory_card_image.h"
#include "runtime/base/text_convert.h"
#include "tests/support/card_builder.h"
#include "tests/support/temp_dir.h"

namespace kv::game::ap {
namespace {

using kv::test::CardFileSpec;
using kv::test::TempDir;

// Save blocks with a recognisable pattern; the used length at offset 538.
std::vector<std::uint8_t> save_block(int number, std::uint16_t used = 600) {
  std::vector<std::uint8_t> block(8192);
  // The number shifts every byte of the pattern, so two saves differ throughout: byte 1 is 8 for
  // save 1 and 10 for save 3.
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>((i * 7 + number) & 0xff);
  // The length is stored low byte first and must be written after the pattern, which would
  // otherwise overwrite it. For 600 (0x258) the bytes are 0x58 and 0x02.
  block[538] = static_cast<std::uint8_t>(used & 0xff);
  block[539] = static_cast<std::uint8_t>(used >> 8);
  return block;
}

// SHA-256 of the first 600 bytes of save_block(1), (3), (4), worked out apart from the code under test.
const std::string kHash1 = "sha256:ded7ea5f7b99c0f2b6fd05ed7413f93b1df92586f7c819ccb0499837b1bfc4d5";
const std::string kHash3 = "sha256:1dc0d3fbc45f3be23030a0b29c8e71862535cba13012df64b352329c04e24b18";
const std::string kHash4 = "sha256:cab94aa1e453b3bb6638eb46bacad14d99d1ea08c583c1505b57a891c9e947ea";

// The name is the product code, "AV2-A" and two digits: "BASXUS-10101" with 3 gives
// "BASXUS-10101AV2-A03". The buffer holds two digits and the terminator, so numbers must stay
// within 0 to 99. The same number selects the block's pattern.
CardFileSpec save_file(const std::string& code, int number) {
  char digits[3];
  std::snprintf(digits, sizeof digits, "%02d", number);
  return CardFileSpec{code + "AV2-A" + digits, 1, save_block(number)};
}

// The rest goes in directly after the slot name, so it has to bring its own leading comma. Line
// breaks and spaces matter, because rewritten sidecars are compared as exact text.
std::string sidecar(const std::string& seed, const std::string& slot, const std::string& rest = "") {
  return "{\n \"format\": \"apav2-save\",\n \"seed\": \"" + seed + "\",\n \"slot_name\": \"" + slot + "\"" + rest +
         "\n}\n";
}

// A failed load is recorded without ending the test, so the caller's comparison of the names still
// runs and reports.
std::vector<std::string> card_files(const std::filesystem::path& path) {
  const auto card = make_seed_card_image();
  EXPECT_TRUE(card->load(path));
  return card->file_names();
}

TEST(SeedCard, PathCleansSeedAndSlotNames) {
  // The slash and the colon become underscores and the final dot of "A:B." is dropped; the cleaned
  // names are then joined with another underscore.
  EXPECT_EQ(seed_memcard_path("123/456", "A:B.", "/cards"), std::filesystem::path("/cards/123_456_A_B/memcard1.mcd"));
  // An empty slot name becomes "_", so the folder is "S", the joining underscore and that one.
  EXPECT_EQ(seed_memcard_path("S", "", "/cards"), std::filesystem::path("/cards/S__/memcard1.mcd"));
  // Each forbidden or control character turns into one underscore, while dots and spaces at the
  // end are cut off: "i. . " leaves "i". A name with nothing left becomes "_", so a folder name is
  // never empty.
  EXPECT_EQ(clean_card_folder_name("a<b>c|d?e*f\"g\\h\x01i. . "), "a_b_c_d_e_f_g_h_i");
  EXPECT_EQ(clean_card_folder_name("..."), "_");
  // Bytes outside ASCII pass unchanged, which keeps UTF-8 names readable.
  EXPECT_EQ(clean_card_folder_name("caf\xC3\xA9"), "caf\xC3\xA9");
  // The card's extension is replaced by the suffix, or the suffix is appended when there is none,
  // and the save number is padded to two digits.
  EXPECT_EQ(seed_card_sidecar_path("/c/memcard1.mcd", 3), std::filesystem::path("/c/memcard1.slot03.ap.json"));
  EXPECT_EQ(seed_card_sidecar_path("/c/card", 12), std::filesystem::path("/c/card.slot12.ap.json"));
}

TEST(SeedCard, MemberScan) {
  struct Case {
    std::string text;
    bool found;
    std::string value;
  };
  const Case cases[] = {
      {R"({"seed": "abc"})", true, "abc"},
      {R"({"x": "seed", "seed" : "abc"})", true, "abc"},
      {"{\"seed\"\n:\t\"a\\\"b\\\\c\\/d\\n\\t\"}", true, "a\"b\\c/d\n\t"},
      {R"({"seed": "\u00e9\ud83d\ude00\ud83dx"})", true, "\xC3\xA9\xF0\x9F\x98\x80\xED\xA0\xBDx"},
      {R"({"seed": 12345})", false, ""},
      {R"({"seed": "abc)", false, ""},
      {R"({"seed": "abc\)", false, ""},
      {R"({"seed": "\u12"})", false, ""},
      {R"({"seed": "\u12zz"})", false, ""},
      {R"({"slot_name": "P1"})", false, ""},
  };
  for (const Case& c : cases) {
    // A failed scan must leave the caller's value alone, even when it breaks off in the middle of
    // the string.
    std::string value = "old";
    EXPECT_EQ(sidecar_string_member(c.text, "seed", value), c.found) << c.text;
    EXPECT_EQ(value, c.found ? c.value : "old") << c.text;
  }
}

TEST(SeedCard, SidecarRewrite) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // A version below 2 is raised to 2 and a higher one stays; 10 shows that the whole number is
  // read, not its first digit. The first save_hash with a string value is replaced, passing over a
  // numeric one and a value spelled the same. Without one, the member goes in right after the
  // opening brace, followed by a comma unless the closing brace comes next. An empty result means
  // that the text cannot be used: it is unclosed or does not begin with an object.
  const Case cases[] = {
      {R"({"version": 1, "save_hash": "sha256:old"})", R"({"version": 2, "save_hash": "H"})"},
      {R"({"version": 3, "save_hash" : "x"})", R"({"version": 3, "save_hash" : "H"})"},
      {R"({"version": 0})", "{\n \"save_hash\": \"H\",\"version\": 2}"},
      {R"({"version": 10})", "{\n \"save_hash\": \"H\",\"version\": 10}"},
      {"  {}", "  {\n \"save_hash\": \"H\"}"},
      {"{  }", "{\n \"save_hash\": \"H\"  }"},
      {"{", "{\n \"save_hash\": \"H\","},
      {R"({"save_hash": 5, "a": "save_hash", "save_hash": ""})",
       R"({"save_hash": 5, "a": "save_hash", "save_hash": "H"})"},
      {R"({"save_hash": "unclosed)", ""},
      {R"([{"version": 1}])", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(rewrite_sidecar_text(c.text, "H"), c.expected) << c.text;
}

class SeedCardCopy : public ::testing::Test {
 protected:
  std::filesystem::path card(const std::string& name, const std::vector<CardFileSpec>& files) {
    const auto path = dir_ / name;
    kv::test::write_file(path, kv::test::BuildCardImage(files));
    return path;
  }
  // A sidecar is tied to its card by path and save number alone, so it can be written for a card
  // that lacks that save.
  void write_sidecar(const std::filesystem::path& card_path, int number, const std::string& text) {
    kv::test::write_file(seed_card_sidecar_path(card_path, number), text);
  }
  // This only names the place: neither the card nor its folder exists until a test or the copy
  // creates it.
  std::filesystem::path seed_card() const { return seed_memcard_path("S1", "P1", dir_ / "archipelago"); }

  TempDir dir_;
};

TEST_F(SeedCardCopy, CarriesOnlyThisSeedsSavesWithRewrittenSidecars) {
  // Besides the saves with sidecars, the card holds a file of another product and a save 00
  // without a sidecar; neither may be carried. Save 04 has a different product code from the
  // others and still counts.
  const auto player =
      card("player.mcd", {save_file("BASXUS-10101", 1), save_file("BASXUS-10101", 2),
                          CardFileSpec{"BASXUS-99999OTHER", 1, {1, 2, 3}}, save_file("BASXUS-10101", 0),
                          save_file("BASXUS-10101", 3), save_file("BESXES-20301", 4), save_file("BASXUS-10101", 5)});
  write_sidecar(player, 1, sidecar("S1", "P1", ",\n \"version\": 1,\n \"save_hash\": \"sha256:old\""));
  write_sidecar(player, 2, sidecar("S2", "P1"));                        // another seed
  write_sidecar(player, 3, sidecar("S1", "P1", ",\n \"version\": 3"));  // no save_hash yet
  write_sidecar(player, 4, "{\"seed\":\"S1\",\"slot_name\":\"P1\"}");
  write_sidecar(player, 5, sidecar("S1", "P2"));  // another slot
  write_sidecar(player, 9, sidecar("S1", "P1"));  // matched, but no save 09 on the card
  // The bytes are taken before the copy, so the comparison at the end also catches a change that
  // leaves the file names as they were.
  const std::vector<std::uint8_t> player_before = kv::test::read_file(player);

  std::string error;
  // Saves 01, 03 and 04 are counted. Number 09 matches by its sidecar but has no save, so it adds
  // nothing.
  EXPECT_EQ(copy_seed_saves(seed_card(), {player}, "S1", "P1", &error), 3) << error;
  EXPECT_EQ(card_files(seed_card()),
            (std::vector<std::string>{"BASXUS-10101AV2-A01", "BASXUS-10101AV2-A03", "BESXES-20301AV2-A04"}));
  // Version 1 becomes 2, and the old hash gives way to that of the save's used 600 bytes, not of
  // its whole 8192-byte block.
  EXPECT_EQ(kv::test::read_text_file(seed_card_sidecar_path(seed_card(), 1)),
            sidecar("S1", "P1", ",\n \"version\": 2,\n \"save_hash\": \"" + kHash1 + "\""));
  // The missing hash is put in front of the other members, and version 3 is not lowered.
  EXPECT_EQ(kv::test::read_text_file(seed_card_sidecar_path(seed_card(), 3)),
            "{\n \"save_hash\": \"" + kHash3 + "\",\n \"format\": \"apav2-save\",\n \"seed\": \"S1\",\n" +
                " \"slot_name\": \"P1\",\n \"version\": 3\n}\n");
  // Without a version none is added: apart from the inserted hash the compact text stays as it
  // was.
  EXPECT_EQ(kv::test::read_text_file(seed_card_sidecar_path(seed_card(), 4)),
            "{\n \"save_hash\": \"" + kHash4 + "\",\"seed\":\"S1\",\"slot_name\":\"P1\"}");
  EXPECT_FALSE(std::filesystem::exists(seed_card_sidecar_path(seed_card(), 9)));
  EXPECT_FALSE(std::filesystem::exists(seed_card().string() + ".tmp"));
  // The player's card is never written.
  EXPECT_EQ(kv::test::read_file(player), player_before);

  // Built once: a second call does nothing.
  EXPECT_EQ(copy_seed_saves(seed_card(), {player}, "S1", "P1", &error), 0);
}

TEST_F(SeedCardCopy, FirstCardWithAMatchingSaveIsUsed) {
  const auto card1 = card("card1.mcd", {save_file("BASXUS-10101", 1)});
  const auto card2 = card("card2.mcd", {save_file("BASXUS-10101", 3), save_file("BASXUS-10101", 4)});
  write_sidecar(card2, 3, sidecar("S1", "P1"));
  std::string error;
  // An empty path and a missing file are passed over without an error, and card 1 is too, as its
  // save has no sidecar. The result is 1 because save 04 on card 2 has none either.
  EXPECT_EQ(copy_seed_saves(seed_card(), {"", dir_ / "missing.mcd", card1, card2}, "S1", "P1", &error), 1) << error;
  EXPECT_EQ(card_files(seed_card()), (std::vector<std::string>{"BASXUS-10101AV2-A03"}));

  // With matches on both cards, only card 1's saves are carried.
  write_sidecar(card1, 1, sidecar("S2", "P1"));
  write_sidecar(card2, 4, sidecar("S2", "P1"));
  // The other seed has its own folder, so the card built above does not stop this copy.
  const auto other = seed_memcard_path("S2", "P1", dir_ / "archipelago");
  EXPECT_EQ(copy_seed_saves(other, {card1, card2}, "S2", "P1", &error), 1) << error;
  EXPECT_EQ(card_files(other), (std::vector<std::string>{"BASXUS-10101AV2-A01"}));
}

TEST_F(SeedCardCopy, NothingToCarry) {
  std::string error;
  EXPECT_EQ(copy_seed_saves(seed_card(), {}, "S1", "P1", &error), 0);
  // A card of another size (an image with a header) is skipped.
  std::vector<std::uint8_t> with_header(64, 0);
  const auto image = kv::test::BuildCardImage({save_file("BASXUS-10101", 1)});
  with_header.insert(with_header.end(), image.begin(), image.end());
  kv::test::write_file(dir_ / "header.gme", with_header);
  // The sidecar would match, so only the size of the image keeps this card out.
  write_sidecar(dir_ / "header.gme", 1, sidecar("S1", "P1"));
  // A matched number whose save is not on the card carries nothing.
  const auto empty = card("empty.mcd", {save_file("BASXUS-10101", 2)});
  write_sidecar(empty, 1, sidecar("S1", "P1"));
  EXPECT_EQ(copy_seed_saves(seed_card(), {dir_ / "header.gme", empty}, "S1", "P1", &error), 0);
  // With nothing to carry no card is created. An empty one would count as existing and stop later
  // calls from carrying a save.
  EXPECT_FALSE(std::filesystem::exists(seed_card()));
  EXPECT_FALSE(std::filesystem::exists(seed_card().string() + ".tmp"));
}

TEST_F(SeedCardCopy, ExistingSeedCardIsNeverRebuilt) {
  const auto player = card("player.mcd", {save_file("BASXUS-10101", 1)});
  write_sidecar(player, 1, sidecar("S1", "P1"));
  std::filesystem::create_directories(seed_card());  // a folder in its place
  std::string error;
  // Whatever stands at the path counts as the seed card, even a folder, and the call returns 0
  // instead of an error.
  EXPECT_EQ(copy_seed_saves(seed_card(), {player}, "S1", "P1", &error), 0);
  std::filesystem::remove(seed_card());
  kv::test::write_file(seed_card(), std::string_view(""));  // an empty file
  EXPECT_EQ(copy_seed_saves(seed_card(), {player}, "S1", "P1", &error), 0);
  // The size is still zero, so an empty file is not taken for a missing card and filled.
  EXPECT_EQ(std::filesystem::file_size(seed_card()), 0u);
}

TEST_F(SeedCardCopy, AFailedSidecarWriteBuildsNothingAndTheNextCallRetries) {
  const auto player = card("player.mcd", {save_file("BASXUS-10101", 1), save_file("BASXUS-10101", 2)});
  write_sidecar(player, 1, sidecar("S1", "P1"));
  write_sidecar(player, 2, sidecar("S1", "P1"));
  // Something in the way of save 02's sidecar on the seed card's side.
  const auto blocker = seed_card_sidecar_path(seed_card(), 2) / "blocker";
  // The sidecar's path is now a folder with something in it, which neither a write nor a plain
  // remove can replace.
  std::filesystem::create_directories(blocker);
  std::string error;
  // The leftover entry shows that the list is cleared even when the call fails.
  std::vector<std::string> without_sidecar{"stale"};
  EXPECT_EQ(copy_seed_saves(seed_card(), {player}, "S1", "P1", &error, &without_sidecar), -1);
  EXPECT_EQ(error.rfind("the sidecar of save 02 can't be written, so nothing was copied: ", 0), 0u) << error;
  EXPECT_TRUE(without_sidecar.empty());
  // No card in place, so the next start builds it again; nothing half-written is left beside it.
  EXPECT_FALSE(std::filesystem::exists(seed_card()));
  EXPECT_FALSE(std::filesystem::exists(seed_card().string() + ".tmp"));
  // Save 01 had nothing in its way, yet its sidecar must not remain: without the card it would
  // describe a save that is not there.
  EXPECT_FALSE(std::filesystem::exists(seed_card_sidecar_path(seed_card(), 1)));

  // The inner folder goes first, because std::filesystem::remove deletes a folder only when it is
  // empty.
  std::filesystem::remove(blocker);
  std::filesystem::remove(blocker.parent_path());
  EXPECT_EQ(copy_seed_saves(seed_card(), {player}, "S1", "P1", &error, &without_sidecar), 2) << error;
  EXPECT_TRUE(without_sidecar.empty());
  EXPECT_EQ(card_files(seed_card()), (std::vector<std::string>{"BASXUS-10101AV2-A01", "BASXUS-10101AV2-A02"}));
  EXPECT_TRUE(std::filesystem::is_regular_file(seed_card_sidecar_path(seed_card(), 1)));
  EXPECT_TRUE(std::filesystem::is_regular_file(seed_card_sidecar_path(seed_card(), 2)));
}

TEST_F(SeedCardCopy, SaveCarriedWithoutAUsableSidecarIsNamed) {
  const auto player = card("player.mcd", {save_file("BASXUS-10101", 1), save_file("BASXUS-10101", 3)});
  // Seed and slot can be read, so the save matches, but the unclosed save_hash makes the rewrite
  // return an empty text and no sidecar can be written.
  write_sidecar(player, 1, "{\"seed\": \"S1\", \"slot_name\": \"P1\", \"save_hash\": \"unclosed");
  write_sidecar(player, 3, sidecar("S1", "P1"));
  // A sidecar left beside the seed card's place by an earlier start does not belong to the copied save.
  kv::test::write_file(seed_card_sidecar_path(seed_card(), 1), sidecar("S1", "P1"));
  std::string error;
  std::vector<std::string> without_sidecar;
  // Both saves are carried; only save 03, whose sidecar was written, counts.
  EXPECT_EQ(copy_seed_saves(seed_card(), {player}, "S1", "P1", &error, &without_sidecar), 1) << error;
  EXPECT_EQ(without_sidecar, (std::vector<std::string>{"save 01 (its sidecar on your card is not usable)"}));
  EXPECT_EQ(card_files(seed_card()), (std::vector<std::string>{"BASXUS-10101AV2-A01", "BASXUS-10101AV2-A03"}));
  // The old sidecar is well formed and names the right seed and slot, yet it has to go: it would
  // otherwise be paired with the newly copied save.
  EXPECT_FALSE(std::filesystem::exists(seed_card_sidecar_path(seed_card(), 1)));
  EXPECT_TRUE(std::filesystem::is_regular_file(seed_card_sidecar_path(seed_card(), 3)));

  // A card whose only carried save has no usable sidecar counts none, yet is built and names the save.
  const auto lone = card("lone.mcd", {save_file("BASXUS-10101", 2)});
  write_sidecar(lone, 2, "{\"seed\": \"S2\", \"slot_name\": \"P1\", \"save_hash\": \"unclosed");
  const auto other = seed_memcard_path("S2", "P1", dir_ / "archipelago");
  // A result of 0 therefore does not prove that nothing was carried; the list tells the cases
  // apart. It still held save 01 from the call above, so it is also replaced here.
  EXPECT_EQ(copy_seed_saves(other, {lone}, "S2", "P1", &error, &without_sidecar), 0) << error;
  EXPECT_EQ(without_sidecar, (std::vector<std::string>{"save 02 (its sidecar on your card is not usable)"}));
  EXPECT_EQ(card_files(other), (std::vector<std::string>{"BASXUS-10101AV2-A02"}));
}

TEST_F(SeedCardCopy, FilesWithABrokenChainDoNotReachTheSeedCard) {
  // The files take blocks in this order: LOOP 1 and 2, the save 3, FAR 4 and 5. That is why the
  // links changed below are those of blocks 2 and 5.
  std::vector<std::uint8_t> bytes = kv::test::BuildCardImage(
      {CardFileSpec{"BASXUS-99999LOOP", 2, {}}, save_file("BASXUS-10101", 1), CardFileSpec{"BASXUS-99999FAR", 2, {}}});
  // Links count blocks from 0, so 0 leads back to block 1, and 40 lies beyond the card's 15
  // blocks.
  kv::test::SetCardLink(bytes, 2, 0);   // LOOP's chain goes back to its first block
  kv::test::SetCardLink(bytes, 5, 40);  // FAR's chain leaves the card from its last block
  const auto player = dir_ / "player.mcd";
  kv::test::write_file(player, bytes);
  write_sidecar(player, 1, sidecar("S1", "P1"));
  std::string error;
  EXPECT_EQ(copy_seed_saves(seed_card(), {player}, "S1", "P1", &error), 1) << error;
  // The card is read with the psyq functions directly, because its block usage has to be checked
  // as well as its file names.
  psyq::CardImage seed;
  ASSERT_TRUE(psyq::card_load(seed, seed_card(), false));
  ASSERT_EQ(psyq::card_list_directory(seed).size(), 1u);
  EXPECT_EQ(psyq::card_list_directory(seed)[0].name, "BASXUS-10101AV2-A01");
  // Only the save's block is in use; the other blocks are free for the seed's saves.
  EXPECT_EQ(psyq::card_count_free_blocks(seed), 14);
  EXPECT_EQ(kv::test::read_file(player), bytes);
}

TEST_F(SeedCardCopy, AFileThatCannotBeDeletedFromTheCopyBuildsNothing) {
  // The other product's file has to be on the card: with the save alone nothing would need
  // deleting from the copy, and the blocked path would not matter.
  const auto player = card("player.mcd", {CardFileSpec{"BASXUS-99999OTHER", 1, {}}, save_file("BASXUS-10101", 1)});
  write_sidecar(player, 1, sidecar("S1", "P1"));
  // A folder in the way of the copy's own temporary file: deleting from the copy cannot be saved.
  const auto blocker = seed_card().string() + ".tmp.tmp";
  std::filesystem::create_directories(blocker);
  std::string error;
  EXPECT_EQ(copy_seed_saves(seed_card(), {player}, "S1", "P1", &error), -1);
  // The message names the player's card, not the temporary copy, which is gone by the time it is
  // read.
  EXPECT_EQ(error, "can't delete BASXUS-99999OTHER from the seed card's copy of " + player.string()) << error;
  EXPECT_FALSE(std::filesystem::exists(seed_card()));
  EXPECT_FALSE(std::filesystem::exists(seed_card().string() + ".tmp"));
  EXPECT_FALSE(std::filesystem::exists(seed_card_sidecar_path(seed_card(), 1)));

  std::filesystem::remove(blocker);
  EXPECT_EQ(copy_seed_saves(seed_card(), {player}, "S1", "P1", &error), 1) << error;
  EXPECT_EQ(card_files(seed_card()), (std::vector<std::string>{"BASXUS-10101AV2-A01"}));
}

// The card access of the real card code, which puts a folder where the seed card goes as the copy is loaded: the
// copy can then not be moved into place.
class CardWithAFolderInTheWay : public SeedCardImage {
 public:
  explicit CardWithAFolderInTheWay(std::filesystem::path in_the_way) : in_the_way_(std::move(in_the_way)) {}
  // The folder must not appear earlier: standing there before the call, it would count as an
  // existing seed card and the result would be 0. The entry inside keeps it from being removed or
  // replaced like an empty folder.
  bool load(const std::filesystem::path& path) override {
    std::filesystem::create_directories(in_the_way_ / "a file of the folder");
    return real_->load(path);
  }
  [[nodiscard]] std::vector<std::string> file_names() const override { return real_->file_names(); }
  bool read_file(const std::string& name, std::span<std::uint8_t> out) const override {
    return real_->read_file(name, out);
  }
  bool delete_file(const std::string& name) override { return real_->delete_file(name); }

 private:
  std::filesystem::path in_the_way_;
  // The real card code does the actual work, so the copy fails only because of the folder and not
  // through a simulated card.
  std::unique_ptr<SeedCardImage> real_ = make_seed_card_image();
};

TEST_F(SeedCardCopy, ACopyThatCannotBeMovedIntoPlaceIsReportedWithTheCardsPath) {
  const auto player = card("player.mcd", {save_file("BASXUS-10101", 1)});
  write_sidecar(player, 1, sidecar("S1", "P1"));
  CardWithAFolderInTheWay image(seed_card());
  std::string error;
  // This form of the call takes the card access and the product codes as arguments, which lets the
  // test slip in its own image.
  EXPECT_EQ(copy_seed_saves(seed_card(), {player}, "S1", "P1", &error, image, seed_card_product_codes()), -1);
  EXPECT_EQ(error, "can't write " + seed_card().string());
  // Nothing is left beside the folder: neither the copy nor the sidecar written for it.
  EXPECT_FALSE(std::filesystem::exists(seed_card().string() + ".tmp"));
  EXPECT_FALSE(std::filesystem::exists(seed_card_sidecar_path(seed_card(), 1)));
}

}  // namespace
}  // namespace kv::game::ap
