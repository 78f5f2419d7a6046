// encounters_tests.cpp: being written.
