// Fuzz target: the ISO 9660 reader, SYSTEM.CNF and the boot executable on an image whose sectors from 16 on
// are the input (the volume descriptor first).
#include <cstdint>
#include <string_view>
#include <vector>

#include "disc/boot_exe.h"
#include "disc/cd_image.h"
#include "disc/iso9660.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)kv::disc::boot_id_from_system_cnf(std::string_view(reinterpret_cast<const char*>(data), size));
  constexpr std::size_t kSector = kv::disc::kSectorUserBytes;
  std::vector<std::uint8_t> bytes(kv::disc::kIsoVolumeDescriptorLba * kSector, 0);
  bytes.insert(bytes.end(), data, data + size);
  bytes.resize((bytes.size() + kSector - 1) / kSector * kSector, 0);
  auto image = kv::disc::open_cd_image_bytes(std::move(bytes), "fuzz.iso");
  if (!image) return 0;
  (void)kv::disc::read_boot_id(*image);
  if (auto file = kv::disc::iso_find_file(*image, "SYSTEM.CNF")) (void)kv::disc::iso_read_file(*image, *file, 1 << 16);
  if (kv::disc::load_boot_executable(*image)) (void)kv::disc::boot_data_ptr(kv::disc::boot_executable().load_address);
  kv::disc::boot_executable_reset();
  return 0;
}
