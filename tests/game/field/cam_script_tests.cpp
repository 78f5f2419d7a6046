// cam_script_tests.cpp: being written.
