// Tests of the atomic file writer.
#include "runtime/base/file_write.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/support/temp_dir.h"

namespace kv::runtime {
namespace {

TEST(FileWrite, ReplacesTheFileAndLeavesNoTemporary) {
  kv::test::TempDir dir;
  std::string error;
  kv::test::write_file(dir / "a.ini", "old");
  ASSERT_TRUE(write_text_file_atomic(dir / "a.ini", "new", error, ".new")) << error;
  EXPECT_EQ(kv::test::read_text_file(dir / "a.ini"), "new");
  EXPECT_FALSE(std::filesystem::exists(dir / "a.ini.new"));
  ASSERT_TRUE(write_text_file_atomic(dir / "empty", "", error)) << error;
  EXPECT_TRUE(std::filesystem::exists(dir / "empty"));
}

TEST(FileWrite, WithOrWithoutFsyncTheWholeFileReplacesTheOld) {
  // Forcing the data to the disk cannot be seen from here; both choices must write the same complete file
  // through the temporary name.
  std::vector<std::uint8_t> bytes(200000);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + (i >> 9));
  for (const FileSync sync : {FileSync::kToDisk, FileSync::kNone}) {
    kv::test::TempDir dir;
    std::string error;
    kv::test::write_file(dir / "frame.png", "old");
    ASSERT_TRUE(write_file_atomic(dir / "frame.png", bytes, error, ".part", sync)) << error;
    EXPECT_EQ(kv::test::read_file(dir / "frame.png"), bytes);
    EXPECT_FALSE(std::filesystem::exists(dir / "frame.png.part"));
    ASSERT_TRUE(write_text_file_atomic(dir / "a.txt", "text", error, ".tmp", sync)) << error;
    EXPECT_EQ(kv::test::read_text_file(dir / "a.txt"), "text");
    // A failure is reported the same way either way, and the old file stays.
    std::filesystem::create_directories(dir / "folder" / "inner");
    EXPECT_FALSE(write_file_atomic(dir / "folder", bytes, error, ".tmp", sync));
    EXPECT_NE(error.find("cannot rename"), std::string::npos) << error;
    EXPECT_FALSE(std::filesystem::exists(dir / "folder.tmp"));
  }
}

TEST(FileWrite, AFailureToCreateTheTemporarySaysWhy) {
  kv::test::TempDir dir;
  // A regular file where the folder should be: the temporary cannot be created, even by root.
  kv::test::write_file(dir / "notafolder", "x");
  std::string error;
  EXPECT_FALSE(write_text_file_atomic(dir / "notafolder" / "card.mcd", "new", error));
  EXPECT_NE(error.find("cannot create"), std::string::npos) << error;
  EXPECT_EQ(kv::test::read_text_file(dir / "notafolder"), "x");
}

TEST(FileWrite, ARenameOntoAFolderFailsAndRemovesTheTemporary) {
  kv::test::TempDir dir;
  std::filesystem::create_directories(dir / "target" / "inner");
  std::string error;
  EXPECT_FALSE(write_text_file_atomic(dir / "target", "x", error));
  EXPECT_NE(error.find("cannot rename"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir / "target.tmp"));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "target" / "inner"));
}

}  // namespace
}  // namespace kv::runtime
