# Sound test data builders.
list(APPEND KV_TEST_SUPPORT_SOURCES support/sound_builder.cpp)
