# The battle: arbitrary enemy data through enemy code identification and the slot code readers; arbitrary spell
# data through the data-command interpreter and the shard burst.
if(TARGET kv_game_battle)
  kv_fuzz(fuzz_enemy_code DETERMINISM SOURCES enemy_code_fuzz.cpp LIBS kv_game_battle)
  kv_fuzz(fuzz_spell_data DETERMINISM SOURCES spell_data_fuzz.cpp LIBS kv_game_battle)
endif()
