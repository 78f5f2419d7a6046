# Tests of CD images, the archive, SLZ, file images, ISO 9660 and the boot executable, releases, address
# mapping and code-module identity.
list(APPEND KV_DISC_TEST_SOURCES
  cd_image_tests.cpp archive_tests.cpp slz_tests.cpp release_tests.cpp region_map_tests.cpp file_image_tests.cpp
  iso9660_tests.cpp code_module_tests.cpp disc_builder_tests.cpp)
