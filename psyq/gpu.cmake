# The emulated GPU, its command processor and rasteriser, the graphics library layer and the frame buffers.
list(APPEND KV_PSYQ_SOURCES
  gpu.cpp
  gpu_commands.cpp
  gpu_rasterizer.cpp
  gpu_rasterizer_4bit.cpp
  gpu_rasterizer_8bit.cpp
  gpu_rasterizer_4bit_avx2.cpp
  gpu_rasterizer_8bit_avx2.cpp
  gpu_library.cpp
  frame_buffers.cpp
  console_host.cpp)
# The rasteriser's specialisations are split over files so that no one translation unit compiles them all, and
# the AVX2 ones define KV_RASTER_AVX2 before their includes: each stays a translation unit of its own, and so does
# the rasteriser's front, since the routines of gpu_rasterizer_internal.h are local to each file that includes it.
set_source_files_properties(gpu_rasterizer.cpp gpu_rasterizer_4bit.cpp gpu_rasterizer_8bit.cpp
                            gpu_rasterizer_4bit_avx2.cpp gpu_rasterizer_8bit_avx2.cpp
                            PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
