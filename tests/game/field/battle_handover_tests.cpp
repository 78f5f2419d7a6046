// battle_handover_tests.cpp: being written.
