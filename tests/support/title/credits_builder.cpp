// Test fixtures for the credits: program image, card script, card images and the archive entries of a run.
#include "tests/support/title/credits_builder.h"

#include <stdexcept>

#include "tests/support/slz_encoder.h"
#include "tests/support/sound_builder.h"

namespace kv::test {

namespace {

// Builds the data a credits run reads: a program image with cue, card and colour tables at fixed
// addresses, packed 4-bit card images, and the map of archive entries that holds them. Cards
// collect words through chained calls, and the program image flattens them into its card table.
// CreditsDiscEntries then joins the images, wraps images and music as SLZ blocks and fills in
// defaults. The marker below ends a single card and, where a card's mode word would stand, the
// whole card table.
constexpr std::uint16_t kCardEndWord = 0xFFF0;

/// A small instrument bank for `slot_byte` whose sample bytes all hold the low byte of its entry number, so a
/// test can tell in sound memory which bank was loaded last.
std::vector<std::uint8_t> marked_bank(std::uint8_t slot_byte, std::uint32_t entry) {
  // Only the low byte survives the cast: entry 2436 (0x984) fills its samples with 0x84, entry 8
  // with 0x08.
  return BuildBank(slot_byte, {}, std::vector<std::uint8_t>(32, static_cast<std::uint8_t>(entry)));
}

}  // namespace

// Colour words are negative numbers that start at -1, so entry 0 becomes 0xFFFF and entry 1
// becomes 0xFFFE.
CreditsCard& CreditsCard::colour(int entry) {
  words_.push_back(static_cast<std::uint16_t>(-(entry + 1)));
  return *this;
}

CreditsCard& CreditsCard::lines(std::uint16_t count) {
  words_.push_back(count);
  return *this;
}

CreditsCard& CreditsCard::word(std::uint16_t value) {
  words_.push_back(value);
  return *this;
}

// Only clears a flag that words() reads, so it may be called anywhere in the chain.
CreditsCard& CreditsCard::unterminated() {
  end_ = false;
  return *this;
}

std::vector<std::uint16_t> CreditsCard::words() const {
  std::vector<std::uint16_t> out{mode_};
  out.insert(out.end(), words_.begin(), words_.end());
  if (end_) out.push_back(kCardEndWord);
  return out;
}

CreditsProgramImage::CreditsProgramImage(std::uint32_t end)
    : ConsoleImageBuilder(kv::disc::kProgramImageBase, end - kv::disc::kProgramImageBase), end_(end) {
  // The default end cue takes the first four bytes of the cue list, so the image must reach past
  // them.
  if (end <= kCueList + 4) throw std::invalid_argument("credits image ends before its cue list");
  // One 32-bit zero sets both halves of the cue: value 0 (end) and argument 0.
  put_u32(kCueList, 0);
  // The card and colour defaults are written only where the image reaches them, which lets a test
  // end the image early.
  if (end >= kCardTable + 2) put_u16(kCardTable, kCardEndWord);
  if (end >= kColourTable + 4) put_u32(kColourTable, 0x00FFFFFFu);
}

// Adds no end cue of its own, so the list must carry one. The space up to the card table is 148
// bytes, enough for 37 cues.
CreditsProgramImage& CreditsProgramImage::cues(const std::vector<CreditsCue>& list) {
  std::uint32_t at = kCueList;
  for (const CreditsCue& cue : list) {
    if (at + 4 > kCardTable) throw std::invalid_argument("credits cue list runs into the card table");
    put_u16(at, static_cast<std::uint16_t>(cue.cue));
    put_u16(at + 2, static_cast<std::uint16_t>(cue.argument));
    at += 4;
  }
  return *this;
}

CreditsProgramImage& CreditsProgramImage::cards(const std::vector<CreditsCard>& list, bool end_of_cards) {
  std::vector<std::uint16_t> words;
  for (const CreditsCard& card : list) {
    const std::vector<std::uint16_t> card_words = card.words();
    words.insert(words.end(), card_words.begin(), card_words.end());
  }
  if (end_of_cards) words.push_back(kCardEndWord);
  std::uint32_t at = kCardTable;
  for (const std::uint16_t w : words) {
    // This test comes first, so an image that ends within the card table cuts the cards quietly,
    // while a longer image reaches the throw below. The table has room for 422 words, end markers
    // included.
    if (at + 2 > end_) break;  // the table ends inside the cards
    if (at + 2 > kColourTable && end_ > kColourTable) {
      throw std::invalid_argument("credits cards run into the colour table");
    }
    put_u16(at, w);
    at += 2;
  }
  return *this;
}

CreditsProgramImage& CreditsProgramImage::colours(const std::vector<std::uint32_t>& list) {
  // The default image leaves 256 bytes here, enough for 64 colours. Entries beyond the given list
  // keep what they held.
  std::uint32_t at = kColourTable;
  for (const std::uint32_t colour : list) {
    if (at + 4 > end_) throw std::invalid_argument("credits colours run past the image");
    put_u32(at, colour);
    at += 4;
  }
  return *this;
}

std::vector<std::uint8_t> BuildCreditsImage(std::uint16_t width, std::uint16_t height,
                                            const std::vector<std::uint8_t>& pixels) {
  // Four pixels share a word, so this rule keeps each row in whole words and lets the packing loop
  // read four pixels at a time without passing the end.
  if (width % 4 != 0) throw std::invalid_argument("credits image width is not a multiple of 4");
  if (pixels.size() != static_cast<std::size_t>(width) * height) {
    throw std::invalid_argument("credits image pixels do not match its size");
  }
  std::vector<std::uint8_t> out;
  out.reserve(4 + pixels.size() / 2);
  out.push_back(static_cast<std::uint8_t>(width));
  out.push_back(static_cast<std::uint8_t>(width >> 8));
  out.push_back(static_cast<std::uint8_t>(height));
  out.push_back(static_cast<std::uint8_t>(height >> 8));
  for (std::size_t i = 0; i < pixels.size(); i += 4) {
    std::uint16_t word = 0;
    // The first pixel goes into the lowest nibble: pixels 1, 2, 3, 4 make 0x4321, stored as 21 43.
    // Index bits above the low four are dropped.
    for (std::size_t p = 0; p < 4; ++p) word |= static_cast<std::uint16_t>((pixels[i + p] & 0xF) << (4 * p));
    out.push_back(static_cast<std::uint8_t>(word));
    out.push_back(static_cast<std::uint8_t>(word >> 8));
  }
  return out;
}

std::vector<std::uint8_t> BuildCreditsImage(std::uint16_t width, std::uint16_t height, std::uint8_t index) {
  return BuildCreditsImage(width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height, index));
}

