// Tests of the load-order text and the conflict explanations.
#include "mods/order_text.h"

#include <gtest/gtest.h>

namespace kv::mods {
namespace {

// Checks the two texts made for people and settings: the load order written from catalog
// positions, and the sentence that explains a conflict. The order tests share this small catalog,
// where 0 is the loose files, 1 is a and 2 is b. The conflict tests use parsed patch lines and a
// callback that turns a source number into a name.
Catalog ThreeEntries() {
  Catalog c;
  c.packages.resize(3);
  c.packages[0].loose = true;
  c.packages[0].id = "(loose)";
  c.packages[1].id = "a";
  c.packages[2].id = "b";
  return c;
}

TEST(ModOrderText, WritesWhatParseModOrderReads) {
  const Catalog c = ThreeEntries();
  EXPECT_EQ(mod_order_text(c, {}), "");
  EXPECT_EQ(mod_order_text(c, {{0, true}, {2, true}, {1, false}}), "(loose),b,-a");
  // Positions -1 and 3 lie outside the three entries and are left out, without a stray comma.
  EXPECT_EQ(mod_order_text(c, {{-1, true}, {2, true}, {3, true}}), "b");
}

TEST(ModConflictText, ExplainsEachKind) {
  // The kind is passed in by hand and isn't checked against the records. The same pair, 0 and 1,
  // therefore serves several kinds, and some sentences don't fit its values.
  std::vector<SourcedPatch> r;
  add_patch_line("script 12 0x40 1 2", "a/a.patch:1", 1, r);
  add_patch_line("script 12 0x40 1 3", "b/b.patch:1", 2, r);
  add_patch_line("item 5 price 1 2", "a/a.patch:2", 1, r);
  add_patch_line("item 5 2:1 0 1", "b/b.patch:2", 2, r);
  int calls = 0;
  auto name = [&calls](std::int32_t source) {
    ++calls;
    return source < 0 ? std::string("the seed") : std::string(source == 1 ? "A" : "B");
  };
  EXPECT_EQ(explain_mod_conflict({kConflictOverridden, 0, 1}, r, name),
            "A and B both change map 12 word 0x40: A to 0x00000002, B to 0x00000003. B is later in the load order, "
            "so its change is used and A's is not. Move A below B to use its change instead.");
  EXPECT_EQ(explain_mod_conflict({kConflictSameChange, 0, 1}, r, name),
            "A and B make the same change to map 12 word 0x40 (to 0x00000002).");
  EXPECT_EQ(explain_mod_conflict({kConflictBuildsOn, 0, 1}, r, name),
            "B builds on A's change to map 12 word 0x40 (0x00000002 -> 0x00000003): both apply.");
  EXPECT_EQ(explain_mod_conflict({kConflictDifferentExpected, 0, 1}, r, name),
            "A and B both change map 12 word 0x40, but were written for different values (A expects 0x00000001, B "
            "expects 0x00000001). At most one of them matches the disc; if A's line applies, B's is skipped.");
  EXPECT_EQ(explain_mod_conflict({kConflictOverlap, 2, 3}, r, name),
            "A changes item 5 price and B changes item 5 +0x2:1, which overlap. A's line applies first, so B's is "
            "most likely skipped.");
  EXPECT_EQ(explain_mod_conflict({kConflictSeedToo, 0, 1}, r, name),
            "The Archipelago seed changes map 12 word 0x40 too; the seed wins, so B's line (b/b.patch:1) is skipped.");
  EXPECT_EQ(explain_mod_conflict({kConflictSameSource, 0, 1}, r, name),
            "Two lines of A change map 12 word 0x40 (a/a.patch:1 and b/b.patch:1); only the first applies.");
  calls = 0;
  // An unknown kind gives an empty text, but both names have already been asked for by then, hence
  // the two calls.
  EXPECT_EQ(explain_mod_conflict({9, 0, 1}, r, name), "");
  EXPECT_EQ(calls, 2);
  // Index 9 is past the four records, so the result is empty instead of a read out of range.
  EXPECT_EQ(explain_mod_conflict({0, 0, 9}, r, name), "");
}

}  // namespace
}  // namespace kv::mods
