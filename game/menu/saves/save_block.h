// The memory-card save block: its 8,192-byte layout, the builder that turns the live game state into a block, the
// summary check of a listed save, the loader that checks a read block and unpacks it into the live game state, and
// the zero-run packing of the game state between them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace kv::game::title {
class MemcardManager;
}  // namespace kv::game::title

namespace kv::game::menu {

// ---- Block layout (byte offsets into the block) ----

/// One card block: the whole save file.
inline constexpr std::size_t kSaveBlockBytes = 8192;
namespace save {
inline constexpr std::size_t kMagic = 0;       // "SC"
inline constexpr std::size_t kIconFlag = 2;    // icon display flag of the console's save header
inline constexpr std::size_t kBlockCount = 3;  // card blocks: 1
inline constexpr std::size_t kTitle = 4;       // two-byte font codes, ended by the zero bytes before the icon
inline constexpr std::size_t kTitleRoom = 92;
inline constexpr std::size_t kIcon = 96;  // palette (32 bytes) then three 128-byte frames
inline constexpr std::size_t kIconBytes = 416;
inline constexpr std::size_t kHeadBytes = 512;  // the console's save-file header, bytes 0-511
inline constexpr std::size_t kSummary = 512;    // the 128-byte summary frame
inline constexpr std::size_t kSummaryBytes = 128;
inline constexpr std::size_t kIdentity = 512;  // 16 bytes
inline constexpr std::size_t kIdentityBytes = 16;
inline constexpr std::size_t kSummarySum = 528;    // u32
inline constexpr std::size_t kBlockSum = 532;      // u32
inline constexpr std::size_t kMarker = 536;        // u16, 0x5555 once on the card
inline constexpr std::size_t kStoredLength = 538;  // u16: 896 + 2 + packed count
inline constexpr std::size_t kPlayMinutes = 540;   // u32
inline constexpr std::size_t kBattles = 544;       // u32
inline constexpr std::size_t kColours = 548;       // 4 x u32
inline constexpr std::size_t kParty = 564;         // 8 x 4 bytes
inline constexpr std::size_t kSerial = 596;        // i32
inline constexpr std::size_t kLeaderName = 600;    // 8 bytes
inline constexpr std::size_t kTemplateKept = 608;  // 32 bytes the builder leaves as the template has them
inline constexpr std::size_t kHeaderTail = 640;    // GameHeader bytes 416-671
inline constexpr std::size_t kHeaderTailBytes = 256;
inline constexpr std::size_t kPackedCount = 896;  // u16
inline constexpr std::size_t kPacked = 898;
/// Packed bytes that fit after the count in one block.
inline constexpr std::size_t kPackedRoom = kSaveBlockBytes - kPacked;  // 7,294

/// Offsets inside the 128-byte summary frame (block offset minus 512).
inline constexpr std::size_t kFrameSummarySum = 16;
inline constexpr std::size_t kFrameBlockSum = 20;
inline constexpr std::size_t kFrameMarker = 24;
inline constexpr std::size_t kFrameStoredLength = 26;
inline constexpr std::size_t kFramePlayMinutes = 28;
inline constexpr std::size_t kFrameBattles = 32;
inline constexpr std::size_t kFrameColours = 36;
inline constexpr std::size_t kFrameParty = 52;
inline constexpr std::size_t kFrameSerial = 84;
inline constexpr std::size_t kFrameLeaderName = 88;
inline constexpr std::uint16_t kWrittenMarker = 0x5555;

// ---- The unpacked game state (7,048 bytes) ----
inline constexpr std::size_t kStateHeader = 0;  // GameHeader bytes 0-415
inline constexpr std::size_t kStateHeaderBytes = 416;
inline constexpr std::size_t kStateStatus = 416;  // 8 x 96
inline constexpr std::size_t kStateStatusBytes = 768;
inline constexpr std::size_t kStateStats = 1184;  // 8 x 208
inline constexpr std::size_t kStateStatsBytes = 1664;
inline constexpr std::size_t kStateGame = 2848;  // handoff block 6
inline constexpr std::size_t kStateGameBytes = 3112;
inline constexpr std::size_t kStatePosition = 5960;  // handoff block 14
inline constexpr std::size_t kStatePositionBytes = 1088;
inline constexpr std::size_t kStateBytes = 7048;

/// GameHeader fields the block uses.
inline constexpr std::size_t kHeaderPlayMinutes = 16;  // u32
inline constexpr std::size_t kHeaderBattles = 20;      // u32
inline constexpr std::size_t kHeaderSaveCounter = 36;  // u32
inline constexpr std::size_t kHeaderColours = 48;      // 16 bytes
inline constexpr std::size_t kHeaderSecondHero = 69;   // u8
inline constexpr std::size_t kHeaderBytes = 672;
}  // namespace save

/// A save block in the console game's layout.
struct SaveBlock {
  std::array<std::uint8_t, kSaveBlockBytes> bytes{};
  std::span<std::uint8_t, kSaveBlockBytes> span() { return bytes; }
  std::span<const std::uint8_t, kSaveBlockBytes> span() const { return bytes; }
};

/// The live blocks a save is made from and loaded into. Empty spans stand for missing blocks: a missing block is
/// packed as zeros and is not written on load.
struct SaveLiveBlocks {
  std::span<std::uint8_t> header;      // handoff block 2, 672 bytes
  std::span<std::uint8_t> status;      // handoff block 3, 768 bytes
  std::span<std::uint8_t> stats;       // handoff block 4, 1,664 bytes
  std::span<std::uint8_t> game_state;  // handoff block 6, 3,112 bytes
  std::span<std::uint8_t> position;    // handoff block 14, 1,088 bytes
};

/// The live blocks as the menu context binds them (header, game state, status, stats), with block 14 from the
/// handoff store.
[[nodiscard]] SaveLiveBlocks save_live_blocks();

// ---- Build, check, load ----

/// Fills the caller's 8,192-byte block from the live game state, posts the write on the card slot record and
/// returns the stored length; -1 (nothing posted) when the slot's request state is not idle, when the block is
/// smaller than 8,192 bytes, or when the packed state does not fit one block (the header's save counter is then
/// put back).
int save_block_build(title::MemcardManager& cards, std::span<std::uint8_t> block, int card_slot, int file_slot);
/// save_block_build's block making alone (no request state test, no posting) from the given live blocks; the
/// file number goes into the title. The stored length, or -1 when the packed state does not fit.
int save_block_make(std::span<std::uint8_t> block, const SaveLiveBlocks& live, int file_number);

/// The summary check of one 128-byte summary frame: identity, written marker and summary sum.
[[nodiscard]] bool save_summary_valid(std::span<const std::uint8_t> frame);
/// save_summary_valid on the stored frame of a file slot (false for a card or file slot out of range).
[[nodiscard]] bool save_summary_valid_at(const title::MemcardManager& cards, int card_slot, int file_slot);

/// After the read request of `file_slot` finished: checks the read block (the Archipelago check names the save
/// by `file_slot`, the slot the caller asked for and whose sidecar it loads next, not by the channel's position,
/// which a later card task moves) and unpacks it into the live game state. 1 loaded, 0 the request is still
/// running, -1 the card is not ready, -2 the block is refused (live state untouched).
int save_block_load(title::MemcardManager& cards, int card_slot, int file_slot);
/// save_block_load's check and unpack alone, into the given live blocks: 1 loaded, -2 refused (sum, stored
/// length or packed count out of bounds; the live blocks are then untouched).
int save_block_unpack(std::span<std::uint8_t> block, const SaveLiveBlocks& live);

// ---- Zero-run packing ----

/// Direction 0 packs the live blocks into `packed` (the u16 count, then the bytes) and returns the count plus 2,
/// or -1 when they do not fit `packed`; direction 1 unpacks `packed` into the live blocks and returns 7048, or -1
/// when the stream is out of bounds (the live blocks are then untouched).
int ZeroRunCodec(int direction, std::span<std::uint8_t> packed);
/// ZeroRunCodec over the given live blocks.
int zero_run_codec(int direction, std::span<std::uint8_t> packed, const SaveLiveBlocks& live);
/// Packs `bytes` into `out`: the u16 count first, then the packed bytes; the count plus 2, or -1 when the packed
/// form does not fit `out` (nothing is written past it).
int zero_run_pack(std::span<std::uint8_t> out, std::span<const std::uint8_t> bytes);
/// Unpacks a stream (u16 count, then the bytes) into `out`, zero-filled first; the number of bytes decoded, or
/// -1 when the count runs past the stream or the decoded bytes would run past `out`.
int zero_run_unpack(std::span<std::uint8_t> out, std::span<const std::uint8_t> packed);

/// Sum of the first `length` unsigned bytes (bounded by the span); 0 for a length of 0 or less.
[[nodiscard]] std::uint32_t byte_sum(std::span<const std::uint8_t> bytes, std::int64_t length);

/// Recomputes each of the 1,024 inventory check bytes of a game-state block with a fresh random salt (1,024
/// draws of the game's random generator).
void rebuild_check_bytes(std::span<std::uint8_t> game_state);

// ---- Icon, position and summary pieces ----

/// The 416-byte icon for the current position from disc file 3027 (empty when there is none) after
/// refresh_field_position; copies the icon group's template to the beginning of the block.
std::span<const std::uint8_t> save_icon_for_position(std::span<std::uint8_t> block);
/// The icon 0-31 for the leader's progress word `a` and the map value `b`.
[[nodiscard]] int save_icon_index(std::int32_t a, std::int16_t b);
/// Copies the field state's leader record and flag bits into handoff block 14 when both blocks exist.
void refresh_field_position();
/// The 4-byte party summary entry of status record `index` (0-7) of the status block.
[[nodiscard]] std::array<std::uint8_t, 4> save_member_summary(std::span<const std::uint8_t> status, int index);

/// Writes one digit (0-9) as a two-byte code from the digit table; the rest of `out` after it.
std::span<std::uint8_t> font_digit(int number, std::span<std::uint8_t> out);
/// Writes two digits (number mod 100, with a leading zero).
std::span<std::uint8_t> font_digits2(int number, std::span<std::uint8_t> out);
/// Writes one to three digits without leading zeros (number taken mod 1000, a negative number as 0).
std::span<std::uint8_t> font_number(int number, std::span<std::uint8_t> out);
/// Writes the two-byte codes of a zero-terminated string of one-byte name codes through the name glyph table
/// (menu offset-table entry 4); a code without a table entry writes nothing.
std::span<std::uint8_t> name_font_codes(std::span<const std::uint8_t> codes, std::span<std::uint8_t> out);

/// The highest save serial seen on the save list (the list resets it when it opens and raises it as it draws
/// its rows); a new save takes this plus 1.
std::int32_t& save_list_highest_serial();

}  // namespace kv::game::menu
