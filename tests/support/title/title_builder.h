// Title discs for whole-program runs: the field disc with the title's entries (sound, pictures, New Game data,
// music, load-screen files, prologue cue lists, movies) and the credits program, so a run goes from the boot
// opening through New Game and the prologue to the field.
//
//   kv::test::TitleDiscOptions options;
//   options.field.maps[5] = kv::test::MapEntryBuilder().script(script).bytes();
//   auto files = kv::test::MakeTitleDisc(options, dir.path());  // files.cue is what the game opens
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/disc_builder.h"
#include "tests/support/field/field_builder.h"

namespace kv::test {

/// The movie entry the fixture's prologue cue lists play.
inline constexpr std::uint32_t kTitlePrologueMovieEntry = 4580;
/// The boot opening's logo movie and opening movie.
inline constexpr std::uint32_t kTitleLogoMovieEntry = 4586;
inline constexpr std::uint32_t kTitleOpeningMovieEntry = 4563;
/// The load screen's data entries, one zero sector each unless replaced.
inline constexpr std::array<std::uint32_t, 3> kTitleLoadDataEntries{3024, 3025, 3026};

/// What goes on a title disc besides the field's entries.
struct TitleDiscOptions {
  /// The field's part: maps, field program, title program image (default: TitleImageTables on a
  /// TitleProgramImage), release and disc.
  FieldDiscOptions field;
  /// Frames of the movies (prologue, logo, opening): flat colours of 64 x 48 pictures.
  int movie_frames = 4;
  /// Vblank times of the prologue cue lists' end cues (the movie starts at 2).
  std::uint32_t prologue_end = 30;
  /// Each prologue cue list also starts a long voice clip (BuildPrologueClip, streamed) together with its end
  /// cue, stored after that cue: it plays on past the list's end, across the change to the next part. The clips of lists
  /// 4504-4507 have kPrologueClipBlocks, + 64, + 128 and + 192 blocks, so each list is longer than the last.
  bool prologue_clips = false;
  /// The credits program 3107 and its entries.
  bool credits = true;
  /// More entries, replacing any of the above.
  std::map<std::uint32_t, std::vector<std::uint8_t>> entries;
};

// ---- Naming screen tables of the title program image ----
inline constexpr std::uint32_t kNamingPageRows = 0x8004E458u;  // i32 rows of each keyboard page
inline constexpr std::uint32_t kNamingPage0 = 0x8004E460u;     // rows of ten 6-byte key strings
inline constexpr std::uint32_t kNamingPage1 = 0x8004E58Cu;
inline constexpr std::uint32_t kNamingUpTable = 0x8004EAF0u;      // ten i32: the tab a column moves up to
inline constexpr std::uint32_t kNamingLetterTable = 0x8004D35Cu;  // eight 4-byte one-letter strings
inline constexpr int kNamingPage0Rows = 3;
inline constexpr int kNamingPage1Rows = 2;
inline constexpr int kNamingKeysPerRow = 10;
/// The default-name letters: hero 0 takes entries 0-5 ("Rowane"), hero 1 entries 6, 5, 7, 2 ("Leiw").
inline constexpr std::array<char, 8> kNamingLetters{'R', 'o', 'w', 'a', 'n', 'e', 'L', 'i'};
inline constexpr std::string_view kNamingHero1Default = "Rowane";
inline constexpr std::string_view kNamingHero2Default = "Leiw";

/// The key at (row, column) of a keyboard page: page 0 holds the capitals 'A' + 10 row + column, page 1 the
/// small letters.
[[nodiscard]] std::string NamingKey(int page, int row, int column);

/// Pokes the naming screen's keyboard pages, their row counts, the up table and the default-name letters.
void PokeNamingTables(ConsoleImageBuilder& image);

/// Pokes every table the title's screens read into a title program image (the naming tables); returns it.
TitleProgramImage& TitleImageTables(TitleProgramImage& image);

/// A music entry of the layout the title reads (bank offset, SLZ sequence, bank) with a short silent song.
[[nodiscard]] std::vector<std::uint8_t> BuildTitleMusicEntry(std::uint32_t song_id);

/// Blocks of 16 ADPCM bytes in the prologue's voice clip: 23,040 sample bytes, which the driver streams and
/// which last well over a second.
inline constexpr int kPrologueClipBlocks = 1440;
/// A voice clip as the prologue's cue lists carry them: one effect holding one note for 255 driver ticks over
/// `blocks` ADPCM blocks, each block's nibbles a turn further along one ramp (the last block with the end flag).
[[nodiscard]] std::vector<std::uint8_t> BuildPrologueClip(int blocks = kPrologueClipBlocks);

/// A movie entry of `frames` flat-colour 64 x 48 frames.
[[nodiscard]] std::vector<std::uint8_t> BuildTitleMovieEntry(int frames);

/// The title's entries alone: 8, 9, 12-16, 2674-2677, 2680, 2681, 3024-3026, 4504-4507, the movies and (with
/// `credits`) the credits' entries; `entries` replace any of them.
[[nodiscard]] std::map<std::uint32_t, std::vector<std::uint8_t>> TitleDiscEntries(const TitleDiscOptions& options);

/// Adds the title's entries (TitleDiscEntries of `title`) and a title program image with the title's tables to a
/// field disc's options, keeping every entry and image the options already hold (a battle disc's sound entries
/// 8 and 9, for one), so that a disc built for other programs also runs the title.
void AddTitleEntries(FieldDiscOptions& options, const TitleDiscOptions& title = {});

/// MakeFieldDiscRecipe of the field part with the title's entries added.
[[nodiscard]] DiscRecipe MakeTitleDiscRecipe(const TitleDiscOptions& options);

/// Writes the title disc into `folder` (`base`.iso and `base`.cue, which is what the game opens).
CdImageFiles MakeTitleDisc(const TitleDiscOptions& options, const std::filesystem::path& folder,
                           std::string_view base = "Title");

/// The title disc opened in memory.
[[nodiscard]] std::unique_ptr<BuiltDisc> OpenTitleDisc(const TitleDiscOptions& options);

}  // namespace kv::test
