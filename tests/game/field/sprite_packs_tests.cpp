// sprite_packs_tests.cpp: being written.
