# Fuzz targets of the disc readers: cue sheets and CD images, the archive table, SLZ, ISO 9660 and the EXE.
kv_fuzz(fuzz_cd_image SOURCES cd_image_fuzz.cpp LIBS kv_disc)
kv_fuzz(fuzz_archive_table SOURCES archive_table_fuzz.cpp LIBS kv_disc)
kv_fuzz(fuzz_slz SOURCES slz_fuzz.cpp LIBS kv_disc)
kv_fuzz(fuzz_iso9660 SOURCES iso9660_fuzz.cpp LIBS kv_disc)
