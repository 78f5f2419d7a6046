// Helpers shared by the sound driver's sequencer and its effect, bank and clip code.
#pragma once

#include <cstdint>

#include "psyq/sound_driver.h"

namespace kv::psyq {

/// The bytes of one zone (key range) of an instrument's zone list in the tables.
inline constexpr std::uint32_t kZoneSize = 20;
/// A fade's full span: a fade over n frames steps its level by kFadeFull / n a frame.
inline constexpr std::int32_t kFadeFull = 30720;

/// The driver that library callbacks and root counter 2 reach (set by snd_init).
SoundDriver*& snd_global();

/// Prints a formatted line to the sound trace file when it is open.
void snd_trace_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ---- Byte access by position (out-of-range reads give 0) ----
std::uint8_t snd_u8(const SoundDriver& d, SoundSource src, std::uint32_t pos);
std::uint16_t snd_u16(const SoundDriver& d, SoundSource src, std::uint32_t pos);
std::uint32_t snd_u32(const SoundDriver& d, SoundSource src, std::uint32_t pos);
/// True when `length` bytes at `pos` lie inside the source.
bool snd_fits(const SoundDriver& d, SoundSource src, std::uint32_t pos, std::uint32_t length);

// ---- Voices and tracks ----
void snd_queue_push(SoundDriver& d, int voice);
int snd_queue_pop(SoundDriver& d);
/// Marks a voice inactive, keys it off at the pass's key-off and returns it to the free-voice queue.
void snd_release_voice(SoundDriver& d, int voice);
/// Releases every voice of a track; returns their mask.
std::uint32_t snd_release_track_voices(SoundDriver& d, int track);
/// Stops a track and releases its voices.
void snd_stop_track(SoundDriver& d, int track);
/// Clears a track to the start values that songs and effects share.
void snd_clear_track(SoundTrack& t);

// ---- Effect, bank and clip work called from the tick ----
void snd_setup_bank_slots(SoundDriver& d);
void snd_effect_frame(SoundDriver& d);
void snd_stream_housekeeping(SoundDriver& d);
void snd_install_stream_callbacks(SoundDriver& d);
/// Looks an instrument id up in the bank slots; returns the table-area offset of its entry or -1.
std::int32_t snd_find_instrument(SoundDriver& d, std::uint16_t id);

}  // namespace kv::psyq
