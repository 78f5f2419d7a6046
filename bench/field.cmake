# The field: script VM words per second on a busy loop (and with the hub world's overlay), one frame of an idle map, a frame of five message windows
# revealing text, a frame of 100 walking, drawn actors, and a frame of 320 live effects of every kind. The field
# is set up with the field harness and the scripts and map come from the test fixture builders, so the benchmarks
# need the field's test support library.
if(TARGET kv_test_field_support)
  kv_bench(field_bench SOURCES field_bench.cpp LIBS kv_test_field_support)
  kv_bench(field_windows_bench SOURCES field_windows_bench.cpp LIBS kv_test_field_support)
  kv_bench(field_world_bench SOURCES field_world_bench.cpp LIBS kv_test_field_support)
  kv_bench(field_fx_bench SOURCES field_fx_bench.cpp LIBS kv_test_field_support)
  kv_bench(world_map_bench SOURCES world_map_bench.cpp LIBS kv_test_field_support)
  # The event sweep's per-frame cost with none of its variables set, beside the idle-map frame.
  if(TARGET kv_devtools)
    kv_bench(event_sweep_bench SOURCES event_sweep_bench.cpp LIBS kv_devtools kv_test_field_support)
  endif()
  # The script VM's words per second with the hub world's overlay off and on.
  if(TARGET kv_game_ap_logic)
    kv_bench(hub_vm_bench SOURCES hub_vm_bench.cpp LIBS kv_test_field_support kv_game_ap_logic)
  endif()
endif()
