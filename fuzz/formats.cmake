# Fuzz targets of the formats: inflate (with our deflate read back) and the zip reader with the entry-path check.
kv_fuzz(fuzz_inflate SOURCES inflate_fuzz.cpp LIBS kv_disc)
kv_fuzz(fuzz_zip_reader SOURCES zip_reader_fuzz.cpp LIBS kv_disc)
