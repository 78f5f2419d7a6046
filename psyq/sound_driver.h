// The game's sound driver: sequencer tracks, driver voices, effect channels, bank slots and voice clips.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "psyq/spu_library.h"

namespace kv::psyq {

inline constexpr int kSoundTrackCount = 32;
inline constexpr int kSoundMusicTracks = 24;
inline constexpr int kSoundVoiceCount = 24;
inline constexpr int kEffectChannelCount = 8;
inline constexpr int kBankSlotCount = 12;
inline constexpr std::uint32_t kSoundTableAreaSize = 7608;
inline constexpr std::uint32_t kSoundDumpTableOffset = 5504;  // the table area's place in the dump's offset space
inline constexpr std::uint32_t kSoundDumpMapOffset = 13112;   // the effect maps' place in the dump's offset space
inline constexpr std::uint32_t kStreamBufferBase = 0x70000;   // stream buffer of voice i: base + 256 * i
inline constexpr std::int32_t kStreamSize = 256;

// Track flag bits.
inline constexpr std::uint32_t kTrackFixedVoice = 0x2, kTrackNoTranspose = 0x4, kTrackVoiceVibrato = 0x10,
                               kTrackReverb = 0x20, kTrackInvertRight = 0x40, kTrackInvertLeft = 0x80,
                               kTrackHold = 0x100, kTrackStopAtEnd = 0x800, kTrackNoRetrigger = 0x1000,
                               kTrackRandomFine = 0x4000, kTrackSplitChild = 0x8000, kTrackExternal = 0x20000,
                               kTrackPanByNote = 0x40000;
// Update flag bits.
inline constexpr std::uint8_t kUpdPitch = 0x1, kUpdVolume = 0x2, kUpdInstrument = 0x4, kUpdZone = 0x8, kUpdPan = 0x10,
                              kUpdVoicePan = 0x20;

/// Where a track or script position points: the current song, the resident effect table or the table area.
enum class SoundSource : std::uint8_t { kNone, kSong, kResident, kTables };

struct SoundTrack {
  std::uint32_t flags = 0;
  SoundSource source = SoundSource::kNone;
  std::uint32_t order_list = 0;  // offset of the order list in the song
  std::uint32_t pos = 0;         // current position
  std::int32_t zone_list = -1;   // table-area offset of the zone count byte; -1 none
  std::uint32_t loop_start = 0;
  std::span<const std::uint8_t> external;  // external (streamed) sample
  std::int16_t order_index = 0;
  std::uint8_t active = 0;
  std::uint8_t detune_chance = 0;
  std::int16_t instrument = 0;
  std::uint8_t wait = 0;
  std::uint8_t vibrato_phase = 0;
  std::int8_t transpose = 0;
  std::uint8_t last_note = 0;
  std::int8_t random_detune = 0;
  std::int8_t transpose2 = 0;
  std::int16_t loop_order_index = 0;
  std::uint8_t loop_counter = 255;
  std::uint8_t fixed_voice = 0;
  std::int32_t active_notes = 0;
  std::int32_t notes_started = 0;
  std::uint16_t adsr1 = 0, adsr2 = 0;
  std::int8_t pitch_bend = 0, coarse = 0;
  std::uint8_t vibrato_depth = 0;
  std::uint8_t bend_range = 12;
  std::int8_t fine_tune = 0, fine_offset = 0;
  std::uint8_t pan = 64;
  std::int8_t random_fine = 0;
  std::array<std::uint8_t, 4> volume{127, 127, 127, 127};
  std::uint8_t vv_delay = 0x30, vv_depth = 0x41, vv_speed = 0x04, vv_pan = 64;
  std::int16_t start_value = 0x4030;
  std::uint8_t start_byte = 4;
  std::uint8_t priority = 0;
  std::array<std::uint8_t, 5> split{};
  std::uint8_t update = 0, tick_update = 0;
  std::uint8_t note_mode = 4;
  std::int16_t pitch_scale = 0;
  std::uint8_t default_velocity = 0, default_duration = 0;
  std::int32_t clip_size = 0;
};

struct SoundVoice {
  std::uint32_t flags = 0;
  std::uint8_t flags2 = 0;
  std::int32_t zone = -1;  // table-area offset of the chosen zone
  std::uint32_t external_address = 0;
  std::uint16_t volume_left = 0, volume_right = 0;
  std::uint16_t pitch = 0;
  std::int16_t final_pitch = 0;
  std::int32_t pitch_note = 0;  // the table note the pitch was worked out from (the vibrato's neighbours)
  std::uint8_t note = 0;
  std::int8_t detune = 0;
  std::uint8_t velocity = 0;
  std::int32_t duration = 0;
  std::uint8_t active = 0;
  std::uint8_t track = 0;
  std::uint8_t vv_delay = 0, vv_target = 0, vv_speed = 0, vv_pan = 64, vv_depth = 0, vv_phase = 0;
  std::uint8_t priority = 0;
  std::uint8_t pan_left = 0, pan_right = 0;
  bool queued = false;  // in the free-voice queue
};

struct FadeRecord {
  std::int16_t step = 0;
  std::uint8_t direction = 0;  // 0 idle, 1 up, 255 down
  std::int16_t accumulator = 0;
  std::uint8_t level = 127;
  std::uint8_t target = 0;
};

struct EffectChannel {
  bool busy = false;  // the script position is set
  SoundSource script_source = SoundSource::kNone;
  std::uint32_t script = 0;
  std::uint32_t sound_id = 0;
  std::span<const std::uint8_t> external;
  std::int32_t clip_size = 0;
  std::int16_t wait = 0;
  std::uint8_t priority = 0;
  std::uint8_t group = 0;
  std::int16_t volume_word = 0;
  std::uint8_t pan_byte = 0;
  std::uint8_t effect_track = 0;  // 0 none, else the track number
  std::int16_t pitch_scale = 0;
  std::uint8_t start_pan = 0;
  std::uint8_t start_volume = 127;
  std::uint8_t start_flag = 0;
  std::uint8_t invert_left = 0;
  std::uint8_t kind = 0;
  std::uint8_t clip_slot = 255;
  std::int16_t sequence_index = 0;
  std::int16_t ramp_value = 0, ramp_step = 0, ramp_count = 0;
  std::int16_t fade_step = 0;
  std::uint8_t fade_state = 0;
  std::int16_t fade_accumulator = 0;
  std::uint8_t fade_volume = 127, fade_target = 0;
  std::int16_t mute_countdown = 0;
  std::int16_t fade_delay = 0;
  std::int8_t stream_voice = -1;
};

/// Positions are table-area offsets (-1: none); regions are fixed per slot.
struct BankSlot {
  std::int32_t instr_write = -1, instr_start = -1, instr_end = -1;
  std::uint32_t ram_current = 0, ram_base = 0;
  std::int32_t index_start = -1, index_end = -1;
  std::int32_t script_write = -1, script_start = -1, script_end = -1;
  std::int32_t seq_table_write = -1, seq_table_start = -1, seq_table_end = -1;
  std::int32_t seq_data_write = -1, seq_data_start = -1, seq_data_end = -1;
  bool has_map = false;
};

/// Song state kept across a battle by the save and restore requests.
struct SoundSavedSong {
  std::array<SoundTrack, kSoundMusicTracks> tracks;
  std::span<const std::uint8_t> sequence;
  std::array<std::uint16_t, 2> depth{};
  std::int16_t order_index = 0, loop_a = 0, loop_b = 0;
  std::uint8_t output_mode = 0;
  std::int8_t tempo_adjust = 0;
  bool playing = false;
  std::uint32_t song_id = 0;
};

struct SoundDriver {
  // ---- Requests ----
  std::uint8_t req_restore = 0, req_save = 0, req_output_mode = 0, req_tempo = 0;
  std::uint8_t req_music_fade_in = 0, req_music_fade_out = 0, req_fx_fade_in = 0, req_fx_fade_out = 0;
  std::uint8_t req_stop = 0, req_rekey = 0, req_fade_to = 0, req_fade_back = 0;
  std::uint8_t req_volume = 0;
  std::uint8_t output_mode_value = 0;
  std::int8_t tempo_offset = 0;
  std::uint8_t fade_to_level = 0;
  std::int16_t fade_to_time = 0, music_fade_step = 0, fx_fade_step = 0;

