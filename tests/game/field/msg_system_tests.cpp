// msg_system_tests.cpp: being written.
