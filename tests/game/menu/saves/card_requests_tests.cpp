// Tests of the card requests (read, format, write check, selectable cards) on card slot records, the loaded
// settings and last-used entries, the camp menu's name hook, and the title's direct load of a save from a card
// image through the real card manager.
#include "game/menu/saves/card_requests.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "disc/release.h"
#include "game/field/core/field_context.h"
#include "game/field/party/inventory.h"
#include "game/menu/framework/menu_context.h"
#include "game/menu/framework/text_sprites.h"
#include "game/menu/saves/save_block.h"
#include "game/title/memcard_manager.h"
#include "psyq/memory_card_device.h"
#include "psyq/sound_driver.h"
#include "runtime/base/bytes.h"
#include "runtime/host/controller.h"
#include "runtime/host/game_context.h"
#include "tests/support/card_builder.h"
#include "tests/support/field/field_harness.h"
#include "tests/support/menu/menu_builder.h"
#include "tests/support/menu/menu_harness.h"
#include "tests/support/menu/save_block_builder.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace kv::game::menu {
namespace {

using Bytes = std::vector<std::uint8_t>;
using title::MemcardChannel;
using title::MemcardManager;

using runtime::store_u16le;
using runtime::store_u32le;

// A ready, idle card slot whose rows 0-4 hold saves 1-5 (stored length 1000 each) and whose other rows are free.
MemcardChannel& ready_slot(MemcardManager& cards, int c) {
  // The reference points into `cards`, so a test can keep adjusting the slot after the set-up, but
  // the manager has to outlive it.
  MemcardChannel& ch = cards.channels[static_cast<std::size_t>(c)];
  ch.status = title::kCardStatusReady;
  ch.step = title::kCardStepIdle;
  for (int p = 0; p < 15; ++p) {
    // The sign tells a saved row from a free one, and the magnitude is the row plus one: row 2
    // holds 3, row 7 holds -8. Adding one keeps row 0 from being a zero without a sign.
    ch.save_list[static_cast<std::size_t>(p)] = static_cast<std::int16_t>(p < 5 ? p + 1 : -(p + 1));
    // Free rows get a good length too, so when row 7 is refused the cause is its list entry and
    // not a bad length.
    store_u16le(ch.headers[static_cast<std::size_t>(p)], 26, 1000);
  }
  return ch;
}

// Each refusal case spoils one condition of an otherwise acceptable read, so a failure points at
// the check that was lost. The answer is the byte count of the posted read, or -1. Lengths 8192
// and 8193 stand on either side of the block size, and 0x8000 is a length that turns negative when
// read as a signed 16-bit value.
TEST(CardRequests, ReadIsPostedOnlyForAnIdleSavedRowWithAStoredLengthInsideTheBlock) {
  struct Case {
    const char* name;
    void (*set_up)(MemcardChannel& ch);
    int file_slot;
    std::size_t buffer;
    int expected;
  };
  const Case cases[] = {
      {"saved row", [](MemcardChannel&) {}, 2, 8192, 1000},
      {"whole block", [](MemcardChannel& ch) { store_u16le(ch.headers[2], 26, 8192); }, 2, 8192, 8192},
      {"stored length past the block", [](MemcardChannel& ch) { store_u16le(ch.headers[2], 26, 8193); }, 2, 8192, -1},
      {"negative stored length", [](MemcardChannel& ch) { store_u16le(ch.headers[2], 26, 0x8000); }, 2, 8192, -1},
      {"free row", [](MemcardChannel&) {}, 7, 8192, -1},
      {"row out of range", [](MemcardChannel&) {}, 15, 8192, -1},
      {"re-reading the directory", [](MemcardChannel& ch) { ch.step = 12; }, 2, 8192, -1},
      {"a request in progress", [](MemcardChannel& ch) { ch.flags |= title::kCardRequest; }, 2, 8192, -1},
      {"buffer smaller than a block", [](MemcardChannel&) {}, 2, 4096, -1},
  };
  for (const Case& c : cases) {
    // A new manager for each case keeps the request flag of a posted read from refusing the next
    // one.
    MemcardManager cards;
    MemcardChannel& ch = ready_slot(cards, 1);
    c.set_up(ch);
    // Taken after `set_up`, because some cases change the step or flags themselves; the comparison
    // then shows just what the request did.
    const std::uint16_t flags_before = ch.flags;
    const std::uint16_t step_before = ch.step;
    Bytes buffer(c.buffer, 0);
    EXPECT_EQ(card_read_request(cards, 1, buffer, c.file_slot), c.expected) << c.name;
    if (c.expected >= 0) {
      EXPECT_NE(ch.flags & title::kCardRequest, 0) << c.name;
      EXPECT_EQ(ch.step, title::kCardStepRead) << c.name;
      EXPECT_EQ(ch.position, c.file_slot) << c.name;
      EXPECT_EQ(ch.byte_count, c.expected) << c.name;
      EXPECT_EQ(ch.file_position, 0) << c.name;
      // The slot refers to the caller's own storage and not to a copy, so the buffer must stay
      // alive and must not be resized until the transfer is over.
      EXPECT_EQ(ch.transfer.data(), buffer.data()) << c.name;
    } else {
      // A refused request must leave the slot untouched, or a transfer already under way would
      // lose its place.
      EXPECT_EQ(ch.flags, flags_before) << c.name;
      EXPECT_EQ(ch.step, step_before) << c.name;
    }
  }
  // The buffer is a full block, so its size cannot be the reason for this refusal.
  MemcardManager cards;
  Bytes buffer(8192, 0);
  EXPECT_EQ(card_read_request(cards, 2, buffer, 0), -1) << "no third card slot";
}

TEST(CardRequests, FormatIsAskedOnlyOfAnUnformattedCard) {
  struct Case {
    std::int16_t status;
    int flag;
  };
  // The value returned is also the flag bit left in the slot: 0x2000 for the unformatted card,
  // 0x4000 for a ready or a missing one.
  for (const Case& c : {Case{title::kCardStatusUnformatted, 0x2000}, Case{title::kCardStatusReady, 0x4000},
                        Case{title::kCardStatusNoCard, 0x4000}}) {
    MemcardManager cards;
    cards.channels[0].status = c.status;
    EXPECT_EQ(card_format_request(cards, 0), c.flag) << c.status;
    // Masking with both format flags at once also proves that the other bit stayed clear.
    EXPECT_EQ(cards.channels[0].flags & (title::kCardFormatRequested | title::kCardFormatFailed), c.flag) << c.status;
  }
}

// The four answers are 1 for a match, 0 while the request is still running, -1 when the card is no
// longer ready and -2 for a mismatch. The caller has to tell 0 from the negative ones, since 0
// means asking again later.
TEST(CardRequests, WriteIsVerifiedAgainstTheReadBack) {
  struct Case {
    const char* name;
    std::int16_t status;
    bool pending;
    std::int32_t count;
    bool differ;
    int expected;
  };
  const Case cases[] = {
      {"equal", title::kCardStatusReady, false, 3000, false, 1},
      {"a byte differs", title::kCardStatusReady, false, 3000, true, -2},
      {"still pending", title::kCardStatusReady, true, 3000, false, 0},
      {"card gone", title::kCardStatusNoCard, false, 3000, false, -1},
      {"read-back count past the verify buffer", title::kCardStatusReady, false, 9000, false, -2},
  };
  for (const Case& c : cases) {
    MemcardManager cards;
    Bytes written(8192), verify(8192);
    // Both buffers start out equal with a varying pattern, so a difference comes only from the
    // flips below.
    for (std::size_t i = 0; i < written.size(); ++i) written[i] = verify[i] = static_cast<std::uint8_t>(i * 5);
    // Byte 2999 is the last one inside a count of 3000, so a comparison that stops one byte early
    // would miss it. Together with the flip at 3000 it pins the end of the compared range exactly.
    if (c.differ) verify[2999] ^= 1;
    verify[3000] ^= 1;  // past the read-back count: not compared
    MemcardChannel& ch = cards.channels[1];
    ch.status = c.status;
    ch.data = written;
    if (c.pending) ch.flags |= title::kCardRequest;
    cards.verify_buffer = verify;
    // The count of 9000 is larger than the 8192-byte buffers and must be answered with -2 instead
    // of being compared past their end.
    cards.write_count = c.count;
    EXPECT_EQ(card_write_verified(cards, 1), c.expected) << c.name;
  }
}

// For a ready card the steps tried sit on the edges of the accepted ones: 7 and 11 pass while 6
// and 12 fail, 20 passes between 19 and 21, and 22 and 33 pass while 34 fails. A pending page load
// refuses even step 20. An unformatted card passes with step 12 and a load pending, so neither
// holds it back.
TEST(CardRequests, CardIsSelectableWhenUnformattedOrReadyAndNotBusyWithItsDirectory) {
  struct Case {
    std::int16_t status;
    std::uint16_t step;
    bool page_load_pending;
    bool selectable;
  };
  const Case cases[] = {
      {title::kCardStatusUnformatted, 12, true, true}, {title::kCardStatusReady, 20, false, true},
      {title::kCardStatusReady, 7, false, true},       {title::kCardStatusReady, 11, false, true},
      {title::kCardStatusReady, 22, false, true},      {title::kCardStatusReady, 33, false, true},
      {title::kCardStatusReady, 12, false, false},     {title::kCardStatusReady, 19, false, false},
      {title::kCardStatusReady, 21, false, false},     {title::kCardStatusReady, 6, false, false},
      {title::kCardStatusReady, 34, false, false},     {title::kCardStatusReady, 20, true, false},
      {title::kCardStatusNoCard, 20, false, false},    {0, 20, false, false},
  };
  for (const Case& c : cases) {
    MemcardManager cards;
    cards.channels[0].status = c.status;
    cards.channels[0].step = c.step;
    EXPECT_EQ(card_selectable(cards, 0, c.page_load_pending), c.selectable)
        << c.status << " step " << c.step << " pending " << c.page_load_pending;
  }
}

TEST(CardRequests, NameHookReadsTheFieldStateNameTable) {
  kv::test::FieldHarness h;
  // The twelve names lie 20 bytes apart from offset 40 of the leader record. Marking the first
  // byte of each with its own letter shows which entry the hook picked.
  for (int n = 0; n < 12; ++n)
    h.leader().set_u8(40 + 20 * static_cast<std::size_t>(n), static_cast<std::uint8_t>('A' + n));
  for (const int n : {0, 5, 11}) {
    const auto name = camp_name_hook(n);
    ASSERT_EQ(name.size(), 20u) << n;
    EXPECT_EQ(name[0], 'A' + n) << n;
    // Comparing addresses proves that the hook returns a view of the live field state, not a copy.
    // For name 5 the offset is 544 + 40 + 100 = 684.
    EXPECT_EQ(name.data(), h.state().data() + 544 + 40 + 20 * n) << n;
  }
  EXPECT_TRUE(camp_name_hook(-1).empty());
  EXPECT_TRUE(camp_name_hook(12).empty());
  set_menu_name_hook(camp_name_hook);  // shaped as the text sprites' name hook
  // The first argument alone picks the entry here: 3 gives 3 * 20 = 60 bytes into the table.
  EXPECT_EQ(menu_name_hook()(3, 4, 0, nullptr).data(), h.state().data() + 544 + 40 + 60);
  // The hook is shared by the whole process, so it is taken out again before other tests run.
  set_menu_name_hook(nullptr);
}

// ---- Loading a save from the title ----

// A title disc with the game identity in the title program, a card image holding saves made by the fixture
// builder, and the real card manager over it.
class TitleLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    field_ = std::make_unique<kv::test::FieldHarness>();
    auto image = kv::test::MenuFileImage::LoadedProgram(0x8004E000u - kv::test::kMenuLoadAddress);
    // The load compares a save's identity with this one, which is why flipping one bit of it in a
    // save is enough to make that save foreign.
    image.put(kv::test::kSaveIdentityTitleAddress, kv::test::kFixtureSaveIdentity);
    disc_ = std::make_unique<kv::test::MenuTestDisc>(std::map<std::uint32_t, Bytes>{{1, image.entry(0)}});
    reset_cards();
  }
  void TearDown() override {
    // The manager goes first, before the card devices and paths it works over are reset.
    manager_.reset();
    reset_cards();
    disc_.reset();
    field_.reset();
    menu_context_reset();
  }
  void reset_cards() {
    // Devices and paths outlive a single test, so they are cleared both before and after each one.
    kv::psyq::card_devices_reset();
    title::memcard_paths_reset();
  }

  // A save of distinct blocks: header play minutes 90, vibration on, sound mode 2; every block seeded.
  static kv::test::SaveBlockBuilder save_of(std::uint8_t seed) {
    // The 90 play minutes come with the seeded block; just the two settings are set here.
    kv::test::SaveBlockBuilder save = kv::test::SeededSaveBlock(seed);
    save.header[68] = 2;
    save.header[70] = 1;
    return save;
  }

  // Writes card 0 with the files, makes the manager and runs it until card 0 is ready and idle.
  MemcardManager& start(const std::vector<kv::test::CardFileSpec>& files) {
    const auto path = dir_.path() / "card0.mcd";
    kv::test::write_file(path, kv::test::BuildCardImage(files));
    // The paths must be set before the manager is created. The second slot gets none, which gives
    // the failure test its missing card.
    title::memcard_set_paths(path.string().c_str(), nullptr);
    manager_ = title::memcard_manager_create();
    const MemcardChannel& ch = manager_->channels[0];
    // The bound makes a card that never becomes ready fail the test instead of hanging it.
    for (int i = 0; i < 2000 && !(ch.status == title::kCardStatusReady && ch.step == title::kCardStepIdle); ++i)
      manager_->run_requests();
    // An ASSERT cannot be used here because it needs a function that returns void.
    EXPECT_EQ(ch.status, title::kCardStatusReady);
    return *manager_;
  }

  static std::string code() { return std::string(disc::current_release().card_code); }

  static Bytes block_bytes(int id, std::size_t size) {
    const auto* block = static_cast<const std::uint8_t*>(kv::test::FieldHarness::store().find(id));
    // An absent block comes back empty, so a comparison fails cleanly instead of reading through a
    // null pointer.
    return block != nullptr ? Bytes(block, block + size) : Bytes{};
  }

  std::unique_ptr<kv::test::FieldHarness> field_;
  std::unique_ptr<kv::test::MenuTestDisc> disc_;
  title::MemcardManagerPtr manager_;
  // Built before SetUp and removed after TearDown, so the card file exists for as long as the
  // manager does.
  kv::test::TempDir dir_;
};

