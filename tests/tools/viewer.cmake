# Tests of the disc-entry viewer and dumper (the window test needs a display: the test script runs it under Xvfb).
find_package(SDL2 REQUIRED)
set(KV_TOOLS_VIEWER_TEST_SOURCES disc_viewer_tests.cpp)
set(KV_TOOLS_VIEWER_TEST_LIBS kv_runtime kv_disc kv_psyq SDL2::SDL2)
