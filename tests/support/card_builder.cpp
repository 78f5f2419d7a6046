// Builds memory-card images byte by byte for tests.
#include "tests/support/card_builder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "tests/support/byte_writer.h"

namespace kv::test {
namespace {

// Lays out a formatted memory card in a flat byte vector and reads files back from it. Block 0
// holds 128-byte frames, and directory frame n describes data block n, so one number indexes both.
// BuildCardImage writes the empty directory first and then claims consecutive blocks for each
// file, while ReadCardFile follows the links the other way. Code that changes a frame must
// recompute its check byte afterwards, as the two setters for damaged directories do. The save
// helpers at the end produce names and contents to feed into the builder.
constexpr std::size_t kFrame = 128;
constexpr std::size_t kBlock = 8192;

// Must run after the last change to a frame, because byte 127 is the XOR of the 127 bytes before
// it.
void fix_check(std::vector<std::uint8_t>& card, int frame) {
  card[static_cast<std::size_t>(frame) * kFrame + 127] = CardFrameCheck(card, frame);
}

}  // namespace

std::uint8_t CardFrameCheck(const std::vector<std::uint8_t>& card, int frame) {
  std::uint8_t x = 0;
  for (std::size_t i = 0; i < 127; ++i) x ^= card[static_cast<std::size_t>(frame) * kFrame + i];
  return x;
}

std::vector<std::uint8_t> BuildCardImage(const std::vector<CardFileSpec>& files) {
  std::vector<std::uint8_t> card(16 * kBlock, 0);
  card[0] = 'M';
  card[1] = 'C';
  fix_check(card, 0);
  // Marks the fifteen data blocks free: state 0xA0 and no next block. Files placed below overwrite
  // the frames they need.
  for (int f = 1; f <= 15; ++f) {
    bytes::put32(card, static_cast<std::size_t>(f) * kFrame, 0xA0);
    bytes::put16(card, static_cast<std::size_t>(f) * kFrame + 8, 0xFFFF);
    fix_check(card, f);
  }
  for (int f = 16; f <= 35; ++f) {
    bytes::put32(card, static_cast<std::size_t>(f) * kFrame, 0xFFFFFFFF);
    bytes::put16(card, static_cast<std::size_t>(f) * kFrame + 8, 0xFFFF);
    fix_check(card, f);
  }
  // Frame 63 is the last frame of block 0 (8,192 / 128 = 64 frames) and repeats frame 0. The copy
  // comes after fix_check, so it carries a valid check byte too.
  std::copy_n(card.begin(), kFrame, card.begin() + 63 * kFrame);

  int next = 1;
  for (const CardFileSpec& fixture : files) {
    // `next + blocks - 1` is the last block the file would use. With next at 14, a three-block
    // file would end at 16, past block 15, and throws.
    if (fixture.blocks < 1 || next + fixture.blocks - 1 > 15 ||
        fixture.data.size() > static_cast<std::size_t>(fixture.blocks) * kBlock)
      throw std::invalid_argument("card file does not fit");
    for (int i = 0; i < fixture.blocks; ++i) {
      const int block = next + i;
      const std::size_t at = static_cast<std::size_t>(block) * kFrame;
      std::fill_n(card.begin() + static_cast<std::ptrdiff_t>(at), kFrame, 0);
      // The first block gets 0x51, the last 0x53 and those between 0x52. A one-block file has only
      // 0x51, since the first test wins.
      const std::uint32_t state = i == 0 ? 0x51 : (i + 1 == fixture.blocks ? 0x53 : 0x52);
      bytes::put32(card, at, state);
      if (i == 0) {
        // The size is that of the whole blocks, not of the data given; ReadCardFile divides it
        // back into a block count.
        bytes::put32(card, at + 4, static_cast<std::uint32_t>(fixture.blocks) * kBlock);
        // Names longer than 21 bytes are cut; shorter ones keep the zeros just filled in.
        std::copy_n(fixture.name.begin(), std::min<std::size_t>(fixture.name.size(), 21),
                    card.begin() + static_cast<std::ptrdiff_t>(at + 10));
      }
      // Links count blocks from zero, so the link to block + 1 is `block` itself. A file in blocks
      // 1 and 2 has link 1 in frame 1 and 0xFFFF in frame 2.
      bytes::put16(card, at + 8,
                   i + 1 < fixture.blocks ? static_cast<std::uint16_t>(block) : 0xFFFF);  // next block - 1
      fix_check(card, block);
    }
    std::copy(fixture.data.begin(), fixture.data.end(), card.begin() + static_cast<std::ptrdiff_t>(next * kBlock));
    next += fixture.blocks;
  }
  return card;
}

void SetCardLink(std::vector<std::uint8_t>& card, int frame, std::uint16_t link) {
  bytes::put16(card, static_cast<std::size_t>(frame) * kFrame + 8, link);
  fix_check(card, frame);
}

void SetCardState(std::vector<std::uint8_t>& card, int frame, std::uint32_t state) {
  bytes::put32(card, static_cast<std::size_t>(frame) * kFrame, state);
  fix_check(card, frame);
}

std::vector<std::uint8_t> ReadCardFile(const std::vector<std::uint8_t>& card, std::string_view name) {
  // A short image gives an empty result here, before the directory is indexed.
  if (card.size() < 16 * kBlock) return {};
  const auto u32_at = [&](std::size_t at) {
    return static_cast<std::uint32_t>(card[at] | card[at + 1] << 8 | card[at + 2] << 16) |
           static_cast<std::uint32_t>(card[at + 3]) << 24;
  };
  for (int f = 1; f <= 15; ++f) {
    const std::size_t at = static_cast<std::size_t>(f) * kFrame;
    if (u32_at(at) != 0x51) continue;
    const char* stored = reinterpret_cast<const char*>(card.data() + at + 10);
    // strnlen stops at 21 bytes, so a name that fills the field needs no terminator.
    if (std::string_view(stored, strnlen(stored, 21)) != name) continue;
    const std::size_t blocks = u32_at(at + 4) / kBlock;
    std::vector<std::uint8_t> file;
    int block = f;
    // The size sets how many blocks are read, not the end link. After the last block, 0xFFFF
    // becomes 65536, but the loop ends before that is range-checked.
    for (std::size_t i = 0; i < blocks; ++i) {
      if (block < 1 || block > 15) return {};
      const auto from = card.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(block) * kBlock);
      file.insert(file.end(), from, from + static_cast<std::ptrdiff_t>(kBlock));
      // The link holds the next block - 1 (0xFFFF at the last block).
      const std::size_t link_at = static_cast<std::size_t>(block) * kFrame + 8;
      block = (card[link_at] | card[link_at + 1] << 8) + 1;
    }
    return file;
  }
  return {};
}

