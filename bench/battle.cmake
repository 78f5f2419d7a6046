# Battle benchmarks: a battle scene frame (stage, models, sprites) and a crowded fight frame (units, sprite pool,
# damage numbers).
kv_bench(battle_bench SOURCES battle_bench.cpp LIBS kv_game_battle kv_test_battle_support)
