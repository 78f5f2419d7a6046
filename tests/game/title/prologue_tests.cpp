// Tests of the prologue player over fixture cue lists, music entries and STR movies with an initialised sound
// driver: skipping, due cues in list order, the capped frame count, cue times in movie frames, lists without an
// end cue, the music loaded and started, and the waits of its destruction.
#include "game/title/prologue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "psyq/console_host.h"
#include "psyq/gpu_library.h"
#include "psyq/mdec.h"
#include "psyq/sound_driver.h"
#include "psyq/spu.h"
#include "psyq/spu_boot_data.h"
#include "psyq/spu_library.h"
#include "runtime/base/log.h"
#include "runtime/host/controller.h"
#include "runtime/host/game_context.h"
#include "runtime/host/runtime.h"
#include "tests/runtime/host/runtime_parts_reset.h"
#include "tests/support/disc_builder.h"
#include "tests/support/sound_builder.h"
#include "tests/support/title/str_movie_builder.h"
#include "tests/support/title/title_builder.h"

namespace kv::game {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::int32_t kPrologueMovieEntry = 40;
constexpr std::uint32_t kLater = 1000;  // a cue time no test reaches
using pad_button::kCircle;
using pad_button::kCross;
using pad_button::kL1;
using pad_button::kStart;

psyq::SoundDriver& driver() { return game_context()->sound; }

Bytes song() { return test::BuildSequence(0x51, 100, {}); }

Bytes music_entry() {
  test::InstrumentSpec one;
  one.id = 0x4141;
  one.zones.push_back(test::ZoneSpec{});
  return test::BuildMusicEntry(test::BuildBank(0, {one}, Bytes(32, 0)), song());
}

std::uint64_t vblanks() { return runtime::runtime_instance().vblank_count; }

class PrologueTest : public kv::test::RuntimePartsTest {
 protected:
  void SetUp() override {
    RuntimePartsTest::SetUp();
    reset();
    boot_.fill_sound_tables();
    psyq::set_boot_data_resolver(boot_.resolver());
    psyq::snd_init(driver());
  }
  void TearDown() override {
    psyq::snd_shutdown(driver());
    // The driver stops referring to the prologue's bytes before they go.
    driver().sequence = {};
    driver().song = {};
    reset();
    psyq::set_boot_data_resolver(nullptr);
    RuntimePartsTest::TearDown();
  }
  static void reset() {
    psyq::console_host().set_audio_hooks(nullptr, nullptr);
    prologue_reset_for_tests();
    movie_reset_for_tests();
    psyq::mdec_library_reset();
    psyq::spu_reset();
    psyq::spu_library_reset();
    runtime::warn_once_reset();
  }

  /// A Disc 1 whose archive holds a movie of `frames` frames without data (cheap to decode).
  void use_movie(int frames) {
    test::StrMovieSpec recipe;
    recipe.frames.assign(static_cast<std::size_t>(frames), Bytes{});
    test::DiscRecipe disc = test::MakeGameDiscRecipe(0, 1);
    disc.entries[kPrologueMovieEntry] = test::BuildStrMovieEntry(recipe);
    disc_ = test::OpenBuiltDisc(disc);
    ASSERT_TRUE(disc_->archive_open);
    game_context()->loader.archive = &disc_->archive;
  }

  test::FakeBootImage boot_;
  std::unique_ptr<test::BuiltDisc> disc_;
};

TEST_F(PrologueTest, StartOrCircleSkipsUnlessL1IsHeld) {
  struct Case {
    const char* name;
    std::uint16_t pressed;
    bool skippable;
    int result;
  };
  const std::vector<Case> cases = {
      {"Start", kStart, true, kPrologueSkipped},
      {"Circle", kCircle, true, kPrologueSkipped},
      {"Start with L1", kStart | kL1, true, kPrologueRunning},
      {"Circle when not skippable", kCircle, false, kPrologueRunning},
      {"Cross", kCross, true, kPrologueRunning},
  };
  const Bytes cues = test::CueListBuilder().end(kLater).bytes();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Prologue prologue;
    prologue.init();
    prologue.set_cues(cues);
    pad_state().pressed_latched[0] = c.pressed;
    EXPECT_EQ(prologue.run(c.skippable), c.result);
    // The presses are taken: the next call does not see them again.
    EXPECT_EQ(pad_state().pressed_latched[0], 0);
  }
}

