// actor_motion_tests.cpp: being written.
