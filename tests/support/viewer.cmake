# Viewer fixtures: image blocks (header, colour table, size, pixel words) and entries of SLZ-packed image blocks.
list(APPEND KV_TEST_SUPPORT_SOURCES support/image_block_builder.cpp)
