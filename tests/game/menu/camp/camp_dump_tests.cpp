// Tests of the camp menu's developer aids: the block dump files, the KV_MENU_POKE entries (bounds, number
// notations, once a run) and the KV_MENU_RNG preset (only a whole 57-word file).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "game/menu/camp/camp_dump.h"
#include "game/menu/camp/camp_menu.h"
#include "game/menu/camp/event_timer.h"
#include "runtime/host/rng.h"
#include "tests/support/field/field_harness.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace kv::game::menu {
namespace {

using Bytes = std::vector<std::uint8_t>;

using kv::test::read_file;

void write_words(const std::filesystem::path& path, const std::vector<std::uint32_t>& words) {
  std::ofstream out(path, std::ios::binary);
  for (const std::uint32_t w : words) {
    const char b[4] = {static_cast<char>(w), static_cast<char>(w >> 8), static_cast<char>(w >> 16),
                       static_cast<char>(w >> 24)};
    out.write(b, 4);
  }
}

Bytes view_bytes(const kv::game::field::BlockView& view, std::size_t size) {
  return Bytes(view.data(), view.data() + size);
}

class CampDumpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    camp_menu_state_reset();
    event_timer_state_reset();
  }
  void TearDown() override {
    unsetenv("KV_MENU_DUMP");
    unsetenv("KV_MENU_POKE");
    unsetenv("KV_MENU_RNG");
    camp_menu_state_reset();
    event_timer_state_reset();
  }
  kv::test::FieldHarness h;
  kv::test::TempDir dir;
};

// With the prefix out/m every section is a file of its block's bytes, and m_rng.bin holds the index and table.
TEST_F(CampDumpTest, DumpWritesEverySectionAndTheGenerator) {
  std::filesystem::create_directories(dir.path() / "out");
  const std::string prefix = (dir.path() / "out" / "m").string();
  setenv("KV_MENU_DUMP", prefix.c_str(), 1);
  h.globals().set_u8(5, 0x5A);
  h.leader().set_u8(3, 0xA5);
  runtime::rng_seed(99);
  for (int i = 0; i < 7; ++i) (void)runtime::rng_below(10);
  camp_menu_dump("KV_MENU_DUMP");

  struct Section {
    const char* name;
    Bytes expected;
  };
  const Section sections[] = {
      {"config", view_bytes(h.header(), 672)},       {"inventory", view_bytes(h.inventory(), 3112)},
      {"party", view_bytes(h.member_status(), 768)}, {"records", view_bytes(h.member_stats(), 1664)},
      {"game_state", view_bytes(h.leader(), 672)},   {"field_flags", view_bytes(h.globals(), 160)},
  };
  for (const Section& s : sections) {
    EXPECT_EQ(read_file(prefix + "_" + s.name + ".bin"), s.expected) << s.name;
  }
  const Bytes rng = read_file(prefix + "_rng.bin");
  ASSERT_EQ(rng.size(), 57u * 4);
  const runtime::RngSnapshot now = runtime::rng_save();
  auto word = [&](std::size_t i) {
    return static_cast<std::uint32_t>(rng[4 * i] | rng[4 * i + 1] << 8 | rng[4 * i + 2] << 16 |
                                      static_cast<std::uint32_t>(rng[4 * i + 3]) << 24);
  };
  EXPECT_EQ(word(0), static_cast<std::uint32_t>(now.index));
  for (std::size_t i = 0; i < 56; ++i) ASSERT_EQ(word(i + 1), now.words[i]) << i;
}

