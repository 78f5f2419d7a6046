// Tests of the Mods page's patch analysis: the seed's lines before the mods', the Archipelago switch, the seed
// read once per seed between focus gains, rebuilds when the catalog changes, and the names of the sources.
#include "setup/patch_analysis.h"

#include <gtest/gtest.h>

#include "mods/catalog.h"
#include "tests/support/ap/seed_builder.h"
#include "tests/support/mods_builder.h"
#include "tests/support/temp_dir.h"

namespace kv::setup {
namespace {

namespace fs = std::filesystem;
using game::ap::Json;

// A mods folder with two packages and a seed file carrying three patch lines of its own; the first seed line
// and alpha's line change item 1's price differently.
class PatchAnalysisTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::BuildModPackage(mods_, test::ModPackageSpec("alpha", "1.0.0", {{"a.patch", "item 1 price 10 25\n"}}));
    test::BuildModPackage(mods_, test::ModPackageSpec("beta", "1.0.0", {{"b.patch", "item 3 price 5 6\n"}}));
    WriteSeed({"item 1 price 10 20", "shop 2 1 0 30", "item 2 price 7 8"});
    Rescan();
  }

  void WriteSeed(const std::vector<std::string>& lines) {
    Json patches = Json::make_array();
    for (const std::string& line : lines) patches.push_back(Json::from_string(line));
    test::write_file(seed_path(), test::SeedBuilder(2).set("patches", patches).text());
  }

  void Rescan() {
    catalog_ = mods::scan_mods_folder(mods_, "0.03.00");
    ++generation_;
  }

  bool Refresh(bool ap_on, const std::string& order = {}) {
    return refresh_patch_analysis(analysis_, catalog_, generation_, order, ap_on, seed_path(), "");
  }

  [[nodiscard]] std::string seed_path() const { return (dir_ / "AP_1.apav").string(); }

  [[nodiscard]] std::vector<std::string> Sources() const {
    std::vector<std::string> names;
    for (const mods::SourcedPatch& record : analysis_.records) {
      names.push_back(record.source < 0 ? record.location : catalog_.packages[record.source].id);
    }
    return names;
  }

  test::TempDir dir_;
  fs::path mods_ = dir_ / "mods";
  mods::Catalog catalog_;
  int generation_ = 0;
  PatchAnalysis analysis_;
};

TEST_F(PatchAnalysisTest, SeedLinesComeFirstAndOnlyWhileArchipelagoIsOn) {
  ASSERT_TRUE(Refresh(true, "beta,alpha"));
  EXPECT_EQ(Sources(), (std::vector<std::string>{"seed:1", "seed:2", "seed:3", "beta", "alpha"}));
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(analysis_.records[i].source, -1) << i;
  // The seed's price for item 1 against alpha's is the one finding that counts.
  EXPECT_EQ(analysis_.conflict_count, 1);
  EXPECT_FALSE(analysis_.unloadable_mod);

  // Switched off, the seed path still set: only the mods' lines.
  ASSERT_TRUE(Refresh(false, "beta,alpha"));
  EXPECT_EQ(Sources(), (std::vector<std::string>{"beta", "alpha"}));
  EXPECT_EQ(analysis_.conflict_count, 0);
}

TEST_F(PatchAnalysisTest, RebuildsOnlyWhenTheCatalogTheOrderOrTheSeedChanges) {
  ASSERT_TRUE(Refresh(true));
  EXPECT_FALSE(Refresh(true));
  // An order naming a package that is not installed yet.
  const std::string order = "-alpha,beta,gamma";
  EXPECT_TRUE(Refresh(true, order));
  EXPECT_EQ(Sources(), (std::vector<std::string>{"seed:1", "seed:2", "seed:3", "beta"}));

  // The package arrives under the unchanged order text: nothing moves until the catalog is scanned again.
  test::BuildModPackage(mods_, test::ModPackageSpec("gamma", "1.0.0", {{"g.patch", "item 4 price 1 2\n"}}));
  EXPECT_FALSE(Refresh(true, order));
  Rescan();
  ASSERT_TRUE(Refresh(true, order));
  EXPECT_EQ(Sources(), (std::vector<std::string>{"seed:1", "seed:2", "seed:3", "beta", "gamma"}));
}

TEST_F(PatchAnalysisTest, TheSeedIsReadOncePerFocusGain) {
  ASSERT_TRUE(Refresh(true, "-alpha,-beta"));
  WriteSeed({"item 5 price 1 2"});
  // Off and on again, and a new catalog: the lines first read are kept.
  Refresh(false, "-alpha,-beta");
  Rescan();
  ASSERT_TRUE(Refresh(true, "-alpha,-beta"));
  EXPECT_EQ(analysis_.records.size(), 3u);
  // The window gains the focus: the cache is emptied and the catalog scanned again.
  analysis_.seed_lines.clear();
  Rescan();
  ASSERT_TRUE(Refresh(true, "-alpha,-beta"));
  EXPECT_EQ(Sources(), (std::vector<std::string>{"seed:1"}));
}

TEST_F(PatchAnalysisTest, ASeedThatCannotBeReadAddsNoLines) {
  test::write_file(seed_path(), std::string_view("{ not a seed"));
  ASSERT_TRUE(Refresh(true, "beta,alpha"));
  EXPECT_EQ(Sources(), (std::vector<std::string>{"beta", "alpha"}));
}

TEST_F(PatchAnalysisTest, AnEnabledPackageThatCannotBeLoadedIsFlagged) {
  test::BuildModPackage(mods_, test::ModPackageSpec("future", "1.0.0", {{"f.patch", "item 6 price 1 2\n"}}, "9.0.0"));
  Rescan();
  ASSERT_TRUE(Refresh(false, "-future"));
  EXPECT_FALSE(analysis_.unloadable_mod);
  ASSERT_TRUE(Refresh(false, "future"));
  EXPECT_TRUE(analysis_.unloadable_mod);
  EXPECT_EQ(analysis_.conflict_count, 0);
}

TEST_F(PatchAnalysisTest, SourcesAreNamedForTheModDetails) {
  const int alpha = catalog_.find("alpha");
  ASSERT_GE(alpha, 0);
  EXPECT_EQ(patch_source_name(catalog_, -1), "The Archipelago seed");
  EXPECT_EQ(patch_source_name(catalog_, alpha), "\"" + mods::mod_display_name(catalog_.packages[alpha]) + "\"");
  EXPECT_EQ(patch_source_name(catalog_, static_cast<int>(catalog_.packages.size())), "?");
}

}  // namespace
}  // namespace kv::setup
