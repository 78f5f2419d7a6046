// Tests of the picture page: the viewer's steps (velocity, scroll and jumps, cancel fade, staging, slots and
// eviction, fade-in) and the page in a running menu, whose viewer loop must leave video memory and the frame
// buffers as it found them, also when a frame limit ends the program inside it.
#include "game/menu/camp/picture_page.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

#include "game/menu/framework/menu_context.h"
#include "game/menu/framework/menu_session.h"
#include "psyq/frame_buffers.h"
#include "runtime/host/controller.h"
#include "runtime/host/runtime.h"
#include "tests/support/log_capture.h"
#include "tests/support/menu/camp_tables_builder.h"
#include "tests/support/menu/menu_harness.h"
#include "tests/support/menu/menu_test_fixtures.h"

namespace kv::game::menu {
namespace {

namespace pb = kv::game::pad_button;

// Header button words: cancel (word 1) circle, page up (4) L1, page down (5) R1.
PictureInput Held(std::uint16_t held) {
  PictureInput in;
  in.held = held;
  in.buttons = {pb::kCross, pb::kCircle, pb::kTriangle, pb::kSquare, pb::kL1, pb::kR1, pb::kL2, pb::kR2};
  return in;
}

// ---- Steps ----

TEST(PictureViewer, VelocityFollowsTheDpadOrTheStick) {
  struct Case {
    const char* name;
    int velocity;
    std::uint16_t held;
    bool analog;
    int stick;
    int result;
  };
  const Case cases[] = {
      {"down accelerates", 4, pb::kDown, false, 0, 6},
      {"down stops at 16", 15, pb::kDown, false, 0, 16},
      {"up accelerates", -2, pb::kUp, false, 0, -4},
      {"up stops at -16", -16, pb::kUp, false, 0, -16},
      {"up wins over down", 0, pb::kUp | pb::kDown, false, 0, -2},
      {"released slows", 9, 0, false, 0, 7},
      {"released 1 stops", 1, 0, false, 0, 0},
      {"released -1 stops", -1, 0, false, 0, 0},
      {"stick replaces", 16, pb::kDown, true, 53, 15},
      {"stick truncates toward 0", 0, 0, true, -27, -8},
      {"centred stick stops", 12, pb::kDown, true, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(picture_velocity(c.velocity, c.held, c.analog, c.stick), c.result);
  }

  // Held down: 2, 4, ..., 16, 16; released: 14, 12, ...
  PictureViewer v;
  std::vector<int> seen;
  for (int i = 0; i < 9; ++i) {
    picture_viewer_input(v, Held(pb::kDown));
    seen.push_back(v.velocity);
  }
  picture_viewer_input(v, Held(0));
  seen.push_back(v.velocity);
  EXPECT_EQ(seen, (std::vector<int>{2, 4, 6, 8, 10, 12, 14, 16, 16, 14}));
  EXPECT_EQ(v.top, 2 + 4 + 6 + 8 + 10 + 12 + 14 + 16 + 16 + 14);
}

TEST(PictureViewer, ScrollStopsAtBothEndsAndJumpsDropFarRequests) {
  PictureViewer v;
  v.top = 748;
  v.velocity = 16;
  picture_viewer_input(v, Held(pb::kDown));
  EXPECT_EQ(v.top, kPictureTopMax);
  v.top = 3;
  v.velocity = -10;
  picture_viewer_input(v, Held(pb::kUp));
  EXPECT_EQ(v.top, 0);

  // Page up: top 0, requests of strips 29 and above dropped (staged ones kept).
  v.wanted.fill(kStripRequested);
  v.wanted[40] = kStripStagedB;
  v.top = 300;
  picture_viewer_input(v, Held(pb::kL1));
  EXPECT_EQ(v.top, 0);
  EXPECT_EQ(v.wanted[28], kStripRequested);
  EXPECT_EQ(v.wanted[29], kStripIdle);
  EXPECT_EQ(v.wanted[74], kStripIdle);
  EXPECT_EQ(v.wanted[40], kStripStagedB);

  // Page down: top 752, requests of strips 46 and below dropped.
  v.wanted.fill(kStripRequested);
  picture_viewer_input(v, Held(pb::kR1));
  EXPECT_EQ(v.top, kPictureTopMax);
  EXPECT_EQ(v.wanted[46], kStripIdle);
  EXPECT_EQ(v.wanted[0], kStripIdle);
  EXPECT_EQ(v.wanted[47], kStripRequested);
}

TEST(PictureViewer, CancelFadesOutOverThirtyTwoIterationsWithOneSound) {
  PictureViewer v;
  int sounds = 0;
  int iterations = 0;
  for (; iterations < 100; ++iterations) {
    const PictureStep s = picture_viewer_input(v, Held(pb::kCircle));
    sounds += s.cancel_sound ? 1 : 0;
    if (s.leave) break;
  }
  EXPECT_EQ(iterations + 1, 32);
  EXPECT_EQ(sounds, 1);
  EXPECT_EQ(v.brightness, 0);
  EXPECT_TRUE(picture_viewer_input(v, Held(0)).leave);
}

TEST(PictureViewer, StagingTakesRunsOfAtMostThreeAndBlackPastTheEntry) {
  PictureViewer v;
  // An entry that ends in the middle of strip 4.
  v.data = kv::test::BuildPictureEntry(4 * 16 + 5);
  picture_viewer_stage(v);
  // Strips 0-2 into B; 3-5 wait.
  EXPECT_EQ(v.staging_b.size(), 3 * kPictureStripBytes);
  EXPECT_TRUE(v.staging_a.empty());
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(v.wanted[static_cast<std::size_t>(k)], kStripStagedB);
    EXPECT_EQ(v.ready[static_cast<std::size_t>(k)], kStripJustB);
    EXPECT_EQ(v.source[static_cast<std::size_t>(k)], v.staging_b.data() + k * kPictureStripBytes);
  }
  EXPECT_EQ(v.wanted[3], kStripRequested);

  // Next iteration: 0-2 ready from B, 3-5 into A, the bytes past the entry's end are black.
  picture_viewer_stage(v);
  EXPECT_EQ(v.ready[0], kStripReadyB);
  EXPECT_EQ(v.wanted[0], kStripIdle);
  EXPECT_EQ(v.staging_a.size(), 3 * kPictureStripBytes);
  EXPECT_EQ(v.ready[4], kStripJustA);
  const std::uint8_t* strip4 = v.source[4];
  const std::size_t last_line = 4 * 640;  // line 4 of strip 4, the entry's last line
  EXPECT_EQ(strip4[last_line] | strip4[last_line + 1] << 8, kv::test::PictureFixturePixel(4 * 16 + 4, 0));
  EXPECT_EQ(strip4[last_line + 640], 0);
  EXPECT_EQ(v.source[5][0], 0);

  // A staging buffer no strip refers to is emptied.
  for (int k = 0; k < 3; ++k) v.ready[static_cast<std::size_t>(k)] = kStripNothing;
  picture_viewer_stage(v);
  EXPECT_TRUE(v.staging_b.empty());
  EXPECT_FALSE(v.staging_a.empty());
}

TEST(PictureViewer, UploadFillsThirtySlotsThenEvictsTheFarthestStripOutsideTheView) {
  PictureViewer v;
  std::vector<std::uint8_t> strip(kPictureStripBytes, 0x11);
  v.wanted.fill(kStripIdle);
  for (int k = 0; k < 31; ++k) {
    v.ready[static_cast<std::size_t>(k)] = kStripReadyB;
    v.source[static_cast<std::size_t>(k)] = strip.data();
  }
  // The view at the top: F 0, E 28; all 30 slots go to strips 0-29, strip 30 evicts the resident strip outside
  // 0-27 whose slot line lies farthest from 16 x 28 = 448: strip 28 (line 448, distance 0) cannot go, strip 29
  // (line 464, distance 16) can.
  picture_viewer_upload(v);
  EXPECT_EQ(v.slot_y[0], 0);
  EXPECT_EQ(v.slot_y[28], 448);
  EXPECT_EQ(v.slot_y[29], -1);
  EXPECT_EQ(v.slot_y[30], 464);
  EXPECT_EQ(v.fade[30], kPictureFadeFirst);
  EXPECT_EQ(v.ready[30], kStripNothing);

  // With every resident strip in view, a ready strip waits.
  v.top = 0;
  for (int k = 0; k < kPictureStrips; ++k) v.slot_y[static_cast<std::size_t>(k)] = k < 28 ? 16 * k : -1;
  v.ready[60] = kStripReadyA;
  v.source[60] = strip.data();
  EXPECT_EQ(picture_evict_choice(v), -1);
  picture_viewer_upload(v);
  EXPECT_EQ(v.ready[60], kStripReadyA);
  EXPECT_EQ(v.slot_y[60], -1);
}

TEST(PictureViewer, DrawnStripsFadeInAndRequestTheMissingOnes) {
  PictureViewer v;
  v.wanted.fill(kStripIdle);
  v.top = 20;  // F 1, E 2 + 28 = 30; first strip drawn at y 16 - 4
  v.slot_y[1] = 272;
  v.fade[1] = kPictureFadeFirst;
  std::vector<int> colours;
  for (int i = 0; i < 17; ++i) {
    const std::vector<PictureRect> rects = picture_viewer_visible(v);
    ASSERT_EQ(rects.size(), 2u);
    colours.push_back(static_cast<int>(rects[0].colour & 0xFF));
    if (i == 0) {
      EXPECT_EQ(rects[0].y, 12);
      EXPECT_EQ(rects[0].w, 192);
      EXPECT_EQ(rects[1].x, 192);
      EXPECT_EQ(rects[1].w, 128);
      EXPECT_EQ(rects[0].v, 16);  // slot line 272: v 16 on the lower half of the pages
      EXPECT_EQ(rects[0].tpage, 0x115);
      EXPECT_EQ(rects[1].tpage, 0x118);
      EXPECT_EQ(rects[0].colour, 0x080808u);
    }
  }
  // 8/128 of the brightness first, full brightness (128) after 16 iterations.
  EXPECT_EQ(colours.front(), 8);
  EXPECT_EQ(colours[15], 128);
  EXPECT_EQ(colours[16], 128);
  // Strips 2-29 are in view and not resident: requested; 0 and 30 are outside.
  EXPECT_EQ(v.wanted[2], kStripRequested);
  EXPECT_EQ(v.wanted[29], kStripRequested);
  EXPECT_EQ(v.wanted[0], kStripIdle);
  EXPECT_EQ(v.wanted[30], kStripIdle);
}

// ---- The page in a running menu ----

constexpr int kPicture = 2;

class PicturePageTest : public kv::test::MenuPageTest {
 protected:
  void SetUp() override {
    kv::test::MenuHarnessOptions options;
    options.menu_type = kPicturePageNumber;
    StartMenu({{static_cast<std::uint32_t>(kPictureEntryBase + kPicture), kv::test::BuildPictureEntry()}}, options);
    h_->session().argument = kPicture;
    register_menu_page(kPicturePageNumber, picture_page_handler);
    // A new game's assignment (confirm on cross, cancel on circle).
    kv::test::WriteMenuButtonMap(
        {pb::kCross, pb::kCircle, pb::kTriangle, pb::kSquare, pb::kL1, pb::kR1, pb::kL2, pb::kR2});
    // A pattern in every saved rectangle and in the strip slots' area.
    const psyq::VramRect all{0, 0, 1024, 512};
    std::vector<std::uint16_t> pattern(1024 * 512);
    for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<std::uint16_t>(i * 7 + 3);
    psyq::upload_vram_rect(&all, pattern.data());
    before_ = Saved();
    const psyq::FrameBuffers& fb = psyq::frame_buffers();
    for (int b = 0; b < 2; ++b) {
      clip_[b] = fb.draw_env[b].clip;
      shown_[b] = fb.display_env[b].disp;
    }
  }

