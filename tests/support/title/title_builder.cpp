// Title discs: the field disc with the title's entries and the credits program.
#include "tests/support/title/title_builder.h"

#include <stdexcept>
#include <utility>

#include "tests/support/image_block_builder.h"
#include "tests/support/slz_encoder.h"
#include "tests/support/sound_builder.h"
#include "tests/support/title/credits_builder.h"
#include "tests/support/title/str_movie_builder.h"

namespace kv::test {
namespace {

// Archive entries of the title.
constexpr std::uint32_t kBankEntry = 8;
constexpr std::uint32_t kSequencesEntry = 9;
constexpr std::uint32_t kPictureEntry = 12;
constexpr std::uint32_t kSoundTestEntry = 13;
constexpr std::uint32_t kNewGameTexts = 14;
constexpr std::uint32_t kNewGameFont = 15;
constexpr std::uint32_t kNewGameImages = 16;
// Each of these ids also serves as the song id inside its own entry.
constexpr std::uint32_t kMusicEntries[] = {2674, 2675, 2676, 2677, 2680, 2681};
constexpr std::uint32_t kPrologueLists[] = {4504, 4505, 4506, 4507};
constexpr std::uint32_t kLoadDataEntryBytes = 2048;  // one sector
constexpr int kMovieWidth = 64;
constexpr int kMovieHeight = 48;
// The movie cue's time: the music starts first.
constexpr std::uint32_t kMovieCueTime = 2;

std::vector<std::uint8_t> empty_bank() { return BuildBank(0, {}, std::vector<std::uint8_t>(32, 0)); }

// `blocks` small seeded 4-bit pictures of 16 colours, each its own SLZ block.
std::vector<std::uint8_t> picture_entry(int blocks) {
  std::vector<ImageBlockSpec> specs;
  // Seeds start at 1 and differ within an entry, so its pictures are not all drawn from the same
  // seed.
  for (int i = 0; i < blocks; ++i) specs.push_back(MakeImageBlock(0, 8, 16, 16, static_cast<std::uint32_t>(i + 1)));
  return BuildImageBlockEntry(specs);
}

// A key's string: six bytes each, ten a row.
std::uint32_t naming_key_offset(int row, int column) { return static_cast<std::uint32_t>(60 * row + 6 * column); }

}  // namespace

// Takes a named image by reference and hands the same one back, so callers can chain entry() onto
// the call while the image is still alive.
TitleProgramImage& TitleImageTables(TitleProgramImage& image) {
  PokeNamingTables(image);
  return image;
}

// The page addresses are 300 bytes apart, room for five rows of 60 bytes. Page 0's three rows use
// 180 of them, so a sixth row would run into page 1.
void PokeNamingTables(ConsoleImageBuilder& image) {
  image.put_u32(kNamingPageRows, kNamingPage0Rows).put_u32(kNamingPageRows + 4, kNamingPage1Rows);
  for (int r = 0; r < kNamingPage0Rows; ++r) {
    for (int c = 0; c < kNamingKeysPerRow; ++c)
      image.put_text(kNamingPage0 + naming_key_offset(r, c), NamingKey(0, r, c));
  }
  for (int r = 0; r < kNamingPage1Rows; ++r) {
    for (int c = 0; c < kNamingKeysPerRow; ++c)
      image.put_text(kNamingPage1 + naming_key_offset(r, c), NamingKey(1, r, c));
  }
  // Column c moves up to tab c / 2.
  for (int c = 0; c < kNamingKeysPerRow; ++c) {
    // Columns 0 and 1 go to tab 0, columns 8 and 9 to tab 4.
    image.put_u32(kNamingUpTable + 4u * static_cast<std::uint32_t>(c), static_cast<std::uint32_t>(c / 2));
  }
  for (std::size_t i = 0; i < kNamingLetters.size(); ++i) {
    // Only the letter is written; the other three bytes of each 4-byte string keep what the image
    // already holds.
    image.put_u8(kNamingLetterTable + 4u * static_cast<std::uint32_t>(i), static_cast<std::uint8_t>(kNamingLetters[i]));
  }
}

// Keys simply count up through ASCII, so page 0 runs past 'Z' (row 2, column 5) to '^' at row 2,
// column 9. Page 1 ends at 't'. Any page other than 0 gives the small letters.
std::string NamingKey(int page, int row, int column) {
  return std::string(1, static_cast<char>((page == 0 ? 'A' : 'a') + kNamingKeysPerRow * row + column));
}

std::vector<std::uint8_t> BuildTitleMusicEntry(std::uint32_t song_id) {
  return BuildMusicEntry(empty_bank(), BuildSequence(song_id, 100, {}));
}

// The ramp is 0 to 15 followed by 0 to 11, 28 nibbles in all. Block b starts reading it at
// position b % 28, so neighbouring blocks differ and the pattern repeats every 28 blocks.
std::vector<std::uint8_t> BuildPrologueClip(int blocks) {
  std::vector<int> ramp;
  for (int n = 0; n < 28; ++n) ramp.push_back(n % 16);
  std::vector<std::uint8_t> samples;
  for (int b = 0; b < blocks; ++b) {
    std::vector<int> nibbles(28);
    for (int n = 0; n < 28; ++n) nibbles[static_cast<std::size_t>(n)] = ramp[static_cast<std::size_t>((n + b) % 28)];
    // Only the last block gets the end flag; on an earlier one it would mark the end of the
    // samples too soon.
    const auto block = BuildAdpcmBlock(4, 0, b + 1 == blocks ? 0x01 : 0x00, nibbles);
    samples.insert(samples.end(), block.begin(), block.end());
  }
  // One effect: a note held (no release by time) for 255 ticks, longer than the samples last.
  return BuildEffectFile({1}, {{0x05000000, {60, 255, 0, 100, 0x80}}}, {}, samples);
}

// Frame 0 is (0, 128, 255) and frame 3 is (120, 128, 135). The casts wrap from frame 7 on, and
// colours repeat only after 32 frames. Four frames make 40 stream sectors plus 30 trailing ones,
// 143,360 bytes.
std::vector<std::uint8_t> BuildTitleMovieEntry(int frames) {
  std::vector<std::vector<std::uint8_t>> colours;
  for (int i = 0; i < frames; ++i) {
    colours.push_back({static_cast<std::uint8_t>(40 * i), 128, static_cast<std::uint8_t>(255 - 40 * i)});
  }
  StrMovieSpec recipe;
  recipe.frames = BuildStrColourFrames(colours, kMovieWidth, kMovieHeight);
  recipe.width = kMovieWidth;
  recipe.height = kMovieHeight;
  return BuildStrMovieEntry(recipe);
}

std::map<std::uint32_t, std::vector<std::uint8_t>> TitleDiscEntries(const TitleDiscOptions& options) {
  std::map<std::uint32_t, std::vector<std::uint8_t>> entries;
  // This has to come first: it assigns the whole map and would wipe out title entries set before
  // it.
  if (options.credits) entries = CreditsDiscEntries(CreditsDiscOptions{});
  entries[kBankEntry] = empty_bank();
  entries[kSequencesEntry] = BuildSlzBlock(1, BuildResidentTable({}, {}));
  entries[kPictureEntry] = picture_entry(4);
  entries[kSoundTestEntry] = picture_entry(2);
  entries[kNewGameTexts] = BuildSlzChain({std::vector<std::uint8_t>(64, 0), std::vector<std::uint8_t>(64, 0),
                                          std::vector<std::uint8_t>(64, 0), std::vector<std::uint8_t>(64, 0)});
  entries[kNewGameFont] = BuildSlzChain({std::vector<std::uint8_t>(64, 0)});
  entries[kNewGameImages] = picture_entry(2);
  for (const std::uint32_t id : kMusicEntries) entries[id] = BuildTitleMusicEntry(id);
  for (const std::uint32_t id : kTitleLoadDataEntries) entries[id] = std::vector<std::uint8_t>(kLoadDataEntryBytes, 0);
  for (std::size_t list = 0; list < std::size(kPrologueLists); ++list) {
    const std::uint32_t id = kPrologueLists[list];
    CueListBuilder cues;
    // Cues are added in time order, and their sizes feed the clip offset below; a cue added here
    // must also be added to that sum.
    cues.music(0).movie(kMovieCueTime, kTitlePrologueMovieEntry);
    // The clip lies after the list's cues: music 8 bytes, movie 12, clip 24, end 8. It starts with the end cue,
    // so the driver first reads it after the next part has taken over.
    constexpr std::uint32_t kClipAt = 8 + 12 + 24 + 8;
    // The clip cue shares the end cue's time but precedes it, so it is met before the list ends.
    // Its data offset is 52.
    if (options.prologue_clips) cues.clip(options.prologue_end, kClipAt, 64, 127, 0);
    cues.end(options.prologue_end);
    // Each list's clip is 64 blocks longer than the one before, so a later part's list never fits in an earlier
    // part's bytes.
    if (options.prologue_clips &&
        cues.append(BuildPrologueClip(kPrologueClipBlocks + 64 * static_cast<int>(list))) != kClipAt) {
      throw std::logic_error("prologue cue list: the clip is not where its cue says");
    }
    // Without clips the list is just the music, movie and end cues, 28 bytes.
    entries[id] = cues.bytes();
  }
  const std::vector<std::uint8_t> movie = BuildTitleMovieEntry(options.movie_frames);
  for (const std::uint32_t id : {kTitlePrologueMovieEntry, kTitleLogoMovieEntry, kTitleOpeningMovieEntry}) {
    entries[id] = movie;
  }
  // Applied last so that the caller's entries replace anything set above, the credits' entries
  // included.
  for (const auto& [id, bytes] : options.entries) entries[id] = bytes;
  return entries;
}

// A title program already in the options is kept as it is and does not get the naming tables. Only
// the entry settings of `title` matter here; its `field` member is not read.
void AddTitleEntries(FieldDiscOptions& options, const TitleDiscOptions& title) {
  if (!options.title_program) {
    TitleProgramImage image;
    options.title_program = TitleImageTables(image).entry();
  }
  // emplace does nothing for an id that is already present, which is what keeps the disc's own
  // entries.
  for (auto& [id, bytes] : TitleDiscEntries(title)) options.entries.emplace(id, std::move(bytes));
}

// Works on a copy of the field options because the caller's are const. For one id, an entry in
// options.field.entries beats one in options.entries, which beats the title's default.
DiscRecipe MakeTitleDiscRecipe(const TitleDiscOptions& options) {
  FieldDiscOptions field = options.field;
  if (!field.title_program) {
    TitleProgramImage image;
    field.title_program = TitleImageTables(image).entry();
  }
  DiscRecipe disc = MakeFieldDiscRecipe(field);
  for (auto& [id, bytes] : TitleDiscEntries(options)) {
    // Checks the caller's own field entries, not the finished recipe: entries the field recipe
    // supplies by itself are meant to give way to the title's.
    if (!options.field.entries.contains(id)) disc.entries[id] = std::move(bytes);
  }
  return disc;
}

CdImageFiles MakeTitleDisc(const TitleDiscOptions& options, const std::filesystem::path& folder,
                           std::string_view base) {
  return WriteCdImage(MakeTitleDiscRecipe(options), folder, base, true);
}

std::unique_ptr<BuiltDisc> OpenTitleDisc(const TitleDiscOptions& options) {
  return OpenBuiltDisc(MakeTitleDiscRecipe(options));
}

}  // namespace kv::test
