# Tracker maps: terrain blocks, world-map chunk streams and background records on arbitrary bytes.
kv_fuzz(fuzz_tracker SOURCES tracker_fuzz.cpp LIBS kv_tools)
