// Tests of disc image identification and of the status line each outcome gives the player.
#include "settings/disc_identity.h"

#include <gtest/gtest.h>

#include "runtime/base/text_convert.h"

#include "settings/config_paths.h"
#include "settings/disc_status.h"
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
using kv::test::WriteCdImage;

// Expected text of release_names_text(), compared in the region-try test below. The Japanese
// release is absent, and must stay absent even while KV_REGION_TRY is "jp".
constexpr const char* kReleases =
    "the North American (SXUS-10101 / SXUS-10102), European (SXES-20101 / SXES-20102), French (SXES-20201 / "
    "SXES-20202) and German (SXES-20301 / SXES-20302) releases";
// The releases whose images the shipped tables let the game read.
constexpr const char* kPlayable = "the North American (SXUS-10101 / SXUS-10102) release";

// A disc of the game: the boot id names the release and disc; the marker entry holds data.
DiscRecipe game_disc(const std::string& boot_id, int disc, SectorFormat format = SectorFormat::kRawMode2Form1) {
  DiscRecipe fixture;
  fixture.format = format;
  fixture.boot_id = boot_id;
  // Entry 7 marks a Disc 2 and entry 6 a Disc 1; a number other than 2 gets entry 6. Nothing here
  // checks that the number agrees with the boot id, so callers must pass a matching pair or they
  // build a disc that contradicts itself.
  fixture.entries[disc == 2 ? 7 : 6] = std::vector<std::uint8_t>(2048, 1);
  return fixture;
}

// One input path and what identification must return for it. The boot id is expected exactly as
// the disc spells it; only the status line shows it as a serial, so "SXUS_999.01" appears there as
// "SXUS-99901".
struct Outcome {
  std::string name;
  fs::path path;
  DiscKind kind;
  std::string boot_id;
  std::string slot1;       // the status line in the Disc 1 field
  std::string release_id;  // "" for no row
};

class DiscIdentification : public ::testing::Test {
 protected:
  // Starts each test without a region override. A value of "jp" left in the shell would turn the
  // Japanese row from unsupported_release into disc1.
  void SetUp() override { env_.set("KV_REGION_TRY", std::nullopt); }
  ScopedEnv env_;
  TempDir dir_;
};

