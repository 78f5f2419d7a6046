// The software rasteriser's routines for 4-bit textures compiled for processors with AVX2, picked at run time
// where the processor has it.
#define KV_RASTER_AVX2 1
#include "psyq/gpu_rasterizer_internal.h"

namespace kv::psyq::raster {

Kernel pick_4bit_avx2(bool window, bool raw, bool semi, bool gouraud, bool dither) {
#if KV_AVX2_SPANS
  return window ? pick_textured<0, true>(raw, semi, gouraud, dither)
                : pick_textured<0, false>(raw, semi, gouraud, dither);
#else
  (void)window;
  (void)raw;
  (void)semi;
  (void)gouraud;
  (void)dither;
  return Kernel{};
#endif
}

}  // namespace kv::psyq::raster
