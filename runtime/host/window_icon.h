// The window icon built from the PNG images the programs carry.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

struct SDL_Surface;

namespace kv::runtime {

/// One icon image: its side length in pixels and its PNG bytes.
struct IconImage {
  int side = 0;
  std::span<const std::uint8_t> png;
};

/// The programs' icon images: 64, 128 and 256 pixels, in that order.
extern const std::array<IconImage, 3> kWindowIconImages;

/// The window icon as an SDL surface of the programs' icon images, the first the surface itself and the others
/// its alternate images; the caller owns it. Null with the reason in `error` (when not null) when an image does
/// not load or is not square of its side, when an alternate image cannot be added, or when there are no images.
SDL_Surface* set_window_icon(std::string* error);

/// `set_window_icon` over the given images.
SDL_Surface* window_icon_from(std::span<const IconImage> images, std::string* error);

}  // namespace kv::runtime
