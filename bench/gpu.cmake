# GPU: fill rates of the rasteriser and a busy frame of textured primitives.
kv_bench(gpu_bench SOURCES gpu_bench.cpp LIBS kv_psyq)
