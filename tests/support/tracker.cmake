# Tracker fixtures: chunk containers, world-map chunk streams and terrain blocks, field-map backgrounds.
list(APPEND KV_TEST_SUPPORT_SOURCES support/tracker_builder.cpp)
