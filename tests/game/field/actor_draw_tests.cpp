// actor_draw_tests.cpp: being written.
