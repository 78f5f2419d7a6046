# GPU: arbitrary GP0 word streams and packet chains.
kv_fuzz(fuzz_gpu SOURCES gpu_fuzz.cpp LIBS kv_psyq)
