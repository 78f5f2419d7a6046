# Benchmarks of the disc readers: SLZ decoding throughput on a large synthetic entry.
kv_bench(disc_bench SOURCES disc_bench.cpp ../tests/support/slz_encoder.cpp LIBS kv_disc)
