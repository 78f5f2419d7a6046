// The credits program: its music, the cue list of its program image, the movie frames with the cards drawn over
// them (or the cards on black), the vblank handler that uploads and flips the frames, and the return to the field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "game/title/credits_cards.h"

namespace kv::game {
struct GameContext;
class Movie;
}  // namespace kv::game

namespace kv::game::credits {

/// The credits program's number (its program image is archive file 3107).
inline constexpr std::int32_t kCreditsProgram = 3107;
/// Console address of the cue list: pairs of i16 words (cue, argument).
inline constexpr std::uint32_t kCueListAddress = 0x80044290u;
inline constexpr std::uint32_t kCueBytes = 4;

/// Cue values.
inline constexpr std::int16_t kCueEnd = 0;
inline constexpr std::int16_t kCueMovie = 1;
inline constexpr std::int16_t kCueWait = 2;
inline constexpr std::int16_t kCueFadeMusic = 3;

/// Archive entries the credits read.
inline constexpr std::int32_t kDiscProbeEntry = 4594;  // present on the disc that carries the credits
inline constexpr std::int32_t kMusicEntry = 2435;      // the sequence, SLZ-packed; 2436, 2437 follow it
inline constexpr std::int32_t kBankEntryA = 2436;
inline constexpr std::int32_t kBankEntryB = 2437;
inline constexpr std::int32_t kLateBankEntry = 2438;    // loaded once the music passes section 81
inline constexpr std::int32_t kCardImagesEntry = 4503;  // SLZ-packed card images
inline constexpr std::int32_t kFieldBankEntry = 8;      // the field's sound bank, loaded before the return

/// The music section after which the bank of kLateBankEntry is loaded.
inline constexpr std::int32_t kLateBankSection = 81;
/// The sequence buffer's size.
inline constexpr std::size_t kSequenceBytes = 49152;

/// Movie phases of the run.
inline constexpr std::int32_t kMovieNone = 0;
inline constexpr std::int32_t kMovieOpened = 1;
inline constexpr std::int32_t kMovieFlowing = 2;

/// "No buffer yet" of the shown and ready video-memory buffers.
inline constexpr std::uint8_t kNoBuffer = 0xFF;

/// The credits run's one record, zero-filled at the start of every run; the ticker and the loop share it.
struct CreditsState {
  Movie* movie = nullptr;                 // owned by the run
  std::int32_t cue_wait = 0;              // vblanks before the next cue is read
  std::int32_t display_on_countdown = 0;  // 2 at the start: the display goes on at the first flip
  std::int32_t movie_phase = kMovieNone;
  std::uint8_t shown = kNoBuffer;   // video-memory buffer on display
  std::uint8_t ready = kNoBuffer;   // video-memory buffer whose upload has been drawn
  std::int32_t card_timer = 0;      // card hold and gap (credits_compose)
  std::int32_t compose_buffer = 0;  // frame buffer the next credits_compose draws into
  std::int32_t upload_buffer = -1;  // frame buffer the ticker uploads next
  std::uint32_t draw_index = 0;     // video-memory buffer the next upload fills
  std::int32_t upload_pending = 0;
  std::uint8_t active = 0;
  double drawsync_time = -1.0;  // when the last upload counts as drawn; -1: none pending
  CardPalette palette;
  std::span<const std::uint8_t> card_table;  // program image from the card table to its end
};

/// The one credits state.
CreditsState& credits_state();
/// Puts the credits state back to its start (tests, and the start of every run).
void credits_state_reset();

/// SLZ block 0 of the data; empty when there is none or it is damaged.
[[nodiscard]] std::vector<std::uint8_t> slz_first_block(std::span<const std::uint8_t> data);

/// A wait or fade argument of the cue list in 60 Hz vblanks: on a 50-vblank release R x 6 / 5.
[[nodiscard]] std::int32_t cue_vblanks(std::int32_t argument, std::int32_t vblank_rate);

/// Runs the credits: music, cue list, movie and cards; then loads the field's sound bank and throws
/// ProgramSwitch with 3100. Unknown cue values are skipped with a one-time report. KV_CREDITS_CUES (any value)
/// prints every cue read.
[[noreturn]] void run_credits(GameContext* context);

}  // namespace kv::game::credits
