// Tests of the graphics library layer: words, environments, state packets, ordering tables with their bounded
// walk, transfers through the runtime's GPU and the vertical-blank wait.
#include "psyq/gpu_library.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/host/runtime.h"
#include "tests/support/gpu_packets.h"

namespace kv::psyq {
namespace {

using kv::test::PacketArena;

using kv::test::VramPixel;

class GpuLibrary : public ::testing::Test {
 protected:
  void SetUp() override { runtime::runtime_reset(); }
  void TearDown() override { runtime::runtime_reset(); }
};

std::vector<std::uint32_t> words_of(const GpuPacket* p) {
  return std::vector<std::uint32_t>(packet_words(p), packet_words(p) + p->count);
}

TEST_F(GpuLibrary, PageAndTableWords) {
  struct Case {
    int depth, mode, x, y;
    std::uint16_t want;
  };
  const Case cases[] = {{1, 2, 640, 256, 0x00DA},
                        {0, 0, 0, 0, 0x0000},
                        {2, 3, 960, 0, 0x016F},
                        {3, 1, 64, 511, 0x01B1},
                        {0, 0, 0, 512, 0x0800}};
  for (const Case& c : cases) EXPECT_EQ(tpage_word(c.depth, c.mode, c.x, c.y), c.want) << c.x << "," << c.y;
  EXPECT_EQ(clut_word(0, 480), 0x7800);
  EXPECT_EQ(clut_word(1008, 511), 0x7FFF);
  EXPECT_EQ(clut_word(16, 1), 0x0041);
}

TEST_F(GpuLibrary, ResetLeavesASinglePixelDrawAreaAndMayBlankTheDisplay) {
  set_display_enabled(1);
  gpu_state().draw_mode = 0x1FF;
  gpu_state().offset_x = 5;
  gpu_state().mask_set = 1;
  EXPECT_EQ(gpu_reset(1), 0);
  EXPECT_EQ(gpu_state().clip_x2, 0);
  EXPECT_EQ(gpu_state().clip_y2, 0);
  EXPECT_EQ(gpu_state().draw_mode, 0);
  EXPECT_EQ(gpu_state().offset_x, 0);
  EXPECT_EQ(gpu_state().mask_set, 0);
  EXPECT_TRUE(display_enabled());
  gpu_reset(0);
  EXPECT_FALSE(display_enabled());
}

TEST_F(GpuLibrary, DrawEnvironmentsAreMadeAndApplied) {
  DrawEnv env;
  env.bg_r = 9;
  make_draw_env(&env, 0, 0, 640, 480);
  EXPECT_EQ(env.draw_on_display, 0);
  EXPECT_EQ(env.bg_r, 9);  // the colour is not touched
  make_draw_env(&env, 16, 240, 320, 240);
  EXPECT_EQ(env.draw_on_display, 1);
  EXPECT_EQ(env.clip.x, 16);
  EXPECT_EQ(env.clip.h, 240);
  EXPECT_EQ(env.offset[0], 16);
  EXPECT_EQ(env.offset[1], 240);
  EXPECT_EQ(env.tpage, 10);
  EXPECT_EQ(env.dither, 1);
  EXPECT_EQ(env.clear_bg, 0);

  struct Case {
    GpuRect clip;
    int x1, y1, x2, y2;
  };
  const Case cases[] = {{{16, 240, 320, 240}, 16, 240, 335, 479},
                        {{0, 0, 0, 0}, 0, 0, 0, 0},
                        {{700, 0, 400, 600}, 700, 0, 1023, 511},
                        {{-2, 512, 10, 10}, 1022, 0, 7, 511}};
  for (const Case& c : cases) {
    env.clip = c.clip;
    apply_draw_env(&env);
    EXPECT_EQ(gpu_state().clip_x1, c.x1);
    EXPECT_EQ(gpu_state().clip_y1, c.y1);
    EXPECT_EQ(gpu_state().clip_x2, c.x2);
    EXPECT_EQ(gpu_state().clip_y2, c.y2);
  }
  env.offset[0] = -3;
  env.offset[1] = 1000;
  env.tpage = 0x1AA;
  env.dither = 1;
  env.tex_window = GpuRect{8, 16, 8, 16};
  apply_draw_env(&env);
  EXPECT_EQ(gpu_state().offset_x, -3);
  EXPECT_EQ(gpu_state().offset_y, 1000);
  EXPECT_EQ(gpu_state().draw_mode, 0x1AA);
  EXPECT_EQ(gpu_state().dither_on, 1);
  EXPECT_EQ(gpu_state().tw_mask_x, 31);  // (-8 >> 3) & 31
  EXPECT_EQ(gpu_state().tw_mask_y, 30);  // (-16 >> 3) & 31
  EXPECT_EQ(gpu_state().tw_offset_x, 1);
  EXPECT_EQ(gpu_state().tw_offset_y, 2);
}

TEST_F(GpuLibrary, BackgroundClearFillsWithTheFillRounding) {
  DrawEnv env;
  make_draw_env(&env, 20, 4, 10, 2);
  env.clear_bg = 1;
  env.bg_r = 255;
  env.bg_g = 8;
  env.bg_b = 0;
  apply_draw_env(&env);
  // x rounds down to 16 and the width up to a multiple of 16: columns 16-31.
  EXPECT_EQ(VramPixel(gpu_state(), 15, 4), 0);
  EXPECT_EQ(VramPixel(gpu_state(), 16, 4), 0x003F);
  EXPECT_EQ(VramPixel(gpu_state(), 31, 5), 0x003F);
  EXPECT_EQ(VramPixel(gpu_state(), 32, 5), 0);
  EXPECT_EQ(VramPixel(gpu_state(), 16, 6), 0);
}

TEST_F(GpuLibrary, DisplayEnvironmentSetsTheShownArea) {
  // The screen window's lines are display rows, or two rows each on an interlaced display over 256 rows.
  struct Case {
    int h;
    int screen_y;
    int screen_h;
    bool interlace;
    int want_visible;
    int want_screen_y;
  };
  const Case cases[] = {{480, 0, 240, true, 480, 0},
                        {240, 8, 224, true, 224, 8},
                        {480, 30, 200, false, 200, 30},
                        {257, 4, 100, true, 200, 8},
                        {240, 12, 216, false, 216, 12}};
  for (const Case& c : cases) {
    DisplayEnv env;
    make_display_env(&env, 0, 16, 640, c.h);
    EXPECT_EQ(env.screen.y, 0);
    EXPECT_EQ(env.screen.w, 256);
    EXPECT_EQ(env.screen.h, 240);
    env.screen.y = static_cast<std::int16_t>(c.screen_y);
    env.screen.h = static_cast<std::int16_t>(c.screen_h);
    env.interlace = c.interlace;
    env.rgb24 = 2;
    apply_display_env(&env);
    EXPECT_EQ(gpu_state().disp_x, 0);
    EXPECT_EQ(gpu_state().disp_y, 16);
    EXPECT_EQ(gpu_state().disp_w, 640);
    EXPECT_EQ(gpu_state().disp_h, c.h);
    EXPECT_EQ(gpu_state().visible_h, c.want_visible) << c.h << " " << c.screen_h;
    EXPECT_EQ(gpu_state().screen_y, c.want_screen_y) << c.h << " " << c.screen_y;
    EXPECT_EQ(gpu_state().rgb24, 1);
  }
  // The full-screen environment puts the picture at the top again.
  DisplayEnv full;
  apply_display_env(make_display_env(&full, 0, 0, 320, 240));
  EXPECT_EQ(gpu_state().screen_y, 0);
}

TEST_F(GpuLibrary, StatePacketsHoldTheirWords) {
  GpuPacketOf<5> p;
  const GpuRect window{16, 32, 16, 8};
  make_mode_packet(&p.head, 1, 1, 0x1FF, &window);
  EXPECT_EQ(words_of(&p.head),
            (std::vector<std::uint32_t>{0xE10007FF, 0xE2000000u | 30 | 31 << 5 | 2 << 10 | 4 << 15}));
  make_mode_packet(&p.head, 0, 0, 0xFFFF, nullptr);
  EXPECT_EQ(words_of(&p.head), (std::vector<std::uint32_t>{0xE10009FF, 0xE2000000}));
  make_tpage_packet(&p.head, 1, 0, 0x20);
  EXPECT_EQ(words_of(&p.head), (std::vector<std::uint32_t>{0xE1000420}));
  const std::int16_t offset[2] = {-1, 300};
  make_offset_packet(&p.head, offset);
  EXPECT_EQ(words_of(&p.head), (std::vector<std::uint32_t>{0xE5000000u | 0x7FF | 300u << 11, 0}));
  const GpuRect none{5, 5, 0, 0};
  make_texwindow_packet(&p.head, &none);
  EXPECT_EQ(words_of(&p.head), (std::vector<std::uint32_t>{0xE2000000, 0}));
  const GpuRect src{10, 20, 30, 40};
  make_move_packet(&p.head, &src, 100, 200);
  EXPECT_EQ(words_of(&p.head),
            (std::vector<std::uint32_t>{0x01000000, 0x80000000, 10 | 20 << 16, 100 | 200 << 16, 30 | 40 << 16}));
  const GpuRect flat{10, 20, 0, 40};
  make_move_packet(&p.head, &flat, 100, 200);
  EXPECT_EQ(p.head.count, 0u);
  const GpuRect area{-5, 500, 2000, 100};
  make_area_packet(&p.head, &area);
  EXPECT_EQ(words_of(&p.head), (std::vector<std::uint32_t>{0xE3000000u | 500 << 10, 0xE4000000u | 511 << 10 | 1023}));
}

TEST_F(GpuLibrary, OrderingTablesLinkTheirEntries) {
  GpuPacket table[4];
  table[2].count = 7;
  clear_ot(table, 4);
  EXPECT_EQ(table[0].next, &table[1]);
  EXPECT_EQ(table[2].next, &table[3]);
  EXPECT_EQ(table[3].next, nullptr);
  EXPECT_EQ(table[2].count, 0u);
  clear_ot_reversed(table, 4);
  EXPECT_EQ(table[0].next, nullptr);
  EXPECT_EQ(table[3].next, &table[2]);
  table[0].next = &table[3];
  clear_ot(table, 0);
  clear_ot(table, -1);
  EXPECT_EQ(table[0].next, &table[3]);
}

TEST_F(GpuLibrary, DrawOtRunsEntriesInOrderAndLastLinkedFirst) {
  PacketArena arena;
  GpuPacket* ot = arena.table(5);
  // Fills of one pixel column each overwrite each other: the last drawn wins.
  auto fill = [&](int r) { return arena.packet(kv::test::BuildFill(0, 0, 16, 1, r, 0, 0)); };
  PacketArena::link(&ot[3], fill(8));   // drawn last (entry 3)
  PacketArena::link(&ot[2], fill(16));  // entry 2, linked first: drawn second
  PacketArena::link(&ot[2], fill(24));  // entry 2, linked last: drawn first
  // A move of no width has count 0 and is passed over.
  GpuPacket* move = arena.packet({0, 0, 0, 0, 0});
  const GpuRect nothing{0, 0, 0, 1};
  make_move_packet(move, &nothing, 0, 5);
  PacketArena::link(&ot[1], move);
  draw_ot(ot);
  EXPECT_EQ(VramPixel(gpu_state(), 0, 0), 1);
  // A cleared table with nothing linked draws nothing.
  runtime::runtime_reset();
  GpuPacket* empty = arena.table(16);
  draw_ot(empty);
  for (std::uint16_t p : gpu_state().vram) ASSERT_EQ(p, 0);
  // Entries 2 then 3 in order: entry 3 is drawn after entry 2.
  PacketArena::link(&empty[3], fill(8));
  PacketArena::link(&empty[2], fill(16));
  draw_ot(empty);
  EXPECT_EQ(VramPixel(gpu_state(), 0, 0), 1);
}

TEST_F(GpuLibrary, DrawOtDrawsEachPacketOfALoopOnce) {
  PacketArena arena;
  GpuPacket* a = arena.packet({0x02000000 | 8, 0x00000000, 0x00010010});  // red 1 at (0..15, 0)
  GpuPacket* b = arena.packet({0xE1000020});                              // additive blending
  GpuPacket* c = arena.packet({0x62000008, 0x00000000, 0x00010001});      // adds red 1 at (0, 0)
  a->next = b;
  b->next = c;
  c->next = b;  // loops back
  ::testing::internal::CaptureStderr();
  draw_ot(a);
  draw_ot(a);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(VramPixel(gpu_state(), 0, 0), 2);  // the fill, then the rectangle once (each draw_ot)
  EXPECT_EQ(log, "[port] draw_ot: the packet list loops; each packet is drawn once\n");
  // A packet linked to itself.
  runtime::runtime_reset();
  b->next = c;
  c->next = c;
  draw_ot(b);
  EXPECT_EQ(VramPixel(gpu_state(), 0, 0), 1);
}

TEST_F(GpuLibrary, DrawOtStopsAtPacketsOutsidePacketMemory) {
  PacketArena arena(256);
  GpuPacket* first = arena.packet(kv::test::BuildFill(0, 0, 16, 1, 255, 0, 0));
  // A packet in memory nobody registered: neither it nor anything after it is run.
  GpuPacketOf<3> stray;
  stray.head.count = 3;
  const auto fill = kv::test::BuildFill(0, 1, 16, 1, 255, 0, 0);
  std::memcpy(stray.words.data(), fill.data(), 12);
  GpuPacket* after = arena.packet(kv::test::BuildFill(0, 2, 16, 1, 255, 0, 0));
  first->next = &stray.head;
  stray.head.next = after;
  ::testing::internal::CaptureStderr();
  draw_ot(first);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[port] draw_ot: a packet lies outside packet memory; the rest of the list is skipped\n");
  EXPECT_EQ(VramPixel(gpu_state(), 0, 0), 31);
  EXPECT_EQ(VramPixel(gpu_state(), 0, 1), 0);
  EXPECT_EQ(VramPixel(gpu_state(), 0, 2), 0);
  // A count that runs past the end of its memory, and a misaligned link, end the walk the same way.
  runtime::runtime_reset();
  GpuPacket* big = arena.packet(kv::test::BuildFill(0, 3, 16, 1, 255, 0, 0));
  first->next = big;
  big->count = 1000;
  draw_ot(first);
  EXPECT_EQ(VramPixel(gpu_state(), 0, 3), 0);
  big->count = 3;
  big->next = reinterpret_cast<GpuPacket*>(arena.data() + 4);
  draw_ot(first);
  EXPECT_EQ(VramPixel(gpu_state(), 0, 3), 31);
  // Once the memory is forgotten, nothing of it is followed.
  runtime::runtime_reset();
  packet_memory_remove(arena.data());
  draw_ot(first);
  EXPECT_EQ(VramPixel(gpu_state(), 0, 0), 0);
  packet_memory_add(arena.data(), arena.size());
  draw_ot(nullptr);
}

TEST_F(GpuLibrary, TransfersGoToTheRuntimeGpu) {
  alignas(4) const std::uint16_t pixels[4] = {0x1111, 0x2222, 0x3333, 0x4444};
  const GpuRect rect{1023, 0, 2, 1};
  // The source address is rounded down to a multiple of 4 bytes, as the console's transfer does.
  upload_vram_rect(&rect, reinterpret_cast<const unsigned char*>(pixels) + 2);
  EXPECT_EQ(VramPixel(gpu_state(), 1023, 0), 0x1111);
  EXPECT_EQ(VramPixel(gpu_state(), 0, 0), 0x2222);
  std::uint16_t back[2] = {};
  download_vram_rect(&rect, back);
  EXPECT_EQ(back[0], 0x1111);
  EXPECT_EQ(back[1], 0x2222);
  const GpuRect src{1023, 0, 2, 1};
  copy_vram_rect(&src, 10, 10);
  EXPECT_EQ(VramPixel(gpu_state(), 10, 10), 0x1111);
  EXPECT_EQ(VramPixel(gpu_state(), 11, 10), 0x2222);
  const GpuRect box{10, 10, 1, 1};
  fill_vram_rect(&box, 0, 255, 0);
  EXPECT_EQ(VramPixel(gpu_state(), 10, 10), 0x03E0);
  EXPECT_EQ(gpu_sync(0), 0);
  EXPECT_EQ(align_down4(reinterpret_cast<const void*>(std::uintptr_t{0x1003})),
            reinterpret_cast<const void*>(std::uintptr_t{0x1000}));
}

int g_callback_calls = 0;

TEST_F(GpuLibrary, WaitVblankCountsFromItsLastReturn) {
  runtime::Runtime& rt = runtime::runtime_instance();
  g_callback_calls = 0;
  EXPECT_EQ(set_vblank_callback([] { ++g_callback_calls; }), 0);
  EXPECT_EQ(wait_vblank(0), 0);
  EXPECT_EQ(rt.vblank_count, 1u);
  EXPECT_EQ(g_callback_calls, 1);
  // Called at once after its last return, mode 2 waits two vblanks.
  wait_vblank(2);
  EXPECT_EQ(rt.vblank_count, 3u);
  // One vblank passed elsewhere: mode 2 waits one more.
  rt.step_vblank();
  wait_vblank(2);
  EXPECT_EQ(rt.vblank_count, 5u);
  // Already late: one step.
  rt.step_vblank();
  rt.step_vblank();
  rt.step_vblank();
  wait_vblank(2);
  EXPECT_EQ(rt.vblank_count, 9u);
  wait_vblank(0);
  EXPECT_EQ(rt.vblank_count, 10u);
  EXPECT_EQ(wait_vblank(1), 0);
  EXPECT_EQ(wait_vblank(-1), 10);
  EXPECT_EQ(rt.vblank_count, 10u);
  EXPECT_EQ(g_callback_calls, 10);
  // The last return was at 10: mode 2 waits until 12.
  wait_vblank(2);
  EXPECT_EQ(rt.vblank_count, 12u);
  EXPECT_EQ(g_callback_calls, 12);
  // The frame limit's quit passes through unchanged.
  rt.frame_limit = 13;
  EXPECT_THROW(wait_vblank(3), runtime::QuitRequested);
}

}  // namespace
}  // namespace kv::psyq
