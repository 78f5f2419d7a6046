// Frame presentation and capture: the picture of each vblank to the window, to PNG captures and to KV_SHOT files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kv::runtime {

class Runtime;

/// The aspect at which the window and the KV_SHOT picture show the console's picture.
inline constexpr float kPictureAspect = 4.0f / 3.0f;

/// The picture to show: the runtime's display pixels with the debug console drawn over them when it is on.
void runtime_frame_pixels(Runtime& runtime, std::vector<std::uint32_t>& pixels, int& width, int& height);

/// Places a picture shorter than the display area on a black picture of the display's height (at most the 512
/// rows of video memory), at the screen's vertical offset (clamped to the free rows); only while the display is on.
void runtime_fit_frame(const Runtime& runtime, std::vector<std::uint32_t>& pixels, int width, int& height);

/// The file name of the capture of a vblank: "frame%05llu.png".
std::string capture_file_name(std::uint64_t vblank);

/// One vblank's picture: the capture when asked for, the window, and the KV_SHOT picture when due.
/// Throws std::filesystem::filesystem_error when the capture folder is missing and cannot be created.
void runtime_present_frame(Runtime& runtime);

}  // namespace kv::runtime
