// actor_commands_tests.cpp: being written.
