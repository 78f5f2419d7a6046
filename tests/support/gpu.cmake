# GPU fixtures: GP0 command words of every kind and registered packet memory for ordering-table tests.
list(APPEND KV_TEST_SUPPORT_SOURCES support/gpu_packets.cpp)
list(APPEND KV_TEST_SUPPORT_LIBS kv_psyq)
