# Fixture builders for the geometry, memory-card and movie tests.
list(APPEND KV_TEST_SUPPORT_SOURCES support/card_builder.cpp support/str_encoder.cpp)
list(APPEND KV_TEST_SUPPORT_LIBS kv_psyq)
