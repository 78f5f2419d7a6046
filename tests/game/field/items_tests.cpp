// items_tests.cpp: being written.
