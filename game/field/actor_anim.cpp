// actor_anim.cpp: being written.
