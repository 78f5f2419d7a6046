// The tracker-map export on one worker thread, with a per-frame copy of its progress for the window.
#pragma once
#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "tools/tracker/tracker_canvas.h"

namespace kv::setup {

/// 0 not finished (or never started), 1 done, 2 done with errors, 3 stopped, 4 disc 1 not readable, 5 failed.
enum TrackerJobResult : int {
  kJobNone = 0,
  kJobDone = 1,
  kJobErrors = 2,
  kJobStopped = 3,
  kJobNoDisc = 4,
  kJobFailed = 5
};

/// The window's copy of the job's state.
struct TrackerJobSnapshot {
  bool running = false;
  int done = 0;
  int total = 0;
  int errors = 0;
  std::string stage;
  std::string label;
  int zip_done = 0;
  int zip_total = 0;
  bool zip_written = false;
  int result = kJobNone;
  std::string message;
};

/// The renderer the job calls on its worker (the tracker library's by default; tests put in their own).
using TrackerRenderer = std::function<int(const std::string& disc1, const std::filesystem::path& folder,
                                          const tools::TrackerRenderOptions& options, std::string& message)>;

/// One background tracker export at a time; start, snapshot and stop are called from the UI thread only.
class TrackerRenderJob {
 public:
  TrackerRenderJob();
  explicit TrackerRenderJob(TrackerRenderer renderer);
  ~TrackerRenderJob();
  TrackerRenderJob(const TrackerRenderJob&) = delete;
  TrackerRenderJob& operator=(const TrackerRenderJob&) = delete;

  /// Starts the worker; false (nothing changed) while one runs.
  bool start(const std::string& disc1, const std::filesystem::path& folder, tools::TrackerRenderOptions options);
  /// A copy of the state; joins a worker that has ended.
  TrackerJobSnapshot snapshot();
  /// Asks the worker to stop at its next progress report and waits for it.
  void stop();

 private:
  void run(std::string disc1, std::filesystem::path folder, tools::TrackerRenderOptions options);
  bool report(const tools::TrackerRenderProgress& progress);

  TrackerRenderer renderer_;
  std::mutex mutex_;
  TrackerJobSnapshot state_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

/// The line for a render that ended with errors: bad images, a failed zip after the images, or nothing written
/// at all (a run that failed before its first image, such as one whose built-in layout could not be read).
std::string tracker_errors_text(const TrackerJobSnapshot& snapshot);

/// Opens Disc 1 and its archive and renders the tracker maps; 4-style failures come back as -4 with a message.
int render_tracker_from_disc(const std::string& disc1, const std::filesystem::path& folder,
                             const tools::TrackerRenderOptions& options, std::string& message);

}  // namespace kv::setup
