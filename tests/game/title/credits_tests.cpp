// Tests of the credits program: whole runs from a fixture program image with a movie and cards back to the
// field, the cue list's timing and printing, the display's flips, and cue lists that are damaged.
#include "game/title/credits.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "game/title/movie.h"
#include "psyq/gpu_library.h"
#include "psyq/gte.h"
#include "psyq/mdec.h"
#include "psyq/sound_driver.h"
#include "psyq/spu.h"
#include "runtime/base/log.h"
#include "runtime/host/controller.h"
#include "runtime/host/program_loop.h"
#include "runtime/host/runtime.h"
#include "tests/game/title/title_test_support.h"
#include "tests/support/title/credits_builder.h"
#include "tests/support/title/str_movie_builder.h"

namespace kv::game::credits {
namespace {

using Bytes = std::vector<std::uint8_t>;
using kv::test::BuildCreditsImage;
using kv::test::CreditsCard;
using kv::test::CreditsCue;
using kv::test::CreditsProgramImage;
using kv::test::kCreditsCueEnd;
using kv::test::kCreditsCueFadeMusic;
using kv::test::kCreditsCueMovie;
using kv::test::kCreditsCueWait;

constexpr std::int16_t kMovieEntry = 300;
constexpr std::int16_t kMissingMovie = 777;
/// A safety net: a run that never ends stops here with QuitRequested instead of hanging the test.
constexpr std::uint64_t kFrameLimit = 5000;

/// A movie of `frames` frames of one flat colour (the encoded frame repeated).
Bytes flat_movie(int frames, std::array<std::uint8_t, 3> rgb) {
  kv::test::StrMovieSpec recipe;
  const auto frame = kv::test::BuildStrColourFrames({{rgb[0], rgb[1], rgb[2]}}, kFrameWidth, kFrameHeight);
  for (int i = 0; i < frames; ++i) recipe.frames.push_back(frame[0]);
  return kv::test::BuildStrMovieEntry(recipe);
}

/// Pixel (x, y) of video-memory buffer 0 (at row 240) or 1 (at row 0), 24-bit.
std::array<std::uint8_t, 3> vram_pixel(int buffer, int x, int y) {
  psyq::GpuRect rect;
  rect.x = static_cast<std::int16_t>(x * 3 / 2);
  rect.y = static_cast<std::int16_t>((buffer == 0 ? 240 : 0) + y);
  rect.w = 2;
  rect.h = 1;
  std::uint16_t words[2] = {};
  psyq::download_vram_rect(&rect, words);
  const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(words[0]), static_cast<std::uint8_t>(words[0] >> 8),
                                 static_cast<std::uint8_t>(words[1]), static_cast<std::uint8_t>(words[1] >> 8)};
  const int skip = (x * 3) % 2;
  return {bytes[skip], bytes[skip + 1], bytes[skip + 2]};
}

/// What a vblank showed: read before the credits' own handler runs in that vblank.
struct Seen {
  std::uint64_t vblank = 0;
  std::uint8_t shown = kNoBuffer;
  std::int32_t movie_phase = 0;
  bool display_on = false;
  std::int32_t display_y = -1;                  // the top row of the GPU's display area
  std::array<std::uint8_t, 3> card_pixel{};     // inside the centred card
  std::array<std::uint8_t, 3> outside_pixel{};  // away from every card
};

/// Registered before the run, so it sees the state each vblank as the credits left it.
class Observer final : public VblankHandler {
 public:
  void on_vblank(std::int32_t /*argument*/) override {
    const CreditsState& state = credits_state();
    if (state.active == 0) return;
    Seen s;
    s.vblank = runtime::runtime_instance().vblank_count;
    s.shown = state.shown;
    s.movie_phase = state.movie_phase;
    s.display_on = psyq::display_enabled();
    s.display_y = psyq::gpu_state().disp_y;
    if (state.shown != kNoBuffer) {
      s.card_pixel = vram_pixel(state.shown, 150, 110);
      s.outside_pixel = vram_pixel(state.shown, 8, 8);
    }
    seen.push_back(s);
  }
  std::vector<Seen> seen;
};

/// Times of the printed cues, in order: "[credits] cue P R at T".
struct PrintedCue {
  int cue = 0;
  int argument = 0;
  double at = 0.0;
};

std::vector<PrintedCue> printed_cues(const std::string& log) {
  std::vector<PrintedCue> out;
  const std::string prefix = "[credits] cue ";
  for (std::size_t at = log.find(prefix); at != std::string::npos; at = log.find(prefix, at + 1)) {
    PrintedCue p;
    char* end = nullptr;
    p.cue = static_cast<int>(std::strtol(log.c_str() + at + prefix.size(), &end, 10));
    p.argument = static_cast<int>(std::strtol(end, &end, 10));
    p.at = std::strtod(end + 4, nullptr);  // " at "
    out.push_back(p);
  }
  return out;
}

class CreditsTest : public title::TitleTest {
 protected:
  void SetUp() override {
    TitleTest::SetUp();
    reset_parts();
    runtime::log_set_sink(title::capture_log);
    psyq::set_vblank_callback(vsync_pad_callback);
    psyq::snd_init(game_context()->sound);
    runtime::runtime_instance().frame_limit = kFrameLimit;
  }
  void TearDown() override {
    psyq::snd_shutdown(game_context()->sound);
    game_context()->sound.sequence = {};
    game_context()->sound.song = {};
    unsetenv("KV_CREDITS_CUES");
    reset_parts();
    TitleTest::TearDown();
  }
  static void reset_parts() {
    credits_state_reset();
    movie_reset_for_tests();
    psyq::mdec_library_reset();
    psyq::gte_reset(psyq::gte_state());
  }

