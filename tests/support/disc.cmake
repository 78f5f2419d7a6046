# Disc fixtures: whole CD images with ISO 9660, SYSTEM.CNF, PS-X EXE and the archive; the SLZ encoder.
list(APPEND KV_TEST_SUPPORT_SOURCES support/disc_builder.cpp support/slz_encoder.cpp)
list(APPEND KV_TEST_SUPPORT_LIBS kv_disc)
