// field_music_tests.cpp: being written.
