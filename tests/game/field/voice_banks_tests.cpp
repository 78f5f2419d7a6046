// voice_banks_tests.cpp: being written.
