// Tests of seed sources: archives of seeds, choosing an entry, importing it, and the Archipelago output folder.
#include "game/ap/seed_archive.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "game/ap/ap_output_folder.h"
#include "runtime/base/text_convert.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

namespace kv::game::ap {
namespace {

using kv::test::BuildZip;
using kv::test::StoredEntry;
using kv::test::TempDir;
using kv::test::ZipBuildEntry;

// Reading a seed out of a zip archive or a plain file, copying it into an import folder and
// finding the folder Archipelago writes to are checked here. Archives are built in memory and
// written to a temporary directory by write_zip, while open gathers the results of one
// open_seed_archive call into a struct. Several output arguments start with a marker such as
// "stale" or "untouched", which shows whether a call cleared, replaced or left them. The folder
// tests change environment variables of the whole process through ScopedEnv, which puts the old
// values back when its scope ends.
std::filesystem::path write_zip(const TempDir& dir, const std::string& name,
                                const std::vector<ZipBuildEntry>& entries) {
  const std::filesystem::path path = dir / name;
  kv::test::write_file(path, BuildZip(entries));
  return path;
}

struct Opened {
  bool ok = false;
  std::string text;
  std::string chosen;
  std::string error;
};

Opened open(const std::filesystem::path& source, const std::string& wanted) {
  Opened r;
  // The marker shows that the call sets the chosen name itself: failed lookups and plain files
  // expect it empty, which a leftover "stale" would break.
  r.chosen = "stale";
  r.ok = open_seed_archive(source, wanted, r.text, &r.chosen, &r.error);
  return r;
}

TEST(SeedArchive, IsZipPath) {
  struct Case {
    const char* path;
    bool zip;
  };
  // Letter case does not matter, but only the final extension of the last path component counts:
  // "seed.zip.apav2" ends in another one and "dir.zip/seed" has it on the folder. A bare ".zip" is
  // a name without an extension, as std::filesystem also sees it.
  const Case cases[] = {{"a/seeds.zip", true}, {"SEEDS.ZIP", true}, {"x.Zip", true},   {"seed.zip.apav2", false},
                        {"seed", false},       {".zip", false},     {"a.zipx", false}, {"dir.zip/seed", false}};
  for (const Case& c : cases) EXPECT_EQ(is_zip_path(c.path), c.zip) << c.path;
}

TEST(SeedArchive, ListsSeedEntriesInArchiveOrder) {
  TempDir dir;
  // Two of the four entries qualify. "other/game.txt" has the wrong extension and "folder.apav2/"
  // is a folder by its trailing slash, while upper-case ".APAV2" is accepted and its backslash
  // comes back as a forward slash.
  const auto zip = write_zip(dir, "AP_1.zip",
                             {StoredEntry("AP_1_P1.apav2", "one"), StoredEntry("other/game.txt", "x"),
                              StoredEntry("folder.apav2/", ""), StoredEntry("sub\\AP_1_P2.APAV2", "two")});
  // The leftover name shows that the list is replaced, not appended to.
  std::vector<std::string> names{"old"};
  std::string error;
  ASSERT_TRUE(list_seed_archive(zip, names, &error)) << error;
  EXPECT_EQ(names, (std::vector<std::string>{"AP_1_P1.apav2", "sub/AP_1_P2.APAV2"}));

  // The list still holds two names from the good archive, so finding it empty afterwards shows
  // that a failed listing clears it.
  kv::test::write_file(dir / "broken.zip", std::string_view("not a zip"));
  EXPECT_FALSE(list_seed_archive(dir / "broken.zip", names, &error));
  EXPECT_TRUE(names.empty());
  // Searching backwards from position 0 can match only at the start, so this is a prefix check;
  // the detail after the prefix is left open.
  EXPECT_EQ(error.rfind("the archive can't be read: ", 0), 0u) << error;
}

TEST(SeedArchive, ChoosesEntryByFullOrBaseName) {
  TempDir dir;
  // Two entries share the base name P1.apav2, so a lookup by full name and one by base name give
  // different answers.
  const auto zip = write_zip(dir, "AP.zip",
                             {StoredEntry("a/P1.apav2", "first"), StoredEntry("b/P1.apav2", "second"),
                              StoredEntry("P2.apav2", "third"), StoredEntry("readme.txt", "x")});
  struct Case {
    std::string wanted;
    bool ok;
    std::string text_or_error;
    std::string chosen;
  };
  // A full name match goes first; otherwise base names are compared, so "elsewhere/P2.apav2" finds
  // "P2.apav2" although the folders differ. The lookup minds letter case, unlike the extension
  // check: "p2.apav2" is refused. The messages list base names, which is why P1.apav2 appears
  // twice. An empty name with three seeds to choose from is an error, not a silent pick.
  const Case cases[] = {
      {"a/P1.apav2", true, "first", "a/P1.apav2"},
      {"P1.apav2", true, "second", "b/P1.apav2"},  // base name: the later entry
      {"elsewhere/P2.apav2", true, "third", "P2.apav2"},
      {"p2.apav2", false, "the archive has no seed p2.apav2 (it holds P1.apav2, P1.apav2, P2.apav2)", ""},
      {"", false,
       "the archive holds 3 Aruvell seeds (P1.apav2, P1.apav2, P2.apav2): choose yours on setup's Archipelago page (or "
       "with --ap-seed-entry NAME)",
       ""},
  };
  for (const Case& c : cases) {
    const Opened r = open(zip, c.wanted);
    EXPECT_EQ(r.ok, c.ok) << c.wanted;
    // One column serves both outcomes: the seed's text when the call succeeded, the message when
    // it failed.
    EXPECT_EQ(r.ok ? r.text : r.error, c.text_or_error) << c.wanted;
    EXPECT_EQ(r.chosen, c.chosen) << c.wanted;
  }

  // With a single seed in the archive no name is needed, and the chosen name still reports the
  // full entry name, folder included.
  const auto single = write_zip(dir, "one.zip", {StoredEntry("x/Only.APAV2", "only")});
  const Opened r = open(single, "");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.text, "only");
  EXPECT_EQ(r.chosen, "x/Only.APAV2");

