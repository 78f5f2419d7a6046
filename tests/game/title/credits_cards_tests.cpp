// Tests of the credits cards: card script parsing and layout, the fade palette and blend, drawing into the
// frame buffers, and the fade of credits_compose over the credits program image.
#include "game/title/credits_cards.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <string>
#include <vector>

#include "game/title/credits.h"
#include "game/title/movie.h"
#include "psyq/gte.h"
#include "runtime/base/log.h"
#include "tests/game/title/title_test_support.h"
#include "tests/support/title/credits_builder.h"

namespace kv::game::credits {
namespace {

using Bytes = std::vector<std::uint8_t>;
using kv::test::BuildCreditsImage;
using kv::test::BuildCutCreditsImage;
using kv::test::CreditsCard;
using kv::test::CreditsProgramImage;
using kv::test::JoinCreditsImages;

constexpr std::uint32_t kRed = 0x0000FF;
constexpr std::uint32_t kGreen = 0x00FF00;
constexpr std::uint32_t kBlue = 0xFF0000;

/// The card table and colour table of an image, as the credits read them (card table to the image's end).
struct Tables {
  Bytes image;
  std::span<const std::uint8_t> cards;
  std::span<const std::uint8_t> colours;
};

Tables tables_of(const CreditsProgramImage& image) {
  Tables t;
  t.image = image.bytes();
  t.cards = std::span<const std::uint8_t>(t.image).subspan(CreditsProgramImage::kCardTable - image.base());
  const std::size_t colours_at = CreditsProgramImage::kColourTable - image.base();
  if (colours_at < t.image.size()) t.colours = std::span<const std::uint8_t>(t.image).subspan(colours_at);
  return t;
}

std::optional<CardLayout> parse(const Tables& t, const Bytes& images, std::uint32_t offset = 0,
                                std::int64_t image_offset = 0) {
  return parse_card(t.cards, offset, t.colours, images, image_offset);
}

std::array<std::uint8_t, 3> pixel_at(const Bytes& frames, int buffer, int x, int y) {
  const std::size_t at = frame_pixel_offset(buffer, x, y);
  return {frames[at], frames[at + 1], frames[at + 2]};
}

class CreditsCardsTest : public title::TitleTest {
 protected:
  void SetUp() override {
    TitleTest::SetUp();
    credits_state_reset();
    movie_reset_for_tests();
    psyq::gte_reset(psyq::gte_state());
    runtime::log_set_sink(title::capture_log);
  }
  void TearDown() override {
    credits_state_reset();
    movie_reset_for_tests();
    TitleTest::TearDown();
  }

  /// Installs the image as program 3107 and points the credits state at its card table; frame memory for the
  /// three frame buffers.
  void install(const CreditsProgramImage& image) {
    kv::test::DiscRecipe fixture = kv::test::MakeGameDiscRecipe(0, 1);
    fixture.entries[kCreditsProgram] = image.entry(0);
    use_disc(fixture);
    credits_state().card_table = disc::image_span(kCreditsProgram, disc::kProgramImageBase, kCardTableAddress);
    movie_state().pixels.assign(kFrameBufferCount * kFrameBytes, 0);
  }
};

TEST(CreditsCards, LinesArePlacedByTheLayoutMode) {
  // One 36 x 16 image and one 64 x 8 image on a card: T = 24.
  struct Case {
    std::uint16_t mode;
    std::array<int, 2> x;
    std::array<int, 2> y;
  };
  const Case cases[] = {
      {0, {140, 128}, {100, 116}},  // centred: (160 - w / 2) with the low bits cleared, 112 - T / 2
      {1, {16, 16}, {16, 32}},      // top-left
      {2, {272, 244}, {16, 32}},    // top-right: 308 - w
      {3, {16, 16}, {200, 216}},    // bottom-left: 224 - T
      {4, {272, 244}, {200, 216}},  // bottom-right
      {9, {0, 0}, {0, 16}},         // unknown mode: as parsed
  };
  const Bytes images = JoinCreditsImages({BuildCreditsImage(36, 16, 1), BuildCreditsImage(64, 8, 1)});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    CreditsProgramImage image;
    image.cards({CreditsCard(c.mode).lines(2)});
    const auto card = parse(tables_of(image), images);
    ASSERT_TRUE(card);
    ASSERT_EQ(card->lines.size(), 2u);
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(card->lines[i].x, c.x[i]);
      EXPECT_EQ(card->lines[i].y, c.y[i]);
    }
  }
}

