// The sound test: plays the voice clips the card's saves have heard and, once enough were heard, the music
// tracks, with a grid of cells that shows every sound and follows the sound driver's channel levels.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "game/title/draw_list.h"
#include "psyq/sound_driver.h"

namespace kv::game::title {

struct TitleObject;  // title_program.h

// ---- Sounds and the game header's heard-sound bits ----
inline constexpr int kSoundCount = 1278;
inline constexpr std::size_t kHeardBitsOffset = 416;  // bits 0-1,277, lowest bit first in each 32-bit word
inline constexpr std::size_t kHeardCountBytes = 160;  // the bytes whose bits are counted (416-575)
inline constexpr std::size_t kHeardAreaSize = 256;    // bytes 416-671: cleared and compared as a whole
/// Heard counts above which more unlocks: the Battle Rank screen, the music rows, the level display.
inline constexpr int kRankUnlockAbove = 639;
inline constexpr int kMusicUnlockAbove = 958;
inline constexpr int kLevelUnlockAbove = 1214;

// ---- Title program tables ----
inline constexpr std::uint32_t kClipTableAddress = 0x8004C8DEu;          // u16 entry per sound, 0xFFFF none
inline constexpr std::uint32_t kDigitColumnsAddress = 0x8004E2DCu;       // u16 u of digits 0-9 and the end
inline constexpr std::uint32_t kVisualiserWeightsAddress = 0x8004E2F4u;  // 12 signed 32-bit weights

// ---- Music ----
inline constexpr int kMusicTrackCount = 69;   // tracks 0-68
inline constexpr int kRandomTrackCount = 68;  // the random list holds tracks 0-67
inline constexpr std::int32_t kFirstMusicEntry = 2641;

// ---- Rows ----
inline constexpr int kRowSound = 0;
inline constexpr int kRowTrack = 1;
inline constexpr int kRowRandom = 2;
inline constexpr int kRowStop = 3;

/// The level grid: 32 bands by 40 history rows.
inline constexpr int kVisualiserBands = 32;
inline constexpr int kVisualiserRows = 40;

/// The grid of heard sounds with its level history, and its own draw list.
struct SoundVisualiser {
  std::array<std::array<std::int32_t, kVisualiserBands>, kVisualiserRows> levels{};
  std::array<std::uint8_t, psyq::kSoundVoiceCount> key_state{};
  bool enabled = false;
  int cursor = 0;  // the cell drawn in white
  std::uint16_t tpage = 0x87;
  std::uint16_t clut = 0x7800;
  int u_scale = 255;
  int v_scale = 255;
  std::uint32_t frame = 0;
  DrawList list;
};

/// Releases a visualiser's draw list and frees it.
struct SoundVisualiserFree {
  void operator()(SoundVisualiser* visualiser) const;
};
using SoundVisualiserPtr = std::unique_ptr<SoundVisualiser, SoundVisualiserFree>;

/// A visualiser whose list claimed a 114,688-byte pool and 128 ordering-table entries (a failed claim draws
/// nothing).
SoundVisualiserPtr sound_visualiser_create();

/// Adds the levels of the driver voices keyed on since the last call (when enabled), decays them, moves the
/// history every other call, and draws the cells into the visualiser's list: sound m = band + 32 x row, heard
/// ones (bit m of `heard`, which holds the header's bytes from 416) as shaded quads, the others as outlines.
void sound_visualiser_draw(SoundVisualiser& visualiser, const psyq::SoundDriver& driver,
                           std::span<const std::uint8_t> heard);

/// The number of set bits of the heard area's counted bytes (fewer bytes count as zero).
int heard_sound_count(std::span<const std::uint8_t> heard);
/// Whether sound `index` is marked heard.
bool sound_is_heard(std::span<const std::uint8_t> heard, int index);

/// The screen's state.
struct SoundTestState {
  int row = kRowSound;
  int sound = 0;   // 0-1,278
  int track = 0;   // 0-68
  int fade = 240;  // level of the darkening pass
  bool music_unlocked = false;
  bool level_unlocked = false;
  bool unlocks_taken = false;
  bool exit_requested = false;
  bool random_play = false;
  bool play_music = false;  // what play state 1 starts: music (true) or the sound's clip
  int play_state = 0;       // 0-10
  int idle = 0;
  std::array<std::uint8_t, kRandomTrackCount> random_list{};
  int random_position = 0;
  int rows_level = 0;  // fade-in of the music rows, 0-128
  int rows_slide = 0;  // 0-43
};

/// The last row: 4 (exit) with the music rows, else 1.
int sound_test_last_row(const SoundTestState& state);

/// Once the summary merge is complete: the unlocks for `heard_count` heard sounds, each with its sound effect
/// (19 rank, only when `rank_unlocked` was clear; 20 music; 21 level display). Later calls do nothing.
void sound_test_unlock(SoundTestState& state, int heard_count, std::uint8_t& rank_unlocked, psyq::SoundDriver& driver);

/// One frame of port-0 buttons (pressed, held and repeat masks) while the screen is not leaving.
void sound_test_input(SoundTestState& state, std::uint16_t pressed, std::uint16_t held, std::uint16_t repeat,
                      std::span<const std::uint8_t> heard, psyq::SoundDriver& driver);

/// The buffers the play steps read into; the driver plays from the sequence and clip bytes, so the screen
/// hands it kept buffers (kept_sound_buffer).
struct SoundTestBuffers {
  std::span<std::uint8_t> sequence;  // 37,888 bytes
  std::span<std::uint8_t> clip;      // 71,680 bytes
  std::vector<std::uint8_t> music;   // 430,080 bytes
};

/// One step of the play state machine (clip or music loading and starting).
void sound_test_play_step(SoundTestState& state, psyq::SoundDriver& driver, SoundTestBuffers& buffers);

/// Random play: fades a sequence out once it has looped, and after 180 idle frames starts the next track of the
/// list (reshuffled after its end).
void sound_test_random_step(SoundTestState& state, psyq::SoundDriver& driver);

/// Right-aligned decimal number (units digit at x 104, at most 4 digits) at y into `list`.
void sound_test_draw_number(DrawList& list, int y, int n, int clut_row, int grey);
/// The same drawing with the given digit count, units digit at x.
void draw_number_at(DrawList& list, int x, int y, int n, int digits, int clut_row, int grey);

/// Runs the sound test until the player leaves it by its exit row.
void sound_test_screen(TitleObject& object);

}  // namespace kv::game::title
