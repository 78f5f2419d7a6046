// Reading a process's stat line when setup ends the file dialog it started: the scan of /proc meets processes
// that end while it reads them, and a read that fails skips the process instead of ending setup.
#include "setup/dialog_programs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/temp_dir.h"

namespace kv::setup {
namespace {

TEST(ProcessStat, NameAndParentOrFalseForWhatCannotBeRead) {
  test::TempDir dir;
  const struct {
    const char* name;
    const char* text;  // null: no such file
    bool ok;
    const char* process;
    long long parent;
  } cases[] = {
      {"a plain line", "4321 (zenity) S 1234 4321 4321 0 -1\n", true, "zenity", 1234},
      {"a name with spaces and brackets", "77 (a (b) c) R 9 77\n", true, "a (b) c", 9},
      {"cut after the state", "77 (zenity) S", false, "", 0},
      {"no closing bracket", "77 (zenity S 9\n", false, "", 0},
      {"no parent number", "77 (zenity) S x\n", false, "", 0},
      {"gone", nullptr, false, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path file = dir.path() / "stat";
    std::filesystem::remove(file);
    if (c.text != nullptr) test::write_file(file, c.text);
    std::string name;
    long long parent = 0;
    EXPECT_EQ(read_process_stat(file, name, parent), c.ok);
    if (c.ok) {
      EXPECT_EQ(name, c.process);
      EXPECT_EQ(parent, c.parent);
    }
  }
}

// A file that opens but whose read fails, as the stat file of a process that ended after the open does (the
// kernel answers the read with an error; a folder gives the same): no process, and no exception out of the scan.
TEST(ProcessStat, AReadThatFailsAfterTheOpenIsNoProcess) {
  test::TempDir dir;
  std::string name;
  long long parent = 0;
  EXPECT_FALSE(read_process_stat(dir.path(), name, parent));
}

}  // namespace
}  // namespace kv::setup
