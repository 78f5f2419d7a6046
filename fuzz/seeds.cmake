# JSON and seed fuzz targets.
kv_fuzz(fuzz_json SOURCES json_fuzz.cpp LIBS kv_game_ap)
kv_fuzz(fuzz_seed SOURCES seed_fuzz.cpp LIBS kv_game_ap)