TEST_F(DiscIdentification, EachOutcomeGivesItsStatusLine) {
  const fs::path d = dir_.path();
  // A folder with a .cue name: it must be reported as a folder, not parsed as a cue sheet because
  // of its extension.
  fs::create_directories(d / "Disc1.cue");
  write_file(d / "Game.ZIP", "PK");
  write_file(d / "game.tar.gz", "gz");
  write_file(d / "game.CHD", "chd");
  write_file(d / "game.m3u", "a.cue");
  // The track named here is never written to this folder. The REM line before FILE must be skipped
  // for the message to name "Track 01.bin".
  write_file(d / "needs.cue", "REM\nFILE \"Track 01.bin\" BINARY\n  TRACK 01 MODE2/2352\n");
  write_file(d / "unquoted.cue", "FILE track.bin BINARY\n");
  // The track name is quoted correctly, but the lower-case keyword does not count as a FILE line,
  // so the result is the same as for an empty sheet.
  write_file(d / "lower.cue", "file \"track.bin\" BINARY\n");
  write_file(d / "empty.cue", "");
  write_file(d / "text.iso", "just some text, not a CD image\n");

  const auto na1 = WriteCdImage(game_disc("SXUS_101.01", 1), d, "na1");
  // The false argument leaves out the cue sheet, so the image path is the lone .iso with plain
  // 2048-byte sectors. Together with the default raw Mode 2 and the Mode 1 disc below, the table
  // covers three sector formats.
  const auto na1_iso = WriteCdImage(game_disc("SXUS_101.01", 1, SectorFormat::kPlain2048), d, "na1plain", false);
  const auto eu2 = WriteCdImage(game_disc("SXES_201.02", 2, SectorFormat::kRawMode1), d, "eu2");
  DiscRecipe foreign = game_disc("SLUS_999.99", 1);
  // Flipping the lowest bit gives a key word that is certain to differ from the game's. This makes
  // the disc not_game_disc; the "unknown" disc below also has an unlisted boot id but keeps the
  // right key word, and is an unknown_release instead.
  foreign.key_word = disc::kArchiveKeyWord ^ 1u;
  const auto other = WriteCdImage(foreign, d, "other");
  DiscRecipe short_disc = game_disc("SXUS_101.01", 1);
  // The boot id is a listed one, yet without the archive the disc is still not_game_disc. A known
  // boot id alone must not be enough.
  short_disc.with_archive = false;
  short_disc.entries.clear();
  const auto no_archive = WriteCdImage(short_disc, d, "noarchive");
  const auto unknown = WriteCdImage(game_disc("SXUS_999.01", 1), d, "unknown");
  // The release row is found from the boot id, but the missing marker still makes the kind
  // unknown_release. A non-null release therefore does not mean that the disc was accepted;
  // callers have to look at the kind.
  DiscRecipe no_marker = game_disc("SXUS_101.01", 1);
  no_marker.entries.clear();
  no_marker.entries[7] = std::vector<std::uint8_t>(2048, 1);  // a Disc 1 boot id, but no Disc 1 data
  const auto unmarked = WriteCdImage(no_marker, d, "unmarked");
  const auto jp1 = WriteCdImage(game_disc("SXPM_301.01", 1), d, "jp1");
  // The boot id is matched to its release without regard to case, while the identity keeps the
  // lower-case spelling it read.
  const auto lower_id = WriteCdImage(game_disc("sxus_101.02", 2), d, "lowerid");

  const std::string na = "na", eu = "eu", jp = "jp";
  const Outcome outcomes[] = {
      {"empty path", fs::path(), DiscKind::none, "", "No disc chosen yet.", ""},
      {"missing file", d / "nothing.cue", DiscKind::missing, "", "File not found. Was it moved or renamed?", ""},
      {"folder", d / "Disc1.cue", DiscKind::unusable, "", "That is a folder; choose the .cue file inside it.", ""},
      {"zip", d / "Game.ZIP", DiscKind::archive, "",
       "This is a compressed archive. Extract (unzip) it first, then choose the .cue file inside.", ""},
      {"tar.gz", d / "game.tar.gz", DiscKind::archive, "",
       "This is a compressed archive. Extract (unzip) it first, then choose the .cue file inside.", ""},
      {"chd", d / "game.CHD", DiscKind::unreadable_format, "",
       "The game can't read .chd images yet. Convert it to .cue / .bin first.", ""},
      {"m3u", d / "game.m3u", DiscKind::unreadable_format, "",
       "The game can't read .m3u images yet. Convert it to .cue / .bin first.", ""},
      {"cue with a missing track", d / "needs.cue", DiscKind::unusable, "",
       "The .cue file needs \"Track 01.bin\" in the same folder, and it is not there.", ""},
      {"cue without quotes", d / "unquoted.cue", DiscKind::unusable, "", "The .cue file names no track file.", ""},
      {"cue in lower case", d / "lower.cue", DiscKind::unusable, "", "The .cue file names no track file.", ""},
      {"empty cue", d / "empty.cue", DiscKind::unusable, "", "The .cue file names no track file.", ""},
      {"text as iso", d / "text.iso", DiscKind::unusable, "",
       "Not a CD image the game can read (use .cue / .bin, .iso or .img).", ""},
      {"another game", other.image, DiscKind::not_game_disc, "SLUS_999.99", "Not a Aruvell disc image (SLUS-99999).",
       ""},
      {"no archive", no_archive.image, DiscKind::not_game_disc, "SXUS_101.01", "Not a Aruvell disc image (SXUS-10101).",
       ""},
      {"unknown boot id", unknown.image, DiscKind::unknown_release, "SXUS_999.01",
       "Aruvell, but a release Korvane doesn't know (SXUS-99901). It plays " + std::string(kPlayable) + ".", ""},
      {"no Disc 1 data", unmarked.image, DiscKind::unknown_release, "SXUS_101.01",
       "Aruvell, but a release Korvane doesn't know (SXUS-10101). It plays " + std::string(kPlayable) + ".", na},
      {"Japanese", jp1.image, DiscKind::unsupported_release, "SXPM_301.01",
       "Aruvell, Japanese release (SXPM-30101): not supported yet. Korvane plays " + std::string(kPlayable) + ".", jp},
      {"Disc 1 cue", na1.image, DiscKind::disc1, "SXUS_101.01", "Disc 1, North American release: OK", na},
      {"Disc 1 bin", na1.track, DiscKind::disc1, "SXUS_101.01", "Disc 1, North American release: OK", na},
      {"Disc 1 iso", na1_iso.image, DiscKind::disc1, "SXUS_101.01", "Disc 1, North American release: OK", na},
      {"Disc 2 as Disc 1", eu2.image, DiscKind::disc2, "SXES_201.02", "That is Disc 2. Please choose Disc 1 here.", eu},
      {"lower-case boot id", lower_id.image, DiscKind::disc2, "sxus_101.02",
       "That is Disc 2. Please choose Disc 1 here.", na},
  };
  for (const Outcome& o : outcomes) {
    const DiscIdentity id = identify_disc_image(o.path);
    EXPECT_EQ(id.kind, o.kind) << o.name;
    EXPECT_EQ(id.boot_id, o.boot_id) << o.name;
    // Each row is asked about the Disc 1 field, so even a proper Disc 2 gets the line that asks
    // for Disc 1.
    EXPECT_EQ(disc_status_text(id, 1), o.slot1) << o.name;
    // A null release is turned into "", which lets one comparison catch both a missing row and a
    // wrong one.
    EXPECT_EQ(id.release != nullptr ? std::string(id.release->id) : std::string(), o.release_id) << o.name;
    const disc::ReleaseInfo* release = nullptr;
    // The shorter query must agree with the full identification. It gives 1 or 2 only for an
    // accepted disc and 0 otherwise: the disc with no Disc 1 data gives 0 although its release is
    // "na".
    const int number = disc_number_of_image(o.path, &release);
    EXPECT_EQ(number, o.kind == DiscKind::disc1 ? 1 : o.kind == DiscKind::disc2 ? 2 : 0) << o.name;
    // Compares addresses, not contents: both functions must point at the same release row, or both
    // give null.
    EXPECT_EQ(release, id.release) << o.name;
  }
}

