# The field: arbitrary script words run by the VM on a fixture map, and arbitrary map entries through map loading.
# Both set the field up with the field harness, compiled here on its own: the test support library links
# GoogleTest and is not built with the fuzz preset.
if(TARGET kv_game_field AND TARGET kv_game_title)
  kv_fuzz(fuzz_field_script DETERMINISM SOURCES field_script_fuzz.cpp ${CMAKE_SOURCE_DIR}/tests/support/field/field_harness.cpp
          LIBS kv_game_field kv_game_title)
  kv_fuzz(fuzz_field_map DETERMINISM SOURCES field_map_fuzz.cpp ${CMAKE_SOURCE_DIR}/tests/support/field/field_harness.cpp
          LIBS kv_game_field kv_game_title)
endif()