std::vector<std::uint8_t> BuildUnformattedCardImage() { return std::vector<std::uint8_t>(16 * kBlock, 0); }

std::string CardSaveName(std::string_view card_code, int number) {
  char digits[16];
  // Pads to two digits: 7 gives "07". Numbers above 99 come out longer.
  std::snprintf(digits, sizeof digits, "%02d", number);
  return std::string(card_code) + "AV2-A" + digits;
}

std::vector<std::uint8_t> BuildSaveBlock(int number, std::uint16_t save_length,
                                         const std::vector<std::uint8_t>& summary) {
  constexpr std::size_t kSaveLengthAt = 538;
  constexpr std::size_t kSummaryAt = 640;
  constexpr std::size_t kSummarySize = 256;
  std::vector<std::uint8_t> block(kBlock);
  // The `i / 256` term keeps 256-byte pages from repeating, since 7 * 256 wraps to zero in a byte.
  // For save 1, byte 0 is 31 and byte 256 is 32.
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 7 + i / 256 + number * 31);
  bytes::put16(block, kSaveLengthAt, save_length);
  if (!summary.empty()) {
    // Clears the whole summary area first, so a short summary is followed by zeros rather than the
    // pattern. An empty summary leaves the pattern in place.
    std::fill_n(block.begin() + kSummaryAt, kSummarySize, 0);
    std::copy_n(summary.begin(), std::min(summary.size(), kSummarySize), block.begin() + kSummaryAt);
  }
  return block;
}

CardFileSpec CardSaveFile(std::string_view card_code, int number, std::uint16_t save_length,
                          const std::vector<std::uint8_t>& summary) {
  return CardFileSpec{CardSaveName(card_code, number), 1, BuildSaveBlock(number, save_length, summary)};
}

}  // namespace kv::test
