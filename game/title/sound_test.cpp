// The sound test: unlocks from the card's heard sounds, clip and music playing, random play, the rows and
// numbers, and the level grid of the visualiser.
#include "game/title/sound_test.h"

#include <algorithm>
#include <bit>
#include <cstdlib>

#include "disc/glyphs.h"
#include "disc/slz.h"
#include "game/title/memcard_manager.h"
#include "game/title/screen_basics.h"
#include "game/title/title_program.h"
#include "game/title/title_screen.h"
#include "psyq/frame_buffers.h"
#include "runtime/base/bytes.h"
#include "runtime/base/log.h"
#include "runtime/host/controller.h"
#include "runtime/host/game_context.h"
#include "runtime/host/rng.h"
#include "runtime/host/texture_upload.h"

namespace kv::game::title {
namespace {

// ---- Sound effects ----
constexpr std::uint32_t kSfxRankUnlocked = 19;
constexpr std::uint32_t kSfxMusicUnlocked = 20;
constexpr std::uint32_t kSfxLevelUnlocked = 21;

// ---- Play ----
constexpr int kCircleStep = 10;
constexpr int kRandomSwaps = 500;
// Counted in calls of sound_test_random_step with nothing playing or loading. The test there is
// "<=", so the 181st such call starts the next track.
constexpr int kRandomIdleFrames = 180;
constexpr int kStopFade = 240;
constexpr int kRandomFade = 440;
// Sample bytes, not including the clip's header. The comparison is strict, so a clip of exactly
// 22500 bytes still plays in mode 1.
constexpr std::size_t kClipLongSamples = 22500;
constexpr std::size_t kSoundTestSequenceBytes = 37888;
constexpr std::size_t kClipBytes = 71680;
constexpr std::size_t kMusicBytes = 430080;

// ---- Screen ----
constexpr int kScreenFadeStep = 32;
// The leaving fade ends the screen once it is above this. From 0 in steps of 32 it reaches 256 on
// the eighth frame.
constexpr int kFadeEnd = 224;
// A GPU texture page word: the low four bits, 12, give x = 12 * 64 = 768, where the screen uploads
// its first picture. kPageSemi is the same page with the blend bits set to additive.
constexpr std::uint16_t kPage = 0x8C;
constexpr std::uint16_t kPageSemi = 0xAC;
constexpr int kRowsLevelStep = 3;
// The exit row moves one pixel a frame from y 54 to 54 + 43 = 97, just below the stop row at 82. A
// level rising from 0 by 3 a frame also reaches 128 on its 43rd frame, so fade and slide end
// together.
constexpr int kRowsSlideEnd = 43;
constexpr int kUnitsDigitX = 104;
constexpr int kDigitStep = 10;
constexpr int kMaxDigits = 4;
constexpr int kDigitHeight = 11;

// ---- Visualiser ----
constexpr int kVisualiserPoolBytes = 114688;
constexpr int kVisualiserOtEntries = 128;
constexpr int kLevelMax = 32767;
constexpr int kWeightCount = 12;
constexpr std::uint32_t kGouraudTexturedQuad = 0x3C;
constexpr std::uint32_t kPolyline = 0x4C;
// The GPU reads polyline vertices until it meets this terminator, so a polyline packet without it
// would swallow the packets that follow.
constexpr std::uint32_t kPolylineEnd = 0x55555555u;
constexpr std::uint32_t kWhite = 0xFFFFFF;

// A CLUT word holds y in bits 6 and up and x / 16 in the low six bits. The palettes here start at
// x 0, so row 481 gives 481 * 64 = 0x7840.
std::uint16_t clut_of_row(int row) { return static_cast<std::uint16_t>(row * 64); }

// Reads a layout number of the release language; an index outside the table gives 0 instead of
// reading past it.
std::int16_t ui(int index) {
  const disc::LanguageUiTable& table = disc::language_sprite_table(disc::release_language());
  return index >= 0 && index < disc::LanguageUiTable::kFieldCount ? table.fields[static_cast<std::size_t>(index)]
                                                                  : std::int16_t{0};
}

void play_sfx(psyq::SoundDriver& driver, std::uint32_t id) { psyq::snd_play_sfx(driver, id, 0, kSfxVolume); }

// Starts from 0, 1, 2 and so on and only swaps entries, so the list stays a permutation: each
// track comes up exactly once a round. Drawing the same index twice is a swap without effect.
void shuffle_random_list(SoundTestState& s) {
  for (int i = 0; i < kRandomTrackCount; ++i) s.random_list[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  for (int n = 0; n < kRandomSwaps; ++n) {
    const std::size_t a = runtime::rng_below(kRandomTrackCount);
    const std::size_t b = runtime::rng_below(kRandomTrackCount);
    std::swap(s.random_list[a], s.random_list[b]);
  }
}

// The clip's sample bytes: the size word minus the header length, at the offset its first word gives.
std::size_t clip_samples(std::span<const std::uint8_t> clip) {
  // A read past the clip's end counts as 0, and a size not above the header length gives 0, so a
  // damaged clip cannot wrap the unsigned subtraction into a huge length.
  const std::uint32_t at = runtime::load_u32le(clip, 0).value_or(0);
  const std::uint32_t size = runtime::load_u32le(clip, at).value_or(0);
  const std::uint32_t header = runtime::load_u16le(clip, static_cast<std::size_t>(at) + 4).value_or(0);
  return size > header ? size - header : 0;
}

// Positions outside the grid read as level 0. The drawing code relies on this, as it asks for the
// corners one band and one row past the last cell.
int level_at(const SoundVisualiser& v, int band, int row) {
  if (band < 0 || band >= kVisualiserBands || row < 0 || row >= kVisualiserRows) return 0;
  return v.levels[static_cast<std::size_t>(row)][static_cast<std::size_t>(band)];
}

}  // namespace

// ---- Heard sounds ----

int heard_sound_count(std::span<const std::uint8_t> heard) {
  int count = 0;
  for (std::size_t i = 0; i < std::min(heard.size(), kHeardCountBytes); ++i) count += std::popcount(heard[i]);
  return count;
}

// Bits count from the lowest of each byte: index 10 is bit 2 of byte 1. An index past the table,
// or an empty table, counts as not heard.
bool sound_is_heard(std::span<const std::uint8_t> heard, int index) {
  if (index < 0) return false;
  const std::size_t byte = static_cast<std::size_t>(index) / 8;
  return byte < heard.size() && ((heard[byte] >> (index % 8)) & 1) != 0;
}

// ---- State ----

int sound_test_last_row(const SoundTestState& s) { return s.music_unlocked ? 4 : 1; }

// Acts on its first call only, so the count passed then must be the final one. The three limits
// are tested separately, so a high count can grant several unlocks at once, and a count equal to a
// limit does not pass it.
void sound_test_unlock(SoundTestState& s, int heard_count, std::uint8_t& rank_unlocked, psyq::SoundDriver& driver) {
  if (s.unlocks_taken) return;
  s.unlocks_taken = true;
  if (heard_count > kRankUnlockAbove && rank_unlocked == 0) {
    rank_unlocked = 1;
    play_sfx(driver, kSfxRankUnlocked);
  }
  if (heard_count > kMusicUnlockAbove) {
    s.music_unlocked = true;
    play_sfx(driver, kSfxMusicUnlocked);
  }
  if (heard_count > kLevelUnlockAbove) {
    s.level_unlocked = true;
    play_sfx(driver, kSfxLevelUnlocked);
  }
}

// Handles the exit first, then moves the cursor, then lets Cross act on the row the cursor has
// reached. It starts no sound or track itself: it sets play_state to 1 and leaves loading and
// playing to sound_test_play_step.
void sound_test_input(SoundTestState& s, std::uint16_t pressed, std::uint16_t held, std::uint16_t repeat,
                      std::span<const std::uint8_t> heard, psyq::SoundDriver& driver) {
  const int last = sound_test_last_row(s);
  const bool cross = (pressed & pad_button::kCross) != 0;
  if (cross && s.row == last) {
    s.exit_requested = true;
    play_sfx(driver, kSfxConfirm);
    return;
  }
  // Left and Right together cancel out. With Circle held, Right at sound 5 goes to 15; near the
  // ends the value stops at the limit and does not wrap round.
  int step = 0;
  if ((repeat & pad_button::kRight) != 0) step += 1;
  if ((repeat & pad_button::kLeft) != 0) step -= 1;
  if ((held & pad_button::kCircle) != 0) step *= kCircleStep;
  if ((repeat & pad_button::kUp) != 0) s.row = std::max(s.row - 1, 0);
  if ((repeat & pad_button::kDown) != 0) s.row = std::min(s.row + 1, last);
  // kSoundCount itself is a valid choice, so there are kSoundCount + 1 sounds. The visualiser's
  // cell limit follows the same rule, and the two must change together.
  if (s.row == kRowSound) s.sound = std::clamp(s.sound + step, 0, kSoundCount);
  if (s.row == kRowTrack && s.music_unlocked) s.track = std::clamp(s.track + step, 0, kMusicTrackCount - 1);
  // Cross on the exit row was dealt with above using the row before the move. Arriving on the exit
  // row in the same frame as the press therefore does nothing; a new press is needed.
  if (!cross || s.row == last) return;
  switch (s.row) {
    case kRowSound:
      if (sound_is_heard(heard, s.sound)) {
        // Going to state 1 restarts the player from whatever state it is in, so a new choice
        // replaces a load still under way. play_music decides which branch state 2 takes.
        s.play_state = 1;
        s.play_music = false;
        s.random_play = false;
      } else {
        play_sfx(driver, kSfxRefused);
      }
      break;
    case kRowTrack:
      s.play_state = 1;
      s.play_music = true;
      s.random_play = false;
      break;
    case kRowRandom:
      shuffle_random_list(s);
      s.track = s.random_list[0];
      // Entry 0 of the new list is started here, so sound_test_random_step goes on with entry 1.
      s.random_position = 1;
      s.random_play = true;
      s.play_state = 1;
      s.play_music = true;
      break;
    case kRowStop:
      psyq::snd_fade_out(driver, kStopFade);
      // Without this the random step would take the silence after the fade as its cue to start
      // another track.
      s.random_play = false;
      break;
    default:
      break;
  }
}

// Runs one state a call, so that loading, unpacking and waiting are spread over frames. A clip
// goes 1, 2, 3, 4, 5 and a music track 1, 2, 6, 7, 8, 9, 10; both end in 0, which is idle. States
// 2 and 9 repeat while the driver is busy.
void sound_test_play_step(SoundTestState& s, psyq::SoundDriver& driver, SoundTestBuffers& b) {
  DiscLoader& loader = title_context().game != nullptr ? title_context().game->loader : game_context()->loader;
  switch (s.play_state) {
    case 1:
      s.play_state = 2;
      break;
    case 2:
      if (!psyq::snd_is_busy(driver)) s.play_state = s.play_music ? 6 : 3;
      break;
    case 3: {
      // The driver is stopped before the clip buffer is overwritten, because an earlier clip was
      // started from this same memory.
      psyq::snd_stop(driver);
      const std::span<const std::uint8_t> table =
          title_table(kClipTableAddress + 2u * static_cast<std::uint32_t>(s.sound), 2);
      const std::uint16_t entry = runtime::load_u16le(table, 0).value_or(0xFFFF);
      if (entry == 0xFFFF) {
        // Without a clip there is nothing to play; going back to state 1 would stop the music every few frames.
        runtime::warn_once("sound_test_clip", "sound test: a sound without a clip entry was chosen");
        s.play_state = 0;
        break;
      }
      // The buffer is cleared first so that a short clip is not followed by the rest of a longer
      // one. The read is cut to the buffer's size.
      std::fill(b.clip.begin(), b.clip.end(), 0);
      const std::uint32_t length =
          std::min<std::uint32_t>(loader.entry_size(entry), static_cast<std::uint32_t>(b.clip.size()));
      if (length > 0) loader.read_entry(b.clip, entry, length);
      s.play_state = 4;
      break;
    }
    case 4:
      s.play_state = 5;
      break;
    case 5:
      psyq::snd_play_clip(driver, b.clip, 1, nullptr);
      psyq::snd_play_clip(driver, b.clip, clip_samples(b.clip) > kClipLongSamples ? 2 : 1, nullptr);
      s.play_state = 0;
      break;
    case 6: {
      psyq::snd_stop(driver);
      std::fill(b.music.begin(), b.music.end(), 0);
      const std::int32_t entry = kFirstMusicEntry + s.track;
      const std::uint32_t length =
          std::min<std::uint32_t>(loader.entry_size(entry), static_cast<std::uint32_t>(b.music.size()));
      if (length > 0) loader.read_entry(b.music, entry, length);
      s.play_state = 7;
      break;
    }
    case 7: {
      // The entry's first word is the offset of its sound bank. An offset outside the buffer skips
      // the bank, and the states go on to the sequence.
      const std::uint32_t bank = runtime::load_u32le(b.music, 0).value_or(0);
      if (bank < b.music.size())
        psyq::snd_load_bank(driver, std::span<const std::uint8_t>(b.music).subspan(bank), false);
      s.play_state = 8;
      break;
    }
    case 8: {
      std::fill(b.sequence.begin(), b.sequence.end(), 0);
      // The packed sequence begins right after the bank offset, at byte 4. If it does not unpack,
      // the buffer keeps the zeros written above.
      const auto unpacked = disc::slz_load_entry(b.music, 4, 0);
      if (unpacked) std::copy_n(unpacked->begin(), std::min(unpacked->size(), b.sequence.size()), b.sequence.begin());
      s.play_state = 9;
      break;
    }
    case 9:
      // The sequence is held back until the bank load begun in state 7 is finished, as its notes
      // need the bank's samples.
      if (!psyq::snd_is_busy(driver)) s.play_state = 10;
      break;
    case 10:
      psyq::snd_play_sequence(driver, b.sequence);
      s.play_state = 0;
      break;
    default:
      break;
  }
}

// Must run after sound_test_play_step in a frame, so that it sees the current play_state. A
// playing song is faded after its repeats; silence is counted and then ended by the next track of
// the list.
void sound_test_random_step(SoundTestState& s, psyq::SoundDriver& driver) {
  if (!s.random_play) return;
  if (psyq::snd_is_playing(driver)) {
    // Track 0's loop count: once the song has come round twice it fades out.
    const bool fading = driver.req_music_fade_out != 0 || driver.fades[0].direction != 0;
    // The fading test covers both a fade requested but not yet taken and one in progress. Without
    // it the request would be made again on each frame and the fade would keep restarting.
    if (driver.t0_loop_a > 1 && !fading) {
      psyq::snd_fade_out(driver, kRandomFade);
      s.idle = 0;
    }
    return;
  }
  // While a track is being loaded the driver is silent too, and that silence must not count
  // towards the pause.
  if (s.play_state != 0) return;
  if (++s.idle <= kRandomIdleFrames) return;
  s.idle = 0;
  // A used-up list is shuffled anew and read from entry 0. The new order may begin with the track
  // just played.
  if (s.random_position >= kRandomTrackCount) {
    shuffle_random_list(s);
    s.random_position = 0;
  }
  s.track = s.random_list[static_cast<std::size_t>(s.random_position++)];
  s.play_music = true;
  s.play_state = 1;
}

// ---- Numbers ----

void draw_number_at(DrawList& list, int x, int y, int n, int digits, int clut_row, int grey) {
  // Eleven 16-bit columns for ten digits: digit d covers column d up to column d + 1, so 9 needs
  // the eleventh. Glyph widths can differ, while the step between digits is fixed.
  const std::span<const std::uint8_t> columns = title_table(kDigitColumnsAddress, 22);
  if (columns.empty()) return;
  int value = std::max(n, 0);
  // Works from the units leftwards: 305 puts 5 at x, 0 at x - 10 and 3 at x - 20. Zero still draws
  // one digit, and digits beyond the limit are dropped, so 12345 in four digits shows 2345.
  for (int k = 0; k < digits; ++k) {
    const int d = value % 10;
    const int u0 = runtime::load_u16le(columns, static_cast<std::size_t>(d) * 2).value_or(0);
    const int u1 = runtime::load_u16le(columns, static_cast<std::size_t>(d + 1) * 2).value_or(0);
    push_sprite(list, x - kDigitStep * k, y, u1 - u0, kDigitHeight, u0, ui(27), clut_of_row(clut_row), kPage, grey, 0);
    value /= 10;
    if (value == 0) break;  // leading zeros are not drawn
  }
}

void sound_test_draw_number(DrawList& list, int y, int n, int clut_row, int grey) {
  draw_number_at(list, kUnitsDigitX, y, n, kMaxDigits, clut_row, grey);
}

// ---- Visualiser ----

void SoundVisualiserFree::operator()(SoundVisualiser* visualiser) const {
  if (visualiser == nullptr) return;
  // The list's claim is given back before the object holding the list is deleted.
  draw_list_release(visualiser->list);
  delete visualiser;
}

SoundVisualiserPtr sound_visualiser_create() {
  SoundVisualiserPtr visualiser(new SoundVisualiser);
  draw_list_claim(visualiser->list, kVisualiserPoolBytes, kVisualiserOtEntries);
  return visualiser;
}

// Steps the level grid once a call and then draws it, so the animation's speed is tied to the
// frame rate. New loudness enters at row 0 and wanders to the higher rows; without the unlock
// nothing is added and the grid stays flat once any levels have gone.
void sound_visualiser_draw(SoundVisualiser& v, const psyq::SoundDriver& driver, std::span<const std::uint8_t> heard) {
  // 1. Levels: a voice keyed on adds its loudness around its note's band, weighted by the title's table.
  if (v.enabled) {
    const std::span<const std::uint8_t> weights = title_table(kVisualiserWeightsAddress, kWeightCount * 4);
    for (int c = 0; c < psyq::kSoundVoiceCount; ++c) {
      const psyq::SoundVoice& voice = driver.voices[static_cast<std::size_t>(c)];
      const std::uint8_t on = voice.active != 0 ? 1 : 0;
      // Only the change from silent to active counts. A held note adds its loudness once, and a
      // voice that stops and restarts between two calls is not noticed.
      const bool keyed = on != 0 && v.key_state[static_cast<std::size_t>(c)] == 0;
      v.key_state[static_cast<std::size_t>(c)] = on;
      if (!keyed || weights.empty()) continue;
      const std::int64_t g = std::abs(static_cast<std::int16_t>(voice.volume_left)) +
                             std::abs(static_cast<std::int16_t>(voice.volume_right));
      // A band covers three semitones and the remainder shares the loudness between neighbours.
      // Note 61 gives q = 20 and f = 1: for k = 0, band 11 gets two thirds and band 12 one third.
      // The shares add up to g * w / 256, so a weight of 256 means the full loudness.
      const int q = voice.note / 3;
      const int f = voice.note % 3;
      for (int k = 0; k < kWeightCount; ++k) {
        const std::int64_t w = runtime::load_s32le(weights, static_cast<std::size_t>(k) * 4).value_or(0);
        const int band_a = q - 9 + k;
        const int band_b = q - 8 + k;
        auto add = [&](int band, std::int64_t amount) {
          if (band < 0 || band >= kVisualiserBands) return;
          std::int32_t& level = v.levels[0][static_cast<std::size_t>(band)];
          level = static_cast<std::int32_t>(std::clamp<std::int64_t>(level + amount, 0, kLevelMax));
        };
        add(band_a, ((3 - f) * g * w) / 768);
        add(band_b, (f * g * w) / 768);
      }
    }
  }
  for (auto& row : v.levels) {
    // Takes a sixteenth off a call: 1600 becomes 1500. Levels below 16 no longer shrink, as the
    // division gives 0, but they are too small to show in the drawing.
    for (auto& level : row) level = std::clamp(level - level / 16, 0, kLevelMax);
  }
  if ((v.frame++ & 1) != 0) {
    // Goes from the last row down so that each row takes its neighbour's old values; the other way
    // round row 0 would be copied into all of them. This happens on every second call.
    for (int a = kVisualiserRows - 1; a > 0; --a)
      v.levels[static_cast<std::size_t>(a)] = v.levels[static_cast<std::size_t>(a - 1)];
    v.levels[0] = {};
  }

  // 2. Cells, one per sound, in a slanted grid whose corners rise with the levels.
  auto corner_x = [](int i, int a) { return 16 + 6 * i + 2 * a; };
  // A row lies 4 pixels above the one before and a band 1 pixel below its left neighbour. The
  // largest level, 32767, lifts a corner by 63 pixels.
  auto corner_y = [&](int i, int a) { return 200 + i - 4 * a - (level_at(v, i, a) >> 9); };
  for (int a = 0; a < kVisualiserRows; ++a) {
    for (int i = 0; i < kVisualiserBands; ++i) {
      const int m = i + kVisualiserBands * a;
      if (m > kSoundCount) continue;
      const bool cursor = m == v.cursor;
      const int level = level_at(v, i, a);
      const std::array<int, 4> xs{corner_x(i, a), corner_x(i + 1, a), corner_x(i, a + 1), corner_x(i + 1, a + 1)};
      const std::array<int, 4> ys{corner_y(i, a), corner_y(i + 1, a), corner_y(i, a + 1), corner_y(i + 1, a + 1)};
      if (sound_is_heard(heard, m)) {
        // Brightness fades with the row and follows the slope between the cell and its right neighbour.
        const int slope = (level_at(v, i + 1, a) - level) >> 8;
        // The right neighbour being lower darkens the cell. In row 10, a level of 5120 beside one
        // of 2560 gives a slope of -10 and 255 - 40 - 10 = 205. The clamp keeps the value in one
        // byte, which the spread over three channels needs.
        const int base = std::clamp(255 - 4 * a + slope, 0, 255);
        const std::uint32_t colour = cursor ? kWhite : static_cast<std::uint32_t>(base) * 0x010101u;
        const std::uint16_t clut = cursor ? clut_of_row(483) : v.clut;
        // Multiplying before dividing makes a cell's right edge equal its neighbour's left edge,
        // so the picture runs over the cells without gaps.
        const int u0 = i * v.u_scale / kVisualiserBands;
        const int u1 = (i + 1) * v.u_scale / kVisualiserBands;
        const int v0 = a * v.v_scale / kVisualiserRows;
        const int v1 = (a + 1) * v.v_scale / kVisualiserRows;
        draw_list_emit(
            v.list, std::array<std::uint32_t, 12>{gpu_command(kGouraudTexturedQuad, colour), gpu_xy(xs[0], ys[0]),
                                                  gpu_uv(u0, v0, clut), colour, gpu_xy(xs[1], ys[1]),
                                                  gpu_uv(u1, v0, v.tpage), colour, gpu_xy(xs[2], ys[2]),
                                                  gpu_uv(u0, v1, 0), colour, gpu_xy(xs[3], ys[3]), gpu_uv(u1, v1, 0)});
      } else {
        // An unheard cell is an outline: green falls by 5 a row, so row 10 has 205, and blue grows
        // with the level up to 63 * 4 = 252.
        const std::uint32_t colour = cursor ? kWhite
                                            : ((static_cast<std::uint32_t>((level >> 9) * 4) & 0xFF) << 16) |
                                                  (static_cast<std::uint32_t>(0xFF00 - 1280 * a) & 0xFF00);
        draw_list_emit(v.list, std::array<std::uint32_t, 6>{gpu_command(kPolyline, colour), gpu_xy(xs[0], ys[0]),
                                                            gpu_xy(xs[1], ys[1]), gpu_xy(xs[3], ys[3]),
                                                            gpu_xy(xs[2], ys[2]), kPolylineEnd});
        // The polyline visits corners 0, 1, 3, 2 and stays open; this line from 2 back to 0 closes
        // the outline.
        draw_list_emit(v.list, std::array<std::uint32_t, 3>{gpu_command(kPlainLine, colour), gpu_xy(xs[2], ys[2]),
                                                            gpu_xy(xs[0], ys[0])});
      }
    }
  }
}

// ---- The screen ----

namespace {

// Clears the heard-sound table for the card merge. Its check word is stored again when it held before the clear,
// so battles go on recording heard sounds after the sound test; a header already failing its check stays so.
void clear_heard(GameHeaderBlock& header, std::span<std::uint8_t> heard) {
  const std::span<std::uint8_t> bytes = header.span();
  // Must be worked out before the fill, because `heard` is a window into this same header and
  // clearing it changes what the check word covers.
  const bool was_valid = runtime::load_u32le(bytes, kHeaderHeardCheck).value_or(0) ==
                         header_check_word(bytes.subspan<kHeaderHeardTable, kHeaderHeardTableSize>());
  std::fill(heard.begin(), heard.end(), 0);
  if (was_valid) header_store_check_word(bytes);
}

void draw_rows(const SoundTestState& s, DrawList& list, std::span<const std::uint8_t> heard) {
  const int last = sound_test_last_row(s);
  auto row_clut = [&](int row) { return clut_of_row(s.row == row ? 482 : 481); };
  push_sprite(list, 16, 16, 174, 18, 4, 6, clut_of_row(481), kPage, kFullLevel, 0);
  push_sprite(list, 16, 40, ui(28), 12, 4, 64, row_clut(kRowSound), kPage, kFullLevel, 0);
  // The number's palette tells whether the sound can be played: 482 when heard, 481 when Cross
  // would be refused.
  sound_test_draw_number(list, 40, s.sound, sound_is_heard(heard, s.sound) ? 482 : 481, kFullLevel);
  if (!s.music_unlocked) {
    push_sprite(list, 16, 54, ui(29), 11, 4, ui(30), row_clut(last), kPage, kFullLevel, 0);
    return;
  }
  // Below full level the music rows are blended additively, so they grow out of the background; at
  // full level they switch to opaque sprites.
  const bool fading = s.rows_level < kFullLevel;
  const std::uint16_t page = fading ? kPageSemi : kPage;
  const int semi = fading ? 1 : 0;
  push_sprite(list, 16, 54, ui(31), ui(32), 3, ui(33), row_clut(kRowTrack), page, s.rows_level, semi);
  push_sprite(list, 16, 68, ui(34), 11, ui(35), 112, row_clut(kRowRandom), page, s.rows_level, semi);
  push_sprite(list, 16, 82, ui(36), ui(37), ui(38), ui(39), row_clut(kRowStop), page, s.rows_level, semi);
  sound_test_draw_number(list, 54, s.track, 481, s.rows_level);
  push_sprite(list, 16, 54 + s.rows_slide, ui(29), 11, 4, ui(30), row_clut(last), kPage, kFullLevel, 0);
}

}  // namespace

// Sets up the pictures, palettes and buffers, then loops over input, playing and drawing until the
// leaving fade ends. It switches the display off on return, so the caller has to switch it on
// again.
void sound_test_screen(TitleObject& object) {
  TitleContext& tc = title_context();
  GameContext& game = tc.game != nullptr ? *tc.game : *game_context();
  psyq::SoundDriver& sound = game.sound;

  SoundVisualiserPtr visualiser = sound_visualiser_create();
  title_screen_buffers(false);
  psyq::GpuState& gpu = psyq::gpu_state();
  load_image_entry(gpu, tc.sound_test_data, 0, 768, 0, 481);
  load_image_entry(gpu, tc.sound_test_data, 1, 448, 0, 480);
  load_clut_entry(gpu, tc.sound_test_data, 2, 482);
  // Row 483: row 480 with the mask bit cleared and every channel's top bit flipped, for the cursor cell.
  std::array<std::uint16_t, 256> colours{};
  const psyq::GpuRect row480{0, 480, 256, 1};
  // Reads the palette back from video memory, so it has to come after the uploads above.
  psyq::download_vram_rect(&row480, colours.data());
  // A channel value of 0 becomes 16 and 31 becomes 15. An entry of 0, which the GPU leaves
  // transparent, becomes 0x4210 and is drawn.
  for (auto& c : colours) c = static_cast<std::uint16_t>((c & 0x7FFF) ^ 0x4210);
  upload_clut(gpu, colours.data(), 0, 483);
  tc.sound_test_data = {};
  tc.rank_unlocked = 0;
  // Stays empty when there is no header; then no sound counts as heard and the clearing below is
  // skipped.
  std::span<std::uint8_t> heard;
  if (tc.header != nullptr) {
    heard = std::span<std::uint8_t>(tc.header->data() + kHeardBitsOffset, kHeardAreaSize);
    clear_heard(*tc.header, heard);
  }
  pad_set_ports(3);
  if (tc.memcard != nullptr) memcard_set_summary_merge(*tc.memcard, 1);
  pad_clear_latched(0);

  SoundTestBuffers buffers;
  // The sequence and clip buffers come from the kept buffers because the driver is handed their
  // memory to play from. The music buffer serves only for loading and is freed with this function.
  buffers.sequence = kept_sound_buffer(KeptBuffer::kSoundTestSequence, kSoundTestSequenceBytes);
  buffers.clip = kept_sound_buffer(KeptBuffer::kSoundTestClip, kClipBytes);
  buffers.music.assign(kMusicBytes, 0);
  SoundTestState s;
  std::array<std::uint8_t, kHeardAreaSize> previous{};
  int display_countdown = 2;

  for (;;) {
    // 1.
    psyq::frame_flip();
    draw_list_begin_frame(visualiser->list);
    draw_list_begin_frame(object.draw);
    const std::uint16_t pressed = pad_pressed_latched(0);
    const std::uint16_t held = pad_held_latched(0);
    const std::uint16_t repeat = pad_pressed_repeat(0);
    // Latched buttons are cleared once read, so a press acts in one frame only.
    pad_clear_latched(0);
    (void)pad_pressed_latched(1);
    pad_clear_latched(1);

    // 2. The darkening pass: fading in at the start, out when leaving.
    if (s.fade > 0) {
      // The fade is cut to 255 before it is spread over the three channels, since a larger value
      // would carry into the next one.
      const std::uint32_t grey = static_cast<std::uint32_t>(std::min(s.fade, 255)) * 0x010101u;
      draw_list_emit(object.draw,
                     std::array<std::uint32_t, 3>{gpu_command(kSemiRect, grey), gpu_xy(0, 0), gpu_xy(320, 240)});
      draw_list_push_mode(object.draw, 0, 0, kSubtractPage);
    }
    if (s.exit_requested) {
      s.fade += kScreenFadeStep;
      // Leaves before this frame is drawn. Starting from 0, the last frame shown is darkened by
      // 192 and the display goes off after it.
      if (s.fade > kFadeEnd) break;
    } else {
      s.fade = std::max(s.fade - kScreenFadeStep, 0);
    }

    // 3. Unlocks once the card's saves are merged.
    if (tc.memcard != nullptr && !s.unlocks_taken && memcard_take_summary_status(*tc.memcard) == -1) {
      // The count is taken here because the table was cleared on entry and holds the saves' bits
      // only after the merge.
      sound_test_unlock(s, heard_sound_count(heard), tc.rank_unlocked, sound);
      visualiser->enabled = s.level_unlocked;
    }
    // 4-6.
    if (!s.exit_requested) sound_test_input(s, pressed, held, repeat, heard, sound);
    sound_test_play_step(s, sound, buffers);
    sound_test_random_step(s, sound);

    // 7. Rows and numbers; the music rows fade in once unlocked.
    if (s.music_unlocked) {
      s.rows_level = std::min(s.rows_level + kRowsLevelStep, kFullLevel);
      s.rows_slide = std::min(s.rows_slide + 1, kRowsSlideEnd);
    }
    draw_rows(s, object.draw, heard);

    // 8.
    visualiser->cursor = s.row == kRowSound ? s.sound : -1;
    sound_visualiser_draw(*visualiser, sound, heard);
    // `previous` is copied right after the card's poll, so a difference here was made by something
    // other than the poll, and the table is wiped. Moving the copy before the poll would wipe the
    // merged bits as well.
    if (!heard.empty() && !std::equal(heard.begin(), heard.end(), previous.begin())) {
      clear_heard(*tc.header, heard);
    }
    if (tc.memcard != nullptr) tc.memcard->poll();
    if (!heard.empty()) std::copy(heard.begin(), heard.end(), previous.begin());
    psyq::gpu_sync(0);
    // Paces the loop at two vblanks, so the frame counts of the fades and of the random pause are
    // in units of two: 180 is about six seconds at 60 Hz.
    psyq::wait_vblank(2);
    psyq::frame_apply_envs();
    draw_list_draw(visualiser->list);
    // Drawn after the visualiser, so that the darkening rectangle in this list covers the grid
    // too.
    draw_list_draw(object.draw);
    if (display_countdown > 0 && --display_countdown == 0) psyq::set_display_enabled(1);
  }

  if (tc.memcard != nullptr) memcard_set_summary_merge(*tc.memcard, 0);
  // A bank load may still be under way, and its bytes lie in buffers.music, which is freed on
  // return.
  wait_sound_idle(sound);
  psyq::snd_stop(sound);
  visualiser.reset();
  psyq::set_display_enabled(0);
  psyq::gpu_reset(1);
}

}  // namespace kv::game::title
