// Test fixtures for the credits: the credits program image (cue list, card table, colour table), card images and
// the archive entries a credits run reads.
//
// Typical use:
//   kv::test::CreditsProgramImage image;
//   image.cues({{kv::test::kCreditsCueWait, 30}, {kv::test::kCreditsCueEnd, 0}})
//       .cards({kv::test::CreditsCard(0).colour(0).lines(1)})
//       .colours({0x0000FF});
//   kv::test::CreditsDiscOptions options;
//   options.program = image.entry();
//   options.images = {kv::test::BuildCreditsImage(64, 16, 1)};
//   kv::test::InstalledDisc disc(kv::test::CreditsDiscEntries(options));
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "disc/file_image.h"
#include "tests/support/disc_builder.h"

namespace kv::test {

/// Cue values of the credits' cue list.
inline constexpr std::int16_t kCreditsCueEnd = 0;
inline constexpr std::int16_t kCreditsCueMovie = 1;
inline constexpr std::int16_t kCreditsCueWait = 2;
inline constexpr std::int16_t kCreditsCueFadeMusic = 3;

/// One cue: its value and argument (two i16 words).
struct CreditsCue {
  std::int16_t cue = 0;
  std::int16_t argument = 0;
};

/// One card of the card script: its layout mode, then its words (colour words, image counts, zeros), then the end
/// marker 0xFFF0 unless `unterminated()` is asked for.
class CreditsCard {
 public:
  explicit CreditsCard(std::uint16_t mode) : mode_(mode) {}
  /// A colour word selecting colour table entry `entry` (the word -entry - 1).
  CreditsCard& colour(int entry);
  /// A count word: the next `count` images are lines of this card.
  CreditsCard& lines(std::uint16_t count);
  /// Any word (0 has no effect).
  CreditsCard& word(std::uint16_t value);
  /// No end marker after the words.
  CreditsCard& unterminated();

  /// The card's words: mode, words, end marker.
  [[nodiscard]] std::vector<std::uint16_t> words() const;

 private:
  std::uint16_t mode_;
  std::vector<std::uint16_t> words_;
  bool end_ = true;
};

/// The credits program image (archive file 3107) based at kProgramImageBase: the cue list at 0x80044290, the
/// card table at 0x80044324 and the colour table at 0x80044670. By default the image ends 256 bytes after the
/// colour table, the cue list is a single end cue, the card table a single end-of-cards mode word and colour 0
/// white.
class CreditsProgramImage : public ConsoleImageBuilder {
 public:
  static constexpr std::uint32_t kCueList = 0x80044290u;
  static constexpr std::uint32_t kCardTable = 0x80044324u;
  static constexpr std::uint32_t kColourTable = 0x80044670u;
  static constexpr std::uint32_t kDefaultEnd = kColourTable + 256;

  /// An image ending at console address `end` (it must lie past the cue list).
  explicit CreditsProgramImage(std::uint32_t end = kDefaultEnd);
  /// The cue list from its start; throws std::invalid_argument when it runs into the card table.
  CreditsProgramImage& cues(const std::vector<CreditsCue>& list);
  /// The cards in order from the card table's start, then the end-of-cards mode word when `end_of_cards`; cards
  /// that run past the image's end are cut there (a table ending inside a card). Throws std::invalid_argument
  /// when they run into the colour table.
  CreditsProgramImage& cards(const std::vector<CreditsCard>& list, bool end_of_cards = true);
  /// Colour table entries 0, 1, ... (0x00BBGGRR); throws std::invalid_argument past the image's end.
  CreditsProgramImage& colours(const std::vector<std::uint32_t>& list);

  [[nodiscard]] std::vector<std::uint8_t> entry(std::uint8_t slz_type = 2) const {
    return ConsoleImageBuilder::entry(slz_type);
  }

 private:
  std::uint32_t end_;
};

/// One card image: u16 width (a multiple of 4), u16 height, then 4-bit pixel indexes four to a 16-bit word, the
/// lowest nibble leftmost. `pixels` holds one index (0-15) per pixel, rows top to bottom; throws
/// std::invalid_argument when its size is not width x height or the width is not a multiple of 4.
[[nodiscard]] std::vector<std::uint8_t> BuildCreditsImage(std::uint16_t width, std::uint16_t height,
                                                          const std::vector<std::uint8_t>& pixels);
/// A card image whose every pixel has index `index`.
[[nodiscard]] std::vector<std::uint8_t> BuildCreditsImage(std::uint16_t width, std::uint16_t height,
                                                          std::uint8_t index);
/// A damaged card image: its header claims `width` x `height` pixels while only the 16-bit pixel words `words`
/// follow it (four 4-bit indexes each, the lowest nibble leftmost).
[[nodiscard]] std::vector<std::uint8_t> BuildCutCreditsImage(std::uint16_t width, std::uint16_t height,
                                                             const std::vector<std::uint16_t>& words);
/// The images back to back, as the card images entry unpacks.
[[nodiscard]] std::vector<std::uint8_t> JoinCreditsImages(const std::vector<std::vector<std::uint8_t>>& images);

/// Archive entries of a credits run.
inline constexpr std::uint32_t kCreditsProgramEntry = 3107;
inline constexpr std::uint32_t kCreditsMusicEntry = 2435;
inline constexpr std::uint32_t kCreditsBankEntryA = 2436;
inline constexpr std::uint32_t kCreditsBankEntryB = 2437;
inline constexpr std::uint32_t kCreditsLateBankEntry = 2438;
inline constexpr std::uint32_t kCreditsImagesEntry = 4503;
inline constexpr std::uint32_t kCreditsProbeEntry = 4594;
inline constexpr std::uint32_t kCreditsFieldBankEntry = 8;

/// What a credits fixture disc holds. Unset parts get the defaults named here.
struct CreditsDiscOptions {
  std::optional<std::vector<std::uint8_t>> program;  // 3107: CreditsProgramImage().entry()
  std::vector<std::vector<std::uint8_t>> images;     // 4503: the images joined, as one SLZ block
  std::vector<std::uint8_t> sequence;                // 2435: as one SLZ block (default: a short silent song)
  /// 2436, 2437, 2438 and 8: small instrument banks (slot bytes 0, 1, 2 and 0) whose sample bytes all hold the
  /// low byte of their entry number.
  bool banks = true;
  bool probe = true;                                           // 4594: present, so the disc counts as the credits' disc
  std::map<std::uint32_t, std::vector<std::uint8_t>> movies;   // movie entries (BuildStrMovieEntry)
  std::map<std::uint32_t, std::vector<std::uint8_t>> entries;  // more entries, replacing any of the above
};

/// The archive entries of the options, for InstalledDisc or a whole disc.
[[nodiscard]] std::map<std::uint32_t, std::vector<std::uint8_t>> CreditsDiscEntries(const CreditsDiscOptions& options);

}  // namespace kv::test
