# Tests of the audio sinks.
list(APPEND KV_PLATFORM_TEST_SOURCES audio_sink_tests.cpp)