// A valid save loads into blocks 2, 3, 4, 6 and 14 with fresh check bytes; the last-used entries name this card
// only; the loaded settings apply; block 14 stays for the field.
TEST_F(TitleLoadTest, DirectLoadPutsTheSaveIntoTheLiveBlocksAndAppliesItsSettings) {
  const kv::test::SaveBlockBuilder save = save_of(3);
  MemcardManager& cards = start({save_of(90).card_file(code(), 1), save.card_file(code(), 3)});
  // The row follows the file number, not the order on the card: file 3 lands in row 2 although row
  // 1 is free.
  ASSERT_EQ(cards.channels[0].save_list[2], 3);
  auto* header = static_cast<std::uint8_t*>(kv::test::FieldHarness::store().find(kHandoffGameHeader));
  store_u32le({header, 672}, 412, 9);  // the other card's entry, cleared by the load

  ASSERT_EQ(menu_load_slot(&cards, 0, 2), 1);
  Bytes expected_header = save.header;
  store_u32le(expected_header, 408, 3);  // row 2 + 1
  const Bytes loaded_header = block_bytes(kHandoffGameHeader, 672);
  EXPECT_EQ(loaded_header, expected_header);
  EXPECT_EQ(block_bytes(kHandoffMemberStats, 1664).size(), 1664u);
  EXPECT_EQ(block_bytes(kHandoffFieldPosition, 1088), save.position) << "block 14 is kept for the field";
  Bytes game = block_bytes(kHandoffInventory, 3112);
  // The check bytes at 2084 to 3107 are drawn anew on loading, so they cannot equal the saved
  // ones. Each is validated against its entry first, then the range is zeroed on both sides so
  // that the rest can be compared byte for byte.
  for (int i = 0; i < 1024; ++i) ASSERT_TRUE(field::inventory_slot_valid(field::BlockView{game}, i)) << "entry " << i;
  std::fill_n(game.begin() + 2084, 1024, 0);
  Bytes expected_game = save.game_state;
  std::fill_n(expected_game.begin() + 2084, 1024, 0);
  EXPECT_EQ(game, expected_game);
  // The header keeps minutes and the running clock counts seconds, so 90 becomes 5400.
  EXPECT_EQ(play_seconds(), 90 * 60);
  EXPECT_EQ(pad_state().actuator[0], 1);
  EXPECT_EQ(game_context()->sound.output_mode_value, 2);
}

