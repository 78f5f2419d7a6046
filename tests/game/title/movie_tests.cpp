// Tests of the movie player over fixture STR entries: the flips and their vblanks at the console's CD and
// decoding pace (also as KV_TRACE lines), decoded frames in video memory or in memory against the encoder's
// picture, the seek delay, entries that cannot be played, and frames with wrong sector headers.
#include "game/title/movie.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "psyq/gpu_library.h"
#include "psyq/mdec.h"
#include "runtime/base/log.h"
#include "runtime/host/game_context.h"
#include "runtime/host/runtime.h"
#include "tests/runtime/host/runtime_parts_reset.h"
#include "tests/support/disc_builder.h"
#include "tests/support/title/str_movie_builder.h"

namespace kv::game {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::int32_t kMovieEntry = 40;
constexpr std::int32_t kSecondEntry = 41;
constexpr int kWidth = 320;
constexpr int kHeight = 240;
// The decoder's largest channel error on encoded pictures, and one 5-bit step more for 15-bit pixels.
constexpr int kTolerance = 6;
constexpr int kTolerance15 = kTolerance + 4;

// The console's timing, written out: vblanks per second and per sector at double speed (the whole rule is
// StrMovieFlipVblanks).
constexpr double kRate = 59.94005994005994;
constexpr double kSector = 0.3996003996003996;

std::string& log_text() {
  static std::string text;
  return text;
}

void capture(kv::runtime::LogLevel /*level*/, const char* text, std::size_t length) { log_text().append(text, length); }

Bytes tile_frame() { return test::BuildStrPictureFrame(test::BuildStrTilePicture(kWidth, kHeight), kWidth, kHeight); }

std::vector<Bytes> colour_frames(int n) {
  std::vector<Bytes> colours;
  for (int i = 0; i < n; ++i) colours.push_back({static_cast<std::uint8_t>(40 * i), 128, 64});
  return test::BuildStrColourFrames(colours, kWidth, kHeight);
}

/// Vblanks at which each frame should be shown, for a movie opened at vblank 0.
std::vector<std::uint64_t> console_flips(double head_distance, const std::vector<Bytes>& frames, int depth) {
  return test::StrMovieFlipVblanks(0, head_distance, frames, depth);
}

struct Flip {
  std::uint64_t vblank = 0;
  bool display_was_on = false;
};

/// The callers' loop: step until the movie is over, flipping after each step; records every flip that showed a
/// frame. Bounded, so a movie that never ends fails the test instead of hanging it.
std::vector<Flip> play(Movie& movie) {
  std::vector<Flip> flips;
  for (int pass = 0; pass < 20000; ++pass) {
    if (movie.step() != 1) return flips;
    const int shown = movie_state().buffer_index;
    const bool on = psyq::display_enabled();
    movie.flip();
    if (movie_state().buffer_index != shown) flips.push_back({runtime::runtime_instance().vblank_count, on});
  }
  ADD_FAILURE() << "the movie never ended";
  return flips;
}

std::vector<std::uint64_t> vblanks_of(const std::vector<Flip>& flips) {
  std::vector<std::uint64_t> out;
  for (const Flip& f : flips) out.push_back(f.vblank);
  return out;
}

class MovieTest : public kv::test::RuntimePartsTest {
 protected:
  void SetUp() override {
    RuntimePartsTest::SetUp();
    reset();
    runtime::log_set_sink(&capture);
  }
  void TearDown() override {
    reset();
    RuntimePartsTest::TearDown();
  }
  void reset() {
    movie_reset_for_tests();
    psyq::mdec_library_reset();
    runtime::warn_once_reset();
    runtime::log_set_sink(nullptr);
    log_text().clear();
  }

  /// A Disc 1 whose archive holds the given entries, in the game context's loader.
  void use_disc(const std::map<std::uint32_t, Bytes>& entries) {
    test::DiscRecipe recipe = test::MakeGameDiscRecipe(0, 1);
    for (const auto& [id, bytes] : entries) recipe.entries[id] = bytes;
    disc_ = test::OpenBuiltDisc(recipe);
    ASSERT_TRUE(disc_->archive_open);
    game_context()->loader.archive = &disc_->archive;
  }

