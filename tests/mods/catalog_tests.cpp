// Tests of the mods catalog scan over temporary mods folders.
#include "mods/catalog.h"

#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

#include "mods/patch.h"

#include "tests/support/mods_builder.h"
#include "tests/support/temp_dir.h"

namespace kv::mods {
namespace {

using kv::test::BuildModPackage;
constexpr auto kScript = static_cast<std::size_t>(kPatchScript);
constexpr auto kItem = static_cast<std::size_t>(kPatchItem);
using kv::test::TempDir;
using kv::test::write_file;

TEST(ModsCatalog, MissingEmptyAndFileFoldersGiveEmptyCatalogs) {
  TempDir dir;
  // A plain file where the folder should be counts as no folder at all. folder_present is true for
  // a real folder, even an empty one, which keeps "no mods folder" apart from "nothing in it".
  write_file(dir / "afile", "x");
  EXPECT_FALSE(scan_mods_folder({}, "0.03.00").folder_present);
  EXPECT_FALSE(scan_mods_folder(dir / "missing", "0.03.00").folder_present);
  EXPECT_FALSE(scan_mods_folder(dir / "afile", "0.03.00").folder_present);
  std::filesystem::create_directory(dir / "empty");
  const Catalog c = scan_mods_folder(dir / "empty", "0.03.00");
  EXPECT_TRUE(c.folder_present);
  EXPECT_TRUE(c.packages.empty());
}

TEST(ModsCatalog, LooseFilesComeFirstAndOnlyRealPackagesCount) {
  TempDir dir;
  write_file(dir / "b.patch", "item 5 price 1 2\n");
  write_file(dir / "A.patch", "# nothing\n");
  // The suffix match is case-sensitive: c.PATCH is not a patch file, which is why two files are
  // expected below.
  write_file(dir / "c.PATCH", "");
  write_file(dir / "notes.txt", "");
  // A folder whose name starts with a dot isn't taken as a package even with a mod.json, and one
  // without a mod.json isn't listed either.
  write_file(dir / ".hidden" / "mod.json", "{}");
  std::filesystem::create_directory(dir / "nojson");
  BuildModPackage(dir.path(), {"aaa", "1.0.0", {{"x.patch", "script 1 2 3 4\n"}}});
  const Catalog c = scan_mods_folder(dir.path(), "0.03.00");
  ASSERT_EQ(c.packages.size(), 2u);
  EXPECT_TRUE(c.packages[0].loose);
  EXPECT_EQ(c.packages[0].id, "(loose)");
  ASSERT_EQ(c.packages[0].patch_files.size(), 2u);
  EXPECT_EQ(c.packages[0].patch_files[0].filename(), "A.patch");
  EXPECT_EQ(c.packages[0].line_counts[kItem], 1);
  EXPECT_EQ(c.packages[1].id, "aaa");
  EXPECT_TRUE(c.packages[1].problem.empty()) << c.packages[1].problem;
  EXPECT_EQ(c.packages[1].line_counts[kScript], 1);
  EXPECT_EQ(mod_display_name(c.packages[0]), "Loose patches");
  EXPECT_EQ(mod_display_name(c.packages[1]), "Mod aaa");
  EXPECT_TRUE(any_mod_package(c));
  EXPECT_EQ(c.find("aaa"), 1);
  EXPECT_EQ(c.find("AAA"), -1);
}

TEST(ModsCatalog, RecordsTheFirstProblemOfEachPackage) {
  TempDir dir;
  const std::string good_patch = "item 5 price 1 2\n";
  // Two folders with one id: folder "a" keeps it.
  BuildModPackage(dir.path(), {"x", "1.0", {{"p.patch", good_patch}}, "", "b"});
  // Folder b is built before a, so the winner can't come from creation order.
  BuildModPackage(dir.path(), {"x", "1.0", {{"p.patch", good_patch}}, "", "a"});
  // Missing files: only the first is named, existing ones are kept.
  auto missing =
      BuildModPackage(dir.path(), {"missing", "1.0", {{"m1.patch", ""}, {"ok.patch", good_patch}, {"m2.patch", ""}}});
  std::filesystem::remove(missing / "m1.patch");
  std::filesystem::remove(missing / "m2.patch");
  // Size limits: exactly the limit is fine, one byte more is not.
  BuildModPackage(dir.path(), {"sizes",
                               "1.0",
                               {{"edge.patch", std::string(kPatchFileLimit, '\n')},
                                {"big.patch", std::string(kPatchFileLimit + 1, '\n')}}});
  // 0.04 ranks above 0.03.00 although it has fewer parts, while a version equal to the port's is
  // accepted.
  BuildModPackage(dir.path(), {"newer", "1.0", {{"p.patch", good_patch}}, "0.04"});
  BuildModPackage(dir.path(), {"same", "1.0", {{"p.patch", good_patch}}, "0.03.00"});
  write_file(dir / "hugejson" / "mod.json", std::string(kModJsonLimit + 1, ' '));
  write_file(dir / "badjson" / "mod.json", "{\"format\":2}");
  std::string edge_json = kv::test::BuildModJson({"edgejson", "1.0", {{"p.patch", good_patch}}});
  // Trailing spaces are valid JSON whitespace, so the padding brings the file to exactly the limit
  // without changing its meaning. The text has to start shorter than the limit, or the unsigned
  // subtraction would wrap.
  edge_json.append(kModJsonLimit - edge_json.size(), ' ');
  write_file(dir / "edgejson" / "mod.json", edge_json);
  write_file(dir / "edgejson" / "p.patch", good_patch);

  const Catalog c = scan_mods_folder(dir.path(), "0.03.00");
  // Entries are looked up by folder because two of them have the id x. The marker text keeps an
  // absent entry from passing for one with an empty problem.
  auto problem = [&c](const char* folder) {
    for (const auto& e : c.packages) {
      if (e.folder.filename() == folder) return e.problem;
    }
    return std::string("<no entry>");
  };
  EXPECT_EQ(problem("a"), "");
  EXPECT_EQ(problem("b"), "another package (folder a) has the same id");
  EXPECT_EQ(problem("missing"), "m1.patch (listed in mod.json) is missing");
  EXPECT_EQ(problem("sizes"), "big.patch is larger than 256 KiB");
  EXPECT_EQ(problem("newer"), "needs port version 0.04 or newer (this is 0.03.00)");
  EXPECT_EQ(problem("same"), "");
  EXPECT_EQ(problem("hugejson"), "mod.json can't be read or is larger than 16 KiB");
  EXPECT_EQ(problem("badjson"), "mod.json is in format 2, made for a newer version of the port");
  EXPECT_EQ(problem("edgejson"), "");
  for (const auto& e : c.packages) {
    if (e.folder.filename() == "missing") {
      // A missing file is a problem for the package, but the files that do exist are still listed
      // and their lines counted.
      ASSERT_EQ(e.patch_files.size(), 1u);
      EXPECT_EQ(e.line_counts[kItem], 1);
    }
    if (e.folder.filename() == "b") {
      EXPECT_NE(std::find(e.notes.begin(), e.notes.end(), "the folder is named b, not after the id x"), e.notes.end());
    }
    if (e.folder.filename() == "hugejson") {
      // With no readable manifest, the folder name stands in as the id.
      EXPECT_EQ(e.id, "hugejson");
    }
  }
}

TEST(ModsCatalog, NotesStrayFilesReadsReadmeAndCountsLines) {
  TempDir dir;
  auto pkg = BuildModPackage(
      dir.path(), {"m", "1.0", {{"p.patch", "item 1 price 1 2\nitem 2 price 1 2\n# c\n\nitem 3 atk 1 2\nbad line\n"}}});
  write_file(pkg / "extra.patch", "");
  write_file(pkg / "notes.txt", "");
  std::filesystem::create_directory(pkg / "img");
  write_file(pkg / "README.md", std::string(70000, 'r'));
  const Catalog c = scan_mods_folder(dir.path(), "0.03.00");
  ASSERT_EQ(c.packages.size(), 1u);
  const CatalogEntry& e = c.packages[0];
  EXPECT_EQ(e.readme.size(), kReadmeLimit);
  EXPECT_EQ(e.line_counts[kItem], 3);
  // Of the six lines, three count as item lines and "bad line" as not understood; the comment and
  // the blank line count as neither.
  EXPECT_EQ(e.not_understood, 1);
  auto has = [&e](const std::string& note) { return std::find(e.notes.begin(), e.notes.end(), note) != e.notes.end(); };
  EXPECT_TRUE(has("extra.patch isn't listed in mod.json, so it isn't loaded"));
  EXPECT_TRUE(has("notes.txt isn't part of a mod package (ignored)"));
  EXPECT_TRUE(has("img isn't part of a mod package (ignored)"));
}

TEST(ModsCatalog, ReadTextFileHonoursItsLimit) {
  TempDir dir;
  write_file(dir / "f", std::string(10, 'x'));
  std::string text = "keep";
  // The last argument says whether a file over the limit may be cut short. A file that can't be
  // opened leaves the text as it was.
  EXPECT_FALSE(read_text_file(dir / "missing", 5, text, true));
  EXPECT_EQ(text, "keep");
  EXPECT_TRUE(read_text_file(dir / "f", 10, text, false));
  EXPECT_EQ(text.size(), 10u);
  EXPECT_FALSE(read_text_file(dir / "f", 9, text, false));
  EXPECT_TRUE(read_text_file(dir / "f", 9, text, true));
  EXPECT_EQ(text.size(), 9u);
}

TEST(ModsCatalog, AReadErrorIsReportedNotTakenForTheEnd) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX-only: opens a folder as a file, which Windows refuses at the open, before any read";
#endif
  // Reading a folder opens but fails at the first read: the same path as a read error part-way through a file.
  TempDir dir;
  std::filesystem::create_directory(dir / "folder.patch");
  std::string text = "keep";
  ::testing::internal::CaptureStderr();
  // Cutting is allowed here, and the call still fails: a read that stops on an error must not look
  // like a file that ended early. The open succeeded, so the text has been cleared, unlike for the
  // missing file.
  EXPECT_FALSE(read_text_file(dir / "folder.patch", kPatchFileLimit, text, true));
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(text, "");
  EXPECT_EQ(log, "[mods] could not read all of " + (dir / "folder.patch").string() + ": Is a directory\n");
}

TEST(ModsCatalog, LoosePatchFilesOverTheCapAreLeftOutWithANote) {
  TempDir dir;
  std::string edge = "item 1 price 1 2\n";
  edge.resize(kPatchFileLimit, '\n');
  write_file(dir / "edge.patch", edge);
  // The new line has 17 bytes including its newline, and edge loses its first 16, so the total is
  // the limit plus 1.
  write_file(dir / "over.patch", "item 2 price 1 2\n" + edge.substr(16));  // one byte more than the cap
  const Catalog c = scan_mods_folder(dir.path(), "0.03.00");
  ASSERT_EQ(c.packages.size(), 1u);
  const CatalogEntry& e = c.packages[0];
  ASSERT_EQ(e.patch_files.size(), 1u);
  EXPECT_EQ(e.patch_files[0].filename(), "edge.patch");
  // An oversized loose file becomes a note and its lines stay out of the count, which leaves the
  // one item line of edge.patch.
  EXPECT_EQ(e.notes, std::vector<std::string>{"over.patch is larger than 256 KiB (ignored)"});
  EXPECT_EQ(e.line_counts[kItem], 1);
}

#ifndef _WIN32
// Holds every free file descriptor until destroyed, the soft limit lowered first so that is few.
class DescriptorsExhausted {
 public:
  DescriptorsExhausted() {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit low = saved_;
    // Taking the smaller value keeps a soft limit that is already lower. The cap bounds the loop
    // below, which would otherwise open as many descriptors as the process allows.
    low.rlim_cur = std::min<rlim_t>(saved_.rlim_cur, kLowLimit);
    ::setrlimit(RLIMIT_NOFILE, &low);
    // dup takes the lowest free number each time and returns -1 once the soft limit is reached, so
    // after the loop any further open fails. Copying descriptor 2 needs no file on disk.
    for (int fd = ::dup(2); fd >= 0; fd = ::dup(2)) held_.push_back(fd);
  }
  ~DescriptorsExhausted() {
    for (const int fd : held_) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved_);
  }
  // A copy would close the same descriptor numbers a second time, perhaps after they were handed
  // out again.
  DescriptorsExhausted(const DescriptorsExhausted&) = delete;
  DescriptorsExhausted& operator=(const DescriptorsExhausted&) = delete;

