# The user's home, documents and downloads folders: SDL's, with the home folder's own when SDL knows none.
list(APPEND KV_PLATFORM_SOURCES user_folders.cpp)
