# The start-up sequence: command line, disc check with the hand-off to setup, tool runs and Archipelago.
target_sources(kv_runtime PRIVATE command_line.cpp startup.cpp startup_ap.cpp startup_discs.cpp)
# The start-up calls the seed files, the network client, the mods and the tools; korvane links them.
set(KV_KORVANE_LIBS)
foreach(lib_dir game/ap:kv_game_ap ap_net:kv_ap_net mods:kv_mods tools:kv_tools)
  string(REPLACE ":" ";" pair ${lib_dir})
  list(GET pair 0 dir)
  list(GET pair 1 lib)
  if(EXISTS ${CMAKE_SOURCE_DIR}/${dir}/CMakeLists.txt)
    list(APPEND KV_KORVANE_LIBS ${lib})
  endif()
endforeach()
