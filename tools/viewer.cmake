# Disc-entry viewer and dumper: the entry splitter, block renderer, viewer state and dumper, and the window loop.
find_package(SDL2 REQUIRED)
set(KV_TOOLS_VIEWER_SOURCES disc_viewer.cpp disc_viewer_window.cpp)
set(KV_TOOLS_VIEWER_LIBS kv_runtime kv_disc kv_psyq SDL2::SDL2)
