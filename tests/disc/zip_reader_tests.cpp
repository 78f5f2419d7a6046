// Tests of the zip reader: archives from the writer and from Python, and damaged, truncated, encrypted, zip64 and
// hostile archives in both the path and the memory mode.
#include "disc/zip_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "disc/safe_path.h"
#include "disc/zip_writer.h"
#include "runtime/base/bytes.h"
#include "tests/support/byte_writer.h"
#include "tests/support/python_check.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"
#include "tests/support/zlib_reference.h"

namespace kv::disc {
namespace {

using test::BuildZip;
using test::StoredEntry;
using test::ZipBuildEnd;
using test::ZipBuildEntry;

using test::bytes::bytes_of;

// Opens the same bytes from a file and from memory; both modes must agree on the outcome.
struct Opened {
  // Declared first, so it is destroyed after both readers; from_file goes back to the archive in
  // this folder when an entry is read.
  test::TempDir dir;
  ZipReader from_file;
  ZipReader from_memory;
  bool file_ok = false;
  bool memory_ok = false;
  std::string file_error;
  std::string memory_error;
};

std::unique_ptr<Opened> open_both(const std::vector<std::uint8_t>& archive) {
  auto o = std::make_unique<Opened>();
  test::write_file(o->dir / "a.zip", archive);
  o->file_ok = o->from_file.open_file(o->dir / "a.zip", &o->file_error);
  std::vector<std::uint8_t> copy = archive;
  o->memory_ok = o->from_memory.open_memory(copy, &o->memory_error);
  // The reader takes the bytes out of the caller's vector. The damaged archives come through here
  // too, so this must hold for a refused archive as well.
  EXPECT_TRUE(copy.empty());
  return o;
}

// Folds a read into one string, "ok" or the error text, so that tables of expected outcomes can
// compare it directly. The default limit is 1 MiB.
std::string read_error(const ZipReader& r, const ZipEntry& e, std::uint64_t max = 1 << 20) {
  std::vector<std::uint8_t> out;
  std::string error;
  if (zip_read_entry(r, e, out, &error, max)) return "ok";
  // A failure partway through, such as output outgrowing its declared size, must not leave partial
  // data behind.
  EXPECT_TRUE(out.empty());
  return error;
}

// Sets only the name, method 8 (deflate) and the data, which is a raw deflate stream because zip
// entries carry no zlib header. A test can then falsify a single field, such as the size, on the
// result.
ZipBuildEntry deflated(std::string name, const std::vector<std::uint8_t>& plain) {
  ZipBuildEntry e;
  e.name = std::move(name);
  e.method = 8;
  e.plain = plain;
  e.data = test::zlib_deflate_raw(plain, 6);
  return e;
}

TEST(ZipReader, ReadsWhatTheWriterWrote) {
  test::TempDir dir;
  std::vector<std::uint8_t> big(70000);
  // Mixing in the second byte of the index keeps neighbouring 256-byte blocks different: byte 0 is
  // 0 but byte 256 is 1. A block copied to the wrong place would therefore show up in the
  // comparison.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i ^ (i >> 8));
  ZipWriter w;
  ASSERT_TRUE(w.open(dir / "w.zip"));
  ASSERT_TRUE(w.add("seed.apav2", runtime::as_bytes("{\"format\":\"apav2\"}")));
  ASSERT_TRUE(w.add("maps/big.bin", big));
  ASSERT_TRUE(w.add("empty", {}));
  ASSERT_TRUE(w.finish());
  // open_both writes its own copy of these bytes, which is why the path checked at the end lies in
  // o->dir and not in dir.
  auto o = open_both(test::read_file(dir / "w.zip"));
  for (const ZipReader* r : {&o->from_file, &o->from_memory}) {
    ASSERT_EQ(r->entries().size(), 3u);
    std::vector<std::uint8_t> out;
    std::string error;
    ASSERT_TRUE(zip_read_entry(*r, r->entries()[0], out, &error, 64 << 20)) << error;
    EXPECT_EQ(out, bytes_of("{\"format\":\"apav2\"}"));
    ASSERT_TRUE(zip_read_entry(*r, r->entries()[1], out, &error, 64 << 20)) << error;
    EXPECT_EQ(out, big);
    // A limit of 0 still admits an empty entry. The buffer holds the big entry's bytes at this
    // point, so the read must also clear what was there before.
    ASSERT_TRUE(zip_read_entry(*r, r->entries()[2], out, &error, 0)) << error;
    EXPECT_TRUE(out.empty());
  }
  EXPECT_EQ(o->from_file.path(), o->dir / "a.zip");
  EXPECT_TRUE(o->from_memory.path().empty());
}

TEST(ZipReader, ReadsPythonDeflatedArchives) {
#ifdef _WIN32
  // GTEST_SKIP returns from the test, so nothing below it runs on Windows.
  GTEST_SKIP() << "POSIX-only: runs python3, which the Windows test program cannot start";
#endif
  test::TempDir dir;
  const auto path = dir / "py.zip";
  // The script's 14-byte archive comment moves the end record to 36 bytes before the end of the
  // file, so the reader has to search backwards for it instead of looking only at the last 22
  // bytes.
  const auto r = test::run_python(
      "import sys, zipfile\n"
      "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
      "    z.writestr('text.txt', 'hello korvane ' * 500, compress_type=zipfile.ZIP_DEFLATED)\n"
      "    z.writestr('raw.bin', bytes(range(256)) * 3, compress_type=zipfile.ZIP_STORED)\n"
      "    z.writestr('dir/', '')\n"
      "    z.comment = b'made by python'\n",
      path);
  ASSERT_EQ(r.exit_code, 0) << r.output;
  ZipReader reader;
  std::string error;
  ASSERT_TRUE(reader.open_file(path, &error)) << error;
  ASSERT_EQ(reader.entries().size(), 3u);
  const ZipEntry& text = reader.entries()[0];
  // Confirms that the read below really goes through inflation and not through the stored path.
  EXPECT_EQ(text.method, 8u);
  std::vector<std::uint8_t> out;
  ASSERT_TRUE(zip_read_entry(reader, text, out, &error, 1 << 20)) << error;
  std::string expected;
  for (int i = 0; i < 500; ++i) expected += "hello korvane ";
  EXPECT_EQ(out, bytes_of(expected));
  ASSERT_TRUE(zip_read_entry(reader, reader.entries()[1], out, &error, 1 << 20)) << error;
  EXPECT_EQ(out.size(), 768u);
  EXPECT_TRUE(reader.entries()[2].is_dir);
}

TEST(ZipReader, RefusesDamagedArchivesAtOpen) {
  const std::vector<ZipBuildEntry> one = {StoredEntry("a.txt", "abc")};
  struct Case {
    std::string name;
    std::vector<std::uint8_t> archive;
    std::string error;
  };
  std::vector<Case> cases;
  // An end record takes 22 bytes, so 21 can't hold one. The next case is long enough but contains
  // no signature.
  cases.push_back({"21 bytes", std::vector<std::uint8_t>(21, 0), "it is not a .zip archive"});
  cases.push_back({"no end record", std::vector<std::uint8_t>(500, 'z'), "it is not a .zip archive"});
  ZipBuildEnd e;
  e.disk = 1;
  cases.push_back({"disk number", BuildZip(one, e), "multi-part archives aren't supported"});
  e = {};
  e.directory_disk = 2;
  cases.push_back({"directory disk", BuildZip(one, e), "multi-part archives aren't supported"});
  e = {};
  // The total stays at 1, and a per-disk count that differs from it is taken as a sign of a split
  // archive.
  e.entries_on_disk = 2;
  cases.push_back({"counts differ", BuildZip(one, e), "multi-part archives aren't supported"});
  e = {};
  // All bits set in a 16-bit or 32-bit field is the zip marker for "the real value is in the zip64
  // record".
  e.entries_on_disk = 0xFFFF;
  e.entries_total = 0xFFFF;
  cases.push_back({"zip64 count", BuildZip(one, e), "zip64 archives aren't supported"});
  e = {};
  e.directory_offset = 0xFFFFFFFF;
  cases.push_back({"zip64 offset", BuildZip(one, e), "zip64 archives aren't supported"});
  // Each pass puts the marker in just one of the three directory fields, so every field has to be
  // checked on its own.
  for (int field = 0; field < 3; ++field) {
    ZipBuildEntry big = StoredEntry("a.txt", "abc");
    if (field == 0) big.size = 0xFFFFFFFF;
    if (field == 1) big.compressed_size = 0xFFFFFFFF;
    if (field == 2) big.header_offset = 0xFFFFFFFF;
    cases.push_back({"zip64 entry field " + std::to_string(field), BuildZip({big}), "zip64 archives aren't supported"});
  }
  e = {};
  e.directory_size = 52;  // one byte more than there is: it overlaps the end record
  cases.push_back({"directory passes end", BuildZip(one, e), "the archive is damaged"});
  e = {};
  // Both counts agree, which gets past the multi-part check, but the directory has room for one
  // header only: 46 bytes plus the 5-byte name.
  e.entries_on_disk = 2;
  e.entries_total = 2;
  cases.push_back({"count beyond headers", BuildZip(one, e), "the archive is damaged"});
  e = {};
  // The range from 1 to 47 lies inside the archive and is exactly one fixed header long, so only
  // the signature check can refuse it.
  e.directory_offset = 1;
  e.directory_size = 46;
  cases.push_back({"wrong signature", BuildZip(one, e), "the archive is damaged"});
  e = {};
  e.directory_size = 48;  // the name "a.txt" runs past it
  cases.push_back({"name past directory", BuildZip(one, e), "the archive is damaged"});
  // Bit 0 of the flags marks encryption. The first entry is readable, yet one encrypted entry is
  // enough to refuse the whole archive.
  ZipBuildEntry locked = StoredEntry("b.txt", "x");
  locked.flags = 1;
  cases.push_back(
      {"encrypted", BuildZip({StoredEntry("a.txt", "abc"), locked}), "encrypted archives aren't supported"});
  // The comment length is a 16-bit field, so 65535 bytes is the longest comment. This tail is one
  // byte longer, which puts the real end record just out of reach of the search.
  auto tail = BuildZip(one);
  tail.insert(tail.end(), 65536, 'c');  // a trailing tail longer than any comment
  cases.push_back({"tail too long", tail, "it is not a .zip archive"});
  e = {};
  // A comment holding an end-record signature: that later record is the one taken, and its disk number decides.
  e.comment = {'P', 'K', 5, 6, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // The 22 comment bytes form a complete end record whose disk field reads 1. If the search
  // settled on the real record, the archive would open.
  cases.push_back({"signature in comment", BuildZip(one, e), "multi-part archives aren't supported"});

  for (const Case& c : cases) {
    auto o = open_both(c.archive);
    EXPECT_FALSE(o->file_ok) << c.name;
    EXPECT_EQ(o->file_error, c.error) << c.name;
    EXPECT_FALSE(o->memory_ok) << c.name;
    EXPECT_EQ(o->memory_error, c.error) << c.name;
    // Entries parsed before the fault was found must not stay listed, for example "a.txt" in the
    // encrypted case.
    EXPECT_TRUE(o->from_file.entries().empty()) << c.name;
    EXPECT_TRUE(o->from_memory.entries().empty()) << c.name;
  }
}

TEST(ZipReader, OpensEmptyArchivesAndLongestComment) {
  // An archive without entries is just an end record, and it opens as a valid, empty list.
  auto empty = open_both(BuildZip({}));
  EXPECT_TRUE(empty->file_ok) << empty->file_error;
  EXPECT_TRUE(empty->from_file.entries().empty());
  ZipBuildEnd e;
  // The longest comment the format allows, the counterpart of the 65536-byte tail that is refused
  // above.
  e.comment.assign(65535, 'c');
  auto commented = open_both(BuildZip({StoredEntry("a", "1")}, e));
  EXPECT_TRUE(commented->file_ok) << commented->file_error;
  EXPECT_TRUE(commented->memory_ok) << commented->memory_error;
  EXPECT_EQ(commented->from_file.entries().size(), 1u);
}

TEST(ZipReader, ListsNamesAsStored) {
  // Backslashes are listed as slashes, and the folder test has to see the converted name: "maps\"
  // counts as a folder only once it reads "maps/".
  ZipBuildEntry folder = StoredEntry("maps\\", "");
  auto o = open_both(BuildZip({StoredEntry("a\\b\\c.txt", "1"), folder, StoredEntry("same", "1"),
                               StoredEntry("same", "2"), StoredEntry("../../evil.apav2", "x")}));
  ASSERT_TRUE(o->memory_ok) << o->memory_error;
  const auto& entries = o->from_memory.entries();
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[0].name, "a/b/c.txt");
  EXPECT_FALSE(entries[0].is_dir);
  EXPECT_EQ(entries[1].name, "maps/");
  EXPECT_TRUE(entries[1].is_dir);
  EXPECT_EQ(entries[2].name, "same");
  EXPECT_EQ(entries[3].name, "same");
  // Duplicate names are both kept. Reading takes the entry itself and not its name, so the second
  // one stays reachable.
  EXPECT_EQ(read_error(o->from_memory, entries[3]), "ok");
  // The reader lists a hostile name; the shared path check refuses it before anything is written.
  EXPECT_EQ(entries[4].name, "../../evil.apav2");
  std::string error;
  EXPECT_FALSE(safe_relative_path(entries[4].name, &error).has_value());
  EXPECT_EQ(error, "bad entry name '../../evil.apav2'");
}

// Every entry here has a directory record good enough for the archive to open, so its fault must
// surface only when that entry is read and must not disturb the others.
TEST(ZipReader, EntryReadFailures) {
  std::vector<std::uint8_t> plain(1000);
  for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>(i % 13);
  std::vector<ZipBuildEntry> entries;
  ZipBuildEntry sizes = StoredEntry("sizes", "abc");
  // Stored data has equal sizes by definition, so 4 against 3 compressed bytes is a contradiction.
  sizes.size = 4;
  entries.push_back(sizes);
  ZipBuildEntry longer = deflated("longer", plain);
  // The stream inflates to 1000 bytes, one more than declared, so the declared size acts as a cap
  // on the output. The next entry declares 1001 and fails because its stream ends too early.
  longer.size = 999;
  entries.push_back(longer);
  ZipBuildEntry shorter = deflated("shorter", plain);
  shorter.size = 1001;
  entries.push_back(shorter);
  ZipBuildEntry method = StoredEntry("bzip", "abc");
  method.method = 12;
  entries.push_back(method);
  ZipBuildEntry crc = StoredEntry("crc", "abc");
  // The true CRC-32 of "abc" is 0x352441C2, so this differs in the last bit only.
  crc.crc = 0x352441C3;
  entries.push_back(crc);
  ZipBuildEntry extra = StoredEntry("extra", "local extra field");
  // The data starts after the local header's extra field. A reader that ignored the field would
  // start too early and fail the checksum.
  extra.local_extra = 7;
  entries.push_back(extra);
  ZipBuildEntry garbage = deflated("garbage", plain);
  garbage.data.back() ^= 0xFF;
  // 0x07 is binary 111: the low bit marks the last block and the next two give type 3, which
  // deflate reserves. Inflation therefore fails at the very first block.
  garbage.data.insert(garbage.data.begin(), 0x07);  // block type 3
  entries.push_back(garbage);
  ZipBuildEntry beyond = StoredEntry("beyond", "abc");
  beyond.header_offset = 100000;
  entries.push_back(beyond);
  ZipBuildEntry cut = StoredEntry("cut", "abc");
  // Both sizes are raised together so that the equal-size rule for stored data still holds. What
  // follows the three data bytes is far shorter than 3000, so the claimed range passes the end of
  // the archive.
  cut.compressed_size = 3000;
  cut.size = 3000;
  entries.push_back(cut);

  auto o = open_both(BuildZip(entries));
  ASSERT_TRUE(o->file_ok) << o->file_error;
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"sizes", "sizes: the archive is damaged"},
      {"longer", "longer: an entry is larger than allowed"},
      {"shorter", "shorter: damaged compressed data"},
      {"bzip", "bzip: compressed with a method this installer doesn't read (only stored and deflated)"},
      {"crc", "crc: damaged (its checksum doesn't match)"},
      {"extra", "ok"},
      {"garbage", "garbage: damaged compressed data"},
      {"beyond", "beyond: the archive is damaged"},
      {"cut", "cut: the archive is cut short"},
  };
  for (const ZipReader* r : {&o->from_file, &o->from_memory}) {
    ASSERT_EQ(r->entries().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(read_error(*r, r->entries()[i]), expected[i].second) << expected[i].first;
    }
  }
}

