// Tests of the tracker-map driver: a whole run over a fixture Disc 1, dots, the zip, stops and layout errors.
#include <gtest/gtest.h>

#include <cstdlib>

#include "runtime/base/text_convert.h"
#include "tests/support/python_check.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zlib_reference.h"
#include "tests/tools/tracker/tracker_fixtures.h"
#include "tools/tracker/tracker_layout.h"
#include "tools/tracker/tracker_output.h"
#include "tools/tracker/tracker_render.h"

namespace kv::tools {
namespace {

namespace fs = std::filesystem;

// Pixels are 0xAABBGGRR, so kDoorFill is red 255, green 210, blue 60. The layouts built below set
// nothing but the dot size in their style, so these are the colours drawn when a layout names
// none.
constexpr std::uint32_t kBackground = 0xFF221C1Cu;
constexpr std::uint32_t kLabel = 0xFFF0E8E8u;
constexpr std::uint32_t kDot = 0xFF3030FFu;
constexpr std::uint32_t kDoorFill = 0xFF3CD2FFu;
constexpr std::uint32_t kDoorOutline = 0xFF1A1414u;

// Points KV_TRACKER_LAYOUT at a layout file for one test.
class LayoutFile {
 public:
  // The layout is found through a process-wide variable, so only one of these may be alive at a
  // time. Declare it after the TempDir that holds its file: it is then destroyed first, and the
  // variable is gone before the folder is.
  LayoutFile(const fs::path& folder, const std::string& text) : path_(folder / "layout.json") {
    kv::test::write_file(path_, text);
    setenv("KV_TRACKER_LAYOUT", kv::runtime::path_to_utf8(path_).c_str(), 1);
  }
  ~LayoutFile() { unsetenv("KV_TRACKER_LAYOUT"); }
  // Copying is barred because the first copy destroyed would unset the variable while the other
  // still needs it.
  LayoutFile(const LayoutFile&) = delete;
  LayoutFile& operator=(const LayoutFile&) = delete;

 private:
  fs::path path_;
};

// The argument is spliced into a JSON array, so several maps are passed as objects joined by
// commas, as the layout error test does.
std::string area_entry(const std::string& maps) {
  return R"({"path": "images/maps/area.png", "kind": "area", "area": "Area", "width": 40, "height": 40, "maps": [)" +
         maps + "]}";
}
// Drawn at the background's own size, so background pixel (bx, by) lands at (4 + bx, 20 + by). The
// fixture's 8 x 8 sprite at (4, 4) therefore covers x 8-15 and y 24-31 of the area image.
const std::string kAreaMap =
    R"({"map": 5, "label": "AB", "x": 4, "y": 20, "w": 32, "h": 16, "bg_w": 32, "bg_h": 16, "label_y": 2})";
// The background starts at row 10, and the 26 rows of the image leave exactly the 16 it needs. The
// sprite lands at x 4-11, y 14-21, clear of the label box above and of the door box that starts at
// x 20.
const std::string kRoom = R"({"path": "images/rooms/5.png", "map": 5, "label": "5 R", "width": 32, "height": 26,
  "bg_y": 10, "font_scale": 1, "location_size": 12, "label_box": [0, 0, 32, 10],
  "doors": [{"letter": "A", "box": [20, 12, 10, 10], "x": 25, "y": 17}]})";
// One check with two positions, (30, 8) on the area image and (2, 24) on the room image. Both lie
// off the sprite, so the dot tests can tell a dot from what is under it.
const std::string kChecks = R"({"c1": {"image": "images/maps/area.png", "x": 30, "y": 8,
  "room": {"image": "images/rooms/5.png", "x": 2, "y": 24}}})";

std::string layout(const std::string& images, const std::string& rooms, const std::string& extra = "") {
  return R"({"format": 1, "style": {"dot": {"size": 6}}, "images": [)" + images + R"(], "rooms": [)" + rooms +
         R"(], "checks": )" + kChecks + extra + "}";
}