TEST_F(PrologueTest, DueCuesRunInListOrderAndStartTheLoadedMusic) {
  Bytes entry = music_entry();
  Prologue prologue;
  prologue.init();
  prologue.load_music(entry);
  EXPECT_TRUE(entry.empty());
  ASSERT_EQ(prologue.music.size(), kPrologueMusicBytes);
  const Bytes sequence = song();
  EXPECT_TRUE(std::equal(sequence.begin(), sequence.end(), prologue.music.begin()));

  // Music, an unknown type that is passed over, a fade and the end, all due at time 0: one call runs them all.
  prologue.set_cues(test::CueListBuilder().music(0).other(0, 9).fade(0, 10).end(0).bytes());
  EXPECT_EQ(prologue.run(true), kPrologueEnded);
  EXPECT_EQ(driver().sequence.data(), prologue.music.data());
  EXPECT_EQ(prologue.effects_faded, 1);
}

TEST_F(PrologueTest, TheFrameCountAdvancesAtMostFourACall) {
  Prologue prologue;
  prologue.init();
  prologue.set_cues(test::CueListBuilder().fade(4, 10).end(5).bytes());
  // A long stall before the first call.
  for (int i = 0; i < 100; ++i) runtime::runtime_instance().step_vblank();
  EXPECT_EQ(prologue.run(true), kPrologueRunning);
  EXPECT_EQ(prologue.delta, 4);
  EXPECT_EQ(prologue.effects_faded, 0);
  // Four frames have counted: the fade at 4 runs, the end at 5 is still ahead. No vblank has passed since the
  // last call, so this one waits one, which counts at the next call.
  const std::uint64_t before = vblanks();
  EXPECT_EQ(prologue.run(true), kPrologueRunning);
  EXPECT_EQ(prologue.effects_faded, 1);
  EXPECT_EQ(vblanks(), before + 1);
  EXPECT_EQ(prologue.run(true), kPrologueRunning);
  EXPECT_EQ(prologue.delta, 1);
  EXPECT_EQ(prologue.run(true), kPrologueEnded);
}

