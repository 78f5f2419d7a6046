// Whole-program runs of the title: korvane started on a fixture title disc plays the boot opening, answers the
// pad on the title screen, runs New Game through its screens and the prologue to the field; --map goes straight
// to the field once per process; KV_LOAD_SAVE without a save warns; the logo movie flips at the console's pace
// and the captured screen shows the encoder's picture. In one process: after a game over the title runs again
// and asks a card holding saves first.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "disc/release.h"
#include "game/title/boot_opening.h"
#include "game/title/memcard_manager.h"
#include "game/title/title_hooks.h"
#include "psyq/memory_card_device.h"
#include "runtime/host/capture.h"
#include "runtime/host/program_loop.h"
#include "runtime/host/runtime.h"
#include "tests/game/title/title_test_support.h"
#include "tests/support/battle/battle_run_disc.h"
#include "tests/support/card_builder.h"
#include "tests/support/menu/menu_builder.h"
#include "tests/support/menu/save_block_builder.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_paths.h"
#include "tests/support/title/str_movie_builder.h"
#include "tests/support/title/title_builder.h"
#include "tests/support/zlib_reference.h"

namespace {

using kv::test::ShellQuote;

constexpr int kFirstMap = 5;

using Dump = kv::test::StateDump;

int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// The --input presses of a run, each button let go two frames after it is pressed.
struct Presses {
  std::string text;
  void tap(int frame, const char* button) {
    text += std::to_string(frame) + ":" + button + "," + std::to_string(frame + 2) + ":none,";
  }
  // New Game from the title menu: Start at `first` and on through the sound, vibration and hero screens; on the
  // naming screen Circle deletes the default name's last letter and the keyboard's accept key takes "Rowan";
  // Start keeps combat mode 0 and starts the prologue.
  void new_game(int first) {
    for (int frame = first; frame <= first + 160; frame += 40) tap(frame, "start");
    tap(first + 190, "circle");
    tap(first + 202, "cross");
    tap(first + 214, "right");
    tap(first + 226, "cross");
    tap(first + 238, "start");
  }
  [[nodiscard]] std::string str() const { return text.empty() ? text : text.substr(0, text.size() - 1); }
};

class TitleRun : public ::testing::Test {
 protected:
  void SetUp() override { make_disc(nullptr); }

  // The title disc with one field map; `image` replaces the title program image.
  void make_disc(const kv::test::TitleProgramImage* image) {
    kv::test::TitleDiscOptions options;
    options.field.maps[kFirstMap] = kv::test::MapEntryBuilder().bytes();
    if (image != nullptr) options.field.title_program = image->entry();
    cue = kv::test::MakeTitleDisc(options, dir.path() / "disc").cue;
  }

  // Runs korvane headless on the fixture disc with its own configuration folders; KV_LOAD_SAVE of the calling
  // shell is set empty, which the title treats as unset.
  kv::test::ShellRun run(const std::string& args, const std::string& env = "") {
    return kv::test::RunKorvaneOnDisc(dir.path(), cue, args, "KV_LOAD_SAVE= " + env);
  }

  kv::test::TempDir dir;
  std::filesystem::path cue;
};

// Start through the title menu and the sound, vibration and hero screens; on the naming screen Circle deletes
// the default name's last letter and the keyboard's accept key takes "Rowan"; Cross keeps combat mode 0. The
// prologue starts its movie, Start skips it, the field program is read and the run switches to the field,
// whose first frame dumps the new game's blocks.
TEST_F(TitleRun, BootOpeningThroughNewGameAndThePrologueToTheField) {
  Presses presses;
  presses.new_game(620);
  presses.tap(938, "start");  // skips the prologue's first part, and with it the other two
  const std::string input = presses.str();
  const auto dump = dir.path() / "first_field_frame.bin";
  const auto r = run("--frames 1200 --input " + input, "KV_TRACE=1 KV_STATE_DUMP=1:" + ShellQuote(dump.string()));
  ASSERT_EQ(r.exit_code, 0) << r.output;

  // The boot opening's two movies play before the title screen, once each.
  EXPECT_EQ(count_of(r.output, "movie_open"), 3) << r.output;  // logo, opening, prologue
  EXPECT_LT(r.output.find("movie_open"), r.output.find("title_screen")) << r.output;
  EXPECT_NE(r.output.find("program image of archive file 3100"), std::string::npos) << r.output;

  const Dump d = kv::test::ReadStateDump(dump);
  ASSERT_FALSE(d.header.empty()) << r.output;
  EXPECT_EQ(d.header[66], 1);  // the first hero's name differs from the default
  EXPECT_EQ(d.header[67], 0);
  EXPECT_EQ(d.header[68], 0);  // sound mode
  EXPECT_EQ(d.header[69], 0);  // hero 1
  EXPECT_EQ(d.header[70], 0);  // vibration off: the screen offers it on only with an analog pad in port 0
  EXPECT_EQ(d.header[73], 1);  // combat mode 0
  EXPECT_EQ(d.header[74], 0);
  EXPECT_EQ(d.header[75], 0);
  EXPECT_EQ(d.header[79], 0);  // no Battle Rank screen without the sound test's unlock
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.stats.data() + 36)), "Rowan");
  EXPECT_EQ(d.status[0], 1);  // hero 1 in slot 0
}

