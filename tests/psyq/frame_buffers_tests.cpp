// Tests of the double buffering: pool and slot claims, the bump allocator, the flip, the buffer environments
// and a whole frame drawn through an ordering-table slot.
#include "psyq/frame_buffers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "runtime/host/runtime.h"
#include "tests/support/gpu_packets.h"

namespace kv::psyq {
namespace {

// Claims packet pools and ordering-table slots, flips between the two buffers and checks the
// addresses, environments, pixels and log text that result. A frame runs in a fixed order: flip,
// clear the table, allocate and link packets, apply the environments, draw. The buffers and the
// emulated GPU are process-wide state, so the fixture resets both before and after each test. A
// reset leaves buffer 1 current, which is why the first flip selects buffer 0.
class FrameBuffersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    frame_buffers_reset();
    runtime::runtime_reset();
  }
  void TearDown() override {
    frame_buffers_reset();
    runtime::runtime_reset();
  }
};

using kv::test::VramPixel;

TEST_F(FrameBuffersTest, PoolClaimsTakeTheFirstFreeSlot) {
  // There are twelve slots, 0 to 11, so the thirteenth claim gets -1.
  for (int i = 0; i < 12; ++i) EXPECT_EQ(packet_pool_claim(16), i);
  EXPECT_EQ(packet_pool_claim(16), -1);
  // Starting from 99 shows that a failed claim overwrites the owner with -1, so no stale slot
  // number is left behind.
  std::int32_t owner = 99;
  EXPECT_FALSE(packet_pool_claim_into(owner, 16));
  EXPECT_EQ(owner, -1);
  packet_pool_release(4);
  EXPECT_TRUE(packet_pool_claim_into(owner, 16));
  EXPECT_EQ(owner, 4);
  // These indexes lie just outside 0 to 11; releasing them has to be harmless.
  packet_pool_release(-1);
  packet_pool_release(12);
}

TEST_F(FrameBuffersTest, PacketAllocBumpsInStepsOfEightUntilFull) {
  const int slot = packet_pool_claim(100);  // 200 bytes per buffer
  ASSERT_EQ(slot, 0);
  // 25 allocations of 8 bytes use exactly the 200 available, so the next one fails. The count is
  // read from used[1] because buffer 1 is current after a reset.
  for (int i = 0; i < 25; ++i) ASSERT_NE(packet_alloc(slot, 8), nullptr) << i;
  EXPECT_EQ(packet_alloc(slot, 8), nullptr);
  EXPECT_EQ(frame_buffers().pools[slot].used[1], 200u);
  // The other buffer is untouched; sizes round up to 8.
  frame_flip();
  auto* a = static_cast<unsigned char*>(packet_alloc(slot, 5));
  // The 5 bytes before this took a full step of 8, and this 1 byte takes another, so 16 are now
  // used.
  auto* b = static_cast<unsigned char*>(packet_alloc(slot, 1));
  EXPECT_EQ(b - a, 8);
  // A size of 0 returns the current position and uses nothing up, which leaves 200 - 16 = 184
  // bytes.
  EXPECT_EQ(packet_alloc(slot, 0), b + 8);
  EXPECT_EQ(packet_alloc(slot, 193), nullptr);  // 193 rounds to 200, past the 184 left
  EXPECT_EQ(packet_alloc(slot, -8), nullptr);
  EXPECT_EQ(packet_alloc(5, 8), nullptr);  // never claimed
  EXPECT_EQ(packet_alloc(-1, 8), nullptr);
}

TEST_F(FrameBuffersTest, TwoFlipsHandOutTheSameZeroedMemory) {
  const int slot = packet_pool_claim(64);
  auto* first = static_cast<unsigned char*>(packet_alloc(slot, 16));
  ASSERT_NE(first, nullptr);
  // The bytes are dirtied so that zeros two flips later prove they were cleared.
  for (int i = 0; i < 16; ++i) first[i] = 0xAB;
  frame_flip();
  auto* other = static_cast<unsigned char*>(packet_alloc(slot, 16));
  EXPECT_NE(other, first);
  // The second flip returns to the first buffer with its allocator rewound, so the same address
  // comes back.
  frame_flip();
  auto* again = static_cast<unsigned char*>(packet_alloc(slot, 16));
  EXPECT_EQ(again, first);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(again[i], 0) << i;
}

