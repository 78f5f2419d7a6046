// actor_system_tests.cpp: being written.
