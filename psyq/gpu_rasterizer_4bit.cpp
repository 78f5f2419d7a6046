// The software rasteriser's routines for 4-bit textures, made in a translation unit of their own so that no one
// file compiles every specialisation.
#include "psyq/gpu_rasterizer_internal.h"

namespace kv::psyq::raster {

Kernel pick_4bit(bool window, bool raw, bool semi, bool gouraud, bool dither) {
  return window ? pick_textured<0, true>(raw, semi, gouraud, dither)
                : pick_textured<0, false>(raw, semi, gouraud, dither);
}

}  // namespace kv::psyq::raster
