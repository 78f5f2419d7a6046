// Test fixtures: the graphics blocks of menu resource files (records of graphics entries with their pattern
// lists, frame sequences, cell tables and image blocks of sprites), as the menus' animated pictures read them.
//
// Typical use:
//   kv::test::GraphicsEntryRecipe entry = kv::test::MakeGraphicsEntry(1, 40, {40, 41});  // graphics 1, patterns 40-41
//   entry.sequences[0] = {kv::test::kLooping, 0, {{0, 5}, {0, 5}}};
//   std::vector<std::uint8_t> block = kv::test::BuildGraphicsBlock({{entry}});     // one record, one entry
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace kv::test {

inline constexpr std::uint8_t kLooping = 0;
inline constexpr std::uint8_t kBackAndForth = 1;

/// A sprite: its size in pixels, offsets, and its pixel words (width >> 2 words per row at 4 bits, width >> 1 at
/// 8 bits; the builder pads a short list with zeros).
struct GraphicsSpriteRecipe {
  std::uint8_t width = 4;
  std::uint8_t height = 1;
  std::int16_t offset_x = 0;
  std::int16_t offset_y = 0;
  std::vector<std::uint16_t> pixels;
};

/// A cell: sprite number, anchors and mirror flags (bit 0 horizontal, bit 1 vertical).
struct GraphicsCellRecipe {
  std::uint8_t sprite = 0;
  std::int8_t anchor_x = 0;
  std::int8_t anchor_y = 0;
  std::uint8_t flags = 0;
};

/// A frame of a sequence: its cell and duration (0 holds it).
struct GraphicsFrameRecipe {
  std::uint16_t cell = 0;
  std::uint8_t duration = 0;
};

/// A sequence: mode (kLooping or kBackAndForth), loop-start frame and frames.
struct GraphicsSequenceRecipe {
  std::uint8_t mode = kLooping;
  std::uint8_t loop_start = 0;
  std::vector<GraphicsFrameRecipe> frames;
};

/// One 28-byte graphics entry with everything it points at.
struct GraphicsEntryRecipe {
  std::int32_t graphics_number = 1;
  std::uint32_t first_pattern = 0;
  std::uint32_t last_pattern = 0;
  std::vector<std::uint8_t> patterns;             // the pattern list
  std::vector<GraphicsSequenceRecipe> sequences;  // one per pattern, in list order
  bool small_cells = true;                        // header byte 2 = 1: 4-byte cells, sprite table at 12
  std::vector<GraphicsCellRecipe> cells;
  bool eight_bit = false;  // bit 15 of the colour table's first word
  std::array<std::uint16_t, 16> colours{};
  std::vector<GraphicsSpriteRecipe> sprites;
};

/// A record: its entries in order.
using GraphicsRecordRecipe = std::vector<GraphicsEntryRecipe>;

/// An entry for the graphics number with the pattern range from `pattern_first` to the largest listed pattern
/// and the given pattern list, one looping sequence per pattern of one held frame (cell 0), one cell of sprite 0,
/// one 4 x 1 sprite and colours 0x100 to 0x10F.
[[nodiscard]] GraphicsEntryRecipe MakeGraphicsEntry(std::int32_t graphics_number, std::uint32_t pattern_first,
                                                    std::vector<std::uint8_t> patterns);

/// The block: u32 record count, one u32 offset per record, then the records 4-aligned. A record: u32 entry count,
/// the 28-byte entries (graphics number, first and last pattern, then the offsets from the record of the pattern
/// list, sequence table, graphic header and image block), then those pieces. The image block's colour-table and
/// pixel-data offsets count from the image block, each sprite's pixel offset from the pixel data.
[[nodiscard]] std::vector<std::uint8_t> BuildGraphicsBlock(const std::vector<GraphicsRecordRecipe>& records);

// ---- Member faces (helper "h5") ----

/// The colours of a member face: transparent, skin, outline, eyes, mouth, hair (15-bit, index 0-5).
inline constexpr std::array<std::uint16_t, 6> kFaceColours{0x0000, 0x377F, 0x0C63, 0x7FFF, 0x001F, 0x0D4A};
/// A recognisable face of 16 x 24 pixels for the member graphics: a round face with hair, two eyes with dark
/// pupils and a red smile, drawn from its bottom centre (offsets 8, 24), in the colours kFaceColours.
[[nodiscard]] GraphicsSpriteRecipe MemberFaceSprite();
/// A member-graphics entry for character `character_id` (graphics number id - 1) showing MemberFaceSprite for the
/// patterns the menus' animations select when the pattern table is missing (0, and 7 for animations 12-23),
/// with the given hair colour.
[[nodiscard]] GraphicsEntryRecipe MemberFaceEntry(int character_id, std::uint16_t hair);

}  // namespace kv::test