TEST_F(DiscIdentification, CueSheetWithItsTrackPresentIsIdentifiedAsTheImage) {
  // The base name makes the track file "Track 01.bin", which the sheet written by hand below
  // refers to.
  const auto files = WriteCdImage(game_disc("SXES_202.02", 2), dir_.path(), "Track 01");
  // Only the first FILE line counts: a missing track on a later one is not reported here.
  std::string cue = kv::test::BuildCueSheet("Track 01.bin", SectorFormat::kRawMode2Form1);
  // This second track is never created, so the test fails if identification starts to require
  // later tracks.
  cue += "FILE \"Track 02.bin\" BINARY\n  TRACK 02 AUDIO\n";
  write_file(dir_ / "two.cue", cue);
  const DiscIdentity id = identify_disc_image(dir_ / "two.cue");
  EXPECT_EQ(id.kind, DiscKind::disc2);
  // The kind says Disc 2 and the slot is right, but the French address tables are empty, so the
  // line must not end in "OK".
  EXPECT_EQ(disc_status_text(id, 2),
            "Disc 2, French release: recognised, but not playable. The French release's address tables are not "
            "included in this build, so Korvane can't play it yet. It plays " + std::string(kPlayable) + " today.");
}

TEST_F(DiscIdentification, RegionTryLetsTheJapaneseReleaseRun) {
  const auto jp1 = WriteCdImage(game_disc("SXPM_301.01", 1), dir_.path(), "jp1");
  // The override changes the outcome from unsupported_release to disc1. It does not supply address
  // tables, so the status line still calls the disc not playable.
  env_.set("KV_REGION_TRY", "jp");
  const DiscIdentity id = identify_disc_image(jp1.image);
  EXPECT_EQ(id.kind, DiscKind::disc1);
  EXPECT_EQ(disc_status_text(id, 1),
            "Disc 1, Japanese release: recognised, but not playable. The Japanese release's address tables are not "
            "included in this build, so Korvane can't play it yet. It plays " + std::string(kPlayable) + " today.");
  // The list of releases the system plays still reads the table's flag.
  EXPECT_EQ(release_names_text(), kReleases);
}

TEST(DiscPaths, LowerExtension) {
  // Only the last dot counts, and a name that merely starts with a dot has no extension.
  // Lower-casing touches ASCII letters only: the two bytes C3 89, a capital E with acute, come
  // back unchanged.
  const std::pair<const char*, const char*> cases[] = {
      {"Disc.1.BIN", ".bin"}, {"game.tar.gz", ".gz"}, {".cue", ""}, {"noext", ""},
      {"dir.d/file", ""},     {"a/GAME.Iso", ".iso"}, {"..", ""},   {"x.\xC3\x89", ".\xC3\x89"},
  };
  // Built through the one UTF-8 conversion: a narrow string is not UTF-8 to a Windows path.
  for (const auto& [path, ext] : cases) EXPECT_EQ(lower_extension(kv::runtime::utf8_to_path(path)), ext) << path;
}

TEST(DiscPaths, NormalizedPathTextIsAbsoluteAndLexicallyNormal) {
  // The "." goes away and "b/.." cancels out, leaving a/c.cue under the current folder. The test
  // creates none of these folders, so the result must come from the text of the path alone.
  const std::string text = normalized_path_text(fs::path("a/./b/../c.cue"));
  EXPECT_EQ(text, path_utf8(fs::current_path() / "a" / "c.cue"));
}

}  // namespace
}  // namespace kv::settings
