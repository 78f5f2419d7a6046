# The settings reader: parsing, serialising and the typed views over any bytes.
kv_fuzz(fuzz_settings SOURCES settings_fuzz.cpp LIBS kv_settings)