// The same way into New Game, but the first hero's prologue plays all three parts, each cue list starting a long
// streamed voice clip with its end cue, so that the clip plays on into the next part: part 2's (longer) list
// replaces part 1's on the same prologue and part 3 comes with a new prologue. The three parts' movies open after
// the boot opening's two and the run reaches the field with nothing reported by the sanitizers. (Which bytes the
// driver streams from across each change is checked in-process by
// PrologueTest.AClipPlayingAcrossEachPartStillStreamsItsOwnBytes: a headless run without audio does not advance
// a stream past its first part.)
TEST_F(TitleRun, ThePrologueClipsPlayAcrossEachPartChange) {
  kv::test::TitleDiscOptions options;
  options.field.maps[kFirstMap] = kv::test::MapEntryBuilder().bytes();
  options.prologue_clips = true;
  options.prologue_end = 3;  // movie frames: each part ends with its movie's third frame
  cue = kv::test::MakeTitleDisc(options, dir.path() / "clips").cue;
  Presses presses;
  presses.new_game(620);
  const std::string input = presses.str();
  const auto r = run("--frames 1400 --input " + input, "KV_TRACE=1");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(r.output.find("AddressSanitizer"), std::string::npos) << r.output;
  EXPECT_EQ(count_of(r.output, "movie_open"), 5) << r.output;  // logo, opening, prologue parts 1-3
  EXPECT_NE(r.output.find("program image of archive file 3100"), std::string::npos) << r.output;
}

// --map skips the boot opening, the title and New Game: the first hero keeps the name its start data gives it,
// and without one is named "Taven", whatever default name the naming screen's letters would offer.
TEST_F(TitleRun, StartMapGoesStraightToTheField) {
  struct Case {
    const char* image_name;
    std::string_view expected;
  };
  for (const Case& c : {Case{"Oswin", "Oswin"}, Case{"", "Taven"}}) {
    kv::test::TitleProgramImage image;
    image.hero_name(1, c.image_name);
    kv::test::TitleImageTables(image);
    make_disc(&image);
    const auto dump = dir.path() / "map.bin";
    const auto r = run("--frames 120 --map " + std::to_string(kFirstMap),
                       "KV_TRACE=1 KV_STATE_DUMP=1:" + ShellQuote(dump.string()));
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(count_of(r.output, "movie_open"), 0) << r.output;
    EXPECT_EQ(count_of(r.output, "title_screen"), 0) << r.output;
    const Dump d = kv::test::ReadStateDump(dump);
    ASSERT_FALSE(d.header.empty()) << r.output;
    EXPECT_EQ(d.header[69], 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.stats.data() + 36)), c.expected) << c.image_name;
  }
}

// Without a card holding a save at that position (no card is inserted here) KV_LOAD_SAVE loads nothing: it
// warns once and the title goes on.
TEST_F(TitleRun, LoadSaveWithoutAValidSaveWarnsAndShowsTheTitle) {
  for (const char* value : {"5", "1:5", "x"}) {
    const auto r = run("--frames 700", std::string("KV_TRACE=1 KV_LOAD_SAVE=") + value);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(count_of(r.output, "KV_LOAD_SAVE: no valid save at that position"), 1) << value << r.output;
    EXPECT_EQ(count_of(r.output, "title_screen"), 1) << value << r.output;
  }
}

