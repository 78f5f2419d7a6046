// items.cpp: being written.
