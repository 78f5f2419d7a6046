kv_fuzz(fuzz_patch_line SOURCES patch_line_fuzz.cpp LIBS kv_mods)
kv_fuzz(fuzz_mod_json SOURCES mod_json_fuzz.cpp LIBS kv_mods)