TEST_F(FrameBuffersTest, OrderingTableSlots) {
  const int zero = ot_slot_claim(0);
  EXPECT_EQ(zero, 0);
  EXPECT_EQ(ot_slot_claim(0), 0);  // an empty claim leaves the slot free
  for (int i = 0; i < 12; ++i) EXPECT_EQ(ot_slot_claim(16), i);
  std::int32_t owner = 5;
  EXPECT_FALSE(ot_slot_claim_into(owner, 16));
  EXPECT_EQ(owner, -1);
  ot_slot_release(7);
  EXPECT_TRUE(ot_slot_claim_into(owner, 16));
  EXPECT_EQ(owner, 7);

  GpuPacket* table = ot_clear(3);
  ASSERT_NE(table, nullptr);
  // Entries link forward from 0 to 15 and the last ends the list, so a walk from entry 0 passes
  // through the whole table.
  for (int i = 0; i < 15; ++i) EXPECT_EQ(table[i].next, &table[i + 1]);
  EXPECT_EQ(table[15].next, nullptr);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(table[i].count, 0u);
  ot_draw(3);
  // With every count at 0 the walk has no words to run, so VRAM stays black.
  for (std::uint16_t p : gpu_state().vram) ASSERT_EQ(p, 0);
  EXPECT_EQ(ot_clear(12), nullptr);
  ot_draw(-1);
  // Each buffer has its own table.
  frame_flip();
  EXPECT_NE(ot_clear(3), table);
}

TEST_F(FrameBuffersTest, BufferEnvironmentsDrawOneAreaAndShowTheOther) {
  // Puts a white pixel inside buffer 0's area, so that reading 0 later shows the area was filled.
  gpu_state().vram[static_cast<std::size_t>(100) * 1024 + 5] = 0x7FFF;
  // The first pair of margins trims the height, 240 - 12 - 12 = 216, and the second pair the
  // width, 320 - 4 - 4 = 312. Buffer 1 can therefore start at row 216, straight after buffer 0.
  set_buffer0_envs(0, 0, 320, 240, 12, 12, 4, 4);
  set_buffer1_envs(0, 216, 320, 240, 12, 12, 4, 4);
  EXPECT_EQ(VramPixel(gpu_state(), 5, 100), 0);  // the areas are filled black
  const DrawEnv* d0 = buffer_draw_env(0);
  EXPECT_EQ(d0->clip.w, 312);
  EXPECT_EQ(d0->clip.h, 216);
  // Display environment 1 shows buffer 0: while one buffer is drawn, the other is on screen.
  const DisplayEnv* shows0 = buffer_display_env(1);
  EXPECT_EQ(shows0->disp.y, 0);
  EXPECT_EQ(shows0->screen.y, 12);
  EXPECT_EQ(shows0->screen.h, 216);
  EXPECT_EQ(shows0->screen.x, 3);    // 4 * 256 / 320
  EXPECT_EQ(shows0->screen.w, 249);  // 312 * 256 / 320
  EXPECT_EQ(buffer_display_env(0)->disp.y, 216);
  EXPECT_EQ(buffer_draw_env(2), nullptr);
  EXPECT_EQ(buffer_display_env(-1), nullptr);

  frame_flip();  // current 0: draw buffer 0 at y 0, show buffer 1 at y 216
  EXPECT_EQ(frame_display_y(), 0);
  frame_apply_envs();
  // The clip corners are inclusive, so 312 x 216 from the origin ends at 311, 215.
  EXPECT_EQ(gpu_state().clip_x2, 311);
  EXPECT_EQ(gpu_state().clip_y2, 215);
  EXPECT_EQ(gpu_state().disp_y, 216);
  EXPECT_EQ(gpu_state().visible_h, 216);
  EXPECT_EQ(gpu_state().screen_y, 12);  // the top margin
  frame_flip();
  EXPECT_EQ(frame_display_y(), 216);
  frame_apply_envs();
  // Clip and offset both move to row 216, so packets can keep coordinates relative to their own
  // buffer.
  EXPECT_EQ(gpu_state().clip_y1, 216);
  EXPECT_EQ(gpu_state().offset_y, 216);
  EXPECT_EQ(gpu_state().disp_y, 0);
}

TEST_F(FrameBuffersTest, ScreenRectangleWithNoWidthIsGuarded) {
  ::testing::internal::CaptureStderr();
  // An x of 320 equals the width of 320, which is the case the guard catches; the height of 240 is
  // not affected.
  set_buffer0_envs(320, 0, 320, 240, 0, 0, 4, 4);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(buffer_display_env(1)->screen.x, 0);
  EXPECT_EQ(buffer_display_env(1)->screen.w, 0);
  EXPECT_EQ(buffer_display_env(1)->screen.h, 240);
  EXPECT_EQ(log, "[port] frame buffers: screen rectangle with w equal to x; left and width set to 0\n");
}

