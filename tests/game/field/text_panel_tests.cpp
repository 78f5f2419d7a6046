// text_panel_tests.cpp: being written.
