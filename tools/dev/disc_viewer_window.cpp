// The disc-entry viewer's window: the presenter's key presses handed to the viewer, its picture presented.
#include <SDL3/SDL.h>

#include <cstdio>
#include <string>

#include "runtime/host/presenter.h"
#include "tools/dev/disc_viewer.h"

namespace kv::tools {
namespace {

// Runs a poll, redraw and present loop around DiscViewer. Polled key presses go to press, which
// marks a redraw; redraw then rebuilds the picture and title once, and that picture is presented
// again on later frames until another key changes it. The loop ends when the window closes, on
// Escape or at the frame limit.
constexpr int kWindowWidth = 1280;
constexpr int kWindowHeight = 960;

// Keys without a meaning become kOther instead of being dropped, so they still reach press and ask
// for a redraw.
ViewerKey viewer_key(std::int32_t key) {
  switch (key) {
    case SDLK_ESCAPE:
      return ViewerKey::kEscape;
    case SDLK_LEFT:
      return ViewerKey::kLeft;
    case SDLK_RIGHT:
      return ViewerKey::kRight;
    case SDLK_UP:
      return ViewerKey::kUp;
    case SDLK_DOWN:
      return ViewerKey::kDown;
    case SDLK_V:
      return ViewerKey::kToggleVram;
    default:
      return ViewerKey::kOther;
  }
}

}  // namespace

int run_disc_viewer(const disc::Archive& archive, int first_entry, int frame_limit, const ViewerFrameHook& hook) {
  runtime::Presenter presenter;
  runtime::PresenterOptions options;
  options.mode = 0;
  options.width = kWindowWidth;
  options.height = kWindowHeight;
  options.monitor = 1;
  options.vsync = true;
  std::string error;
  if (!presenter.open("Korvane", options, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    presenter.close();
    return 1;
  }

  DiscViewer viewer(archive, first_entry);
  int frames = 0;
  for (;;) {
    bool running = true;
    bool close = false;
    runtime::PresenterEvent event;
    while (presenter.poll_events(running, event)) {
      // Only key presses count; gamepad events come without a key.
      if (event.down && event.key != 0 && !viewer.press(viewer_key(event.key))) close = true;
      event = runtime::PresenterEvent{};
    }
    // Tested after the queue is drained, so a closing frame is neither counted nor passed to the
    // hook.
    if (!running || close) break;
    if (viewer.redraw()) presenter.set_title(viewer.title());
    // An entry that is not present never yields a picture; the loop still counts frames and takes
    // keys.
    if (viewer.has_picture()) {
      const ViewerPicture& picture = viewer.picture();
      presenter.present(picture.pixels.data(), picture.width, picture.height,
                        static_cast<float>(picture.width) / static_cast<float>(picture.height));
    }
    ++frames;
    if (hook) hook(frames, presenter, viewer);
    if (frame_limit > 0 && frames >= frame_limit) break;
  }

  std::fputs("viewer closed\n", stdout);
  std::fflush(stdout);
  presenter.close();
  return 0;
}

}  // namespace kv::tools