  void use_movie(const test::StrMovieSpec& recipe) {
    use_disc({{static_cast<std::uint32_t>(kMovieEntry), test::BuildStrMovieEntry(recipe)}});
  }

  std::uint32_t lba(std::int32_t entry) const { return disc_->archive.entries()[static_cast<std::size_t>(entry)].lba; }

  std::unique_ptr<test::BuiltDisc> disc_;
};

// ---- Timing ----

TEST_F(MovieTest, FramesFlipAtTheConsolesPace) {
  struct Case {
    const char* name;
    std::vector<Bytes> frames;
    int depth;
  };
  const std::vector<Case> cases = {
      {"coded pictures, 15-bit", {tile_frame(), colour_frames(1)[0], tile_frame()}, 2},
      {"coded pictures, 24-bit", {tile_frame(), tile_frame()}, 3},
      // No data words and no bytes cost no decoding: only the seek, the sectors and the upload count.
      {"empty frames", {Bytes{}, Bytes{}, Bytes{}}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    kv::test::ResetRuntimeParts();
    test::StrMovieSpec recipe;
    recipe.frames = c.frames;
    use_movie(recipe);
    const std::uint32_t sectors = static_cast<std::uint32_t>(c.frames.size()) * 10;

    Movie movie;
    movie.setup(0, 0, kWidth, kHeight, 0, c.depth);
    ASSERT_FALSE(psyq::display_enabled());
    movie.open(kMovieEntry);
    const std::vector<Flip> flips = play(movie);

    // The head starts at sector 0, so the seek covers the distance to the entry.
    EXPECT_EQ(vblanks_of(flips), console_flips(lba(kMovieEntry), c.frames, c.depth));
    EXPECT_EQ(movie_current_frame(), static_cast<int>(c.frames.size()));
    // The display comes on at the first flip after set-up, not before.
    ASSERT_FALSE(flips.empty());
    EXPECT_FALSE(flips[0].display_was_on);
    EXPECT_TRUE(psyq::display_enabled());
    // The stream closed after its last sector; the head rests after it.
    EXPECT_FALSE(movie_streaming());
    EXPECT_EQ(game_context()->loader.next_sector, lba(kMovieEntry) + sectors);
  }
}

TEST_F(MovieTest, FlipsAreTracedWithTheirVblanks) {
  test::StrMovieSpec recipe;
  recipe.frames = colour_frames(3);
  use_movie(recipe);
  const std::vector<std::uint64_t> expected = console_flips(lba(kMovieEntry), recipe.frames, 2);
  std::ostringstream want;
  want << "flips:";
  for (std::uint64_t v : expected) want << ' ' << v;

  // The trace switch is read once per process, so the movie plays in a fresh process with KV_TRACE set, which
  // reports the vblanks of its "movie_flip" lines.
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  setenv("KV_TRACE", "1", 1);
  EXPECT_EXIT(
      {
        testing::internal::CaptureStderr();
        {
          Movie movie;
          movie.setup(0, 0, kWidth, kHeight, 0, 2);
          movie.open(kMovieEntry);
          play(movie);
        }
        const std::string err = testing::internal::GetCapturedStderr();
        std::string flips = "flips:";
        const std::string line = "[trace] movie_flip at vblank ";
        for (std::size_t at = err.find(line); at != std::string::npos; at = err.find(line, at + 1)) {
          flips += ' ' + std::to_string(std::strtoull(err.c_str() + at + line.size(), nullptr, 10));
        }
        std::fprintf(stderr, "%s.\n", flips.c_str());
        std::exit(err.find("[trace] movie_open at vblank 0\n") != std::string::npos ? 0 : 1);
      },
      testing::ExitedWithCode(0), want.str() + "\\.");
  unsetenv("KV_TRACE");
  GTEST_FLAG_SET(death_test_style, style);
}

TEST_F(MovieTest, TheSeekDelayFollowsTheHead) {
  test::StrMovieSpec recipe;
  recipe.frames = colour_frames(1);
  const Bytes one_frame = test::BuildStrMovieEntry(recipe);
  use_disc(
      {{static_cast<std::uint32_t>(kMovieEntry), one_frame}, {static_cast<std::uint32_t>(kSecondEntry), one_frame}});

  // With the head on the entry's first sector, sector 0 arrives after 0.031 s and one sector time.
  game_context()->loader.next_sector = lba(kMovieEntry);
  Movie first;
  first.setup(0, 0, kWidth, kHeight, 0, 2);
  first.open(kMovieEntry);
  EXPECT_NEAR(movie_next_sector_time(), 0.031 * kRate + kSector + 9 * kSector, 1e-9);
  EXPECT_NEAR(0.031 * kRate + kSector, 2.2577, 1e-4);
  play(first);

  // The next movie seeks from the sector after the last one fed: the 30 trailing sectors lie between.
  EXPECT_EQ(game_context()->loader.next_sector, lba(kMovieEntry) + 10);
  ASSERT_EQ(lba(kSecondEntry), lba(kMovieEntry) + 40);
  Movie second;
  second.setup(0, 0, kWidth, kHeight, 0, 2);
  const double now = movie_clock_now();
  second.open(kSecondEntry);
  EXPECT_NEAR(movie_next_sector_time(), now + (30 * 0.000003 + 0.031) * kRate + 10 * kSector, 1e-9);
}

// A 320 x 224 movie at (0, 8): display A shows (0, 248), display B (0, 8); both screens start at line
// (240 - 224) / 2 = 8, 256 wide and 224 high, interlaced and 24-bit for a depth of 3 bytes.
TEST_F(MovieTest, SetUpPlacesBothDisplayAreasAndCentresTheScreen) {
  Movie movie;
  movie.setup(0, 8, 320, 224, 1, 3);
  const auto rect = [](const psyq::GpuRect& r) { return std::vector<int>{r.x, r.y, r.w, r.h}; };
  EXPECT_EQ(rect(movie.display_a.disp), (std::vector<int>{0, 248, 320, 224}));
  EXPECT_EQ(rect(movie.display_b.disp), (std::vector<int>{0, 8, 320, 224}));
  for (const psyq::DisplayEnv* env : {&movie.display_a, &movie.display_b}) {
    EXPECT_EQ(rect(env->screen), (std::vector<int>{0, 8, 256, 224}));
    EXPECT_EQ(env->interlace, 1);
    EXPECT_EQ(env->rgb24, 1);
  }
  Movie narrow;
  narrow.setup(0, 0, 320, 225, 0, 2);  // (240 - 225) / 2 = 7, halved towards zero; 15-bit, not interlaced
  EXPECT_EQ(narrow.display_a.screen.y, 7);
  EXPECT_EQ(narrow.display_a.rgb24, 0);
  EXPECT_EQ(narrow.display_a.interlace, 0);
}

// The movie clock carries the fraction of a vblank between waits: 2.5 then 0.7 vblanks take 2 and then 1 whole
// vblanks and leave the clock at +3.2; a wait until a far time stops at the next whole vblank (+4); a wait until
// +4.5 takes no vblank and leaves the clock there. A vblank stepped outside the movie drops the fraction.
TEST_F(MovieTest, TheClockCarriesTheFractionOfAVblankBetweenWaits) {
  runtime::Runtime& rt = runtime::runtime_instance();
  const std::uint64_t c0 = rt.vblank_count;
  vblank_wait_for(2.5);
  EXPECT_EQ(rt.vblank_count, c0 + 2);
  EXPECT_DOUBLE_EQ(movie_clock_now(), static_cast<double>(c0) + 2.5);
  vblank_wait_for(0.7);
  EXPECT_EQ(rt.vblank_count, c0 + 3);
  EXPECT_NEAR(movie_clock_now(), static_cast<double>(c0) + 3.2, 1e-9);
  movie_wait_until(static_cast<double>(c0) + 10.0);
  EXPECT_EQ(rt.vblank_count, c0 + 4);
  EXPECT_DOUBLE_EQ(movie_clock_now(), static_cast<double>(c0) + 4.0);
  movie_wait_until(static_cast<double>(c0) + 4.5);
  EXPECT_EQ(rt.vblank_count, c0 + 4);
  EXPECT_DOUBLE_EQ(movie_clock_now(), static_cast<double>(c0) + 4.5);
  rt.step_vblank();
  EXPECT_DOUBLE_EQ(movie_clock_now(), static_cast<double>(c0) + 5.0);
}

// ---- Pictures ----

TEST_F(MovieTest, DecodedFramesMatchTheEncodedPicture) {
  const Bytes picture = test::BuildStrTilePicture(kWidth, kHeight);
  struct Case {
    const char* name;
    int depth;
    bool in_memory;
  };
  for (const Case& c : {Case{"15-bit in video memory", 2, false}, Case{"24-bit in video memory", 3, false},
                        Case{"15-bit frames in memory", 2, true}}) {
    SCOPED_TRACE(c.name);
    reset();
    kv::test::ResetRuntimeParts();
    test::StrMovieSpec recipe;
    recipe.frames = {tile_frame()};
    use_movie(recipe);
    // Video memory starts white, to show what the player writes and blanks.
    const psyq::GpuRect all{0, 0, 1024, 512};
    psyq::fill_vram_rect(&all, 255, 255, 255);

    Movie movie;
    movie.setup(0, 0, kWidth, kHeight, 0, c.depth);
    if (c.in_memory) {
      movie_state().in_memory_frames = 3;
      movie_state().pixels.assign(3 * static_cast<std::size_t>(c.depth) * 76800, 0);
    }
    movie.open(kMovieEntry);
    ASSERT_EQ(play(movie).size(), 1u);

    const int units = c.depth * kWidth / 2;
    std::vector<std::uint16_t> shown(static_cast<std::size_t>(units) * kHeight);
    const psyq::GpuRect area{0, 0, static_cast<std::int16_t>(units), kHeight};
    psyq::download_vram_rect(&area, shown.data());
    int worst = 0;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const std::size_t at = (static_cast<std::size_t>(y) * kWidth + x) * 3;
        int rgb[3] = {};
        if (c.in_memory) {
          // Frame 0, column by column: 16 pixels a row, 240 rows a column.
          const std::size_t p = static_cast<std::size_t>(x / 16) * 3840 + static_cast<std::size_t>(y) * 16 + x % 16;
          const std::uint16_t v =
              static_cast<std::uint16_t>(movie_state().pixels[2 * p] | (movie_state().pixels[2 * p + 1] << 8));
          for (int k = 0; k < 3; ++k) rgb[k] = ((v >> (5 * k)) & 31) << 3;
        } else if (c.depth == 2) {
          const std::uint16_t v = shown[static_cast<std::size_t>(y) * units + x];
          for (int k = 0; k < 3; ++k) rgb[k] = ((v >> (5 * k)) & 31) << 3;
        } else {
          for (int k = 0; k < 3; ++k) {
            const std::size_t b = static_cast<std::size_t>(x) * 3 + k;
            const std::uint16_t v = shown[static_cast<std::size_t>(y) * units + b / 2];
            rgb[k] = (b % 2 == 0) ? (v & 0xFF) : (v >> 8);
          }
        }
        for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(rgb[k] - picture[at + k]));
      }
    }
    EXPECT_LE(worst, c.depth == 3 ? kTolerance : kTolerance15);

