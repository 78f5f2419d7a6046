# Formats: CRC-32, deflate and inflate, PNG, zip writer and reader, safe entry paths, language glyphs,
# text layout and the video-memory slot picker.
list(APPEND KV_DISC_SOURCES
  crc32.cpp
  deflate.cpp
  inflate.cpp
  png.cpp
  safe_path.cpp
  zip_writer.cpp
  zip_reader.cpp)
list(APPEND KV_DISC_SOURCES
  glyphs.cpp
  glyph_data.cpp
  text_layout.cpp
  vram_slot.cpp)