  // An archive without seeds gets its own message even when a name was asked for, instead of the
  // one that lists what it holds.
  const auto none = write_zip(dir, "none.zip", {StoredEntry("seed.txt", "x")});
  EXPECT_EQ(open(none, "seed.apav2").error,
            "the archive holds no Aruvell seed (.apav2): was Aruvell one of the games generated?");
}

TEST(SeedArchive, PlainSeedFileIsReadWhole) {
  TempDir dir;
  kv::test::write_file(dir / "seed.apav2", std::string_view("{\"x\": 1}"));
  // A plain file has no entries, so the wanted name is ignored and the chosen name comes back
  // empty.
  const Opened r = open(dir / "seed.apav2", "ignored");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.text, "{\"x\": 1}");
  EXPECT_TRUE(r.chosen.empty());
  const Opened missing = open(dir / "missing.apav2", "");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.error, "cannot open " + runtime::path_to_utf8(dir / "missing.apav2"));
}

TEST(SeedArchive, OversizedOrDamagedEntryIsRefused) {
  TempDir dir;
  // Only the recorded sizes exceed the limit, by one byte; the entry carries no data, so the test
  // needs no huge archive.
  ZipBuildEntry big = StoredEntry("big.apav2", "");
  big.size = static_cast<std::uint32_t>(kMaxSeedEntryBytes + 1);
  big.compressed_size = static_cast<std::uint32_t>(kMaxSeedEntryBytes + 1);
  const auto zip = write_zip(dir, "big.zip", {big});
  const Opened r = open(zip, "");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error.rfind("the seed can't be read from the archive: ", 0), 0u) << r.error;

  // The data is intact and only the recorded checksum is wrong, so a reader that skipped the
  // comparison would return "text".
  ZipBuildEntry bad_crc = StoredEntry("crc.apav2", "text");
  bad_crc.crc = 1234;
  const Opened damaged = open(write_zip(dir, "crc.zip", {bad_crc}), "");
  EXPECT_FALSE(damaged.ok);
  EXPECT_EQ(damaged.error.rfind("the seed can't be read from the archive: ", 0), 0u) << damaged.error;
}