TEST(CreditsCards, ColourWordsPickEntriesAndGapAtEveryOther) {
  struct Case {
    const char* name;
    CreditsCard card;
    std::vector<int> y;  // top-left mode: the y cursor + 16
    std::vector<std::uint32_t> colour;
  };
  const std::vector<Case> cases = {
      {"no colour word: entry 0", CreditsCard(1).lines(1), {16}, {kRed}},
      {"two in a row add 16", CreditsCard(1).colour(1).colour(2).lines(1), {32}, {kBlue}},
      {"four add 32", CreditsCard(1).colour(1).colour(2).colour(1).colour(2).lines(1), {48}, {kBlue}},
      {"colour, image, colour, image", CreditsCard(1).colour(1).lines(1).colour(2).lines(1), {16, 48}, {kGreen, kBlue}},
      {"zero words change nothing", CreditsCard(1).word(0).lines(1).word(0).lines(1), {16, 32}, {kRed, kRed}},
      {"an entry past the table reads 0", CreditsCard(1).colour(500).lines(1), {16}, {0}},
  };
  const Bytes images = JoinCreditsImages({BuildCreditsImage(8, 16, 1), BuildCreditsImage(8, 16, 1)});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CreditsProgramImage image;
    image.cards({c.card}).colours({kRed, kGreen, kBlue});
    const auto card = parse(tables_of(image), images);
    ASSERT_TRUE(card);
    ASSERT_EQ(card->lines.size(), c.y.size());
    for (std::size_t i = 0; i < c.y.size(); ++i) {
      EXPECT_EQ(card->lines[i].y, c.y[i]);
      EXPECT_EQ(card->lines[i].colour, c.colour[i]);
    }
  }
}

TEST(CreditsCards, CardsFollowOneAnotherInTableOrder) {
  // Two cards: the second starts after the first's end marker and takes the images after the first's.
  CreditsProgramImage image;
  image.cards({CreditsCard(1).lines(2), CreditsCard(2).colour(0).lines(1)});
  const Bytes images =
      JoinCreditsImages({BuildCreditsImage(8, 2, 1), BuildCreditsImage(12, 3, 1), BuildCreditsImage(16, 4, 1)});
  const Tables t = tables_of(image);
  const auto first = parse(t, images);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->end_index, 3);  // mode, count, end marker
  EXPECT_EQ(first->lines[1].image_offset, 4 + 2 * 4);
  EXPECT_EQ(first->next_image_offset, (4 + 2 * 4) + (4 + 2 * 9));
  const auto second = parse(t, images, 2 * first->end_index, first->next_image_offset);
  ASSERT_TRUE(second);
  ASSERT_EQ(second->lines.size(), 1u);
  EXPECT_EQ(second->lines[0].width, 16);
  EXPECT_EQ(second->end_index, 4);
  // Then the end-of-cards mode word: no card.
  EXPECT_FALSE(parse(t, images, 2 * (first->end_index + second->end_index), second->next_image_offset));
}

