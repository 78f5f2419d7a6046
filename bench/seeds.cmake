# Reading and checking a large seed, beside nlohmann-json parsing the same text.
find_package(nlohmann_json REQUIRED)
kv_bench(seeds_bench SOURCES seeds_bench.cpp LIBS kv_game_ap nlohmann_json::nlohmann_json)
