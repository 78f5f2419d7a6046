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
