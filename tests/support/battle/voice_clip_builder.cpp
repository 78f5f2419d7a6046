/*
 * Repeats one ADPCM waveform block to the requested length and wraps it in a one-note effect file;
 * the disc variant picks one of two lengths and stores the result as an archive entry.
 */
#include "tests/support/battle/voice_clip_builder.h"

#include "tests/support/sound_builder.h"

namespace kv::test {

std::vector<std::uint8_t> BuildVoiceClip(int blocks, std::uint32_t header_word, std::uint8_t hold_ticks) {
  std::vector<std::uint8_t> samples;
  // One block's 28 signed 4-bit samples: up to 7, down to -7 (nibble 9) and back to 0, so repeated
  // blocks join smoothly.
  const std::vector<int> nibbles = {1,  2,  3,  4,  5,  6,  7, 6,  5,  4,  3,  2,  1,  0,
                                    15, 14, 13, 12, 11, 10, 9, 10, 11, 12, 13, 14, 15, 0};
  for (int b = 0; b < blocks; ++b) {
    const std::uint8_t flags = b + 1 == blocks ? 0x01 : 0x00;
    const auto block = BuildAdpcmBlock(4, 0, flags, nibbles);
    samples.insert(samples.end(), block.begin(), block.end());
  }
  // One effect: a single note held (duration 0: no release by time) for `hold_ticks` ticks; the track then stops.
  return BuildEffectFile({1}, {{header_word, {60, hold_ticks, 0, 100, 0x80}}}, {}, samples);
}

std::vector<std::uint8_t> BuildVoiceClipEntry(DiscRecipe& disc, std::uint32_t entry, bool streamed,
                                              std::uint32_t header_word) {
  // Streamed gives 1440 x 16 = 23,040 sample bytes, just past the threshold; short gives 8 x 16 =
  // 128.
  auto clip = BuildVoiceClip(streamed ? kLongClipBlocks : kShortClipBlocks, header_word);
  disc.entries[entry] = clip;
  return clip;
}

}  // namespace kv::test
