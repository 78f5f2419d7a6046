# Benchmarks of the geometry coprocessor commands and of movie frame decoding.
kv_bench(geometry_bench SOURCES geometry_bench.cpp ${CMAKE_SOURCE_DIR}/tests/support/str_encoder.cpp LIBS kv_psyq)
