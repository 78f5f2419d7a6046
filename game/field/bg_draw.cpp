// bg_draw.cpp: being written.
