// actor_commands.cpp: being written.
