// Tests of the disc search folders, the candidates of a folder, and the choice of Disc 1 and Disc 2.
#include "settings/disc_search.h"

#include <gtest/gtest.h>

#include "runtime/base/text_convert.h"

#include "settings/config_paths.h"
#include "settings/disc_identity.h"
#include "tests/settings/scoped_env.h"
#include "tests/support/disc_builder.h"
#include "tests/support/temp_dir.h"

namespace kv::settings {
namespace {

namespace fs = std::filesystem;
using kv::test::DiscRecipe;
using kv::test::SectorFormat;
using kv::test::TempDir;
using kv::test::write_file;

// Writes a disc of the game named by its boot id into `folder`: "<base>.cue" + "<base>.bin" by default,
// or a lone "<base>.iso".
fs::path put_disc(const fs::path& folder, const std::string& base, const std::string& boot_id, int disc,
                  bool plain = false) {
  DiscRecipe fixture;
  fixture.format = plain ? SectorFormat::kPlain2048 : SectorFormat::kRawMode2Form1;
  fixture.boot_id = boot_id;
  fixture.entries[disc == 2 ? 7 : 6] = std::vector<std::uint8_t>(2048, 1);
  fs::create_directories(folder);
  return kv::test::WriteCdImage(fixture, folder, base, !plain).image;
}

std::string text(const fs::path& path) { return normalized_path_text(path); }

std::vector<std::string> names(const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  for (const fs::path& p : paths) out.push_back(path_utf8(p.filename()));
  return out;
}

class DiscSearch : public ::testing::Test {
 protected:
  void SetUp() override { env_.set("KV_REGION_TRY", std::nullopt); }
  ScopedEnv env_;
  TempDir dir_;
};

TEST(DiscSearchFolders, ProgramFolderFirstThenTheConfigurationFolder) {
  using V = std::vector<fs::path>;
  EXPECT_EQ(disc_search_folders("/cfg", "/prog"), (V{fs::path("/prog") / "discs", fs::path("/cfg") / "discs"}));
  EXPECT_EQ(disc_search_folders("/cfg", fs::path()), (V{fs::path("/cfg") / "discs"}));
  // Lexically the same folder is kept once; a relative and an absolute form both stay.
  EXPECT_EQ(disc_search_folders("/prog/./x/..", "/prog"), (V{fs::path("/prog") / "discs"}));
  EXPECT_EQ(disc_search_folders(".", "/prog"), (V{fs::path("/prog") / "discs", fs::path(".") / "discs"}));
  EXPECT_EQ(disc_search_folders("/cfg").back(), fs::path("/cfg") / "discs");
}

TEST(DiscSearchOrder, PathOrderComparesNamesAsCodeUnits) {
  EXPECT_TRUE(path_order_less("B.cue", "a.cue"));
  EXPECT_TRUE(path_order_less("Disc 10", "Disc 2"));
  EXPECT_TRUE(path_order_less("a", "a/b"));
  EXPECT_TRUE(path_order_less("z", "/a"));  // a path without a root directory comes first
  EXPECT_FALSE(path_order_less("a/b", "a/b"));
  // U+10000 sorts before U+FF21 as UTF-16 units (a surrogate, 0xD800), though its UTF-8 bytes sort after.
  // (Built through the one UTF-8 conversion: a narrow string is not UTF-8 to a Windows path.)
  EXPECT_TRUE(path_order_less(kv::runtime::utf8_to_path("\xF0\x90\x80\x80"), kv::runtime::utf8_to_path("\xEF\xBC\xA1")));
}

TEST_F(DiscSearch, CandidatesOfAFolder) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX-only: makes symbolic links, which the Windows build's std::filesystem cannot create";
#endif
  struct Case {
    std::vector<std::string> files;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {{"Game.cue", "Game.bin"}, {"Game.cue"}},
      {{"Game.cue", "Game.BIN"}, {"Game.cue"}},
      {{"Game.CUE", "Game.bin"}, {"Game.CUE", "Game.bin"}},
      {{"Game.cue", "Track (1).bin"}, {"Game.cue", "Track (1).bin"}},
      {{"game.cue.bak", ".cue", "GAME.ISO", "notes.txt", "x.img"}, {"GAME.ISO", "x.img"}},
      {{"disc.iso", "Alpha.cue", "beta.bin"}, {"Alpha.cue", "beta.bin", "disc.iso"}},
      {{"a.cue", "B.cue"}, {"B.cue", "a.cue"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    const fs::path folder = dir_ / ("case" + std::to_string(n++));
    for (const std::string& f : c.files) write_file(folder / f, "x");
    EXPECT_EQ(names(collect_image_candidates(folder)), c.expected) << folder;
  }
  fs::create_directories(dir_ / "withdir" / "x.iso");
  write_file(dir_ / "withdir" / "y.iso", "x");
  fs::create_symlink(dir_ / "nowhere.iso", dir_ / "withdir" / "broken.iso");
  fs::create_symlink(dir_ / "withdir" / "y.iso", dir_ / "withdir" / "link.iso");
  EXPECT_EQ(names(collect_image_candidates(dir_ / "withdir")), (std::vector<std::string>{"link.iso", "y.iso"}));
  EXPECT_TRUE(collect_image_candidates(dir_ / "missing").empty());
  EXPECT_TRUE(collect_image_candidates(dir_ / "withdir" / "y.iso").empty());
}

TEST_F(DiscSearch, FirstDisc1InSearchOrderAndTheDisc2OfItsRelease) {
  const fs::path program = dir_ / "prog" / "discs";
  const fs::path config = dir_ / "cfg" / "discs";
  // The program folder's own files: a French Disc 2 first, and an image that is no disc.
  put_disc(program, "a_fr2", "SXES_202.02", 2);
  write_file(program / "b_junk.iso", "not an image");
  // Its sub-folder: cue sheets before images, so the European cue sheet wins over the earlier-named iso.
  const fs::path eu1 = put_disc(program / "sub", "z_eu1", "SXES_201.01", 1);
  put_disc(program / "sub", "a_na1", "SXUS_101.01", 1, true);
  // The configuration folder: a North American Disc 1 (passed over) and the European Disc 2.
  put_disc(config, "na1", "SXUS_101.01", 1);
  const fs::path eu2 = put_disc(config / "deeper", "eu2", "SXES_201.02", 2);
  // Two levels down is never searched.
  put_disc(config / "deeper" / "too deep", "eu2b", "SXES_201.02", 2);

  const FoundDiscs found = pick_discs({program, config, dir_ / "not there"});
  EXPECT_EQ(found.disc1, text(eu1));
  EXPECT_EQ(found.disc2, text(eu2));
}

TEST_F(DiscSearch, Disc2WithoutADisc1OrOfAnotherRelease) {
  const fs::path a = dir_ / "a";
  const fs::path fr2 = put_disc(a, "fr2", "SXES_202.02", 2);
  put_disc(a, "na2", "SXUS_101.02", 2);
  FoundDiscs found = pick_discs({a});
  EXPECT_EQ(found.disc1, "");
  EXPECT_EQ(found.disc2, text(fr2));

  // A Disc 1 found after the Disc 2 of its release still gets it; one of another release only gives none.
  const fs::path b = dir_ / "b";
  const fs::path de1 = put_disc(b / "later", "de1", "SXES_203.01", 1);
  const fs::path de2 = put_disc(b, "de2", "SXES_203.02", 2);
  found = pick_discs({b});
  EXPECT_EQ(found.disc1, text(de1));
  EXPECT_EQ(found.disc2, text(de2));
  found = pick_discs({a, b});
  EXPECT_EQ(found.disc1, text(de1));
  EXPECT_EQ(found.disc2, text(de2));
  const fs::path c = dir_ / "c";
  const fs::path na1 = put_disc(c, "na1", "SXUS_101.01", 1);
  put_disc(c, "fr2", "SXES_202.02", 2);
  found = pick_discs({c});
  EXPECT_EQ(found.disc1, text(na1));
  EXPECT_EQ(found.disc2, "");
}

TEST_F(DiscSearch, ReleasesThatMayNotRunAreNeverChosen) {
  const fs::path a = dir_ / "a";
  const fs::path jp1 = put_disc(a, "jp1", "SXPM_301.01", 1);
  const fs::path jp2 = put_disc(a, "jp2", "SXPM_301.02", 2);
  FoundDiscs found = pick_discs({a});
  EXPECT_EQ(found.disc1, "");
  EXPECT_EQ(found.disc2, "");
  EXPECT_EQ(find_disc2_beside(jp1), "");
  env_.set("KV_REGION_TRY", "jp");
  found = pick_discs({a});
  EXPECT_EQ(found.disc1, text(jp1));
  EXPECT_EQ(found.disc2, text(jp2));
}

TEST_F(DiscSearch, RelativeFoldersGiveAbsolutePathsAndLinkedFoldersAreVisited) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX-only: makes symbolic links, which the Windows build's std::filesystem cannot create";
#endif
  const fs::path real = dir_ / "real";
  const fs::path na1 = put_disc(real, "na1", "SXUS_101.01", 1);
  fs::create_directories(dir_ / "search");
  fs::create_directory_symlink(real, dir_ / "search" / "linked");
  fs::create_directory_symlink(dir_ / "gone", dir_ / "search" / "broken");
  const fs::path relative = fs::relative(dir_ / "search");
  ASSERT_TRUE(relative.is_relative());
  const FoundDiscs found = pick_discs({relative});
  EXPECT_EQ(found.disc1, text(dir_ / "search" / "linked" / "na1.cue"));
  EXPECT_TRUE(fs::path(found.disc1).is_absolute());
  (void)na1;
}

TEST_F(DiscSearch, FindDisc2Beside) {
  const fs::path game = dir_ / "Game (Disc 1)";
  const fs::path na1 = put_disc(game, "na1", "SXUS_101.01", 1);
  put_disc(game, "a_eu2", "SXES_201.02", 2);  // another release, in the Disc 1's own folder
  const fs::path na2 = put_disc(dir_ / "Game (Disc 2)", "na2", "SXUS_101.02", 2);
  EXPECT_EQ(find_disc2_beside(na1), text(na2));

  // "Disc 11" leads to "Disc 12" only; "discs" adds no folder.
  const fs::path d11 = put_disc(dir_ / "Disc 11", "de1", "SXES_203.01", 1);
  put_disc(dir_ / "Disc 21", "de2", "SXES_203.02", 2);
  EXPECT_EQ(find_disc2_beside(d11), "");
  const fs::path de2 = put_disc(dir_ / "Disc 12", "de2", "SXES_203.02", 2);
  EXPECT_EQ(find_disc2_beside(d11), text(de2));

  // A Disc 1 that cannot be identified accepts the first Disc 2 of any release.
  write_file(game / "broken.iso", "x");
  EXPECT_EQ(find_disc2_beside(game / "broken.iso"), text(game / "a_eu2.cue"));
  // Given a Disc 2, the first Disc 2 of its release in its folder, which may be itself.
  EXPECT_EQ(find_disc2_beside(na2), text(na2));
  // A bare file name has no folder to look in.
  EXPECT_EQ(find_disc2_beside("na1.cue"), "");
}

}  // namespace
}  // namespace kv::settings
