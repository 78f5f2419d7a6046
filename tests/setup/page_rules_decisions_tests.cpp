// Tests of the Discs page's and the Mods page's decisions: the tones of the two disc boxes, Auto-detect, the
// answers of the disc dialogs, and the load order and notice after installing or replacing a mod package.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "disc/region_map.h"
#include "disc/release.h"
#include "mods/catalog.h"
#include "mods/install.h"
#include "setup/page_rules.h"
#include "setup/setup_options.h"
#include "tests/support/mods_builder.h"
#include "tests/support/temp_dir.h"

namespace kv::setup {
namespace {

using settings::DiscIdentity;
using settings::DiscKind;

DiscIdentity identity(DiscKind kind, std::int32_t release = -1) {
  DiscIdentity id;
  id.kind = kind;
  if (release >= 0) id.release = &disc::release_table()[static_cast<std::size_t>(release)];
  return id;
}

// ---- Disc box tones ----

TEST(DiscBoxTone, EachBoxByItsDiscAndTheOther) {
  disc::region_reset();  // the European, French and German address tables absent, as shipped
  const DiscIdentity none = identity(DiscKind::none);
  const DiscIdentity missing = identity(DiscKind::missing);
  const DiscIdentity na1 = identity(DiscKind::disc1, disc::kReleaseNorthAmerica);
  const DiscIdentity na2 = identity(DiscKind::disc2, disc::kReleaseNorthAmerica);
  const DiscIdentity eu1 = identity(DiscKind::disc1, disc::kReleaseEurope);
  const DiscIdentity eu2 = identity(DiscKind::disc2, disc::kReleaseEurope);
  const struct {
    const char* name;
    int box;
    const DiscIdentity* disc1;
    const DiscIdentity* disc2;
    bool europe_table;
    StatusTone want;
  } cases[] = {
      {"Disc 1 that plays", 1, &na1, &none, false, kToneOk},
      {"no Disc 1 chosen", 1, &none, &none, false, kToneWarning},
      {"Disc 1 not found", 1, &missing, &none, false, kToneError},
      {"a Disc 2 in the Disc 1 box", 1, &na2, &none, false, kToneError},
      {"Disc 1 recognised but not playable", 1, &eu1, &eu2, false, kToneError},
      {"the same Disc 1 once its tables are there", 1, &eu1, &eu2, true, kToneOk},
      {"Disc 2 that plays", 2, &na1, &na2, false, kToneOk},
      {"no Disc 2 chosen", 2, &na1, &none, false, kToneInfo},
      {"Disc 2 not found", 2, &na1, &missing, false, kToneWarning},
      {"a Disc 1 in the Disc 2 box", 2, &na1, &na1, false, kToneWarning},
      {"Disc 2 of another release", 2, &na1, &eu2, true, kToneError},
      {"Disc 2 recognised but not playable", 2, &eu1, &eu2, false, kToneWarning},
      {"Disc 2 not playable beside no Disc 1", 2, &none, &eu2, false, kToneWarning},
      {"the same Disc 2 once its tables are there", 2, &eu1, &eu2, true, kToneOk},
  };
  const disc::ImageMapping row{disc::kMappingBoot, -1, 0, 0x80010000u, 0x80010000u, 16, 16, 0, 0, 0, {}, {}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    disc::region_set_mapping_table(disc::kReleaseEurope, c.europe_table ? std::span(&row, 1)
                                                                        : std::span<const disc::ImageMapping>());
    EXPECT_EQ(disc_box_tone(c.box, *c.disc1, *c.disc2), c.want);
  }
  disc::region_reset();
}

// ---- Auto-detect and dialog answers ----

// The fixture's images by path: a North American Disc 1 and Disc 2 (na1, na2), another of each (mine1, mine2), a
// European Disc 2 (eu2), a North American Disc 1 with no Disc 2 beside it (lone1) and a file that is not a disc
// (notes.txt). Beside na1 lies na1-disc2, a North American Disc 2; nothing lies beside any other image.
class DiscFixture {
 public:
  DiscFixture() {
    const auto na = disc::kReleaseNorthAmerica;
    checks_ = {{"", identity(DiscKind::none)},
               {"na1.cue", identity(DiscKind::disc1, na)},
               {"na2.cue", identity(DiscKind::disc2, na)},
               {"mine1.cue", identity(DiscKind::disc1, na)},
               {"mine2.cue", identity(DiscKind::disc2, na)},
               {"na1-disc2.cue", identity(DiscKind::disc2, na)},
               {"lone1.cue", identity(DiscKind::disc1, na)},
               {"eu2.cue", identity(DiscKind::disc2, disc::kReleaseEurope)},
               {"notes.txt", identity(DiscKind::unusable)}};
  }

  DiscLookups lookups() {
    return {[this](const std::string& path) -> const DiscIdentity& {
              const auto found = checks_.find(path);
              return found != checks_.end() ? found->second : missing_;
            },
            [](const std::string& disc1) {
              return disc1 == "na1.cue" ? std::string("na1-disc2.cue") : std::string();
            }};
  }

