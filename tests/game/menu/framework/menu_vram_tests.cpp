// Tests of the menu video-memory allocator (picks, splits, releases and merges) and of the upload queue, whose
// uploads are checked by reading video memory back.
#include "game/menu/framework/menu_vram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "disc/release.h"
#include "psyq/gpu_library.h"
#include "tests/support/log_capture.h"
#include "tests/support/menu/menu_test_fixtures.h"

namespace kv::game::menu {
namespace {

struct Rect {
  int x, y, w, h;
  bool operator==(const Rect&) const = default;
};

void PrintTo(const Rect& r, std::ostream* os) { *os << "(" << r.x << ", " << r.y << ", " << r.w << ", " << r.h << ")"; }

Rect RectOf(int slot) {
  const VramSlot* s = vram_slot(slot);
  if (s == nullptr) return {-1, -1, -1, -1};
  return {s->x, s->y, s->w, s->h};
}

// The rectangles of every record in use, in table order, with their flags.
std::vector<std::pair<Rect, int>> Table() {
  std::vector<std::pair<Rect, int>> out;
  for (const VramSlot& s : vram_slots()) out.push_back({{s.x, s.y, s.w, s.h}, s.flags});
  return out;
}

using test::ReadVram;

psyq::VramRect R(int x, int y, int w, int h) {
  return {static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), static_cast<std::int16_t>(w),
          static_cast<std::int16_t>(h)};
}

constexpr int kFreeInUse = kVramSlotInUse | kVramSlotFree;

class MenuVramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    menu_vram_reset();
    disc::release_reset();
    psyq::gpu_state_reset();
  }
  void TearDown() override {
    menu_vram_reset();
    disc::release_reset();
  }
};

TEST_F(MenuVramTest, InitLaysOutTheFourMenuAreasAsFreeSlots) {
  vram_add_slot(0, 0, 5, 5);  // whatever was there goes
  vram_init();
  const std::vector<std::pair<Rect, int>> expected = {{{320, 64, 63, 64}, kFreeInUse},
                                                      {{320, 128, 63, 127}, kFreeInUse},
                                                      {{384, 0, 63, 254}, kFreeInUse},
                                                      {{448, 192, 63, 63}, kFreeInUse}};
  EXPECT_EQ(Table(), expected);
  vram_reset();
  EXPECT_TRUE(vram_slots().empty());
}

