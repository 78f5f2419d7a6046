list(APPEND KV_TEST_SUPPORT_SOURCES support/mods_builder.cpp)
