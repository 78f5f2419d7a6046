// Memory-card images: the 128 KiB card layout, its directory and block chains, and the card file on the host.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kv::psyq {

inline constexpr std::size_t kCardSize = 131072;
inline constexpr std::size_t kCardBlockSize = 8192;
inline constexpr std::size_t kCardFrameSize = 128;
inline constexpr std::uint32_t kCardFrames = 1024;
inline constexpr int kCardBlocks = 16;
inline constexpr std::size_t kCardFileNameField = 21;  // bytes 10-30 of a directory frame
inline constexpr std::size_t kCardFileNameMax = 20;    // characters written by a create
/// The largest card file accepted (the card plus any header in front of it).
inline constexpr std::uintmax_t kCardFileMaxSize = 8u * 1024u * 1024u;

// Directory frame block states.
inline constexpr std::uint32_t kCardStateFirst = 0x51;
inline constexpr std::uint32_t kCardStateMiddle = 0x52;
inline constexpr std::uint32_t kCardStateLast = 0x53;
inline constexpr std::uint32_t kCardStateFree = 0xA0;
inline constexpr std::uint32_t kCardStateFreedFirst = 0xA1;
inline constexpr std::uint32_t kCardStateFreedMiddle = 0xA2;
inline constexpr std::uint32_t kCardStateFreedLast = 0xA3;
inline constexpr std::uint16_t kCardNoLink = 0xFFFF;

/// One emulated memory card and the host file that holds it.
struct CardImage {
  std::filesystem::path path;                                              // empty until a successful load
  std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(kCardSize);  // always kCardSize bytes
  std::vector<std::uint8_t> file_prefix;  // bytes in front of the card data in its file, written back on save
};

/// One listed file.
struct CardFileInfo {
  std::string name;
  std::int32_t first_block = 0;
  std::int32_t size = 0;
};

/// Takes a card file's bytes: its last 131,072 bytes become the card, what is in front is kept as the prefix.
/// False (image unchanged) when the data is shorter than a card or longer than kCardFileMaxSize.
bool card_load_bytes(CardImage& image, std::span<const std::uint8_t> file_bytes, std::string* error = nullptr);

/// Loads the card file at `path`; with `create`, a file that is certainly not there (the system says "no such
/// file") becomes a new formatted, empty card file, its folders made; a folder that cannot be made throws
/// std::filesystem::filesystem_error. Any other problem finding or reading the file fails with `error` and leaves
/// the file as it was.
bool card_load(CardImage& image, const std::filesystem::path& path, bool create, std::string* error = nullptr);

/// Writes the image (behind its file's prefix) through "<path>.tmp" and a rename; the new file keeps the old
/// file's permissions. True when it reached the disk, or when the image has no path; false with `error`
/// otherwise (the file is left as it was).
bool card_save(CardImage& image, std::string* error = nullptr);

/// Rebuilds block 0 (header, empty directory) and saves; false when the save failed.
bool card_format(CardImage& image);

/// True when bytes 0-1 are "MC".
bool card_image_valid(const CardImage& image);

/// The files whose directory frame says "first block", in directory order; a file whose block chain is
/// broken (links out of range, a loop, a block not in use) is not listed.
std::vector<CardFileInfo> card_list_files(const CardImage& image);

/// Every file whose directory frame says "first block", in directory order, whether or not its block chain is
/// sound: what deleting and the name check of a create go by, so a damaged file can be removed and never doubled.
std::vector<CardFileInfo> card_list_directory(const CardImage& image);

/// The first listed file of that name (byte for byte).
std::optional<CardFileInfo> card_find_file(const CardImage& image, std::string_view name);

/// Copies `length` bytes of the file at `offset` into `destination`; false when the chain ends or the length is
/// negative or more than the destination holds.
bool card_read_file(const CardImage& image, const CardFileInfo& file, std::uint32_t offset,
                    std::span<std::uint8_t> destination, std::int32_t length);

/// Stores `length` bytes of `source` into the file at `offset` and saves; false when the chain ends, the
/// length is bad, or the save failed (the image in memory keeps the bytes stored).
bool card_write_file(CardImage& image, const CardFileInfo& file, std::uint32_t offset,
                     std::span<const std::uint8_t> source, std::int32_t length);

/// Makes a file of `blocks` blocks in the lowest free frames and saves; false when it cannot (a file of the name,
/// as stored, is in the directory, even one with a broken chain; too few free blocks), or the save failed.
bool card_create_file(CardImage& image, std::string_view name, std::int32_t blocks);

/// Marks the file's blocks free and saves; false when the directory has no such file or the save failed. A file
/// with a broken chain is deleted too: its blocks up to where the chain breaks (never another file's block).
bool card_delete_file(CardImage& image, std::string_view name);

/// Copies frame `frame` (0-1,023) into `destination` (128 bytes or more).
bool card_read_frame(const CardImage& image, std::uint32_t frame, std::span<std::uint8_t> destination);

/// Replaces frame `frame` with the 128 bytes of `source` as given and saves; false when out of range or not saved.
bool card_write_frame(CardImage& image, std::uint32_t frame, std::span<const std::uint8_t> source);

/// Directory frames 1-15 whose state is free (0xA0-0xA3).
int card_count_free_blocks(const CardImage& image);

/// The 32-bit word at bytes 0-3 of a frame (0 for a frame out of range).
std::uint32_t card_frame_state(const CardImage& image, std::uint32_t frame);

/// Recomputes the check byte (XOR of bytes 0-126) of a frame.
void card_update_check(CardImage& image, std::uint32_t frame);

/// The block that holds a file offset, or -1 when the chain does not reach it.
int card_block_of_offset(const CardImage& image, const CardFileInfo& file, std::uint32_t offset);

/// What is wrong with the card's header and directory, one line per problem; empty for a sound card.
std::vector<std::string> card_check_directory(const CardImage& image);

}  // namespace kv::psyq