 private:
  std::map<std::string, DiscIdentity> checks_;
  DiscIdentity missing_ = identity(DiscKind::missing);
};

SettingsSnapshot boxes(const std::string& disc1, const std::string& disc2) {
  SettingsSnapshot s;
  s.disc1 = disc1;
  s.disc2 = disc2;
  return s;
}

TEST(DiscsPage, DialogAnswersGoIntoTheBoxTheImageBelongsIn) {
  const struct {
    const char* name;
    int kind;
    std::string path;
    std::string disc1, disc2;            // the boxes before
    std::string want1, want2;            // and after
    std::string text;                    // the status line after
    StatusTone tone;                     // its tone (kept when only the text is cleared)
  } cases[] = {
      {"a Disc 2 chosen for Disc 1 fills the empty Disc 2 box", kDialogDisc1, "na2.cue", "", "", "", "na2.cue",
       "That image is Disc 2, so it went into the Disc 2 box. Now choose Disc 1.", kToneWarning},
      {"again with a Disc 2 chosen: it goes into the Disc 1 box", kDialogDisc1, "na2.cue", "", "mine2.cue", "na2.cue",
       "mine2.cue", "", kToneInfo},
      {"a Disc 1 brings the Disc 2 beside it", kDialogDisc1, "na1.cue", "", "", "na1.cue", "na1-disc2.cue",
       "Found Disc 2 next to Disc 1.", kToneOk},
      {"a matching Disc 2 already chosen stays", kDialogDisc1, "na1.cue", "", "mine2.cue", "na1.cue", "mine2.cue", "",
       kToneInfo},
      {"a Disc 2 of another release gives way to the one beside", kDialogDisc1, "na1.cue", "mine1.cue", "eu2.cue",
       "na1.cue", "na1-disc2.cue", "Found Disc 2 next to Disc 1.", kToneOk},
      {"a Disc 1 with nothing beside it", kDialogDisc1, "lone1.cue", "", "", "lone1.cue", "", "", kToneInfo},
      {"a file that is no disc goes into its box", kDialogDisc1, "notes.txt", "", "", "notes.txt", "", "", kToneInfo},
      {"a Disc 1 chosen for Disc 2 fills the empty Disc 1 box", kDialogDisc2, "na1.cue", "", "", "na1.cue", "",
       "That image is Disc 1, so it went into the Disc 1 box.", kToneWarning},
      {"a Disc 1 chosen for Disc 2 beside a valid Disc 1 stays there", kDialogDisc2, "na1.cue", "mine1.cue", "",
       "mine1.cue", "na1.cue", "", kToneInfo},
      {"a Disc 2 for Disc 2", kDialogDisc2, "na2.cue", "mine1.cue", "", "mine1.cue", "na2.cue", "", kToneInfo},
      {"a Disc 2 for Disc 2 with no Disc 1", kDialogDisc2, "na2.cue", "", "", "", "na2.cue", "", kToneInfo},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DiscFixture fixture;
    SettingsSnapshot current = boxes(c.disc1, c.disc2);
    DiscsStatus status{"Found Disc 1 and Disc 2.", kToneInfo};  // an earlier line the answer replaces or clears
    apply_disc_answer(c.kind, c.path, fixture.lookups(), current, status);
    EXPECT_EQ(current.disc1, c.want1);
    EXPECT_EQ(current.disc2, c.want2);
    EXPECT_EQ(status.text, c.text);
    EXPECT_EQ(status.tone, c.tone);
  }
}

TEST(DiscsPage, AutodetectFillsTheBoxesAndSaysWhatItFound) {
  const struct {
    const char* name;
    settings::FoundDiscs found;
    bool quiet;
    std::string disc1, disc2;  // the boxes before
    std::string want1, want2;  // and after
    std::string text;
    StatusTone tone;
  } cases[] = {
      {"both found", {"na1.cue", "mine2.cue"}, false, "", "", "na1.cue", "mine2.cue", "Found Disc 1 and Disc 2.",
       kToneOk},
      {"Disc 1 found, its Disc 2 beside it", {"na1.cue", ""}, false, "", "", "na1.cue", "na1-disc2.cue",
       "Found Disc 1 and Disc 2.", kToneOk},
      {"Disc 1 found alone", {"lone1.cue", ""}, false, "", "eu2.cue", "lone1.cue", "eu2.cue",
       "Found Disc 1 (no Disc 2 there).", kToneOk},
      {"Disc 2 found beside a valid Disc 1", {"", "mine2.cue"}, false, "na1.cue", "", "na1.cue", "mine2.cue",
       "Found Disc 2. Your Disc 1 stays as it is.", kToneOk},
      {"Disc 2 found, no valid Disc 1", {"", "mine2.cue"}, false, "notes.txt", "", "notes.txt", "mine2.cue",
       "Found Disc 2, but no Disc 1.", kToneWarning},
      {"nothing found: the Disc 2 next to the chosen Disc 1", {"", ""}, false, "na1.cue", "", "na1.cue",
       "na1-disc2.cue", "Found Disc 2 next to your Disc 1.", kToneOk},
      {"nothing found, Disc 2 chosen already", {"", ""}, false, "na1.cue", "mine2.cue", "na1.cue", "mine2.cue",
       "No disc images found in the discs folders.", kToneWarning},
      {"nothing found, nothing beside", {"", ""}, false, "lone1.cue", "", "lone1.cue", "",
       "No disc images found in the discs folders.", kToneWarning},
      {"quiet, Disc 1 found", {"na1.cue", ""}, true, "", "", "na1.cue", "na1-disc2.cue",
       "Found your discs in the discs folder. Press Save to keep them.", kToneOk},
      {"quiet, only a Disc 2 found", {"", "mine2.cue"}, true, "", "", "", "mine2.cue", "", kToneWarning},
      {"quiet, nothing found", {"", ""}, true, "", "", "", "", "", kToneWarning},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DiscFixture fixture;
    SettingsSnapshot current = boxes(c.disc1, c.disc2);
    DiscsStatus status{"an earlier line", kToneInfo};
    autodetect_discs(c.found, c.quiet, fixture.lookups(), current, status);
    EXPECT_EQ(current.disc1, c.want1);
    EXPECT_EQ(current.disc2, c.want2);
    EXPECT_EQ(status.text, c.text);
    EXPECT_EQ(status.tone, c.tone);
  }
}

// ---- Installing and replacing mod packages ----

// A mods folder with packages alpha, beta and gamma (1.0.0 each; the catalog lists them by folder name, so at
// indexes 0, 1, 2), whose load order was "gamma,-beta" before the install, so the entries remembered are gamma on,
// beta off and the unlisted alpha last and off.
class ModInstallOrder : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* id : {"alpha", "beta", "gamma"}) test::BuildModPackage(mods_, {id, "1.0.0", {{"a.patch", ""}}});
  }

  // Validates and installs `fixture` from a zip; the install's result, and the package's name in `name`.
  mods::ModInstallResult Install(const test::ModPackageSpec& fixture, bool replace, std::string& name) {
    const auto zip = dir_ / (fixture.id + ".zip");
    test::BuildModZip(zip, fixture);
    mods::ModBundle bundle;
    std::string error;
    EXPECT_TRUE(mods::validate_mod_zip(zip, bundle, &error)) << error;
    name = pending_mod_name(bundle);
    mods::ModInstallResult result;
    EXPECT_TRUE(mods::install_mod_package(bundle, mods::scan_mods_folder(mods_, kSetupVersion), replace, &result, &error))
        << error;
    return result;
  }

  test::TempDir dir_;
  std::filesystem::path mods_ = dir_ / "mods";
  const std::vector<std::pair<std::string, bool>> remembered_{{"gamma", true}, {"beta", false}, {"alpha", false}};
};