// Four entries in all: three images and one room. The legend is of a kind that is not drawn, so a
// full run counts four entries but writes three files.
std::string good_layout() {
  return layout(area_entry(kAreaMap) + ", " + WorldEntryJson(8) +
                    R"(, {"path": "images/maps/legend.png", "kind": "legend", "width": 4, "height": 4})",
                kRoom);
}

// Both fixtures must be added to the recipe before the disc is built from it. Field map 5 is the
// only one added here, which lets the error test ask for map 6 as a missing one. Callers keep the
// returned object alive while they use its archive.
std::unique_ptr<kv::test::BuiltDisc> fixture_disc() {
  auto fixture = kv::test::MakeGameDiscRecipe(0, 1);
  AddWorldFixture(fixture);
  AddFieldMapFixture(fixture, 5);
  return kv::test::OpenBuiltDisc(fixture);
}

// A function that returns a value cannot use ASSERT, so a failed decode is recorded and an empty
// picture returned. The checked at() in png_pixel then throws instead of reading outside the
// pixels.
kv::test::DecodedPng read_png(const fs::path& file) {
  const auto png = kv::test::decode_png(kv::test::read_file(file));
  EXPECT_TRUE(png.has_value()) << file;
  return png.value_or(kv::test::DecodedPng{});
}
std::uint32_t png_pixel(const kv::test::DecodedPng& png, int x, int y) {
  return png.pixels.at(static_cast<std::size_t>(y) * png.width + static_cast<std::size_t>(x));
}

int part_files(const fs::path& folder) {
  int count = 0;
  // The directory iterator throws on a folder that does not exist; a run that made no folder
  // simply has no part files.
  if (!fs::exists(folder)) return 0;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (e.path().extension() == ".part") ++count;
  }
  return count;
}

struct Captured {
  // A value that none of the expected results equals: 0 is a full run, 1 a run with errors and 2 a
  // stopped one.
  int result = -1;
  std::string out, err;
};

// Runs the driver with both output streams captured, so that a test can compare the exact text
// along with the result.
Captured run(const kv::disc::Archive& archive, const fs::path& folder, const TrackerRenderOptions& options) {
  Captured c;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  c.result = render_tracker_maps(archive, folder, options);
  c.err = testing::internal::GetCapturedStderr();
  c.out = testing::internal::GetCapturedStdout();
  return c;
}

