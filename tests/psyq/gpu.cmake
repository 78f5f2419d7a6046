# Tests of the emulated GPU, its commands and rasteriser, the graphics library and the frame buffers.
list(APPEND KV_PSYQ_TEST_SOURCES
  gpu_tests.cpp
  gpu_commands_tests.cpp
  gpu_rasterizer_tests.cpp
  gpu_library_tests.cpp
  frame_buffers_tests.cpp)
