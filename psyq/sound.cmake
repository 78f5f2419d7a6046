# Sound: the sound processor, its library, the game's sound driver and the audio output.
list(APPEND KV_PSYQ_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/spu.cpp
  ${CMAKE_CURRENT_LIST_DIR}/spu_gauss_data.cpp
  ${CMAKE_CURRENT_LIST_DIR}/spu_boot_data.cpp
  ${CMAKE_CURRENT_LIST_DIR}/spu_library.cpp
  ${CMAKE_CURRENT_LIST_DIR}/spu_stream.cpp
)
list(APPEND KV_PSYQ_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/sound_driver.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sound_driver_effects.cpp
)
list(APPEND KV_PSYQ_SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio_output.cpp ${CMAKE_CURRENT_LIST_DIR}/audio_sink.cpp)
