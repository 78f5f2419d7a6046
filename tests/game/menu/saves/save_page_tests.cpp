// Tests of the save and load page: a save written through the page under a scripted pad and read back from the
// card file, saves in a row loaded back through load mode, a state too large for one block, a load of a builder's
// save, refused blocks in load mode, the format flow on a blank card and the progress weights.
#include "game/menu/saves/save_page.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "disc/release.h"
#include "game/field/core/field_context.h"
#include "game/field/party/inventory.h"
#include "game/menu/framework/cursor.h"
#include "game/menu/framework/menu_context.h"
#include "game/menu/framework/menu_session.h"
#include "game/menu/framework/window_list.h"
#include "game/menu/saves/card_requests.h"
#include "game/menu/saves/save_block.h"
#include "game/title/memcard_manager.h"
#include "psyq/memory_card_device.h"
#include "runtime/base/bytes.h"
#include "runtime/host/controller.h"
#include "runtime/host/game_context.h"
#include "tests/support/byte_writer.h"
#include "tests/support/card_builder.h"
#include "tests/support/menu/menu_builder.h"
#include "tests/support/menu/menu_harness.h"
#include "tests/support/menu/menu_test_fixtures.h"
#include "tests/support/menu/save_block_builder.h"
#include "tests/support/temp_dir.h"

namespace kv::game::menu {
namespace {

using Bytes = std::vector<std::uint8_t>;
using title::MemcardChannel;

using kv::test::menu_button::kConfirm;
using pad_button::kRight;
constexpr int kSaveFrameLimit = 1500;

using runtime::store_u16le;
using runtime::store_u32le;

using test::bytes::copy_of;

template <typename T>
T* focused_as() {
  return dynamic_cast<T*>(focused_widget());
}

// The save page run by the page machine in the title's menus, over a title disc with the game identity and the
// real card manager reading card images from files.
class SavePageTest : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override {
    harness_.reset();
    manager_.reset();
    reset();
  }
  static void reset() {
    kv::psyq::card_devices_reset();
    title::memcard_paths_reset();
    save_page_state_reset();
  }

  static std::string code() { return std::string(disc::current_release().card_code); }

  void open(const std::optional<Bytes>& card0, bool load_mode) {
    kv::test::MenuHarnessOptions options;
    options.text_mode = 0;
    options.menu_type = kMenuTypeSave;
    options.start_runtime = false;
    auto image = kv::test::MenuFileImage::LoadedProgram(0x8004E000u - kv::test::kMenuLoadAddress);
    image.put(kv::test::kSaveIdentityTitleAddress, kv::test::kFixtureSaveIdentity);
    options.disc = std::map<std::uint32_t, Bytes>{{1, image.entry(0)}};
    harness_ = std::make_unique<kv::test::MenuHarness>(options);
    std::string path;
    if (card0) {
      path = (dir_.path() / "card0.mcd").string();
      kv::test::write_file(path, *card0);
    }
    title::memcard_set_paths(card0 ? path.c_str() : nullptr, nullptr);
    manager_ = title::memcard_manager_create();
    harness_->session().load_mode = load_mode ? 1 : 0;
    kv::test::WriteMenuButtonMap();
    install_save_page();
    harness_->start_runtime(manager_.get());
  }

  // Runs page frames without input (closed dialogs finish closing and report to their openers).
  void settle(int frames = 12) {
    for (int frame = 0; frame < frames; ++frame) harness_->run_pages(1);
  }

  // Runs page frames, pressing `button` every other frame, until `done` holds; false when the menu ended or the
  // frame limit passed first.
  bool drive(const std::function<bool()>& done, std::uint16_t button = kConfirm) {
    for (int frame = 0; frame < kSaveFrameLimit; ++frame) {
      if (done()) return true;
      harness_->pad({static_cast<std::uint16_t>(frame % 2 == 0 ? button : 0)});
      if (harness_->run_pages(1)) return done();
    }
    return false;
  }

  const MemcardChannel& card() const { return manager_->channels[0]; }

