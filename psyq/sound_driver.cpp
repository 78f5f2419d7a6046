// The game's sound driver: initialisation, requests, tempo, the tick, the sequencer and the voice parameters.
//
// Index:
//   ---- Shared helpers ----      byte access, trace, free-voice queue, voice and track release
//   ---- Initialisation ----      snd_init, snd_shutdown
//   ---- Songs and requests ----  snd_play_sequence and the request setters
//   ---- Tempo ----               snd_apply_tempo, counter conversions
//   ---- Sequencer ----           commands, notes, voice allocation
//   ---- Voice parameters ----    zones, pitch, vibrato, pan, volume
//   ---- Tick ----                snd_tick and its steps
#include "psyq/sound_driver.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "psyq/kernel_events.h"
#include "psyq/sound_driver_internal.h"
#include "psyq/spu_boot_data.h"
#include "runtime/base/file_write.h"
#include "runtime/base/log.h"
#include "runtime/base/text_convert.h"

namespace kv::psyq {

namespace {

// A pattern whose loop body never waits would otherwise spin inside run_commands forever. The
// count restarts at every call, so only commands that run back to back in one step add up to it.
constexpr int kMaxCommandsPerStep = 4096;  // bound on zero-wait commands a track runs in one step
// Caps two things: how far snd_counter_accumulate may raise extra_passes, and how many passes one
// snd_tick runs in total.
constexpr int kMaxExtraPasses = 64;        // bound on the extra passes of one tick
constexpr std::uint32_t kSongHeaderSize = 22;
constexpr std::uint32_t kTrackEntrySize = 6;
constexpr int kTempoFull = 80;  // the tempo at which every counter tick is a music step
constexpr const char* kTablesMissing =
    "sound: the boot executable's tables are unavailable (no disc?); music will be silent";

std::FILE*& trace_file() {
  static std::FILE* file = nullptr;
  return file;
}

// An unlisted source gives an empty span, so the readers below return 0 for it and snd_fits
// refuses any non-zero length.
std::span<const std::uint8_t> source_bytes(const SoundDriver& d, SoundSource src) {
  switch (src) {
    case SoundSource::kSong:
      return d.song;
    case SoundSource::kResident:
      return d.resident;
    case SoundSource::kTables:
      return d.tables;
    default:
      return {};
  }
}

bool playing(const SoundDriver& d) { return (d.state_bits & 1) != 0; }

// Turns a fade time into the amount fade_step adds per effect frame, in 1/256ths of a volume
// level. A time of 0 or less takes the full range in one step, which also avoids the division by
// zero.
int fade_step_for(int time) { return time > 0 ? kFadeFull / time : kFadeFull; }

}  // namespace

// ---- Shared helpers ----

SoundDriver*& snd_global() {
  static SoundDriver* driver = nullptr;
  return driver;
}

// Does nothing until open_trace_once has opened a file, so callers need no check of their own. The
// flush per call keeps the trace complete up to the last event if the program dies.
void snd_trace_printf(const char* format, ...) {
  std::FILE* f = trace_file();
  if (f == nullptr) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(f, format, args);
  va_end(args);
  std::fflush(f);
}

// Compares the length with what is left after pos instead of adding the two, so a huge offset from
// song data cannot wrap round. With 100 bytes, pos 98 and length 4, the test is 4 <= 2 and fails.
bool snd_fits(const SoundDriver& d, SoundSource src, std::uint32_t pos, std::uint32_t length) {
  const auto bytes = source_bytes(d, src);
  return pos <= bytes.size() && length <= bytes.size() - pos;
}

// Out-of-range reads give 0 instead of failing. As 0 can also be real data, callers that must tell
// the two apart ask snd_fits as well.
std::uint8_t snd_u8(const SoundDriver& d, SoundSource src, std::uint32_t pos) {
  const auto bytes = source_bytes(d, src);
  return pos < bytes.size() ? bytes[pos] : 0;
}

std::uint16_t snd_u16(const SoundDriver& d, SoundSource src, std::uint32_t pos) {
  return static_cast<std::uint16_t>(snd_u8(d, src, pos) | (snd_u8(d, src, pos + 1) << 8));
}

std::uint32_t snd_u32(const SoundDriver& d, SoundSource src, std::uint32_t pos) {
  return snd_u16(d, src, pos) | (static_cast<std::uint32_t>(snd_u16(d, src, pos + 2)) << 16);
}

void snd_report_once(const std::string& key, const std::string& message) { runtime::warn_once(key, message); }

// Reads one little-endian 16-bit pitch from the boot executable's table. A note outside the range,
// or a missing table, gives pitch 0; the missing table is reported under one key, shared with
// sine_entry.
std::uint16_t snd_pitch_entry(int note) {
  if (note < 0 || note > 0x7FFF) return 0;
  const std::uint8_t* p = boot_data_ptr(kBootPitchTable + 2 * static_cast<std::uint32_t>(note), 2);
  if (p == nullptr) {
    snd_report_once("sound-tables", kTablesMissing);
    return 0;
  }
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// The free voices form a ring. queue_read equals queue_write both when it is empty and when it is
// full, so queue_count is what tells the two states apart.
void snd_queue_push(SoundDriver& d, int voice) {
  if (voice < 0 || voice >= kSoundVoiceCount) return;
  SoundVoice& v = d.voices[voice];
  // A voice is queued once: a second release of the same voice must not make it allocatable twice.
  if (v.queued || d.queue_count >= kSoundVoiceCount) return;
  v.queued = true;
  d.free_queue[d.queue_write] = static_cast<std::uint8_t>(voice);
  d.queue_write = static_cast<std::uint8_t>((d.queue_write + 1) % kSoundVoiceCount);
  ++d.queue_count;
}

// Takes the voice that has been free the longest, which gives a released note the most time to die
// away before its voice is reused. Clearing queued is what lets the voice be pushed again later.
int snd_queue_pop(SoundDriver& d) {
  if (d.queue_count == 0) return -1;
  const int voice = d.free_queue[d.queue_read];
  d.queue_read = static_cast<std::uint8_t>((d.queue_read + 1) % kSoundVoiceCount);
  --d.queue_count;
  d.voices[voice].queued = false;
  return voice;
}

namespace {
int queue_peek(const SoundDriver& d) { return d.queue_count == 0 ? -1 : d.free_queue[d.queue_read]; }
}  // namespace

// Only records the key-off in keyed_off_mask; tick_pass sends it to the SPU later in the same
// pass. An inactive voice is skipped, so releasing twice neither lowers the track's note count
// twice nor queues the voice again.
void snd_release_voice(SoundDriver& d, int voice) {
  SoundVoice& v = d.voices[voice];
  if (!v.active) return;
  v.active = 0;
  d.keyed_off_mask |= 1u << voice;
  SoundTrack& t = d.tracks[v.track % kSoundTrackCount];
  // The count may already be 0, because snd_clear_track and restore_song reset it and notes
  // started in the present step are added only at the end of run_track.
  if (t.active_notes > 0) --t.active_notes;
  snd_queue_push(d, voice);
}

// Returns the released voices as a mask for callers that run between ticks. tick_pass clears
// keyed_off_mask when it starts, so such a caller must hand the mask to spu_set_key itself or the
// notes keep sounding.
std::uint32_t snd_release_track_voices(SoundDriver& d, int track) {
  std::uint32_t mask = 0;
  for (int i = 0; i < kSoundVoiceCount; ++i) {
    if (d.voices[i].active && d.voices[i].track == track) {
      snd_release_voice(d, i);
      mask |= 1u << i;
    }
  }
  return mask;
}

void snd_stop_track(SoundDriver& d, int track) {
  d.tracks[track].active = 0;
  snd_release_track_voices(d, track);
}

// Note mode 4 means that every note carries its own duration and velocity. Pan 64 is the centre,
// and a bend range of 12 makes a pitch bend of 64 exactly twelve notes, since voice_pitch counts
// bends in 64ths of a note.
void snd_clear_track(SoundTrack& t) {
  t = SoundTrack{};
  t.note_mode = 4;
  t.bend_range = 12;
  t.volume = {127, 127, 127, 127};
  t.vv_delay = 0x30;
  t.vv_depth = 0x41;
  t.vv_speed = 0x04;
  t.vv_pan = 64;
  t.pan = 64;
}

namespace {

// Stops tracks 0-23 and releases their voices; returns the released voices.
std::uint32_t stop_music(SoundDriver& d) {
  std::uint32_t mask = 0;
  for (int t = 0; t < kSoundMusicTracks; ++t) {
    d.tracks[t].active = 0;
    mask |= snd_release_track_voices(d, t);
  }
  d.state_bits &= ~1u;
  return mask;
}

bool is_effect_voice(const SoundVoice& v) { return (v.flags & kTrackStopAtEnd) != 0 || v.track >= kSoundMusicTracks; }

// The phase flags negate the depth of one side, so the reverb on that side is mixed in with
// opposite sign.
void apply_depth(SoundDriver& d) {
  SpuReverbSettings s;
  s.attr_mask = 0x6;
  s.depth_left = static_cast<std::int16_t>(d.depth_phase_left ? -d.reverb_depth[0] : d.reverb_depth[0]);
  s.depth_right = static_cast<std::int16_t>(d.depth_phase_right ? -d.reverb_depth[1] : d.reverb_depth[1]);
  spu_set_reverb_depth(s);
}

void set_reverb_mode(SoundDriver& d, std::uint32_t mode, std::int32_t delay, std::int32_t feedback) {
  d.reverb.mode = mode;
  d.reverb.delay = delay;
  d.reverb.feedback = feedback;
  // Setting a mode clears the reverb work area, which would cut off the tail that is sounding, so
  // a song in the mode already set leaves the SPU alone.
  if (spu_library().reverb_mode == mode) return;
  // Reverb is switched off and the voices are taken out of it before its work area is cleared. It
  // comes back on only when the library accepted the mode, and tick_pass then routes the voices
  // again.
  spu_set_reverb(0);
  spu_set_reverb_voices(8, 0);
  spu_clear_reverb_work_area(mode);
  SpuReverbSettings s;
  s.attr_mask = 0x19;
  s.mode = mode;
  s.delay = delay;
  s.feedback = feedback;
  if (spu_set_reverb_mode_params(s) == 0) spu_set_reverb(1);
}

void all_updates(SoundDriver& d, int from, int to, std::uint8_t bits) {
  for (int t = from; t < to; ++t) d.tracks[t].update |= bits;
}

// Asks for a new key-on of music voices that still have more than 5 steps to play. Voices without
// a zone, those of no-retrigger tracks, and those whose sustain rate (adsr2 bits 6-12) is 67 or
// less are left as they are. The key-on goes out at the end of the pass.
void rekey(SoundDriver& d) {
  for (int i = std::max(0, d.first_voice); i < kSoundVoiceCount; ++i) {
    const SoundVoice& v = d.voices[i];
    if (!v.active || is_effect_voice(v) || (v.flags & kTrackNoRetrigger) || v.duration <= 5) continue;
    if (v.zone < 0 ||
        static_cast<std::int32_t>(snd_u32(d, SoundSource::kTables, static_cast<std::uint32_t>(v.zone))) == -8)
      continue;
    const SoundTrack& t = d.tracks[v.track % kSoundTrackCount];
    if (((t.adsr2 >> 6) & 0x7F) <= 67) continue;
    d.key_on_mask |= 1u << i;
  }
}

// The environment is read on the first call only, so later calls to snd_init keep the trace file
// and its hooks. The hooks look the driver up on each event and print tick -1 when there is none.
void open_trace_once() {
  static bool checked = false;
  if (checked) return;
  checked = true;
  const auto path = runtime::getenv_utf8("KV_SOUND_TRACE");
  if (!path || path->empty()) return;
  trace_file() = runtime::open_file(runtime::utf8_to_path(*path), "w");
  if (trace_file() == nullptr) return;
  SpuTraceHooks& hooks = spu_library().trace;
  auto tick = [] { return snd_global() ? static_cast<int>(snd_global()->tick_count) : -1; };
  hooks.stream = [tick](const char* name, std::uint32_t mask, int code) {
    snd_trace_printf("tick %d st %s %x %x\n", tick(), name, mask, static_cast<unsigned>(code));
  };
  hooks.voice = [tick](const SpuVoiceSettings& s) {
    snd_trace_printf("tick %d attr %06x mask=%x vol=%d,%d pitch=%04x addr=%05x adsr=%04x,%04x\n", tick(), s.voice_mask,
                     s.attr_mask, s.volume_left, s.volume_right, s.pitch, s.start_address, s.adsr1, s.adsr2);
  };
  hooks.key = [tick](long on, std::uint32_t mask) {
    if (mask != 0) snd_trace_printf("tick %d key %ld %06x\n", tick(), on, mask);
  };
}

// The SPU callback takes no argument, so the driver is reached through the global pointer, which
// snd_shutdown may have cleared.
void bank_transfer_done() {
  if (snd_global()) snd_global()->bank_transfer_pending = false;
}

}  // namespace

// ---- Initialisation ----

void snd_init(SoundDriver& d) {
  open_trace_once();
  snd_global() = &d;
  mask_interrupts_noop();

  static std::array<SpuReservedEntry, 4> reserved{};
  spu_init_reserved_table(4, reserved.data());
  spu_library_init();
  SpuStreamSetup& setup = spu_stream_init();
  setup.size = kStreamSize;
  // Gives voice i its own stream buffer at the base plus i times kStreamSize. start_note works out
  // the same address for external notes, so the two must change together.
  for (int i = 0; i < kSoundVoiceCount; ++i)
    setup.voices[i].buffer_address = kStreamBufferBase + static_cast<std::uint32_t>(kStreamSize) * i;
  snd_install_stream_callbacks(d);
  spu_set_mute(1);
  spu_set_transfer_mode(0);

  // The resident data has to outlive the reset of the whole structure below, so it is moved out
  // first and put back afterwards. Fields set before the reset would be lost.
  std::vector<std::uint8_t> resident = std::move(d.resident);
  const std::uint32_t resident_index = d.resident_index;
  d = SoundDriver{};
  d.resident = std::move(resident);
  d.resident_index = resident_index;
  d.stream_setup = &setup;
  d.tempo_base = 80;
  d.tempo = 80;
  d.music_master = d.fx_master = 127;
  for (auto& f : d.fades) f.level = 127;
  d.reverb_depth = {0x3FFF, 0x3FFF};
  d.rng_first = 0x9371;
  d.rng_second = 0x5713;
  snd_setup_bank_slots(d);
  // Queued in ascending order, so the first notes take voices 0, 1, 2 and so on. This has to
  // follow the reset, which empties the queue and clears the queued flags.
  for (int i = 0; i < kSoundVoiceCount; ++i) snd_queue_push(d, i);
  d.group_volume.fill(96);
  for (int t = 0; t < kSoundTrackCount; ++t) {
    d.tracks[t].volume[2] = 127;
    // start_song clears only the music tracks, so the effect tracks keep this flag when songs
    // change. With it, end_of_pattern stops a track after one pattern instead of looking for an
    // order list.
    if (t >= kSoundMusicTracks) d.tracks[t].flags = kTrackStopAtEnd;
  }

  spu_set_pitch_mod_voices(8, 0);
  spu_set_noise_voices(8, 0);
  spu_set_noise_clock(0);

  set_reverb_mode(d, 5, 0, 0);
  apply_depth(d);

  SpuCommonSettings& c = d.common;
  c = SpuCommonSettings{};
  c.main_left = c.main_right = 0x3FFF;
  c.cd.left = c.cd.right = c.ext.left = c.ext.right = 0x7FFF;
  c.cd.mix = c.ext.mix = 1;
  spu_set_common_settings(c);

  counter2_clear(kRootCounter2Class);
  // The handler is added and armed, and snd_apply_tempo sets the counter's target, before the
  // counter is started. At the starting tempo of 80 that target is 125000000 / (80 * 24) = 65104.
  d.event_id = counter2_add_handler(kRootCounter2Class, 2, 0x1000, snd_tick_handler);
  event_slot_arm(d.event_id);
  snd_apply_tempo(d);
  counter2_start(kRootCounter2Class);

  spu_set_mute(0);
  spu_set_transfer_callback(bank_transfer_done);
  unmask_interrupts_noop();
}

// Sources of sound go first, then the counter and its event, so no tick runs while the SPU library
// is being closed. The global pointer is cleared only if it still points to this driver, so
// another driver set up since then stays reachable.
void snd_shutdown(SoundDriver& d) {
  for (int c = 1; c <= kEffectChannelCount; ++c) snd_release_channel(d, c);
  d.state_bits = 0;
  for (int t = 0; t < kSoundTrackCount; ++t) snd_stop_track(d, t);
  spu_set_key(0, 0xFFFFFF);
  counter2_stop(kRootCounter2Class);
  event_slot_disarm(d.event_id);
  event_slot_remove(d.event_id);
  spu_set_mute(1);
  spu_set_reverb(0);
  spu_set_reverb_voices(8, 0);
  spu_set_transfer_callback(nullptr);
  spu_stream_quit();
  spu_library_init();
  if (snd_global() == &d) snd_global() = nullptr;
}

// ---- Songs and requests ----

namespace {

// With restart, tracks keep their positions and only reverb, fades and tempo are set again, with
// the updates forcing voices to be worked out anew. Without it, pending requests are dropped and
// all music tracks are rebuilt from the song's table.
void start_song(SoundDriver& d, bool restart) {
  const auto& seq = d.song;
  if (seq.size() >= kSongHeaderSize) set_reverb_mode(d, seq[19], seq[20], seq[21]);
  if (restart) {
    apply_depth(d);
    for (auto& f : d.fades) f.level = 127;
    snd_apply_tempo(d);
    all_updates(d, 0, kSoundMusicTracks, 0x3F);
    return;
  }
  d.tempo_adjust = 0;
  d.state_bits = 0;
  d.t0_order_index = d.t0_loop_a = d.t0_loop_b = 0;
  d.tempo_base = seq.size() >= kSongHeaderSize ? seq[15] : 80;
  for (auto& f : d.fades) f.level = 127;
  d.req_restore = d.req_save = d.req_output_mode = d.req_tempo = 0;
  d.req_music_fade_in = d.req_music_fade_out = d.req_fx_fade_in = d.req_fx_fade_out = 0;
  d.req_stop = d.req_rekey = d.req_fade_to = d.req_fade_back = d.req_volume = 0;
  snd_apply_tempo(d);
  // Header bytes 8-9 hold the offset of the track table, which has one 6-byte entry per music
  // track: flags, priority, transpose, start delay and a 16-bit order-list offset.
  const std::uint32_t table = snd_u16(d, SoundSource::kSong, 8);
  // The loop below indexes seq directly, which relies on this check of the whole table. If it
  // fails, the tracks are still cleared, so the song counts as playing but stays silent.
  const bool header_ok =
      seq.size() >= kSongHeaderSize && snd_fits(d, SoundSource::kSong, table, kTrackEntrySize * kSoundMusicTracks);
  for (int i = 0; i < kSoundMusicTracks; ++i) {
    SoundTrack& t = d.tracks[i];
    snd_clear_track(t);
    if (!header_ok) continue;
    const std::uint32_t e = table + kTrackEntrySize * i;
    const std::uint8_t fb = seq[e];
    if (fb & 0x80) t.flags |= kTrackNoTranspose;
    if (fb & 0x40) t.flags |= kTrackNoRetrigger;
    if (fb & 0x02) t.flags |= kTrackPanByNote;
    if (fb & 0x01) t.flags |= kTrackFixedVoice;
    t.priority = seq[e + 1];
    t.transpose = static_cast<std::int8_t>(seq[e + 2]);
    // run_track counts the wait down before it runs commands. A stored 5 becomes 4 and the first
    // command runs on the fourth music step; a stored 0 wraps to 255.
    t.wait = static_cast<std::uint8_t>(seq[e + 3] - 1);
    t.order_list = snd_u16(d, SoundSource::kSong, e + 4);
    t.source = SoundSource::kSong;
    const std::uint16_t first = snd_u16(d, SoundSource::kSong, t.order_list);
    // An order list outside the song reads as offset 0, which looks like a valid pattern, so the
    // fit is tested as well as the 0xFFFF end mark.
    if (first == 0xFFFF || !snd_fits(d, SoundSource::kSong, t.order_list, 2)) continue;
    t.pos = first;
    t.active = 1;
  }
}

// The 32-bit little-endian word at bytes 4-7, or 0 for data too short to hold it.
// snd_play_sequence_fade compares it to tell whether two copies are the same song.
std::uint32_t song_id(std::span<const std::uint8_t> seq) {
  if (seq.size() < 8) return 0;
  return static_cast<std::uint32_t>(seq[4] | (seq[5] << 8) | (seq[6] << 16)) |
         (static_cast<std::uint32_t>(seq[7]) << 24);
}

}  // namespace

// The driver keeps a view of the sequence and not a copy, so the bytes must stay in place until
// another song replaces them or snd_forget_sequence is called. The event is disarmed meanwhile so
// that no tick sees half-built tracks.
void snd_play_sequence(SoundDriver& d, std::span<const std::uint8_t> sequence) {
  event_slot_disarm(d.event_id);
  for (auto& f : d.fades) f.direction = 0;
  d.keyed_off_mask = 0;
  const std::uint32_t released = stop_music(d);
  // The key-off is sent here because the next tick_pass begins by clearing keyed_off_mask.
  spu_set_key(0, released);
  d.sequence = sequence;
  d.song = sequence;
  snd_trace_printf("tick %d play seq id=%08x\n", static_cast<int>(d.tick_count), song_id(sequence));
  start_song(d, false);
  d.state_bits |= 1;
  event_slot_arm(d.event_id);
}

void snd_play_sequence_fade(SoundDriver& d, std::span<const std::uint8_t> sequence, int time, bool keep) {
  event_slot_disarm(d.event_id);
  d.music_fade_step = static_cast<std::int16_t>(fade_step_for(time));
  if (keep && !d.saved && !d.song.empty() && song_id(sequence) == song_id(d.song)) {
    // Same song: positions are offsets, so moving to the new copy keeps every track where it was.
    d.sequence = sequence;
    d.song = sequence;
    start_song(d, true);
  } else {
    for (auto& f : d.fades) f.direction = 0;
    d.keyed_off_mask = 0;
    spu_set_key(0, stop_music(d));
    d.sequence = sequence;
    d.song = sequence;
    start_song(d, false);
  }
  d.state_bits |= 1;
  // Has to come after start_song, which clears the fade requests when it starts a song from the
  // beginning.
  d.req_music_fade_in = 1;
  event_slot_arm(d.event_id);
}

void snd_stop(SoundDriver& d) { d.req_stop = 1; }

namespace {

// Whether a view starts inside the block (compared as addresses): it reads from it.
bool view_inside(std::span<const std::uint8_t> view, std::span<const std::uint8_t> bytes) {
  const auto at = reinterpret_cast<std::uintptr_t>(view.data());
  const auto first = reinterpret_cast<std::uintptr_t>(bytes.data());
  return !view.empty() && !bytes.empty() && at >= first && at - first < bytes.size();
}

}  // namespace

// To be called before the bytes are freed or reused. Music that reads from them is stopped and its
// voices keyed off, and a saved song is checked too, since a later restore would read the same
// bytes.
void snd_forget_sequence(SoundDriver& d, std::span<const std::uint8_t> bytes) {
  if (view_inside(d.sequence, bytes) || view_inside(d.song, bytes)) {
    spu_set_key(0, stop_music(d));
    d.sequence = {};
    d.song = {};
  }
  if (d.saved != nullptr) snd_forget_saved_sequence(*d.saved, bytes);
}

void snd_forget_saved_sequence(SoundSavedSong& saved, std::span<const std::uint8_t> bytes) {
  if (!view_inside(saved.sequence, bytes)) return;
  // Restored, the song has no tracks to go on with.
  saved.sequence = {};
  saved.playing = false;
  saved.song_id = 0;
  for (SoundTrack& t : saved.tracks) t.active = 0;
}

void snd_fade_out(SoundDriver& d, int time) {
  d.music_fade_step = static_cast<std::int16_t>(fade_step_for(time));
  d.req_music_fade_out = 1;
}

// Acts on fades[1], the level of the effect tracks, and not on the music. The time is counted one
// frame shorter than in snd_fade_out: 2 already gives the full range in one step.
void snd_fade_in(SoundDriver& d, int time) {
  d.fx_fade_step = static_cast<std::int16_t>(time > 1 ? kFadeFull / (time - 1) : kFadeFull);
  d.req_fx_fade_in = 1;
}

// Only stores the request; the next tick starts the fade. The time shares its field with
// snd_fade_music_in, so if both are called between two ticks the later time serves for both. With
// time 0 the level is ignored and the music pauses at once.
void snd_fade_music_to(SoundDriver& d, int level, int time) {
  d.fade_to_level = static_cast<std::uint8_t>(std::clamp(level, 0, 127));
  d.fade_to_time = static_cast<std::int16_t>(std::clamp(time, 0, 0x7FFF));
  d.req_fade_to = 1;
}

void snd_fade_music_in(SoundDriver& d, int time) {
  d.fade_to_time = static_cast<std::int16_t>(std::clamp(time, 0, 0x7FFF));
  d.req_fade_back = 1;
}

void snd_set_tempo(SoundDriver& d, int offset) {
  d.tempo_offset = static_cast<std::int8_t>(offset);
  d.req_tempo = 1;
}

void snd_set_output_mode(SoundDriver& d, int mode) {
  d.output_mode_value = static_cast<std::uint8_t>(mode);
  d.req_output_mode = 1;
}

// The new levels are stored at once, but sounding voices keep their worked-out volumes until the
// request makes the next tick mark the tracks for update.
void snd_set_request(SoundDriver& d, int music_volume, int effects_volume) {
  d.music_master = static_cast<std::uint8_t>(music_volume);
  d.fx_master = static_cast<std::uint8_t>(effects_volume);
  d.req_volume = 1;
}

void snd_clear_requests(SoundDriver& d) {
  d.counter_value = 0;
  d.slot_valid.fill(0);
}

// Does not stop a track at once. A loop counter of 1 makes the next loop-end command (0x8E) fall
// through, so the track leaves its loop and plays on to its end.
void snd_stop_tracks(SoundDriver& d, std::uint32_t mask) {
  for (int t = 0; t < kSoundTrackCount; ++t)
    if (mask & (1u << t)) d.tracks[t].loop_counter = 1;
}

void snd_set_tracks_value(SoundDriver& d, int pan, std::uint32_t mask) {
  for (int t = 0; t < kSoundTrackCount; ++t) {
    if ((mask & (1u << t)) == 0) continue;
    d.tracks[t].pan = static_cast<std::uint8_t>(pan);
    // The bits stay in update until the track's next run_track hands them to the voices, so a
    // change made between ticks is not lost.
    d.tracks[t].update |= kUpdVolume | kUpdPan | kUpdVoicePan;
  }
}

bool snd_is_playing(const SoundDriver& d) { return playing(d); }
int snd_status_byte(const SoundDriver& d) { return d.output_mode; }
bool snd_is_busy(const SoundDriver& d) { return d.bank_transfer_pending || d.stream_pending || d.clip_countdown != 0; }
void snd_noop_option(SoundDriver&) {}
std::array<SoundTrack, kSoundTrackCount>& snd_track_table(SoundDriver& d) { return d.tracks; }
std::array<SoundVoice, kSoundVoiceCount>& snd_voice_table(SoundDriver& d) { return d.voices; }
std::uint32_t* snd_event_id_field(SoundDriver& d) { return &d.event_id; }

// ---- Tempo ----

int snd_music_divider(int tempo) {
  if (tempo >= kTempoFull) return 1;
  if (tempo <= 0) return 4;  // tempo 0 keeps the fixed target of the slowest range
  int divider = 2;
  while (tempo * divider < kTempoFull) divider *= 2;
  return divider;
}

// Works out the tempo from the song's base, the sequence's adjust and the caller's offset, then
// sets the counter to match. It must be called after any of the three changes.
void snd_apply_tempo(SoundDriver& d) {
  const std::int32_t b = d.tempo_base;
  const std::int32_t a = d.tempo_adjust;
  const std::int32_t c = d.tempo_offset;
  // Upward changes count in 64ths and downward ones in 128ths of the base. With base 120, an
  // adjust of 64 gives 240 and one of -64 gives 60. The offset is then applied to that result in
  // the same way.
  std::int32_t v = b + (((a < 0 ? a * 512 : a * 1024) * b) >> 16);
  v += ((c < 0 ? c * 512 : c * 1024) * v) >> 16;
  v = std::max(v, 0);  // a large negative adjust cannot make a negative rate
  const std::int32_t e = std::min(v, 240);
  d.tempo = static_cast<std::uint8_t>(e);
  // The counter runs at the tempo times the music divider (at least 80), so its target never exceeds the
  // effect-frame period of 65,104 counts; the music steps on every divider-th tick.
  const std::int32_t ticked = e * snd_music_divider(e);
  std::uint32_t target = 0;
  if (ticked == 0) {
    target = 30989;
    d.ticks_per_unit = 19666;
  } else {
    // Tempo 60 has divider 2, so ticked is 120 and the target is 125000000 / 2880 = 43402. The
    // music then steps on every second tick.
    target = 125000000u / static_cast<std::uint32_t>(ticked * 24);
    d.ticks_per_unit = 125000000u / static_cast<std::uint32_t>(ticked * 6356);
  }
  d.counter_target = target;
  counter2_set_target(kRootCounter2Class, target, 0x1000);
}

// Converts the counter's progress towards its target into the units of ticks_per_unit, by way of a
// 16.16 fraction. Halfway through a period at tempo 80 this is 0x8000 * 245. The result is also
// kept for snd_counter_accumulate.
std::uint32_t snd_counter_ticks(SoundDriver& d) {
  if (d.counter_target == 0) return 0;
  const std::uint64_t v =
      static_cast<std::uint64_t>(counter2_read(kRootCounter2Class)) * 0x10000 / d.counter_target * d.ticks_per_unit;
  d.counter_value = static_cast<std::uint32_t>(v);
  return d.counter_value;
}

// Adds one extra pass for each whole ticks_per_unit of elapsed time, counting n and the last
// reading of snd_counter_ticks together. snd_tick later runs these passes to catch up.
void snd_counter_accumulate(SoundDriver& d, std::uint32_t n) {
  if (d.ticks_per_unit == 0) return;
  const std::uint64_t add = (static_cast<std::uint64_t>(n) + d.counter_value) / d.ticks_per_unit;
  d.extra_passes =
      static_cast<std::int16_t>(std::min<std::uint64_t>(std::max<int>(d.extra_passes, 0) + add, kMaxExtraPasses));
}

// ---- Sequencer ----

namespace {

// Adds the last two values and a constant, modulo 65536. From the seeds set in snd_init the first
// draw is 0x9371 + 0x5713 + 14097 = 74133, which wraps to 8597.
std::uint16_t rng_draw(SoundDriver& d) {
  const std::uint16_t second = static_cast<std::uint16_t>(d.rng_second + d.rng_first + 14097);
  d.rng_first = d.rng_second;
  d.rng_second = second;
  return second;
}

void stop_track_report(SoundDriver& d, int ti, const char* key, const char* message) {
  snd_report_once(key, message);
  snd_stop_track(d, ti);
}

bool stream_uses(const SoundDriver& d, int voice) {
  return ((spu_stream_voices() | d.stream_wait_mask | d.streamed_mask) >> voice) & 1;
}

// Returns a voice for a new note, or -1 when the note must be dropped. A fixed-voice track uses
// its own voice; others take the head of the free queue, and only when that is empty is a sounding
// voice taken over.
int allocate_voice(SoundDriver& d, const SoundTrack& t) {
  if (t.flags & kTrackFixedVoice) return t.fixed_voice < kSoundVoiceCount ? t.fixed_voice : -1;
  const int queued = queue_peek(d);
  if (queued >= 0) {
    // If streaming holds the voice at the head of the queue, the note is dropped and the queue
    // stays as it is; the voices behind it are not tried.
    if (stream_uses(d, queued)) return -1;
    return snd_queue_pop(d);
  }
  int best = -1;
  for (int i = std::max(0, d.first_voice); i < kSoundVoiceCount; ++i) {
    if (!d.voices[i].active) continue;
    // A larger number means a less important voice. The largest is picked, the lowest voice index
    // winning a tie, and a note may take it only with a strictly smaller number: priority 10 takes
    // over 20, but not another 10.
    if (best < 0 || d.voices[i].priority > d.voices[best].priority) best = i;
  }
  if (best < 0 || t.priority >= d.voices[best].priority) return -1;
  snd_release_voice(d, best);
  // The released voice went to the queue's end; take it back out for this note.
  for (int n = d.queue_count; n > 0; --n) {
    const int v = snd_queue_pop(d);
    if (v == best) return v;
    snd_queue_push(d, v);
  }
  return best;
}

void start_note(SoundDriver& d, int ti, std::uint8_t note, std::uint8_t velocity, std::uint8_t duration) {
  SoundTrack& t = d.tracks[ti];
  if (t.active_notes > 0 && (t.flags & kTrackNoRetrigger) == 0) {
    for (int i = 0; i < kSoundVoiceCount; ++i) {
      SoundVoice& v = d.voices[i];
      if (!v.active || v.track != ti || v.note != note) continue;
      // The same note was already started in this pass, so its voice is only given the new
      // duration. Otherwise the old voice is released and the note starts afresh on a newly
      // allocated one.
      if (d.key_on_mask & (1u << i)) {
        v.duration = duration;
        v.active = 1;
        v.flags = t.flags;
        return;
      }
      snd_release_voice(d, i);
    }
  }
  const int vi = allocate_voice(d, t);
  if (vi < 0) return;
  t.update |= 0xF;
  ++t.notes_started;
  std::int8_t detune = 0;
  // Detune is in whole notes, from -2 to 2, as it is added to the key. State bit 3 applies it to
  // every note; otherwise detune_chance is compared with a draw of 0-127, so a chance of 32
  // detunes about one note in four.
  if (d.state_bits & 8) {
    detune = static_cast<std::int8_t>(rng_draw(d) % 5 - 2);
  } else if (t.detune_chance != 0) {
    const std::uint16_t x = rng_draw(d);
    if (static_cast<int>(t.detune_chance) - (x & 0x7F) > 0) detune = static_cast<std::int8_t>(rng_draw(d) % 5 - 2);
  }
  t.random_detune = detune;
  if (t.flags & kTrackRandomFine) t.random_fine = static_cast<std::int8_t>(rng_draw(d) % 7 - 3);
  t.last_note = note;

  SoundVoice& v = d.voices[vi];
  v.note = note;
  v.detune = detune;
  v.velocity = velocity;
  v.duration = duration;
  v.flags = t.flags;
  v.track = static_cast<std::uint8_t>(ti);
  v.active = 1;
  v.priority = t.priority;
  v.vv_delay = t.vv_delay;
  v.vv_target = t.vv_depth;
  v.vv_speed = t.vv_speed;
  v.vv_pan = t.vv_pan;
  // The voice's own vibrato starts at depth 0 and grows to vv_target once vv_delay has run out;
  // voice_update does both.
  v.vv_depth = 0;
  v.vv_phase = 0;
  // The zone is chosen later in the same pass, when voice_update sees the key-on bit. Until then
  // no table offset is valid for this voice.
  v.zone = -1;
  // External notes are not keyed here: they are put on the wait mask with their sample and size
  // for the stream code. Fixed-voice tracks get no key-on from this function either.
  if (t.flags & kTrackExternal) {
    d.stream_wait_mask |= 1u << vi;
    v.external_address = kStreamBufferBase + static_cast<std::uint32_t>(kStreamSize) * static_cast<std::uint32_t>(vi);
    d.stream_sample[vi] = t.external;
    d.stream_size[vi] = t.clip_size;
  } else if ((t.flags & kTrackFixedVoice) == 0) {
    d.key_on_mask |= 1u << vi;
  }
}

// Moves on to the next pattern in the order list. wait is still 0 at this point, so run_commands
// goes straight on with that pattern in the same step and the join takes no time.
void end_of_pattern(SoundDriver& d, int ti) {
  SoundTrack& t = d.tracks[ti];
  t.note_mode = 4;
  if (t.flags & kTrackStopAtEnd) {
    snd_stop_track(d, ti);
    return;
  }
  t.order_index = static_cast<std::int16_t>(t.order_index + 1);
  const std::uint32_t entry = t.order_list + 2u * static_cast<std::uint16_t>(t.order_index);
  const std::uint16_t next = snd_u16(d, t.source, entry);
  if (next == 0xFFFF || !snd_fits(d, t.source, entry, 2)) {
    snd_stop_track(d, ti);
    bool any = false;
    // When the last music track has ended, stop_music also clears the playing bit, which
    // snd_is_playing reports.
    for (int i = 0; i < kSoundMusicTracks; ++i) any = any || d.tracks[i].active;
    if (!any) stop_music(d);
    return;
  }
  t.pos = next;
  if (ti == 0) d.t0_order_index = t.order_index;
}

void run_track(SoundDriver& d, int ti);

// Starts a second track that plays the same data with its own delay, transpose, fine tune, volume
// and pan. The copy meets the same commands later: an on is ignored there, so copies do not
// multiply, and an off stops it. If no track of the same group is free, nothing happens.
void split(SoundDriver& d, int ti, std::uint8_t on) {
  SoundTrack& t = d.tracks[ti];
  if (t.flags & kTrackSplitChild) {
    if (on == 0) snd_stop_track(d, ti);
    return;
  }
  if (on == 0) return;
  const int from = ti < kSoundMusicTracks ? 0 : kSoundMusicTracks;
  const int to = ti < kSoundMusicTracks ? kSoundMusicTracks : kSoundTrackCount;
  for (int c = from; c < to; ++c) {
    if (d.tracks[c].active || c == ti) continue;
    SoundTrack child = t;
    child.flags |= kTrackSplitChild;
    // The child's wait is counted down once in the present step, while the parent's is first
    // counted in the next. With a parent wait of 12 and a split delay of 3, the child starts at
    // 15, drops to 14 now, and so plays two steps behind.
    child.wait = static_cast<std::uint8_t>(t.wait + t.split[0]);
    child.transpose = static_cast<std::int8_t>(t.transpose + static_cast<std::int8_t>(t.split[1]));
    child.fine_tune = static_cast<std::int8_t>(t.split[2]);
    child.volume[0] = t.split[3];
    child.vv_pan = t.split[4];
    child.active_notes = 0;
    child.notes_started = 0;
    d.tracks[c] = child;
    // tick_pass runs the tracks in ascending order. A child below its parent has already been
    // passed in this step, so it is run here; one above is reached by that loop.
    if (c < ti) run_track(d, c);
    return;
  }
}

// Runs commands until one sets a non-zero wait or the track stops. Most commands are laid out as
// code, wait, arguments. Codes below 0x80 are notes; the others change the track or the driver.
void run_commands(SoundDriver& d, int ti) {
  SoundTrack& t = d.tracks[ti];
  for (int guard = 0; t.active && t.wait == 0; ++guard) {
    if (guard >= kMaxCommandsPerStep) {
      stop_track_report(d, ti, "sound-loop", "sound: sequence track runs without waiting; track stopped");
      return;
    }
    const SoundSource src = t.source;
    const std::uint32_t p = t.pos;
    auto b = [&](std::uint32_t k) { return snd_u8(d, src, p + k); };
    // Checks the length before a command has any effect, so truncated data stops the track instead
    // of acting on the zeros that snd_u8 returns past the end.
    auto need = [&](std::uint32_t len) {
      if (snd_fits(d, src, p, len)) return true;
      stop_track_report(d, ti, "sound-end", "sound: sequence data ended inside a pattern; track stopped");
      return false;
    };
    auto advance = [&](std::uint32_t len) {
      t.wait = b(1);
      t.pos = p + len;
    };
    if (!need(1)) return;
    const std::uint8_t op = b(0);
    if (op < 0x80) {
      std::uint32_t len = 4;
      std::uint8_t velocity = t.default_velocity, duration = t.default_duration;
      // The mode, set by 0x9E, tells which of duration and velocity the note leaves out. Mode 2
      // needs only note and wait, mode 1 adds a velocity, mode 3 a duration, and the default form
      // has duration then velocity.
      switch (t.note_mode) {
        case 1:
          len = 3;
          velocity = b(2);
          break;
        case 3:
          len = 3;
          duration = b(2);
          break;
        case 2:
          len = 2;
          break;
        default:
          len = 4;
          duration = b(2);
          velocity = b(3);
          break;
      }
      if (!need(len)) return;
      advance(len);
      start_note(d, ti, op, velocity, duration);
      continue;
    }
    switch (op) {
      case 0x80:
        end_of_pattern(d, ti);
        break;
      case 0x81:
        if (!need(3)) return;
        t.priority = b(2);
        advance(3);
        break;
      case 0x82:
        if (!need(3)) return;
        d.tempo_adjust = static_cast<std::int8_t>(b(2));
        snd_apply_tempo(d);
        advance(3);
        break;
      case 0x83: {
        if (!need(4)) return;
        const std::uint16_t id = static_cast<std::uint16_t>(b(2) | (b(3) << 8));
        t.instrument = static_cast<std::int16_t>(id);
        const std::int32_t entry = snd_find_instrument(d, id);
        if (entry >= 0) {
          const std::uint32_t e = static_cast<std::uint32_t>(entry);
          // The byte at offset 7 of the entry counts the zones, which follow from offset 8. adsr2
          // comes from offset 18 of the first zone, so it is read only if the count is not 0.
          t.zone_list = entry + 7;
          t.adsr1 = snd_u16(d, SoundSource::kTables, e + 4);
          t.adsr2 = snd_u8(d, SoundSource::kTables, e + 7) != 0 ? snd_u16(d, SoundSource::kTables, e + 8 + 18) : 0;
        } else {
          // Without an instrument choose_zone leaves the voice with no zone, and a zone volume of
          // 0 makes its notes silent.
          t.zone_list = -1;
        }
        t.update |= kUpdInstrument;
        advance(4);
        break;
      }
      case 0x84:
        if (!need(3)) return;
        t.pitch_bend = static_cast<std::int8_t>(b(2));
        t.update |= kUpdPitch;
        advance(3);
        break;
      case 0x85:
        if (!need(3)) return;
        t.volume[0] = b(2);
        t.update |= 0x12;
        advance(3);
        break;
      case 0x86:
        if (!need(3)) return;
        t.volume[1] = b(2);
        t.update |= 0x12;
        advance(3);
        break;
      case 0x87:
        if (!need(3)) return;
        t.vv_pan = b(2);
        t.update |= 0x32;
        advance(3);
        break;
      case 0x88:
        if (!need(3)) return;
        // The phase restarts only when vibrato goes from off to on, so a change of depth under way
        // does not make the pitch jump.
        if (t.vibrato_depth == 0 && b(2) != 0) t.vibrato_phase = 0;
        t.vibrato_depth = b(2);
        advance(3);
        break;
      case 0x89:
        if (!need(3)) return;
        if (b(2) != 0) {
          t.flags |= kTrackHold;
        } else {
          t.flags &= ~kTrackHold;
          // While hold was on, tick_pass kept finished notes alive, so switching it off has to
          // release the track's voices here.
          snd_release_track_voices(d, ti);
        }
        advance(3);
        break;
      case 0x8A:
        if (!need(3)) return;
        d.reverb_depth = {static_cast<std::uint16_t>(b(2) * 256), static_cast<std::uint16_t>(b(2) * 256)};
        apply_depth(d);
        advance(3);
        break;
      case 0x8D:
        t.pos = p + 1;
        t.loop_start = t.pos;
        t.loop_order_index = t.order_index;
        // 255 marks a loop whose count has not been read yet. The order index is kept as well, so
        // a loop may begin in one pattern and end in a later one.
        t.loop_counter = 255;
        break;
      case 0x8E:
        if (!need(2)) return;
        // The count is the number of times the body plays. With 3, the first arrival loads 3 and
        // leaves 2, the second leaves 1, and the third finds 1, resets the mark and goes on.
        // Neither loop command carries a wait.
        if (t.loop_counter == 255) t.loop_counter = b(1);
        if (t.loop_counter == 1) {
          t.loop_counter = 255;
          t.pos = p + 2;
        } else {
          --t.loop_counter;
          t.pos = t.loop_start;
          t.order_index = t.loop_order_index;
          if (ti == 0) ++d.t0_loop_a;
        }
        break;
      case 0x8F:
        if (!need(2)) return;
        advance(2);
        break;
      case 0x90:
        if (!need(3)) return;
        t.flags = b(2) ? (t.flags | kTrackReverb) : (t.flags & ~kTrackReverb);
        advance(3);
        break;
      case 0x91:
        if (!need(3)) return;
        d.depth_phase_left = (b(2) == 1 || b(2) == 3);
        d.depth_phase_right = (b(2) == 2 || b(2) == 3);
        apply_depth(d);
        advance(3);
        break;
      case 0x92: {
        if (!need(3)) return;
        const std::uint8_t v = b(2);
        t.flags &= ~(kTrackInvertLeft | kTrackInvertRight);
        if (v == 1 || v == 3) t.flags |= kTrackInvertLeft;
        if (v == 2 || v == 3) t.flags |= kTrackInvertRight;
        t.update |= 0x12;
        advance(3);
        break;
      }
      case 0x93:
        if (!need(3)) return;
        t.flags = b(2) ? (t.flags | kTrackVoiceVibrato) : (t.flags & ~kTrackVoiceVibrato);
        advance(3);
        break;
      case 0x94:
        if (!need(5)) return;
        t.vv_delay = b(2);
        t.vv_depth = b(3);
        t.vv_speed = b(4);
        advance(5);
        break;
      case 0x95:
        if (!need(3)) return;
        t.fine_tune = static_cast<std::int8_t>(b(2));
        t.update |= kUpdPitch;
        advance(3);
        break;
      case 0x96:
        if (!need(3)) return;
        t.bend_range = b(2);
        advance(3);
        break;
      case 0x97:
        if (!need(6)) return;
        t.adsr1 = static_cast<std::uint16_t>(b(2) | (b(3) << 8));
        t.adsr2 = static_cast<std::uint16_t>(b(4) | (b(5) << 8));
        t.update |= kUpdInstrument;
        advance(6);
        break;
      case 0x99:
        if (!need(3)) return;
        t.flags = b(2) ? (t.flags | kTrackRandomFine) : (t.flags & ~kTrackRandomFine);
        advance(3);
        break;
      case 0x9A: {
        if (!need(3)) return;
        const std::uint8_t on = b(2);
        // Advances before splitting because split copies the track: the child must start after
        // this command and with the wait that it sets.
        advance(3);
        split(d, ti, on);
        break;
      }
      case 0x9B:
        if (!need(7)) return;
        for (std::uint32_t k = 0; k < 5; ++k) t.split[k] = b(2 + k);
        advance(7);
        break;
      case 0x9E: {
        if (!need(3)) return;
        t.default_duration = b(1);
        t.default_velocity = b(2);
        const bool dur = t.default_duration != 0, vel = t.default_velocity != 0;
        // A default of 0 means that each note supplies the value itself. Duration 12 with velocity
        // 0 gives mode 1, in which notes carry a velocity only. This command has no wait byte, so
        // the next one follows at once.
        t.note_mode = dur && vel ? 2 : (dur ? 1 : (vel ? 3 : 4));
        t.pos = p + 3;
        break;
      }
      default:
        // The length of an unknown command cannot be known, so there is no way to find the next
        // one and the track is stopped.
        stop_track_report(d, ti, "sound-op", "sound: unknown sequence command; track stopped");
        return;
    }
  }
}

// Runs one step of a track. Changes gathered in update, including those made between ticks, move
// to tick_update for voice_update to read later in the pass; update then starts empty for the next
// step.
void run_track(SoundDriver& d, int ti) {
  SoundTrack& t = d.tracks[ti];
  if (!t.active) return;
  t.notes_started = 0;
  t.vibrato_phase = static_cast<std::uint8_t>((t.vibrato_phase + t.vv_speed) & 63);
  if (t.wait > 0) --t.wait;
  if (t.wait == 0) run_commands(d, ti);
  t.active_notes += t.notes_started;
  t.tick_update = t.update;
  t.update = 0;
}

// ---- Voice parameters ----

std::int32_t pitch_entry(int n) { return n < 0 ? 0 : snd_pitch_entry(n); }

// Moves a note by whole octaves into 0-83, so that it keeps its place in the scale: 90 becomes 78
// and -5 becomes 7.
int into_range(int n) {
  while (n < 0) n += 12;
  while (n > 83) n -= 12;
  return n;
}

std::int16_t sine_entry(int phase) {
  const std::uint8_t* p = boot_data_ptr(kBootSineTable + 2 * static_cast<std::uint32_t>(phase & 63), 2);
  if (p == nullptr) {
    snd_report_once("sound-tables", kTablesMissing);
    return 0;
  }
  return static_cast<std::int16_t>(p[0] | (p[1] << 8));
}

// Moves the pitch part of the way to the next note up or down, by the sign of the sine. depth
// times sine is the share in 32768ths of that distance, so the vibrato is equally wide in musical
// terms at high and low notes.
std::int32_t vibrato(std::int32_t pitch, int n, std::int32_t depth, int phase) {
  const std::int64_t q = static_cast<std::int64_t>(depth) * sine_entry(phase);
  if (q == 0) return pitch;
  const std::int32_t neighbour = q > 0 ? pitch_entry(n + 1) : pitch_entry(n - 1);
  const std::int64_t moved = pitch + (((q < 0 ? -q : q) * (neighbour - pitch)) >> 15);
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(moved, 0, 0x3FFF));
}

// Picks the first zone whose key and velocity ranges both hold the note. If none does, the
// instrument's first zone stays selected, so the note still sounds.
void choose_zone(SoundDriver& d, SoundVoice& v, const SoundTrack& t, int key) {
  v.zone = -1;
  if (t.zone_list < 0) return;
  const std::uint32_t zl = static_cast<std::uint32_t>(t.zone_list);
  const int count = snd_u8(d, SoundSource::kTables, zl);
  if (count == 0 || !snd_fits(d, SoundSource::kTables, zl + 1, kZoneSize)) return;
  v.zone = static_cast<std::int32_t>(zl + 1);
  for (int k = 0; k < count; ++k) {
    const std::uint32_t z = zl + 1 + kZoneSize * k;
    if (!snd_fits(d, SoundSource::kTables, z, kZoneSize)) break;
    const int lo = snd_u8(d, SoundSource::kTables, z), hi = snd_u8(d, SoundSource::kTables, z + 1);
    const int vlo = snd_u8(d, SoundSource::kTables, z + 2), vhi = snd_u8(d, SoundSource::kTables, z + 3);
    if (key >= lo && key <= hi && v.velocity >= vlo && v.velocity <= vhi) {
      v.zone = static_cast<std::int32_t>(z);
      break;
    }
  }
  // On no-retrigger tracks the zone may replace the note, duration and pan, with 0 meaning no
  // change. The key used for the choice was worked out before this, while the pitch that follows
  // uses the replaced note.
  if ((t.flags & kTrackNoRetrigger) && v.zone >= 0) {
    const std::uint32_t z = static_cast<std::uint32_t>(v.zone);
    if (std::uint8_t n = snd_u8(d, SoundSource::kTables, z + 15); n != 0) v.note = n;
    if (std::uint8_t dur = snd_u8(d, SoundSource::kTables, z + 16); dur != 0) v.duration = dur;
    if (std::uint8_t pan = snd_u8(d, SoundSource::kTables, z + 17); pan != 0) v.vv_pan = pan;
  }
}

int voice_key(const SoundVoice& v, const SoundTrack& t) {
  int key = v.note;
  if ((t.flags & kTrackNoTranspose) == 0) key += t.transpose + v.detune + t.transpose2;
  return key;
}

// Builds the pitch as a table value times 32768, so that bends and fine tuning can move it by
// fractions, and shifts back at the end. n_out is the table note reached, from which the vibrato
// takes its neighbours.
std::uint16_t voice_pitch(SoundDriver& d, SoundVoice& v, const SoundTrack& t, int& n_out) {
  const std::uint32_t z = v.zone >= 0 ? static_cast<std::uint32_t>(v.zone) : 0;
  const int zone_transpose = v.zone >= 0 ? static_cast<std::int8_t>(snd_u8(d, SoundSource::kTables, z + 13)) : 0;
  const int zone_fine = v.zone >= 0 ? static_cast<std::int8_t>(snd_u8(d, SoundSource::kTables, z + 14)) : 0;
  int n = into_range(voice_key(v, t) + zone_transpose);
  std::int64_t sum = static_cast<std::int64_t>(pitch_entry(n)) * 32768;
  // Bends count in 64ths of a note. A pitch bend of 8 with range 12 gives 96: one whole note up,
  // then 32/64, which is half the distance to the next.
  const std::int32_t bend = t.coarse * 12 + t.pitch_bend * t.bend_range;
  if (bend != 0) {
    n = into_range(n + (bend >> 6));
    sum = static_cast<std::int64_t>(pitch_entry(n)) * 32768;
    const std::int32_t f = (bend < 0 ? -bend : bend) & 63;
    const std::int32_t towards = bend > 0 ? pitch_entry(n + 1) : pitch_entry(n - 1);
    sum += static_cast<std::int64_t>(towards - pitch_entry(n)) * 512 * f;
  }
  const std::int32_t u = zone_fine + t.fine_tune + t.fine_offset + t.random_fine;
  if (u > 0) {
    // Fine tuning has 64 units to a note and interpolates over enough notes to cover it. For 80, k
    // is 2 and the pitch moves 80/128 of the way from n to n + 2.
    const int k = (u >> 6) + 1;
    const std::int64_t slope = static_cast<std::int64_t>(pitch_entry(n + k) - pitch_entry(n)) * 32768 / (64 * k);
    sum += u * slope;
  } else if (u < 0) {
    const int k = 1 - ((u + 63) >> 6);
    const std::int64_t slope = static_cast<std::int64_t>(pitch_entry(n) - pitch_entry(n - k)) * 32768 / (64 * k);
    sum += u * slope;
  }
  std::int64_t pitch = sum >> 15;
  // A scale of 0x2000 leaves the pitch unchanged, and products beyond the range end at 0x3FFF.
  // Without a scale, a pitch that is too high drops by one or two octaves instead: 0x5000 becomes
  // 0x2800 and 0x9000 becomes 0x2400.
  if (t.pitch_scale != 0) {
    const std::int64_t product = static_cast<std::int64_t>(t.pitch_scale) * pitch;
    pitch = product > 0x7FFFFFF ? 0x3FFF : product >> 13;
  } else if (pitch > 0x3FFF) {
    pitch >>= (sum & (std::int64_t{1} << 30)) ? 2 : 1;
  }
  n_out = n;
  return static_cast<std::uint16_t>(std::clamp<std::int64_t>(pitch, 0, 0xFFFF));
}

void voice_update(SoundDriver& d, int vi) {
  SoundVoice& v = d.voices[vi];
  const SoundTrack& t = d.tracks[v.track % kSoundTrackCount];
  // A voice keyed on in this pass takes every update; otherwise only what its track changed is worked out again,
  // and the rest keeps its last value (a sounding note keeps the zone it started with when its track changes
  // instrument).
  const std::uint8_t u = t.tick_update | (((d.key_on_mask >> vi) & 1) ? 0xF : 0);
  if (u & kUpdZone) choose_zone(d, v, t, voice_key(v, t));
  const std::uint32_t z = v.zone >= 0 ? static_cast<std::uint32_t>(v.zone) : 0;

  if (u & kUpdPitch) {
    int n = 0;
    v.pitch = voice_pitch(d, v, t, n);
    v.pitch_note = n;
  }
  std::int32_t pitch = v.pitch;
  // A voice takes a pitch update whenever it is keyed, so its note is set before the vibrato reads it.
  const int note = v.pitch_note;
  if (t.vibrato_depth != 0) pitch = vibrato(pitch, note, t.vibrato_depth, t.vibrato_phase);
  if (v.flags & kTrackVoiceVibrato) {
    if (v.vv_delay > 0) {
      --v.vv_delay;
    } else {
      // The depth grows by a 32nd of its target plus 1 per step, so that small targets are reached
      // too. The default target of 65 grows by 3 and is reached after 22 steps. This vibrato is
      // added on top of the track's own.
      if (v.vv_depth < v.vv_target)
        v.vv_depth = static_cast<std::uint8_t>(std::min<int>(v.vv_target, v.vv_depth + (v.vv_target >> 5) + 1));
      v.vv_phase = static_cast<std::uint8_t>((v.vv_phase + v.vv_speed) & 63);
      pitch = vibrato(pitch, note, v.vv_depth, v.vv_phase);
    }
  }
  v.final_pitch = static_cast<std::int16_t>(pitch);

  if (u & (kUpdVolume | kUpdPan | kUpdVoicePan)) {
    const int p = t.pan;
    int source = v.vv_pan;
    if (t.flags & kTrackPanByNote) source = v.note < 32 ? 0 : std::min(2 * v.note - 64, 127);
    // Moves the track's pan by the voice's pan, scaled by the track's distance to its nearer side.
    // Track 32 with voice 127 gives 32 * 63 / 64 + 32 = 63, while a track at 0 stays at the far
    // left whatever the voice's pan.
    int w = (p < 64 ? p : 128 - p) * (source - 64) / 64 + p;
    w = std::clamp(w, 0, 127);
    int left_weight = 127 - w, right_weight = w;
    if (d.output_mode == 2) left_weight = right_weight = 64;
    v.pan_left = static_cast<std::uint8_t>(left_weight);
    v.pan_right = static_cast<std::uint8_t>(right_weight);

    // Dividing four 7-bit volumes by 128 cubed gives a 7-bit result: four times 127 gives 124.
    std::int64_t tv = static_cast<std::int64_t>(t.volume[0]) * t.volume[1] * t.volume[2] * t.volume[3] / 0x200000;
    if (v.track < kSoundMusicTracks) {
      tv = tv * d.music_master * d.fades[0].level * d.fades[2].level >> 21;
    } else {
      // The shift is 13 where two 7-bit factors would need 14, so effects come out at twice the
      // scale of music, which is why the result is capped at 255. 124 at full levels gives 244.
      tv = std::min<std::int64_t>(tv * d.fx_master * d.fades[1].level >> 13, 255);
    }
    const std::int64_t zone_volume = v.zone >= 0 ? snd_u8(d, SoundSource::kTables, z + 12) : 0;
    // group_volume has one entry for every four notes, so note 60 uses entry 15. A voice without a
    // zone gets volume 0.
    const std::int64_t vol = tv * d.group_volume[(v.note / 4) & 31] * v.velocity * zone_volume / 0x200000;
    std::int32_t left = static_cast<std::int32_t>(left_weight * vol);
    std::int32_t right = static_cast<std::int32_t>(right_weight * vol);
    if (d.output_mode == 0) {
      if (v.flags & kTrackInvertLeft) left = -left;
      if (v.flags & kTrackInvertRight) right = -right;
    }
    v.volume_left = static_cast<std::uint16_t>(left);
    v.volume_right = static_cast<std::uint16_t>(right);
  }

  SpuVoiceSettings s;
  s.voice_mask = 1u << vi;
  s.attr_mask = kSpuAttrVolLeft | kSpuAttrVolRight | kSpuAttrPitch | kSpuAttrAdsr1 | kSpuAttrAdsr2 | kSpuAttrStart;
  s.volume_left = static_cast<std::int16_t>(v.volume_left);
  s.volume_right = static_cast<std::int16_t>(v.volume_right);
  s.pitch = static_cast<std::uint16_t>(v.final_pitch);
  s.adsr1 = t.adsr1;
  s.adsr2 = t.adsr2;
  if (v.flags & kTrackExternal) {
    s.start_address = v.external_address;
  } else if (v.zone >= 0) {
    s.start_address = snd_u32(d, SoundSource::kTables, z + 4);
  } else {
    // With no zone there is no sample address to give, so the register is left as it is.
    s.attr_mask &= ~kSpuAttrStart;
  }
  spu_set_voice_settings(s);
}

// ---- Tick ----

void fade_step(SoundDriver& d, int which) {
  FadeRecord& f = d.fades[which];
  if (f.direction == 0) return;
  f.accumulator = static_cast<std::int16_t>(f.accumulator + f.step);
  const int from = which == 1 ? kSoundMusicTracks : 0;
  const int to = which == 1 ? kSoundTrackCount : kSoundMusicTracks;
  if (f.accumulator >= 256) {
    const int delta = f.accumulator >> 8;
    f.accumulator = static_cast<std::int16_t>(f.accumulator & 0xFF);
    if (f.direction == 1) {
      f.level = static_cast<std::uint8_t>(std::min(127, f.level + delta));
    } else {
      f.level = static_cast<std::uint8_t>(std::max<int>(f.target, f.level - delta));
    }
    all_updates(d, from, to, kUpdVolume | kUpdPan);
  } else if (f.accumulator < 0) {
    f.accumulator = 0;  // a negative step would never finish: hold the fade where it is
  }
  if (f.direction == 1 && f.level >= 127) {
    f.direction = 0;
  } else if (f.direction == 255 && f.level <= f.target) {
    f.direction = 0;
    // A finished music fade-out stops the song. For effects the voices are released and the level
    // goes back to 127, so that the next effect is heard. fades[2] just stays at its target until
    // it is faded back.
    if (which == 0) {
      stop_music(d);
    } else if (which == 1) {
      for (int t = kSoundMusicTracks; t < kSoundTrackCount; ++t) snd_release_track_voices(d, t);
      f.level = 127;
    }
  }
}

void start_fade(FadeRecord& f, std::uint8_t direction, std::int16_t step) {
  f.direction = direction;
  f.step = step;
  f.accumulator = 0;
}

// Only the music tracks are copied, and the sequence is kept as a view, so its bytes must remain
// until the song is restored or forgotten.
void save_song(SoundDriver& d, SoundSavedSong& s) {
  std::copy_n(d.tracks.begin(), kSoundMusicTracks, s.tracks.begin());
  s.sequence = d.sequence;
  s.depth = d.reverb_depth;
  s.order_index = d.t0_order_index;
  s.loop_a = d.t0_loop_a;
  s.loop_b = d.t0_loop_b;
  s.output_mode = d.output_mode;
  s.tempo_adjust = d.tempo_adjust;
  s.playing = playing(d);
  s.song_id = song_id(d.song);
}

void restore_song(SoundDriver& d, const SoundSavedSong& s) {
  event_slot_disarm(d.event_id);
  // The voices of the music being left are keyed off; the restored tracks go on from their saved positions.
  std::uint32_t released = 0;
  for (int t = 0; t < kSoundMusicTracks; ++t) released |= snd_release_track_voices(d, t);
  spu_set_key(0, released);
  std::copy_n(s.tracks.begin(), kSoundMusicTracks, d.tracks.begin());
  for (int t = 0; t < kSoundMusicTracks; ++t) {
    d.tracks[t].active_notes = 0;
    d.tracks[t].update |= 0x3F;
  }
  d.sequence = s.sequence;
  d.song = s.sequence;
  d.reverb_depth = s.depth;
  d.t0_order_index = s.order_index;
  d.t0_loop_a = s.loop_a;
  d.t0_loop_b = s.loop_b;
  d.output_mode = s.output_mode;
  d.tempo_adjust = s.tempo_adjust;
  d.state_bits = (d.state_bits & ~1u) | (s.playing ? 1u : 0u);
  snd_apply_tempo(d);
  event_slot_arm(d.event_id);
}

void requests(SoundDriver& d, bool& skip) {
  if (d.req_restore | d.req_save | d.req_output_mode | d.req_tempo) {
    if (d.req_restore) {
      // A restore takes two passes while music plays. The first stops it and returns with the
      // request still set, which also holds back the other requests; the next finds nothing
      // playing and restores the song.
      if (playing(d)) {
        stop_music(d);
        skip = true;
        return;
      }
      if (d.saved) {
        restore_song(d, *d.saved);
        d.saved.reset();
      }
      d.req_restore = 0;
    }
    if (d.req_save) {
      if (d.saved) save_song(d, *d.saved);
      d.req_save = 0;
    }
    if (d.req_output_mode) {
      d.output_mode = d.output_mode_value;
      all_updates(d, 0, kSoundTrackCount, kUpdVolume | kUpdPan | kUpdVoicePan);
      d.req_output_mode = 0;
    }
    if (d.req_tempo) {
      snd_apply_tempo(d);
      d.req_tempo = 0;
    }
  }
  if (d.req_music_fade_in) {
    d.fades[0].level = 0;
    start_fade(d.fades[0], 1, d.music_fade_step);
    d.req_music_fade_in = 0;
  }
  if (d.req_music_fade_out) {
    d.fades[0].target = 0;
    start_fade(d.fades[0], 255, d.music_fade_step);
    d.req_music_fade_out = 0;
  }
  if (d.req_fx_fade_in) {
    d.fades[1].level = 0;
    start_fade(d.fades[1], 1, d.fx_fade_step);
    d.req_fx_fade_in = 0;
  }
  if (d.req_fx_fade_out) {
    d.fades[1].target = 0;
    start_fade(d.fades[1], 255, d.fx_fade_step);
    d.req_fx_fade_out = 0;
  }
  if (d.req_stop) {
    stop_music(d);
    d.req_stop = 0;
  }
  if (d.req_rekey) {
    rekey(d);
    d.req_rekey = 0;
  }
  if (d.req_fade_to) {
    if (d.fade_to_time > 0) {
      d.fades[2].target = d.fade_to_level;
      start_fade(d.fades[2], 255, static_cast<std::int16_t>(kFadeFull / d.fade_to_time));
    } else {
      // Time 0 pauses: the playing bit is cleared and the music voices released, but the tracks
      // stay active and keep their positions. The matching request below sets the bit again, and
      // the song goes on from there.
      d.state_bits &= ~1u;
      for (int i = std::max(0, d.first_voice); i < kSoundVoiceCount; ++i)
        if (d.voices[i].active && !is_effect_voice(d.voices[i])) snd_release_voice(d, i);
    }
    d.req_fade_to = 0;
  }
  if (d.req_fade_back) {
    if (d.fade_to_time > 0) {
      start_fade(d.fades[2], 1, static_cast<std::int16_t>(kFadeFull / d.fade_to_time));
    } else {
      rekey(d);
      d.state_bits |= 1;
    }
    d.req_fade_back = 0;
  }
  if (d.req_volume) {
    all_updates(d, 0, kSoundTrackCount, kUpdVolume | kUpdPan | kUpdVoicePan);
    d.req_volume = 0;
  }
}

// Voices of effect tracks count and update on effect frames, the others on music steps, so paused
// music leaves its voices' durations untouched.
bool voice_runs(const SoundVoice& v, int phase) {
  const bool effect = (v.flags & kTrackStopAtEnd) != 0;
  return effect ? (phase & 2) != 0 : (phase & 1) != 0;
}

// One pass: requests first, then note lengths, then tracks, then voice settings. Lengths are
// counted before the tracks run so that voices ending in this step are already free for its new
// notes.
void tick_pass(SoundDriver& d) {
  ++d.tick_count;
  d.frame_phase = 0;
  d.key_on_mask = 0;
  d.keyed_off_mask = 0;

  bool skip = false;
  requests(d, skip);

  // Effect frames come at a fixed rate whatever the tempo, one for each 65104 counts. At tempo 80
  // that is every tick; at 60 the target is 43402, so some ticks have none, and the remainder is
  // carried over.
  d.tempo_accumulator += d.counter_target;
  if (d.tempo_accumulator > 65103) {
    d.tempo_accumulator -= 65104;
    d.frame_phase = 2;
  }
  if (playing(d) && d.tick_count % static_cast<std::uint32_t>(snd_music_divider(d.tempo)) == 0) d.frame_phase |= 1;
  if (d.clip_countdown > 0) --d.clip_countdown;

  const int phase = d.frame_phase;
  if (phase != 0) {
    if (phase & 2) {
      if (d.bank_transfer_pending) {
        // A transfer still flagged after 192 frames is given up.
        if (++d.bank_wait_frames > 192) {
          d.bank_transfer_pending = false;
          d.bank_wait_frames = 0;
        }
      } else {
        d.bank_wait_frames = 0;
      }
      snd_effect_frame(d);
      for (int f = 0; f < 3; ++f) fade_step(d, f);
    }
    for (int i = 0; i < kSoundVoiceCount; ++i) {
      SoundVoice& v = d.voices[i];
      if (!v.active || v.duration <= 0 || !voice_runs(v, phase)) continue;
      if (--v.duration == 0) {
        if (d.tracks[v.track % kSoundTrackCount].flags & kTrackHold) {
          // The held note stays at 1, so it is looked at again on the next step and ends on the
          // first one that finds hold switched off.
          v.duration = 1;
        } else {
          snd_release_voice(d, i);
        }
      }
    }
    const int from = (phase & 1) ? 0 : kSoundMusicTracks;
    const int to = (phase & 2) ? kSoundTrackCount : kSoundMusicTracks;
    for (int t = from; t < to; ++t) run_track(d, t);
  }

  // Key-offs go out before the new settings are written and key-ons after them, so a note starts
  // with its own pitch, volume and address.
  if (d.keyed_off_mask) spu_set_key(0, d.keyed_off_mask);

  if (phase != 0) {
    for (int i = kSoundVoiceCount - 1; i >= 0; --i)
      if (d.voices[i].active && voice_runs(d.voices[i], phase)) voice_update(d, i);
    std::uint32_t reverb_mask = 0;
    for (int i = 0; i < kSoundVoiceCount; ++i) {
      const SoundVoice& v = d.voices[i];
      if (v.active && (d.tracks[v.track % kSoundTrackCount].flags & kTrackReverb)) reverb_mask |= 1u << i;
    }
    spu_set_reverb_voices(1, reverb_mask);
    spu_set_reverb_voices(0, ~reverb_mask & 0xFFFFFF);
    snd_stream_housekeeping(d);
  }

  // A voice both released and started in this pass, as when a note is taken over, is only keyed
  // off now. Its key-on is carried to the next pass, so that the SPU sees the two as separate
  // events.
  const std::uint32_t on = (d.key_on_mask & ~d.keyed_off_mask) | d.key_carry_mask;
  if (on) spu_set_key(1, on);
  d.key_carry_mask = d.key_on_mask & d.keyed_off_mask;
  (void)skip;
}

}  // namespace

// Runs one pass plus those asked for in extra_passes: 0 gives one pass and 2 gives three. What is
// left when the cap is reached is dropped, so a long stall cannot build up a backlog.
void snd_tick(SoundDriver& d) {
  int passes = 0;
  do {
    tick_pass(d);
    --d.extra_passes;
  } while (d.extra_passes >= 0 && ++passes < kMaxExtraPasses);
  d.extra_passes = 0;
}

void snd_tick_handler() {
  SoundDriver* d = snd_global();
  if (d != nullptr) snd_tick_if_enabled(*d);
}

// Ticks that arrive while suspended are skipped and not made up for afterwards.
void snd_tick_if_enabled(SoundDriver& d) {
  if (!d.tick_suspended) snd_tick(d);
}

}  // namespace kv::psyq
