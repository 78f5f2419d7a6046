// Tests of the sound test: heard counts and unlocks, the rows' answer to the pad, random play, the numbers it
// draws, and the clip look-up of the play steps.
#include "game/title/sound_test.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <numeric>
#include <set>
#include <vector>

#include "game/title/memcard_manager.h"
#include "game/title/title_program.h"
#include "game/title/title_screen.h"
#include "psyq/frame_buffers.h"
#include "runtime/base/bytes.h"
#include "runtime/host/controller.h"
#include "runtime/host/program_loop.h"
#include "runtime/host/runtime.h"
#include "tests/game/title/title_test_support.h"

namespace kv::game::title {
namespace {

using pad_button::kCircle;
using pad_button::kCross;
using pad_button::kDown;
using pad_button::kLeft;
using pad_button::kRight;
using pad_button::kUp;

// A heard area with the first n sounds marked.
std::vector<std::uint8_t> heard_first(int n) {
  // The vector spans the whole heard area, so tests can also set bytes beyond the ones that are
  // counted. Sound i is bit i % 8, lowest first, of byte i / 8: sound 13 is bit 5 of byte 1.
  std::vector<std::uint8_t> heard(kHeardAreaSize, 0);
  for (int i = 0; i < n; ++i) heard[static_cast<std::size_t>(i / 8)] |= static_cast<std::uint8_t>(1u << (i % 8));
  return heard;
}

TEST(SoundTest, HeardCountTakesOnlyTheSoundBytes) {
  // 700 sounds fill bytes 0 to 86 (696 sounds) and the low four bits of byte 87, so 699 is the
  // last set bit and 700 the first clear one in the same byte.
  std::vector<std::uint8_t> heard = heard_first(700);
  EXPECT_EQ(heard_sound_count(heard), 700);
  heard[kHeardCountBytes] = 0xFF;  // byte 576 of the header: past the counted bytes
  EXPECT_EQ(heard_sound_count(heard), 700);
  // A span shorter than the counted area is counted as far as it reaches: eight full bytes give
  // 64.
  EXPECT_EQ(heard_sound_count(std::span<const std::uint8_t>(heard).first(8)), 64);
  EXPECT_TRUE(sound_is_heard(heard, 699));
  EXPECT_FALSE(sound_is_heard(heard, 700));
  // A negative number answers false instead of indexing in front of the table.
  EXPECT_FALSE(sound_is_heard(heard, -1));
}

TEST(SoundTest, UnlocksFollowTheShareOfHeardSounds) {
  struct Case {
    int heard;
    std::uint8_t rank_before;
    std::uint8_t rank_after;
    bool music;
    bool level;
  };
  // The rows sit on both sides of each threshold out of 1,278 sounds. 639 is exactly half and
  // earns nothing, 640 sets the rank; 959 is the first count above three quarters (958.5) and
  // opens the music; 1,215 is the first above 95 percent (1,214.1) and opens the level. The row
  // with 1,000 starts with the rank already set and shows that the music does not depend on the
  // rank being new.
  const Case cases[] = {
      {639, 0, 0, false, false}, {640, 0, 1, false, false}, {700, 0, 1, false, false},
      {958, 0, 1, false, false}, {959, 0, 1, true, false},  {1000, 1, 1, true, false},
      {1214, 0, 1, true, false}, {1215, 0, 1, true, true},  {1220, 0, 1, true, true},
  };
  for (const Case& c : cases) {
    psyq::SoundDriver driver;
    // Each case needs a fresh state, because the state remembers that its unlocks were taken.
    SoundTestState s;
    std::uint8_t rank = c.rank_before;
    sound_test_unlock(s, c.heard, rank, driver);
    EXPECT_EQ(rank, c.rank_after) << c.heard;
    EXPECT_EQ(s.music_unlocked, c.music) << c.heard;
    EXPECT_EQ(s.level_unlocked, c.level) << c.heard;
    // The last row is the exit row, so opening the music moves the exit from row 1 to row 4.
    EXPECT_EQ(sound_test_last_row(s), c.music ? 4 : 1) << c.heard;
    // Unlocks are taken once: a later, larger count changes nothing.
    sound_test_unlock(s, kSoundCount, rank, driver);
    // In the 639 row the first call granted nothing, yet it still counts as the one taking: the
    // full count afterwards leaves the music locked.
    EXPECT_EQ(s.music_unlocked, c.music) << c.heard;
  }
}

TEST(SoundTest, RowsAnswerThePad) {
  struct Case {
    const char* name;
    int row;
    int sound;
    bool music;
    std::uint16_t pressed, held, repeat;
    int heard;
    int row_after, sound_after, track_after, play_state;
    bool exit;
  };
  // Directions come from the repeat mask, Cross from the pressed mask and the tenfold step from
  // Circle in the held mask. Steps are clamped, not wrapped: 3 - 10 gives 0 and 1,275 + 10 gives
  // 1,278. With ten sounds heard, 9 is the last playable number and 10 is refused. Row 1 is the
  // exit without music but the track row with it, which is why the same Cross leaves in one case
  // and plays in another.
  const Case cases[] = {
      {"right steps the sound", 0, 5, false, 0, 0, kRight, 0, 0, 6, 0, 0, false},
      {"circle makes it ten", 0, 5, false, 0, kCircle, kLeft, 0, 0, 0, 0, 0, false},
      {"the sound stops at 0", 0, 3, false, 0, kCircle, kLeft, 0, 0, 0, 0, 0, false},
      {"and at 1,278", 0, 1275, false, 0, kCircle, kRight, 0, 0, kSoundCount, 0, 0, false},
      {"down stops at the exit row without music", 0, 0, false, 0, 0, kDown, 0, 1, 0, 0, 0, false},
      {"up stops at row 0", 0, 0, false, 0, 0, kUp, 0, 0, 0, 0, 0, false},
      {"cross on a heard sound plays it", 0, 9, false, kCross, 0, 0, 10, 0, 9, 0, 1, false},
      {"cross on an unheard sound does not", 0, 10, false, kCross, 0, 0, 10, 0, 10, 0, 0, false},
      {"cross on the exit row without music", 1, 0, false, kCross, 0, 0, 0, 1, 0, 0, 0, true},
      {"cross on the exit row with music", 4, 0, true, kCross, 0, 0, 0, 4, 0, 0, 0, true},
      {"right on the track row", 1, 0, true, 0, kCircle, kRight, 0, 1, 0, 10, 0, false},
      {"cross on the track row plays music", 1, 0, true, kCross, 0, 0, 0, 1, 0, 0, 1, false},
  };
  for (const Case& c : cases) {
    psyq::SoundDriver driver;
    SoundTestState s;
    s.row = c.row;
    s.sound = c.sound;
    s.music_unlocked = c.music;
    const std::vector<std::uint8_t> heard = heard_first(c.heard);
    sound_test_input(s, c.pressed, c.held, c.repeat, heard, driver);
    EXPECT_EQ(s.row, c.row_after) << c.name;
    EXPECT_EQ(s.sound, c.sound_after) << c.name;
    EXPECT_EQ(s.track, c.track_after) << c.name;
    EXPECT_EQ(s.play_state, c.play_state) << c.name;
    EXPECT_EQ(s.exit_requested, c.exit) << c.name;
  }
}

TEST(SoundTest, RandomPlayPlaysEveryTrackOnceBeforeReshuffling) {
  runtime::rng_reset();
  psyq::SoundDriver driver;
  SoundTestState s;
  s.music_unlocked = true;
  s.row = kRowRandom;
  // The heard table is empty here: starting random play does not depend on heard sounds, unlike
  // Cross on the sound row.
  sound_test_input(s, kCross, 0, 0, {}, driver);
  ASSERT_TRUE(s.random_play);
  // The press itself shuffles and starts the first track, so that track has to be counted before
  // the loop.
  std::vector<int> order{s.track};
  std::set<int> seen{s.track};
  // Nothing plays in this driver, so each track is followed by 181 idle frames and the next one.
  while (order.size() < static_cast<std::size_t>(kRandomTrackCount) + 1) {
    // Setting the state to 0 stands for the current track having ended. The idle count must start
    // afresh for each track, since every round expects exactly 180 quiet steps before the next
    // start.
    s.play_state = 0;
    for (int f = 0; f < 180; ++f) {
      sound_test_random_step(s, driver);
      ASSERT_EQ(s.play_state, 0);
    }
    sound_test_random_step(s, driver);
    ASSERT_EQ(s.play_state, 1);
    order.push_back(s.track);
    seen.insert(s.track);
    // 68 different numbers with 67 as the largest, none negative, can only be tracks 0 to 67 once
    // each. The loop then goes on for one more track, which forces the reshuffle checked below.
    if (order.size() == static_cast<std::size_t>(kRandomTrackCount)) {
      EXPECT_EQ(seen.size(), static_cast<std::size_t>(kRandomTrackCount));
      EXPECT_EQ(*seen.rbegin(), kRandomTrackCount - 1);  // track 68 is never in the list
    }
  }
  EXPECT_EQ(s.random_position, 1);  // reshuffled, and its first entry taken
}

// The shuffle takes its draws in the generator's order: tracks 0-67 in order, then 500 swaps of two positions,
// each drawn by rng_below(68), worked here from the same generator.
TEST(SoundTest, RandomPlayShufflesTheTracksByFiveHundredSwaps) {
  runtime::rng_reset();
  std::array<int, kRandomTrackCount> want{};
  std::iota(want.begin(), want.end(), 0);
  for (int i = 0; i < 500; ++i) {
    // The two draws are separate statements so that their order is fixed; as arguments of one call
    // they could be evaluated either way round. Equal positions are allowed and leave the list as
    // it was, but still use up their draws.
    const auto a = runtime::rng_below(kRandomTrackCount);
    const auto b = runtime::rng_below(kRandomTrackCount);
    std::swap(want[a], want[b]);
  }
  const std::uint32_t draws = runtime::rng_draw_count();
  // Rewinding the generator lets the code under test see the same numbers that built the expected
  // list.
  runtime::rng_reset();
  psyq::SoundDriver driver;
  SoundTestState s;
  s.music_unlocked = true;
  s.row = kRowRandom;
  sound_test_input(s, kCross, 0, 0, {}, driver);
  std::array<int, kRandomTrackCount> got{};
  std::copy(s.random_list.begin(), s.random_list.end(), got.begin());
  EXPECT_EQ(got, want);
  // Equal lists alone would not reveal an extra draw after the last swap; the draw count does.
  EXPECT_EQ(runtime::rng_draw_count(), draws);
  EXPECT_EQ(s.track, want[0]);
  EXPECT_EQ(s.random_position, 1);
  EXPECT_TRUE(s.random_play);
  EXPECT_TRUE(s.play_music);
  EXPECT_EQ(s.play_state, 1);

  // A new random play shuffles tracks 0-67 again, whatever order the last shuffle left: every track once.
  for (int i = 0; i < kRandomTrackCount; ++i) {
    s.random_list[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(kRandomTrackCount - 1 - i);
  }
  sound_test_input(s, kCross, 0, 0, {}, driver);
  std::array<int, kRandomTrackCount> again{};
  std::copy(s.random_list.begin(), s.random_list.end(), again.begin());
  // Sorting removes the order, so the comparison asks only that each track appears exactly once.
  std::sort(again.begin(), again.end());
  std::array<int, kRandomTrackCount> every{};
  std::iota(every.begin(), every.end(), 0);
  EXPECT_EQ(again, every);
}

// Fixture for tests that inspect drawn packets: it holds one claimed draw list with a frame
// already begun. The list is claimed after the frame buffers are reset and released before they
// are reset again. A test that draws several times must flip and begin a new frame in between, or
// the earlier packets would still be in the chain.
class SoundTestDraw : public TitleTest {
 protected:
  void SetUp() override {
    TitleTest::SetUp();
    psyq::frame_buffers_reset();
    ASSERT_TRUE(draw_list_claim(list_, 4096, 1));
    psyq::frame_flip();
    draw_list_begin_frame(list_);
  }
  void TearDown() override {
    draw_list_release(list_);
    psyq::frame_buffers_reset();
    TitleTest::TearDown();
  }
  // Returns the left x of each packet in drawing order. Later packets sit nearer the head of the
  // chain, so inserting at the front turns the order back and puts the units digit first. Word 1
  // holds the first corner, with x in its low half.
  std::vector<std::uint32_t> digit_xs() const {
    std::vector<std::uint32_t> xs;
    for (const psyq::GpuPacket* p = list_.ot->next; p != nullptr; p = p->next) {
      if (p->count != 0) xs.insert(xs.begin(), psyq::packet_words(p)[1] & 0xFFFF);
    }
    return xs;
  }
  DrawList list_;
};

TEST_F(SoundTestDraw, NumbersAreRightAlignedWithoutLeadingZeros) {
  // Ten digits need eleven 16-bit entries, 22 bytes, because a digit's right edge is the next
  // digit's left edge. Entry d is 100 + 8 * d, so digit 1 covers columns 108 to 116.
  kv::test::ConsoleImageBuilder image = title_image(kDigitColumnsAddress + 22);
  for (int d = 0; d <= 10; ++d) image.put_u16(kDigitColumnsAddress + 2u * d, static_cast<std::uint16_t>(100 + 8 * d));
  use_title_image(image);
  struct Case {
    int n;
    std::vector<std::uint32_t> xs;  // units digit first
  };
  // The units digit stays at x 104 and each higher digit goes 10 further left. Zero still draws
  // one digit, and a number of five digits draws no more than four.
  const Case cases[] = {
      {0, {104}}, {7, {104}}, {40, {104, 94}}, {1278, {104, 94, 84, 74}}, {12345, {104, 94, 84, 74}},
  };
  for (const Case& c : cases) {
    psyq::frame_flip();
    draw_list_begin_frame(list_);
    sound_test_draw_number(list_, 40, c.n, 482, 128);
    std::vector<std::uint32_t> xs = digit_xs();
    EXPECT_EQ(xs, c.xs) << c.n;
  }
  // Digit 3 of 1278 (the thousands' 1) takes its texture columns from entries 1 and 2.
  psyq::frame_flip();
  draw_list_begin_frame(list_);
  sound_test_draw_number(list_, 40, 1, 482, 128);
  // The number 1 makes a single packet, so the head of the chain is the digit itself.
  const std::uint32_t* w = psyq::packet_words(list_.ot->next);
  EXPECT_EQ(w[2] & 0xFF, 108u);
  // The upper half of this word is the palette position, row times 64 plus column over 16: row 482
  // at column 0.
  EXPECT_EQ(w[2] >> 16, 482u * 64);
  // Word 3 is the second corner, whose x is the left edge plus the width taken from the table, 116
  // - 108.
  EXPECT_EQ(w[3] & 0xFFFF, 104u + 8);  // 8 texels wide
}

TEST_F(SoundTestDraw, NumbersWithoutTheDigitTableDrawNothing) {
  // No title image is set up in this test, so the look-up of the digit columns fails and the chain
  // must stay empty.
  sound_test_draw_number(list_, 40, 12, 481, 128);
  EXPECT_EQ(list_.ot->next, nullptr);
}

TEST_F(SoundTestDraw, ASoundWithoutAClipEntryEndsThePlay) {
  // The clip table holds entry 0xFFFF for sound 1: the play steps end instead of starting over for ever.
  kv::test::ConsoleImageBuilder image = title_image(kClipTableAddress + 8);
  // Entries are 16 bits wide, so sound 1 lies 2 bytes into the table.
  image.put_u16(kClipTableAddress + 2, 0xFFFF);
  use_title_image(image);
  psyq::SoundDriver driver;
  SoundTestState s;
  s.sound = 1;
  s.play_state = 1;
  std::vector<std::uint8_t> sequence(64), clip(64);
  SoundTestBuffers buffers{sequence, clip, {}};
  // The cap of five steps turns a play that keeps restarting into a failed expectation instead of
  // an endless loop.
  for (int i = 0; i < 5 && s.play_state != 0; ++i) sound_test_play_step(s, driver, buffers);
  EXPECT_EQ(s.play_state, 0);
}

TEST_F(SoundTestDraw, VisualiserDrawsACellPerSound) {
  SoundVisualiserPtr v = sound_visualiser_create();
  // A negative slot would mean that the visualiser got no draw list, and the drawing below needs
  // one.
  ASSERT_GE(v->list.pool_slot, 0);
  psyq::frame_flip();
  draw_list_begin_frame(v->list);
  psyq::SoundDriver driver;
  const std::vector<std::uint8_t> heard = heard_first(64);
  sound_visualiser_draw(*v, driver, heard);
  int quads = 0, outlines = 0;
  for (const psyq::GpuPacket* p = v->list.ot->next; p != nullptr; p = p->next) {
    if (p->count == 0) continue;  // the table's other, empty entries
    // The top byte of a packet's first word is its GPU command: 0x3C is a shaded, textured quad,
    // used for a heard sound, and 0x4C a flat polyline, the outline of an unheard one.
    const std::uint32_t command = psyq::packet_words(p)[0] >> 24;
    if (command == 0x3C) ++quads;
    if (command == 0x4C) ++outlines;
  }
  EXPECT_EQ(quads, 64);
  // Numbers run from 0 to 1,278 inclusive, which makes 1,279 cells: 64 quads and 1,215 outlines.
  EXPECT_EQ(outlines, kSoundCount + 1 - 64);  // cells 0-1,278
}

TEST_F(SoundTestDraw, ClearingTheHeardBitsKeepsAHoldingCheckWordTrue) {
  // A header whose check word holds over heard bits gets the check word of the cleared table (0), so battles
  // record heard sounds afterwards; a header whose check word failed keeps its word (it stays refused).
  struct Case {
    bool valid;
    std::uint32_t after;
  };
  for (const Case& c : {Case{true, 0u}, Case{false, 0x12345678u}}) {
    kv::test::DiscRecipe fixture = kv::test::MakeGameDiscRecipe(0, 1);
    disc_ = kv::test::OpenBuiltDisc(fixture);
    new_game_context(false, &disc_->archive);
    GameHeaderBlock header;
    // 0x21 sets bits 0 and 5 of byte 5, the places of sounds 40 and 45.
    header.bytes[kHeardBitsOffset + 5] = 0x21;
    if (c.valid) {
      // The check word covers the heard bits, so it is stored after they are set.
      header_store_check_word(header.span());
    } else {
      ASSERT_TRUE(runtime::store_u32le(header.span(), kHeaderHeardCheck, 0x12345678u));
    }
    title_context().game = game_context();
    title_context().header = &header;
    TitleObject object;
    title_object_init(object);
    runtime::Runtime& rt = runtime::runtime_instance();
    // Past this vblank the runtime throws QuitRequested, so a screen that never leaves fails the
    // test instead of hanging it.
    rt.frame_limit = rt.vblank_count + 400;
    const std::uint64_t at = rt.vblank_count;
    // Each entry holds its buttons until the next one. Down moves from row 0 to row 1, the exit
    // row while the music is locked, and Cross then leaves.
    rt.scripted_pad = {{at + 20, kDown}, {at + 24, 0}, {at + 40, kCross}, {at + 41, 0}};
    try {
      sound_test_screen(object);
    } catch (const runtime::QuitRequested&) {
      FAIL() << "frame limit at vblank " << rt.vblank_count << " from " << at;
    }
    EXPECT_EQ(header.bytes[kHeardBitsOffset + 5], 0) << c.valid;
    EXPECT_EQ(runtime::load_u32le(header.span(), kHeaderHeardCheck), c.after) << c.valid;
    // The context points at this pass's header, which is about to go out of scope, so it is
    // emptied first.
    title_context() = TitleContext{};
    object.draw = DrawList{};
  }
}

TEST_F(SoundTestDraw, TheScreenClearsTheHeardBitsAndLeavesByItsExitRow) {
  // No card: nothing is merged, the rank flag is cleared, and Down then Cross leaves through the exit row.
  kv::test::DiscRecipe fixture = kv::test::MakeGameDiscRecipe(0, 1);
  disc_ = kv::test::OpenBuiltDisc(fixture);
  new_game_context(false, &disc_->archive);
  GameHeaderBlock header;
  // A non-zero fill makes every cleared byte visible and also shows whether bytes outside the
  // heard area were touched.
  std::fill(header.bytes.begin(), header.bytes.end(), 0xAA);
  title_context().game = game_context();
  title_context().header = &header;
  title_context().rank_unlocked = 1;
  TitleObject object;
  title_object_init(object);
  runtime::Runtime& rt = runtime::runtime_instance();
  rt.frame_limit = rt.vblank_count + 400;
  const std::uint64_t at = rt.vblank_count;
  rt.scripted_pad = {{at + 20, kDown}, {at + 24, 0}, {at + 40, kCross}, {at + 41, 0}};
  try {
    sound_test_screen(object);
  } catch (const runtime::QuitRequested&) {
    FAIL() << "frame limit at vblank " << rt.vblank_count << " from " << at;
  }
  EXPECT_EQ(title_context().rank_unlocked, 0);
  for (std::size_t i = kHeardBitsOffset; i < kHeardBitsOffset + kHeardAreaSize; ++i) ASSERT_EQ(header.bytes[i], 0) << i;
  // The byte just in front of the area keeps its fill, so the clearing starts at the right offset.
  EXPECT_EQ(header.bytes[kHeardBitsOffset - 1], 0xAA);
  EXPECT_FALSE(psyq::display_enabled());
  // The exit fades the screen out over eight frames of two vblanks after the Cross.
  EXPECT_GE(rt.vblank_count, at + 40 + 14);
  // The context lets go of the local header and the game before the game context itself is reset.
  title_context() = TitleContext{};
  object.draw = DrawList{};
  game_context_reset();
  kept_sound_buffers_reset();
}

}  // namespace
}  // namespace kv::game::title
