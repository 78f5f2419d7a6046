// Tests of the tracker output files: the layout path rule, the image writer and the default locations.
#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"
#include "tests/support/zlib_reference.h"
#include "tools/tracker/tracker_output.h"

namespace kv::tools {
namespace {

namespace fs = std::filesystem;

// Six pixels of one colour, 3 wide and 2 high; this size is what the "(3x2)" in the expected
// output lines stands for.
Background small_canvas(std::uint32_t colour) { return {3, 2, std::vector<std::uint32_t>(6, colour)}; }

std::vector<std::uint8_t> read_bytes(const fs::path& p) { return kv::test::read_file(p); }

TEST(TrackerOutput, LayoutPathRule) {
  const fs::path folder = "out";
  for (const char* ok : {"images/rooms/9.png", "./x.png", "a.b.png"}) {
    const auto p = layout_output_path(folder, ok);
    ASSERT_TRUE(p.has_value()) << ok;
    EXPECT_EQ(*p, folder / ok) << ok;
  }
  // The extension is matched with its case, so "a.PNG" fails. Two dots in a row are refused even
  // inside a name ("a..b.png"), while the single dots of "a.b.png" pass.
  for (const char* bad : {"", ".png", "a.PNG", "/a.png", "C:a.png", "c:/a.png", "a\\b.png", "maps/../a.png", "a..b.png",
                          "../a.png", "x.png.txt"}) {
    EXPECT_FALSE(layout_output_path(folder, bad).has_value()) << bad;
  }
  // The explicit length of 7 keeps the zero byte inside the view. A plain literal would end after
  // "a" and be refused merely for lacking ".png", which would not test the zero byte.
  EXPECT_FALSE(layout_output_path(folder, std::string_view("a\0b.png", 7)).has_value());
}

TEST(TrackerOutput, WritesCreatesFoldersAndReplaces) {
  kv::test::TempDir dir;
  const fs::path file = dir.path() / "pack" / "images" / "rooms" / "9.png";
  TrackerRunState run;
  testing::internal::CaptureStdout();
  // None of the folders under the temporary one exist yet, so this first call has to create them.
  // The second call finds the file in place and must replace it.
  write_tracker_image(run, "images/rooms/9.png", file, small_canvas(0xFF0000FFu));
  write_tracker_image(run, "images/rooms/9.png", file, small_canvas(0xFF00FF00u));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "tracker maps: images/rooms/9.png (3x2)\ntracker maps: images/rooms/9.png (3x2)\n");
  EXPECT_EQ(run.written, 2);
  EXPECT_EQ(run.errors, 0);
  EXPECT_FALSE(fs::exists(file.string() + ".part"));
  const auto png = kv::test::decode_png(read_bytes(file));
  ASSERT_TRUE(png.has_value());
  // Colour type 2 in a PNG is RGB without an alpha channel; the decoder still yields pixels with
  // alpha 0xFF, as the next check relies on.
  EXPECT_EQ(png->colour_type, 2);
  EXPECT_EQ(png->pixels[0], 0xFF00FF00u);  // the second image replaced the first
}

TEST(TrackerOutput, FailuresLeaveOldFileAndNoPart) {
  kv::test::TempDir dir;
  // The target name is a non-empty folder: the rename fails and the folder stays.
  const fs::path folder_target = dir.path() / "taken.png";
  fs::create_directories(folder_target / "inside");
  // A parent that is a file: the folders cannot be made.
  kv::test::write_file(dir.path() / "blocker", "x");
  TrackerRunState run;
  testing::internal::CaptureStderr();
  write_tracker_image(run, "taken.png", folder_target, small_canvas(0xFF000000u));
  // Uses the same run state as the call before it, so the count of 2 also shows that one failure
  // does not keep the next image from being tried.
  write_tracker_image(run, "blocker/a.png", dir.path() / "blocker" / "a.png", small_canvas(0xFF000000u));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(run.errors, 2);
  EXPECT_EQ(run.written, 0);
  EXPECT_TRUE(fs::is_directory(folder_target / "inside"));
  EXPECT_FALSE(fs::exists(dir.path() / "taken.png.part"));
  // Only the start of each message is compared, because the rest is the reason for the failure and
  // its wording may differ between systems.
  EXPECT_NE(err.find("tracker maps: taken.png: "), std::string::npos);
  EXPECT_NE(err.find("tracker maps: blocker/a.png: "), std::string::npos);
}

TEST(TrackerOutput, FindPackDirPrefersExistingPacks) {
  kv::test::TempDir dir;
  const fs::path home = dir.path() / "home";
  const fs::path docs = dir.path() / "docs";
  const fs::path home_pack = home / "PopTracker" / "user-override" / "av2_korvane";
  const fs::path docs_pack = docs / "PopTracker" / "user-override" / "av2_korvane";
  // The folders are made step by step below, so each check depends on what the earlier lines left
  // on disk. The order that results is: an existing home pack, an existing documents pack, a home
  // PopTracker folder, then documents.
  EXPECT_EQ(find_tracker_pack_dir(home, docs), docs_pack);  // nothing exists: documents
  // An empty path stands for a location that is not known; with both empty the result is a
  // relative path.
  EXPECT_EQ(find_tracker_pack_dir(home, {}), home_pack);
  EXPECT_EQ(find_tracker_pack_dir({}, {}), fs::path("user-override") / "av2_korvane");
  fs::create_directories(home / "PopTracker");
  EXPECT_EQ(find_tracker_pack_dir(home, docs), home_pack);  // home PopTracker folder, no pack anywhere
  fs::create_directories(docs_pack);
  EXPECT_EQ(find_tracker_pack_dir(home, docs), docs_pack);  // an existing documents pack wins
  fs::create_directories(home_pack);
  EXPECT_EQ(find_tracker_pack_dir(home, docs), home_pack);
}

TEST(TrackerOutput, DefaultZipBesideThePackFolder) {
  kv::test::TempDir dir;
  const fs::path pack = dir.path() / "PopTracker" / "user-override" / "av2_korvane";
  const fs::path want = (dir.path() / "PopTracker" / "user-override" / "av2_korvane_ut.zip").lexically_normal();
  EXPECT_EQ(default_ut_zip_path(pack), want);
  // With a trailing slash, the parent path in std::filesystem is the pack folder itself. The zip
  // must still land beside that folder and not inside it.
  EXPECT_EQ(default_ut_zip_path(pack.string() + "/"), want);
#ifdef _WIN32
  // A root without a drive is the current drive's root.
  EXPECT_EQ(default_ut_zip_path("/"), fs::absolute("/") / "av2_korvane_ut.zip");
#else
  // The root has no name of its own, yet the zip name is the same, so that name does not come from
  // the folder's.
  EXPECT_EQ(default_ut_zip_path("/"), fs::path("/av2_korvane_ut.zip"));
#endif
}

}  // namespace
}  // namespace kv::tools
