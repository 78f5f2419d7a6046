// Tests of the release table, the running release and KV_REGION_TRY.
#include "disc/release.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace kv::disc {
namespace {

// Checks the five-row release table, the lookups by boot ID and by number, and the running release
// that the rest of the program asks about. The running release and KV_REGION_TRY belong to the
// whole process, so the fixture clears both before and after each test. Numbers that match no row
// fall back to the North American one.
class ReleaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    release_reset();
    unsetenv("KV_REGION_TRY");
  }
  void TearDown() override {
    release_reset();
    unsetenv("KV_REGION_TRY");
  }
};

TEST_F(ReleaseTest, TableHoldsTheFiveReleasesInOrder) {
  const auto table = release_table();
  ASSERT_EQ(table.size(), 5u);
  EXPECT_EQ(table[0].disc1_boot_id, "SXUS_101.01");
  EXPECT_EQ(table[1].card_code, "BASXES-20101");
  EXPECT_EQ(table[2].adjective, "French");
  EXPECT_EQ(table[3].language, 2);
  EXPECT_EQ(table[4].vblank_rate, 60);
  EXPECT_FALSE(table[4].supported);
  // Position and index must agree, because releases are selected by number.
  for (std::size_t i = 0; i < table.size(); ++i) EXPECT_EQ(table[i].index, static_cast<int>(i));
}

TEST_F(ReleaseTest, FindsRowsByBootIdIgnoringCase) {
  int disc = -1;
  const ReleaseInfo* fr = find_release_by_boot_id("sxes_202.02", &disc);
  ASSERT_NE(fr, nullptr);
  EXPECT_EQ(fr->id, "fr");
  EXPECT_EQ(disc, 2);
  // A failed lookup also sets the disc number to 0, overwriting the 2 left by the call before.
  EXPECT_EQ(find_release_by_boot_id("SXES_202.0", &disc), nullptr);
  EXPECT_EQ(disc, 0);
  EXPECT_EQ(find_release_by_boot_id("SXUS_101.01", &disc)->id, "na");
  EXPECT_EQ(disc, 1);
  EXPECT_EQ(find_release_by_boot_id("", nullptr), nullptr);
}

// 257 is 0x101, whose low byte 1 selects "eu"; -1 has the low byte 255, which is past the table
// and gives "na".
TEST_F(ReleaseTest, RowsAreChosenByTheLowByte) {
  EXPECT_EQ(release_row(4).id, "jp");
  EXPECT_EQ(release_row(5).id, "na");
  EXPECT_EQ(release_row(257).id, "eu");
  EXPECT_EQ(release_row(-1).id, "na");
}

TEST_F(ReleaseTest, RunningReleaseStartsNorthAmerican) {
  EXPECT_EQ(current_release().id, "na");
  EXPECT_FALSE(is_pal_release());
  set_current_release(3);
  EXPECT_EQ(current_release().id, "de");
  EXPECT_TRUE(is_pal_release());
  set_current_release(4);
  EXPECT_FALSE(is_pal_release());
  set_current_release(9);
  EXPECT_EQ(current_release().id, "na");
}

TEST_F(ReleaseTest, RegionTryAllowsWholeListItemsOnly) {
  const ReleaseInfo& jp = release_row(4);
  EXPECT_FALSE(release_supported(jp));
  struct Case {
    const char* value;
    bool allowed;
  };
  // Items are compared exactly between commas: case matters and spaces are not trimmed, so "na,
  // jp" holds the item " jp" and does not match.
  for (const Case& c :
       {Case{"jp", true}, Case{"na,jp", true}, Case{"jp,", true}, Case{"de,jp", true}, Case{"JP", false},
        Case{"na, jp", false}, Case{" jp", false}, Case{"", false}, Case{"jpx", false}}) {
    // The variable is read again on every call, so each value takes effect without a reset.
    setenv("KV_REGION_TRY", c.value, 1);
    EXPECT_EQ(release_supported(jp), c.allowed) << c.value;
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(release_supported(release_row(i)));
  }
}

}  // namespace
}  // namespace kv::disc