TEST_F(FrameBuffersTest, AFrameDrawsItsPacketsIntoTheCurrentArea) {
  set_buffer0_envs(0, 0, 320, 240, 0, 0, 0, 0);
  set_buffer1_envs(0, 240, 320, 240, 0, 0, 0, 0);
  const int pool = packet_pool_claim(256);
  const int slot = ot_slot_claim(8);
  ASSERT_GE(pool, 0);
  ASSERT_GE(slot, 0);
  for (int frame = 0; frame < 2; ++frame) {
    // The flip comes first because the table and the packet memory both belong to whichever buffer
    // is current.
    frame_flip();
    GpuPacket* ot = ot_clear(slot);
    const auto words = kv::test::BuildRect(kv::test::RectSpec{10, 10, 2, 2, 255, 0, 0});
    // A packet is its header followed by its command words, 4 bytes each, so the allocation has to
    // cover both.
    auto* p = static_cast<GpuPacket*>(packet_alloc(pool, static_cast<int>(sizeof(GpuPacket) + words.size() * 4)));
    ASSERT_NE(p, nullptr);
    p->count = static_cast<std::uint32_t>(words.size());
    for (std::size_t i = 0; i < words.size(); ++i) packet_words(p)[i] = words[i];
    kv::test::PacketArena::link(&ot[4], p);
    // Has to come before the draw, since the drawing offset decides which buffer's area the
    // rectangle lands in.
    frame_apply_envs();
    ot_draw(slot);
    // Row 0 in the first frame and 240 in the second, so the same packet coordinates are checked
    // in both areas.
    const int y = frame_display_y();
    EXPECT_EQ(VramPixel(gpu_state(), 10, y + 10), 0x001F) << frame;
    EXPECT_EQ(VramPixel(gpu_state(), 11, y + 11), 0x001F) << frame;
    EXPECT_EQ(VramPixel(gpu_state(), 12, y + 10), 0) << frame;
  }
  // After the pool and slot are released their memory is no longer followed: a table that still links a
  // packet draws nothing once its slot is gone, and the walk says why.
  GpuPacket* ot = ot_clear(slot);
  // Uses a new position, because the rectangle at 10, 10 is already red from the frames above.
  const auto words = kv::test::BuildRect(kv::test::RectSpec{20, 20, 2, 2, 255, 0, 0});
  auto* p = static_cast<GpuPacket*>(packet_alloc(pool, static_cast<int>(sizeof(GpuPacket) + words.size() * 4)));
  ASSERT_NE(p, nullptr);
  p->count = static_cast<std::uint32_t>(words.size());
  for (std::size_t i = 0; i < words.size(); ++i) packet_words(p)[i] = words[i];
  kv::test::PacketArena::link(&ot[4], p);
  const int y = frame_display_y();
  ot_slot_release(slot);
  EXPECT_FALSE(packet_memory_contains(ot, sizeof(GpuPacket)));
  ::testing::internal::CaptureStderr();
  draw_ot(ot);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(VramPixel(gpu_state(), 20, y + 20), 0);
  EXPECT_EQ(VramPixel(gpu_state(), 21, y + 21), 0);
  EXPECT_EQ(log, "[port] draw_ot: a packet lies outside packet memory; the rest of the list is skipped\n");
  // Pools and table slots are registered separately, so releasing the slot leaves the pool's
  // packets known until the pool is released too.
  EXPECT_TRUE(packet_memory_contains(p, sizeof(GpuPacket)));
  packet_pool_release(pool);
  EXPECT_FALSE(packet_memory_contains(p, sizeof(GpuPacket)));
  EXPECT_EQ(packet_alloc(pool, 8), nullptr);
}

TEST_F(FrameBuffersTest, ResetFreesEverything) {
  packet_pool_claim(8);
  ot_slot_claim(8);
  // Moves the current buffer from 1 to 0, so the reset has something to undo.
  frame_flip();
  frame_buffers_reset();
  EXPECT_EQ(frame_buffers().current, 1);
  EXPECT_EQ(packet_pool_claim(8), 0);
  EXPECT_EQ(ot_slot_claim(8), 0);
  // A limit of 0 marks a slot nobody has claimed: the claim after the reset took only slot 0.
  EXPECT_EQ(frame_buffers().pools[1].limit, 0u);
}

}  // namespace
}  // namespace kv::psyq
