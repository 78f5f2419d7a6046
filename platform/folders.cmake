# The user's home and documents folders (XDG user folders on Linux).
list(APPEND KV_PLATFORM_SOURCES user_folders.cpp)
