# CD images, the game archive, SLZ blocks, file images, ISO 9660 and the boot executable, releases,
# address mapping and code-module identity.
list(APPEND KV_DISC_SOURCES
  cue_sheet.cpp cd_image.cpp archive.cpp slz.cpp release.cpp release_data.cpp region_map.cpp
  region_map_data.cpp file_image.cpp iso9660.cpp boot_exe.cpp code_module.cpp code_module_data.cpp)
