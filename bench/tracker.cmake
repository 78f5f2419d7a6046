# Tracker maps: rendering one world map at three times the layout's largest world image. The fixture disc comes
# from the test fixture builders, so the benchmark needs the test support library.
if(TARGET kv_test_support)
  kv_bench(tracker_bench SOURCES tracker_bench.cpp LIBS kv_tools kv_test_support)
endif()
