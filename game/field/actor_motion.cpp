// actor_motion.cpp: being written.
