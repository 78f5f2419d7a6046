// bg_renderer_tests.cpp: being written.
