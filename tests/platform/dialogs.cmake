# Tests of the file and folder dialogs through a stand-in dialog program.
list(APPEND KV_PLATFORM_TEST_SOURCES dialogs_tests.cpp)