  void use_credits(const kv::test::CreditsDiscOptions& options) {
    kv::test::DiscRecipe fixture = kv::test::MakeGameDiscRecipe(0, 1);
    for (auto& [id, bytes] : kv::test::CreditsDiscEntries(options)) fixture.entries[id] = std::move(bytes);
    use_disc(fixture);
  }

  /// Runs the credits; the program they switch to (-1 when they returned or quit).
  static int run() {
    try {
      run_credits(game_context());
    } catch (const ProgramSwitch& next) {
      return next.next_program;
    } catch (const runtime::QuitRequested&) {
      ADD_FAILURE() << "the credits never ended";
    }
    return -1;
  }
};

/// The centred red card of one 64 x 16 image, the card images and a movie of green frames.
kv::test::CreditsDiscOptions movie_and_card(const std::vector<CreditsCue>& cues) {
  CreditsProgramImage image;
  image.cues(cues).cards({CreditsCard(0).colour(0).lines(1)}).colours({0x0000FF});
  kv::test::CreditsDiscOptions options;
  options.program = image.entry();
  options.images = {BuildCreditsImage(64, 16, 1)};
  options.movies[kMovieEntry] = flat_movie(12, {0, 200, 0});
  return options;
}

TEST_F(CreditsTest, RunShowsTheMovieWithTheCardsAndReturnsToTheField) {
  use_credits(movie_and_card({{kCreditsCueMovie, kMovieEntry}, {kCreditsCueWait, 90}, {kCreditsCueEnd, 0}}));
  Observer observer;
  ASSERT_TRUE(vblank_handler_add(&observer, 0));
  EXPECT_EQ(run(), kProgramField);
  vblank_handler_remove(&observer);

  ASSERT_FALSE(observer.seen.empty());
  const std::uint64_t start = observer.seen.front().vblank;
  bool movie_shown = false;
  bool card_over_movie = false;
  bool frames_flowed = false;
  const Seen* first_on = nullptr;
  std::uint64_t last_flip = 0;
  std::uint8_t shown = kNoBuffer;
  for (const Seen& s : observer.seen) {
    frames_flowed = frames_flowed || s.movie_phase == kMovieFlowing;
    if (s.display_on && first_on == nullptr) first_on = &s;
    // The display goes on with the first flip and stays on.
    EXPECT_EQ(s.display_on, s.shown != kNoBuffer) << "vblank " << s.vblank;
    // The ticker's flip countdown runs out only at its vblanks 4, 8, 12, ... (a late flip waits for the next of
    // them), so two flips never share a period of four vblanks counted from the ticker's start; the first
    // observation is made at the ticker's first vblank.
    if (s.shown != shown) {
      if (shown != kNoBuffer) {
        EXPECT_LT((last_flip - start + 1) / 4, (s.vblank - start + 1) / 4) << "flip at vblank " << s.vblank;
      }
      last_flip = s.vblank;
      shown = s.shown;
    }
    if (s.shown == kNoBuffer) continue;
    // The flip shows the buffer it names: buffer 0 lies at row 240, buffer 1 at row 0.
    EXPECT_EQ(s.display_y, s.shown == 0 ? 240 : 0) << "vblank " << s.vblank;
    movie_shown = movie_shown || (s.outside_pixel[1] > 150 && s.outside_pixel[0] < 60);
    card_over_movie = card_over_movie || (s.card_pixel[0] > 200 && s.card_pixel[1] > 150);
  }
  EXPECT_TRUE(frames_flowed);
  EXPECT_TRUE(movie_shown);
  EXPECT_TRUE(card_over_movie);
  ASSERT_NE(first_on, nullptr);
  EXPECT_GE(first_on->vblank - start, 4u);

  // Afterwards: the display off, the handler gone, the movie destroyed.
  EXPECT_FALSE(psyq::display_enabled());
  EXPECT_EQ(vblank_handler_count(), 0);
  EXPECT_EQ(credits_state().movie, nullptr);
  EXPECT_EQ(credits_state().active, 0);
}

TEST_F(CreditsTest, CardsShowOnBlackWithoutAMovie) {
  CreditsProgramImage image;
  image.cues({{kCreditsCueWait, 60}, {kCreditsCueEnd, 0}})
      .cards({CreditsCard(0).colour(0).lines(1)})
      .colours({0x0000FF});
  kv::test::CreditsDiscOptions options;
  options.program = image.entry();
  options.images = {BuildCreditsImage(64, 16, 1)};
  use_credits(options);
  Observer observer;
  ASSERT_TRUE(vblank_handler_add(&observer, 0));
  EXPECT_EQ(run(), kProgramField);
  vblank_handler_remove(&observer);

  // The first flip comes at the ticker's fourth vblank (its countdown starts at 4), the frame being ready by
  // then; observation i shows the ticker's first i vblanks.
  std::size_t first_flip = 0;
  while (first_flip < observer.seen.size() && observer.seen[first_flip].shown == kNoBuffer) ++first_flip;
  EXPECT_EQ(first_flip, 4u);
  bool full_card = false;
  for (const Seen& s : observer.seen) {
    if (s.shown == kNoBuffer) continue;
    EXPECT_EQ(s.display_y, s.shown == 0 ? 240 : 0) << "vblank " << s.vblank;
    EXPECT_EQ(s.outside_pixel, (std::array<std::uint8_t, 3>{0, 0, 0}));
    full_card = full_card || s.card_pixel == std::array<std::uint8_t, 3>{255, 0, 0};
  }
  EXPECT_TRUE(full_card);
}

TEST_F(CreditsTest, CuesArePrintedWithTheirTimesAndWaitTheirVblanks) {
  setenv("KV_CREDITS_CUES", "", 1);  // any value counts, even an empty one
  CreditsProgramImage image;
  image.cues({{kCreditsCueWait, 30}, {kCreditsCueFadeMusic, 20}, {kCreditsCueWait, 10}, {kCreditsCueEnd, 0}});
  kv::test::CreditsDiscOptions options;
  options.program = image.entry();
  use_credits(options);
  EXPECT_EQ(run(), kProgramField);

  const std::vector<PrintedCue> cues = printed_cues(title::captured_log());
  ASSERT_EQ(cues.size(), 4u) << title::captured_log();
  const int expected[4][2] = {{2, 30}, {3, 20}, {2, 10}, {0, 0}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(cues[i].cue, expected[i][0]);
    EXPECT_EQ(cues[i].argument, expected[i][1]);
  }
  // Each wait holds the next cue for its vblanks (the cue is read in the first round after the count runs out).
  EXPECT_GE(cues[1].at - cues[0].at, 30.0);
  EXPECT_LT(cues[1].at - cues[0].at, 32.0);
  EXPECT_LT(cues[2].at - cues[1].at, 2.0);
  EXPECT_GE(cues[3].at - cues[2].at, 10.0);
  EXPECT_LT(cues[3].at - cues[2].at, 12.0);
}

TEST(Credits, CueTimesFollowTheReleasesVblankRate) {
  struct Case {
    std::int32_t argument;
    std::int32_t rate;
    std::int32_t vblanks;
  };
  const Case cases[] = {{100, 60, 100}, {100, 50, 120}, {7, 50, 8}, {0, 50, 0}};
  for (const Case& c : cases) EXPECT_EQ(cue_vblanks(c.argument, c.rate), c.vblanks) << c.argument << " " << c.rate;
}

TEST_F(CreditsTest, AMovieCueWaitsForThePlayingMovie) {
  setenv("KV_CREDITS_CUES", "1", 1);
  kv::test::CreditsDiscOptions options = movie_and_card(
      {{kCreditsCueMovie, kMovieEntry}, {kCreditsCueMovie, kMovieEntry}, {kCreditsCueWait, 40}, {kCreditsCueEnd, 0}});
  options.movies[kMovieEntry] = flat_movie(3, {0, 200, 0});
  use_credits(options);
  Observer observer;
  ASSERT_TRUE(vblank_handler_add(&observer, 0));
  EXPECT_EQ(run(), kProgramField);
  vblank_handler_remove(&observer);

  // Two movies, one after the other: frames flow twice, each after its own opening.
  int starts = 0;
  std::int32_t phase = kMovieNone;
  for (const Seen& s : observer.seen) {
    if (s.movie_phase == kMovieFlowing && phase != kMovieFlowing) ++starts;
    phase = s.movie_phase;
  }
  EXPECT_EQ(starts, 2);
  // Every read is printed: the first movie cue once, the second at each round it waits for the first movie's end
  // (a 3-frame movie plays for several rounds), then once more when it is taken.
  EXPECT_GT(title::count_of(title::captured_log(), "[credits] cue 1 300"), 3);
  EXPECT_EQ(title::count_of(title::captured_log(), "[credits] cue 2 40"), 1);
}

TEST_F(CreditsTest, DamagedCueListsStillEndTheRun) {
  struct Case {
    const char* name;
    std::uint32_t image_end;
    std::vector<CreditsCue> cues;
    std::vector<int> printed;  // cue values printed in order
    const char* report;
    int reports;
  };
  const std::vector<Case> cases = {
      {"unknown cues are skipped, reported once each value",
       CreditsProgramImage::kDefaultEnd,
       {{9, 1}, {9, 2}, {kCreditsCueWait, 5}, {12, 0}, {kCreditsCueEnd, 0}},
       {9, 9, 2, 12, 0},
       "credits: unknown cue 9",
       1},
      {"a movie that cannot be read ends at once",
       CreditsProgramImage::kDefaultEnd,
       {{kCreditsCueMovie, kMissingMovie}, {kCreditsCueWait, 5}, {kCreditsCueEnd, 0}},
       {1, 2, 0},
       "[movie] cannot read entry 777",
       1},
      {"a list without an end cue ends where the image ends",
       CreditsProgramImage::kCueList + 8,
       {{kCreditsCueWait, 3}, {kCreditsCueWait, 3}},
       {2, 2, 0},
       nullptr,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setenv("KV_CREDITS_CUES", "1", 1);
    CreditsProgramImage image(c.image_end);
    image.cues(c.cues);
    kv::test::CreditsDiscOptions options;
    options.program = image.entry();
    use_credits(options);
    const std::uint64_t before = runtime::runtime_instance().vblank_count;
    EXPECT_EQ(run(), kProgramField);
    EXPECT_LT(runtime::runtime_instance().vblank_count - before, 100u);
    std::vector<int> printed;
    for (const PrintedCue& p : printed_cues(title::captured_log())) printed.push_back(p.cue);
    EXPECT_EQ(printed, c.printed);
    if (c.report != nullptr) {
      EXPECT_EQ(title::count_of(title::captured_log(), c.report), c.reports);
    }
    title::captured_log().clear();
    runtime::warn_once_reset();
    disc::file_image_reset();
    reset_parts();
  }
}

/// Publishes a music section for track 0 from a given vblank on, as the driver does while the music plays.
class SectionSetter final : public VblankHandler {
 public:
  explicit SectionSetter(std::int16_t section) : section_(section) {}
  void on_vblank(std::int32_t /*argument*/) override {
    if (credits_state().active != 0) game_context()->sound.t0_order_index = section_;
  }

 private:
  std::int16_t section_;
};

TEST_F(CreditsTest, TheLateBankLoadsOnlyPastSection81AndTheFieldBankLast) {
  // Sound memory where each bank's samples go: slot 6 (2436, then 8), slot 7 (2437) and slot 7's second area
  // (2438); every sample byte is the low byte of the bank's entry number.
  constexpr std::uint32_t kSlot6 = 0x1010;
  constexpr std::uint32_t kSlot7 = 0x12000;
  constexpr std::uint32_t kSecondArea = 0x34000;
  struct Case {
    std::int16_t section;
    std::uint8_t second_area;
  };
  const Case cases[] = {{81, 0}, {82, static_cast<std::uint8_t>(kv::test::kCreditsLateBankEntry)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.section);
    psyq::snd_init(game_context()->sound);
    psyq::spu().ram.fill(0);
    CreditsProgramImage image;
    image.cues({{kCreditsCueWait, 10}, {kCreditsCueEnd, 0}});
    kv::test::CreditsDiscOptions options;
    options.program = image.entry();
    use_credits(options);
    SectionSetter setter(c.section);
    ASSERT_TRUE(vblank_handler_add(&setter, 0));
    EXPECT_EQ(run(), kProgramField);
    vblank_handler_remove(&setter);
    const auto& ram = psyq::spu().ram;
    EXPECT_EQ(ram[kSecondArea], c.second_area);
    EXPECT_EQ(ram[kSlot7], static_cast<std::uint8_t>(kv::test::kCreditsBankEntryB));
    EXPECT_EQ(ram[kSlot6], static_cast<std::uint8_t>(kv::test::kCreditsFieldBankEntry));
    disc::file_image_reset();
    reset_parts();
  }
}

TEST_F(CreditsTest, AnUnreadableProgramGoesStraightBackToTheField) {
  kv::test::DiscRecipe fixture = kv::test::MakeGameDiscRecipe(0, 1);
  use_disc(fixture);
  const std::uint64_t before = runtime::runtime_instance().vblank_count;
  EXPECT_EQ(run(), kProgramField);
  EXPECT_EQ(runtime::runtime_instance().vblank_count, before);
  EXPECT_EQ(title::count_of(title::captured_log(), "[credits] program #3107 is not readable; back to the field"), 1);
  EXPECT_EQ(vblank_handler_count(), 0);
}

TEST(Credits, SlzFirstBlockIsEmptyForDataWithoutOne) {
  EXPECT_TRUE(slz_first_block({}).empty());
  const Bytes junk(40, 0xAB);
  EXPECT_TRUE(slz_first_block(junk).empty());
}

}  // namespace
}  // namespace kv::game::credits
