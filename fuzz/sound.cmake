kv_fuzz(fuzz_sound_driver SOURCES sound_driver_fuzz.cpp LIBS kv_psyq)