// The card of port 1 should lie in a folder that cannot be made (a link to nowhere stands in its place): when the
// title first asks the card, the run ends with the file-or-folder message and exit code 1.
TEST_F(TitleRun, ACardFolderThatCannotBeMadeEndsTheRun) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX-only: makes a symbolic link, which the Windows build's std::filesystem cannot create";
#endif
  std::filesystem::create_symlink("nowhere/at/all", dir.path() / "cards");
  const auto card = dir.path() / "cards" / "card1.mcd";
  const auto r = run("--frames 2400 --memcard1 " + ShellQuote(card.string()));
  EXPECT_EQ(r.exit_code, 1) << r.output;
  EXPECT_EQ(count_of(r.output, "A file or folder could not be used: "), 1) << r.output;
  EXPECT_NE(r.output.find("cards"), std::string::npos) << r.output;
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "nowhere"));
}

// ---- Through a battle ----

constexpr std::size_t kLeaderRecord = 544;  // the leader record within block 9
constexpr std::size_t kFlagBits = 2240;     // the flag bits within block 9
constexpr std::size_t kSavedFlags = 368;    // flag bytes a save keeps after the leader record
constexpr std::size_t kScriptGlobals = 384;

// --input taps of `button` every `step` vblanks from `first` to `last`, each held two vblanks.
std::string repeated_taps(int first, int last, int step, const char* button) {
  std::string input;
  for (int vblank = first; vblank <= last; vblank += step) {
    if (!input.empty()) input += ",";
    input += std::to_string(vblank) + ":" + button + "," + std::to_string(vblank + 2) + ":none";
  }
  return input;
}

std::int32_t s32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::int32_t>(b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24));
}

// The field starts on map 5 (--map), whose script asks for a battle that a loss ends the game in (ext 0xB7 with
// its third argument 1). The battle program fights formation 1 on stage 3 and the debug end makes it a loss
// (outcome 2); back on the field the loss starts the game over, whose 540 frames end in the title. The --map start
// skipped the boot opening, so this is the title's first full run: the opening plays, then the title screen with
// the cursor on Load, as the card holds a save (the blocks of a fresh game on map 6, dumped by an earlier run).
// Cross every 40 vblanks takes Load, the card, the save and "yes": the field starts on map 6, whose script then
// stores 4321 in global 0x220.
TEST_F(TitleRun, AGameOverReturnsToTheTitleWhichLoadsTheSaveOnTheCard) {
  constexpr int kSavedMap = 6;
  kv::test::BattleRunDisc disc;
  kv::test::ScriptBuilder lose;
  lose.sleep(20).ext(0xB7, {disc.formation, disc.stage, 1}).sleep(2000).ret();
  kv::test::ScriptBuilder saved;
  saved.store(kv::test::ScriptType::kS32, kv::test::ScriptGlobal(0x220), 4321).sleep(2000).ret();
  disc.options.maps[kFirstMap] = kv::test::MapEntryBuilder().script(lose).bytes();
  disc.options.maps[kSavedMap] = kv::test::MapEntryBuilder().script(saved).bytes();
  kv::test::TitleProgramImage image;
  kv::test::TitleImageTables(image);
  image.put(kv::test::kSaveIdentityTitleAddress, kv::test::kFixtureSaveIdentity);
  disc.options.title_program = image.entry();
  kv::test::TitleDiscOptions title;
  title.entries = kv::test::BuildLoadScreenFiles().entries();
  kv::test::AddTitleEntries(disc.options, title);
  cue = disc.write(dir.path() / "battle");

  // The save: a fresh game's blocks on map 6, as the field holds them in its first frames.
  const auto fresh = dir.path() / "fresh.bin";
  const auto first = run("--frames 40 --map " + std::to_string(kSavedMap),
                         "KV_STATE_DUMP=" + ShellQuote("20:" + fresh.string()));
  ASSERT_EQ(first.exit_code, 0) << first.output;
  const Dump blocks = kv::test::ReadStateDump(fresh);
  ASSERT_FALSE(blocks.field.empty()) << first.output;
  kv::test::SaveBlockBuilder save;
  save.identity = kv::test::kFixtureSaveIdentity;
  save.header = blocks.header;
  save.status = blocks.status;
  save.stats = blocks.stats;
  save.game_state = blocks.inventory;
  std::copy_n(blocks.field.begin() + kLeaderRecord, 672, save.position.begin());
  std::copy_n(blocks.field.begin() + kFlagBits, kSavedFlags, save.position.begin() + 672);
  ASSERT_EQ(save.position[26] | (save.position[27] << 8), kSavedMap);
  const auto card = dir.path() / "card1.mcd";
  const std::string code(kv::disc::current_release().card_code);
  kv::test::write_file(card, kv::test::BuildCardImage({save.card_file(code, 1)}));

  const auto after = dir.path() / "after.bin";
  const auto r = run("--frames 2400 --map " + std::to_string(kFirstMap) + " --battle-end 0:2 --memcard1 " +
                         ShellQuote(card.string()) + " --input " + repeated_taps(1200, 2300, 40, "cross"),
                     "KV_TRACE=1 KV_BATTLE_UNITS=0 KV_STATE_DUMP=" + ShellQuote("2350:" + after.string()));
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const std::string& out = r.output;
  const std::size_t battle_end = out.find("battle exit to field, outcome 2");
  ASSERT_NE(battle_end, std::string::npos) << out;
  ASSERT_NE(out.find("load_game_screen", battle_end), std::string::npos) << out;
  EXPECT_NE(out.find("title_screen", battle_end), std::string::npos) << out;
  EXPECT_EQ(out.find("AddressSanitizer"), std::string::npos) << out;
  const Dump d = kv::test::ReadStateDump(after);
  ASSERT_FALSE(d.field.empty()) << out;
  EXPECT_EQ(d.field[kLeaderRecord + 26] | (d.field[kLeaderRecord + 27] << 8), kSavedMap);
  EXPECT_EQ(s32_at(d.field, kScriptGlobals + 0x220), 4321);
}

