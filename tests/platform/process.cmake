# Tests of starting and waiting for child programs.
list(APPEND KV_PLATFORM_TEST_SOURCES process_tests.cpp)
