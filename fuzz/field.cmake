# The field: arbitrary script words run by the VM on a fixture map, and arbitrary map entries through map loading.
# Both set the field up with the field harness, compiled here on its own: the test support library links
# GoogleTest and is not built with the fuzz preset. uncounted_edges.cpp keeps the set-up and the teardown out of
# the inputs' coverage and is built without the coverage instrumentation (so the coverage ignore list has nothing
# to apply to there, which clang would warn of).
if(TARGET kv_game_field AND TARGET kv_game_title)
  set(kv_field_fuzz_support ${CMAKE_SOURCE_DIR}/tests/support/field/field_harness.cpp
                            ${CMAKE_CURRENT_SOURCE_DIR}/uncounted_edges.cpp)
  if(KV_FUZZ)
    set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/uncounted_edges.cpp PROPERTIES
                                COMPILE_OPTIONS "-fno-sanitize=fuzzer-no-link;-Wno-unused-command-line-argument"
                                COMPILE_DEFINITIONS KV_FUZZ_COVERAGE=1)
  endif()
  kv_fuzz(fuzz_field_script DETERMINISM SOURCES field_script_fuzz.cpp ${kv_field_fuzz_support}
          LIBS kv_game_field kv_game_title)
  kv_fuzz(fuzz_field_map DETERMINISM SOURCES field_map_fuzz.cpp ${kv_field_fuzz_support}
          LIBS kv_game_field kv_game_title)
endif()