// The card holds a save that heard sound 100 (bit 99 of its summary). From the title (cursor on Load, as the
// card holds a save) Down and Cross open the sound test, which merges the card's heard sounds into the game
// header and stores their check word; Down and Cross leave it. Back on the title, Up and Start begin New Game,
// whose screens are answered as in the first test and whose prologue plays its parts. New Game clears the heard
// sounds, and with them their check word, so the battle that field map 7 (where a new game starts) asks for
// records what it plays: its result page turns with sound 2, and the field's dump after it shows bit 1 set and
// the card's bit 99 gone.
TEST_F(TitleRun, AfterTheSoundTestANewGamesBattleStillRecordsHeardSounds) {
  constexpr int kNewGameMap = 7;
  kv::test::BattleRunDisc disc;
  disc.sound_effects();
  kv::test::ScriptBuilder fight;
  fight.sleep(20).ext(0xB7, {disc.formation, disc.stage, 0}).sleep(3000).ret();
  disc.options.maps[kNewGameMap] = kv::test::MapEntryBuilder().script(fight).bytes();
  kv::test::TitleProgramImage image;
  kv::test::TitleImageTables(image);
  image.put(kv::test::kSaveIdentityTitleAddress, kv::test::kFixtureSaveIdentity);
  disc.options.title_program = image.entry();
  kv::test::TitleDiscOptions title;
  title.prologue_end = 3;  // movie frames: the prologue's parts end by themselves
  kv::test::AddTitleEntries(disc.options, title);
  cue = disc.write(dir.path() / "heard");

  kv::test::SaveBlockBuilder save;
  save.identity = kv::test::kFixtureSaveIdentity;
  save.header[416 + 12] = 0x08;  // heard sound 100: bit 99
  const auto card = dir.path() / "card1.mcd";
  const std::string code(kv::disc::current_release().card_code);
  kv::test::write_file(card, kv::test::BuildCardImage({save.card_file(code, 1)}));

  Presses presses;
  presses.tap(640, "down");  // Load -> sound test
  presses.tap(660, "cross");
  presses.tap(760, "down");  // the sound row -> the exit row
  presses.tap(780, "cross");
  presses.tap(880, "up");  // Load -> New Game
  constexpr int kNewGame = 900;
  presses.new_game(kNewGame);
  presses.tap(kNewGame + 318, "start");
  const std::string input = presses.str();
  const auto after = dir.path() / "after.bin";
  const auto r = run("--frames 2600 --battle-end 0:2 --memcard1 " + ShellQuote(card.string()) + " --input " + input,
                     "KV_TRACE=1 KV_BATTLE_UNITS=0 KV_STATE_DUMP=" + ShellQuote("2550:" + after.string()));
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const std::string& out = r.output;
  // The title shows twice: before the sound test and after it.
  EXPECT_EQ(count_of(out, "title_screen"), 2) << out;
  ASSERT_NE(out.find("battle exit to field, outcome 2"), std::string::npos) << out;
  const Dump d = kv::test::ReadStateDump(after);
  ASSERT_EQ(d.header.size(), 672u) << out;
  const auto heard = [&](int number) { return ((d.header[416 + (number - 1) / 8] >> ((number - 1) % 8)) & 1) != 0; };
  EXPECT_TRUE(heard(2));
  EXPECT_FALSE(heard(100));
  EXPECT_EQ(static_cast<std::uint32_t>(s32_at(d.header, 80)),
            kv::game::title::header_check_word(std::span<const std::uint8_t, 256>(d.header.data() + 416, 256)));
}

