// Tests of the runtime object's one-time reports, hooks and frame limit.
#include "runtime/host/runtime.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "psyq/gpu_library.h"

namespace kv::runtime {
namespace {

// Checks the runtime object's vblank step, its one-time warnings and the size of the picture it
// gives while the display is off. The tests share the single object from runtime_instance, whose
// hooks, frame limit and vblank count outlast a test, so the fixture resets it on both sides. In a
// step the observer runs first, then the audio, ap and pad hooks, and reaching the frame limit
// throws QuitRequested.
class RuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override { runtime_reset(); }
  void TearDown() override { runtime_reset(); }
};

TEST_F(RuntimeTest, WarnOnceLogsOnlyTheFirstMessageOfAKey) {
  Runtime& rt = runtime_instance();
  ::testing::internal::CaptureStderr();
  rt.warn_once("field_screen_overflow", "first");
  rt.warn_once("field_screen_overflow", "second");
  rt.warn_once("other", "third");
  // The key decides, not the text: "second" is dropped because its key was already used.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[port] first\n[port] third\n");
}

std::vector<std::string> g_order;

TEST_F(RuntimeTest, HooksRunInOrderAndTheFrameLimitEndsTheRun) {
  Runtime& rt = runtime_instance();
  g_order.clear();
  rt.audio_feed = [] { g_order.push_back("audio"); };
  rt.ap_poll = [] { g_order.push_back("ap"); };
  rt.vblank_callback = [] { g_order.push_back("pad"); };
  rt.vblank_observer = [] { g_order.push_back("observer"); };
  rt.step_vblank();
  EXPECT_EQ(g_order, (std::vector<std::string>{"observer", "audio", "ap", "pad"}));
  EXPECT_EQ(rt.vblank_count, 1u);

  // An observer that ends the run ends it before the hooks and the count of that vblank.
  g_order.clear();
  rt.vblank_observer = [] { throw QuitRequested(); };
  EXPECT_THROW(rt.step_vblank(), QuitRequested);
  EXPECT_TRUE(g_order.empty());
  EXPECT_EQ(rt.vblank_count, 1u);
  // Left in place, the throwing observer would end the loop below at its first step.
  rt.vblank_observer = nullptr;

  // No limit: never ends by itself.
  for (int i = 0; i < 100; ++i) rt.step_vblank();

  // The reset clears the count left by the 101 steps above, so a limit of 1 is reached by the very
  // next step, which is counted before it throws.
  runtime_reset();
  runtime_instance().frame_limit = 1;
  EXPECT_THROW(runtime_instance().step_vblank(), QuitRequested);
  EXPECT_EQ(runtime_instance().vblank_count, 1u);
}

TEST_F(RuntimeTest, TheBlackPictureOfADisplayThatIsOffIsNoLargerThanVideoMemory) {
  struct Case {
    std::int32_t disp_w;
    std::int32_t disp_h;
    std::uint8_t rgb24;
    int width;
    int height;
  };
  // Video memory is 1024 x 512 words of 16 bits. At 24 bits a row of 2048 bytes holds 2048 / 3 =
  // 682 whole pixels. A side of zero or less falls back to 320 or 240 without affecting the other.
  const Case cases[] = {
      {320, 240, 0, 320, 240},        {0x7FFFFFFF, 0x7FFFFFFF, 0, 1024, 512},
      {0x7FFFFFFF, 100, 1, 682, 100}, {2000, 0x7FFFFFFF, 0, 1024, 512},
      {0, 240, 0, 320, 240},          {-5, -5, 0, 320, 240},
      {0, 480, 0, 320, 480},          {640, 0, 0, 640, 240},  // each side that was never set on its own
  };
  for (const Case& c : cases) {
    psyq::GpuState& gpu = psyq::gpu_state();
    gpu.disp_w = c.disp_w;
    gpu.disp_h = c.disp_h;
    gpu.rgb24 = c.rgb24;
    std::vector<std::uint32_t> out;
    int width = 0;
    int height = 0;
    runtime_instance().display_pixels(out, width, height);
    EXPECT_EQ(width, c.width) << c.disp_w << "x" << c.disp_h;
    EXPECT_EQ(height, c.height) << c.disp_w << "x" << c.disp_h;
    EXPECT_EQ(out.size(), static_cast<std::size_t>(c.width) * static_cast<std::size_t>(c.height));
  }
}

}  // namespace
}  // namespace kv::runtime
