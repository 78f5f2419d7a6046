// msg_window_draw.cpp: being written.
