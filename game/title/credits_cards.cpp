// The credits cards: card script parsing and layout, the fade palette, the coprocessor blend and the drawing
// into the credits' frame buffers.
#include "game/title/credits_cards.h"

#include <algorithm>

#include "disc/file_image.h"
#include "game/title/credits.h"
#include "game/title/movie.h"
#include "psyq/gte.h"
#include "runtime/base/bytes.h"
#include "runtime/base/log.h"

namespace kv::game::credits {

namespace {

using runtime::load_s32le;
using runtime::load_u16le;

/// Bit 15 marks a colour word in the card script.
constexpr std::uint16_t kColourWordBit = 0x8000;
/// Colour words add their 16-pixel gap at every other one.
constexpr std::int32_t kColourGap = 16;
/// Bytes of an image's width and height words.
constexpr std::int64_t kImageHeaderBytes = 4;

/// Layout modes: centred, then the four corners with a 16-pixel margin left and 12 right.
constexpr std::int32_t kCentreX = 160;
constexpr std::int32_t kCentreY = 112;
constexpr std::int32_t kMarginLeft = 16;
constexpr std::int32_t kRightEdge = 308;
constexpr std::int32_t kMarginTop = 16;
constexpr std::int32_t kBottomEdge = 224;

/// The console processor's cycles for one image word: empty, with pixels, and per pixel drawn.
constexpr std::int64_t kCyclesEmptyWord = 14;
constexpr std::int64_t kCyclesWord = 40;
constexpr std::int64_t kCyclesPixel = 50;
constexpr double kCpuHz = 33868800.0;
constexpr double kVblankHz = 59.94005994005994;

/// General interpolation with base, 12-bit shift: MAC = MAC << 12 + IR0 x IR, colour FIFO = MAC >> 4.
constexpr std::uint32_t kGteInterpolateWithBase = 0x01A8003Eu;
constexpr unsigned kGteRegIr0 = 8;
constexpr unsigned kGteRegIr1 = 9;
constexpr unsigned kGteRegRgb2 = 22;
constexpr unsigned kGteRegMac1 = 25;

/// Colour table entry `index`, 0 when it cannot be read.
std::uint32_t colour_entry(std::span<const std::uint8_t> colours, std::int32_t index) {
  if (index < 0) return 0;
  return static_cast<std::uint32_t>(load_s32le(colours, static_cast<std::size_t>(index) * 4).value_or(0));
}

void place_lines(CardLayout& card, std::uint16_t mode, std::int32_t height) {
  for (CardLine& line : card.lines) {
    const std::int32_t w = line.width;
    switch (mode) {
      case 0:
        line.x = (kCentreX - w / 2) & ~3;
        line.y = line.y + kCentreY - height / 2;
        break;
      case 1:
        line.x = kMarginLeft;
        line.y = line.y + kMarginTop;
        break;
      case 2:
        line.x = (kRightEdge - w) & ~3;
        line.y = line.y + kMarginTop;
        break;
      case 3:
        line.x = kMarginLeft;
        line.y = line.y + kBottomEdge - height;
        break;
      case 4:
        line.x = (kRightEdge - w) & ~3;
        line.y = line.y + kBottomEdge - height;
        break;
      default:
        line.x = 0;
        break;
    }
  }
}

}  // namespace

std::optional<CardLayout> parse_card(std::span<const std::uint8_t> table, std::uint32_t offset,
                                     std::span<const std::uint8_t> colours, std::span<const std::uint8_t> images,
                                     std::int64_t image_offset) {
  const std::size_t length = table.size();
  const std::size_t base = offset;
  const auto mode = load_u16le(table, base);
  if (!mode || *mode == kCardEnd) return std::nullopt;

  CardLayout card;
  card.next_image_offset = image_offset;
  if (length < base + 4) {
    card.end_index = 2;
    return card;
  }

  std::uint32_t colour = colour_entry(colours, 0);
  std::int32_t y = 0;
  bool gap = false;
  std::int64_t at = image_offset;
  const auto image_bytes = static_cast<std::int64_t>(images.size());
  for (std::int32_t h = 1;; ++h) {
    const std::uint16_t word = load_u16le(table, base + 2 * static_cast<std::size_t>(h)).value_or(0);
    if (word == kCardEnd) {
      card.end_index = h + 1;
      break;
    }
    if (h == kCardMaxWords) {
      runtime::warn_once("credits-card-long", "credits: a card of the script has no end; the cards stop");
      card.unterminated = true;
      card.end_index = kCardMaxWords + 1;
      break;
    }
    if ((word & kColourWordBit) != 0) {
      colour = colour_entry(colours, -static_cast<std::int32_t>(static_cast<std::int16_t>(word)) - 1);
      if (gap) y += kColourGap;
      gap = !gap;
    } else {
      for (std::uint16_t n = 0; n < word; ++n) {
        if (image_bytes - at < kImageHeaderBytes || card.lines.size() >= kCardMaxLines) {
          runtime::warn_once("credits-card", "credits: card script runs past its images");
          break;
        }
        const auto where = static_cast<std::size_t>(at);
        CardLine line;
        line.width = load_u16le(images, where).value_or(0);
        line.height = load_u16le(images, where + 2).value_or(0);
        line.y = y;
        line.colour = colour;
        line.image_offset = at;
        card.lines.push_back(line);
        y += line.height;
        at += kImageHeaderBytes + 2 * ((static_cast<std::int64_t>(line.width) * line.height) / 4);
      }
    }
    // A table that ends inside the card ends the card there.
    if (length < base + 2 * (static_cast<std::size_t>(h) + 1) + 2) {
      card.end_index = h + 2;
      break;
    }
  }
  card.next_image_offset = at;
  place_lines(card, *mode, y);
  return card;
}

CardPalette card_palette(std::uint32_t colour, std::int32_t level) {
  // The colour word is 0x00BBGGRR; its top byte carries nothing.
  const std::array<std::int64_t, 3> value = {colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF};
  CardPalette palette;
  for (int k = 1; k <= 15; ++k) {
    for (int c = 0; c < 3; ++c) {
      const std::int64_t base = value[c] * (15 - k) / 14 * 16;
      palette.colour[k][c] = static_cast<std::int32_t>(base * level / kFadeFull);
    }
    const std::int64_t keep = kFadeFull - static_cast<std::int64_t>(5) * (k - 1) * level / 56;
    palette.keep[k] = static_cast<std::int32_t>(std::max<std::int64_t>(0, keep));
  }
  return palette;
}

void blend_pixel(const CardPalette& palette, int index, std::uint8_t* rgb) {
  if (index < 1 || index > 15) return;
  // The coprocessor does the blend so that rounding and saturation are the console's.
  psyq::GteState& gte = psyq::gte_state();
  for (unsigned c = 0; c < 3; ++c) {
    psyq::gte_write_data(gte, kGteRegMac1 + c, static_cast<std::uint32_t>(palette.colour[index][c]));
    psyq::gte_write_data(gte, kGteRegIr1 + c, static_cast<std::uint32_t>(rgb[c]) * 16);
  }
  psyq::gte_write_data(gte, kGteRegIr0, static_cast<std::uint32_t>(palette.keep[index]));
  psyq::gte_execute(gte, kGteInterpolateWithBase);
  const std::uint32_t out = psyq::gte_read_data(gte, kGteRegRgb2);
  rgb[0] = static_cast<std::uint8_t>(out);
  rgb[1] = static_cast<std::uint8_t>(out >> 8);
  rgb[2] = static_cast<std::uint8_t>(out >> 16);
}

std::int64_t draw_card(const CardLayout& card, std::span<const std::uint8_t> images, std::int32_t level,
                       std::span<std::uint8_t> frames, int buffer, CardPalette& palette) {
  std::int64_t cycles = 0;
  const bool buffer_fits = buffer >= 0 && frames.size() >= frame_pixel_offset(buffer + 1, 0, 0);
  for (std::size_t i = 0; i < card.lines.size(); ++i) {
    const CardLine& line = card.lines[i];
    if (i == 0 || line.colour != card.lines[i - 1].colour) palette = card_palette(line.colour, level);
    const std::int32_t words_per_row = line.width / 4;
    const std::int64_t pixels_at = line.image_offset + kImageHeaderBytes;
    // The walk covers only the words the image data holds: a header that claims more rows or columns than the
    // data carries (a damaged image) costs no more than the data itself. Words past the data are skipped.
    const std::int64_t data_words = pixels_at >= 0 && pixels_at < static_cast<std::int64_t>(images.size())
                                        ? (static_cast<std::int64_t>(images.size()) - pixels_at) / 2
                                        : 0;
    const std::int64_t rows_in_data =
        words_per_row > 0 ? std::min<std::int64_t>(line.height, (data_words + words_per_row - 1) / words_per_row) : 0;
    for (std::int32_t r = 0; r < rows_in_data; ++r) {
      const std::int32_t fy = line.y + r;
      const std::int64_t row_at = pixels_at + 2 * static_cast<std::int64_t>(r) * words_per_row;
      for (std::int32_t j = 0; j < words_per_row; ++j) {
        const std::int64_t word_at = row_at + 2 * static_cast<std::int64_t>(j);
        const auto word = load_u16le(images, static_cast<std::size_t>(word_at));
        if (!word) break;
        if (*word == 0) {
          cycles += kCyclesEmptyWord;
          continue;
        }
        cycles += kCyclesWord;
        for (int p = 0; p < 4; ++p) {
          const int e = (*word >> (4 * p)) & 0xF;
          if (e == 0) continue;
          cycles += kCyclesPixel;
          const std::int32_t fx = line.x + 4 * j + p;
          // Lines the data places outside the frame draw nothing there.
          if (!buffer_fits || fx < 0 || fx >= kFrameWidth || fy < 0 || fy >= kFrameHeight) continue;
          blend_pixel(palette, e, frames.data() + frame_pixel_offset(buffer, fx, fy));
        }
      }
    }
  }
  return cycles;
}

void credits_compose(CreditsCardCursor& cursor) {
  runtime::trace("credits_compose");
  CreditsState& state = credits_state();
  if (cursor.phase >= kPhaseGap) {
    if (state.card_timer == 0) cursor.phase = kPhaseFadeIn;
    return;
  }
  const auto colours = disc::image_span(kCreditsProgram, disc::kProgramImageBase, kColourTableAddress);
  const auto card = parse_card(state.card_table, cursor.card_offset, colours, cursor.images, cursor.image_offset);
  if (!card) return;
  if (card->unterminated) {
    // No later card is shown: the table now ends with this card, which is still drawn through its fade.
    const std::size_t keep = std::min<std::size_t>(state.card_table.size(),
                                                   cursor.card_offset + 2 * static_cast<std::size_t>(card->end_index));
    state.card_table = state.card_table.first(keep);
  }

  auto& frames = movie_state().pixels;
  const std::int64_t cycles =
      draw_card(*card, cursor.images, cursor.level, frames, state.compose_buffer, state.palette);
  vblank_wait_for(kVblankHz * static_cast<double>(cycles) / kCpuHz);

  if (cursor.phase == kPhaseFadeIn) {
    cursor.level += kFadeStep;
    if (cursor.level > kFadeFull - 1) {
      cursor.level = kFadeFull;
      cursor.phase = kPhaseHold;
      state.card_timer = kCardHoldVblanks;
    }
  } else if (state.card_timer == 0) {
    if (cursor.level >= kFadeStep + 1) {
      cursor.level -= kFadeStep;
    } else {
      cursor.phase = kPhaseGap;
      state.card_timer = kCardGapVblanks;
      cursor.level = 0;
      cursor.card_offset += 2 * static_cast<std::uint32_t>(card->end_index);
      cursor.image_offset = card->next_image_offset;
    }
  }
}

}  // namespace kv::game::credits
