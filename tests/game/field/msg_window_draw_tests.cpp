// msg_window_draw_tests.cpp: being written.
