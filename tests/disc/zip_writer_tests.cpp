// Tests of the zip writer: exact layout, name rules, limits, the part file and its rename, and Python's reading.
#include "disc/zip_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/base/bytes.h"
#include "tests/support/python_check.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zlib_reference.h"

namespace kv::disc {
namespace {

using runtime::as_bytes;
using runtime::load_u16le;
using runtime::load_u32le;

// Appends to the full file name, giving "a.zip.part"; replace_extension would drop the ".zip" and
// look for the wrong file.
std::filesystem::path part_of(const std::filesystem::path& p) {
  auto q = p;
  q += ".part";
  return q;
}

TEST(ZipWriter, EmptyArchiveIsTheEndRecordAlone) {
  test::TempDir dir;
  ZipWriter w;
  ASSERT_TRUE(w.open(dir / "e.zip"));
  ASSERT_TRUE(w.finish());
  // The signature is followed by 18 zero bytes: no disks, no entries, no directory and no comment.
  const std::vector<std::uint8_t> expected = {'P', 'K', 5, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(test::read_file(dir / "e.zip"), expected);
  EXPECT_FALSE(std::filesystem::exists(part_of(dir / "e.zip")));
}

TEST(ZipWriter, OneEntryLayout) {
  test::TempDir dir;
  ZipWriter w;
  ASSERT_TRUE(w.open(dir / "a.zip"));
  ASSERT_TRUE(w.add("a.txt", as_bytes("abc")));
  ASSERT_TRUE(w.finish());
  const auto f = test::read_file(dir / "a.zip");
  // The local header, name and data take 30 + 5 + 3 = 38 bytes, the directory 46 + 5 = 51 and the
  // end record 22. The offsets 38 and 89 used below are the starts of the last two.
  ASSERT_EQ(f.size(), 111u);
  EXPECT_EQ(*load_u32le(f, 0), 0x04034B50u);
  EXPECT_EQ(*load_u16le(f, 4), 20);
  EXPECT_EQ(*load_u16le(f, 6), 0);      // flags
  // A DOS date holds the year since 1980, month and day as year << 9 | month << 5 | day, so 0x21
  // is 0, 1 and 1. Using the current date would fail here.
  EXPECT_EQ(*load_u16le(f, 12), 0x21);  // 1980-01-01
  EXPECT_EQ(*load_u32le(f, 14), 0x352441C2u);
  // The compressed and plain sizes are equal because the data is stored as it is.
  EXPECT_EQ(*load_u32le(f, 18), 3u);
  EXPECT_EQ(*load_u32le(f, 22), 3u);
  EXPECT_EQ(std::string(f.begin() + 30, f.begin() + 38), "a.txtabc");
  EXPECT_EQ(*load_u32le(f, 38), 0x02014B50u);
  EXPECT_EQ(*load_u16le(f, 38 + 8), 0);
  EXPECT_EQ(*load_u32le(f, 38 + 16), 0x352441C2u);
  EXPECT_EQ(*load_u32le(f, 38 + 42), 0u);  // local header offset
  EXPECT_EQ(*load_u32le(f, 89), 0x06054B50u);
  // The count on this disk and the total count must match, or ZipReader takes the archive for a
  // multi-part one.
  EXPECT_EQ(*load_u16le(f, 89 + 8), 1);
  EXPECT_EQ(*load_u16le(f, 89 + 10), 1);
  EXPECT_EQ(*load_u32le(f, 89 + 12), 51u);  // directory size
  EXPECT_EQ(*load_u32le(f, 89 + 16), 38u);  // directory offset
}

TEST(ZipWriter, Utf8FlagAndEmptyData) {
  test::TempDir dir;
  ZipWriter w;
  ASSERT_TRUE(w.open(dir / "u.zip"));
  ASSERT_TRUE(w.add("plain", {}));
  ASSERT_TRUE(w.add("caf\xC3\xA9", as_bytes("x")));
  ASSERT_TRUE(w.finish());
  const auto f = test::read_file(dir / "u.zip");
  // Empty data: sizes and CRC 0, the next local header right after the name.
  EXPECT_EQ(*load_u32le(f, 14), 0u);
  EXPECT_EQ(*load_u32le(f, 18), 0u);
  EXPECT_EQ(*load_u16le(f, 6), 0);
  const std::size_t second = 30 + 5;
  EXPECT_EQ(*load_u32le(f, second), 0x04034B50u);
  // Bit 11 says that the name is UTF-8. It is set only for the entry whose name has bytes outside
  // ASCII, and the directory must repeat it.
  EXPECT_EQ(*load_u16le(f, second + 6), 0x0800);
  // The directory offset sits 16 bytes into the 22-byte end record, which is 6 bytes from the end
  // of the file when there is no comment.
  const std::size_t dir_at = *load_u32le(f, f.size() - 6);
  EXPECT_EQ(*load_u16le(f, dir_at + 8), 0);
  // Steps over the first directory header, 46 bytes plus the 5 of "plain", to the flags of the
  // second.
  EXPECT_EQ(*load_u16le(f, dir_at + 46 + 5 + 8), 0x0800);
}

// One bad name gives up the whole archive: the part file goes at once, and later add and finish
// calls report that nothing is open. The last name is one byte too long for the 16-bit name
// length.
TEST(ZipWriter, RefusedNamesAbandonTheArchive) {
  const std::string bad[] = {
      "", "/a", "a/", "a//b", "./a", "a/../b", "C:a", "a\\b", "a\tb", "a\nb", std::string(65536, 'n')};
  for (const auto& name : bad) {
    test::TempDir dir;
    ZipWriter w;
    ASSERT_TRUE(w.open(dir / "x.zip"));
    // A good entry goes in first, so the refusal has to discard real content.
    ASSERT_TRUE(w.add("first", as_bytes("1")));
    std::string error;
    EXPECT_FALSE(w.add(name, as_bytes("2"), &error));
    EXPECT_EQ(error, "bad entry name '" + name + "'");
    EXPECT_FALSE(std::filesystem::exists(part_of(dir / "x.zip")));
    EXPECT_FALSE(w.add("later", as_bytes("3"), &error));
    EXPECT_EQ(error, "the archive is not open");
    EXPECT_FALSE(w.finish(&error));
    EXPECT_EQ(error, "the archive is not open");
    EXPECT_FALSE(std::filesystem::exists(dir / "x.zip"));
  }
}

TEST(ZipWriter, AcceptsLongestNameAndUnusualButSafeNames) {
  test::TempDir dir;
  ZipWriter w;
  ASSERT_TRUE(w.open(dir / "n.zip"));
  // "a..b" is accepted because only a whole ".." path component is refused, not two dots inside a
  // name. 65535 bytes is the most the name length field can hold.
  for (const std::string& name : std::vector<std::string>{"a/b/c.png", "a..b", ".hidden", std::string(65535, 'n')}) {
    EXPECT_TRUE(w.add(name, as_bytes("d"))) << name.substr(0, 20);
  }
  EXPECT_TRUE(w.finish());
}

TEST(ZipWriter, AtMost65535Entries) {
  test::TempDir dir;
  ZipWriter w;
  ASSERT_TRUE(w.open(dir / "many.zip"));
  // The end record counts entries in 16 bits, so 65535 is the highest number it can state. The add
  // after that fails and removes the part file.
  for (int i = 0; i < 65535; ++i) ASSERT_TRUE(w.add("e" + std::to_string(i), {})) << i;
  std::string error;
  EXPECT_FALSE(w.add("one-more", {}, &error));
  EXPECT_EQ(error, "too many entries for a .zip without zip64");
  EXPECT_FALSE(std::filesystem::exists(part_of(dir / "many.zip")));
}

TEST(ZipWriter, OldArchiveSurvivesUntilASuccessfulFinish) {
  test::TempDir dir;
  const auto path = dir / "out.zip";
  test::write_file(path, "old archive");
  {
    ZipWriter w;
    ASSERT_TRUE(w.open(path));
    ASSERT_TRUE(w.add("a", as_bytes("new")));
    EXPECT_TRUE(std::filesystem::exists(part_of(path)));
    // After abort the same writer can be opened again on the same path, as happens a few lines
    // down.
    w.abort();
    EXPECT_FALSE(std::filesystem::exists(part_of(path)));
    EXPECT_EQ(test::read_text_file(path), "old archive");
    ASSERT_TRUE(w.open(path));
    // The archive is left open on purpose, so that the destructor has to remove the part file.
    ASSERT_TRUE(w.add("a", as_bytes("new")));
  }  // destroyed without finishing
  EXPECT_FALSE(std::filesystem::exists(part_of(path)));
  EXPECT_EQ(test::read_text_file(path), "old archive");

  ZipWriter w;
  ASSERT_TRUE(w.open(path));
  ASSERT_TRUE(w.add("a", as_bytes("new")));
  ASSERT_TRUE(w.finish());
  // Local header, name, data, directory header, name and end record add up to 103 bytes, so the
  // new archive has replaced the old text.
  EXPECT_EQ(test::read_file(path).size(), 30u + 1 + 3 + 46 + 1 + 22);
  std::string error;
  // The first finish closed the writer, so a second call fails and must leave the finished file
  // alone.
  EXPECT_FALSE(w.finish(&error));
  EXPECT_EQ(error, "the archive is not open");
  EXPECT_EQ(test::read_file(path).size(), 103u);
}

TEST(ZipWriter, FailedRenameKeepsWhatIsAtTheFinalPath) {
  test::TempDir dir;
  // A folder that is not empty cannot be replaced by a file: the move fails and nothing is removed.
  const auto path = dir / "busy.zip";
  // Writing a file below path makes path itself a folder with something in it.
  test::write_file(path / "keep.txt", "kept");
  ZipWriter w;
  ASSERT_TRUE(w.open(path));
  ASSERT_TRUE(w.add("a", as_bytes("1")));
  std::string error;
  EXPECT_FALSE(w.finish(&error));
  // Only the part before the system's reason is compared; the next check just makes sure that some
  // reason follows.
  const std::string prefix = "could not rename " + part_of(path).string() + " to " + path.string() + ": ";
  EXPECT_EQ(error.substr(0, prefix.size()), prefix);
  EXPECT_GT(error.size(), prefix.size());
  EXPECT_EQ(test::read_text_file(path / "keep.txt"), "kept");
  // The part file is removed even though the move failed, so the new archive is lost and has to be
  // written again.
  EXPECT_FALSE(std::filesystem::exists(part_of(path)));
}

TEST(ZipWriter, OpeningAgainAbandonsThePreviousArchive) {
  test::TempDir dir;
  ZipWriter w;
  ASSERT_TRUE(w.open(dir / "first.zip"));
  ASSERT_TRUE(w.add("a", as_bytes("1")));
  // Opening while another archive is in progress drops that one unfinished; first.zip never
  // appears.
  ASSERT_TRUE(w.open(dir / "second.zip"));
  EXPECT_FALSE(std::filesystem::exists(part_of(dir / "first.zip")));
  ASSERT_TRUE(w.finish());
  EXPECT_TRUE(std::filesystem::exists(dir / "second.zip"));
  EXPECT_FALSE(std::filesystem::exists(dir / "first.zip"));

  std::string error;
  // The writer does not create missing folders. A failed open leaves it closed, so the add below
  // is refused as well.
  EXPECT_FALSE(w.open(dir / "no-such-folder" / "x.zip", &error));
  EXPECT_EQ(error, "could not create " + (dir / "no-such-folder" / "x.zip.part").string());
  EXPECT_FALSE(w.add("a", {}, &error));
  EXPECT_EQ(error, "the archive is not open");
}

TEST(ZipWriter, PythonZipfileReadsTheArchive) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX-only: runs python3, which the Windows test program cannot start";
#endif
  test::TempDir dir;
  const auto path = dir / "py.zip";
  std::vector<std::uint8_t> big(100000);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7 + (i >> 9));
  ZipWriter w;
  ASSERT_TRUE(w.open(path));
  ASSERT_TRUE(w.add("maps/world.png", big));
  ASSERT_TRUE(w.add("empty", {}));
  // Python decodes a name as UTF-8 only if the entry's flag says so; without it, both non-ASCII
  // characters would come out wrong.
  ASSERT_TRUE(w.add("caf\xC3\xA9/\xE2\x82\xAC.txt", as_bytes("euro")));
  ASSERT_TRUE(w.finish());
  // The script sets its output to UTF-8 so that the printed names don't depend on the machine's
  // locale. testzip returns None when every checksum matches.
  const auto r = test::run_python(
      "import sys, zipfile, zlib\n"
      "sys.stdout.reconfigure(encoding='utf-8')\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "assert z.testzip() is None\n"
      "for i in z.infolist():\n"
      "    d = z.read(i)\n"
      "    print(i.filename, i.compress_type, len(d), format(zlib.crc32(d), '08x'))\n",
      path);
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const std::string expected = "maps/world.png 0 100000 " +
                               [&] {
                                 // Eight hex digits and the terminating zero. The checksum comes
                                 // from zlib, not from the writer under test, and is padded just
                                 // as Python's '08x' does.
                                 char hex[9];
                                 std::snprintf(hex, sizeof hex, "%08x", test::zlib_crc32(big));
                                 return std::string(hex);
                               }() +
                               "\nempty 0 0 00000000\ncaf\xC3\xA9/\xE2\x82\xAC.txt 0 4 " + "bf82152b\n";
  EXPECT_EQ(r.output, expected);
}

TEST(ZipPngFile, WritesADecodablePngOrSaysWhy) {
  test::TempDir dir;
  // Four different values in a 2 by 2 image, so swapped rows, columns or outer colour channels
  // would change the decoded result.
  const std::vector<std::uint32_t> pixels = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFFFFFFFFu};
  ASSERT_TRUE(write_png_file(dir / "map.png.part", pixels, 2, 2));
  const auto png = test::decode_png(test::read_file(dir / "map.png.part"));
  ASSERT_TRUE(png.has_value());
  EXPECT_EQ(png->pixels, pixels);
  std::string error;
  // The parent folder doesn't exist, so the write fails, and the error names the path it was
  // given.
  EXPECT_FALSE(write_png_file(dir / "none" / "map.png", pixels, 2, 2, &error));
  EXPECT_EQ(error, "could not write " + (dir / "none" / "map.png").string());
}

}  // namespace
}  // namespace kv::disc
