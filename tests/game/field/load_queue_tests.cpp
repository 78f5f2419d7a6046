// load_queue_tests.cpp: being written.
