# Tests of CRC-32, deflate, inflate, PNG, zip, safe entry paths, glyph tables, text layout and the slot picker.
list(APPEND KV_DISC_TEST_SOURCES
  crc32_tests.cpp
  deflate_tests.cpp
  inflate_tests.cpp
  png_tests.cpp
  safe_path_tests.cpp
  zip_writer_tests.cpp
  zip_reader_tests.cpp
  glyphs_tests.cpp
  vram_slot_tests.cpp
  text_layout_tests.cpp)