TEST(TrackerRender, WritesImagesWithExpectedPixels) {
  kv::test::TempDir dir;
  LayoutFile file(dir.path(), good_layout());
  auto disc = fixture_disc();
  const fs::path out = dir.path() / "pack";
  std::vector<TrackerRenderProgress> reports;
  TrackerRenderOptions options;
  options.progress = [&](const TrackerRenderProgress& p) {
    // Reports are copied and checked after the run; returning true lets the run go on.
    reports.push_back(p);
    return true;
  };
  const Captured c = run(disc->archive, out, options);
  EXPECT_EQ(c.result, 0) << c.err;
  EXPECT_EQ(c.err, "");
  const std::string folder = out.string();
  EXPECT_EQ(c.out,
            "tracker maps: images/maps/area.png (40x40)\n"
            "tracker maps: images/maps/world_w.png (8x8)\n"
            "tracker maps: images/rooms/5.png (32x26)\n"
            "tracker maps: 3 image(s) written to " +
                folder + "\n");
  // An entry of an unknown kind is passed over without a file or an error, though it still counts
  // towards the total.
  EXPECT_FALSE(fs::exists(out / "images/maps/legend.png"));
  EXPECT_EQ(part_files(out), 0);
  // One report before each of the four entries, then a closing one with an empty stage. The done
  // value counts finished entries, so the fourth report, for the room, carries 3.
  ASSERT_EQ(reports.size(), 5u);
  EXPECT_EQ(reports[0].stage, "area");
  EXPECT_EQ(reports[0].label, "Area");
  EXPECT_EQ(reports[0].total, 4);
  EXPECT_EQ(reports[1].stage, "world");
  EXPECT_EQ(reports[1].label, "W");
  EXPECT_EQ(reports[2].stage, "area");  // the unknown kind is counted like an area
  EXPECT_EQ(reports[3].stage, "room");
  EXPECT_EQ(reports[3].done, 3);
  EXPECT_EQ(reports[3].label, "5 R");
  EXPECT_EQ(reports[4].done, 4);
  EXPECT_EQ(reports[4].stage, "");

  const auto area = read_png(out / "images/maps/area.png");
  // The map is placed at (4, 20) and its sprite at (4, 4), so (9, 25) is one pixel inside the
  // sprite's corner at (8, 24).
  EXPECT_EQ(png_pixel(area, 9, 25), kGreen);      // the sprite's texel
  EXPECT_EQ(png_pixel(area, 4, 20), kFieldFill);  // the map's own background colour
  // The map covers x 4-35 and y 20-35, so this corner shows the image's own background.
  EXPECT_EQ(png_pixel(area, 0, 39), kBackground);
  EXPECT_EQ(png_pixel(area, 4, 5), kLabel);        // 'A' column 0, row 1, at scale 2 from (4, 3)
  EXPECT_EQ(png_pixel(area, 30, 8), kBackground);  // no dots unless asked for
  const auto world = read_png(out / "images/maps/world_w.png");
  // At 8 x 8 pixels the entry shows 12288 / 8 = 1536 units per pixel, so the one block fills the
  // picture and opposite corners are both red.
  EXPECT_EQ(png_pixel(world, 0, 0), kRed);  // the quad's interior colour
  EXPECT_EQ(png_pixel(world, 7, 7), kRed);
  const auto room = read_png(out / "images/rooms/5.png");
  // The background starts at (0, 10), so the sprite's corner is at (4, 14) and this is one pixel
  // inside it.
  EXPECT_EQ(png_pixel(room, 5, 15), kGreen);
  EXPECT_EQ(png_pixel(room, 20, 12), kDoorOutline);  // the label box of door A
  EXPECT_EQ(png_pixel(room, 21, 13), kDoorFill);
  // In the label box [0, 0, 32, 10] at scale 1, the text starts 2 pixels in and (10 - 7) / 2 = 1
  // down, so (2, 1) is the glyph's top left pixel and (1, 1) is still plain box.
  EXPECT_EQ(png_pixel(room, 2, 1), kLabel);  // '5' column 0 has its top row set
  EXPECT_EQ(png_pixel(room, 1, 1), kBackground);
}

TEST(TrackerRender, DrawsDotsWhenAsked) {
  kv::test::TempDir dir;
  LayoutFile file(dir.path(), good_layout());
  auto disc = fixture_disc();
  TrackerRenderOptions options;
  options.dots = true;
  // Filters are substrings of the path: "area" picks images/maps/area.png and "rooms" picks
  // images/rooms/5.png. The world map matches neither and must not be written.
  options.only = {"area", "rooms"};
  const Captured c = run(disc->archive, dir.path() / "pack", options);
  EXPECT_EQ(c.result, 0) << c.err;
  EXPECT_FALSE(fs::exists(dir.path() / "pack/images/maps/world_w.png"));
  const auto area = read_png(dir.path() / "pack/images/maps/area.png");
  EXPECT_EQ(png_pixel(area, 30, 8), kDot);
  EXPECT_EQ(png_pixel(area, 33, 8), 0xFFFFFFFFu);  // outline ring of a size-6 dot (d = 3)
  const auto room = read_png(dir.path() / "pack/images/rooms/5.png");
  EXPECT_EQ(png_pixel(room, 25, 17), kDoorFill);  // door dot
  EXPECT_EQ(png_pixel(room, 2, 24), kDot);        // the check's room dot
}

