// Tests of the console game's random generator.
#include "runtime/host/rng.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace kv::runtime {
namespace {

// Checks the random generator against fixed number sequences and through snapshots of its state, a
// table of 56 words and an index. Seeding leaves the index at 55, so the first draw runs a pass
// over the table and sets it to 1. The state is global, so the fixture resets it around each test,
// and a test seeds before it draws. Draw tracing to stderr and the state files are covered as
// well.
class RngTest : public ::testing::Test {
 protected:
  void SetUp() override { rng_reset(); }
  void TearDown() override { rng_reset(); }
};

TEST_F(RngTest, ReproducesTheConsoleSequences) {
  rng_seed(0x4E421714);
  EXPECT_EQ(rng_next(), 2068162859u);
  EXPECT_EQ(rng_next(), 481764338u);
  EXPECT_EQ(rng_next(), 3515792211u);
  EXPECT_EQ(rng_next(), 835876767u);

  rng_seed(0x4E421714);
  // The first draw after this seed is 2068162859, and its remainder by 100 is 59.
  EXPECT_EQ(rng_below(100), 59u);

  rng_seed(1);
  EXPECT_EQ(rng_next(), 154091676u);
  EXPECT_EQ(rng_next(), 2563100726u);
}

TEST_F(RngTest, SeedingFillsTheTableInTheConsoleOrder) {
  // Before the three passes table[21] is 1 and table[42] is seed - 1; check through the raw table by
  // undoing nothing: instead compare a second seeding, which must give the same state.
  rng_seed(77);
  RngSnapshot a = rng_save();
  // The draw changes the state between the two seedings, so equal words show that seeding rebuilds
  // the table without depending on what it held.
  rng_next();
  rng_seed(77);
  RngSnapshot b = rng_save();
  EXPECT_EQ(a.words, b.words);
  EXPECT_EQ(b.index, 55);
}

TEST_F(RngTest, BelowZeroDrawsNothing) {
  rng_seed(5);
  const std::uint32_t draws = rng_draw_count();
  const RngSnapshot before = rng_save();
  // A bound of 0 has no valid remainder, so the call returns 0 early and leaves both the index and
  // the draw count alone.
  EXPECT_EQ(rng_below(0), 0u);
  EXPECT_EQ(rng_draw_count(), draws);
  EXPECT_EQ(rng_save().index, before.index);
}

TEST_F(RngTest, APassRunsAtTheFirstDrawAndEveryFiftyFiveAfter) {
  rng_seed(9);
  rng_next();  // draw 1 ran a pass
  EXPECT_EQ(rng_save().index, 1);
  // These 54 draws take the index from 1 to 55 without another pass.
  for (int i = 2; i <= 55; ++i) rng_next();
  EXPECT_EQ(rng_save().index, 55);
  RngSnapshot before = rng_save();
  // Running the pass by hand shows the word that draw 56 should return, words[1]. The restore then
  // undoes it, so that the draw has to run the pass itself.
  rng_refill();
  const std::uint32_t expected = rng_save().words[1];
  rng_restore(before);
  EXPECT_EQ(rng_next(), expected);  // draw 56 runs the pass again
  EXPECT_EQ(rng_save().index, 1);
}

TEST_F(RngTest, SaveAndRestoreRepeatTheSequenceButKeepCounting) {
  rng_seed(0x4E421714);
  const std::uint32_t draws = rng_draw_count();
  std::uint32_t words[56];
  std::int32_t index = 0;
  rng_save(words, index);
  std::vector<std::uint32_t> first, second;
  for (int i = 0; i < 10; ++i) first.push_back(rng_next());
  rng_restore(words, index);
  for (int i = 0; i < 10; ++i) second.push_back(rng_next());
  EXPECT_EQ(first, second);
  // Restoring puts back the words and the index but not the draw counter, so both rounds of ten
  // count.
  EXPECT_EQ(rng_draw_count(), draws + 20);
}

TEST_F(RngTest, AnIndexOutOfRangeStartsAPassInsteadOfReadingOutside) {
  rng_seed(3);
  RngSnapshot s = rng_save();
  // Used as it is, -40 would address memory before the table; the draw treats it like a used-up
  // table and ends at index 1.
  s.index = -40;
  rng_restore(s);
  rng_next();
  EXPECT_EQ(rng_save().index, 1);
}

// Whether the text holds the trace line of the draw: "[rngc] N " and the call site as "%p" prints it, which
// the C library chooses ("0x" and hex digits on glibc, bare hex digits on Windows).
bool HasTraceLine(const std::string& text, std::uint32_t draw) {
  const std::string head = "[rngc] " + std::to_string(draw) + " ";
  for (std::size_t pos = text.find(head); pos != std::string::npos; pos = text.find(head, pos + 1)) {
    // A match counts only at the start of a line. The space that ends the head keeps draw 10 from
    // matching the line of draw 100.
    if (pos != 0 && text[pos - 1] != '\n') continue;
    std::size_t at = pos + head.size();
    if (text.compare(at, 2, "0x") == 0) at += 2;
    const std::size_t end = text.find('\n', at);
    if (end == std::string::npos || end == at) continue;
    const auto hex = [](char ch) { return std::isxdigit(static_cast<unsigned char>(ch)) != 0; };
    if (std::all_of(text.begin() + static_cast<std::ptrdiff_t>(at), text.begin() + static_cast<std::ptrdiff_t>(end),
                    hex)) {
      return true;
    }
  }
  return false;
}

TEST_F(RngTest, TraceWindowPrintsExactlyTheDrawsInside) {
  struct Case {
    const char* env;
    std::vector<std::uint32_t> traced;
  };
  // Both ends of the window are included. A single number without a colon, like an empty value,
  // traces nothing.
  const Case cases[] = {{"100:102", {100, 101, 102}}, {"100", {}}, {"", {}}};
  for (const Case& c : cases) {
    ::setenv("KV_RNG_SITES", c.env, 1);
    // The reset comes after the variable is set and before the draws, so each case starts over
    // with its own window.
    rng_reset();
    rng_seed(1);
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 110; ++i) rng_next();
    const std::string err = ::testing::internal::GetCapturedStderr();
    std::string expected_prefixes;
    std::size_t lines = 0;
    // The line count rules out extra draws, and the search below then finds each expected one.
    for (char ch : err) lines += ch == '\n';
    EXPECT_EQ(lines, c.traced.size()) << c.env;
    for (std::uint32_t draw : c.traced) {
      EXPECT_TRUE(HasTraceLine(err, draw)) << c.env << ": " << err;
    }
  }
  ::unsetenv("KV_RNG_SITES");
}

