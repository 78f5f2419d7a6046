# Field fixtures: map scripts, map entries, the field, overlay and title program images, whole field discs.
list(APPEND KV_TEST_SUPPORT_SOURCES support/field_builder.cpp)
