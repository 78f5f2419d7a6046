# The window with its OpenGL presenter and input, the event pump and quit prompt, frame capture, the debug
# console channel, the controller layer, the game context with its program loop, the disc-entry loader and
# the texture uploads.
find_package(SDL2 REQUIRED)
set(KV_RUNTIME_PART_SOURCES
  capture.cpp
  controller.cpp
  debug_console.cpp
  disc_loader.cpp
  font5x7_data.cpp
  game_context.cpp
  gl_functions.cpp
  input_events.cpp
  presenter.cpp
  presenter_input.cpp
  program_loop.cpp
  quit_prompt.cpp
  texture_upload.cpp)
kv_existing_sources(KV_RUNTIME_PART_SOURCES ${KV_RUNTIME_PART_SOURCES})
target_sources(kv_runtime PRIVATE ${KV_RUNTIME_PART_SOURCES})
target_link_libraries(kv_runtime PUBLIC SDL2::SDL2 kv_disc kv_settings)
