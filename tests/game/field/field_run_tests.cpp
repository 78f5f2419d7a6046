// field_run_tests.cpp: being written.