    // The other display area: blanked black in 24-bit mode, untouched otherwise (frames in memory leave video
    // memory alone, so the shown area stays white as well).
    std::vector<std::uint16_t> other(static_cast<std::size_t>(units) * kHeight);
    const psyq::GpuRect below{0, kHeight, static_cast<std::int16_t>(units), kHeight};
    psyq::download_vram_rect(&below, other.data());
    const std::uint16_t expected = c.depth == 3 ? 0 : 0x7FFF;
    EXPECT_EQ(other[0] & 0x7FFF, expected);
    EXPECT_EQ(other.back() & 0x7FFF, expected);
    if (c.in_memory) {
      EXPECT_EQ(shown[0] & 0x7FFF, 0x7FFF);
    }
  }
}

// ---- Failures ----

TEST_F(MovieTest, AnEntryThatCannotBePlayedEndsAtOnce) {
  struct Case {
    const char* name;
    std::int32_t entry;
    std::size_t frames;  // frames of the fixture entry stored under kMovieEntry
    int shown;
  };
  const std::vector<Case> cases = {
      {"only the 30 trailing sectors", kMovieEntry, 0, 0},
      {"one frame past the trailing sectors", kMovieEntry, 1, 1},
      {"an unused entry", kSecondEntry, 1, 0},
      {"past the archive table", 5000, 1, 0},
      {"a negative entry", -1, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    kv::test::ResetRuntimeParts();
    runtime::log_set_sink(&capture);
    test::StrMovieSpec recipe;
    recipe.frames = colour_frames(static_cast<int>(c.frames));
    use_movie(recipe);
    ASSERT_EQ(disc_->archive.entries()[kMovieEntry].sectors, 30 + 10 * c.frames);

    Movie movie;
    movie.setup(0, 0, kWidth, kHeight, 0, 2);
    movie.open(c.entry);
    EXPECT_EQ(play(movie).size(), static_cast<std::size_t>(c.shown));
    const std::string message = "[movie] cannot read entry " + std::to_string(c.entry) + "\n";
    EXPECT_EQ(log_text().find(message) != std::string::npos, c.shown == 0) << log_text();
  }
}

TEST_F(MovieTest, FramesWithWrongSectorHeadersAreCountedButNotShown) {
  struct Case {
    const char* name;
    std::vector<test::StrHeaderFault> faults;
  };
  const std::vector<Case> cases = {
      {"a sector index out of order", {{1, 3, 4, -1}}},
      {"a sector of another frame", {{1, 7, -1, 99}}},
      {"a last sector that is not index 9", {{1, 9, 8, -1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    kv::test::ResetRuntimeParts();
    test::StrMovieSpec recipe;
    recipe.frames = colour_frames(3);
    recipe.faults = c.faults;
    use_movie(recipe);
    Movie movie;
    movie.setup(0, 0, kWidth, kHeight, 0, 2);
    movie.open(kMovieEntry);
    EXPECT_EQ(play(movie).size(), 2u);
    EXPECT_EQ(movie_current_frame(), 3);
  }
}

TEST_F(MovieTest, AnOversizedFrameIsReportedAndDecodedAnyway) {
  // The first word says 30,000 code words, more than a frame slot holds.
  Bytes frame = colour_frames(1)[0];
  frame[0] = 30000 & 0xFF;
  frame[1] = 30000 >> 8;
  test::StrMovieSpec recipe;
  recipe.frames = {frame};
  use_movie(recipe);
  Movie movie;
  movie.setup(0, 0, kWidth, kHeight, 0, 2);
  movie.open(kMovieEntry);
  const std::vector<Flip> flips = play(movie);
  EXPECT_NE(log_text().find("error : 30000\n"), std::string::npos);
  EXPECT_EQ(vblanks_of(flips), console_flips(lba(kMovieEntry), recipe.frames, 2));
}

TEST_F(MovieTest, AMovieThatNeverOpenedLeavesThePlayingOneAlone) {
  test::StrMovieSpec recipe;
  recipe.frames = colour_frames(2);
  use_movie(recipe);
  Movie movie;
  movie.setup(0, 0, kWidth, kHeight, 0, 2);
  movie.open(kMovieEntry);
  { Movie idle; }
  EXPECT_TRUE(movie_streaming());
  EXPECT_EQ(play(movie).size(), 2u);
}

}  // namespace
}  // namespace kv::game
