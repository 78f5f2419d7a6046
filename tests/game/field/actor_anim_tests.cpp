// actor_anim_tests.cpp: being written.
