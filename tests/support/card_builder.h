// Builds memory-card images byte by byte for tests, independently of the card code under test.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kv::test {

/// One file to place on a built card: its name, block count and the bytes it starts with.
struct CardFileSpec {
  std::string name;
  int blocks = 1;
  std::vector<std::uint8_t> data;  // at most blocks * 8,192 bytes; the rest of the blocks are zero
};

/// A formatted 131,072-byte card holding `files` in order, each in the lowest free blocks, with directory
/// frames (states 0x51/0x52/0x53, sizes, links, names) and check bytes as a console card has them.
std::vector<std::uint8_t> BuildCardImage(const std::vector<CardFileSpec>& files = {});

/// Sets the link of directory frame `frame` and recomputes its check byte (for damaged-directory fixtures).
void SetCardLink(std::vector<std::uint8_t>& card, int frame, std::uint16_t link);

/// Sets the state word of directory frame `frame` and recomputes its check byte.
void SetCardState(std::vector<std::uint8_t>& card, int frame, std::uint32_t state);

/// The XOR of bytes 0-126 of a frame.
std::uint8_t CardFrameCheck(const std::vector<std::uint8_t>& card, int frame);

/// The file `name` of a card image read through its directory: the blocks from its first frame (state 0x51) along
/// the links, as many as its size holds. Empty when no frame names it or a link leaves the card.
std::vector<std::uint8_t> ReadCardFile(const std::vector<std::uint8_t>& card, std::string_view name);

/// A card that answers but was never formatted: 131,072 zero bytes.
std::vector<std::uint8_t> BuildUnformattedCardImage();

/// The game's save file name: the release's card product code, "AV2-A" and the two-digit save number.
std::string CardSaveName(std::string_view card_code, int number);

/// The 8,192 bytes of a one-block save: a pattern that differs per save number, the save length (u16) at byte
/// 538 and, when given, up to 256 summary bytes at 640.
std::vector<std::uint8_t> BuildSaveBlock(int number, std::uint16_t save_length,
                                         const std::vector<std::uint8_t>& summary = {});

/// A one-block save file of BuildSaveBlock under CardSaveName.
CardFileSpec CardSaveFile(std::string_view card_code, int number, std::uint16_t save_length,
                          const std::vector<std::uint8_t>& summary = {});

}  // namespace kv::test