TEST(CreditsCards, TablesThatEndInsideACardShowWhatWasRead) {
  struct Case {
    const char* name;
    std::uint32_t table_bytes;  // card table bytes before the image ends
    std::size_t lines;
    std::int32_t end_index;
  };
  const Case cases[] = {
      {"only the mode word", 2, 0, 2},
      {"mode and one count", 4, 1, 3},
      {"mode, count, colour", 6, 1, 4},
      {"nothing at all", 0, 0, -1},
  };
  const Bytes images = JoinCreditsImages({BuildCreditsImage(8, 2, 1), BuildCreditsImage(8, 2, 1)});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CreditsProgramImage image(CreditsProgramImage::kCardTable + c.table_bytes);
    image.cards({CreditsCard(1).lines(1).colour(0).lines(1)});
    const auto card = parse(tables_of(image), images);
    if (c.end_index < 0) {
      EXPECT_FALSE(card);
      continue;
    }
    ASSERT_TRUE(card);
    EXPECT_EQ(card->lines.size(), c.lines);
    EXPECT_EQ(card->end_index, c.end_index);
    EXPECT_FALSE(card->unterminated);
  }
}

TEST(CreditsCards, DamagedScriptsKeepWhatFitsAndReportOnce) {
  runtime::warn_once_reset();
  const Bytes one_image = BuildCreditsImage(8, 2, 1);

  // Three images asked for, one there.
  CreditsProgramImage short_images;
  short_images.cards({CreditsCard(1).lines(3)});
  auto card = parse(tables_of(short_images), one_image);
  ASSERT_TRUE(card);
  EXPECT_EQ(card->lines.size(), 1u);
  EXPECT_TRUE(runtime::warned_keys().contains("credits-card"));

  // Thirteen lines: the card keeps twelve.
  CreditsProgramImage many_lines;
  many_lines.cards({CreditsCard(1).lines(13)});
  Bytes thirteen;
  for (int i = 0; i < 13; ++i) thirteen.insert(thirteen.end(), one_image.begin(), one_image.end());
  card = parse(tables_of(many_lines), thirteen);
  ASSERT_TRUE(card);
  EXPECT_EQ(card->lines.size(), static_cast<std::size_t>(kCardMaxLines));

  // No end marker within 64 words: the lines parsed so far, and the card is marked as the last.
  CreditsCard long_card(1);
  long_card.lines(1);
  for (int i = 0; i < 70; ++i) long_card.word(0);
  CreditsProgramImage no_end;
  no_end.cards({long_card.unterminated()});
  card = parse(tables_of(no_end), one_image);
  ASSERT_TRUE(card);
  EXPECT_TRUE(card->unterminated);
  EXPECT_EQ(card->end_index, 65);
  EXPECT_EQ(card->lines.size(), 1u);
  EXPECT_TRUE(runtime::warned_keys().contains("credits-card-long"));

  // The end marker at word 64, the last place it may stand: a whole card, ending at index 65, no report.
  runtime::warn_once_reset();
  CreditsCard at_limit(1);
  at_limit.lines(1);
  for (int i = 0; i < 62; ++i) at_limit.word(0);
  CreditsProgramImage limit;
  limit.cards({at_limit});
  card = parse(tables_of(limit), one_image);
  ASSERT_TRUE(card);
  EXPECT_FALSE(card->unterminated);
  EXPECT_EQ(card->end_index, 65);
  EXPECT_FALSE(runtime::warned_keys().contains("credits-card-long"));
}

