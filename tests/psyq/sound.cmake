# Tests of the sound processor, its library, the sound driver and the audio output.
list(APPEND KV_PSYQ_TEST_SOURCES spu_tests.cpp spu_library_tests.cpp sound_driver_tests.cpp
  sound_driver_effects_tests.cpp audio_output_tests.cpp audio_sink_tests.cpp)
