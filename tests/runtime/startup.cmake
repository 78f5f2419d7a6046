# Tests of the command line, the runtime's per-vblank step and the whole start-up of the korvane program.
list(APPEND KV_RUNTIME_TEST_SOURCES command_line_tests.cpp startup_tests.cpp)
list(APPEND KV_RUNTIME_TEST_LIBS kv_game_ap kv_ap_net kv_mods kv_tools)
