// Tests of the per-language video-memory slot rule.
#include "disc/vram_slot.h"

#include <gtest/gtest.h>

#include <vector>

#include "disc/glyphs.h"

namespace kv::disc {
namespace {

// Answers are 1-based positions in the candidate list, with 0 when no slot is usable. In these
// cases English and Japanese take the lowest slot and keep the earlier one on a tie, while French
// and German take the narrowest and move to the later one.
TEST(VramSlot, PicksPerLanguage) {
  struct Case {
    std::string name;
    std::vector<VramSlotCandidate> candidates;
    int english;
    int european;
  };
  const Case cases[] = {
      {"empty list", {}, 0, 0},
      {"none free or fitting", {{0, 64, 64}, {1, 10, 64}, {1, 64, 7}}, 0, 0},
      {"lower but wider", {{1, 50, 10}, {1, 60, 8}}, 2, 1},
      {"equal height, narrower later", {{1, 60, 8}, {1, 40, 8}}, 1, 2},
      {"equal size", {{1, 40, 8}, {1, 40, 8}}, 1, 2},
      {"1024 lines high", {{1, 16, 1024}}, 0, 1},
      {"1024 units wide", {{1, 1024, 16}}, 1, 1},
  };
  for (const Case& c : cases) {
    // A 16 by 8 request rules out the 10-wide and the 7-high candidates.
    EXPECT_EQ(vram_pick_slot(kLanguageEnglish, c.candidates, 16, 8), c.english) << c.name;
    EXPECT_EQ(vram_pick_slot(kLanguageJapanese, c.candidates, 16, 8), c.english) << c.name;
    EXPECT_EQ(vram_pick_slot(kLanguageFrench, c.candidates, 16, 8), c.european) << c.name;
    EXPECT_EQ(vram_pick_slot(kLanguageGerman, c.candidates, 16, 8), c.european) << c.name;
  }
}

}  // namespace
}  // namespace kv::disc
