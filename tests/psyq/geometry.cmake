# Tests of the geometry coprocessor and library, memory cards and movie decoding.
list(APPEND KV_PSYQ_TEST_SOURCES
  gte_tests.cpp
  gte_library_tests.cpp
  trig_tests.cpp
  memory_card_image_tests.cpp
  memory_card_device_tests.cpp)
list(APPEND KV_PSYQ_TEST_SOURCES mdec_tests.cpp)
