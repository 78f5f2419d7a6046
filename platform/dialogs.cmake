# File and folder dialogs through zenity as a child process; without it callers keep their text entry.
list(APPEND KV_PLATFORM_SOURCES dialogs.cpp)