TEST(CreditsCards, BlendFollowsTheConsoleArithmetic) {
  struct Case {
    const char* name;
    std::uint32_t colour;
    std::int32_t level;
    int index;
    std::array<std::uint8_t, 3> before;
    std::array<std::uint8_t, 3> after;
  };
  const Case cases[] = {
      {"index 1 adds the colour, keeps the picture", kRed, 4096, 1, {200, 100, 50}, {255, 100, 50}},
      {"level 0 leaves the picture", 0xFFFFFF, 0, 7, {200, 100, 50}, {200, 100, 50}},
      {"index 12 keeps 74/4096", kRed, 4096, 12, {200, 100, 50}, {57, 1, 0}},
      {"index 13 replaces by its colour", kRed, 4096, 13, {200, 100, 50}, {36, 0, 0}},
      {"index 15 is black", 0xFFFFFF, 4096, 15, {200, 100, 50}, {0, 0, 0}},
      {"half level, index 1", 0x804020, 2048, 1, {10, 20, 30}, {26, 52, 94}},
      // 0x00FF8040 at 2048, index 5: colour floor(floor(v x 10 / 14) x 16 / 2) = 360, 728, 1456 and keep
      // 4096 - trunc(5 x 4 x 2048 / 56) = 3365; red (360 x 4096 + 160 x 3365) / 4096 = 491, / 16 = 30.
      {"half level, a middle index", 0x00FF8040, 2048, 5, {10, 20, 30}, {30, 61, 115}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    psyq::gte_reset(psyq::gte_state());
    const CardPalette palette = card_palette(c.colour, c.level);
    std::array<std::uint8_t, 3> rgb = c.before;
    blend_pixel(palette, c.index, rgb.data());
    EXPECT_EQ(rgb, c.after);
  }
  // The weights: index 1 always keeps all, index 12 at full level 74.
  const CardPalette full = card_palette(kRed, 4096);
  EXPECT_EQ(full.keep[1], 4096);
  EXPECT_EQ(full.keep[12], 74);
  EXPECT_EQ(full.keep[13], 0);
  EXPECT_EQ(full.colour[1][0], 255 * 16);
  EXPECT_EQ(full.colour[14][0], 255 / 14 * 16);
  const CardPalette half = card_palette(0x00FF8040, 2048);
  EXPECT_EQ(half.colour[5], (std::array<std::int32_t, 3>{360, 728, 1456}));
  EXPECT_EQ(half.keep[5], 3365);
}

TEST(CreditsCards, DrawingCostsCyclesAndWritesOnlyInsideTheFrame) {
  Bytes frames(kFrameBufferCount * kFrameBytes, 0);
  CardPalette palette;
  // One row of two words: an empty one (14 cycles) and four set pixels (40 + 4 x 50).
  CardLayout card;
  const Bytes image = BuildCreditsImage(8, 1, {0, 0, 0, 0, 1, 1, 1, 1});
  card.lines.push_back({12, 3, 8, 1, kRed, 0});
  EXPECT_EQ(draw_card(card, image, 4096, frames, 1, palette), 14 + 40 + 4 * 50);
  // Pixels 16-19 of row 3 in buffer 1 open the second 16-pixel column: buffer 1 starts at byte 230,400, column 1
  // 11,520 bytes further on, row 3 at 3 x 48.
  EXPECT_EQ(frames[230400 + 11520 + 3 * 48], 255);
  EXPECT_EQ(pixel_at(frames, 1, 15, 3), (std::array<std::uint8_t, 3>{0, 0, 0}));
  for (int x = 16; x <= 19; ++x) EXPECT_EQ(pixel_at(frames, 1, x, 3), (std::array<std::uint8_t, 3>{255, 0, 0}));
  EXPECT_EQ(pixel_at(frames, 1, 20, 3), (std::array<std::uint8_t, 3>{0, 0, 0}));
  EXPECT_EQ(pixel_at(frames, 0, 16, 3), (std::array<std::uint8_t, 3>{0, 0, 0}));

  // Level 0 changes nothing although the cost is the same.
  Bytes untouched(frames.size(), 0);
  EXPECT_EQ(draw_card(card, image, 0, untouched, 0, palette), 254);
  EXPECT_EQ(untouched, Bytes(frames.size(), 0));

  // A line hanging over the right and bottom edges and an image cut short: nothing is written outside.
  CardLayout edge;
  const Bytes full = BuildCreditsImage(8, 4, 1);
  const Bytes cut(full.begin(), full.begin() + 4 + 2 * 3);  // three of the eight words
  edge.lines.push_back({316, 238, 8, 4, kRed, 0});
  Bytes edge_frames(kFrameBytes, 0);
  EXPECT_EQ(draw_card(edge, cut, 4096, edge_frames, 0, palette), 3 * (40 + 4 * 50));
  EXPECT_EQ(pixel_at(edge_frames, 0, 319, 238), (std::array<std::uint8_t, 3>{255, 0, 0}));
  // A buffer index past the frame memory draws nothing.
  EXPECT_EQ(draw_card(edge, full, 4096, edge_frames, 1, palette), 8 * (40 + 4 * 50));
}

// A damaged image whose header claims 65,532 x 65,535 pixels (16,383 words a row) over three words of data: the
// walk covers those three words only. Word 0 sets pixel 0 (40 + 50 cycles), word 1 is empty (14), word 2 sets its
// second pixel, x 9 (40 + 50): 194 cycles, the two pixels red and nothing else written. Walking the claimed size
// would read over a billion words a call, which the cycle count shows; the time bound only guards against a hang, so
// it is generous for a loaded machine.
TEST(CreditsCards, AnImageClaimingMoreThanItsDataCostsOnlyItsData) {
  Bytes frames(kFrameBytes, 0);
  CardPalette palette;
  CardLayout card;
  const Bytes image = BuildCutCreditsImage(65532, 65535, {0x0001, 0x0000, 0x0010});
  card.lines.push_back({0, 0, 65532, 65535, kRed, 0});
  const auto start = std::chrono::steady_clock::now();
  for (int call = 0; call < 20; ++call) EXPECT_EQ(draw_card(card, image, 4096, frames, 0, palette), 194);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  EXPECT_EQ(pixel_at(frames, 0, 0, 0), (std::array<std::uint8_t, 3>{255, 0, 0}));
  EXPECT_EQ(pixel_at(frames, 0, 9, 0), (std::array<std::uint8_t, 3>{255, 0, 0}));
  Bytes expected(kFrameBytes, 0);
  for (const int x : {0, 9}) {
    for (std::size_t c = 0; c < 3; ++c) expected[frame_pixel_offset(0, x, 0) + c] = c == 0 ? 255 : 0;
  }
  EXPECT_EQ(frames, expected);
}

TEST_F(CreditsCardsTest, ComposeFadesEachCardInHoldsItAndFadesItOut) {
  CreditsProgramImage image;
  image.cards({CreditsCard(0).colour(0).lines(1), CreditsCard(1).colour(1).lines(1)}).colours({kRed, kGreen});
  install(image);
  CreditsCardCursor cursor;
  cursor.images = JoinCreditsImages({BuildCreditsImage(64, 16, 1), BuildCreditsImage(8, 1, 1)});
  CreditsState& state = credits_state();

  // Fade-in: drawn at 0, 512, ..., 3584, then held for 207 vblanks.
  std::vector<std::int32_t> drawn;
  for (int i = 0; i < 8; ++i) {
    drawn.push_back(cursor.level);
    credits_compose(cursor);
  }
  EXPECT_EQ(drawn, (std::vector<std::int32_t>{0, 512, 1024, 1536, 2048, 2560, 3072, 3584}));
  EXPECT_EQ(cursor.phase, kPhaseHold);
  EXPECT_EQ(cursor.level, kFadeFull);
  EXPECT_EQ(state.card_timer, kCardHoldVblanks);

  // While the hold lasts the level stays; the card is drawn at (128, 104), full red over black.
  state.compose_buffer = 1;
  credits_compose(cursor);
  EXPECT_EQ(cursor.level, kFadeFull);
  const Bytes& frames = movie_state().pixels;
  EXPECT_EQ(pixel_at(frames, 1, 128, 104), (std::array<std::uint8_t, 3>{255, 0, 0}));
  EXPECT_EQ(pixel_at(frames, 1, 191, 119), (std::array<std::uint8_t, 3>{255, 0, 0}));
  EXPECT_EQ(pixel_at(frames, 1, 127, 104), (std::array<std::uint8_t, 3>{0, 0, 0}));
  EXPECT_EQ(pixel_at(frames, 1, 128, 120), (std::array<std::uint8_t, 3>{0, 0, 0}));

  // The hold ends: 4096 once more, then 3584 ... 512, then the gap of 5 vblanks.
  state.card_timer = 0;
  drawn.clear();
  while (cursor.phase == kPhaseHold) {
    drawn.push_back(cursor.level);
    credits_compose(cursor);
  }
  EXPECT_EQ(drawn, (std::vector<std::int32_t>{4096, 3584, 3072, 2560, 2048, 1536, 1024, 512}));
  EXPECT_EQ(cursor.phase, kPhaseGap);
  EXPECT_EQ(state.card_timer, kCardGapVblanks);
  EXPECT_EQ(cursor.card_offset, 2u * 4);
  EXPECT_EQ(cursor.image_offset, 4 + 2 * 256);

  // Nothing is drawn during the gap; after it the next card fades in.
  credits_compose(cursor);
  EXPECT_EQ(cursor.phase, kPhaseGap);
  state.card_timer = 0;
  credits_compose(cursor);
  EXPECT_EQ(cursor.phase, kPhaseFadeIn);
  credits_compose(cursor);
  EXPECT_EQ(cursor.level, kFadeStep);
}

TEST_F(CreditsCardsTest, CardWithoutImagesStillRunsItsFade) {
  CreditsProgramImage image;
  image.cards({CreditsCard(0), CreditsCard(0).lines(1)});
  install(image);
  CreditsCardCursor cursor;
  cursor.images = BuildCreditsImage(8, 1, 1);
  int calls = 0;
  while (cursor.phase != kPhaseGap && calls < 100) {
    credits_compose(cursor);
    ++calls;
    if (cursor.phase == kPhaseHold) credits_state().card_timer = 0;
  }
  // Eight calls in, then eight out (4,096 down to 512, the last one starting the gap).
  EXPECT_EQ(calls, 8 + 8);
  EXPECT_EQ(cursor.card_offset, 2u * 2);
  EXPECT_EQ(cursor.image_offset, 0);
}

TEST_F(CreditsCardsTest, CardWithoutAnEndIsShownThenNoMoreCards) {
  CreditsCard long_card(1);
  long_card.lines(1);
  for (int i = 0; i < 70; ++i) long_card.word(0);
  CreditsProgramImage image;
  image.cards({long_card.unterminated(), CreditsCard(1).lines(1)});
  install(image);
  CreditsCardCursor cursor;
  cursor.images = JoinCreditsImages({BuildCreditsImage(8, 1, 1), BuildCreditsImage(8, 1, 1)});
  credits_state().compose_buffer = 0;
  for (int i = 0; i < 9; ++i) credits_compose(cursor);
  // Drawn at full level like any other card.
  EXPECT_EQ(cursor.phase, kPhaseHold);
  EXPECT_EQ(pixel_at(movie_state().pixels, 0, 16, 16), (std::array<std::uint8_t, 3>{255, 255, 255}));
  EXPECT_EQ(title::count_of(title::captured_log(), "a card of the script has no end"), 1);
  credits_state().card_timer = 0;
  while (cursor.phase == kPhaseHold) credits_compose(cursor);
  credits_state().card_timer = 0;
  credits_compose(cursor);  // the gap ends
  const std::uint32_t offset = cursor.card_offset;
  for (int i = 0; i < 4; ++i) credits_compose(cursor);
  // No later card: nothing changes any more.
  EXPECT_EQ(cursor.card_offset, offset);
  EXPECT_EQ(cursor.level, 0);
}

TEST_F(CreditsCardsTest, EndOfCardsDrawsNothingAndWaitsNothing) {
  CreditsProgramImage image;  // the card table is the end-of-cards word alone
  install(image);
  CreditsCardCursor cursor;
  const std::uint64_t before = runtime::runtime_instance().vblank_count;
  for (int i = 0; i < 20; ++i) credits_compose(cursor);
  EXPECT_EQ(runtime::runtime_instance().vblank_count, before);
  EXPECT_EQ(cursor.level, 0);
  EXPECT_EQ(cursor.phase, kPhaseFadeIn);
}

}  // namespace
}  // namespace kv::game::credits