TEST(TrackerRender, WritesTheUniversalTrackerZip) {
  kv::test::TempDir dir;
  LayoutFile file(dir.path(), good_layout());
  auto disc = fixture_disc();
  TrackerRenderOptions options;
  // The "zips" folder does not exist, so the run has to create it.
  options.ut_zip = dir.path() / "zips" / "pack_ut.zip";
  int zip_reports = 0;
  options.progress = [&](const TrackerRenderProgress& p) {
    if (p.stage == "zip") ++zip_reports;
    return true;
  };
  const Captured c = run(disc->archive, dir.path() / "pack", options);
  EXPECT_EQ(c.result, 0) << c.err;
  // The nine are five boards, one status picture and the three images this run wrote.
  EXPECT_EQ(zip_reports, 10);  // nine entries and the closing report
  EXPECT_NE(c.out.find("tracker maps: the Universal Tracker zip: " + options.ut_zip.string() + " (9 files, "),
            std::string::npos)
      << c.out;
  // The image not rendered is the legend. The size in megabytes stands between the two searched
  // parts and is left unchecked, so a change in the size of the PNG data does not break the test.
  EXPECT_NE(c.out.find(" MB, 1 of the layout's images not rendered yet)\n"), std::string::npos) << c.out;
  EXPECT_FALSE(fs::exists(options.ut_zip.string() + ".part"));
#ifdef _WIN32
  GTEST_SKIP() << "POSIX-only from here: reads the zip with python3, which the Windows test program cannot start";
#endif
  // The script asserts that names are in byte order, that entries are stored without compression,
  // that testzip finds no bad checksum and that each entry starts with the PNG signature. It
  // prints the names last, so a failed assertion shows up in both the exit code and the output.
  const std::string script = R"(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
names = z.namelist()
assert names == sorted(names, key=lambda n: n.encode()), names
assert all(i.compress_type == zipfile.ZIP_STORED for i in z.infolist())
assert z.testzip() is None
for n in names:
    data = z.read(n)
    assert data[:8] == b'\x89PNG\r\n\x1a\n', n
print(",".join(names))
)";
  const auto result = kv::test::run_python(script, options.ut_zip);
  EXPECT_EQ(result.exit_code, 0) << result.output;
  EXPECT_EQ(result.output,
            "images/boards/board_crafts.png,images/boards/board_drops.png,images/boards/board_killer_moves.png,"
            "images/boards/board_shops.png,images/boards/board_skills.png,images/maps/area.png,"
            "images/maps/world_w.png,images/rooms/5.png,images/status/you.png\n");
}

TEST(TrackerRender, StopRequestsReturnTwoAndLeaveNoPartFiles) {
  kv::test::TempDir dir;
  LayoutFile file(dir.path(), good_layout());
  auto disc = fixture_disc();
  const fs::path out = dir.path() / "pack";
  TrackerRenderOptions options;
  options.ut_zip = dir.path() / "ut.zip";
  int calls = 0;
  // The first report returns true and the area image is drawn; the second, before the world map,
  // returns false. Hence "1 of 4", and the image already written is kept.
  options.progress = [&](const TrackerRenderProgress&) { return ++calls < 2; };
  Captured c = run(disc->archive, out, options);
  EXPECT_EQ(c.result, 2);
  EXPECT_EQ(c.out,
            "tracker maps: images/maps/area.png (40x40)\n"
            "tracker maps: stopped after 1 of 4 image(s); 1 written to " +
                out.string() + "\n");
  // Searches the whole temporary folder, because the zip would be written beside the pack folder
  // and not in it.
  EXPECT_EQ(part_files(dir.path()), 0);
  EXPECT_FALSE(fs::exists(options.ut_zip));

  // A stop on the third zip entry abandons the zip.
  options.progress = [&](const TrackerRenderProgress& p) { return !(p.stage == "zip" && p.done == 2); };
  c = run(disc->archive, out, options);
  EXPECT_EQ(c.result, 2);
  EXPECT_NE(c.out.find("tracker maps: stopped while writing the Universal Tracker zip (no zip written)\n"),
            std::string::npos);
  EXPECT_EQ(c.out.find("image(s) written to"), std::string::npos);  // no summary after a stop
  EXPECT_EQ(part_files(dir.path()), 0);
  EXPECT_FALSE(fs::exists(options.ut_zip));
}

