// Fuzz target: the cue-sheet parser and the CD image reader on arbitrary bytes, as a cue text and as an image.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "disc/cd_image.h"
#include "disc/cue_sheet.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto name = kv::disc::cue_track_name(text)) {
    if (name->empty() || name->find('"') != std::string::npos) std::abort();
  }
  auto image = kv::disc::open_cd_image_bytes(std::vector<std::uint8_t>(data, data + size), "fuzz.bin");
  if (!image) return 0;
  if (image->sector_size() != 2048 && image->sector_size() != 2352) std::abort();
  std::vector<std::uint8_t> buffer(3 * kv::disc::kSectorUserBytes);
  const std::uint32_t count = image->sector_count();
  for (std::uint32_t lba : {0u, count / 2, count - 1, count, count + 1}) {
    const bool ok = image->read_sector(lba, buffer);
    if (ok != (lba < count)) std::abort();
    (void)image->read_sectors(lba, 3, buffer);
  }
  return 0;
}
