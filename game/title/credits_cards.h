// The credits cards: the card script and colours of the credits program image, the 4-bit text images, their
// layout and the fade that draws one card at a time over a 24-bit frame buffer of the credits.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kv::game {
struct GameContext;
}

namespace kv::game::credits {

/// Console address of the card table in the credits program image.
inline constexpr std::uint32_t kCardTableAddress = 0x80044324u;
/// Console address of the colour table (i32 0x00BBGGRR words) in the credits program image.
inline constexpr std::uint32_t kColourTableAddress = 0x80044670u;

/// Card words: the end of a card, or as a mode word the end of the cards.
inline constexpr std::uint16_t kCardEnd = 0xFFF0;
/// Words a card may hold after its mode word before the end marker must stand.
inline constexpr int kCardMaxWords = 64;
/// Lines one card can show.
inline constexpr int kCardMaxLines = 12;

/// Frame buffers of the credits: 320 x 240 pictures of 3-byte pixels in the movie decoder's column order.
inline constexpr int kFrameWidth = 320;
inline constexpr int kFrameHeight = 240;
inline constexpr int kFrameColumnWidth = 16;
inline constexpr std::size_t kFrameColumnBytes = 11520;  // 240 rows of 48 bytes
inline constexpr std::size_t kFrameBytes = 230400;
inline constexpr int kFrameBufferCount = 3;

/// Fade levels: 4,096 is the full card, raised or lowered by 512 per drawing.
inline constexpr std::int32_t kFadeFull = 4096;
inline constexpr std::int32_t kFadeStep = 512;
/// Vblanks a card stays at full level, and the gap before the next card.
inline constexpr std::int32_t kCardHoldVblanks = 207;
inline constexpr std::int32_t kCardGapVblanks = 5;

/// Fade phases of the cursor.
inline constexpr std::int32_t kPhaseFadeIn = 0;
inline constexpr std::int32_t kPhaseHold = 1;
inline constexpr std::int32_t kPhaseGap = 2;

/// The byte offset of pixel (x, y) of frame buffer b in the frame memory.
[[nodiscard]] constexpr std::size_t frame_pixel_offset(int buffer, int x, int y) {
  return static_cast<std::size_t>(buffer) * kFrameBytes +
         static_cast<std::size_t>(x / kFrameColumnWidth) * kFrameColumnBytes + static_cast<std::size_t>(y) * 48 +
         static_cast<std::size_t>(x % kFrameColumnWidth) * 3;
}

/// The card palette: per pixel index 1..15 a colour (red, green, blue in 16ths) and the weight (0..4,096) of
/// the picture kept under it. Index 0 is transparent.
struct CardPalette {
  std::array<std::array<std::int32_t, 3>, 16> colour{};
  std::array<std::int32_t, 16> keep{};
};

/// Where the card script stands: the card, its fade and the images it takes.
struct CreditsCardCursor {
  GameContext* context = nullptr;     // not used here
  std::uint32_t card_offset = 0;      // bytes into the card table
  std::int32_t phase = kPhaseFadeIn;  // kPhaseFadeIn, kPhaseHold or kPhaseGap
  std::int32_t level = 0;             // fade level J, 0..4,096
  std::vector<std::uint8_t> images;   // the unpacked card images
  std::int64_t image_offset = 0;      // where the current card's first image starts
};

/// One line of a card: an image, its top-left corner in the frame and its colour.
struct CardLine {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::uint32_t colour = 0;
  std::int64_t image_offset = 0;  // bytes into the image data, at the image's width word
};

/// A parsed card: its lines placed, the word count up to and with its end marker, where its images end.
struct CardLayout {
  std::vector<CardLine> lines;
  std::int32_t end_index = 0;  // the next card starts 2 x end_index bytes further on
  std::int64_t next_image_offset = 0;
  bool unterminated = false;  // no end marker within the card's word limit: no later card is shown
};

/// Reads the card at `offset` of the card table (16-bit words) with its colours from `colours` (i32 words,
/// entry 0 first) and its images from `images` starting at `image_offset`, and places its lines by its mode.
/// Nothing when the table holds no card there (its end, or the mode word 0xFFF0). Reports "credits-card" once
/// when the images run out or a card has more than 12 lines, and "credits-card-long" once for a card without an
/// end marker (`unterminated` set).
[[nodiscard]] std::optional<CardLayout> parse_card(std::span<const std::uint8_t> table, std::uint32_t offset,
                                                   std::span<const std::uint8_t> colours,
                                                   std::span<const std::uint8_t> images, std::int64_t image_offset);

/// The palette for colour word `colour` (0x00BBGGRR) at fade level `level`.
[[nodiscard]] CardPalette card_palette(std::uint32_t colour, std::int32_t level);

/// Blends one pixel (red, green, blue bytes, in place) under palette index 1..15 through the geometry
/// coprocessor's interpolation, as the console rounds and saturates it.
void blend_pixel(const CardPalette& palette, int index, std::uint8_t* rgb);

/// Draws the card's lines into frame buffer `buffer` of `frames` at fade level `level`, building `palette` for
/// each line whose colour differs from the line before; pixels outside the frame and image words outside the
/// image data are skipped. Returns the console's drawing time in processor cycles.
std::int64_t draw_card(const CardLayout& card, std::span<const std::uint8_t> images, std::int32_t level,
                       std::span<std::uint8_t> frames, int buffer, CardPalette& palette);

/// Draws the current card into the credits' compose buffer, waits the console's drawing time and advances the
/// fade; uses the credits state's card table span, palette and card timer.
void credits_compose(CreditsCardCursor& cursor);

}  // namespace kv::game::credits
