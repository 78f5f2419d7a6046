# Battle fixtures: the battle program image with its math, camera and placement tables.
list(APPEND KV_TEST_SUPPORT_SOURCES support/battle_program_image.cpp)