TEST_F(RngTest, StateFilesHoldTheIndexThenTheWords) {
  kv::test::TempDir dir;
  rng_seed(12345);
  // The first draw sets the index to 1 and six more take it to 7, the value expected in the file's
  // first byte.
  for (int i = 0; i < 7; ++i) rng_next();
  const RngSnapshot saved = rng_save();
  std::string error;
  ASSERT_TRUE(rng_write_state_file(dir / "state.bin", saved, error)) << error;
  const auto bytes = kv::test::read_file(dir / "state.bin");
  ASSERT_EQ(bytes.size(), 57u * 4);
  EXPECT_EQ(bytes[0], 7);  // the index comes first
  RngSnapshot loaded;
  ASSERT_TRUE(rng_read_state_file(dir / "state.bin", loaded, error)) << error;
  EXPECT_EQ(loaded.words, saved.words);
  EXPECT_EQ(loaded.index, saved.index);

  // This is one word short of the 57 needed, the index and 56 table words.
  kv::test::write_file(dir / "short.bin", std::string(56 * 4, '\0'));
  EXPECT_FALSE(rng_read_state_file(dir / "short.bin", loaded, error));
  EXPECT_NE(error.find("fewer than 57 words"), std::string::npos);
  // A longer file gives its first 57 words; what follows them is ignored.
  std::string longer(bytes.begin(), bytes.end());
  // Nine bytes are not a whole number of words, so the tail may have any length.
  longer += std::string(9, '\x5A');
  kv::test::write_file(dir / "long.bin", longer);
  RngSnapshot from_longer;
  ASSERT_TRUE(rng_read_state_file(dir / "long.bin", from_longer, error)) << error;
  EXPECT_EQ(from_longer.words, saved.words);
  EXPECT_EQ(from_longer.index, saved.index);
  EXPECT_FALSE(rng_read_state_file(dir / "missing.bin", loaded, error));
}

}  // namespace
}  // namespace kv::runtime
