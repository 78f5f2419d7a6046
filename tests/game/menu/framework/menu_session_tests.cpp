// Tests of the menu session (blocks, block 14, the inventory mark, the glyph map), the page machine (page
// switches, file pairs arriving, page 20, pages without handlers), the menu frame (display, input lock, vblank
// waits) and a whole menu run that a quit unwinds.
#include "game/menu/framework/menu_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "game/field/core/field_context.h"
#include "game/field/party/party_records.h"
#include "game/menu/framework/menu_context.h"
#include "game/menu/framework/menu_task.h"
#include "game/menu/framework/menu_vram.h"
#include "game/menu/framework/window_list.h"
#include "game/title/memcard_manager.h"
#include "psyq/frame_buffers.h"
#include "psyq/gpu_library.h"
#include "runtime/base/bytes.h"
#include "runtime/host/controller.h"
#include "runtime/host/game_context.h"
#include "runtime/host/runtime.h"
#include "tests/support/field/field_harness.h"
#include "tests/support/gpu_packets.h"
#include "tests/support/log_capture.h"
#include "tests/support/menu/menu_builder.h"
#include "tests/support/menu/menu_harness.h"
#include "tests/support/slz_encoder.h"

namespace kv::game::menu {
namespace {

using kv::test::MenuHarness;
using kv::test::MenuHarnessOptions;

using Entries = std::map<std::uint32_t, std::vector<std::uint8_t>>;

// Bytes that tell one unpacked menu file from another.
std::vector<std::uint8_t> file_bytes(std::uint32_t entry, std::size_t n = 40) {
  std::vector<std::uint8_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(entry * 7 + i);
  return out;
}

// Archive entries for the page pairs the tests visit: each file one SLZ block of its own bytes.
Entries page_entries(std::initializer_list<std::uint32_t> firsts) {
  Entries entries;
  for (std::uint32_t first : firsts) {
    entries[first] = kv::test::BuildSlzBlock(1, file_bytes(first));
    entries[first + 1] = kv::test::BuildSlzBlock(1, file_bytes(first + 1));
  }
  return entries;
}

// ---- Session ----

// The session alone over a field's blocks (no runtime).
class MenuSessionTest : public ::testing::Test {
 protected:
  MenuSessionTest() { menu_context_reset(); }
  ~MenuSessionTest() override { menu_context_reset(); }

  static HandoffStore& store() { return game_context()->handoffs; }

