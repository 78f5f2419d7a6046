// field_text.cpp: being written.
