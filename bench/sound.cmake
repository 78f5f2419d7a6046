kv_bench(sound_bench SOURCES sound_bench.cpp LIBS kv_psyq)