  // The card file of save `number` as the device reads it.
  static Bytes card_file(int number) {
    Bytes bytes(kSaveBlockBytes);
    const std::int32_t fd = kv::psyq::card_dev_open(title::memcard_save_file_name(0, number), 0);
    if (fd < 0) return {};
    const std::int32_t got = kv::psyq::card_dev_read(fd, bytes, static_cast<std::int32_t>(bytes.size()));
    (void)kv::psyq::card_dev_close(fd);
    bytes.resize(static_cast<std::size_t>(std::max(got, 0)));
    return bytes;
  }

  // A save of seeded blocks: play minutes 90, no last-used entries.
  static kv::test::SaveBlockBuilder save_of(std::uint8_t seed) { return kv::test::SeededSaveBlock(seed); }

  kv::test::TempDir dir_;
  std::unique_ptr<kv::test::MenuHarness> harness_;
  title::MemcardManagerPtr manager_;
};

// Save mode on a card without saves: card 0, the first free row, "yes", the transfer. The card file reads back
// whole (magic, both sums, summary frame, packed state) with the "UU" marker the card write sets, and it holds the
// live blocks as they were saved; the row is redrawn as a save and the list stays open.
TEST_F(SavePageTest, ASaveThroughThePageWritesACardFileThatReadsBackAsTheLiveBlocks) {
  open(kv::test::BuildCardImage(), false);
  ASSERT_TRUE(drive([] { return focused_as<SaveList>() != nullptr; }));
  SaveList* list = focused_as<SaveList>();
  ASSERT_EQ(list->row_count, 15) << "an empty card lists its 15 free numbers";
  ASSERT_EQ(list->cursor_row, 0);
  const int number = -card().save_list[0];
  ASSERT_GT(number, 0);

  const SaveLiveBlocks live = save_live_blocks();
  Bytes header = copy_of(live.header);
  store_u32le(header, 36,
              1 + (header[36] | header[37] << 8 | header[38] << 16 | static_cast<std::uint32_t>(header[39]) << 24));
  ASSERT_TRUE(drive([] { return focused_as<CheckDialog>() != nullptr; }));
  ASSERT_TRUE(drive([] { return focused_as<ProgressDialog>() != nullptr; }));
  ASSERT_TRUE(drive([&] { return focused_as<SaveList>() == list; }, 0)) << "a save keeps the list open";
  settle();
  ASSERT_EQ(focused_as<SaveList>(), list);

  const Bytes file = card_file(number);
  ASSERT_EQ(file.size(), kSaveBlockBytes);
  const kv::test::SaveBlockContents back = kv::test::ReadSaveBlock(file);
  ASSERT_EQ(back.error, "");
  EXPECT_EQ(file[536], 0x55);
  EXPECT_EQ(file[537], 0x55);
  EXPECT_EQ(back.identity, kv::test::kFixtureSaveIdentity);
  EXPECT_EQ(back.serial, 1) << "the first save on a card without saves";
  EXPECT_EQ(back.header, header) << "the saved header holds the grown save counter";
  store_u32le(header, 408, 1);
  EXPECT_EQ(copy_of(live.header), header) << "after the save: the last-used entry of card 0 is row 0 + 1";
  EXPECT_EQ(back.status, copy_of(live.status));
  EXPECT_EQ(back.stats, copy_of(live.stats));
  EXPECT_EQ(back.position, copy_of(live.position));
  Bytes game = copy_of(live.game_state);
  std::fill_n(game.begin() + kv::test::kSaveCheckBytesAt, kv::test::kSaveCheckBytesCount, 0);
  EXPECT_EQ(back.game_state, game) << "the packed state carries zero check bytes";

  EXPECT_TRUE(save_summary_valid_at(*manager_, 0, 0)) << "the manager's copy of the new summary frame";
  EXPECT_EQ(list->not_loadable[0], 0) << "the redrawn row is a save";
  EXPECT_EQ(manager_->verify_buffer.size(), 0u) << "the transfer dialog took its verify buffer back";
}

// Load mode over a card with one builder's save: the list opens on the save, "yes" loads it, the page closes and
// the menu ends with the save loaded; the live blocks are the builder's (check bytes rebuilt), the last-used entry
// names the row.
TEST_F(SavePageTest, LoadModeLoadsTheChosenSaveAndEndsTheMenu) {
  const kv::test::SaveBlockBuilder save = save_of(11);
  open(kv::test::BuildCardImage({save.card_file(code(), 1)}), true);
  ASSERT_TRUE(drive([] { return focused_as<SaveList>() != nullptr; }));
  const int row = focused_as<SaveList>()->cursor_row;
  ASSERT_EQ(card().save_list[static_cast<std::size_t>(row)], 1) << "the list opens on the newest save";

  bool ended = false;
  for (int frame = 0; frame < kSaveFrameLimit && !ended; ++frame) {
    harness_->pad({static_cast<std::uint16_t>(frame % 2 == 0 ? kConfirm : 0)});
    ended = harness_->run_pages(1);
  }
  ASSERT_TRUE(ended) << "a load closes the page and the menu";
  EXPECT_EQ(harness_->session().save_loaded, 1);
  EXPECT_EQ(harness_->runtime().input_off, 1);

  const SaveLiveBlocks live = save_live_blocks();
  Bytes header = save.header;
  store_u32le(header, 408, static_cast<std::uint32_t>(row + 1));
  EXPECT_EQ(copy_of(live.header), header);
  EXPECT_EQ(copy_of(live.position), save.position);
  Bytes game = copy_of(live.game_state);
  std::fill_n(game.begin() + kv::test::kSaveCheckBytesAt, kv::test::kSaveCheckBytesCount, 0);
  Bytes expected_game = save.game_state;
  std::fill_n(expected_game.begin() + kv::test::kSaveCheckBytesAt, kv::test::kSaveCheckBytesCount, 0);
  EXPECT_EQ(game, expected_game);
}

// Load mode refuses a block whose sum fails and a block whose stored length runs past the block: the transfer
// fails, the failure notice of the load (list 13) is shown, the live blocks and the loaded flag stay as they were.
TEST_F(SavePageTest, LoadModeRefusesDamagedAndOverLongBlocksWithTheNotice) {
  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
  };
  const std::vector<Case> cases = {
      {"block sum", [](Bytes& b) { b[2000] ^= 0x40; }},  // the summary frame stays valid
      {"stored length",
       [](Bytes& b) {
         store_u16le(b, 538, 8200);
         kv::test::ResealSaveBlock(b);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes block = save_of(21).build();
    c.damage(block);
    open(kv::test::BuildCardImage({{kv::test::CardSaveName(code(), 1), 1, block}}), true);
    ASSERT_TRUE(drive([] { return focused_as<SaveList>() != nullptr; }));
    const Bytes header_before = copy_of(save_live_blocks().header);
    const Bytes status_before = copy_of(save_live_blocks().status);
    const Bytes game_before = copy_of(save_live_blocks().game_state);

    ASSERT_TRUE(drive([] { return focused_as<NoticeDialog>() != nullptr; }));
    const auto* flow = dynamic_cast<LoadFlow*>(focused_as<NoticeDialog>()->opener);
    ASSERT_NE(flow, nullptr) << "the notice belongs to the transfer flow";
    EXPECT_EQ(flow->state, 11) << "the failure notice";
    EXPECT_EQ(harness_->session().save_loaded, 0);
    EXPECT_EQ(copy_of(save_live_blocks().header), header_before);
    EXPECT_EQ(copy_of(save_live_blocks().status), status_before);
    EXPECT_EQ(copy_of(save_live_blocks().game_state), game_before);

    // Confirming the notice ends the flow; the list stays open.
    ASSERT_TRUE(drive([] { return focused_as<SaveList>() != nullptr; }));
    harness_.reset();
    manager_.reset();
    reset();
  }
}

// Save mode on a blank card: the format question starts on "no"; right and confirm say "yes"; the card is
// formatted, the done notice is confirmed and the list of the now empty card opens.
TEST_F(SavePageTest, FormatFlowFormatsABlankCardAndOpensItsList) {
  open(kv::test::BuildUnformattedCardImage(), false);
  ASSERT_TRUE(drive([] { return focused_as<CheckDialog>() != nullptr; }));
  CheckDialog* question = focused_as<CheckDialog>();
  EXPECT_EQ(question->choice, 1) << "the format question starts on no";
  ASSERT_TRUE(drive([&] { return question->choice == 0; }, kRight));
  ASSERT_TRUE(drive([] { return focused_as<FormatDialog>() != nullptr; }));
  ASSERT_TRUE(drive([] { return focused_as<NoticeDialog>() != nullptr; }, 0));
  EXPECT_EQ(card().status, title::kCardStatusReady);
  ASSERT_TRUE(drive([] { return focused_as<SaveList>() != nullptr; }));
  EXPECT_EQ(focused_as<SaveList>()->row_count, 15);
}

// In load mode a blank card is refused with a notice instead of the format question.
TEST_F(SavePageTest, LoadModeOnABlankCardShowsANoticeInsteadOfFormatting) {
  open(kv::test::BuildUnformattedCardImage(), true);
  ASSERT_TRUE(drive([] { return focused_as<NoticeDialog>() != nullptr; }));
  EXPECT_EQ(dynamic_cast<SaveMenu*>(focused_as<NoticeDialog>()->opener) != nullptr, true);
  EXPECT_EQ(card().status, title::kCardStatusUnformatted);
}

// Saves through the page in a row, then a load of the first one through load mode of the page on a fresh menu over
// the card file as it was written. Each save takes the serial above the highest listed one and grows the header's
// save counter by one. The load brings back every live block as it stood after the first save, apart from the
// bytes the load itself sets: the last-used entries (header bytes 408-415: the running session's two entries, the
// loaded card's entry = row + 1) and the 1,024 inventory check bytes (game state bytes 2084-3107, drawn afresh
// and valid for their entries).
TEST_F(SavePageTest, SavesInARowTakeRisingSerialsAndTheFirstLoadsBackThroughLoadMode) {
  open(kv::test::BuildCardImage(), false);
  ASSERT_TRUE(drive([] { return focused_as<SaveList>() != nullptr; }));
  SaveList* list = focused_as<SaveList>();
  ASSERT_EQ(list->cursor_row, 0);
  const int first_number = -card().save_list[0];
  const int second_number = -card().save_list[1];
  const auto save_counter = [] {
    const std::span<const std::uint8_t> h = save_live_blocks().header;
    return h[36] | h[37] << 8 | h[38] << 16 | static_cast<std::uint32_t>(h[39]) << 24;
  };
  const std::uint32_t counter = save_counter();

  // The save of the cursor row: "yes", the transfer, back on the list.
  const auto save_row = [&] {
    ASSERT_TRUE(drive([] { return focused_as<CheckDialog>() != nullptr; }));
    ASSERT_TRUE(drive([] { return focused_as<ProgressDialog>() != nullptr; }));
    ASSERT_TRUE(drive([&] { return focused_as<SaveList>() == list; }, 0));
    settle();
  };
  save_row();
  const SaveLiveBlocks live = save_live_blocks();
  struct Blocks {
    Bytes header, status, stats, game_state, position;
  };
  const Blocks first{copy_of(live.header), copy_of(live.status), copy_of(live.stats), copy_of(live.game_state),
                     copy_of(live.position)};
  EXPECT_EQ(save_counter(), counter + 1);

  // The second save, on row 1, from changed blocks.
  store_u32le(live.header, 16, 125);
  live.status[5] ^= 0x11;
  live.game_state[7] ^= 0x22;
  ASSERT_TRUE(drive([&] { return list->cursor_row == 1; }, static_cast<std::uint16_t>(kPadDown)));
  save_row();
  EXPECT_EQ(save_counter(), counter + 2);

  const kv::test::SaveBlockContents one = kv::test::ReadSaveBlock(card_file(first_number));
  const kv::test::SaveBlockContents two = kv::test::ReadSaveBlock(card_file(second_number));
  ASSERT_EQ(one.error, "");
  ASSERT_EQ(two.error, "");
  EXPECT_EQ(one.serial, 1);
  EXPECT_EQ(two.serial, 2) << "the redraw of the first save's row raised the highest serial";
  EXPECT_EQ(two.header[16], 125);
  EXPECT_EQ(two.status[5], first.status[5] ^ 0x11);

  // A fresh menu in load mode over the card file as written; the live blocks are scrambled first (the button map
  // kept) and given last-used entries of its own once the list is open; up to the first save, "yes".
  const Bytes card_image = kv::test::read_file(dir_.path() / "card0.mcd");
  harness_.reset();
  manager_.reset();
  reset();
  open(card_image, true);
  ASSERT_TRUE(drive([] { return focused_as<SaveList>() != nullptr; }));
  const SaveLiveBlocks now = save_live_blocks();
  for (std::size_t i = 16; i < now.header.size(); ++i) now.header[i] ^= 0x5A;
  for (auto block : {now.status, now.stats, now.game_state, now.position})
    for (std::uint8_t& b : block) b ^= 0x5A;
  store_u32le(now.header, 408, 1);
  store_u32le(now.header, 412, 7);
  ASSERT_EQ(focused_as<SaveList>()->cursor_row, 1) << "without a last-used entry the list opens on the newest save";
  ASSERT_TRUE(drive([] { return focused_as<SaveList>()->cursor_row == 0; }, static_cast<std::uint16_t>(kPadUp)));
  ASSERT_TRUE(drive([&] { return harness_->session().save_loaded != 0; }));

  Bytes header = first.header;
  store_u32le(header, 408, 1);  // row 0 + 1
  store_u32le(header, 412, 7);  // card 1's entry of the running session
  EXPECT_EQ(copy_of(now.header), header);
  EXPECT_EQ(copy_of(now.status), first.status);
  EXPECT_EQ(copy_of(now.stats), first.stats);
  EXPECT_EQ(copy_of(now.position), first.position);
  Bytes game = copy_of(now.game_state);
  Bytes expected_game = first.game_state;
  std::fill_n(game.begin() + kv::test::kSaveCheckBytesAt, kv::test::kSaveCheckBytesCount, 0);
  std::fill_n(expected_game.begin() + kv::test::kSaveCheckBytesAt, kv::test::kSaveCheckBytesCount, 0);
  EXPECT_EQ(game, expected_game);
  for (int i = 0; i < 1024; ++i)
    ASSERT_TRUE(field::inventory_slot_valid(field::BlockView{now.game_state}, i)) << "entry " << i;
}

// A game state whose packed form does not fit one block: the save is refused before anything is posted, the
// transfer fails into the save's failure notice (list 11 message 3), the card file and the card's rows stay as
// they were, the header keeps its save counter and last-used entries; confirming the notice returns to the list.
TEST_F(SavePageTest, AStateTooLargeForOneBlockShowsTheTransferFailedNoticeAndLeavesTheCard) {
  open(kv::test::BuildCardImage(), false);
  ASSERT_TRUE(drive([] { return focused_as<SaveList>() != nullptr; }));
  const std::string path = (dir_.path() / "card0.mcd").string();
  const Bytes card_before = kv::test::read_file(path);
  const auto rows_before = card().save_list;

  // Pairs of zeros between non-zero bytes pack 3 bytes into 4.
  const SaveLiveBlocks live = save_live_blocks();
  for (auto block : {live.status, live.stats, live.game_state, live.position})
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = i % 3 == 2 ? 1 : 0;
  const Bytes header_before = copy_of(live.header);

  ASSERT_TRUE(drive([] { return focused_as<CheckDialog>() != nullptr; }));
  ASSERT_TRUE(drive([] { return focused_as<NoticeDialog>() != nullptr; }));
  NoticeDialog* notice = focused_as<NoticeDialog>();
  const auto* flow = dynamic_cast<LoadFlow*>(notice->opener);
  ASSERT_NE(flow, nullptr) << "the notice belongs to the transfer flow";
  EXPECT_EQ(flow->state, 11) << "the failure notice";
  const MessageBox* message = nullptr;
  for (const WindowEntry& e : notice->children->entries())
    if (auto* m = dynamic_cast<const MessageBox*>(e.task)) message = m;
  ASSERT_NE(message, nullptr);
  ASSERT_NE(message->sprites, nullptr);
  EXPECT_EQ(message->sprites->list, 11) << "the save's notice list";

  EXPECT_EQ(card().flags & title::kCardRequest, 0) << "no write was posted";
  EXPECT_EQ(card().step, title::kCardStepIdle);
  EXPECT_EQ(card().save_list, rows_before);
  EXPECT_EQ(copy_of(live.header), header_before) << "save counter and last-used entries unchanged";

  ASSERT_TRUE(drive([] { return focused_as<SaveList>() != nullptr; }));
  settle();
  EXPECT_EQ(kv::test::read_file(path), card_before) << "the card file is untouched";
  EXPECT_EQ(focused_as<SaveList>()->not_loadable[0], 1) << "row 0 is still a free row";
  EXPECT_EQ(manager_->verify_buffer.size(), 0u) << "the transfer dialog took its verify buffer back";
}

// Saving on a row that holds a save asks whether to overwrite it, and that question starts on "no": confirming
// at once keeps the card as it was and comes back to the list; "yes" writes the live blocks over the save, under
// its own number.
TEST_F(SavePageTest, OverwritingASaveAsksFirstAndTheQuestionStartsOnNo) {
  const kv::test::SaveBlockBuilder old_save = save_of(31);
  open(kv::test::BuildCardImage({old_save.card_file(code(), 1)}), false);
  ASSERT_TRUE(drive([] { return focused_as<SaveList>() != nullptr; }));
  SaveList* list = focused_as<SaveList>();
  ASSERT_EQ(card().save_list[static_cast<std::size_t>(list->cursor_row)], 1) << "the list opens on the save";
  const std::string path = (dir_.path() / "card0.mcd").string();
  const Bytes card_before = kv::test::read_file(path);
  const Bytes file_before = card_file(1);

  // "Save here?" then the overwrite question, a second CheckDialog.
  ASSERT_TRUE(drive([] { return focused_as<CheckDialog>() != nullptr; }));
  CheckDialog* first = focused_as<CheckDialog>();
  ASSERT_TRUE(drive([&] { return focused_as<CheckDialog>() != nullptr && focused_as<CheckDialog>() != first; }));
  CheckDialog* overwrite = focused_as<CheckDialog>();
  EXPECT_EQ(overwrite->choice, 1) << "the overwrite question starts on no";
  ASSERT_TRUE(drive([&] { return focused_as<SaveList>() == list; }));
  settle();
  EXPECT_EQ(kv::test::read_file(path), card_before) << "no: the card is untouched";
  EXPECT_EQ(card_file(1), file_before);

  // Again, now with "yes".
  ASSERT_TRUE(drive([] { return focused_as<CheckDialog>() != nullptr; }));
  first = focused_as<CheckDialog>();
  ASSERT_TRUE(drive([&] { return focused_as<CheckDialog>() != nullptr && focused_as<CheckDialog>() != first; }));
  overwrite = focused_as<CheckDialog>();
  ASSERT_TRUE(drive([&] { return overwrite->choice == 0; }, kRight));
  ASSERT_TRUE(drive([] { return focused_as<ProgressDialog>() != nullptr; }));
  ASSERT_TRUE(drive([&] { return focused_as<SaveList>() == list; }, 0));
  settle();
  const kv::test::SaveBlockContents back = kv::test::ReadSaveBlock(card_file(1));
  ASSERT_EQ(back.error, "");
  EXPECT_EQ(back.status, copy_of(save_live_blocks().status));
  EXPECT_EQ(back.stats, copy_of(save_live_blocks().stats));
  EXPECT_NE(back.status, old_save.status);
}

// A save written onto a card that holds other saves leaves each of them byte for byte as it was.
TEST_F(SavePageTest, ASaveOnACardHoldingOthersLeavesThemAsTheyWere) {
  open(kv::test::BuildCardImage({save_of(41).card_file(code(), 1), save_of(42).card_file(code(), 2)}), false);
  ASSERT_TRUE(drive([] { return focused_as<SaveList>() != nullptr; }));
  SaveList* list = focused_as<SaveList>();
  const Bytes one = card_file(1);
  const Bytes two = card_file(2);
  ASSERT_EQ(one.size(), kSaveBlockBytes);
  ASSERT_EQ(two.size(), kSaveBlockBytes);
  int free_row = -1;
  for (int row = 0; row < list->row_count && free_row < 0; ++row) {
    if (card().save_list[static_cast<std::size_t>(row)] < 0) free_row = row;
  }
  ASSERT_GE(free_row, 0);
  const int number = -card().save_list[static_cast<std::size_t>(free_row)];
  ASSERT_TRUE(drive([&] { return list->cursor_row == free_row; }, static_cast<std::uint16_t>(kPadDown)));
  ASSERT_TRUE(drive([] { return focused_as<CheckDialog>() != nullptr; }));
  ASSERT_TRUE(drive([] { return focused_as<ProgressDialog>() != nullptr; }));
  ASSERT_TRUE(drive([&] { return focused_as<SaveList>() == list; }, 0));
  settle();
  const kv::test::SaveBlockContents saved = kv::test::ReadSaveBlock(card_file(number));
  ASSERT_EQ(saved.error, "");
  EXPECT_EQ(saved.status, copy_of(save_live_blocks().status));
  EXPECT_EQ(card_file(1), one);
  EXPECT_EQ(card_file(2), two);
}

// A card taken out while its list is open: the list shows the card-removed notice, and confirming it closes the
// list back to the card choice; nothing is written.
TEST_F(SavePageTest, RemovingTheCardWhileTheListIsOpenShowsTheNoticeAndClosesTheList) {
  open(kv::test::BuildCardImage({save_of(51).card_file(code(), 1)}), false);
  ASSERT_TRUE(drive([] { return focused_as<SaveList>() != nullptr; }));
  SaveList* list = focused_as<SaveList>();
  const std::string path = (dir_.path() / "card0.mcd").string();
  const Bytes card_before = kv::test::read_file(path);
  kv::psyq::card_slot_enable(0, false);
  ASSERT_TRUE(drive([] { return focused_as<NoticeDialog>() != nullptr; }, 0));
  EXPECT_EQ(focused_as<NoticeDialog>()->opener, list);
  EXPECT_EQ(list->card_removed, 1);
  ASSERT_TRUE(drive([] { return focused_as<SaveMenu>() != nullptr; }));
  settle();
  EXPECT_EQ(focused_as<SaveList>(), nullptr);
  EXPECT_EQ(kv::test::read_file(path), card_before);
}

// ---- Progress weights ----

TEST(SavePageProgress, WeightsSumUpToTheTerminatorWithTheTransferStep) {
  Bytes table(8);
  store_u16le(table, 0, 64);
  store_u16le(table, 2, 0xFFFF);
  store_u16le(table, 4, 64);
  const std::int32_t transfer = 3000 + 127;
  struct Case {
    int steps;
    std::int32_t sum;
  };
  for (const Case& c : {Case{0, 0}, Case{1, 64}, Case{2, 64 + 3127}, Case{3, 3255}, Case{99, 3255}}) {
    EXPECT_EQ(progress_weight_sum(table, transfer, c.steps), c.sum) << c.steps;
  }
  // A table without its terminator stops at its end; an empty table weighs nothing.
  EXPECT_EQ(progress_weight_sum(std::span(table).first(5), transfer, 99), 64 + 3127);
  EXPECT_EQ(progress_weight_sum({}, transfer, 99), 0);
}

}  // namespace
}  // namespace kv::game::menu
