# Battle fixtures: the battle program image with its math, camera and placement tables.
list(APPEND KV_TEST_SUPPORT_SOURCES support/battle/battle_program_image.cpp)
# The battle harness, draw-list reader, drawing scene, the data, model, RAM-dump, unit, party-sprite and run-disc
# builders and the draw log: their own library, since the harness needs the battle library.
if(TARGET kv_game_battle AND TARGET kv_test_field_support)
  add_library(kv_test_battle_support STATIC support/battle/battle_harness.cpp
                                          support/battle/battle_ot_reader.cpp
                                          support/battle/floor_shadow_reader.cpp
                                          support/battle/battle_data_builder.cpp
                                          support/battle/battle_model_builder.cpp
                                          support/battle/ram_dump_builder.cpp
                                          support/battle/battle_units_builder.cpp
                                          support/battle/party_sprite_builder.cpp
                                          support/battle/rng_draw_log.cpp
                                          support/battle/battle_run_disc.cpp
                                          support/battle/battle_sound_probe.cpp
                                          support/battle/voice_clip_builder.cpp
                                          support/battle/result_tables_builder.cpp
                                          support/battle/member_data_builder.cpp
                                          support/battle/enemy_code_builder.cpp
                                          support/battle/move_runner.cpp
                                          support/battle/battle_scene.cpp
                                          support/battle/enemy_kind_fixture.cpp
                                          support/battle/spell_data_builder.cpp
                                          support/battle/cast_runner.cpp
                                          support/battle/cast_checks.cpp
                                          support/battle/spell_cache_probe.cpp
                                          support/battle/battle_menu_text_builder.cpp)
  target_include_directories(kv_test_battle_support PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(kv_test_battle_support PUBLIC kv_test_field_support kv_test_support kv_game_battle)
endif()