// Every failure answers 0 and leaves the live blocks as they were: a free row, a row out of range, a summary of
// another game, a stored length past the block, a block whose sum fails, no card.
TEST_F(TitleLoadTest, DirectLoadFailuresChangeNothing) {
  kv::test::SaveBlockBuilder foreign = save_of(5);
  foreign.identity[0] ^= 1;
  Bytes damaged = save_of(6).build();
  damaged[2000] ^= 0x40;  // in the packed state: the summary frame stays valid, the block sum fails
  Bytes over_long = save_of(7).build();
  // Byte 538 is offset 26 of the frame at 512, the stored length; 8200 is 8 more than a block
  // holds.
  store_u16le(over_long, 538, 8200);
  // Resealing has to follow the edit, so that the sums hold and the length is the one thing left
  // to refuse.
  kv::test::ResealSaveBlock(over_long);
  MemcardManager& cards = start({save_of(1).card_file(code(), 1),
                                 foreign.card_file(code(), 2),
                                 {kv::test::CardSaveName(code(), 3), 1, damaged},
                                 {kv::test::CardSaveName(code(), 4), 1, over_long}});
  // Copies of the live blocks from before the first attempt, against which each failure is
  // compared.
  const Bytes header = block_bytes(kHandoffGameHeader, 672);
  const Bytes status = block_bytes(kHandoffMemberStatus, 768);
  const Bytes game = block_bytes(kHandoffInventory, 3112);
  struct Case {
    const char* name;
    int card;
    int row;
  };
  for (const Case& c :
       {Case{"free row", 0, 9}, Case{"row out of range", 0, 15}, Case{"another game's save", 0, 1},
        Case{"damaged block", 0, 2}, Case{"stored length past the block", 0, 3}, Case{"no card", 1, 0}}) {
    EXPECT_EQ(menu_load_slot(&cards, c.card, c.row), 0) << c.name;
    EXPECT_EQ(block_bytes(kHandoffGameHeader, 672), header) << c.name;
    EXPECT_EQ(block_bytes(kHandoffMemberStatus, 768), status) << c.name;
    EXPECT_EQ(block_bytes(kHandoffInventory, 3112), game) << c.name;
    // Block 14 must not even be created by a failed load, since the field would take it for a
    // saved position.
    EXPECT_EQ(kv::test::FieldHarness::store().find(kHandoffFieldPosition), nullptr) << c.name;
  }
  // This has to come last, because a successful load replaces the blocks compared above. It also
  // shows that the failures did not leave the card or manager unusable.
  EXPECT_EQ(menu_load_slot(&cards, 0, 0), 1) << "the good save still loads";
  EXPECT_EQ(menu_load_slot(nullptr, 0, 0), 0);
}

}  // namespace
}  // namespace kv::game::menu