TEST(SeedArchive, CopyImportsOnceAndSkipsIdenticalBytes) {
  TempDir dir;
  const auto zip = write_zip(dir, "AP.zip", {StoredEntry("sub/Seed_P1.apav2", "seed text"), StoredEntry("x", "y")});
  const auto folder = dir / "import";
  std::filesystem::path seed_file = "untouched";
  std::string error;
  ASSERT_TRUE(copy_seed_from_archive(zip, "", seed_file, &error, folder)) << error;
  // Only the entry's base name forms the target: "sub/Seed_P1.apav2" lands directly in the import
  // folder, without "sub".
  EXPECT_EQ(seed_file, folder / "Seed_P1.apav2");
  EXPECT_EQ(kv::test::read_text_file(seed_file), "seed text");
  EXPECT_FALSE(std::filesystem::exists(folder / "Seed_P1.apav2.tmp"));

  // The same bytes again: nothing is written (a read-only folder would refuse any write).
  const auto before = std::filesystem::last_write_time(seed_file);
  std::filesystem::permissions(folder, std::filesystem::perms::owner_write, std::filesystem::perm_options::remove);
  std::filesystem::path again;
  EXPECT_TRUE(copy_seed_from_archive(zip, "Seed_P1.apav2", again, &error, folder)) << error;
  EXPECT_EQ(again, seed_file);
  // The unchanged time covers a user whom the folder's permissions do not stop, such as the
  // superuser.
  EXPECT_EQ(std::filesystem::last_write_time(seed_file), before);

  // Without write permission the blocking folder below could not be created, nor the files here
  // replaced or removed.
  std::filesystem::permissions(folder, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);

  // Different bytes that can't be written: reported, the earlier import stays. A folder in the way of the
  // temporary file stops the write for every user, the superuser too.
  const auto changed = write_zip(dir, "AP2.zip", {StoredEntry("Seed_P1.apav2", "new text")});
  const auto blocker = folder / "Seed_P1.apav2.tmp";
  std::filesystem::create_directories(blocker);
  std::filesystem::path unchanged = "untouched";
  EXPECT_FALSE(copy_seed_from_archive(changed, "", unchanged, &error, folder));
  EXPECT_EQ(error, "the seed can't be copied out of the archive to " + runtime::path_to_utf8(folder));
  // The output path is set only on success, so a caller keeps its earlier value after a failure.
  EXPECT_EQ(unchanged, "untouched");
  EXPECT_EQ(kv::test::read_text_file(seed_file), "seed text");
  // The failed copy leaves alone what stood at the temporary name, so the test has to remove it
  // before trying again.
  EXPECT_TRUE(std::filesystem::is_directory(blocker));
  std::filesystem::remove(blocker);
  ASSERT_TRUE(copy_seed_from_archive(changed, "", unchanged, &error, folder)) << error;
  EXPECT_EQ(unchanged, seed_file);
  EXPECT_EQ(kv::test::read_text_file(seed_file), "new text");
}

// What stands at the target and refuses the rename is removed and the rename tried once more; when that fails
// too, the temporary file goes and the import is reported.
TEST(SeedArchive, CopyRetriesTheRenameOnceAfterRemovingTheTarget) {
  TempDir dir;
  const auto zip = write_zip(dir, "AP.zip", {StoredEntry("Seed_P1.apav2", "seed text")});
  const auto folder = dir / "import";
  // A file cannot be renamed over a folder, but an empty folder can be removed, so the second
  // rename succeeds.
  std::filesystem::create_directories(folder / "Seed_P1.apav2");
  std::filesystem::path seed_file;
  std::string error;
  ASSERT_TRUE(copy_seed_from_archive(zip, "", seed_file, &error, folder)) << error;
  EXPECT_EQ(seed_file, folder / "Seed_P1.apav2");
  EXPECT_EQ(kv::test::read_text_file(seed_file), "seed text");

  std::filesystem::remove(seed_file);
  // A folder with something in it withstands a plain remove, so the second rename fails too. Its
  // contents must survive, which rules out deleting recursively.
  std::filesystem::create_directories(folder / "Seed_P1.apav2" / "inside");
  std::filesystem::path unchanged = "untouched";
  EXPECT_FALSE(copy_seed_from_archive(zip, "", unchanged, &error, folder));
  EXPECT_EQ(error, "the seed can't be copied out of the archive to " + runtime::path_to_utf8(folder));
  EXPECT_EQ(unchanged, "untouched");
  EXPECT_FALSE(std::filesystem::exists(folder / "Seed_P1.apav2.tmp"));
  EXPECT_TRUE(std::filesystem::is_directory(folder / "Seed_P1.apav2" / "inside"));
}

