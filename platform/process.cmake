# Child programs: posix_spawn and waitpid here, CreateProcessW on Windows.
list(APPEND KV_PLATFORM_SOURCES process.cpp)
