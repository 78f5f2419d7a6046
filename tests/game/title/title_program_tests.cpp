// Tests of the title program's image reads and the --map short cut installed as the title entry.
#include "game/title/title_program.h"

#include <gtest/gtest.h>

#include <string>

#include "game/title/new_game.h"
#include "runtime/host/program_loop.h"
#include "runtime/host/runtime.h"
#include "tests/game/title/title_test_support.h"

namespace kv::game::title {
namespace {

using TitleProgramTest = TitleTest;

TEST_F(TitleProgramTest, TablesAreReadWholeOrNotAtAll) {
  const std::uint32_t base = disc::kProgramImageBase;
  // Without a disc in the loader nothing resolves.
  EXPECT_EQ(title_program_ptr(base), nullptr);
  EXPECT_TRUE(title_table(base, 1).empty());

  kv::test::ConsoleImageBuilder image(base, 64);
  image.put_u32(base + 60, 0xA1B2C3D4u);
  use_title_image(image);
  const std::uint8_t* last_word = title_program_ptr(base + 60);
  ASSERT_NE(last_word, nullptr);
  EXPECT_EQ(*last_word, 0xD4);
  EXPECT_EQ(title_program_ptr(base + 64), nullptr);
  EXPECT_EQ(title_program_ptr(base - 1), nullptr);

  const std::span<const std::uint8_t> whole = title_table(base + 60, 4);
  ASSERT_EQ(whole.size(), 4u);
  EXPECT_EQ(whole[3], 0xA1);
  EXPECT_TRUE(title_table(base + 61, 4).empty());  // three bytes remain: never a read past the image
  EXPECT_TRUE(title_table(base + 64, 0).empty());
}

// The title entry the short cut stands in front of: counts its runs.
int g_replaced_runs = 0;
void replaced_title(GameContext*) { ++g_replaced_runs; }

class TitleStartMapTest : public TitleTest {
 protected:
  void SetUp() override {
    TitleTest::SetUp();
    g_replaced_runs = 0;
    program_entries().title = replaced_title;
  }
};

// Runs the installed title entry; the program it switches to, or 0 when it returned.
int run_title_entry() {
  try {
    program_entries().title(game_context());
  } catch (const ProgramSwitch& next) {
    return next.next_program;
  }
  return 0;
}

TEST_F(TitleStartMapTest, StartMapGoesToTheFieldOnceThenRunsTheReplacedTitle) {
  runtime::runtime_instance().start_map = 0;
  install_title_start_map();
  install_title_start_map();  // a second install keeps the entry it replaced first

  EXPECT_EQ(run_title_entry(), kProgramField);
  EXPECT_EQ(g_replaced_runs, 0);
  HandoffStore& store = game_context()->handoffs;
  auto* header = store.find_as<GameHeaderBlock>(kHandoffGameHeader);
  auto* stats = store.find_as<MemberStatsBlock>(kHandoffMemberStats);
  auto* status = store.find_as<MemberStatusBlock>(kHandoffMemberStatus);
  ASSERT_NE(header, nullptr);
  ASSERT_NE(stats, nullptr);
  ASSERT_NE(status, nullptr);
  ASSERT_NE(store.find(kHandoffInventory), nullptr);
  EXPECT_EQ(title_context().header, header);
  EXPECT_EQ(header->bytes[kHeaderHero], 0);
  EXPECT_EQ(status->bytes[0], 1);  // hero 1 in slot 0
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(stats->data() + kStatsName)), "Taven");

  // Taken once per process: later title runs are the title's own.
  EXPECT_EQ(run_title_entry(), 0);
  EXPECT_EQ(run_title_entry(), 0);
  EXPECT_EQ(g_replaced_runs, 2);
}

TEST_F(TitleStartMapTest, ANameFromTheTitleImageIsKept) {
  kv::test::ConsoleImageBuilder image = title_image(kHero1NameAddress + kHero1NameSize);
  image.put_text(kHero1NameAddress, "Arden");
  use_title_image(image);
  runtime::runtime_instance().start_map = 12;
  install_title_start_map();
  EXPECT_EQ(run_title_entry(), kProgramField);
  auto* stats = game_context()->handoffs.find_as<MemberStatsBlock>(kHandoffMemberStats);
  ASSERT_NE(stats, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(stats->data() + kStatsName)), "Arden");
}

TEST_F(TitleStartMapTest, WithoutAStartMapTheTitleEntryIsLeftAlone) {
  ASSERT_LT(runtime::runtime_instance().start_map, 0);
  install_title_start_map();
  EXPECT_EQ(program_entries().title, replaced_title);
  EXPECT_EQ(run_title_entry(), 0);
  EXPECT_EQ(g_replaced_runs, 1);
  EXPECT_EQ(game_context()->handoffs.find(kHandoffGameHeader), nullptr);
}

}  // namespace
}  // namespace kv::game::title