  // ---- Song and state ----
  std::uint32_t event_id = 0;
  std::uint32_t tick_count = 0;
  std::span<const std::uint8_t> sequence;  // the current sequence (the caller keeps the bytes alive)
  std::span<const std::uint8_t> song;
  std::unique_ptr<SoundSavedSong> saved;  // the save request fills it when a caller provided one
  std::uint32_t state_bits = 0;           // bit 0 playing, bit 3 random detune
  std::uint16_t rng_first = 0x9371, rng_second = 0x5713;
  std::uint8_t music_master = 127, fx_master = 127;
  std::uint8_t output_mode = 0;

  // ---- Tempo ----
  std::uint8_t tempo_base = 80;
  std::int32_t tempo_accumulator = 0;
  std::uint32_t counter_target = 0;
  std::int8_t tempo_adjust = 0;
  std::uint8_t tempo = 80;
  std::uint32_t ticks_per_unit = 0;

  std::array<FadeRecord, 3> fades{};  // music, effects, music fade-to

  std::uint8_t clip_alternation = 0;
  std::array<std::uint8_t, 2> clip_lock{};
  std::array<std::uint16_t, 2> reverb_depth{0x3FFF, 0x3FFF};
  std::uint8_t depth_phase_left = 0, depth_phase_right = 0;
  std::int16_t t0_order_index = 0, t0_loop_a = 0, t0_loop_b = 0;

