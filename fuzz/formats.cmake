# Fuzz targets of the formats: inflate (against zlib's, with our deflate read back on short inputs) and the zip
# reader with the entry-path check.
find_package(ZLIB REQUIRED)
kv_fuzz(fuzz_inflate SOURCES inflate_fuzz.cpp LIBS kv_disc ZLIB::ZLIB)
kv_fuzz(fuzz_zip_reader SOURCES zip_reader_fuzz.cpp LIBS kv_disc)
