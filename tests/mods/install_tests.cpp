// Tests of checking, installing, replacing and removing mod packages.
#include "mods/install.h"

#include <gtest/gtest.h>

#include <functional>

#include "tests/support/mods_builder.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

namespace kv::mods {
namespace {

using kv::test::BuildModJson;
using kv::test::StoredEntry;
using kv::test::TempDir;
using kv::test::ZipBuildEntry;

std::string Json(const std::string& id, const std::vector<std::string>& patches, const std::string& version = "1.0") {
  // The contents are left empty here: the manifest needs the names, while each test gives the real
  // contents as zip entries.
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& p : patches) files.emplace_back(p, "");
  return BuildModJson({id, version, files});
}

class ModInstallTest : public ::testing::Test {
 protected:
  // The hook is process-wide and may hold references to a test's locals, so it is cleared here
  // even when an ASSERT leaves the test early.
  void TearDown() override { set_install_final_rename_hook(nullptr); }
  std::filesystem::path Zip(const std::vector<ZipBuildEntry>& entries) {
    const auto path = dir_ / ("pkg" + std::to_string(++count_) + ".zip");
    kv::test::write_file(path, kv::test::BuildZip(entries));
    return path;
  }
  std::string Check(const std::vector<ZipBuildEntry>& entries) {
    ModBundle bundle;
    std::string error;
    // Success and failure fold into one string, so a case table can hold either "ok" or the exact
    // message. The bundle is thrown away.
    return validate_mod_zip(Zip(entries), bundle, &error) ? "ok" : error;
  }
  TempDir dir_;
  int count_ = 0;
};

TEST_F(ModInstallTest, ChecksThePackageShape) {
  const auto json = StoredEntry("mod.json", Json("m", {"a.patch"}));
  const auto patch = StoredEntry("a.patch", "item 1 price 1 2\n");
  // This text is no valid patch line, and the case at the limit still expects "ok": the check
  // looks at the size and at being text, not at whether the lines are understood.
  const std::string big_patch(kPatchFileLimit, 'x');
  struct Case {
    const char* name;
    std::vector<ZipBuildEntry> entries;
    std::string result;
  };
  // mod.json has to be at the top or inside the one folder that holds everything; with m/ and n/
  // side by side there is no such folder. Backslashes are read as separators, so ..\evil.patch is
  // refused and reported with a slash. Patch names are case-sensitive (x.PATCH is refused, A.patch
  // isn't a.patch), but the readme's name is not, so readme.MD and README.md clash. The binary
  // case passes a length of 3 because a plain string literal would stop at the zero byte.
  const Case cases[] = {
      {"at the top", {json, patch}, "ok"},
      {"in one folder",
       {StoredEntry("m/", ""), StoredEntry("m/mod.json", Json("m", {"a.patch"})), StoredEntry("m/a.patch", "")},
       "ok"},
      {"mac litter ignored",
       {json, patch, StoredEntry("__MACOSX/._a.patch", "x"), StoredEntry(".DS_Store", "x"),
        StoredEntry("d/.DS_Store", "x")},
       "ok"},
      {"two top folders",
       {StoredEntry("m/mod.json", Json("m", {"a.patch"})), StoredEntry("n/a.patch", "")},
       "It isn't a mod package: there is no mod.json at its top. A package is a folder with mod.json, its .patch "
       "files and an optional README.md."},
      {"deeper mod.json",
       {StoredEntry("m/x/mod.json", Json("m", {"a.patch"}))},
       "It isn't a mod package: there is no mod.json at its top. A package is a folder with mod.json, its .patch "
       "files and an optional README.md."},
      {"subfolder",
       {json, patch, StoredEntry("img/a.patch", "")},
       "It can't be installed: it holds a subfolder (img/a.patch); a mod package holds only files."},
      {"parent path",
       {json, StoredEntry("../evil.patch", "")},
       "It can't be installed: it holds a file with an unsafe path (../evil.patch)."},
      {"absolute path",
       {json, StoredEntry("/etc/evil.patch", "")},
       "It can't be installed: it holds a file with an unsafe path (/etc/evil.patch)."},
      {"drive letter",
       {json, StoredEntry("C:evil.patch", "")},
       "It can't be installed: it holds a file with an unsafe path (C:evil.patch)."},
      {"backslash parent",
       {json, StoredEntry("..\\evil.patch", "")},
       "It can't be installed: it holds a file with an unsafe path (../evil.patch)."},
      {"other file",
       {json, patch, StoredEntry("notes.txt", "")},
       "It can't be installed: it holds notes.txt, and a mod package may hold only mod.json, .patch files and "
       "README.md."},
      {"upper-case patch",
       {json, patch, StoredEntry("x.PATCH", "")},
       "It can't be installed: it holds x.PATCH, and a mod package may hold only mod.json, .patch files and "
       "README.md."},
      {"two readmes",
       {json, patch, StoredEntry("readme.MD", "a"), StoredEntry("README.md", "b")},
       "It can't be installed: it holds README.md twice."},
      {"patch at the limit",
       {StoredEntry("mod.json", Json("m", {"a.patch"})), StoredEntry("a.patch", big_patch)},
       "ok"},
      {"patch past the limit",
       {json, StoredEntry("a.patch", big_patch + "x")},
       "It can't be installed: a.patch is larger than allowed."},
      {"binary",
       {json, StoredEntry("a.patch", std::string("a\0b", 3))},
       "It can't be installed: a.patch isn't a text file."},
      {"listed but absent",
       {StoredEntry("mod.json", Json("m", {"a.patch", "b.patch"})), patch},
       "It can't be installed: b.patch (listed in mod.json) isn't in it."},
      {"case differs",
       {json, StoredEntry("A.patch", "")},
       "It can't be installed: A.patch isn't listed in its mod.json."},
      {"bad manifest",
       {StoredEntry("mod.json", "{\"format\":1}"), patch},
       "It can't be installed: mod.json has no \"id\"."},
      {"nothing",
       {},
       "It isn't a mod package: there is no mod.json at its top. A package is a folder with mod.json, "
       "its .patch files and an optional README.md."},
  };
  for (const Case& c : cases) EXPECT_EQ(Check(c.entries), c.result) << c.name;
}

TEST_F(ModInstallTest, ThePackageTotalIsCapped) {
  std::vector<std::string> names;
  std::vector<ZipBuildEntry> entries;
  for (int i = 0; i < 5; ++i) names.push_back("p" + std::to_string(i) + ".patch");
  // The manifest is built before the sizes are worked out, because its own bytes count toward the
  // package total.
  const std::string json = Json("m", names);
  entries.push_back(StoredEntry("mod.json", json));
  // Four full patch files plus what is left of the 1 MiB: exactly at the cap.
  for (int i = 0; i < 3; ++i) entries.push_back(StoredEntry(names[i], std::string(kPatchFileLimit, 'x')));
  // The limit is 1 MiB and three patches take 768 KiB, so rest is 256 KiB less the size of
  // mod.json. That keeps the fourth file within its own limit even with one byte more, so the last
  // check can fail on the total alone.
  const std::size_t rest = kModPackageLimit - 3 * kPatchFileLimit - json.size();
  entries.push_back(StoredEntry(names[3], std::string(rest, 'x')));
  entries.push_back(StoredEntry(names[4], ""));
  EXPECT_EQ(Check(entries), "ok");
  // Entry 0 is mod.json and entries 1 to 3 are the full patches, so index 4 is the fourth patch.
  // The two archives differ by one byte.
  entries[4] = StoredEntry(names[3], std::string(rest + 1, 'x'));
  entries.pop_back();
  entries.push_back(StoredEntry(names[4], ""));
  EXPECT_EQ(Check(entries), "It can't be installed: the package is larger than 1 MiB.");
}

TEST_F(ModInstallTest, InstallsReplacesAndRemoves) {
  // The folder isn't created here: the scan gives an empty catalog for a missing folder, and the
  // first install makes it.
  const auto mods = dir_ / "mods";
  ModBundle v1;
  ModBundle v2;
  std::string error;
  ASSERT_TRUE(validate_mod_zip(Zip({StoredEntry("mod.json", Json("m", {"a.patch"}, "1.0")),
                                    StoredEntry("a.patch", "one\n"), StoredEntry("readme.md", "hi")}),
                               v1, &error))
      << error;
  ASSERT_TRUE(validate_mod_zip(
      Zip({StoredEntry("mod.json", Json("m", {"a.patch"}, "2.0")), StoredEntry("a.patch", "two\n")}), v2, &error))
      << error;

  ModInstallResult result;
  // Each call gets a fresh scan because the catalog is a snapshot: one taken before v1 went in
  // would have no entry for m.
  ASSERT_TRUE(install_mod_package(v1, scan_mods_folder(mods, "0.03.00"), false, &result, &error)) << error;
  EXPECT_EQ(result.folder, mods / "m");
  EXPECT_FALSE(result.replaced);
  // The archive calls the file readme.md; it is written under the one spelling README.md.
  EXPECT_EQ(kv::test::read_text_file(mods / "m" / "README.md"), "hi");

  bool already = false;
  // The already flag separates this refusal from other failures, so a caller can offer to replace
  // the copy and call again with true.
  EXPECT_FALSE(install_mod_package(v2, scan_mods_folder(mods, "0.03.00"), false, &result, &error, &already));
  EXPECT_TRUE(already);
  EXPECT_EQ(error, "m is installed already.");

  ASSERT_TRUE(install_mod_package(v2, scan_mods_folder(mods, "0.03.00"), true, &result, &error, &already)) << error;
  EXPECT_FALSE(already);
  EXPECT_TRUE(result.replaced);
  EXPECT_EQ(result.previous_version, "1.0");
  EXPECT_EQ(kv::test::read_text_file(mods / "m" / "a.patch"), "two\n");
  // v2 has no readme, so the one from v1 must go: a replace swaps the whole folder and doesn't
  // merge files into it.
  EXPECT_FALSE(std::filesystem::exists(mods / "m" / "README.md"));
  EXPECT_FALSE(std::filesystem::exists(mods / ".removing-m"));
  EXPECT_FALSE(std::filesystem::exists(mods / ".installing-m"));

  const Catalog c = scan_mods_folder(mods, "0.03.00");
  // -1 is what find returns for an unknown id, so a failed lookup can be passed straight on.
  EXPECT_EQ(remove_mod_package(c, -1, &error), false);
  EXPECT_EQ(error, "No such mod.");
  ASSERT_TRUE(remove_mod_package(c, c.find("m"), &error)) << error;
  EXPECT_FALSE(std::filesystem::exists(mods / "m"));
}

TEST_F(ModInstallTest, RefusesAPlainFolderAndStrayEntries) {
  const auto mods = dir_ / "mods";
  // This folder has no mod.json, so the scan doesn't list it and the install has to look at the
  // disk. Permission to replace covers packages, not a folder that may hold something else.
  std::filesystem::create_directories(mods / "m");
  kv::test::write_file(mods / "loose.patch", "");
  ModBundle bundle;
  std::string error;
  ASSERT_TRUE(validate_mod_zip(Zip({StoredEntry("mod.json", Json("m", {"a.patch"})), StoredEntry("a.patch", "")}),
                               bundle, &error));
  EXPECT_FALSE(install_mod_package(bundle, scan_mods_folder(mods, "0.03.00"), true, nullptr, &error));
  EXPECT_EQ(error, "A folder named m is in the mods folder already, and it isn't a mod package.");
  EXPECT_FALSE(std::filesystem::exists(mods / ".installing-m"));

  const Catalog c = scan_mods_folder(mods, "0.03.00");
  EXPECT_FALSE(remove_mod_package(c, 0, &error));
  EXPECT_EQ(error, "Loose patches aren't a package: remove the files from the mods folder.");

  // A package whose mod.json went away since the scan is not removed.
  auto pkg = kv::test::BuildModPackage(mods, {"x", "1", {{"p.patch", ""}}});
  const Catalog c2 = scan_mods_folder(mods, "0.03.00");
  // The catalog c2 is now out of date: it still lists x. The removal looks at the folder again
  // before deleting, and the surviving p.patch shows that nothing was deleted in part.
  std::filesystem::remove(pkg / "mod.json");
  EXPECT_FALSE(remove_mod_package(c2, c2.find("x"), &error));
  EXPECT_EQ(error, "Only a package folder directly inside the mods folder can be removed.");
  EXPECT_TRUE(std::filesystem::exists(pkg / "p.patch"));
}

TEST_F(ModInstallTest, AFailedReplaceLeavesTheOldCopyWorking) {
  const auto mods = dir_ / "mods";
  ModBundle v1;
  ModBundle v2;
  std::string error;
  ASSERT_TRUE(validate_mod_zip(
      Zip({StoredEntry("mod.json", Json("m", {"a.patch"}, "1.0")), StoredEntry("a.patch", "one\n")}), v1, &error));
  ASSERT_TRUE(install_mod_package(v1, scan_mods_folder(mods, "0.03.00"), false, nullptr, &error)) << error;
  // A bundle with a name refused as unsafe fails while the new copy is written, before the old copy moves.
  ASSERT_TRUE(validate_mod_zip(
      Zip({StoredEntry("mod.json", Json("m", {"a.patch"}, "2.0")), StoredEntry("a.patch", "two\n")}), v2, &error));
  // validate_mod_zip refuses such a path, so the file is added afterwards to reach the check made
  // while the files are written.
  v2.files.push_back(BundleFile{"../escape.patch", {}});
  EXPECT_FALSE(install_mod_package(v2, scan_mods_folder(mods, "0.03.00"), true, nullptr, &error));
  EXPECT_EQ(error, "The mods folder can't be written (../escape.patch).");
  EXPECT_EQ(kv::test::read_text_file(mods / "m" / "a.patch"), "one\n");
  EXPECT_FALSE(std::filesystem::exists(mods / ".installing-m"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "escape.patch"));
}

TEST_F(ModInstallTest, AReplaceThatFailsAtTheLastRenamePutsTheOldCopyBack) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    const char* old_folder;                          // where the installed copy lives
    std::function<void(const fs::path&)> interfere;  // what happens to the mods folder before the last rename
    std::string error;
    const char* old_copy_after;  // where the installed copy is afterwards
  };
  // By the last rename the new copy is in .installing-m and the old one in .removing-m. If the new
  // copy is gone, m is free and the old copy returns there. If m is taken by a folder with a file
  // in it, the rename onto it fails; an old copy from folder b can still go back to b, but one
  // that came from m has nowhere to go and stays as .removing-m, which the error then says.
  const Case cases[] = {
      {"the new copy vanished", "m", [](const fs::path& mods) { fs::remove_all(mods / ".installing-m"); },
       "The package can't be put in place: No such file or directory", "m"},
      {"the name was taken, the old copy lived under another", "b",
       [](const fs::path& mods) { kv::test::write_file(mods / "m" / "x", "x"); },
       "The package can't be put in place: Directory not empty", "b"},
      {"the name was taken, the old copy's own", "m",
       [](const fs::path& mods) { kv::test::write_file(mods / "m" / "x", "x"); },
       "The package can't be put in place: Directory not empty; the installed copy is kept as .removing-m",
       ".removing-m"},
  };
  ModBundle v2;
  std::string error;
  ASSERT_TRUE(validate_mod_zip(
      Zip({StoredEntry("mod.json", Json("m", {"a.patch"}, "2.0")), StoredEntry("a.patch", "two\n")}), v2, &error));
  for (const Case& c : cases) {
    TempDir dir;
    const fs::path mods = dir / "mods";
    kv::test::BuildModPackage(mods, {"m", "1.0", {{"a.patch", "one\n"}}, "", c.old_folder});
    // This flag shows that the install got as far as the last rename; an earlier failure would
    // return the same false.
    bool ran = false;
    // The lambda refers to locals of this loop pass, so the next pass has to set its own hook
    // before it installs.
    set_install_final_rename_hook([&] {
      ran = true;
      // The old copy is parked by now.
      EXPECT_TRUE(fs::exists(mods / ".removing-m" / "a.patch")) << c.name;
      c.interfere(mods);
    });
    EXPECT_FALSE(install_mod_package(v2, scan_mods_folder(mods, "0.03.00"), true, nullptr, &error)) << c.name;
    EXPECT_TRUE(ran) << c.name;
#ifdef _WIN32
    // The reason is the system's text, which Windows words otherwise (a vanished folder reads as an input/output
    // error, a taken name as access denied): there only the words around it are checked.
    const std::string prefix = "The package can't be put in place: ";
    const std::string kept = "; the installed copy is kept as .removing-m";
    // rfind with position 0 can match just at the start, which makes this a prefix test.
    EXPECT_EQ(error.rfind(prefix, 0), 0u) << c.name << ": " << error;
    EXPECT_EQ(error.ends_with(kept), c.error.ends_with(kept)) << c.name << ": " << error;
#else
    EXPECT_EQ(error, c.error) << c.name;
#endif
    EXPECT_EQ(kv::test::read_text_file(mods / c.old_copy_after / "a.patch"), "one\n") << c.name;
    EXPECT_FALSE(fs::exists(mods / ".installing-m")) << c.name;
    if (std::string(c.old_copy_after) != ".removing-m") {
      EXPECT_FALSE(fs::exists(mods / ".removing-m")) << c.name;
      continue;
    }
    // Once the name is free again, the next scan puts the kept copy back.
    set_install_final_rename_hook(nullptr);
    // This removes the folder the interference made. While it is there, the scan would leave
    // .removing-m alone, because m is not a package.
    fs::remove_all(mods / "m");
    ::testing::internal::CaptureStderr();
    const Catalog after = scan_mods_folder(mods, "0.03.00");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[mods] .removing-m put back as m: replacing it stopped part-way\n");
    ASSERT_GE(after.find("m"), 0);
    EXPECT_EQ(after.packages[static_cast<std::size_t>(after.find("m"))].manifest.version, "1.0");
  }
}

}  // namespace
}  // namespace kv::mods
