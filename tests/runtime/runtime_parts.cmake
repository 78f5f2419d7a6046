# Tests of the window, input, quit prompt, capture, debug console, controller, game context, disc loader and
# texture uploads. The window tests need a display (the test script runs them under a virtual X server).
list(APPEND KV_RUNTIME_TEST_SOURCES
  capture_tests.cpp
  controller_tests.cpp
  debug_console_tests.cpp
  disc_loader_tests.cpp
  game_context_tests.cpp
  input_events_tests.cpp
  presenter_tests.cpp
  program_loop_tests.cpp
  quit_prompt_tests.cpp
  texture_upload_tests.cpp)
