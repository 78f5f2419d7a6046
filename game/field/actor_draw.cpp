// actor_draw.cpp: being written.
