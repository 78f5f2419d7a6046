# Fuzz targets of the memory-card image reader and the movie bitstream decoder.
kv_fuzz(fuzz_card_image SOURCES card_image_fuzz.cpp LIBS kv_psyq)
kv_fuzz(fuzz_str_bitstream SOURCES str_bitstream_fuzz.cpp LIBS kv_psyq)