  static std::vector<std::vector<std::uint16_t>> Saved() {
    std::vector<std::vector<std::uint16_t>> out;
    for (const psyq::VramRect& r :
         {psyq::VramRect{0, 448, 320, 32}, psyq::VramRect{320, 256, 320, 224}, psyq::VramRect{512, 0, 128, 256},
          psyq::VramRect{576, 256, 64, 128}, psyq::VramRect{512, 384, 128, 96}}) {
      out.push_back(kv::test::MenuHarness::vram(r.x, r.y, r.w, r.h));
    }
    return out;
  }
  void ExpectScreenPutBack() {
    EXPECT_TRUE(Saved() == before_) << "the saved video memory is back";
    const psyq::FrameBuffers& fb = psyq::frame_buffers();
    for (int b = 0; b < 2; ++b) {
      SCOPED_TRACE(b);
      EXPECT_EQ(fb.draw_env[b].clip.y, clip_[b].y);
      EXPECT_EQ(fb.draw_env[b].clip.h, clip_[b].h);
      EXPECT_EQ(fb.display_env[b].disp.y, shown_[b].y);
      EXPECT_EQ(fb.display_env[b].disp.h, shown_[b].h);
      EXPECT_EQ(fb.display_env[b].interlace, 0);
    }
  }
  // Scripts port 0 by vblank from now: `word` held from vblank `from` on (relative) to `to`.
  static void HoldFrom(std::uint64_t from, std::uint64_t to, std::uint16_t word) {
    runtime::Runtime& rt = runtime::runtime_instance();
    for (std::uint64_t v = from; v < to; ++v) rt.scripted_pad[rt.vblank_count + v] = word;
    rt.scripted_pad[rt.vblank_count + to] = 0;
  }

