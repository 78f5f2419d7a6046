// notice_tests.cpp: being written.