  std::array<SoundTrack, kSoundTrackCount> tracks{};
  std::array<SoundVoice, kSoundVoiceCount> voices{};
  std::int32_t first_voice = 0;

  // ---- Transfers and streams ----
  bool bank_transfer_pending = false, stream_pending = false, clip_mode = false;
  SpuStreamSetup* stream_setup = nullptr;
  std::int32_t bank_wait_frames = 0;
  std::uint8_t retry_flag = 0;
  std::int32_t clip_countdown = 0;
  std::int32_t stream_idle_ticks = 0;
  std::int32_t stream_clear_countdown = 0;
  std::int32_t hold_counter = 0;
  std::uint32_t stream_wait_mask = 0, stream_stop_mask = 0, streamed_mask = 0;
  std::array<std::span<const std::uint8_t>, kSoundVoiceCount> stream_sample{};
  std::array<std::int32_t, kSoundVoiceCount> stream_size{}, stream_pos{};
  std::uint32_t stream_clip_counter = 0;
  SpuReverbSettings reverb;
  SpuCommonSettings common;

  // ---- Effects and banks ----
  std::array<EffectChannel, kEffectChannelCount> channels{};
  std::array<BankSlot, kBankSlotCount> slots{};
  std::vector<std::uint8_t> resident;  // the resident effect table (own copy)
  std::uint32_t resident_index = 0;
  std::array<std::uint8_t, kSoundTableAreaSize> tables{};
  std::array<std::uint8_t, 8> slot_valid{};
  std::array<std::array<std::uint8_t, 20>, 4> effect_maps{};
  std::array<std::uint8_t, 32> group_volume{};
  std::array<std::uint8_t, kSoundVoiceCount> free_queue{};
  std::uint8_t queue_read = 0, queue_write = 0, queue_count = 0;