 private:
  static constexpr rlim_t kLowLimit = 256;
  rlimit saved_{};
  std::vector<int> held_;
};
#endif

TEST(ModsCatalog, AFolderThatCannotBeListedIsReported) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX-only: exhausts file descriptors through the POSIX resource limit (none on Windows)";
#else
  TempDir dir;
  BuildModPackage(dir.path(), {"m", "1.0", {{"p.patch", ""}}});
  std::string log;
  Catalog c;
  ::testing::internal::CaptureStderr();
  {
    // With no descriptor free the folder cannot be opened for listing, as root or not.
    const DescriptorsExhausted exhausted;
    // The capture starts before the descriptors run out and is read after they are released,
    // because both steps open a file of their own.
    c = scan_mods_folder(dir.path(), "0.03.00");
  }
  log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(log, "[mods] could not list " + dir.path().string() + ": Too many open files\n");
  // The folder is known to exist although it can't be listed, so this isn't reported as a missing
  // folder.
  EXPECT_TRUE(c.folder_present);
  EXPECT_TRUE(c.packages.empty());
  EXPECT_EQ(scan_mods_folder(dir.path(), "0.03.00").find("m"), 0);
#endif
}

TEST(ModsCatalog, PutsRightWhatAnUnfinishedInstallLeft) {
  using Setup = std::function<void(const std::filesystem::path&)>;
  auto package = [](const char* folder, const char* version) {
    return [=](const std::filesystem::path& mods) {
      BuildModPackage(mods, {"m", version, {{"p.patch", "item 1 price 1 2\n"}}, "", folder});
    };
  };
  auto both = [](Setup a, Setup b) {
    return [=](const std::filesystem::path& mods) {
      a(mods);
      b(mods);
    };
  };
  auto plain_folder = [](const char* name) {
    return [=](const std::filesystem::path& mods) { write_file(mods / name / "notes.txt", "mine"); };
  };
  struct Case {
    const char* name;
    Setup setup;
    std::string log;
    std::string version;            // of package m after the scan; empty: no package m
    std::vector<std::string> left;  // leftover folders still there
    std::vector<std::string> gone;  // leftover folders removed
  };
  // The scan decides by what stands beside the leftover. .removing-m goes back to m when m is
  // free, is deleted when m is a package, and stays when m is something else, since it may be the
  // last good copy. .installing-m is deleted even next to .removing-m, so version 1.0 wins over
  // the unfinished 2.0. In the last case Mine has a capital letter and the other name has nothing
  // after the dash, and both are left without a message.
  const Case cases[] = {
      {"the old copy alone is the last good one",
       package(".removing-m", "1.0"),
       "[mods] .removing-m put back as m: replacing it stopped part-way\n",
       "1.0",
       {},
       {".removing-m"}},
      {"the old copy beside the new one",
       both(package(".removing-m", "1.0"), package("m", "2.0")),
       "[mods] .removing-m deleted: the copy of m that was replaced\n",
       "2.0",
       {},
       {".removing-m"}},
      {"the old copy beside a folder that is no package",
       both(package(".removing-m", "1.0"), plain_folder("m")),
       "[mods] .removing-m left alone: m beside it is not a mod package\n",
       "",
       {".removing-m", "m"},
       {}},
      {"an unfinished install",
       package(".installing-m", "2.0"),
       "[mods] .installing-m deleted: an install that stopped part-way\n",
       "",
       {},
       {".installing-m"}},
      {"a replace stopped between its renames",
       both(package(".removing-m", "1.0"), package(".installing-m", "2.0")),
       "[mods] .removing-m put back as m: replacing it stopped part-way\n"
       "[mods] .installing-m deleted: an install that stopped part-way\n",
       "1.0",
       {},
       {".removing-m", ".installing-m"}},
      {"names no install makes",
       both(plain_folder(".removing-Mine"), plain_folder(".installing-")),
       "",
       "",
       {".removing-Mine", ".installing-"},
       {}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    c.setup(dir.path());
    ::testing::internal::CaptureStderr();
    const Catalog catalog = scan_mods_folder(dir.path(), "0.03.00");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.log) << c.name;
    const int m = catalog.find("m");
    EXPECT_EQ(m >= 0 ? catalog.packages[static_cast<std::size_t>(m)].manifest.version : "", c.version) << c.name;
    if (m >= 0) {
      // A copy put back has to be listed under m, not under the .removing- name it was found with.
      EXPECT_EQ(catalog.packages[static_cast<std::size_t>(m)].folder, dir / "m") << c.name;
    }
    for (const std::string& name : c.left) EXPECT_TRUE(std::filesystem::exists(dir / name)) << c.name << ": " << name;
    for (const std::string& name : c.gone) EXPECT_FALSE(std::filesystem::exists(dir / name)) << c.name << ": " << name;
    // A second scan finds nothing more to do.
    ::testing::internal::CaptureStderr();
    scan_mods_folder(dir.path(), "0.03.00");
    const std::string again = ::testing::internal::GetCapturedStderr();
    // A leftover that stays is reported again by the second scan, so its log repeats; a case that
    // was put right logs nothing. The last case has folders left but an empty log, so it stays
    // silent too.
    EXPECT_EQ(again, c.left.empty() ? "" : c.log) << c.name;
  }
}

}  // namespace
}  // namespace kv::mods