TEST_F(CampDumpTest, UnsetOrEmptyPrefixWritesNothing) {
  const std::string prefix = (dir.path() / "m").string();
  camp_menu_dump("KV_MENU_DUMP");
  setenv("KV_MENU_DUMP", "", 1);
  camp_menu_dump("KV_MENU_DUMP");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// Each entry is applied within its bounds and printed; numbers in C notation; unknown entries only printed.
TEST_F(CampDumpTest, PokesApplyWithinTheirBoundsAndAreAllPrinted) {
  const std::uint8_t past_flags = h.flags().u8(368);
  const std::uint32_t past_globals = h.globals().u32(160);  // the leader record begins here
  const std::uint32_t at12 = h.globals().u32(12);
  const kv::test::LogCapture log;
  testing::internal::CaptureStderr();
  camp_menu_apply_pokes(
      "flag=2943,flag=0x10,flag=2944,flag=-1,var=156:0x01020304,var=010:-2,var=160:7,"
      "var=12,clock=4321,bogus");
  const std::string err = testing::internal::GetCapturedStderr();
  // The lines go through the log, so its sink (a log file, the soak) sees them as the error stream does.
  EXPECT_EQ(log.text(), err);
  EXPECT_TRUE(h.flag(2943));
  EXPECT_TRUE(h.flag(16));
  EXPECT_EQ(h.flags().u8(368), past_flags);  // flag 2944 would be the first bit past the 368 bytes
  EXPECT_EQ(h.globals().u32(156), 0x01020304u);
  EXPECT_EQ(h.globals().s32(8), -2);  // octal 010
  EXPECT_EQ(h.globals().u32(160), past_globals);
  EXPECT_EQ(h.globals().u32(12), at12);  // no ":" after the offset
  EXPECT_EQ(event_timer_start(), 4321);
  for (const char* entry : {"flag=2943", "flag=0x10", "flag=2944", "flag=-1", "var=156:0x01020304", "var=010:-2",
                            "var=160:7", "var=12", "clock=4321", "bogus"}) {
    EXPECT_NE(err.find(std::string("[menu] poke ") + entry + "\n"), std::string::npos) << entry;
  }
}

TEST_F(CampDumpTest, CNumbersParseLikeStrtolAndBadTextIsZero) {
  struct Case {
    const char* text;
    std::int64_t value;
  };
  for (const Case c : {Case{"42", 42}, Case{"0x2A", 42}, Case{"052", 42}, Case{"-7", -7}, Case{"+3", 3}, Case{"", 0},
                       Case{"abc", 0}, Case{"0", 0}, Case{"12abc", 12}}) {
    EXPECT_EQ(camp_parse_c_number(c.text), c.value) << c.text;
  }
}

// The pokes are applied the first time only.
TEST_F(CampDumpTest, PokesApplyOnceARun) {
  setenv("KV_MENU_POKE", "var=40:5", 1);
  testing::internal::CaptureStderr();
  camp_menu_poke();
  h.globals().set_s32(40, 0);
  camp_menu_poke();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(h.globals().s32(40), 0);
  EXPECT_EQ(err.find("[menu] poke var=40:5"), err.rfind("[menu] poke var=40:5"));
}

// A file of 57 words presets the generator (the same draws follow), and so does a longer one from its first 57
// words; a file of 56 words leaves it alone.
TEST_F(CampDumpTest, GeneratorPresetTakesTheFirst57Words) {
  runtime::rng_seed(5);
  const runtime::RngSnapshot saved = runtime::rng_save();
  std::vector<std::uint32_t> words{static_cast<std::uint32_t>(saved.index)};
  words.insert(words.end(), saved.words.begin(), saved.words.end());
  std::vector<std::uint32_t> first;
  for (int i = 0; i < 5; ++i) first.push_back(runtime::rng_next());

  const auto path = dir.path() / "rng.bin";
  setenv("KV_MENU_RNG", path.string().c_str(), 1);
  for (const std::size_t size : {57u, 58u}) {
    std::vector<std::uint32_t> file = words;
    file.resize(size, 0xFFFFFFFFu);
    write_words(path, file);
    runtime::rng_seed(99);
    camp_menu_rng_preset();
    for (int i = 0; i < 5; ++i) EXPECT_EQ(runtime::rng_next(), first[static_cast<std::size_t>(i)]) << size << " " << i;
  }

  std::vector<std::uint32_t> shorter = words;
  shorter.resize(56);
  shorter[1] ^= 0xFFFFu;
  write_words(path, shorter);
  const runtime::RngSnapshot before = runtime::rng_save();
  camp_menu_rng_preset();
  const runtime::RngSnapshot after = runtime::rng_save();
  EXPECT_EQ(after.words, before.words);
  EXPECT_EQ(after.index, before.index);
}

}  // namespace
}  // namespace kv::game::menu
