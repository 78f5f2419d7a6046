// actor_mask_tests.cpp: being written.