TEST(SeedArchive, CopyKeepsPlainSourcesAndEmptyEntries) {
  TempDir dir;
  std::filesystem::path seed_file;
  std::string error;
  // A source that is not a zip is handed back as it is, without being opened: even a missing file
  // gives true, and no import folder is made.
  EXPECT_TRUE(copy_seed_from_archive(dir / "missing.apav2", "", seed_file, &error, dir / "import"));
  EXPECT_EQ(seed_file, dir / "missing.apav2");
  EXPECT_FALSE(std::filesystem::exists(dir / "import"));

  // An entry of zero bytes is still a seed to the copy: it becomes an empty file and is not taken
  // for a failed read.
  const auto zip = write_zip(dir, "empty.zip", {StoredEntry("Empty.apav2", "")});
  ASSERT_TRUE(copy_seed_from_archive(zip, "", seed_file, &error, dir / "import")) << error;
  EXPECT_TRUE(std::filesystem::exists(dir / "import" / "Empty.apav2"));
  EXPECT_EQ(std::filesystem::file_size(dir / "import" / "Empty.apav2"), 0u);
}

TEST(SeedArchive, HostileEntryNamesAreNotUsedAsPaths) {
  // The names climb with "..", start at a root or a drive, use backslashes or hold a control
  // character. They are refused whole, even though an accepted entry contributes only its base
  // name to the target.
  const char* names[] = {"../../evil.apav2", "/abs/evil.apav2", "C:evil.apav2",
                         "a/../evil.apav2",  "..\\evil.apav2",  "bad\x01name.apav2"};
  for (const char* name : names) {
    TempDir dir;
    const auto zip = write_zip(dir, "AP.zip", {StoredEntry(name, "evil")});
    std::filesystem::path seed_file = "untouched";
    std::string error;
    // The target folder lies two levels down, so "../../evil.apav2" joined to it would land at
    // evil.apav2 directly in the temporary directory, which is checked below. The absent import
    // folder shows that the name is refused before anything is created.
    EXPECT_FALSE(copy_seed_from_archive(zip, "", seed_file, &error, dir / "import" / "deep")) << name;
    EXPECT_EQ(error.rfind("the seed can't be copied out of the archive: bad entry name '", 0), 0u) << error;
    EXPECT_EQ(seed_file, "untouched");
    EXPECT_FALSE(std::filesystem::exists(dir / "import")) << name;
    EXPECT_FALSE(std::filesystem::exists(dir / "evil.apav2")) << name;
  }
}

// ---- Archipelago output folder ----

class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // The old value is copied before the variable changes, because the pointer from getenv may not
    // outlast a setenv or unsetenv.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the string literals used here
  // do.
  const char* name_;
  // No value means the variable was not set, which differs from set but empty: the destructor then
  // unsets it.
  std::optional<std::string> old_;
};

TEST(ApOutputFolder, FolderFromProgramDataOrTheUserDataFolder) {
  TempDir dir;
  // Only the ProgramData installation has an output folder, so finding an installation and finding
  // its output can be told apart.
  std::filesystem::create_directories(dir / "pd" / "Archipelago" / "output");
  std::filesystem::create_directories(dir / "xdg" / "Archipelago");
  std::filesystem::create_directories(dir / "home" / ".local" / "share" / "Archipelago");
  {
    // Both variables lead to an existing installation, so the result shows that ProgramData goes
    // first.
    ScopedEnv pd("ProgramData", runtime::path_to_utf8(dir / "pd"));
    ScopedEnv xdg("XDG_DATA_HOME", runtime::path_to_utf8(dir / "xdg"));
    EXPECT_EQ(archipelago_folder(), dir / "pd" / "Archipelago");
    EXPECT_EQ(archipelago_output_folder(), dir / "pd" / "Archipelago" / "output");
  }
  {
    ScopedEnv pd("ProgramData", std::nullopt);
    ScopedEnv xdg("XDG_DATA_HOME", runtime::path_to_utf8(dir / "xdg"));
#ifdef _WIN32
    // On Windows the installation is found through ProgramData alone: unset, there is none.
    EXPECT_TRUE(archipelago_folder().empty());
#else
    EXPECT_EQ(archipelago_folder(), dir / "xdg" / "Archipelago");
#endif
    EXPECT_TRUE(archipelago_output_folder().empty());  // no output folder there
  }
  {
    ScopedEnv pd("ProgramData", "");
    ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
    ScopedEnv home("HOME", runtime::path_to_utf8(dir / "home"));
#ifdef _WIN32
    // An empty ProgramData counts as unset on Windows; HOME is not looked at.
    EXPECT_TRUE(archipelago_folder().empty());
#else
    EXPECT_EQ(archipelago_folder(), dir / "home" / ".local" / "share" / "Archipelago");
#endif
  }
  {
    // ProgramData is set but holds no Archipelago folder: the result is empty, not the path that
    // was looked for.
    ScopedEnv pd("ProgramData", runtime::path_to_utf8(dir / "nothing"));
    EXPECT_TRUE(archipelago_folder().empty());
  }
  EXPECT_TRUE(host_yaml_output_path({}).empty());
}