// ---- The movie player in the game ----

// The logo movie's place on screen: 320 x 240 in 24-bit colour.
constexpr int kLogoWidth = 320;
constexpr int kLogoHeight = 240;
constexpr int kLogoDepth = 3;
// The decoder's largest channel error on an encoded picture shown in 24-bit colour.
constexpr int kTolerance = 6;

using Bytes = std::vector<std::uint8_t>;

/// The vblanks of the "movie_flip" trace lines of each movie, by the "movie_open" line they follow.
std::vector<std::vector<std::uint64_t>> flips_by_movie(const std::string& output) {
  const std::string open = "[trace] movie_open at vblank ";
  const std::string flip = "[trace] movie_flip at vblank ";
  std::vector<std::vector<std::uint64_t>> movies;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(open, 0) == 0) movies.emplace_back();
    if (line.rfind(flip, 0) == 0 && !movies.empty()) {
      movies.back().push_back(std::strtoull(line.c_str() + flip.size(), nullptr, 10));
    }
  }
  return movies;
}

/// The vblank of the first "movie_open" trace line; 0 when there is none.
std::uint64_t first_open(const std::string& output) {
  const std::string line = "[trace] movie_open at vblank ";
  const std::size_t at = output.find(line);
  return at == std::string::npos ? 0 : std::strtoull(output.c_str() + at + line.size(), nullptr, 10);
}

std::optional<kv::test::DecodedPng> read_png(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return kv::test::decode_png(bytes);
}

/// The largest channel difference between a captured screen and an RGB picture of the same size.
int worst_difference(const kv::test::DecodedPng& screen, const Bytes& rgb) {
  int worst = 0;
  for (std::size_t i = 0; i < screen.pixels.size(); ++i) {
    for (int k = 0; k < 3; ++k) {
      const int shown = static_cast<int>((screen.pixels[i] >> (8 * k)) & 0xFF);
      worst = std::max(worst, std::abs(shown - rgb[3 * i + static_cast<std::size_t>(k)]));
    }
  }
  return worst;
}

/// A picture of one colour.
Bytes flat_picture(int width, int height, const Bytes& colour) {
  Bytes rgb;
  for (int i = 0; i < width * height; ++i) rgb.insert(rgb.end(), colour.begin(), colour.end());
  return rgb;
}

