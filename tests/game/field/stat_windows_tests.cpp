// stat_windows_tests.cpp: being written.
