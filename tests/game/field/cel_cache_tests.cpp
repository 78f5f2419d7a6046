// cel_cache_tests.cpp: being written.