// The boot opening's logo movie, here four frames of the STR encoder (a flat colour, a picture of coloured
// macroblocks, a black first column of macroblocks beside another colour at the coarsest quantisation scale,
// where black's luminance DC codes would read as end-of-block codes, and that colour alone), plays in the game
// at the console's pace: its "movie_flip" lines come at the vblanks worked out from the vblank it opened at,
// the head's distance from the last read (the opening's music, at the first logo frame) and each frame's size.
// The screen captured on the vblank before the second flip still shows the first frame, from the second flip
// on the encoder's picture, and from the third flip on the black column and the colour beside it, all within
// the decoder's tolerance.
TEST_F(TitleRun, TheLogoMovieFlipsAtTheConsolesPaceAndShowsTheEncodedPicture) {
  const Bytes first{30, 60, 90};
  const Bytes last{200, 100, 50};
  const Bytes picture = kv::test::BuildStrTilePicture(kLogoWidth, kLogoHeight);
  kv::test::StrMovieSpec movie;
  movie.frames = kv::test::BuildStrColourFrames({first}, kLogoWidth, kLogoHeight);
  movie.frames.push_back(kv::test::BuildStrPictureFrame(picture, kLogoWidth, kLogoHeight));
  Bytes edged = flat_picture(kLogoWidth, kLogoHeight, last);
  for (int y = 0; y < kLogoHeight; ++y)
    std::fill_n(edged.begin() + static_cast<std::ptrdiff_t>(y * kLogoWidth * 3), 16 * 3, std::uint8_t{0});
  movie.frames.push_back(kv::test::BuildStrPictureFrame(edged, kLogoWidth, kLogoHeight, 63));
  movie.frames.push_back(kv::test::BuildStrColourFrames({last}, kLogoWidth, kLogoHeight)[0]);
  movie.width = kLogoWidth;
  movie.height = kLogoHeight;
  kv::test::TitleDiscOptions options;
  options.field.maps[kFirstMap] = kv::test::MapEntryBuilder().bytes();
  options.entries[kv::test::kTitleLogoMovieEntry] = kv::test::BuildStrMovieEntry(movie);
  cue = kv::test::MakeTitleDisc(options, dir.path() / "movie").cue;
  const auto disc = kv::test::OpenTitleDisc(options);
  ASSERT_TRUE(disc->archive_open);
  const auto& entries = disc->archive.entries();
  const auto& music = entries[static_cast<std::size_t>(kv::game::title::kOpeningMusicEntry)];
  const auto& logo = entries[kv::test::kTitleLogoMovieEntry];
  const double head = static_cast<double>(music.lba + music.sectors);
  const double distance = std::abs(head - static_cast<double>(logo.lba));

  const auto r = run("--frames 800", "KV_TRACE=1");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const std::vector<std::vector<std::uint64_t>> movies = flips_by_movie(r.output);
  ASSERT_FALSE(movies.empty()) << r.output;
  const std::vector<std::uint64_t>& flips = movies[0];
  EXPECT_EQ(flips, kv::test::StrMovieFlipVblanks(first_open(r.output), distance, movie.frames, kLogoDepth)) << r.output;
  ASSERT_EQ(flips.size(), movie.frames.size()) << r.output;

  // The same run again, capturing the screen on the vblank before the second flip, on that flip's vblank and on
  // the third flip's.
  const auto captures = dir.path() / "captures";
  const std::uint64_t second = flips[1];
  const std::uint64_t third = flips[2];
  const auto again = run("--frames 800 --capture " + ShellQuote(captures.string()) + " --capture-frames " +
                             std::to_string(second - 1) + "," + std::to_string(second) + "," + std::to_string(third),
                         "KV_TRACE=1");
  ASSERT_EQ(again.exit_code, 0) << again.output;
  EXPECT_EQ(flips_by_movie(again.output), movies);
  struct Shot {
    std::uint64_t vblank;
    Bytes expected;
  };
  for (const Shot& shot :
       {Shot{second - 1, flat_picture(kLogoWidth, kLogoHeight, first)}, Shot{second, picture}, Shot{third, edged}}) {
    const auto screen = read_png(captures / kv::runtime::capture_file_name(shot.vblank));
    ASSERT_TRUE(screen.has_value()) << shot.vblank;
    ASSERT_EQ(screen->width, static_cast<std::uint32_t>(kLogoWidth));
    ASSERT_EQ(screen->height, static_cast<std::uint32_t>(kLogoHeight));
    EXPECT_LE(worst_difference(*screen, shot.expected), kTolerance) << shot.vblank;
  }
}

// ---- After a game over, in one process ----

constexpr std::uint32_t kSectorBytes = 2048;
// The first run ends on the title screen, after the boot opening; a later run that asks the card asks within
// the few vblanks the card's state takes.
constexpr std::uint64_t kFirstRunVblanks = 700;
constexpr std::uint64_t kLaterRunVblanks = 120;
constexpr std::uint64_t kCardAnswerVblanks = 30;
// A save under number 1, the first the save list offers.
constexpr int kSaveNumber = 1;
constexpr std::uint16_t kSaveLength = 0x1000;

struct LoadScreenCall {
  std::uint64_t vblank = 0;
  Bytes load_data;
};

std::vector<LoadScreenCall>& load_screen_calls() {
  static std::vector<LoadScreenCall> calls;
  return calls;
}

