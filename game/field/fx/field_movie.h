// The field movie overlay: STR movies played inside the field (started by a service and stepped by the field
// loop, full-screen in 24-bit colour or framed inside the scene), cue-list sequences that take the field over,
// the software compositor that lays the field's textured quads onto a 24-bit movie frame, and the exit to the
// credits program.
#pragma once

#include <cstdint>
#include <span>

#include "psyq/gpu_library.h"

namespace kv::game {
class Movie;
}

namespace kv::game::field {

struct Field;

/// Console tables of the field program image: the movie entry per movie number (u16), the cue-list entry per
/// sequence number (i16) and the entry a preload's second argument below 100 names (i16).
inline constexpr std::uint32_t kMovieEntryTable = 0x800751ECu;
inline constexpr std::uint32_t kSequenceEntryTable = 0x8007522Cu;
inline constexpr std::uint32_t kSmallEntryTable = 0x800750CCu;
/// Movie numbers the movie table holds (it ends where the sequence table begins).
inline constexpr int kMovieTableEntries = 32;
/// Numbers below this are looked up in the small-number table.
inline constexpr int kSmallEntryNumbers = 100;
/// Main ordering-table entry of the framed movie's packets.
inline constexpr int kOtSlotFramedMovie = 2063;
/// Bytes kept free beside a preloaded cue list (restored after a sequence that stays on its map).
inline constexpr std::int32_t kSequenceReserve = 81920;
/// Vblanks charged per composited pixel, and the extra wait per decoded frame of a field movie.
inline constexpr double kCompositeVblanksPerPixel = 0.0008686868686868687;
inline constexpr double kFieldMovieExtraWait = 1.0 / 28.0;

/// The playing field movie (a Movie or a Prologue), or null.
kv::game::Movie* field_movie();
/// The playing movie's frame number (movie_current_frame); 0 without a movie.
int field_movie_frame_number();
/// Sets or clears the skip flag: while set, the next step ends the playing movie.
void set_field_movie_skip(bool skip);
bool field_movie_skip();
/// The archive entry the last preload took as a sequence's second (music) entry, 0 for none.
std::int32_t field_movie_second_entry();
/// The bytes kept free beside a preloaded cue list.
std::int32_t field_movie_reserve();

/// Body of "overlay_801eaa30": reads the movie number and the short flag, starts the movie (framed or
/// full-screen by the field context's framed-movie switch); the accumulator becomes 1, or 0 when a movie
/// already plays (then nothing else changes).
void field_movie_start_overlay();
/// Once per field frame while a movie exists: steps it. False when it has run the frame itself (the loop starts
/// its next frame); true when a framed movie has just ended (the loop finishes its frame).
bool field_movie_end_overlay(Field& field);
/// Adds the framed movie's picture (four packets at entry 2,063) to the current frame.
void field_movie_frame_packets();
/// Body of "overlay_801eac28": reads the sequence number (and a second entry number when bits 16-22 of the op
/// word are 0x16) and preloads the sequence's cue list within the resident budget.
void field_movie_preload(std::uint32_t op_word);
/// The arguments the preload op reads: two when bits 16-22 of its op word hold op code 0x16, else one.
int field_movie_preload_args(std::uint32_t op_word);
/// Body of "overlay_801ea374": reads eight arguments and plays the sequence to its end; true when the field
/// must load the new place, false when the party stays on the current map.
bool field_movie_sequence_overlay();
/// Body of "exit_to_program_teardown": false when the field does not run or the map carries no section-6
/// program; otherwise frees the field and throws ProgramSwitch to the credits program (3107).
bool run_section6_program(Field& field);

/// Composites one textured-quad packet (its command words) onto the 320 x 240 24-bit frame at video-memory
/// (frame_x in 16-bit units, frame_y); the pixels the quad covers (W x H), or 0 when it is not a rectangle or
/// lies off screen.
std::int64_t movie_composite_quad(std::span<const std::uint32_t> words, int frame_x, int frame_y);
/// Composites every textured quad of the render context's current main ordering table onto the movie frame
/// shown next and waits their cost on the movie clock; the pixel total.
std::int64_t movie_composite_ot();
/// Copies the 24-bit rectangle `frame` (x in 16-bit units, w in pixels) to 15-bit pixels at x 0 of row
/// `target_row`.
void movie_frame_to_field(const psyq::GpuRect& frame, int target_row);

/// Deletes a playing movie (the field subsystems are going).
void field_movie_free();
/// No movie, skip flag clear, no second entry, the reserve at its start value (tests, field entry).
void field_movie_reset_for_tests();

}  // namespace kv::game::field
