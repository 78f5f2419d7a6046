// The tracker-map export on one worker thread, with a per-frame copy of its progress for the window.
#include "setup/tracker_job.h"

#include <exception>

#include "disc/archive.h"
#include "disc/cd_image.h"
#include "runtime/base/text_convert.h"
#include "tools/tracker/tracker_render.h"

namespace kv::setup {

// The renderer's result when the disc itself could not be opened.
constexpr int kDiscUnreadable = -4;

// Both ways of failing to open the disc give the same code, with the opener's error as message;
// otherwise the renderer's code passes through and message is left alone. The image is declared
// before the archive opened on it, so it is destroyed after it.
int render_tracker_from_disc(const std::string& disc1, const std::filesystem::path& folder,
                             const tools::TrackerRenderOptions& options, std::string& message) {
  std::string error;
  std::unique_ptr<disc::CdImage> image = disc::open_cd_image(runtime::utf8_to_path(disc1), &error);
  if (!image) {
    message = error;
    return kDiscUnreadable;
  }
  disc::Archive archive;
  if (!archive.open(*image, &error)) {
    message = error;
    return kDiscUnreadable;
  }
  return tools::render_tracker_maps(archive, folder, options);
}

// The order of the tests matters: image errors win over a failed zip. With errors 0, done 40 and
// zip_total 0, the zip text is chosen.
std::string tracker_errors_text(const TrackerJobSnapshot& snapshot) {
  if (snapshot.errors > 0) {
    return "Some map images could not be rendered (korvane-setup's own console has details).";
  }
  // Only a run that reported images (or reached the zip) has written any.
  if (snapshot.done > 0 || snapshot.zip_total > 0) {
    return "The images were written, but the zip for Universal Tracker failed (korvane-setup's own console has "
           "details).";
  }
  return "Nothing was written: the tracker maps could not be rendered (korvane-setup's own console has details).";
}

TrackerRenderJob::TrackerRenderJob() : renderer_(render_tracker_from_disc) {}

TrackerRenderJob::TrackerRenderJob(TrackerRenderer renderer) : renderer_(std::move(renderer)) {}

TrackerRenderJob::~TrackerRenderJob() {
  stop_.store(true);
  // Destroying a joinable std::thread ends the program, so the worker is always waited for.
  if (thread_.joinable()) thread_.join();
}

bool TrackerRenderJob::start(const std::string& disc1, const std::filesystem::path& folder,
                             tools::TrackerRenderOptions options) {
  {
    std::lock_guard lock(mutex_);
    if (state_.running) return false;
  }
  // A worker that has finished stays joinable until joined, and assigning over it below would end
  // the program.
  if (thread_.joinable()) thread_.join();
  // Cleared only after the old worker is gone, or a stop meant for that one would end the new run.
  stop_.store(false);
  {
    std::lock_guard lock(mutex_);
    state_ = TrackerJobSnapshot{};
    // Set before the thread exists, so a snapshot taken right after start already shows it
    // running.
    state_.running = true;
  }
  thread_ = std::thread(&TrackerRenderJob::run, this, disc1, folder, std::move(options));
  return true;
}

void TrackerRenderJob::run(std::string disc1, std::filesystem::path folder, tools::TrackerRenderOptions options) {
  int result = kJobFailed;
  std::string message;
  try {
    // Replaces any progress callback the caller put in options.
    options.progress = [this](const tools::TrackerRenderProgress& progress) { return report(progress); };
    const int code = renderer_(disc1, folder, options, message);
    if (code == kDiscUnreadable) {
      result = kJobNoDisc;
    } else {
      // The renderer's codes are not the job's: its 2 means stopped, while 2 in TrackerJobResult
      // means errors.
      result = code == 0 ? kJobDone : code == 2 ? kJobStopped : kJobErrors;
    }
  } catch (const std::exception& e) {
    result = kJobFailed;
    message = e.what();
  } catch (...) {
    result = kJobFailed;
    message = "an unexpected error";
  }
  // Result, message and running change under one lock, so a snapshot cannot show an ended job
  // without its outcome.
  std::lock_guard lock(mutex_);
  state_.result = result;
  state_.running = false;
  state_.message = std::move(message);
}

bool TrackerRenderJob::report(const tools::TrackerRenderProgress& progress) {
  {
    std::lock_guard lock(mutex_);
    if (progress.stage == "zip") {
      state_.done = state_.total;
      state_.zip_done = progress.done;
      state_.zip_total = progress.total;
      // The test for a total above 0 keeps 0 of 0 from counting as a written zip.
      state_.zip_written = progress.total > 0 && progress.done == progress.total;
    } else {
      state_.done = progress.done;
      state_.total = progress.total;
    }
    state_.errors = progress.errors;
    state_.stage = progress.stage;
    state_.label = progress.label;
  }
  return !stop_.load();
}

TrackerJobSnapshot TrackerRenderJob::snapshot() {
  TrackerJobSnapshot copy;
  {
    std::lock_guard lock(mutex_);
    copy = state_;
  }
  // Once running is false the worker has nothing left but to return, so this join is short.
  if (!copy.running && thread_.joinable()) thread_.join();
  return copy;
}

void TrackerRenderJob::stop() {
  stop_.exchange(true);
  // Joined without holding mutex_, which the worker still needs to report and to store its result.
  if (thread_.joinable()) thread_.join();
}

}  // namespace kv::setup