// The menus' load screen stand-in: records the call and loads nothing, as the hook does until the menus exist.
int record_load_screen(kv::game::title::MemcardManager*, std::span<std::uint8_t> load_data) {
  load_screen_calls().push_back(
      {kv::runtime::runtime_instance().vblank_count, Bytes(load_data.begin(), load_data.end())});
  return 0;
}

class TitleAfterGameOver : public kv::game::title::TitleTest {
 protected:
  void SetUp() override {
    TitleTest::SetUp();
    reset_cards();
  }
  void TearDown() override {
    reset_cards();
    TitleTest::TearDown();
  }
  void reset_cards() {
    kv::psyq::card_devices_reset();
    kv::game::title::memcard_paths_reset();
    load_screen_calls().clear();
  }

  // Runs `program` until the frame limit `vblanks` ahead ends it (the way a headless run ends).
  static void run_for(int program, std::uint64_t vblanks) {
    kv::runtime::Runtime& rt = kv::runtime::runtime_instance();
    rt.frame_limit = rt.vblank_count + vblanks;
    EXPECT_THROW(kv::game::run_program(program), kv::runtime::QuitRequested);
  }

  kv::test::TempDir dir;
};

// The title runs, the game is over (back_to_title), and the title runs again. The first run plays the boot
// opening and never asks the card. The later run asks the card first: with a save on it, the load screen opens
// at once (within the card's answer, so without the boot opening) over entries 3024-3026; the hook loads
// nothing, so the title goes on. An empty card, an unformatted one or none never opens it.
TEST_F(TitleAfterGameOver, ALaterRunOpensTheLoadScreenFirstOnlyWithASaveOnTheCard) {
  using Card = std::optional<Bytes>;
  struct Case {
    const char* name;
    Card card;
    bool load_screen;
  };
  const std::string code(kv::disc::current_release().card_code);
  const std::vector<Case> cases = {
      {"a card holding a save", kv::test::BuildCardImage({kv::test::CardSaveFile(code, kSaveNumber, kSaveLength)}),
       true},
      {"a formatted card without saves", kv::test::BuildCardImage(), false},
      {"an unformatted card", kv::test::BuildUnformattedCardImage(), false},
      {"no card", std::nullopt, false},
  };
  kv::test::TitleDiscOptions options;
  options.field.maps[kFirstMap] = kv::test::MapEntryBuilder().bytes();
  // The load data entries, a sector each of a byte of their own.
  Bytes load_data;
  for (const std::uint32_t id : kv::test::kTitleLoadDataEntries) {
    const Bytes entry(kSectorBytes, static_cast<std::uint8_t>(id & 0xFF));
    options.entries[id] = entry;
    load_data.insert(load_data.end(), entry.begin(), entry.end());
  }
  const kv::test::DiscRecipe recipe = kv::test::MakeTitleDiscRecipe(options);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    reset_cards();
    use_disc(recipe);
    const auto path = dir.path() / (std::string(c.name) + ".mcd");
    if (c.card.has_value()) kv::test::write_file(path, *c.card);
    kv::game::title::memcard_set_paths(c.card.has_value() ? path.string().c_str() : nullptr, nullptr);
    kv::game::title::title_hooks().load_game_screen = record_load_screen;
    kv::game::title::install_title_program();
    kv::game::new_game_context(false, kv::game::game_context()->loader.archive);

    run_for(kv::game::kProgramTitle, kFirstRunVblanks);
    EXPECT_TRUE(load_screen_calls().empty());

    int next = 0;
    try {
      kv::game::back_to_title(kv::game::game_context());
    } catch (const kv::game::ProgramSwitch& to) {
      next = to.next_program;
    }
    ASSERT_EQ(next, kv::game::kProgramTitle);
    const std::uint64_t later = kv::runtime::runtime_instance().vblank_count;
    run_for(next, kLaterRunVblanks);
    if (!c.load_screen) {
      EXPECT_TRUE(load_screen_calls().empty());
      continue;
    }
    ASSERT_EQ(load_screen_calls().size(), 1u);
    EXPECT_LT(load_screen_calls()[0].vblank - later, kCardAnswerVblanks);
    EXPECT_EQ(load_screen_calls()[0].load_data, load_data);
  }
}

}  // namespace