  std::vector<std::vector<std::uint16_t>> before_;
  psyq::VramRect clip_[2];
  psyq::VramRect shown_[2];
};

TEST_F(PicturePageTest, ViewerRunsOnTheThirtySecondFrameAndThePageClosesThirtyOneFramesAfter) {
  // Cancel held from the start: the viewer's first iteration fades and it ends after 32 iterations.
  HoldFrom(0, 400, pb::kCircle);
  h_->run_pages(2);  // the page machine starts, then enters page 19 and ticks it once
  auto* page = dynamic_cast<PicturePage*>(h_->pages().root);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->flags & kWidgetInputOff, kWidgetInputOff);
  h_->run_pages(30);
  EXPECT_EQ(page->state, 1);
  const std::uint64_t v0 = runtime::runtime_instance().vblank_count;
  h_->run_pages(1);
  EXPECT_EQ(page->state, 2);
  // 32 iterations of two vblanks each, and the menu frame's own vblanks around them.
  EXPECT_GE(runtime::runtime_instance().vblank_count - v0, 64u);
  ExpectScreenPutBack();
  h_->run_pages(30);
  EXPECT_EQ(page->state, 2);
  h_->run_pages(1);
  EXPECT_EQ(page->state, 3);
  EXPECT_EQ(page->fade_state, -1);
}

TEST_F(PicturePageTest, QuitInsideTheViewerLeavesVideoMemoryAndBuffersAsTheyWere) {
  // The viewer starts within the first 40 vblanks; the limit ends the run some iterations into it.
  EXPECT_THROW(h_->run_menu(120), runtime::QuitRequested);
  ExpectScreenPutBack();
  // The strips reached the slots outside the saved rectangles: slot 0 holds strip 0 (x 320-511 of line 0).
  const std::vector<std::uint16_t> slot0 = kv::test::MenuHarness::vram(320, 0, 192, 1);
  for (int x = 0; x < 192; x += 37) EXPECT_EQ(slot0[static_cast<std::size_t>(x)], kv::test::PictureFixturePixel(0, x));
  const std::vector<std::uint16_t> slot1 = kv::test::MenuHarness::vram(320, 16, 1, 1);
  EXPECT_EQ(slot1[0], kv::test::PictureFixturePixel(16, 0));
}

// With every packet pool taken the viewer cannot draw the picture the player asked for: the report is an error,
// said once however many iterations find no pool, and the page still runs to its end.
TEST_F(PicturePageTest, AViewerWithoutAPacketPoolReportsAnErrorOnce) {
  kv::test::LogCapture log;
  std::vector<int> taken;
  for (int pool = psyq::packet_pool_claim(64); pool >= 0; pool = psyq::packet_pool_claim(64)) taken.push_back(pool);
  HoldFrom(0, 400, pb::kCircle);
  h_->run_pages(2 + 30 + 1 + 31);
  for (int pool : taken) psyq::packet_pool_release(pool);
  auto* page = dynamic_cast<PicturePage*>(h_->pages().root);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->state, 3);
  const std::string report = "no free packet pool or ordering table for the picture viewer";
  const std::string& errors = log.text_at(runtime::LogLevel::kError);
  const std::size_t first = errors.find(report);
  ASSERT_NE(first, std::string::npos) << log.text();
  EXPECT_EQ(errors.find(report, first + 1), std::string::npos);
  EXPECT_EQ(log.text_at(runtime::LogLevel::kWarning).find(report), std::string::npos);
}

}  // namespace
}  // namespace kv::game::menu
