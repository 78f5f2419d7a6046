// The menu's video-memory allocator and upload queue, with every expected rectangle worked out by hand from the
// four menu areas: where an allocation lands and what it splits off, how releases merge back, the release's
// own scan in the French and German games, the texture words of a slot, and what a flush puts into video memory.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "disc/release.h"
#include "game/menu/framework/menu_vram.h"
#include "tests/support/log_capture.h"
#include "tests/support/menu/menu_test_fixtures.h"

namespace kv::game::menu {
namespace {

// A slot record in use, as the tests compare it.
struct SlotView {
  int position = 0;
  int x = 0, y = 0, w = 0, h = 0;
  bool free = false;
  bool operator==(const SlotView&) const = default;
};

std::ostream& operator<<(std::ostream& os, const SlotView& s) {
  return os << "#" << s.position << " (" << s.x << ", " << s.y << ", " << s.w << ", " << s.h << ")"
            << (s.free ? " free" : " taken");
}

// The records in use, in table order.
std::vector<SlotView> live_slots() {
  std::vector<SlotView> out;
  const std::vector<VramSlot>& table = vram_slots();
  for (std::size_t i = 0; i < table.size(); ++i) {
    const VramSlot& s = table[i];
    if ((s.flags & kVramSlotInUse) == 0) continue;
    out.push_back({static_cast<int>(i + 1), s.x, s.y, s.w, s.h, (s.flags & kVramSlotFree) != 0});
  }
  return out;
}

// The four menu areas as vram_init lays them out.
const std::vector<SlotView> kFreshAreas = {
    {1, 320, 64, 63, 64, true},
    {2, 320, 128, 63, 127, true},
    {3, 384, 0, 63, 254, true},
    {4, 448, 192, 63, 63, true},
};

std::vector<SlotView> fresh_with(std::vector<SlotView> changed) {
  std::vector<SlotView> out;
  for (const SlotView& area : kFreshAreas) {
    bool replaced = false;
    for (const SlotView& c : changed) replaced = replaced || c.position == area.position;
    if (!replaced) out.push_back(area);
  }
  for (const SlotView& c : changed) {
    auto at = out.begin();
    while (at != out.end() && at->position < c.position) ++at;
    out.insert(at, c);
  }
  return out;
}

class MenuVramAreas : public ::testing::Test {
 protected:
  void SetUp() override {
    menu_vram_reset();
    kv::disc::release_reset();
    vram_init();
  }
  void TearDown() override {
    menu_vram_reset();
    kv::disc::release_reset();
  }
};

TEST_F(MenuVramAreas, InitLaysOutTheFourMenuAreasAndResetEmptiesThem) {
  EXPECT_EQ(live_slots(), kFreshAreas);
  vram_reset();
  EXPECT_TRUE(live_slots().empty());
  vram_init();
  vram_init();
  EXPECT_EQ(live_slots(), kFreshAreas) << "a second init starts from the four areas again";
}

TEST_F(MenuVramAreas, AllocationTakesTheLowestAreaThatFitsAndSplitsOffBelowThenRight) {
  // Heights 64, 127, 254 and 63: the 63-line area 4 is the lowest that holds 50 x 12.
  EXPECT_EQ(CVram::Valloc(50, 12), 4);
  EXPECT_EQ(live_slots(), fresh_with({{4, 448, 192, 50, 12, false},
                                      {5, 448, 204, 63, 51, true},
                                      {6, 498, 192, 13, 12, true}}));
  EXPECT_EQ(vram_rect_x(4), 448);
  EXPECT_EQ(vram_rect_y(4), 192);
}

TEST_F(MenuVramAreas, ExactFitsSplitOffOnlyTheSidesLeftOver) {
  struct Case {
    int w, h;
    int slot;
    std::vector<SlotView> changed;
  };
  const Case cases[] = {
      {63, 63, 4, {{4, 448, 192, 63, 63, false}}},                                // exact size: nothing added
      {63, 10, 4, {{4, 448, 192, 63, 10, false}, {5, 448, 202, 63, 53, true}}},   // exact width: below only
      {20, 63, 4, {{4, 448, 192, 20, 63, false}, {5, 468, 192, 43, 63, true}}},   // exact height: right only
      {60, 100, 2,                                                                // 127 lines is the lowest fit
       {{2, 320, 128, 60, 100, false}, {5, 320, 228, 63, 27, true}, {6, 380, 128, 3, 100, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << " x " << c.h);
    vram_init();
    EXPECT_EQ(CVram::Valloc(c.w, c.h), c.slot);
    EXPECT_EQ(live_slots(), fresh_with(c.changed));
  }
}

TEST_F(MenuVramAreas, ARequestNoAreaHoldsIsReportedAndChangesNothing) {
  kv::test::LogCapture log;
  EXPECT_EQ(CVram::Valloc(64, 10), 0);   // every area is 63 words wide
  EXPECT_EQ(CVram::Valloc(10, 255), 0);  // the tallest is 254 lines
  EXPECT_EQ(log.text(), "CVram::Valloc Error\nCVram::Valloc Error\n");
  EXPECT_EQ(live_slots(), kFreshAreas);
}

TEST_F(MenuVramAreas, FrenchAndGermanGamesPassOverALowerButWiderArea) {
  struct Case {
    std::int32_t release;
    int slot;
  };
  const Case cases[] = {{kv::disc::kReleaseNorthAmerica, 2},
                        {kv::disc::kReleaseEurope, 2},
                        {kv::disc::kReleaseJapan, 2},
                        {kv::disc::kReleaseFrance, 1},
                        {kv::disc::kReleaseGermany, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.release);
    kv::disc::set_current_release(c.release);
    vram_reset();
    ASSERT_EQ(vram_add_slot(0, 0, 20, 100), 1);
    ASSERT_EQ(vram_add_slot(100, 0, 60, 30), 2);
    EXPECT_EQ(CVram::Valloc(10, 10), c.slot);
    EXPECT_EQ(vram_rect_x(c.slot), c.slot == 1 ? 0 : 100);
  }
}

TEST_F(MenuVramAreas, AReleaseWaitsForThePassThenTheAreaMergesBackWhole) {
  ASSERT_EQ(CVram::Valloc(50, 12), 4);
  vram_rect_release(4);
  // Until the pass the rectangle stays taken, so pixels queued for it this frame still have their place.
  EXPECT_EQ(live_slots()[3], (SlotView{4, 448, 192, 50, 12, false}));
  EXPECT_NE(vram_slot(4)->flags & kVramSlotReleasing, 0);

  vram_release_pass();
  // The right part merges side by side (same line and height), then the widened slot with the part below.
  EXPECT_EQ(live_slots(), kFreshAreas);

  // The absorbed records are used again for the next split.
  EXPECT_EQ(CVram::Valloc(50, 12), 4);
  EXPECT_EQ(live_slots(), fresh_with({{4, 448, 192, 50, 12, false},
                                      {5, 448, 204, 63, 51, true},
                                      {6, 498, 192, 13, 12, true}}));
  EXPECT_EQ(vram_slots().size(), 6u);
}

TEST_F(MenuVramAreas, ReleasesInEitherOrderGiveTheAreaBack) {
  ASSERT_EQ(CVram::Valloc(50, 12), 4);
  ASSERT_EQ(CVram::Valloc(13, 12), 6) << "the 13 x 12 part on the right is the lowest fit";

  vram_rect_release(4);
  vram_release_pass();
  // 50 words wide against the part below's 63: nothing to merge yet.
  EXPECT_EQ(live_slots(), fresh_with({{4, 448, 192, 50, 12, true},
                                      {5, 448, 204, 63, 51, true},
                                      {6, 498, 192, 13, 12, false}}));

  vram_rect_release(6);
  vram_release_pass();
  // Slot 6 takes in the part on its left, then the part below.
  const std::vector<SlotView> whole = {kFreshAreas[0], kFreshAreas[1], kFreshAreas[2], {6, 448, 192, 63, 63, true}};
  EXPECT_EQ(live_slots(), whole);

  // Both released in one pass: the same area comes back.
  vram_init();
  ASSERT_EQ(CVram::Valloc(50, 12), 4);
  ASSERT_EQ(CVram::Valloc(13, 12), 6);
  vram_rect_release(6);
  vram_rect_release(4);
  vram_release_pass();
  EXPECT_EQ(live_slots(), whole);
}

TEST_F(MenuVramAreas, MergingJoinsWholeSharedEdgesOnly) {
  // Side by side, then below in one call; a neighbour sharing part of an edge stays apart.
  vram_reset();
  vram_add_slot(0, 0, 10, 10);
  vram_add_slot(10, 0, 10, 10);
  vram_add_slot(0, 10, 20, 10);
  vram_add_slot(20, 0, 5, 5);
  vram_merge(1);
  EXPECT_EQ(live_slots(), (std::vector<SlotView>{{1, 0, 0, 20, 20, true}, {4, 20, 0, 5, 5, true}}));

  // A neighbour on the left and one above move the slot's corner.
  vram_reset();
  vram_add_slot(10, 10, 10, 10);
  vram_add_slot(0, 10, 10, 10);
  vram_add_slot(0, 0, 20, 10);
  vram_merge(1);
  EXPECT_EQ(live_slots(), (std::vector<SlotView>{{1, 0, 0, 20, 20, true}}));

  // A slot that only fits after another merge waits: merging it alone changes nothing; the pass over all
  // slots merges its neighbours first and then takes it in.
  vram_reset();
  vram_add_slot(0, 10, 20, 10);
  vram_add_slot(0, 0, 10, 10);
  vram_add_slot(10, 0, 10, 10);
  vram_merge(1);
  EXPECT_EQ(live_slots().size(), 3u);
  vram_coalesce_all();
  EXPECT_EQ(live_slots(), (std::vector<SlotView>{{2, 0, 0, 20, 20, true}}));

  // A taken slot merges with nothing.
  vram_reset();
  vram_add_slot(0, 0, 10, 10);
  vram_add_slot(10, 0, 10, 10);
  ASSERT_EQ(CVram::Valloc(10, 10), 1);
  vram_merge(1);
  vram_coalesce_all();
  EXPECT_EQ(live_slots(), (std::vector<SlotView>{{1, 0, 0, 10, 10, false}, {2, 10, 0, 10, 10, true}}));
}

TEST_F(MenuVramAreas, ASlotsTextureWordsComeFromItsPosition) {
  ASSERT_EQ(CVram::Valloc(50, 12), 4);
  struct Case {
    int slot;
    int u, v;
    std::uint16_t tpage;
  };
  const int odd = vram_add_slot(100, 300, 8, 8);  // below line 256: the page's y bit
  const Case cases[] = {
      {4, 0, 192, 0x07},      // x 448 = page 7, its first column
      {6, 200, 192, 0x07},    // x 498: 50 words into page 7, 4 pixels a word
      {1, 0, 64, 0x05},       // x 320 = page 5
      {odd, 144, 44, 0x11},   // x 100: page 1, word 36; line 300 = 256 + 44
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slot);
    const VramTexCoord uv = vram_slot_texture(c.slot);
    EXPECT_EQ(uv.u, c.u);
    EXPECT_EQ(uv.v, c.v);
    ASSERT_NE(vram_slot(c.slot), nullptr);
    EXPECT_EQ(vram_slot(c.slot)->tpage, c.tpage);
    EXPECT_NE(vram_slot(c.slot)->flags & kVramSlotTexture4, 0);
  }
  const VramTexCoord none = vram_slot_texture(0);
  EXPECT_EQ(none.u, 0);
  EXPECT_EQ(none.v, 0);
}

// ---- Upload queue ----

class MenuVramQueue : public ::testing::Test {
 protected:
  void SetUp() override { menu_vram_reset(); }
  void TearDown() override { menu_vram_reset(); }

  static void fill(int x, int y, int w, int h, std::uint16_t value) {
    const std::vector<std::uint16_t> pixels(static_cast<std::size_t>(w * h), value);
    const psyq::VramRect rect{static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), static_cast<std::int16_t>(w),
                              static_cast<std::int16_t>(h)};
    vram_upload_queue_copy(rect, std::span<const std::uint16_t>(pixels));
    vram_upload_flush();
    vram_upload_clear();
  }
};

TEST_F(MenuVramQueue, UploadsWaitForTheFlushAndRunInQueueOrder) {
  fill(400, 300, 4, 2, 0x1111);
  alignas(4) std::uint16_t kept[4] = {1, 2, 3, 4};
  vram_upload_queue({400, 300, 2, 2}, kept);
  const std::vector<std::uint16_t> later = {7};
  vram_upload_queue_copy({401, 300, 1, 1}, std::span<const std::uint16_t>(later));
  EXPECT_EQ(kv::test::ReadVram(400, 300, 2, 2), (std::vector<std::uint16_t>(4, 0x1111))) << "nothing before the flush";

  kept[3] = 9;  // the caller's pixels are read when the flush runs
  vram_upload_flush();
  EXPECT_EQ(kv::test::ReadVram(400, 300, 2, 2), (std::vector<std::uint16_t>{1, 7, 3, 9}))
      << "the later entry lands over the earlier one";
}

TEST_F(MenuVramQueue, ACopyIsTakenWhenQueued) {
  std::vector<std::uint16_t> pixels = {0x0A, 0x0B, 0x0C};
  vram_upload_queue_copy({410, 300, 3, 1}, std::span<const std::uint16_t>(pixels));
  pixels.assign(3, 0xEE);
  pixels.shrink_to_fit();
  vram_upload_flush();
  EXPECT_EQ(kv::test::ReadVram(410, 300, 3, 1), (std::vector<std::uint16_t>{0x0A, 0x0B, 0x0C}));
}

TEST_F(MenuVramQueue, ASplitSendsTheLeftOfEveryRowToTheFirstRectangleAndTheRestToTheSecond) {
  const std::vector<std::uint16_t> rows = {1, 2, 3, 4, 5, 6};  // two rows of 2 + 1 pixels
  vram_upload_queue_split({420, 310, 2, 2}, {500, 320, 1, 2}, std::span<const std::uint16_t>(rows));
  vram_upload_flush();
  EXPECT_EQ(kv::test::ReadVram(420, 310, 2, 2), (std::vector<std::uint16_t>{1, 2, 4, 5}));
  EXPECT_EQ(kv::test::ReadVram(500, 320, 1, 2), (std::vector<std::uint16_t>{3, 6}));
}

TEST_F(MenuVramQueue, AHandedOverBufferLivesUntilItsUploadsAreDone) {
  fill(430, 300, 2, 1, 0x2222);
  std::vector<std::uint16_t> image = {0x51, 0x52, 0x53, 0x54};
  const std::uint16_t* colours = image.data();
  vram_upload_queue({430, 300, 2, 1}, colours);
  vram_upload_queue({440, 300, 2, 1}, colours + 2);
  vram_upload_queue_move(std::move(image));
  EXPECT_EQ(vram_upload_entries().back().flags, kVramUploadPending | kVramUploadOwned);
  vram_upload_flush();  // the sanitizer sees a use after free if the buffer went first
  EXPECT_EQ(kv::test::ReadVram(430, 300, 2, 1), (std::vector<std::uint16_t>{0x51, 0x52}));
  EXPECT_EQ(kv::test::ReadVram(440, 300, 2, 1), (std::vector<std::uint16_t>{0x53, 0x54}));
}

TEST_F(MenuVramQueue, IdleEntriesAreReusedAndAFlushWithNothingToDoEmptiesTheQueue) {
  const std::vector<std::uint16_t> px = {1, 2};
  vram_upload_queue_copy({450, 300, 2, 1}, std::span<const std::uint16_t>(px));
  vram_upload_queue_copy({450, 301, 2, 1}, std::span<const std::uint16_t>(px));
  vram_upload_flush();
  EXPECT_EQ(vram_upload_entries().size(), 2u) << "a flush that did work keeps its idle entries";

  vram_upload_queue_copy({450, 302, 2, 1}, std::span<const std::uint16_t>(px));
  EXPECT_EQ(vram_upload_entries().size(), 2u) << "the first idle entry is taken";
  vram_upload_flush();
  EXPECT_EQ(kv::test::ReadVram(450, 302, 2, 1), px);
  EXPECT_EQ(vram_upload_entries().size(), 2u);
  vram_upload_flush();
  EXPECT_TRUE(vram_upload_entries().empty());

  vram_upload_queue_copy({450, 303, 2, 1}, std::span<const std::uint16_t>(px));
  vram_upload_clear();
  EXPECT_TRUE(vram_upload_entries().empty());
  vram_upload_flush();
  EXPECT_NE(kv::test::ReadVram(450, 303, 2, 1), px) << "a cleared entry is never uploaded";
}

}  // namespace
}  // namespace kv::game::menu