TEST(ApOutputFolder, HostYamlOutputPath) {
  TempDir dir;
  const auto ap = dir / "Archipelago";
#ifdef _WIN32
  // Windows file names cannot hold a tab: that folder cannot exist, so the value names no folder.
  const std::filesystem::path tab_folder;
#else
  const std::filesystem::path tab_folder = ap / "x\t# y";
#endif
  // A value that names no existing folder gives an empty path, so the folders the cases expect are
  // made first. "Null" and "#mine" exist to show that those values are taken literally.
  for (const char* sub : {"output", "my seeds", "Null", "#mine", "custom"}) {
    std::filesystem::create_directories(ap / sub);
  }
  if (!tab_folder.empty()) std::filesystem::create_directories(tab_folder);
  std::filesystem::create_directories(dir / "abs");
  const std::string abs = runtime::path_to_utf8(dir / "abs");
  struct Case {
    std::string yaml;
    std::filesystem::path expected;
  };
  // The cases pin a simple line reading, narrower than YAML. A missing, empty, "~" or "null" value
  // means "output", but "Null" is a folder name. " #" starts a comment after a bare value; "#mine"
  // and a tab before "#" do not, and a quoted value with a comment names no folder. The first
  // indented output_path under general_options wins, at whatever depth, and a byte order mark or a
  // space before the colon hides that section.
  const Case cases[] = {
      {"", ap / "output"},
      {"general_options:\n  output_path: " + abs + "\n", dir / "abs"},
      {"general_options:\r\n  output_path: custom\r\n", ap / "custom"},
      {"general_options:\n  output_path: 'my seeds'\n", ap / "my seeds"},
      {"general_options:\n  output_path: \"my seeds\" # note\n", {}},
      {"general_options:\n  output_path: custom # note\n", ap / "custom"},
      {"general_options:\n  output_path: ~\n", ap / "output"},
      {"general_options:\n  output_path: null\n", ap / "output"},
      {"general_options:\n  output_path: ''\n", ap / "output"},
      {"general_options:\n  output_path:\n", ap / "output"},
      {"general_options:\n  output_path: Null\n", ap / "Null"},
      {"general_options:\n  output_path: #mine\n", ap / "#mine"},
      {"general_options:\n  output_path: x\t# y\n", tab_folder},
      {"other:\n  output_path: custom\n", ap / "output"},
      {"general_options:\noutput_path: custom\n", ap / "output"},
      {"general_options:\n  # output_path: custom\n  output_path: 'my seeds'\n  output_path: custom\n",
       ap / "my seeds"},
      {"general_options :\n  output_path: custom\n", ap / "output"},
      {"\xEF\xBB\xBFgeneral_options:\n  output_path: custom\n", ap / "output"},
      {"general_options:\n    deep:\n\toutput_path: custom", ap / "custom"},
      {"general_options:\n  output_path: missing\n", {}},
  };
  for (const Case& c : cases) {
    // Each case overwrites the same file, so the function has to read it afresh on every call.
    kv::test::write_file(ap / "host.yaml", c.yaml);
    EXPECT_EQ(host_yaml_output_path(ap), c.expected) << c.yaml;
  }
  // Without host.yaml the default is "output", but the default must exist as well: once it is
  // removed the result is empty.
  std::filesystem::remove(ap / "host.yaml");
  EXPECT_EQ(host_yaml_output_path(ap), ap / "output");
  std::filesystem::remove(ap / "output");
  EXPECT_TRUE(host_yaml_output_path(ap).empty());
}

}  // namespace
}  // namespace kv::game::ap