TEST(ZipReader, ClaimedDataPastTheEndIsCutShortBeforeTheMethodIsJudged) {
  // Tiny entries claiming nearly 4 GiB of compressed data, far past the end of the file: the claimed range is
  // checked against the archive's size before anything is read, and before the sizes or the method are judged.
  constexpr std::uint32_t kHuge = 0xFFFFFFF0;
  ZipBuildEntry stored = StoredEntry("stored", "abc");
  // The plain size stays at 3, so judging the sizes first would report a damaged archive instead.
  stored.compressed_size = kHuge;
  ZipBuildEntry method = StoredEntry("method", "abc");
  method.method = 12;
  method.compressed_size = kHuge;
  auto o = open_both(BuildZip({stored, method}));
  ASSERT_TRUE(o->file_ok) << o->file_error;
  ASSERT_TRUE(o->memory_ok) << o->memory_error;
  for (const ZipReader* r : {&o->from_file, &o->from_memory}) {
    ASSERT_EQ(r->entries().size(), 2u);
    EXPECT_EQ(r->entries()[0].compressed_size, kHuge);
    EXPECT_EQ(read_error(*r, r->entries()[0]), "stored: the archive is cut short");
    EXPECT_EQ(read_error(*r, r->entries()[1]), "method: the archive is cut short");
  }
}