  kv::test::FieldHarness field_;
};

TEST_F(MenuSessionTest, OpenBindsTheFourBlocksAndMakesBlock14) {
  ASSERT_EQ(store().find(kHandoffFieldPosition), nullptr);
  MenuSession session;
  session.menu_type = 9;  // zeroed by the open
  menu_session_open(session);
  const MenuContext& c = menu_context();
  EXPECT_EQ(c.session, &session);
  EXPECT_EQ(session.menu_type, 0);
  EXPECT_EQ(c.header, store().find(kHandoffGameHeader));
  EXPECT_EQ(c.game_state, store().find(kHandoffInventory));
  EXPECT_EQ(c.status_records, store().find(kHandoffMemberStatus));
  EXPECT_EQ(c.stats_records, store().find(kHandoffMemberStats));
  EXPECT_NE(c.header, nullptr);
  // The party accessors read the session's blocks.
  EXPECT_EQ(field::game_header().data(), c.header);
  EXPECT_EQ(field::party_stats_records().data(), c.stats_records);
  auto* block14 = static_cast<std::uint8_t*>(store().find(kHandoffFieldPosition));
  ASSERT_NE(block14, nullptr);
  EXPECT_EQ(std::count(block14, block14 + field::kFieldPositionBlockSize, 0),
            static_cast<std::ptrdiff_t>(field::kFieldPositionBlockSize));
  menu_session_close(session);
  EXPECT_EQ(c.session, nullptr);
}

TEST_F(MenuSessionTest, CloseFreesBlock14UnlessASaveWasLoaded) {
  struct Case {
    std::uint8_t save_loaded;
    bool block_before;  // a block 14 already stored before the open (it is kept, not replaced)
    bool kept;
  };
  for (const Case k : {Case{0, false, false}, Case{1, false, true}, Case{0, true, false}, Case{1, true, true}}) {
    SCOPED_TRACE(testing::Message() << "save_loaded " << int{k.save_loaded} << " before " << k.block_before);
    field::FieldPositionBlock* before = nullptr;
    if (k.block_before) {
      before = new field::FieldPositionBlock;
      before->bytes[5] = 0x5A;
      ASSERT_TRUE(store().put_owned(before, kHandoffFieldPosition));
    }
    MenuSession session;
    menu_session_open(session);
    void* during = store().find(kHandoffFieldPosition);
    if (k.block_before) {
      EXPECT_EQ(during, before);
    }
    session.save_loaded = k.save_loaded;
    menu_session_close(session);
    EXPECT_EQ(store().find(kHandoffFieldPosition) != nullptr, k.kept);
    if (k.kept) {
      EXPECT_EQ(store().find(kHandoffFieldPosition), during);
    }
    // Leave the store clean for the next case.
    if (void* left = store().find(kHandoffFieldPosition)) {
      auto free_block = store().free_function(kHandoffFieldPosition);
      store().release(kHandoffFieldPosition);
      free_block(left);
    }
  }
}

TEST_F(MenuSessionTest, InventoryMarkSetsGameStateByte3108AtClose) {
  for (const std::uint8_t mark : {std::uint8_t{0}, std::uint8_t{1}}) {
    auto* state = static_cast<std::uint8_t*>(store().find(kHandoffInventory));
    ASSERT_NE(state, nullptr);
    state[kGameStateInventoryMark] = 0;
    MenuSession session;
    menu_session_open(session);
    session.inventory_mark = mark;
    menu_session_close(session);
    EXPECT_EQ(state[kGameStateInventoryMark], mark);
  }
}

TEST_F(MenuSessionTest, CloseDropsTheItemDataAndTheHeldFiles) {
  MenuSession session;
  menu_session_open(session);
  const std::vector<std::uint8_t> slz = kv::test::BuildSlzBlock(1, file_bytes(1));
  menu_resource_load(slz, kMenuItemFile);
  menu_resource_load(slz, kMenuExtraFile);
  menu_resource_load(slz, 3002);
  session.file3003_held = 1;
  session.file3026_held = 1;
  session.item_table.resize(3);
  MenuContext& c = menu_context();
  c.menu_data = {1, 2, 3};
  c.item_table = session.item_table.data();
  c.item_count = 3;
  menu_session_close(session);
  EXPECT_TRUE(c.menu_data.empty());
  EXPECT_EQ(c.item_table, nullptr);
  EXPECT_TRUE(session.item_table.empty());
  EXPECT_EQ(session.file3003_held, 0);
  EXPECT_EQ(session.file3026_held, 0);
  int held = 0;
  for (int i = 0; i < kMenuResourceSlots; ++i) {
    const MenuSlotRef slot = menu_resource_slot(i);
    if (slot.file == nullptr) continue;
    EXPECT_NE(*slot.file, kMenuItemFile);
    EXPECT_NE(*slot.file, kMenuExtraFile);
    ++held;
  }
  EXPECT_EQ(held, 1);  // file 3002 was not the session's
}

// The menu data block's picture (the SLZ-packed TIM at the offset in its byte 28) is uploaded only when it holds
// the 8,736 bytes its two uploads read: 64 x 64 words of pixels from byte 544 (544 + 8,192) and the 16 colour
// tables from byte 20. A picture of 64 x 63 words unpacks to 544 + 8,064 = 8,608 bytes: more than 544, but the
// pixel upload would read past its end, so nothing is uploaded and the shortfall is reported once (asserts the
// recorded behaviour). Either way the block is cut to the length in its byte 24.
TEST(MenuItemData, ThePictureIsUploadedOnlyWhenItHoldsBothUploads) {
  struct Case {
    const char* name;
    std::uint16_t rows;
    bool uploaded;
  };
  for (const Case c : {Case{"a whole 64 x 64 picture", 64, true}, Case{"64 x 63: 8,608 bytes", 63, false}}) {
    SCOPED_TRACE(c.name);
    runtime::warn_once_reset();
    kv::test::LogCapture log;
    MenuHarness h;
    const kv::test::MenuTimSpec tim = kv::test::MakeMenuTim(64, c.rows, 16, 11);
    const std::vector<std::uint8_t> data = kv::test::BuildMenuDataBlock({}, kv::test::BuildMenuTim(tim));
    std::vector<std::uint8_t> buffer = kv::test::BuildSlzBlock(1, data);
    const std::array<std::int32_t, kItemDataEntries> sizes = {static_cast<std::int32_t>(buffer.size()), 0, 0, 0};
    const std::vector<std::uint16_t> pixels_before = MenuHarness::vram(384, 384, 64, 64);
    const std::vector<std::uint16_t> colours_before = MenuHarness::vram(288, 480, 16, 16);
    menu_item_data_install(buffer, sizes, psyq::VramRect{384, 384, 64, 64});
    vram_upload_flush();
    if (c.uploaded) {
      EXPECT_EQ(MenuHarness::vram(384, 384, 64, 64), tim.pixels);
      EXPECT_EQ(MenuHarness::vram(288, 480, 16, 16), tim.colours);
    } else {
      EXPECT_EQ(MenuHarness::vram(384, 384, 64, 64), pixels_before);
      EXPECT_EQ(MenuHarness::vram(288, 480, 16, 16), colours_before);
    }
    EXPECT_EQ(log.text().find("the menu data block's image is shorter than 64 x 64") != std::string::npos,
              !c.uploaded)
        << log.text();
    EXPECT_EQ(menu_context().menu_data.size(), runtime::load_u32le(data, 24).value_or(0));
  }
}

TEST_F(MenuSessionTest, GlyphMapTakesTheLastTableWordEqualToEachHeaderWord) {
  constexpr std::uint32_t kFieldTable = 0x800717B0u;
  constexpr std::uint32_t kTitleTable = 0x8004B410u;
  struct Case {
    const char* name;
    std::uint32_t mode;
    std::vector<std::uint16_t> table;  // empty: no table in the image
    std::vector<std::uint16_t> header;
    std::array<std::uint8_t, 8> glyphs;
  };
  const std::vector<Case> cases = {
      {"no table keeps 0-15", 1, {}, {0x20, 0x40, 0x80, 0x10, 4, 8, 1, 2}, {0, 1, 2, 3, 4, 5, 6, 7}},
      {"field table, permuted",
       1,
       {0x40, 0x20, 0x10, 0x80, 1, 2, 4, 8},
       {0x20, 0x40, 0x80, 0x10, 4, 8, 1, 2},
       {1, 0, 3, 2, 6, 7, 4, 5}},
      {"duplicates: the last wins; no match keeps i",
       1,
       {0x20, 0x20, 0x10, 0x10, 0, 0, 0, 0x20},
       {0x20, 0x10, 0x4000, 0, 0, 0, 0, 0},
       {7, 3, 2, 6, 6, 6, 6, 6}},
      {"title table in mode 0",
       0,
       {8, 4, 2, 1, 0x80, 0x40, 0x20, 0x10},
       {1, 2, 4, 8, 0x10, 0x20, 0x40, 0x80},
       {3, 2, 1, 0, 7, 6, 5, 4}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Entries entries;
    if (!k.table.empty()) {
      const std::uint32_t at = k.mode == 0 ? kTitleTable : kFieldTable;
      auto image = kv::test::MenuFileImage::LoadedProgram(at + 64 - kv::test::kMenuLoadAddress);
      for (std::size_t j = 0; j < k.table.size(); ++j)
        image.put_u16(at + 2 * static_cast<std::uint32_t>(j), k.table[j]);
      entries[k.mode == 0 ? 1 : 3100] = image.entry();
    }
    kv::test::MenuTestDisc disc(entries);
    set_menu_text_mode(k.mode);
    auto* header = static_cast<std::uint8_t*>(store().find(kHandoffGameHeader));
    for (std::size_t i = 0; i < 8; ++i) {
      header[2 * i] = static_cast<std::uint8_t>(k.header[i]);
      header[2 * i + 1] = static_cast<std::uint8_t>(k.header[i] >> 8);
    }
    MenuSession session;
    menu_session_open(session);
    for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(session.button_glyphs[i], k.glyphs[i]) << "word " << i;
    for (std::size_t i = 8; i < 16; ++i) EXPECT_EQ(session.button_glyphs[i], i);
    menu_session_close(session);
  }
}

// ---- Page machine ----

// A page root that counts its entries and destructions.
struct PageLog {
  std::vector<int> entered;  // page numbers in order of entry
  std::vector<int> phases;   // phases the handlers saw (other than 0)
  std::vector<int> arguments;
  int destroyed = 0;
  int next_page = 0;  // where phase 3 goes (0: back)
};
PageLog& page_log() {
  static PageLog log;
  return log;
}

class TestRoot : public Widget {
 public:
  ~TestRoot() override { ++page_log().destroyed; }
};

// Every test page: enter builds a root; phase 2 goes back; phase 3 goes to the logged next page or back.
void test_page(MenuPages& pages) {
  PageLog& log = page_log();
  if (pages.phase != kPagePhaseRunning) log.phases.push_back(pages.phase);
  switch (pages.phase) {
    case kPagePhaseEnter:
      pages.note_page();
      log.entered.push_back(pages.page);
      pages.push(new TestRoot);
      break;
    case kPagePhaseLeave:
      pages.back();
      break;
    case kPagePhaseNext:
      log.arguments.push_back(pages.argument);
      if (log.next_page != 0) {
        pages.go_to(log.next_page);
      } else {
        pages.back();
      }
      break;
    default:
      break;
  }
}

class MenuPagesTest : public ::testing::Test {
 protected:
  MenuPagesTest() { page_log() = PageLog{}; }

  static Widget* root(MenuPages& pages) { return pages.root; }
  // Pending (used and not yet read) loads in the loader's table.
  static int pending_loads() {
    int n = 0;
    for (const BgLoadEntry& e : bgload_state().table) n += (e.flags & (kBgLoadUsed | kBgLoadPending)) == 3 ? 1 : 0;
    return n;
  }
};

TEST_F(MenuPagesTest, FirstPageEntersOnTheSecondFrameAndALaterPageOnceItsPairIsRead) {
  MenuHarnessOptions options;
  options.menu_type = 1;
  options.disc = page_entries({2982, 3004});
  MenuHarness h(options);
  register_menu_page(1, test_page);
  register_menu_page(2, test_page);

  // Frame 1 turns page 0 into the menu type's page; the first pair came with the resource set: no read.
  EXPECT_FALSE(h.run_pages(1));
  EXPECT_TRUE(page_log().entered.empty());
  EXPECT_EQ(h.pages().page, 1);
  EXPECT_EQ(h.pages().phase, kPagePhaseEnter);
  EXPECT_EQ(pending_loads(), 0);
  EXPECT_FALSE(h.run_pages(1));
  ASSERT_EQ(page_log().entered, std::vector<int>{1});
  EXPECT_EQ(h.session().current_page, 1);
  EXPECT_EQ(h.pages().top, 1);

  // The root closes chosen with 5: phase 3 with argument 5, page 2 is queued with its pair's read.
  page_log().next_page = 2;
  root(h.pages())->close_with(5);
  EXPECT_FALSE(h.run_pages(1));
  EXPECT_EQ(page_log().arguments, std::vector<int>{5});
  EXPECT_EQ(h.pages().page, 2);
  EXPECT_EQ(pending_loads(), 1);
  EXPECT_EQ(page_log().destroyed, 1);  // the closed root was swept in the same frame
  EXPECT_EQ(page_log().entered.size(), 1u);

  // The next frame reads the pair; the page enters with its files in place.
  EXPECT_FALSE(h.run_pages(1));
  EXPECT_EQ(page_log().entered, (std::vector<int>{1, 2}));
  EXPECT_EQ(menu_file(), 3004);
  EXPECT_EQ(h.pages().program_image, file_bytes(3004));
  EXPECT_EQ(menu_context().page_graphics, file_bytes(3005));
  EXPECT_TRUE(h.pages().read_buffer.empty());
  EXPECT_EQ(h.pages().pair, 3004);
}

TEST_F(MenuPagesTest, GoingToAPageReadsItsPairOnlyWhenItDiffers) {
  struct Case {
    int to;
    bool read;
  };
  for (const Case k : {Case{9, false}, Case{10, false}, Case{8, false}, Case{1, true}, Case{15, true}}) {
    SCOPED_TRACE(k.to);
    MenuHarnessOptions options;
    options.disc = page_entries({3018, 2982, 3008});
    MenuHarness h(options);
    MenuPages& pages = h.pages();
    pages.loading = 1;
    pages.go_to(8);  // the first pair is recorded without a read
    EXPECT_EQ(pending_loads(), 0);
    EXPECT_EQ(pages.pair, 3018);
    pages.go_to(k.to);
    EXPECT_EQ(pending_loads(), k.read ? 1 : 0);
    EXPECT_EQ(pages.page, k.to);
    EXPECT_EQ(pages.phase, kPagePhaseEnter);
  }
}

TEST_F(MenuPagesTest, CreationPageReadsTheVariantPairForSpecialties4And11) {
  for (const auto& [specialty, first] : std::vector<std::pair<int, int>>{{0, 3008}, {4, 2990}, {11, 2990}, {5, 3008}}) {
    EXPECT_EQ(menu_page_files(15, specialty), (std::pair<int, int>{first, first + 1})) << specialty;
  }
  for (int page : {0, 18, 20, 21, -1}) EXPECT_EQ(menu_page_files(page, 0), (std::pair<int, int>{0, 0})) << page;
}

TEST_F(MenuPagesTest, LeavingTheOnlyPageEndsTheMenu) {
  MenuHarnessOptions options;
  options.menu_type = 6;
  MenuHarness h(options);
  register_menu_page(6, test_page);
  EXPECT_FALSE(h.run_pages(2));
  ASSERT_EQ(page_log().entered, std::vector<int>{6});
  root(h.pages())->close_cancel();
  // Phase 2 from the only page: back() quits; page 20 ends the loop at the next step.
  EXPECT_FALSE(h.run_pages(1));
  EXPECT_EQ(h.pages().page, kMenuPageQuit);
  EXPECT_TRUE(h.run_pages(1));
  EXPECT_EQ(page_log().phases, (std::vector<int>{kPagePhaseEnter, kPagePhaseLeave}));
}

TEST_F(MenuPagesTest, BackReentersThePageBelowAndPopsBoth) {
  MenuHarnessOptions options;
  options.menu_type = 1;
  MenuHarness h(options);
  register_menu_page(1, test_page);
  register_menu_page(3, test_page);
  h.run_pages(2);
  page_log().next_page = 3;
  root(h.pages())->close_with(0);
  h.run_pages(2);
  ASSERT_EQ(page_log().entered, (std::vector<int>{1, 3}));
  EXPECT_EQ(h.pages().top, 2);
  root(h.pages())->close_cancel();
  h.run_pages(2);
  // Page 1 pushed itself again at the bottom of the stack.
  EXPECT_EQ(page_log().entered, (std::vector<int>{1, 3, 1}));
  EXPECT_EQ(h.pages().top, 1);
  EXPECT_EQ(h.pages().stack[0].page, 1);
}

TEST_F(MenuPagesTest, PageWithoutHandlerIsReportedOnceAndTheMachineReturns) {
  kv::test::LogCapture log;
  MenuHarnessOptions options;
  options.menu_type = 11;
  MenuHarness h(options);
  register_menu_page(11, test_page);
  h.run_pages(2);
  for (int round = 0; round < 2; ++round) {
    page_log().next_page = 12;
    root(h.pages())->close_with(1);
    h.run_pages(3);
  }
  // Each time the shop page led to page 12 it came back to the shop page.
  EXPECT_EQ(page_log().entered, (std::vector<int>{11, 11, 11}));
  EXPECT_EQ(h.pages().page, 11);
  const std::string line = "[port] menu: page 12 is not ported yet";
  const std::string& text = log.text();
  ASSERT_NE(text.find(line), std::string::npos) << text;
  EXPECT_EQ(text.find(line), text.rfind(line));
}

TEST_F(MenuPagesTest, FirstPageWithoutHandlerEndsTheMenuAndPage17NeedsItsBuilder) {
  for (const std::uint8_t type : {std::uint8_t{1}, kMenuTypeSave}) {
    SCOPED_TRACE(int{type});
    MenuHarnessOptions options;
    options.menu_type = type;
    MenuHarness h(options);
    EXPECT_TRUE(h.run_pages(4));
  }
}

Widget* build_test_save_page() { return new TestRoot; }

TEST_F(MenuPagesTest, BuiltInSavePageEntersAndLeavesThroughItsBuilder) {
  MenuHarnessOptions options;
  options.menu_type = 1;
  MenuHarness h(options);
  set_save_menu_builder(build_test_save_page);
  register_menu_page(1, test_page);
  h.run_pages(2);
  page_log().next_page = kMenuPageSave;
  root(h.pages())->close_with(2);
  h.run_pages(2);
  EXPECT_EQ(h.session().current_page, kMenuPageSave);
  EXPECT_EQ(h.pages().top, 2);
  ASSERT_NE(root(h.pages()), nullptr);
  // Leaving the save page enters the page below it again.
  root(h.pages())->close_cancel();
  h.run_pages(2);
  EXPECT_EQ(page_log().entered, (std::vector<int>{1, 1}));
  EXPECT_EQ(h.pages().top, 1);
}

TEST_F(MenuPagesTest, PushBeyondTheStackDropsTheOldestEntry) {
  MenuHarness h;
  MenuPages& pages = h.pages();
  for (int i = 1; i <= kMenuPageStackDepth + 2; ++i) {
    pages.page = static_cast<std::int16_t>(i);
    pages.push(nullptr);
  }
  EXPECT_EQ(pages.top, kMenuPageStackDepth);
  EXPECT_EQ(pages.stack[0].page, 3);
  EXPECT_EQ(pages.stack[kMenuPageStackDepth - 1].page, kMenuPageStackDepth + 2);
}

TEST_F(MenuPagesTest, AFailedUnpackKeepsTheProgramImageAndEmptiesThePageGraphics) {
  Entries entries = page_entries({2982});
  entries[3004] = std::vector<std::uint8_t>(64, 0xEE);  // no SLZ block
  entries[3005] = std::vector<std::uint8_t>(64, 0xEE);
  MenuHarnessOptions options;
  options.menu_type = 1;
  options.disc = entries;
  MenuHarness h(options);
  register_menu_page(1, test_page);
  register_menu_page(2, test_page);
  h.run_pages(2);
  h.pages().program_image = {9, 9};
  menu_context().page_graphics = {8, 8};
  page_log().next_page = 2;
  root(h.pages())->close_with(0);
  h.run_pages(2);
  EXPECT_EQ(page_log().entered, (std::vector<int>{1, 2}));
  EXPECT_EQ(h.pages().program_image, (std::vector<std::uint8_t>{9, 9}));
  EXPECT_TRUE(menu_context().page_graphics.empty());
  EXPECT_EQ(menu_file(), 3004);
}

// ---- Frame ----

TEST(MenuFrame, DisplayComesOnAtTheThirdFrame) {
  MenuHarness h;
  psyq::set_display_enabled(0);
  std::vector<bool> on;
  for (int i = 0; i < 4; ++i) {
    h.run_frames(1);
    on.push_back(psyq::display_enabled());
  }
  EXPECT_EQ(on, (std::vector<bool>{false, false, true, true}));
}

TEST(MenuFrame, PadWordsKeepTheLowestBitAndAHeldFaceButtonLocksTheNextFourFrames) {
  struct Case {
    const char* name;
    std::vector<std::uint16_t> pad;
    std::vector<std::uint32_t> held;
    std::vector<std::uint32_t> pressed;
  };
  const std::vector<Case> cases = {
      {"cross held", std::vector<std::uint16_t>(7, 0x0040), {0x40, 0, 0, 0, 0, 0x40, 0}, {0x40, 0, 0, 0, 0, 0, 0}},
      {"down held: no lock", std::vector<std::uint16_t>(3, 0x4000), {0x4000, 0x4000, 0x4000}, {0x4000, 0, 0}},
      {"two buttons: the lower bit", {0x0060, 0}, {0x20, 0}, {0x20, 0}},
      {"select is no face button", {0x0100, 0x0100}, {0x100, 0x100}, {0x100, 0}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    MenuHarness h;
    h.pad(k.pad);
    for (std::size_t i = 0; i < k.held.size(); ++i) {
      h.run_frames(1);
      EXPECT_EQ(h.runtime().held, k.held[i]) << "frame " << i;
      EXPECT_EQ(h.runtime().pressed, k.pressed[i]) << "frame " << i;
    }
  }
}

TEST(MenuFrame, InputOffClearsThePadWords) {
  MenuHarness h;
  h.pad({0x4000, 0x4000});
  h.runtime().input_off = 1;
  h.run_frames(1);
  EXPECT_EQ(h.runtime().held, 0u);
  EXPECT_EQ(h.runtime().repeat, 0u);
  EXPECT_EQ(h.runtime().pressed, 0u);
}

TEST(MenuFrame, SpeedSelectsTheVblanksOfEachFrame) {
  for (const auto& [speed, vblanks] :
       std::vector<std::pair<int, std::uint64_t>>{{0, 1}, {1, 0}, {2, 2}, {3, 10}, {4, 60}, {7, 1}}) {
    SCOPED_TRACE(speed);
    MenuHarness h;
    h.run_frames(1);
    h.runtime().speed = speed;
    const std::uint64_t before = runtime::runtime_instance().vblank_count;
    h.run_frames(2);
    EXPECT_EQ(runtime::runtime_instance().vblank_count - before, 2 * vblanks);
    EXPECT_EQ(h.runtime().frames, 3);
  }
}

// A widget that links one fill packet into its own table every frame.
class FillWidget : public Widget {
 public:
  void tick() override {
    Widget::tick();
    const std::vector<std::uint32_t> words = kv::test::BuildFill(16, 32, 48, 8, 10, 20, 30);
    auto* packet = static_cast<psyq::GpuPacket*>(
        psyq::packet_alloc(draw->pool, static_cast<int>(sizeof(psyq::GpuPacket) + words.size() * 4)));
    if (packet == nullptr || draw->ot == nullptr) return;
    packet->count = static_cast<std::uint32_t>(words.size());
    std::copy(words.begin(), words.end(), psyq::packet_words(packet));
    packet->next = draw->ot[0].next;
    draw->ot[0].next = packet;
  }
};

TEST(MenuFrame, TheFrameDrawsTheWidgetTablesLinkedIntoTheRuntimeTable) {
  MenuHarness h;
  new FillWidget;
  h.run_frames(1);
  const std::vector<kv::test::DrawnPacket> fills = h.drawn_packets(0x02);
  ASSERT_EQ(fills.size(), 1u);
  EXPECT_EQ(fills[0].words, kv::test::BuildFill(16, 32, 48, 8, 10, 20, 30));
  // Drawn: a fill ignores the drawing offset, so its colour is at (16, 32) of video memory.
  EXPECT_EQ(MenuHarness::vram(16, 32, 1, 1)[0], kv::test::Rgb15(10 >> 3, 20 >> 3, 30 >> 3));
}

// ---- Runtime start ----

TEST(MenuRuntimeStart, WindowArtTimsAreUploadedOnlyWhenWholeInThePack) {
  const auto tim0 = kv::test::MakeMenuTim(64, 128, 16, 21);
  const auto tim1 = kv::test::MakeMenuTim(64, 48, 16, 22);
  const std::vector<std::uint8_t> whole =
      kv::test::BuildWindowArtPack({kv::test::BuildMenuTim(tim0), kv::test::BuildMenuTim(tim1)});
  std::vector<std::uint8_t> cut = whole;
  cut.resize(cut.size() - 2);  // TIM 1 lacks its last pixel word
  std::vector<std::uint8_t> far = whole;
  far[4] = 0xFF;  // TIM 1's offset points past the pack
  far[5] = 0xFF;
  struct Case {
    const char* name;
    std::vector<std::uint8_t> pack;
    bool tim0_up;
    bool tim1_up;
  };
  const std::vector<Case> cases = {{"whole", whole, true, true},
                                   {"empty pack", {}, false, false},
                                   {"TIM 1 cut short", cut, true, false},
                                   {"TIM 1 offset past the pack", far, true, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    MenuHarnessOptions options;
    options.window_art = k.pack;
    options.start_runtime = false;
    MenuHarness h(options);
    const std::vector<std::uint16_t> area0 = MenuHarness::vram(384, 256, 64, 128);
    const std::vector<std::uint16_t> area1 = MenuHarness::vram(384, 456, 64, 48);
    testing::internal::CaptureStderr();
    h.start_runtime();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(menu_context().window_art.empty());
    EXPECT_EQ(MenuHarness::vram(384, 256, 64, 128), k.tim0_up ? tim0.pixels : area0);
    EXPECT_EQ(MenuHarness::vram(384, 456, 64, 48), k.tim1_up ? tim1.pixels : area1);
    if (k.tim0_up) {
      for (int row = 0; row < 16; ++row) {
        const std::vector<std::uint16_t> expected(tim0.colours.begin() + row * 16,
                                                  tim0.colours.begin() + row * 16 + 16);
        EXPECT_EQ(MenuHarness::vram(256, 480 + row, 16, 1), expected) << "row " << row;
      }
      // Colour rows 492 and 493 are copied to columns 16 and 32 of rows 484-495.
      const std::vector<std::uint16_t> row12(tim0.colours.begin() + 12 * 16, tim0.colours.begin() + 13 * 16);
      const std::vector<std::uint16_t> row13(tim0.colours.begin() + 13 * 16, tim0.colours.begin() + 14 * 16);
      EXPECT_EQ(MenuHarness::vram(16, 484, 16, 1), row12);
      EXPECT_EQ(MenuHarness::vram(32, 495, 16, 1), row13);
    }
    const std::size_t size = k.pack.size();
    for (int n = 0; n < 2; ++n) {
      const bool up = n == 0 ? k.tim0_up : k.tim1_up;
      const std::string line = "[menu] window-art TIM " + std::to_string(n) + " does not fit the " +
                               std::to_string(size) + "-byte pack; not uploaded\n";
      EXPECT_EQ(err.find(line) != std::string::npos, !up) << err;
    }
  }
}

TEST(MenuRuntimeStart, AGivenCardManagerIsKeptAndAMadeOneIsOwned) {
  auto given = kv::game::title::memcard_manager_create();
  {
    MenuHarnessOptions options;
    options.start_runtime = false;
    MenuHarness h(options);
    h.start_runtime(given.get());
    EXPECT_EQ(h.runtime().cards, given.get());
    EXPECT_EQ(h.runtime().cards_given, 1);
    EXPECT_EQ(h.runtime().owns_cards, 0);
    h.run_frames(2);
  }
  // Still the opener's: usable after the menu (a freed manager would trip the address sanitizer).
  given->run_requests();
  MenuHarness h;
  EXPECT_NE(h.runtime().cards, nullptr);
  EXPECT_EQ(h.runtime().cards_given, 0);
  EXPECT_EQ(h.runtime().owns_cards, 1);
}

// ---- A whole menu unwound by a quit ----

int g_frame_hook_calls = 0;
void counting_frame_hook() { ++g_frame_hook_calls; }

// Snapshot of everything a menu must give back: video memory outside the areas the menu draws into, the
// packet pools and ordering-table slots.
struct Leftovers {
  std::vector<std::uint16_t> vram;
  int pools = 0;
  int ot_slots = 0;

  static Leftovers take() {
    Leftovers l;
    l.vram = MenuHarness::vram(0, 0, 1024, 512);
    // The menu's own areas, which it overwrites for good as the console did: both draw buffers, the text
    // areas of its allocator and the scratch copy of the window-art area.
    auto blank = [&](int x0, int y0, int w, int h) {
      for (int y = y0; y < y0 + h; ++y)
        for (int x = x0; x < x0 + w; ++x) l.vram[static_cast<std::size_t>(y * 1024 + x)] = 0;
    };
    blank(0, 0, 320, 456);
    blank(320, 0, 192, 256);
    blank(320, 256, 64, 256);
    for (const psyq::PacketPool& p : psyq::frame_buffers().pools) l.pools += p.buffers[0] ? 1 : 0;
    for (const psyq::OtSlot& s : psyq::frame_buffers().ot_slots) l.ot_slots += s.tables[0].empty() ? 0 : 1;
    return l;
  }
};

// What an opener does, every step held by an owner.
int open_test_menu(std::uint64_t frame_limit) {
  MenuPageRegistration registered({{1, test_page}, {2, test_page}}, counting_frame_hook);
  MenuSession session;
  MenuSessionScope open(session);
  session.menu_type = 1;
  MenuRuntime runtime;
  MenuRuntimeScope started(runtime, nullptr);
  runtime::Runtime& rt = runtime::runtime_instance();
  rt.frame_limit = rt.vblank_count + frame_limit;
  return run_menu(runtime);
}

TEST(MenuLoop, AQuitMidMenuLeavesVideoMemoryTheDrawListsAndTheRegistryAsTheyWere) {
  kv::test::FieldHarness field;
  menu_context_reset();
  menu_session_state_reset();
  page_log() = PageLog{};
  g_frame_hook_calls = 0;
  // Seeded video memory, so that every restored pixel is checked against a known value.
  {
    std::vector<std::uint16_t> pattern(1024 * 512);
    std::uint32_t x = 12345;
    for (auto& p : pattern) p = static_cast<std::uint16_t>((x = x * 1103515245u + 12345u) >> 16);
    const psyq::GpuRect all{0, 0, 1024, 512};
    psyq::upload_vram_rect(&all, pattern.data());
  }
  menu_context().window_art =
      kv::test::BuildWindowArtPack({kv::test::BuildMenuTim(kv::test::MakeMenuTim(64, 128, 16, 3)),
                                    kv::test::BuildMenuTim(kv::test::MakeMenuTim(64, 48, 16, 4))});
  const Leftovers before = Leftovers::take();
  // A block 14 the field did not make is the menu's: it goes with the menu.
  EXPECT_EQ(game_context()->handoffs.find(kHandoffFieldPosition), nullptr);

  bool quit = false;
  try {
    open_test_menu(6);
  } catch (const runtime::QuitRequested&) {
    quit = true;
  }
  runtime::runtime_instance().frame_limit = 0;
  ASSERT_TRUE(quit);
  // The menu ran: the first page entered and the frame hook was called every frame.
  EXPECT_EQ(page_log().entered, std::vector<int>{1});
  EXPECT_GE(g_frame_hook_calls, 5);
  EXPECT_EQ(page_log().destroyed, 1);

  const Leftovers after = Leftovers::take();
  EXPECT_EQ(after.pools, before.pools);
  EXPECT_EQ(after.ot_slots, before.ot_slots);
  EXPECT_TRUE(after.vram == before.vram);
  const MenuContext& c = menu_context();
  EXPECT_EQ(c.runtime, nullptr);
  EXPECT_EQ(c.session, nullptr);
  EXPECT_EQ(menu_page_handler(1), nullptr);
  EXPECT_EQ(menu_frame_hook(), nullptr);
  EXPECT_EQ(game_context()->handoffs.find(kHandoffFieldPosition), nullptr);
  EXPECT_TRUE(bgload_state().table.empty());
  menu_context_reset();
}

TEST(MenuLoop, RunMenuReturnsTheSaveLoadedFlagAtPage20) {
  for (const std::uint8_t loaded : {std::uint8_t{0}, std::uint8_t{1}}) {
    MenuHarnessOptions options;
    options.menu_type = 1;
    MenuHarness h(options);
    h.session().save_loaded = loaded;
    // A first page that leaves as it enters: frame 1 turns page 0 into page 1, frame 2 enters and leaves it,
    // and the third pass of the loop ends at page 20 before its frame runs.
    register_menu_page(1, [](MenuPages& pages) {
      if (pages.phase == kPagePhaseEnter) pages.back();
    });
    EXPECT_EQ(h.run_menu(100), loaded);
    EXPECT_EQ(h.runtime().frames, 2);
  }
}

}  // namespace
}  // namespace kv::game::menu
