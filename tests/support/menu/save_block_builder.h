// An independent writer and reader of the game's 8,192-byte memory-card save block (the "SC" header with icon and
// title, the 128-byte summary frame with its two byte sums, the zero-run packed game state), written from the
// block's layout alone and without the menu code under test. With BuildCardImage they give cards holding saves.
//
// Typical use:
//   kv::test::SaveBlockBuilder save;
//   save.identity = kIdentity;                 // the 16 bytes the game's summary check compares
//   save.header[16] = 90;                      // 90 play minutes
//   auto card = kv::test::BuildCardImage({save.card_file("CODE", 1)});
//   auto back = kv::test::ReadSaveBlock(save.build());  // back.error empty, back.header == save.header, ...
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/card_builder.h"

namespace kv::test {

/// Sizes of the live blocks a save holds.
inline constexpr std::size_t kSaveHeaderBlockBytes = 672;
inline constexpr std::size_t kSaveStatusBytes = 768;
inline constexpr std::size_t kSaveStatsBytes = 1664;
inline constexpr std::size_t kSaveGameStateBytes = 3112;
inline constexpr std::size_t kSavePositionBytes = 1088;
inline constexpr std::size_t kSaveStateBytes = 7048;
/// Where the inventory check bytes lie in the game-state block; the packed state carries them as zeros.
inline constexpr std::size_t kSaveCheckBytesAt = 2084;
inline constexpr std::size_t kSaveCheckBytesCount = 1024;

/// Console addresses of the 16-byte game identity that the summary check of a listed save compares: in the title
/// program (file 1, the title's menus) and in the field program (file 3100, the field's menus).
inline constexpr std::uint32_t kSaveIdentityTitleAddress = 0x8004DEB8u;
inline constexpr std::uint32_t kSaveIdentityFieldAddress = 0x800740B0u;
/// An identity for fixtures: put it at those addresses and into SaveBlockBuilder::identity.
inline constexpr std::array<std::uint8_t, 16> kFixtureSaveIdentity{'K', 'V', '-', 'S', 'A', 'V', 'E', '-',
                                                                   'F', 'I', 'X', 'T', 'U', 'R', 'E', 0x01};

/// The zero-run packing of the save block: non-zero bytes as themselves, each whole 256 zeros of a run as 0, 0,
/// 254, a rest of one zero as 0 and a rest of 2-255 zeros as 0, 0, rest - 2. Returns the packed bytes (no count).
std::vector<std::uint8_t> ZeroRunPackReference(std::span<const std::uint8_t> bytes);
/// The inverse of ZeroRunPackReference over `count` packed bytes; nullopt when a count byte is missing.
std::optional<std::vector<std::uint8_t>> ZeroRunUnpackReference(std::span<const std::uint8_t> packed);

/// Writes a save block field by field. Every field starts as a new game would leave it (zeros), except the
/// magic, the block count and the written marker.
struct SaveBlockBuilder {
  // The console save header.
  std::uint8_t icon_flag = 0x13;
  std::vector<std::uint8_t> title;       // at most 92 bytes of two-byte codes
  std::array<std::uint8_t, 416> icon{};  // palette then three frames
  // The summary frame.
  std::array<std::uint8_t, 16> identity{};
  bool written = true;  // marker 0x5555 as the card write leaves it; false: 0
  std::int32_t serial = 1;
  std::array<std::uint8_t, 8> leader_name{};
  std::array<std::uint8_t, 32> template_bytes{};  // bytes 608-639
  // The live blocks (play minutes, battles, colours and the party summary are taken from them).
  std::vector<std::uint8_t> header = std::vector<std::uint8_t>(kSaveHeaderBlockBytes, 0);
  std::vector<std::uint8_t> status = std::vector<std::uint8_t>(kSaveStatusBytes, 0);
  std::vector<std::uint8_t> stats = std::vector<std::uint8_t>(kSaveStatsBytes, 0);
  std::vector<std::uint8_t> game_state = std::vector<std::uint8_t>(kSaveGameStateBytes, 0);
  std::vector<std::uint8_t> position = std::vector<std::uint8_t>(kSavePositionBytes, 0);

  /// The 7,048-byte unpacked state as the block stores it (check bytes zero).
  [[nodiscard]] std::vector<std::uint8_t> state() const;
  /// The 8,192-byte block with both sums.
  [[nodiscard]] std::vector<std::uint8_t> build() const;
  /// The block as a one-block save file of the game on a card (CardSaveName of the card code and number).
  [[nodiscard]] CardFileSpec card_file(std::string_view card_code, int number) const;
};

/// A save with the fixture identity and distinct blocks: every seventh byte of the header, status, stats, game
/// state and position blocks counts up from `seed` (wrapping), then header word 16 (play minutes) is 90 and the
/// last-used words 408 and 412 are 0.
[[nodiscard]] SaveBlockBuilder SeededSaveBlock(std::uint8_t seed);

/// Recomputes both sums of a block after a test changed it (the block sum over the stored length, then the
/// summary sum), so that only the change under test makes it differ.
void ResealSaveBlock(std::vector<std::uint8_t>& block);

/// What ReadSaveBlock finds in a block.
struct SaveBlockContents {
  std::string error;  // empty when the block reads as a whole and both sums hold
  std::uint8_t icon_flag = 0;
  std::uint8_t block_count = 0;
  std::vector<std::uint8_t> title;  // bytes 4 up to the first zero code (at most 92)
  std::array<std::uint8_t, 416> icon{};
  std::array<std::uint8_t, 16> identity{};
  std::uint16_t marker = 0;
  std::uint16_t stored_length = 0;
  std::uint32_t play_minutes = 0;
  std::uint32_t battles = 0;
  std::array<std::uint8_t, 16> colours{};
  std::array<std::uint8_t, 32> party{};
  std::int32_t serial = 0;
  std::array<std::uint8_t, 8> leader_name{};
  std::array<std::uint8_t, 32> template_bytes{};
  std::uint16_t packed_count = 0;
  std::vector<std::uint8_t> header;  // 672 bytes: state bytes 0-415 and the block's bytes 640-895
  std::vector<std::uint8_t> status;
  std::vector<std::uint8_t> stats;
  std::vector<std::uint8_t> game_state;  // check bytes as stored (zero)
  std::vector<std::uint8_t> position;
};

/// Reads a block field by field, checks the magic, the stored length and packed count against the block, both
/// sums, and unpacks the state; `error` names the first thing that does not hold.
SaveBlockContents ReadSaveBlock(std::span<const std::uint8_t> block);

}  // namespace kv::test