TEST_F(PrologueTest, ACueListWithoutAnEndCueEndsAtTheEndOfItsData) {
  struct Case {
    const char* name;
    Bytes cues;
  };
  const std::vector<Case> cases = {
      {"an empty list", {}},
      {"a list of one fade", test::CueListBuilder().fade(0, 10).bytes()},
      {"a movie cue cut short",
       test::CueListBuilder().fade(0, 10).movie(0, kPrologueMovieEntry).truncate(12 + 8).bytes()},
      {"half a cue header", test::CueListBuilder().fade(0, 10).other(0, 2).truncate(12 + 6).bytes()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Prologue prologue;
    prologue.init();
    prologue.set_cues(c.cues);
    EXPECT_EQ(prologue.run(true), kPrologueEnded);
    EXPECT_EQ(prologue.movie_active, 0);
    EXPECT_EQ(prologue.play_to_end(), kPrologueEnded);
  }
}

TEST_F(PrologueTest, CueTimesCountMovieFramesWhileAMoviePlays) {
  use_movie(5);
  Prologue prologue;
  prologue.init();
  prologue.set_cues(test::CueListBuilder().movie(0, kPrologueMovieEntry).fade(3, 10).end(5).bytes());
  int frame_at_fade = -1;
  std::uint64_t vblank_at_fade = 0;
  int result = kPrologueRunning;
  for (int pass = 0; pass < 10000 && result == kPrologueRunning; ++pass) {
    result = prologue.run(true);
    if (prologue.effects_faded != 0 && frame_at_fade < 0) {
      frame_at_fade = movie_current_frame();
      vblank_at_fade = vblanks();
    }
    if (prologue.movie_active != 0) prologue.flip();
  }
  EXPECT_EQ(result, kPrologueEnded);
  EXPECT_EQ(prologue.movie_active, 1);
  EXPECT_EQ(frame_at_fade, 3);
  // Three frames of ten sectors each take far more than three vblanks.
  EXPECT_GT(vblank_at_fade, 12u);
  EXPECT_EQ(movie_current_frame(), 5);
}

TEST_F(PrologueTest, DestructionWaitsAfterReleasingTheEffectChannels) {
  struct Case {
    const char* name;
    bool fade_cue;
    std::uint64_t waited;
  };
  // Its own fade waits eight vblanks, then eight more after the channels are released; a fade cue that ran
  // already skips the first wait.
  for (const Case& c : {Case{"without a fade cue", false, 16}, Case{"after a fade cue", true, 8}}) {
    SCOPED_TRACE(c.name);
    std::uint64_t before = 0;
    {
      Prologue prologue;
      prologue.init();
      if (c.fade_cue) {
        prologue.set_cues(test::CueListBuilder().fade(0, 10).end(0).bytes());
        ASSERT_EQ(prologue.run(true), kPrologueEnded);
      }
      psyq::wait_vblank(0);
      before = vblanks();
    }
    EXPECT_EQ(vblanks() - before, c.waited);
    EXPECT_FALSE(psyq::display_enabled());
  }
}

// The bytes the first busy effect channel streams a clip from; empty when none streams.
std::span<const std::uint8_t> streamed_clip() {
  for (const psyq::EffectChannel& c : driver().channels) {
    if (c.busy && !c.external.empty()) return c.external;
  }
  return {};
}

bool inside(std::span<const std::uint8_t> part, const Bytes& bytes) {
  return !part.empty() && !bytes.empty() && part.data() >= bytes.data() && part.data() < bytes.data() + bytes.size();
}

// The three parts of the first hero's prologue, each with a long (streamed) voice clip at time 0 that is still
// playing when the next part takes over: part 2's list replaces part 1's on the same prologue, part 3 comes with
// a new prologue after the first is destroyed. At each change the clip that plays on still streams the bytes of
// its own list (the same samples, not the next part's list written over them); the new list's clip streams from
// the new list.
// A voice clip cue starts its channel with the low bytes of its arguments: volume from b, pan from a, the side
// flag from c, at pitch scale 8192 (b = 0x0264 gives volume 100, a = 0x1A40 pan 64, c = 0x0101 side 1).
TEST_F(PrologueTest, AClipCueStartsItsChannelWithTheLowBytesOfItsArguments) {
  const Bytes clip = test::BuildPrologueClip();
  test::CueListBuilder cues;
  cues.clip(0, 24 + 8, 0x1A40, 0x0264, 0x0101).end(kLater);
  ASSERT_EQ(cues.append(clip), 24u + 8u);
  Prologue prologue;
  prologue.init();
  prologue.set_cues(cues.bytes());
  ASSERT_EQ(prologue.run(false), kPrologueRunning);
  const psyq::EffectChannel* started = nullptr;
  for (const psyq::EffectChannel& c : driver().channels) {
    if (c.busy && inside(c.external, prologue.cues)) started = &c;
  }
  ASSERT_NE(started, nullptr);
  EXPECT_EQ(started->start_volume, 100);
  EXPECT_EQ(started->start_pan, 0x40);
  EXPECT_EQ(started->pitch_scale, 8192);
  EXPECT_EQ(started->invert_left, 1);
}

TEST_F(PrologueTest, AClipPlayingAcrossEachPartStillStreamsItsOwnBytes) {
  const Bytes clip = test::BuildPrologueClip();
  // Each part's list: filler cues in front (none, one, two), so each clip lies at its own offset.
  const auto part = [&](std::uint32_t fillers) {
    // Filler cues of 8 bytes, the clip cue of 24 and the end cue of 8, then the clip.
    const std::uint32_t offset = 8 * fillers + 24 + 8;
    test::CueListBuilder cues;
    for (std::uint32_t i = 0; i < fillers; ++i) cues.other(0, 9);
    cues.clip(0, offset, 64, 127, 0).end(kLater);
    EXPECT_EQ(cues.append(clip), offset);
    return cues.bytes();
  };
  const Bytes lists[3] = {part(0), part(1), part(2)};
  // The samples a streaming channel reads: the clip's tail from the start of its sample data.
  const auto same_samples = [&](std::span<const std::uint8_t> streamed) {
    return !streamed.empty() && streamed.size() <= clip.size() &&
           std::equal(streamed.begin(), streamed.end(), clip.end() - static_cast<std::ptrdiff_t>(streamed.size()));
  };

  auto first = std::make_unique<Prologue>();
  first->init();
  first->set_cues(lists[0]);
  ASSERT_EQ(first->run(false), kPrologueRunning);
  psyq::wait_vblank(4);
  const std::span<const std::uint8_t> part1 = streamed_clip();
  ASSERT_TRUE(inside(part1, first->cues));

  // The second part on the same prologue while the first part's clip plays.
  first->set_cues(lists[1]);
  psyq::wait_vblank(4);
  EXPECT_FALSE(inside(part1, first->cues));
  EXPECT_TRUE(same_samples(part1));
  EXPECT_EQ(streamed_clip().data(), part1.data());  // still playing
  ASSERT_EQ(first->run(false), kPrologueRunning);
  psyq::wait_vblank(4);
  std::span<const std::uint8_t> part2;
  for (const psyq::EffectChannel& c : driver().channels) {
    if (c.busy && inside(c.external, first->cues)) part2 = c.external;
  }
  ASSERT_FALSE(part2.empty());

  // The third part: the first prologue goes (its music kept playing), a new one plays its own list.
  first->keep_music = 1;
  first.reset();
  EXPECT_TRUE(same_samples(part2));
  Prologue third;
  third.init();
  third.set_cues(lists[2]);
  ASSERT_EQ(third.run(false), kPrologueRunning);
  psyq::wait_vblank(4);
  EXPECT_TRUE(same_samples(part2));
  bool third_streams = false;
  for (const psyq::EffectChannel& c : driver().channels) third_streams = third_streams || inside(c.external, third.cues);
  EXPECT_TRUE(third_streams);
}

}  // namespace
}  // namespace kv::game