TEST_F(MenuVramTest, VallocTakesTheLowestFittingAreaAndSplitsOffTheRest) {
  struct Case {
    int w, h;
    int slot;
    Rect taken;
    std::vector<Rect> added;  // new free slots from position 5 on
  };
  const Case cases[] = {
      {50, 12, 4, {448, 192, 50, 12}, {{448, 204, 63, 51}, {498, 192, 13, 12}}},
      {63, 63, 4, {448, 192, 63, 63}, {}},                    // exactly the slot: nothing added
      {63, 12, 4, {448, 192, 63, 12}, {{448, 204, 63, 51}}},  // exact width: only the remainder below
      {50, 63, 4, {448, 192, 50, 63}, {{498, 192, 13, 63}}},  // exact height: only the remainder to the right
      {10, 64, 1, {320, 64, 10, 64}, {{330, 64, 53, 64}}},
      {63, 100, 2, {320, 128, 63, 100}, {{320, 228, 63, 27}}},
      {20, 200, 3, {384, 0, 20, 200}, {{384, 200, 63, 54}, {404, 0, 43, 200}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
    vram_init();
    EXPECT_EQ(CVram::Valloc(c.w, c.h), c.slot);
    EXPECT_EQ(RectOf(c.slot), c.taken);
    EXPECT_EQ(vram_slot(c.slot)->flags, kVramSlotInUse);
    ASSERT_EQ(vram_slots().size(), 4 + c.added.size());
    for (std::size_t i = 0; i < c.added.size(); ++i) {
      EXPECT_EQ(RectOf(static_cast<int>(5 + i)), c.added[i]);
      EXPECT_EQ(vram_slot(static_cast<int>(5 + i))->flags, kFreeInUse);
    }
  }
  // A column one word wide (the rest of an area beside a text's one-word part) splits like any other slot.
  vram_reset();
  vram_add_slot(500, 0, 1, 20);
  EXPECT_EQ(CVram::Valloc(1, 12), 1);
  EXPECT_EQ(RectOf(1), (Rect{500, 0, 1, 12}));
  EXPECT_EQ(RectOf(2), (Rect{500, 12, 1, 8}));
  EXPECT_EQ(vram_slot(2)->flags, kFreeInUse);
}

TEST_F(MenuVramTest, PickFollowsTheReleaseLanguage) {
  // A tall narrow slot first, a low wide one second: English and Japanese take the lowest, French and German
  // pass over a candidate wider than their choice so far.
  struct Case {
    std::int32_t release;
    int slot;
    Rect taken;
  };
  const Case cases[] = {
      {disc::kReleaseNorthAmerica, 2, {100, 0, 10, 10}},
      {disc::kReleaseJapan, 2, {100, 0, 10, 10}},
      {disc::kReleaseFrance, 1, {0, 0, 10, 10}},
      {disc::kReleaseGermany, 1, {0, 0, 10, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.release);
    disc::set_current_release(c.release);
    vram_reset();
    vram_add_slot(0, 0, 20, 100);
    vram_add_slot(100, 0, 60, 30);
    EXPECT_EQ(CVram::Valloc(10, 10), c.slot);
    EXPECT_EQ(RectOf(c.slot), c.taken);
  }
}

TEST_F(MenuVramTest, VallocWithoutRoomReportsAndChangesNothing) {
  struct Case {
    const char* name;
    void (*setup)();
    int w, h;
  };
  const Case cases[] = {
      {"wider than every area", [] { vram_init(); }, 64, 10},
      {"taller than every area", [] { vram_init(); }, 10, 255},
      {"empty table", [] { vram_reset(); }, 1, 1},
      {"every area taken",
       [] {
         // The four areas hold 64 + 127 + 254 + 63 lines of full width.
         vram_init();
         for (int i = 0; i < 508; ++i) ASSERT_NE(CVram::Valloc(63, 1), 0) << i;
       },
       1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.setup();
    const auto before = Table();
    kv::test::LogCapture log;
    EXPECT_EQ(CVram::Valloc(c.w, c.h), 0);
    EXPECT_EQ(log.text(), "CVram::Valloc Error\n");
    EXPECT_EQ(Table(), before);
  }
}

TEST_F(MenuVramTest, TextureWordAndCoordinatesFollowTheSlotsPosition) {
  struct Case {
    int x, y;
    std::uint16_t tpage;
    int u, v;
  };
  const Case cases[] = {
      {448, 192, 0x0007, 0, 192},                            // page column 7
      {498, 192, 0x0007, 200, 192},                          // 50 words into the page: u 200
      {320, 300, 0x0015, 0, 44},                             // line bit 8: page row 1
      {700, 400, 0x001A, 240, 144}, {0, 520, 0x0800, 0, 8},  // line bit 9 lands in page-word bit 11
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << ", " << c.y);
    vram_reset();
    const int slot = vram_add_slot(c.x, c.y, 4, 4);
    const VramTexCoord uv = vram_slot_texture(slot);
    EXPECT_EQ(uv.u, c.u);
    EXPECT_EQ(uv.v, c.v);
    EXPECT_EQ(vram_slot(slot)->tpage, c.tpage);
    EXPECT_EQ(vram_slot(slot)->flags, kFreeInUse | kVramSlotTexture4);
    EXPECT_EQ(vram_rect_x(slot), c.x);
    EXPECT_EQ(vram_rect_y(slot), c.y);
  }
  // Slot 0 and a slot past the table answer 0 and change nothing.
  const auto before = Table();
  EXPECT_EQ(vram_slot_texture(0).u, 0);
  EXPECT_EQ(vram_slot_texture(9).v, 0);
  EXPECT_EQ(vram_rect_x(0), 0);
  EXPECT_EQ(vram_rect_y(9), 0);
  vram_rect_release(0);
  vram_rect_release(9);
  vram_merge(0);
  EXPECT_EQ(Table(), before);
}

TEST_F(MenuVramTest, ReleaseTakesEffectAtThePassAndRestoresTheArea) {
  vram_init();
  const int slot = CVram::Valloc(50, 12);
  ASSERT_EQ(slot, 4);
  vram_slot_texture(slot);
  vram_rect_release(slot);
  EXPECT_EQ(vram_slot(slot)->flags, kVramSlotInUse | kVramSlotTexture4 | kVramSlotReleasing);
  EXPECT_EQ(RectOf(slot), (Rect{448, 192, 50, 12}));

  vram_release_pass();
  // Slot 4 merged with the remainder to the right (same line and height), then the widened slot with the remainder
  // below (same column and width); the texture bit stays with the record.
  EXPECT_EQ(RectOf(4), (Rect{448, 192, 63, 63}));
  EXPECT_EQ(vram_slot(4)->flags, kFreeInUse | kVramSlotTexture4);
  EXPECT_EQ(vram_slot(5)->flags & kFreeInUse, 0);
  EXPECT_EQ(vram_slot(6)->flags & kFreeInUse, 0);

  // Records out of use are reused before the table grows.
  EXPECT_EQ(CVram::Valloc(10, 10), 4);
  EXPECT_EQ(RectOf(5), (Rect{448, 202, 63, 53}));
  EXPECT_EQ(RectOf(6), (Rect{458, 192, 53, 10}));
  EXPECT_EQ(vram_slots().size(), 6u);

  // Until the pass a released rectangle stays allocated: the same request is served from the rest.
  vram_rect_release(4);
  EXPECT_EQ(CVram::Valloc(10, 10), 6);
  EXPECT_EQ(RectOf(6), (Rect{458, 192, 10, 10}));
}

TEST_F(MenuVramTest, RequestThatFitsOnlyInARectangleAwaitingReleaseTakesItInsteadOfFailing) {
  // Every area taken whole, then the tallest one cleared (its release still waiting for the pass), as a page
  // that is left does before the next page builds its texts.
  vram_init();
  ASSERT_EQ(CVram::Valloc(63, 64), 1);
  ASSERT_EQ(CVram::Valloc(63, 127), 2);
  ASSERT_EQ(CVram::Valloc(63, 254), 3);
  ASSERT_EQ(CVram::Valloc(63, 63), 4);
  vram_rect_release(3);
  vram_rect_release(4);

  kv::test::LogCapture log;
  // 200 lines fit only in area 3 (384, 0, 63 x 254): the waiting releases are done and the area is split again.
  EXPECT_EQ(CVram::Valloc(63, 200), 3);
  EXPECT_EQ(RectOf(3), (Rect{384, 0, 63, 200}));
  EXPECT_EQ(RectOf(5), (Rect{384, 200, 63, 54}));
  EXPECT_EQ(vram_slot(3)->flags, kVramSlotInUse);
  EXPECT_EQ(vram_slot(4)->flags, kFreeInUse);  // released along with it
  EXPECT_EQ(vram_slot(5)->flags, kFreeInUse);
  EXPECT_EQ(log.text(), "");

  // When even the waiting releases leave no room, the request still fails and says so; the releases are done.
  vram_rect_release(1);
  EXPECT_EQ(CVram::Valloc(63, 100), 0);
  EXPECT_EQ(log.text(), "CVram::Valloc Error\n");
  EXPECT_EQ(vram_slot(1)->flags, kFreeInUse);
}

TEST_F(MenuVramTest, MergeTakesOnlyNeighboursSharingAWholeEdge) {
  struct Slot {
    Rect r;
    bool free;
  };
  struct Case {
    const char* name;
    std::vector<Slot> slots;  // slot 1 is merged
    Rect merged;
    std::vector<int> absorbed;  // positions whose record fell out of use
  };
  const Case cases[] = {
      {"right neighbour", {{{0, 0, 10, 10}, true}, {{10, 0, 5, 10}, true}}, {0, 0, 15, 10}, {2}},
      {"left neighbour", {{{10, 0, 5, 10}, true}, {{0, 0, 10, 10}, true}}, {0, 0, 15, 10}, {2}},
      {"other height", {{{0, 0, 10, 10}, true}, {{10, 0, 5, 9}, true}}, {0, 0, 10, 10}, {}},
      {"gap", {{{0, 0, 10, 10}, true}, {{11, 0, 5, 10}, true}}, {0, 0, 10, 10}, {}},
      {"allocated neighbour", {{{0, 0, 10, 10}, true}, {{10, 0, 5, 10}, false}}, {0, 0, 10, 10}, {}},
      {"below", {{{0, 0, 10, 10}, true}, {{0, 10, 10, 4}, true}}, {0, 0, 10, 14}, {2}},
      {"above", {{{0, 4, 10, 10}, true}, {{0, 0, 10, 4}, true}}, {0, 0, 10, 14}, {2}},
      {"other width below", {{{0, 0, 10, 10}, true}, {{0, 10, 9, 4}, true}}, {0, 0, 10, 10}, {}},
      {"widened, then below",
       {{{0, 0, 10, 10}, true}, {{0, 10, 15, 3}, true}, {{10, 0, 5, 10}, true}},
       {0, 0, 15, 13},
       {2, 3}},
      {"two below in order",
       {{{0, 0, 10, 10}, true}, {{0, 10, 10, 5}, true}, {{0, 15, 10, 5}, true}},
       {0, 0, 10, 20},
       {2, 3}},
      // The lower one comes first in the table: it touches only after the nearer one is taken, so it waits.
      {"two below out of order",
       {{{0, 0, 10, 10}, true}, {{0, 15, 10, 5}, true}, {{0, 10, 10, 5}, true}},
       {0, 0, 10, 15},
       {3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vram_reset();
    for (const Slot& s : c.slots) {
      const int n = vram_add_slot(s.r.x, s.r.y, s.r.w, s.r.h);
      if (!s.free) vram_slots()[static_cast<std::size_t>(n) - 1].flags = kVramSlotInUse;
    }
    vram_merge(1);
    EXPECT_EQ(RectOf(1), c.merged);
    for (std::size_t i = 2; i <= c.slots.size(); ++i) {
      const bool gone = std::find(c.absorbed.begin(), c.absorbed.end(), static_cast<int>(i)) != c.absorbed.end();
      EXPECT_EQ(vram_slot(static_cast<int>(i))->flags & kFreeInUse, gone ? 0 : (c.slots[i - 1].free ? 3 : 1)) << i;
    }
  }
}

TEST_F(MenuVramTest, CoalesceAllMergesEveryFreeSlotInTableOrder) {
  // Four quarters of a square: slot 1 takes slot 2 (side by side), slot 3 takes slot 4 and then the widened
  // slot 1 above it.
  vram_reset();
  vram_add_slot(0, 0, 5, 5);
  vram_add_slot(5, 0, 5, 5);
  vram_add_slot(0, 5, 5, 5);
  vram_add_slot(5, 5, 5, 5);
  vram_coalesce_all();
  EXPECT_EQ(RectOf(3), (Rect{0, 0, 10, 10}));
  EXPECT_EQ(vram_slot(3)->flags, kFreeInUse);
  for (int i : {1, 2, 4}) EXPECT_EQ(vram_slot(i)->flags, 0) << i;
}

// ---- Upload queue ----

TEST_F(MenuVramTest, FlushUploadsInTableOrderFromBorrowedAndCopiedPixels) {
  std::vector<std::uint16_t> borrowed = {1, 2, 3, 4};
  std::vector<std::uint16_t> copied = {5, 6, 7, 8};
  vram_upload_queue(R(100, 10, 2, 2), borrowed.data());
  vram_upload_queue_copy(R(200, 10, 2, 2), std::span<const std::uint16_t>(copied));
  vram_upload_queue_copy(R(101, 11, 1, 1), std::span<const std::uint16_t>(copied));  // over the first, later
  // A borrowed source is read at the flush, a copied one was taken at queueing time.
  borrowed[0] = 11;
  copied[0] = 55;
  EXPECT_EQ(ReadVram(100, 10, 2, 2), (std::vector<std::uint16_t>{0, 0, 0, 0}));  // nothing before the flush
  vram_upload_flush();
  EXPECT_EQ(ReadVram(100, 10, 2, 2), (std::vector<std::uint16_t>{11, 2, 3, 5}));
  EXPECT_EQ(ReadVram(200, 10, 2, 2), (std::vector<std::uint16_t>{5, 6, 7, 8}));
}

TEST_F(MenuVramTest, SplitSendsEachSourceRowToBothRectangles) {
  const std::vector<std::uint16_t> rows = {1, 2, 3, 4, 5,  //
                                           6, 7, 8, 9, 10};
  // B's own height is ignored: it gets as many rows as A.
  vram_upload_queue_split(R(100, 10, 3, 2), R(200, 20, 2, 5), std::span<const std::uint16_t>(rows));
  ASSERT_EQ(vram_upload_entries().size(), 1u);
  EXPECT_EQ(vram_upload_entries()[0].flags, kVramUploadPending | kVramUploadSplit | kVramUploadOwned);
  vram_upload_flush();
  EXPECT_EQ(ReadVram(100, 10, 3, 2), (std::vector<std::uint16_t>{1, 2, 3, 6, 7, 8}));
  EXPECT_EQ(ReadVram(200, 20, 2, 3), (std::vector<std::uint16_t>{4, 5, 9, 10, 0, 0}));
}

TEST_F(MenuVramTest, ShortCopiesArePaddedInsteadOfReadPastTheirBuffer) {
  const std::vector<std::uint16_t> two = {7, 9};
  vram_upload_queue_copy(R(100, 10, 4, 1), std::span<const std::uint16_t>(two));
  vram_upload_queue_split(R(100, 20, 1, 2), R(100, 30, 1, 2), std::span<const std::uint16_t>(two));
  const std::vector<std::uint8_t> bytes = {0x34, 0x12, 0x78};  // one whole pixel and a stray byte
  vram_upload_queue_copy(R(100, 40, 2, 1), std::span<const std::uint8_t>(bytes));
  psyq::GpuRect fill{100, 10, 4, 40};
  psyq::fill_vram_rect(&fill, 255, 255, 255);
  vram_upload_flush();
  EXPECT_EQ(ReadVram(100, 10, 4, 1), (std::vector<std::uint16_t>{7, 9, 0, 0}));
  EXPECT_EQ(ReadVram(100, 20, 1, 2), (std::vector<std::uint16_t>{7, 0}));
  EXPECT_EQ(ReadVram(100, 30, 1, 2), (std::vector<std::uint16_t>{9, 0}));
  EXPECT_EQ(ReadVram(100, 40, 2, 1), (std::vector<std::uint16_t>{0x1234, 0}));
}

TEST_F(MenuVramTest, MovedBufferLivesUntilItsBorrowedUploadsAreDone) {
  std::vector<std::uint8_t> image(64, 0);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i + 1);
  const std::uint8_t* data = image.data();
  vram_upload_queue(R(300, 50, 2, 1), data);       // the first two pixels
  vram_upload_queue(R(300, 60, 2, 1), data + 32);  // two pixels from byte 32
  vram_upload_queue_move(std::move(image));
  ASSERT_EQ(vram_upload_entries().size(), 3u);
  EXPECT_EQ(vram_upload_entries()[2].flags, kVramUploadPending | kVramUploadOwned);

  const std::vector<std::uint16_t> before = psyq::gpu_state().vram;
  vram_upload_flush();
  EXPECT_EQ(ReadVram(300, 50, 2, 1), (std::vector<std::uint16_t>{0x0201, 0x0403}));
  EXPECT_EQ(ReadVram(300, 60, 2, 1), (std::vector<std::uint16_t>{0x2221, 0x2423}));
  // The moved buffer itself went nowhere: only the four borrowed pixels changed.
  std::size_t changed = 0;
  for (std::size_t i = 0; i < before.size(); ++i) changed += before[i] != psyq::gpu_state().vram[i] ? 1 : 0;
  EXPECT_EQ(changed, 4u);
  EXPECT_TRUE(vram_upload_entries()[2].held.empty());
}

TEST_F(MenuVramTest, QueueEmptiesAtTheFirstFlushAfterTheWorkStops) {
  const std::vector<std::uint16_t> pixels = {1, 2};
  vram_upload_queue_copy(R(0, 0, 2, 1), std::span<const std::uint16_t>(pixels));
  vram_upload_queue_copy(R(0, 1, 2, 1), std::span<const std::uint16_t>(pixels));
  vram_upload_flush();
  // The flush that did work keeps its idle entries, their buffers freed.
  ASSERT_EQ(vram_upload_entries().size(), 2u);
  for (const VramUpload& e : vram_upload_entries()) {
    EXPECT_EQ(e.flags & kVramUploadPending, 0);
    EXPECT_TRUE(e.owned.empty());
  }
  // A new upload takes the first idle entry.
  vram_upload_queue_copy(R(0, 2, 2, 1), std::span<const std::uint16_t>(pixels));
  EXPECT_EQ(vram_upload_entries().size(), 2u);
  EXPECT_EQ(vram_upload_entries()[0].a.y, 2);
  vram_upload_flush();
  EXPECT_EQ(vram_upload_entries().size(), 2u);
  vram_upload_flush();
  EXPECT_TRUE(vram_upload_entries().empty());

  // Clearing drops pending uploads unperformed.
  vram_upload_queue_copy(R(0, 3, 2, 1), std::span<const std::uint16_t>(pixels));
  vram_upload_clear();
  EXPECT_TRUE(vram_upload_entries().empty());
  vram_upload_flush();
  EXPECT_EQ(ReadVram(0, 3, 2, 1), (std::vector<std::uint16_t>{0, 0}));
}

}  // namespace
}  // namespace kv::game::menu