// Skips the size checks of BuildCreditsImage on purpose, so that the header and the amount of
// pixel data can disagree.
std::vector<std::uint8_t> BuildCutCreditsImage(std::uint16_t width, std::uint16_t height,
                                               const std::vector<std::uint16_t>& words) {
  std::vector<std::uint8_t> out;
  for (const std::uint16_t v : {width, height}) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  for (const std::uint16_t word : words) {
    out.push_back(static_cast<std::uint8_t>(word));
    out.push_back(static_cast<std::uint8_t>(word >> 8));
  }
  return out;
}

// Adds no padding, count or offsets between images; each one's own header is the only mark of its
// size.
std::vector<std::uint8_t> JoinCreditsImages(const std::vector<std::vector<std::uint8_t>>& images) {
  std::vector<std::uint8_t> out;
  for (const auto& image : images) out.insert(out.end(), image.begin(), image.end());
  return out;
}

// Fills the map from defaults to overrides, and the order matters because a later assignment
// replaces an earlier one.
std::map<std::uint32_t, std::vector<std::uint8_t>> CreditsDiscEntries(const CreditsDiscOptions& options) {
  std::map<std::uint32_t, std::vector<std::uint8_t>> entries;
  entries[kCreditsProgramEntry] = options.program ? *options.program : CreditsProgramImage().entry();
  const std::vector<std::uint8_t> images = JoinCreditsImages(options.images);
  // With no images the entry is left out altogether, not stored as an empty block.
  if (!images.empty()) entries[kCreditsImagesEntry] = BuildSlzBlock(2, images);
  const std::vector<std::uint8_t> sequence =
      options.sequence.empty() ? BuildSequence(0x3107, 100, {}) : options.sequence;
  entries[kCreditsMusicEntry] = BuildSlzBlock(1, sequence);
  if (options.banks) {
    entries[kCreditsBankEntryA] = marked_bank(0, kCreditsBankEntryA);
    entries[kCreditsBankEntryB] = marked_bank(1, kCreditsBankEntryB);
    entries[kCreditsLateBankEntry] = marked_bank(2, kCreditsLateBankEntry);
    // Uses slot byte 0 like bank A, so only the sample bytes (0x08 against 0x84) tell the two
    // apart.
    entries[kCreditsFieldBankEntry] = marked_bank(0, kCreditsFieldBankEntry);
  }
  if (options.probe) entries[kCreditsProbeEntry] = std::vector<std::uint8_t>(2048, 0);
  for (const auto& [id, bytes] : options.movies) entries[id] = bytes;
  // Comes last so that a test's own entries win over everything above, movies included. It can
  // replace an entry but not remove one; the banks and probe flags do that.
  for (const auto& [id, bytes] : options.entries) entries[id] = bytes;
  return entries;
}

}  // namespace kv::test
