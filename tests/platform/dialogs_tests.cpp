// Tests of the file and folder dialogs: the arguments, stand-in dialog programs written as shell scripts, and a
// real zenity dialog under the test display answered with keys sent by xdotool.
#include "platform/dialogs.h"

#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_syswm.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>

#include "tests/settings/scoped_env.h"
#include "tests/support/leak_check.h"
#include "tests/support/shell.h"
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
#ifdef _WIN32
  GTEST_SKIP() << "POSIX-only: the arguments of zenity, which Windows does not run (it shows its own dialog)";
#endif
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
  FileDialogRequest attached;
  attached.title = "Seed";
  attached.parent_window = 0x2a00007;
  EXPECT_EQ(dialog_program_arguments(attached),
            (std::vector<std::string>{"--file-selection", "--title=Seed", "--attach=44040199", "--modal"}));
}

TEST(Dialogs, AnswersChosenCancelledAndFailed) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX-only: answers through a stand-in dialog program (a shell script); Windows has its own dialog";
#endif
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

TEST(Dialogs, AskedAgainUnattachedWhenTheProgramRefusesToAttach) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX-only: answers through a stand-in dialog program (a shell script); Windows has its own dialog";
#endif
  test::TempDir dir;
  // Like a zenity without --attach: the whole command line is refused with code 255.
  const fs::path old =
      Script(dir, "old", "for a; do case \"$a\" in --attach=*|--modal) exit 255;; esac; done; echo /x");
  FileDialogRequest attached;
  attached.parent_window = 7;
  const Answer answer = Ask(attached, old);
  ASSERT_TRUE(answer.paths) << answer.error;
  EXPECT_EQ(*answer.paths, std::vector<std::string>{"/x"});
  // Code 255 without the options to drop is an error, not a second run.
  const Answer refused = Ask({}, Script(dir, "refuse", "echo run >> " + (dir / "runs").string() + "; exit 255"));
  EXPECT_FALSE(refused.paths);
  EXPECT_EQ(refused.error, "the dialog program ended with code 255");
  EXPECT_EQ(test::read_text_file(dir / "runs"), "run\n");
}

TEST(Dialogs, AnswerArrivesOnAnotherThreadWithoutBlocking) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX-only: answers through a stand-in dialog program (a shell script); Windows has its own dialog";
#endif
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

#ifndef _WIN32
using test::ShellQuote;

// The text a shell command prints (its first line), or "" when it fails.
std::string Output(const std::string& command) {
  std::string text;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
    if (::pclose(pipe) != 0) return {};
  }
  return text.substr(0, text.find('\n'));
}

// The system's windowing and message-bus libraries keep a few allocations made while SDL opens a window until the
// process ends: the leak check does not count those against this test.
void IgnoreLeaksBegin() { test::ignore_leaks_begin(); }
void IgnoreLeaksEnd() { test::ignore_leaks_end(); }

// One dialog shown through show_file_dialog, answered by keys sent to its window with xdotool.
class RealDialog {
 public:
  explicit RealDialog(const FileDialogRequest& request) : title_(request.title) {
    auto promise = std::make_shared<std::promise<Answer>>();
    future_ = promise->get_future();
    show_file_dialog(request, [promise](std::optional<std::vector<std::string>> paths, const std::string& error) {
      promise->set_value(Answer{std::move(paths), error});
    });
  }
  /// The dialog's X11 window once it is shown (20 s at most), 0 when it does not appear.
  unsigned long Window() {
    const std::string found = Output("timeout 20 xdotool search --sync --name '" + title_ + "' | head -n 1");
    window_ = found.empty() ? 0 : std::stoul(found);
    return window_;
  }
  /// Focuses the dialog and runs the xdotool commands; false when one fails. Tests that type into windows of the
  /// shared test display take turns through a lock file, so that one's keys never land in another's window.
  bool Keys(const std::string& commands) {
    // Every wait is bounded: focus that never arrives or a lock that is never freed fails the test instead of
    // hanging it.
    const std::string keys =
        "timeout 20 xdotool windowfocus --sync " + std::to_string(window_) + " && sleep 0.3 && " + commands;
    return window_ != 0 &&
           std::system(("flock -w 60 /tmp/korvane-test-keyboard.lock -c " + ShellQuote(keys)).c_str()) == 0;
  }
  /// The answer delivered to the callback, or an error answer when none came within 20 s.
  Answer Result() {
    if (future_.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return {std::nullopt, "no answer"};
    return future_.get();
  }

 private:
  std::string title_;
  std::future<Answer> future_;
  unsigned long window_ = 0;
};
#endif

TEST(Dialogs, RealDialogAnswersThroughTheCallback) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX-only: types into a zenity dialog on an X11 display with xdotool; Windows shows its own dialog";
#else
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (the test script runs under xvfb-run)";
  if (find_dialog_program().empty()) GTEST_SKIP() << "zenity is not installed (scripts/install-deps.sh installs it)";
  if (Output("command -v xdotool").empty()) GTEST_SKIP() << "xdotool is not installed (scripts/install-deps.sh)";
  // No settings daemon or accessibility bus runs under the test display: GTK is told not to look for them.
  settings::ScopedEnv env;
  env.set("GSETTINGS_BACKEND", "memory");
  env.set("NO_AT_BRIDGE", "1");

  // The program's window, as setup has it, given to zenity to attach to. Zenity 3.44 takes the option but keeps
  // its file chooser unattached (it marks only its message dialogs transient), so the test checks that the
  // option costs no answer rather than where the window lies.
  IgnoreLeaksBegin();
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
  SDL_Window* window = SDL_CreateWindow("Korvane dialog parent", 0, 0, 320, 200, 0);
  IgnoreLeaksEnd();
  ASSERT_NE(window, nullptr) << SDL_GetError();
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  ASSERT_TRUE(SDL_GetWindowWMInfo(window, &info));
  ASSERT_EQ(info.subsystem, SDL_SYSWM_X11);
  const auto parent = static_cast<unsigned long>(info.info.x11.window);

  test::TempDir dir;
  test::write_file(dir / "pick me.cue", "FILE \"pick me.bin\" BINARY\n");
  FileDialogRequest request;
  request.title = "Korvane test dialog " + std::to_string(::getpid());
  request.start = dir.path();
  request.filters = {{"Cue sheets (.cue)", "cue"}};
  request.parent_window = parent;

  // A path typed into the location box and confirmed.
  const std::string path = (dir / "pick me.cue").string();
  RealDialog choose(request);
  ASSERT_NE(choose.Window(), 0u) << "the dialog did not appear";
  ASSERT_TRUE(choose.Keys("xdotool key --clearmodifiers ctrl+l && sleep 0.3 && xdotool type --delay 5 '" + path +
                          "' && sleep 0.3 && xdotool key Return"));
  const Answer chosen = choose.Result();
  ASSERT_TRUE(chosen.paths) << chosen.error;
  EXPECT_EQ(*chosen.paths, std::vector<std::string>{path});

  // Escape cancels: an empty answer, not an error.
  RealDialog cancel(request);
  ASSERT_NE(cancel.Window(), 0u) << "the dialog did not appear";
  ASSERT_TRUE(cancel.Keys("xdotool key Escape"));
  const Answer cancelled = cancel.Result();
  ASSERT_TRUE(cancelled.paths) << cancelled.error;
  EXPECT_TRUE(cancelled.paths->empty());

  IgnoreLeaksBegin();
  SDL_DestroyWindow(window);
  SDL_Quit();
  IgnoreLeaksEnd();
#endif
}

}  // namespace
}  // namespace kv::platform
