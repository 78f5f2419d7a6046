// walk_regions_tests.cpp: being written.
