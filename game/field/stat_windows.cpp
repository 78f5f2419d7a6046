// stat_windows.cpp: being written.
