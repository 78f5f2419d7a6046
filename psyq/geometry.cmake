# Geometry coprocessor and library, memory cards and the kernel event table, movie decoding.
list(APPEND KV_PSYQ_SOURCES
  gte.cpp
  gte_library.cpp
  trig.cpp
  trig_data.cpp
  memory_card_image.cpp
  memory_card_device.cpp
  kernel_events.cpp
  mdec.cpp
  mdec_tables_data.cpp)