TEST(ZipReader, EntrySizeLimit) {
  auto o = open_both(BuildZip({StoredEntry("five", "12345")}));
  ASSERT_TRUE(o->file_ok);
  const ZipEntry& e = o->from_file.entries()[0];
  // The limit is inclusive: 5 bytes pass with a limit of 5 and fail with 4.
  EXPECT_EQ(read_error(o->from_file, e, 5), "ok");
  EXPECT_EQ(read_error(o->from_file, e, 4), "five: larger than allowed");
  EXPECT_EQ(read_error(o->from_memory, e, 4), "five: larger than allowed");
}

TEST(ZipReader, ModPackageSizeLimitAndMissingFiles) {
  test::TempDir dir;
  const auto archive = BuildZip({StoredEntry("mod.json", "{}")});
  test::write_file(dir / "mod.zip", archive);
  ZipReader r;
  std::string error;
  // The limit applies to the bytes of the whole package file, not to its contents, and a package
  // of exactly that size is accepted.
  EXPECT_TRUE(r.open_mod_package(dir / "mod.zip", &error, archive.size())) << error;
  EXPECT_EQ(r.entries().size(), 1u);
  // A refused package leaves the reader as it was.
  EXPECT_FALSE(r.open_mod_package(dir / "mod.zip", &error, archive.size() - 1));
  EXPECT_EQ(error, "it is too large for a mod package");
  EXPECT_EQ(r.entries().size(), 1u);
  EXPECT_FALSE(r.open_mod_package(dir / "missing.zip", &error, 1 << 20));
  // Only the start of the message is fixed. The text in brackets is left open, and the last check
  // makes sure the bracket is closed.
  EXPECT_EQ(error.rfind("it can't be read (", 0), 0u) << error;
  EXPECT_FALSE(r.open_file(dir / "missing.zip", &error));
  EXPECT_EQ(error.rfind("it can't be read (", 0), 0u) << error;
  EXPECT_EQ(error.back(), ')');
}

TEST(ZipReader, ArchiveRemovedAfterOpen) {
  test::TempDir dir;
  test::write_file(dir / "gone.zip", BuildZip({StoredEntry("a", "1")}));
  ZipReader r;
  ASSERT_TRUE(r.open_file(dir / "gone.zip"));
  std::filesystem::remove(dir / "gone.zip");
  // Opening loads the list of entries, but their data is fetched from the file on each read. With
  // the file gone, the entry is still listed and reading it fails.
  EXPECT_EQ(read_error(r, r.entries()[0]), "a: the archive is damaged");
}

}  // namespace
}  // namespace kv::disc
