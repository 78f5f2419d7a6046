// Fuzz target: any bytes taken as an STR frame bitstream decode, or fail cleanly, in every stage.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "psyq/mdec.h"

using namespace kv::psyq;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // The first two bytes choose a frame size; the rest is the bitstream.
  const int width = 16 * (1 + data[0] % 4) - (data[0] >> 6);
  const int height = 16 * (1 + data[1] % 4) - (data[1] >> 6);
  const std::span<const std::uint8_t> stream(data + 2, size - 2);

  std::vector<std::uint16_t> codes;
  std::string error;
  if (decode_str_bitstream(stream, width, height, codes, &error)) {
    // A decoded frame holds exactly one end-of-block code per block.
    std::size_t ends = 0;
    for (std::uint16_t c : codes) ends += c == kMdecEndOfBlock ? 1 : 0;
    if (ends != static_cast<std::size_t>(6 * ((width + 15) / 16) * ((height + 15) / 16))) std::abort();
  }
  std::vector<std::uint8_t> rgb;
  (void)decode_str_frame_rgb(stream, width, height, rgb, &error);
  if (rgb.size() != static_cast<std::size_t>(width * height * 3)) std::abort();

  std::vector<std::uint32_t> buffer(1 + size % 700);
  mdec_decode_frame(stream, buffer, width, height);
  if ((buffer[0] & 0xFFFFu) > buffer.size() - 1 && stream.size() >= 2) std::abort();
  mdec_feed(buffer, static_cast<int>(size & 3));
  std::vector<std::uint32_t> out(64);
  mdec_read(out, 64);
  mdec_read(out, 1000);  // more than the destination holds
  mdec_reset(0);
  return 0;
}
