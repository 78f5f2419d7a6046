// The window icon: the programs' PNG icon images decoded into one SDL surface with its alternate images.
#include "runtime/host/window_icon.h"

#include <SDL3/SDL.h>

#include <cstring>
#include <vector>

#include "disc/png.h"
#include "runtime/base/error_text.h"

namespace kv::runtime {
namespace {

// One image as a surface of 32-bit RGBA pixels; null with the reason.
SDL_Surface* load_image(const IconImage& image, std::string* error) {
  const std::string where = "icon " + std::to_string(image.side) + " px: ";
  std::vector<std::uint32_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string reason;
  // The PNG is decoded by the system's own reader: the SDL this project builds has no PNG loader.
  if (!disc::png_decode_rgba(image.png, pixels, width, height, &reason)) {
    set_error(error, where + reason);
    return nullptr;
  }
  if (image.side <= 0 || width != static_cast<std::uint32_t>(image.side) || height != width) {
    set_error(error, where + "wrong size");
    return nullptr;
  }
  SDL_Surface* surface = SDL_CreateSurface(image.side, image.side, SDL_PIXELFORMAT_RGBA32);
  if (surface == nullptr) {
    set_error(error, where + SDL_GetError());
    return nullptr;
  }
  // The decoded words hold red in the lowest byte, which is RGBA32's byte order in memory.
  const std::size_t row_bytes = static_cast<std::size_t>(width) * sizeof(std::uint32_t);
  for (std::uint32_t y = 0; y < height; ++y) {
    std::memcpy(static_cast<std::uint8_t*>(surface->pixels) + static_cast<std::size_t>(y) * surface->pitch,
                pixels.data() + static_cast<std::size_t>(y) * width, row_bytes);
  }
  return surface;
}

}  // namespace

SDL_Surface* window_icon_from(std::span<const IconImage> images, std::string* error) {
  if (images.empty()) {
    set_error(error, "icon: no images");
    return nullptr;
  }
  SDL_Surface* icon = nullptr;
  for (const IconImage& image : images) {
    SDL_Surface* surface = load_image(image, error);
    if (surface == nullptr) {
      SDL_DestroySurface(icon);
      return nullptr;
    }
    if (icon == nullptr) {
      icon = surface;
      continue;
    }
    const bool added = SDL_AddSurfaceAlternateImage(icon, surface);
    if (!added) set_error(error, std::string("icon: ") + SDL_GetError());
    // The icon keeps its own reference to an added image.
    SDL_DestroySurface(surface);
    if (!added) {
      SDL_DestroySurface(icon);
      return nullptr;
    }
  }
  return icon;
}

SDL_Surface* set_window_icon(std::string* error) { return window_icon_from(kWindowIconImages, error); }

}  // namespace kv::runtime
