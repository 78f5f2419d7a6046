// Fuzz target: SLZ chains and blocks, and the raw LZ decoder, on arbitrary bytes.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "disc/slz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  std::string error;
  for (std::uint32_t n = 0; n < 3; ++n) {
    auto out = kv::disc::slz_load_entry(bytes, 0, n, &error);
    if (!out && error.empty()) std::abort();
    if (out) {
      const auto header = kv::disc::slz_find_block(bytes, 0, n);
      if (!header || out->size() < header->unpacked_size) std::abort();
    }
  }
  // The raw decoder with a size and kind taken from the first bytes (kept small so runs stay fast).
  if (size >= 4) {
    const std::uint32_t unpacked = (data[1] | (data[2] << 8)) & 0xFFFF;
    std::vector<std::uint8_t> out;
    const bool fills = (data[0] & 1) != 0;
    if (kv::disc::slz_decode_lz(data + 3, size - 3, out, unpacked, fills, &error) && out.size() < unpacked) {
      std::abort();
    }
  }
  return 0;
}
