// battle_transition.cpp: being written.
