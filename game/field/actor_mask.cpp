// actor_mask.cpp: being written.