TEST(TrackerRender, LayoutErrorsCountAndReturnOne) {
  kv::test::TempDir dir;
  // The fixture disc holds field map 5 but not 6. The rectangle at (0, 0) is filled black in its
  // place.
  const std::string missing_map =
      R"({"map": 6, "label": "", "x": 0, "y": 0, "w": 4, "h": 4, "bg_w": 32, "bg_h": 16, "label_y": 0})";
  // Map 5 exists, but its background is 32 wide and not 33. Its rectangle at (36, 36) touches
  // neither of the other two, so each outcome can be read from its own pixels.
  const std::string wrong_size =
      R"({"map": 5, "label": "", "x": 36, "y": 36, "w": 4, "h": 4, "bg_w": 33, "bg_h": 16, "label_y": 0})";
  // Two entries are refused before any drawing: one for its width of 4097, the other for the ".."
  // in its path.
  const std::string images = area_entry(kAreaMap + ", " + missing_map + ", " + wrong_size) +
                             R"(, {"path": "images/maps/wide.png", "kind": "area", "width": 4097, "height": 4},
           {"path": "images/../up.png", "kind": "area", "width": 4, "height": 4})";
  // Room 7 starts its background at row 26 of 26, which leaves no rows for it, so the entry itself
  // is bad. Room 8 leaves 30 - 10 = 20 rows where the disc's background has 16, which shows only
  // once the map has been read.
  const std::string rooms =
      R"({"path": "images/rooms/7.png", "map": 5, "width": 32, "height": 26, "bg_y": 26},
         {"path": "images/rooms/8.png", "map": 5, "width": 32, "height": 30, "bg_y": 10})";
  LayoutFile file(dir.path(), layout(images, rooms));
  auto disc = fixture_disc();
  const fs::path out = dir.path() / "pack";
  int last_errors = -1;
  TrackerRenderOptions options;
  options.progress = [&](const TrackerRenderProgress& p) {
    // Overwritten by each report, so after the run it holds the count given by the closing one.
    last_errors = p.errors;
    return true;
  };
  const Captured c = run(disc->archive, out, options);
  EXPECT_EQ(c.result, 1);
  // Two maps of the area image, two image entries and two rooms.
  EXPECT_EQ(last_errors, 6);
  EXPECT_EQ(c.err,
            "tracker maps: images/maps/area.png: map 6: no container on this disc\n"
            "tracker maps: images/maps/area.png: the disc's background size differs from the layout's\n"
            "tracker maps: bad image entry images/maps/wide.png\n"
            "tracker maps: bad image entry images/../up.png\n"
            "tracker maps: bad room entry images/rooms/7.png\n"
            "tracker maps: images/rooms/8.png: the disc's background size differs from the layout's\n");
  // A bad map does not cost the area its image: the good map is still drawn and the file written.
  // A room whose background has the wrong size is not written at all.
  EXPECT_NE(c.out.find("tracker maps: 1 image(s) written to " + out.string() + ", with errors\n"), std::string::npos);
  const auto area = read_png(out / "images/maps/area.png");
  EXPECT_EQ(png_pixel(area, 1, 1), 0xFF000000u);    // the missing map's rectangle is black
  EXPECT_EQ(png_pixel(area, 37, 37), 0xFF000000u);  // so is the one of the wrong size
  EXPECT_EQ(png_pixel(area, 9, 25), kGreen);
  EXPECT_FALSE(fs::exists(out / "images/rooms/8.png"));
  EXPECT_FALSE(fs::exists(dir.path() / "up.png"));
}

