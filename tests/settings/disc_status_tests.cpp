// Tests of the disc status lines by slot, the release mismatch line and serial forms.
#include "settings/disc_status.h"

#include <gtest/gtest.h>

#include <span>
#include <string>

#include "disc/region_map.h"

namespace kv::settings {
namespace {

// Builds an identity by hand, so the status lines can be tested without an image. A negative
// release leaves the pointer null; otherwise it is an index into the release table, and the
// identity points at that row rather than holding a copy.
DiscIdentity identity(DiscKind kind, std::int32_t release = -1, std::string boot_id = "", std::string message = "") {
  DiscIdentity id;
  id.kind = kind;
  id.boot_id = std::move(boot_id);
  id.message = std::move(message);
  if (release >= 0) id.release = &disc::release_table()[static_cast<std::size_t>(release)];
  return id;
}

TEST(DiscStatus, LinesDependOnTheSlot) {
  struct Case {
    DiscIdentity id;
    int slot;
    std::string line;
  };
  // The same kind can read differently by slot: with no disc, slot 2 is optional. Missing details
  // have fallbacks too: no boot id drops the brackets, no message gives the general "Not a CD
  // image" line, and no release row reads "unknown release". A kind outside the enumeration gives
  // an empty line.
  const Case cases[] = {
      {identity(DiscKind::none), 1, "No disc chosen yet."},
      {identity(DiscKind::none), 2, "Not chosen (optional)."},
      {identity(DiscKind::disc1, disc::kReleaseNorthAmerica), 1, "Disc 1, North American release: OK"},
      {identity(DiscKind::disc1, disc::kReleaseNorthAmerica), 2, "That is Disc 1. Please choose Disc 2 here."},
      {identity(DiscKind::disc2, disc::kReleaseGermany), 1, "That is Disc 2. Please choose Disc 1 here."},
      {identity(DiscKind::disc1), 1, "Disc 1, unknown release: OK"},
      {identity(DiscKind::unreadable_format, -1, "", ".pbp"), 2,
       "The game can't read .pbp images yet. Convert it to .cue / .bin first."},
      {identity(DiscKind::unusable), 2, "Not a CD image the game can read (use .cue / .bin, .iso or .img)."},
      {identity(DiscKind::not_game_disc), 1, "Not a Aruvell disc image."},
      {identity(DiscKind::not_game_disc, -1, "SXUS_101.01"), 1, "Not a Aruvell disc image (SXUS-10101)."},
      {identity(static_cast<DiscKind>(42)), 1, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(disc_status_text(c.id, c.slot), c.line);
}

// A recognised disc of a release whose address tables the build lacks (the European, French and German tables
// ship empty; the Japanese release has none) is not called playable, and the releases named as played are those
// whose images can be read; once a table is there the disc is OK.
TEST(DiscStatus, ARecognisedDiscWithoutAddressTablesIsNotCalledPlayable) {
  // Written out in full instead of being built from the release table, so a change in the wording
  // or in the set of playable releases shows up as a failure.
  const std::string na = "the North American (SXUS-10101 / SXUS-10102) release";
  const std::string na_and_eu =
      "the North American (SXUS-10101 / SXUS-10102) and European (SXES-20101 / SXES-20102) releases";
  const auto not_playable = [](const std::string& head, const std::string& adjective, const std::string& plays) {
    return head + ": recognised, but not playable. The " + adjective +
           " release's address tables are not included in this build, so Korvane can't play it yet. It plays " +
           plays + " today.";
  };
  struct Case {
    const char* name;
    // Whether the European release has an address table while this row is checked. It affects
    // other releases' lines as well, since those list what can be played.
    bool europe_table;
    DiscIdentity id;
    int slot;
    std::string line;
  };
  const Case cases[] = {
      {"German Disc 2", false, identity(DiscKind::disc2, disc::kReleaseGermany), 2,
       not_playable("Disc 2, German release", "German", na)},
      {"European Disc 1", false, identity(DiscKind::disc1, disc::kReleaseEurope), 1,
       not_playable("Disc 1, European release", "European", na)},
      {"French Disc 1", false, identity(DiscKind::disc1, disc::kReleaseFrance), 1,
       not_playable("Disc 1, French release", "French", na)},
      {"the wrong slot says so first", false, identity(DiscKind::disc1, disc::kReleaseFrance), 2,
       "That is Disc 1. Please choose Disc 2 here."},
      {"North American Disc 1", false, identity(DiscKind::disc1, disc::kReleaseNorthAmerica), 1,
       "Disc 1, North American release: OK"},
      {"Japanese, refused", false, identity(DiscKind::unsupported_release, disc::kReleaseJapan, "SXPM_301.01"), 1,
       "Aruvell, Japanese release (SXPM-30101): not supported yet. Korvane plays " + na + "."},
      {"an unknown release", false, identity(DiscKind::unknown_release, -1, "SXUS_999.01"), 1,
       "Aruvell, but a release Korvane doesn't know (SXUS-99901). It plays " + na + "."},
      {"European Disc 1 with its table", true, identity(DiscKind::disc1, disc::kReleaseEurope), 1,
       "Disc 1, European release: OK"},
      {"German Disc 2 beside a European table", true, identity(DiscKind::disc2, disc::kReleaseGermany), 2,
       not_playable("Disc 2, German release", "German", na_and_eu)},
  };
  // A single row is enough for a release to count as having its table. The span below refers to
  // this object, so it is declared outside the loop and outlives each pass.
  const disc::ImageMapping row{disc::kMappingBoot, -1, 0, 0x80010000u, 0x80010000u, 16, 16, 0, 0, 0, {}, {}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set on each pass, including those without a table, so no case depends on what the one before
    // it left behind. The empty span is spelled out because both branches need the same type.
    disc::region_set_mapping_table(disc::kReleaseEurope, c.europe_table ? std::span(&row, 1)
                                                                        : std::span<const disc::ImageMapping>());
    EXPECT_EQ(disc_status_text(c.id, c.slot), c.line);
  }
  // The mapping table outlives this test, so it is emptied again; otherwise later tests in the
  // same process would see European discs as playable. The checks above are EXPECT, which do not
  // return early, so a failed line still reaches this reset.
  disc::region_set_mapping_table(disc::kReleaseEurope, {});
}

TEST(DiscStatus, MismatchLineOnlyForTwoDiscsOfDifferentReleases) {
  const DiscIdentity na1 = identity(DiscKind::disc1, disc::kReleaseNorthAmerica);
  const DiscIdentity na2 = identity(DiscKind::disc2, disc::kReleaseNorthAmerica);
  const DiscIdentity fr2 = identity(DiscKind::disc2, disc::kReleaseFrance);
  const DiscIdentity eu1 = identity(DiscKind::disc1, disc::kReleaseEurope);
  // This identity has a release row, but its kind is neither disc1 nor disc2. The comparison with
  // it must therefore stay silent, although the releases differ.
  const DiscIdentity jp = identity(DiscKind::unsupported_release, disc::kReleaseJapan);
  EXPECT_EQ(disc2_mismatch_text(na1, na2), "");
  // Disc 1 is the first argument, but the sentence names the release of Disc 2 first; swapping the
  // arguments would swap the two names.
  EXPECT_EQ(disc2_mismatch_text(na1, fr2),
            "Disc 2 is the French release and Disc 1 the North American one. Both discs must be the same release.");
  // A Disc 1 image chosen in the Disc 2 field still takes part.
  EXPECT_EQ(disc2_mismatch_text(na1, eu1),
            "Disc 2 is the European release and Disc 1 the North American one. Both discs must be the same release.");
  EXPECT_EQ(disc2_mismatch_text(na1, jp), "");
  // Without a release row there is nothing to compare, so an unidentified release is not reported
  // as a mismatch.
  EXPECT_EQ(disc2_mismatch_text(na1, identity(DiscKind::disc2)), "");
}

TEST(DiscStatus, SerialForms) {
  EXPECT_EQ(disc_serial_text("SXUS_101.01"), "SXUS-10101");
  EXPECT_EQ(disc_serial_text("sxus_101.01"), "SXUS-10101");
  EXPECT_EQ(disc_serial_text(""), "");
  // Works character by character without checking the form: letters become upper case, "." is
  // dropped, "_" becomes "-", and anything else, here a tab, passes through. So "a.b_c" gives
  // "AB-C".
  EXPECT_EQ(disc_serial_text("a.b_c\t"), "AB-C\t");
}

}  // namespace
}  // namespace kv::settings
