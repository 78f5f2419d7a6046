# Benchmarks of the formats beside zlib (linked here only): deflate, inflate and CRC-32.
find_package(ZLIB REQUIRED)
kv_bench(formats_bench SOURCES formats_bench.cpp LIBS kv_disc ZLIB::ZLIB)
