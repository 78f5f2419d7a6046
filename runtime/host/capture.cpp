// Frame presentation and capture: the picture of each vblank to the window, to PNG captures and to KV_SHOT files.
#include "runtime/host/capture.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "disc/png.h"
#include "psyq/gpu_library.h"
#include "runtime/base/text_convert.h"
#include "runtime/host/debug_console.h"
#include "runtime/host/presenter.h"
#include "runtime/host/runtime.h"
#include "runtime/host/runtime_host.h"

namespace kv::runtime {
namespace {

// The screen's vertical offset: where a picture shorter than the display starts on the screen.
int screen_offset(const psyq::GpuState& gpu) { return gpu.screen_y; }

}  // namespace

void runtime_frame_pixels(Runtime& runtime, std::vector<std::uint32_t>& pixels, int& width, int& height) {
  runtime.display_pixels(pixels, width, height);
  if (runtime.console_on) {
    const std::string status = runtime.console_status ? runtime.console_status() : std::string("debug console");
    draw_console_overlay(pixels, width, height, status, runtime.console_lines);
  }
}

void runtime_fit_frame(const Runtime& /*runtime*/, std::vector<std::uint32_t>& pixels, int width, int& height) {
  const psyq::GpuState& gpu = psyq::gpu_state();
  // The display's height as read out: a setting taller than video memory gives no taller picture.
  const int display_height = std::min(gpu.disp_h, psyq::kMaxDisplayHeight);
  if (!psyq::display_enabled() || height >= display_height || width <= 0) return;
  std::vector<std::uint32_t> fitted(static_cast<std::size_t>(width) * static_cast<std::size_t>(display_height),
                                    0xFF000000u);
  const int free_rows = display_height - height;
  const int top = std::min(free_rows, std::max(0, screen_offset(gpu)));
  const std::size_t rows = std::min<std::size_t>(static_cast<std::size_t>(std::max(height, 0)),
                                                 pixels.size() / static_cast<std::size_t>(width));
  std::copy_n(pixels.begin(), rows * static_cast<std::size_t>(width),
              fitted.begin() + static_cast<std::ptrdiff_t>(top) * width);
  pixels.swap(fitted);
  height = display_height;
}

std::string capture_file_name(std::uint64_t vblank) {
  char name[40];
  std::snprintf(name, sizeof name, "frame%05llu.png", static_cast<unsigned long long>(vblank));
  return name;
}

void runtime_present_frame(Runtime& runtime) {
  std::vector<std::uint32_t> pixels;
  int width = 0;
  int height = 0;
  runtime_frame_pixels(runtime, pixels, width, height);

  if (runtime.capture_frames.count(runtime.vblank_count) != 0 && !runtime.capture_dir.empty()) {
    // A folder that cannot be made throws its file-system error, which ends the run through the program loop's
    // handlers; a path that already stands is left as it is, and its captures are skipped as unwritable.
    std::error_code ec;
    if (!std::filesystem::exists(runtime.capture_dir, ec)) std::filesystem::create_directories(runtime.capture_dir);
    // A PNG that cannot be written is skipped; the run goes on. Captures are output a new run writes again,
    // so the game thread does not wait for them to reach the disk.
    (void)disc::png_write_rgba(runtime.capture_dir / capture_file_name(runtime.vblank_count), pixels,
                               static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), FileSync::kNone);
  }

  runtime_fit_frame(runtime, pixels, width, height);

  if (Presenter* presenter = runtime_presenter(runtime); presenter != nullptr) {
    presenter->present(pixels.data(), width, height, kPictureAspect);
  }

  Presenter* shot = runtime_shot_presenter(runtime);
  const auto due = runtime.shots.find(runtime.vblank_count);
  if (shot != nullptr && due != runtime.shots.end()) {
    shot->present(pixels.data(), width, height, kPictureAspect);
    std::vector<std::uint32_t> read;
    int read_width = 0;
    int read_height = 0;
    if (shot->read_pixels(read, read_width, read_height)) {
      std::error_code ec;
      if (due->second.has_parent_path()) std::filesystem::create_directories(due->second.parent_path(), ec);
      (void)disc::png_write_rgba(due->second, read, static_cast<std::uint32_t>(read_width),
                                 static_cast<std::uint32_t>(read_height), FileSync::kNone);
    }
  }
}

}  // namespace kv::runtime