TEST_F(ModInstallOrder, ReplacingKeepsThePlaceAndTheSwitch) {
  std::string name;
  const mods::ModInstallResult result = Install({"beta", "2.0.0", {{"b.patch", ""}}}, true, name);
  ASSERT_TRUE(result.replaced);
  const mods::Catalog catalog = mods::scan_mods_folder(mods_, kSetupVersion);
  EXPECT_EQ(order_after_install(remembered_, catalog, result),
            (std::vector<mods::OrderEntry>{{2, true}, {1, false}, {0, false}}));
  EXPECT_EQ(install_notice(name, result), "Replaced Mod beta 1.0.0 with version 2.0.0.");
}

TEST_F(ModInstallOrder, ANewPackageGoesLastAndEnabled) {
  std::string name;
  const mods::ModInstallResult result = Install({"delta", "0.5.0", {{"d.patch", ""}}}, false, name);
  ASSERT_FALSE(result.replaced);
  // delta's folder sorts between beta and gamma: the new catalog is alpha 0, beta 1, delta 2, gamma 3.
  const mods::Catalog catalog = mods::scan_mods_folder(mods_, kSetupVersion);
  EXPECT_EQ(order_after_install(remembered_, catalog, result),
            (std::vector<mods::OrderEntry>{{3, true}, {1, false}, {0, false}, {2, true}}));
  EXPECT_EQ(install_notice(name, result),
            "Installed Mod delta 0.5.0, enabled at the end of the list. Save to keep it enabled.");
}

TEST_F(ModInstallOrder, AnIdTheNewCatalogLacksDropsOut) {
  std::string name;
  const mods::ModInstallResult result = Install({"beta", "3.0.0", {{"a.patch", ""}}}, true, name);
  // gamma was not remembered: the order text leaves it out, so it comes last, disabled.
  const mods::Catalog catalog = mods::scan_mods_folder(mods_, kSetupVersion);
  const std::vector<std::pair<std::string, bool>> remembered{{"gone", true}, {"beta", true}, {"alpha", false}};
  EXPECT_EQ(order_after_install(remembered, catalog, result),
            (std::vector<mods::OrderEntry>{{1, true}, {0, false}, {2, false}}));
}

}  // namespace
}  // namespace kv::setup
