// Tests of the file and folder dialogs through stand-in dialog programs written as shell scripts.
#include "platform/dialogs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>

#include "tests/support/temp_dir.h"

namespace kv::platform {
namespace {

namespace fs = std::filesystem;

struct Answer {
  std::optional<std::vector<std::string>> paths;
  std::string error;
};

fs::path Script(const test::TempDir& dir, const std::string& name, const std::string& body) {
  const fs::path path = dir / name;
  test::write_file(path, "#!/bin/sh\n" + body + "\n");
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

Answer Ask(const FileDialogRequest& request, const fs::path& program) {
  auto promise = std::make_shared<std::promise<Answer>>();
  std::future<Answer> future = promise->get_future();
  show_file_dialog(
      request,
      [promise](std::optional<std::vector<std::string>> paths, const std::string& error) {
        promise->set_value(Answer{std::move(paths), error});
      },
      program);
  EXPECT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  return future.get();
}

TEST(Dialogs, ArgumentsForFilesAndFolders) {
  FileDialogRequest files;
  files.title = "Disc 1";
  files.filters = {{"Disc images (.cue, .bin)", "cue;bin"}, {"All files", "*"}};
  files.start = "/discs";
  EXPECT_EQ(dialog_program_arguments(files),
            (std::vector<std::string>{"--file-selection", "--title=Disc 1",
                                      "--file-filter=Disc images (.cue, .bin) | *.cue *.bin",
                                      "--file-filter=All files | *", "--filename=/discs/"}));
  FileDialogRequest folder;
  folder.folder = true;
  EXPECT_EQ(dialog_program_arguments(folder), (std::vector<std::string>{"--file-selection", "--directory"}));
}

TEST(Dialogs, AnswersChosenCancelledAndFailed) {
  test::TempDir dir;
  const Answer chosen = Ask({}, Script(dir, "pick", "echo '/games/my disc.cue'"));
  ASSERT_TRUE(chosen.paths);
  EXPECT_EQ(*chosen.paths, (std::vector<std::string>{"/games/my disc.cue"}));

  const Answer cancelled = Ask({}, Script(dir, "cancel", "exit 1"));
  ASSERT_TRUE(cancelled.paths);
  EXPECT_TRUE(cancelled.paths->empty());

  const Answer failed = Ask({}, Script(dir, "fail", "exit 5"));
  EXPECT_FALSE(failed.paths);
  EXPECT_EQ(failed.error, "the dialog program ended with code 5");

  const Answer missing = Ask({}, dir / "no-such-program");
  EXPECT_FALSE(missing.paths);
  EXPECT_FALSE(missing.error.empty());

  const Answer none = Ask({}, fs::path());
  EXPECT_FALSE(none.paths);
  EXPECT_EQ(none.error, "no dialog program (zenity) is installed");
}

TEST(Dialogs, AnswerArrivesOnAnotherThreadWithoutBlocking) {
  test::TempDir dir;
  const fs::path slow = Script(dir, "slow", "sleep 0.3; echo /x");
  const auto before = std::chrono::steady_clock::now();
  auto promise = std::make_shared<std::promise<std::string>>();
  auto future = promise->get_future();
  show_file_dialog(
      {},
      [promise](std::optional<std::vector<std::string>> paths, const std::string&) {
        promise->set_value(paths && !paths->empty() ? paths->front() : std::string());
      },
      slow);
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(250));
  ASSERT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(future.get(), "/x");
}

}  // namespace
}  // namespace kv::platform
