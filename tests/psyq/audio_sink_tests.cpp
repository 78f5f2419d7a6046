// Tests of the null audio sink's queue.
#include "psyq/audio_sink.h"

#include <gtest/gtest.h>

#include <vector>

namespace kv::psyq {
namespace {

// Three frames of two 16-bit samples queue as 12 bytes; consuming two leaves 4, and asking for ten
// more stops at 0 instead of wrapping below it, while history and gain read back unchanged and
// clear is counted.
TEST(AudioSink, NullSinkQueuesAndDrains) {
  NullAudioSink sink;
  sink.set_gain(0.25f);
  const std::vector<std::int16_t> frames = {400, -400, 800, -800, 1200, -1200};
  EXPECT_TRUE(sink.put(frames.data(), 3));
  EXPECT_EQ(sink.queued_bytes(), 12u);
  EXPECT_EQ(sink.history(), frames);
  EXPECT_EQ(sink.gain(), 0.25f);
  sink.consume(2);
  EXPECT_EQ(sink.queued_bytes(), 4u);
  sink.consume(10);
  EXPECT_EQ(sink.queued_bytes(), 0u);
  sink.put(frames.data(), 3);
  sink.clear();
  EXPECT_EQ(sink.queued_bytes(), 0u);
  EXPECT_EQ(sink.clears(), 1);
}

}  // namespace
}  // namespace kv::psyq
