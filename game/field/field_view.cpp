// field_view.cpp: being written.
