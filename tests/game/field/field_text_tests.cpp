// field_text_tests.cpp: being written.
