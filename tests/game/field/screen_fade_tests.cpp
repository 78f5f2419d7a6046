// screen_fade_tests.cpp: being written.