  // ---- Counters ----
  std::int16_t frame_phase = 0;
  std::int16_t extra_passes = 0;
  std::uint32_t key_on_mask = 0, keyed_off_mask = 0, key_carry_mask = 0;
  std::uint32_t counter_value = 0;
  bool tick_suspended = false;
};

// ---- State and requests ----
/// Initialises the driver, the sound library, reverb, common settings and root counter 2.
void snd_init(SoundDriver& d);
/// Stops everything, closes the streams and re-initialises the sound library.
void snd_shutdown(SoundDriver& d);
/// Starts a sequence from its beginning (the caller keeps the bytes alive while it plays).
void snd_play_sequence(SoundDriver& d, std::span<const std::uint8_t> sequence);
/// Starts a sequence with a music fade-in, or restarts the same song in place with `keep`.
void snd_play_sequence_fade(SoundDriver& d, std::span<const std::uint8_t> sequence, int time, bool keep);
void snd_stop(SoundDriver& d);
/// The caller is about to free `bytes`: music that plays from them stops, and the driver (its saved song too)
/// keeps no view into them.
void snd_forget_sequence(SoundDriver& d, std::span<const std::uint8_t> bytes);
/// The same for a saved song held apart from the driver: one that plays from `bytes` is kept as no song.
void snd_forget_saved_sequence(SoundSavedSong& saved, std::span<const std::uint8_t> bytes);
void snd_fade_out(SoundDriver& d, int time);
void snd_fade_in(SoundDriver& d, int time);
void snd_fade_music_to(SoundDriver& d, int level, int time);
void snd_fade_music_in(SoundDriver& d, int time);
void snd_set_tempo(SoundDriver& d, int offset);
void snd_set_output_mode(SoundDriver& d, int mode);
void snd_set_request(SoundDriver& d, int music_volume, int effects_volume);
void snd_clear_requests(SoundDriver& d);
void snd_stop_tracks(SoundDriver& d, std::uint32_t mask);
void snd_set_tracks_value(SoundDriver& d, int pan, std::uint32_t mask);
bool snd_is_playing(const SoundDriver& d);
int snd_status_byte(const SoundDriver& d);
bool snd_is_busy(const SoundDriver& d);
void snd_noop_option(SoundDriver& d);
std::array<SoundTrack, kSoundTrackCount>& snd_track_table(SoundDriver& d);
std::array<SoundVoice, kSoundVoiceCount>& snd_voice_table(SoundDriver& d);
std::uint32_t* snd_event_id_field(SoundDriver& d);
/// Applies tempo base, adjust and offset to the counter target.
void snd_apply_tempo(SoundDriver& d);
/// How many counter ticks make one music step at an effective tempo: 1 from 80 up, else the smallest power of two
/// (at least 2) that brings the tempo to 80 or more; 4 for tempo 0.
int snd_music_divider(int tempo);
/// One driver tick (with its extra passes).
void snd_tick(SoundDriver& d);
/// Root counter 2's handler: ticks the global driver unless its tick is suspended.
void snd_tick_handler();
void snd_tick_if_enabled(SoundDriver& d);
std::uint32_t snd_counter_ticks(SoundDriver& d);
void snd_counter_accumulate(SoundDriver& d, std::uint32_t n);

// ---- Effects, banks and clips ----
int snd_play_sfx(SoundDriver& d, std::uint32_t id, int pan, int volume);
void snd_release_channel(SoundDriver& d, int channel);
void snd_start_channel(SoundDriver& d, int channel, int volume, int pan, int pitch_scale, int invert);
void snd_fade_out_effects(SoundDriver& d, int time);
std::uint32_t snd_channel_sound(const SoundDriver& d, int channel);
/// The heard number of the channel's sound (the low half of the first word of its effect entry, or of a
/// clip's header word); 0 when the channel is idle or the sound is not recorded.
std::uint16_t snd_channel_heard(const SoundDriver& d, int channel);
void snd_channel_fade(SoundDriver& d, int channel, int time, int delay);
void snd_channel_pitch_up(SoundDriver& d, int channel, int time);
void snd_channel_pitch_down(SoundDriver& d, int channel, int time);
void snd_channel_set_value(SoundDriver& d, int channel, int frames);
/// Copies the resident effect table into the driver.
void snd_install_sequences(SoundDriver& d, std::span<const std::uint8_t> blob);
/// Loads an instrument bank into bank slot 6, 7 or slot 7's second area, sending its samples to sound RAM.
void snd_load_bank(SoundDriver& d, std::span<const std::uint8_t> file, bool notify);
void snd_reset_bank(SoundDriver& d, int slot);
std::int32_t snd_bank_space(const SoundDriver& d, int slot);
void snd_copy_bank_index(SoundDriver& d, int slot, int to, int from);
std::uint8_t snd_bank_flag(const SoundDriver& d, int slot);
void snd_set_bank_flag(SoundDriver& d, int slot, std::uint8_t value);
void snd_load_effect_bank(SoundDriver& d, std::span<const std::uint8_t> file, bool notify, int slot, int first);
void snd_load_effect_row(SoundDriver& d, std::span<const std::uint8_t> file, bool notify, int slot, int first);
/// Plays a voice clip; returns the channel 1..8, 0 without a channel, -1 while busy.
int snd_play_clip(SoundDriver& d, std::span<const std::uint8_t> clip, int mode, std::uint32_t* handle);
/// Writes the bank-slot dump file; false when it cannot be written.
bool snd_dump_bank(const SoundDriver& d, const std::string& path);
bool snd_transfer_flag(const SoundDriver& d);
/// The boot executable's pitch-table entry for a note (0 with a one-time report when missing).
std::uint16_t snd_pitch_entry(int note);
/// Logs "[port] message" the first time `key` is seen.
void snd_report_once(const std::string& key, const std::string& message);

}  // namespace kv::psyq
