// Voice clips for battle tests: a clip (effect file with one effect and ADPCM samples) stored at an archive entry
// of a fixture disc, short enough to play from sound memory or long enough to be streamed by the driver.
#pragma once

#include <cstdint>
#include <vector>

#include "tests/support/disc_builder.h"

namespace kv::test {

/// Blocks of 16 ADPCM bytes in a short and a long clip. A long clip's samples measure past the battle's
/// streaming threshold (22,501 bytes), so the battle plays it in mode 2.
inline constexpr int kShortClipBlocks = 8;
inline constexpr int kLongClipBlocks = 1440;

/// The bytes of a voice clip: one effect (header word `header_word`: priority << 24, group << 16, heard number)
/// holding one note for `hold_ticks` driver ticks (255 outlasts a long clip's samples), and `blocks` ADPCM blocks
/// (the last with the end flag).
std::vector<std::uint8_t> BuildVoiceClip(int blocks, std::uint32_t header_word = 0x05000000,
                                         std::uint8_t hold_ticks = 255);

/// Stores a short (kShortClipBlocks) or long (kLongClipBlocks, streamed) clip at archive entry `entry` of the
/// fixture disc and returns the clip's bytes.
std::vector<std::uint8_t> BuildVoiceClipEntry(DiscRecipe& disc, std::uint32_t entry, bool streamed,
                                              std::uint32_t header_word = 0x05000000);

}  // namespace kv::test
