// Tests of the tracker job: start, progress copies, stop, results and the worker's end.
#include "setup/tracker_job.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace kv::setup {
namespace {

using tools::TrackerRenderOptions;
using tools::TrackerRenderProgress;

// Waits until the condition holds. The wait ends as soon as it does: the bound only guards against a hang and
// is generous for a loaded machine.
template <typename Cond>
bool WaitFor(Cond cond) {
  // The steady clock keeps the bound right even if the system time is changed during the wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    // The condition is called again and again, so callers may also use it to store the latest
    // snapshot.
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // One last look, for a condition that came true during the final sleep.
  return cond();
}

// A renderer that reports `images` images of stage "area", then `zip` reports of stage "zip", then keeps
// reporting the last one until asked to stop when `hold` is set.
TrackerRenderer FakeRenderer(int images, int zip, bool hold, std::atomic<int>* reports) {
  // The lambda copies its captures, but reports is a pointer: the counter must outlive the job, so
  // tests declare it first. A false answer from progress means stop, and the renderer then returns
  // 2.
  return [=](const std::string&, const std::filesystem::path&, const TrackerRenderOptions& options, std::string&) {
    for (int i = 1; i <= images; ++i) {
      ++*reports;
      if (!options.progress(TrackerRenderProgress{i, images, "", "area", "map " + std::to_string(i), 0})) return 2;
    }
    for (int i = 1; i <= zip; ++i) {
      ++*reports;
      // With hold set the count runs one behind: for zip = 2 it reports 0 and 1 of 2, so the zip
      // never looks complete. Without hold it reports 1 and 2 of 2.
      if (!options.progress(TrackerRenderProgress{i - (hold ? 1 : 0), zip, "", "zip", "entry", 0})) return 2;
    }
    // Nothing but a false answer from progress ends this loop, so a test that sets hold has to
    // stop or destroy the job.
    while (hold) {
      ++*reports;
      if (!options.progress(TrackerRenderProgress{images, images, "", "area", "", 0})) return 2;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return 0;
  };
}

TEST(TrackerJob, UnreadableDiscGivesResultFour) {
  // No renderer is passed in, so this test runs the job's default one.
  TrackerRenderJob job;
  ASSERT_TRUE(job.start("/no/such/disc.cue", "/tmp/unused-tracker-folder", {}));
  TrackerJobSnapshot s;
  // The assignment inside the condition leaves s holding the very snapshot that showed the end, so
  // the checks below all read one copy.
  ASSERT_TRUE(WaitFor([&] { return !(s = job.snapshot()).running; }));
  EXPECT_EQ(s.result, kJobNoDisc);
  EXPECT_FALSE(s.message.empty());
  EXPECT_EQ(s.done, 0);
  EXPECT_EQ(s.total, 0);
}

TEST(TrackerJob, RunsToTheEndWithZip) {
  std::atomic<int> reports{0};
  // Reports 1 to 3 of 3 for "area", then 1 and 2 of 2 for "zip". The zip counts go to their own
  // fields, so done stays at 3.
  TrackerRenderJob job(FakeRenderer(3, 2, false, &reports));
  ASSERT_TRUE(job.start("d", "f", {}));
  TrackerJobSnapshot s;
  ASSERT_TRUE(WaitFor([&] { return !(s = job.snapshot()).running; }));
  EXPECT_EQ(s.result, kJobDone);
  EXPECT_EQ(s.done, 3);
  EXPECT_EQ(s.total, 3);
  EXPECT_EQ(s.zip_done, 2);
  EXPECT_EQ(s.zip_total, 2);
  EXPECT_TRUE(s.zip_written);
  // A later start resets the values and runs again.
  ASSERT_TRUE(job.start("d", "f", {}));
  // This relies on running being set by the time start returns; otherwise the first snapshot could
  // still show the earlier run's end.
  ASSERT_TRUE(WaitFor([&] { return !(s = job.snapshot()).running; }));
  EXPECT_EQ(s.result, kJobDone);
}

TEST(TrackerJob, SecondStartIsRefusedAndStopStops) {
  std::atomic<int> reports{0};
  TrackerRenderJob job(FakeRenderer(2, 0, true, &reports));
  ASSERT_TRUE(job.start("d", "f", {}));
  // The renderer holds until it is stopped, so the first run is certain to be active here and the
  // refusal does not depend on timing.
  EXPECT_FALSE(job.start("d", "f", {}));
  // Two images give two reports, so a count above 3 shows the worker is already in its holding
  // loop.
  ASSERT_TRUE(WaitFor([&] { return reports.load() > 3; }));
  job.stop();
  // There is no wait between stop and this snapshot: stop must return only once the run has ended
  // and its result is stored.
  const TrackerJobSnapshot s = job.snapshot();
  EXPECT_FALSE(s.running);
  EXPECT_EQ(s.result, kJobStopped);
}

TEST(TrackerJob, StopDuringTheZip) {
  std::atomic<int> reports{0};
  // FakeRenderer falls back to "area" reports while holding, so this test uses its own renderer,
  // which stays in the "zip" stage until stopped.
  TrackerRenderJob job(
      [&](const std::string&, const std::filesystem::path&, const TrackerRenderOptions& options, std::string&) {
        options.progress(TrackerRenderProgress{4, 4, "", "world", "w", 0});
        for (;;) {
          ++reports;
          if (!options.progress(TrackerRenderProgress{1, 5, "", "zip", "e", 0})) return 2;
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      });
  ASSERT_TRUE(job.start("d", "f", {}));
  ASSERT_TRUE(WaitFor([&] { return reports.load() > 2; }));
  job.stop();
  const TrackerJobSnapshot s = job.snapshot();
  EXPECT_EQ(s.result, kJobStopped);
  EXPECT_EQ(s.stage, "zip");
  EXPECT_FALSE(s.zip_written);
  // The images had finished at 4 of 4, and the later zip reports of 1 of 5 must not overwrite
  // those counts.
  EXPECT_EQ(s.done, s.total);
  EXPECT_EQ(s.total, 4);
}

TEST(TrackerJob, ResultsOfOtherEnds) {
  // body stands for the renderer's end: it returns a code or throws. The thrown 7 carries no text
  // of its own, so the job supplies a fixed message.
  struct Case {
    std::function<int()> body;
    int result;
    const char* message;
  };
  const Case cases[] = {
      {[] { return 1; }, kJobErrors, ""},
      {[]() -> int { throw std::runtime_error("boom"); }, kJobFailed, "boom"},
      {[]() -> int { throw 7; }, kJobFailed, "an unexpected error"},
  };
  for (const Case& c : cases) {
    TrackerRenderJob job(
        [&](const std::string&, const std::filesystem::path&, const TrackerRenderOptions& options, std::string&) {
          // Done equals total here, 0 of 0, so equal counts alone must not set zip_written.
          options.progress(TrackerRenderProgress{0, 0, "", "zip", "", 0});  // a zip of no files is not written
          return c.body();
        });
    ASSERT_TRUE(job.start("d", "f", {}));
    TrackerJobSnapshot s;
    ASSERT_TRUE(WaitFor([&] { return !(s = job.snapshot()).running; }));
    EXPECT_EQ(s.result, c.result);
    EXPECT_EQ(s.message, c.message);
    EXPECT_FALSE(s.zip_written);
  }
}

TEST(TrackerJob, ErrorTextSaysWhatWasWritten) {
  // These snapshots are filled by hand and no job runs; the text depends on the counts alone.
  TrackerJobSnapshot bad_images;
  bad_images.errors = 2;
  bad_images.done = 5;
  // rfind with position 0 matches only at the start, so this checks how the text begins and leaves
  // its rest free.
  EXPECT_EQ(tracker_errors_text(bad_images).rfind("Some map images could not be rendered", 0), 0u);
  TrackerJobSnapshot zip_failed;
  zip_failed.done = 5;
  zip_failed.total = 5;
  // No errors, all 5 images done and zip_done still 0 of 9: that leaves the zip as the part that
  // failed.
  zip_failed.zip_total = 9;
  EXPECT_EQ(tracker_errors_text(zip_failed).rfind("The images were written, but the zip", 0), 0u);
  // An unreadable built-in layout fails before the first image: nothing was written.
  EXPECT_EQ(tracker_errors_text(TrackerJobSnapshot{}).rfind("Nothing was written", 0), 0u);
}

TEST(TrackerJob, DestroyingARunningJobStopsIt) {
  std::atomic<int> reports{0};
  {
    // The inner braces end the job's life while its renderer is still holding. The counter is
    // declared outside them because it is read afterwards.
    TrackerRenderJob job(FakeRenderer(1, 0, true, &reports));
    ASSERT_TRUE(job.start("d", "f", {}));
    // With one image, a second report can only come from the holding loop, so the job is surely
    // running when it is destroyed.
    ASSERT_TRUE(WaitFor([&] { return reports.load() > 1; }));
  }
  const int after = reports.load();
  // The holding loop reports about once a millisecond, so a worker that outlived the job would
  // have time to raise the count.
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(reports.load(), after);
}

}  // namespace
}  // namespace kv::setup
