# The audio sink: SDL2 queued audio with software gain and ratio resampling, and a null sink.
find_package(SDL2 REQUIRED)
list(APPEND KV_PLATFORM_SOURCES audio_sink.cpp)
list(APPEND KV_PLATFORM_LIBS SDL2::SDL2)