TEST(TrackerRender, UnreadableLayoutDoesNothing) {
  const struct {
    const char* name;
    std::string text;
    const char* err;
  } cases[] = {
      {"format 2", R"({"format": 2, "images": []})", "tracker maps: the built-in layout is not readable ()\n"},
      {"not JSON", "{", "tracker maps: the built-in layout is not readable (line 1: "},
  };
  for (const auto& c : cases) {
    kv::test::TempDir dir;
    LayoutFile file(dir.path(), c.text);
    auto disc = fixture_disc();
    int calls = 0;
    TrackerRenderOptions options;
    options.ut_zip = dir.path() / "ut.zip";
    // Counts the calls and returns true each time, so the callback itself cannot be what ends the
    // run.
    options.progress = [&](const TrackerRenderProgress&) { return ++calls > 0; };
    const Captured r = run(disc->archive, dir.path() / "pack", options);
    EXPECT_EQ(r.result, 1) << c.name;
    // A search from the end limited to position 0 is a test of how the text starts. The parser's
    // message is compared only up to the line number; for format 2 the text is valid JSON, so the
    // brackets stay empty.
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << c.name << ": " << r.err;
    EXPECT_EQ(r.out, "") << c.name;
    // The layout is rejected before the first report and before any folder or zip is made.
    EXPECT_EQ(calls, 0) << c.name;
    EXPECT_FALSE(fs::exists(dir.path() / "pack")) << c.name;
    EXPECT_FALSE(fs::exists(options.ut_zip)) << c.name;
  }
}

TEST(TrackerRender, BuiltInDocumentsAreWellFormed) {
  kv::game::ap::Json layout_doc, boards_doc;
  std::string error;
  // ASSERT rather than EXPECT, since all the checks below read the parsed documents. The copy to
  // std::string gives the parser the type it takes.
  ASSERT_TRUE(kv::game::ap::Json::parse(std::string(builtin_tracker_layout()), layout_doc, &error)) << error;
  ASSERT_TRUE(kv::game::ap::Json::parse(std::string(builtin_tracker_boards()), boards_doc, &error)) << error;
  EXPECT_EQ(layout_doc.get("format").as_int(0), 1);
  EXPECT_EQ(layout_doc.get("pack_uid").as_string(), "av2_korvane");
  int worlds = 0, areas = 0;
  for (const char* key : {"images", "rooms"}) {
    const auto& list = layout_doc.get(key);
    ASSERT_GT(list.size(), 0u) << key;
    for (std::size_t i = 0; i < list.size(); ++i) {
      const auto& entry = list.at(i);
      // The renderer refuses an entry whose path breaks this rule, so a bad path in the built-in
      // layout would mean an error in every full run.
      EXPECT_TRUE(layout_output_path(".", entry.get("path").as_string()).has_value()) << entry.get("path").as_string();
      worlds += entry.get("kind").as_string() == "world";
      areas += entry.get("kind").as_string() == "area";
    }
  }
  EXPECT_EQ(worlds, 1);
  EXPECT_GE(areas, 2);
  for (const auto& [name, check] : layout_doc.get("checks").members()) {
    bool names_an_image = false;
    for (std::size_t i = 0; i < layout_doc.get("images").size(); ++i) {
      // The search covers the "images" list and not "rooms": a check's own image has to be one of
      // the maps, or its dot would have no picture to go on.
      names_an_image |= layout_doc.get("images").at(i).get("path").as_string() == check.get("image").as_string();
    }
    EXPECT_TRUE(names_an_image) << name;
  }
  // The same number as the board pictures that the zip test expects.
  EXPECT_EQ(boards_doc.get("boards").size(), 5u);
}

}  // namespace
}  // namespace kv::tools
