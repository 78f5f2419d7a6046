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
# In the sanitizer builds the rasteriser's files leave out one check, pointer overflow: their pixel loops step
# pointers through video memory and texture rows thousands of times per routine, and that check alone took
# nearly half of the compile time of the largest of them (124 to 69 CPU-seconds) while AddressSanitizer still
# checks every access those pointers make and the other undefined-behaviour checks stay on.
if(KV_SANITIZE OR KV_FUZZ)
  set_property(SOURCE gpu_rasterizer.cpp gpu_rasterizer_4bit.cpp gpu_rasterizer_8bit.cpp
                      gpu_rasterizer_4bit_avx2.cpp gpu_rasterizer_8bit_avx2.cpp
               APPEND PROPERTY COMPILE_OPTIONS -fno-sanitize=pointer-overflow)
endif()
