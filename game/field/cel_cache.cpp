// cel_cache.cpp: being written.
