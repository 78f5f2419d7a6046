kv_bench(mods_bench SOURCES mods_bench.cpp LIBS kv_mods)
