// The prologue player: a movie that plays a timed cue list of movies, music, voice clips, rumble and fades.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "game/title/movie.h"

namespace kv::psyq {
struct SoundDriver;
}

namespace kv::game {

/// Cue types of a cue list (each cue: u32 time, u32 type, then its arguments).
inline constexpr std::uint32_t kCueEnd = 0;     // 8 bytes
inline constexpr std::uint32_t kCueMovie = 1;   // 12 bytes: u32 archive entry
inline constexpr std::uint32_t kCueMusic = 2;   // 8 bytes
inline constexpr std::uint32_t kCueClip = 3;    // 24 bytes: u32 clip offset, u32 pan, u32 volume, u32 side
inline constexpr std::uint32_t kCueRumble = 4;  // 16 bytes: u32 small motor, u32 large motor
inline constexpr std::uint32_t kCueFade = 5;    // 12 bytes: s16 fade time in a 32-bit field

/// Results of Prologue::run and Prologue::play_to_end.
inline constexpr int kPrologueRunning = 0;
inline constexpr int kPrologueEnded = 1;
inline constexpr int kPrologueSkipped = 2;

/// The prologue music's sequence buffer.
inline constexpr std::size_t kPrologueMusicBytes = 32768;

/// A movie that plays a cue list. Use: init, load_music (optional), set_cues, then play_to_end (or run and flip).
class Prologue : public Movie {
 public:
  Prologue() = default;
  /// Turns the display and the rumble off, fades and releases the effect channels and stops the music unless
  /// it is kept.
  ~Prologue() override;

  /// Sets the movie up for the whole screen (320 x 240, 24-bit, interlaced) and resets the cue player; the
  /// display is switched off. Returns the prologue.
  Prologue& init();
  /// Loads the prologue music from a music entry (bank offset, then the SLZ sequence from byte 4) and empties
  /// the caller's vector.
  void load_music(std::vector<std::uint8_t>& entry);
  /// Makes a copy of `cues` the cue list; clip offsets count from its start. A list a clip was started from is
  /// kept aside while the driver streams from it.
  void set_cues(std::span<const std::uint8_t> cues);
  /// Cue times count from zero again, without a movie.
  void reset_clock();
  /// Runs the due cues: kPrologueRunning while the list runs, kPrologueEnded at its end (an end cue or the end
  /// of the cue data), kPrologueSkipped on Start or Circle (without L1) when skippable.
  int run(bool skippable);
  /// Runs the list (skippable), flipping while a movie plays, until it ends or is skipped; returns that result.
  int play_to_end();

  /// The frame counter: vblanks measured since the last call, at most four a call.
  struct FrameCounter {
    std::int32_t count = 0;
    std::uint64_t vblank = 0;
  };

  std::vector<std::uint8_t> cues;   // the cue list's data; the cue base is its start
  std::vector<std::uint8_t> music;  // the music sequence
  std::uint8_t effects_faded = 0;   // a fade cue has run
  std::uint8_t movie_active = 0;    // a movie cue has run: cue times count movie frames
  std::uint8_t keep_music = 0;      // the destructor leaves the music playing
  std::int32_t elapsed = 0;         // frames counted since the start or reset_clock
  std::int32_t delta = 0;           // frames measured at the last call that had nothing due
  std::size_t cue_pos = 0;          // offset of the next cue in `cues`
  FrameCounter frame_counter;
  psyq::SoundDriver* sound = nullptr;

 private:
  /// Runs the cue at cue_pos; false when it ends the list (an end cue or a cue cut short by the data's end).
  bool run_cue();

  bool music_started_ = false;  // the driver plays (or played) `music`
  bool clip_played_ = false;    // the driver may stream a clip out of `cues`
};

/// Frees the sound bytes kept from destroyed prologues (tests).
void prologue_reset_for_tests();

}  // namespace kv::game
