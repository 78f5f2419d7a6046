# Tests of the user's home, documents and downloads folders.
list(APPEND KV_PLATFORM_TEST_SOURCES user_folders_tests.cpp)
