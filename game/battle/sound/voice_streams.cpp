/*
 * Reads single archive entries in the background and plays them as voice clips from a small set of
 * streams. A request or a prepare takes a free stream, gives it a buffer and queues the read;
 * voice_update then polls the queue each frame, starts the clip once the bytes are in and releases
 * the buffer when the driver is no longer busy. The handle a caller gets holds the stream in its
 * top byte and the entry below. A released stream keeps its channel and serial, so the handle can
 * still be asked about while the clip sounds.
 */
#include "game/battle/sound/voice_streams.h"

#include <cstdlib>
#include <span>
#include <string>

#include "game/battle/core/battle_globals.h"
#include "game/battle/effects/unit_draw.h"
#include "game/battle/sound/battle_sound.h"
#include "game/battle/sound/bload_queue.h"
#include "game/battle/units/battle_talk.h"
#include "psyq/sound_driver.h"
#include "runtime/base/log.h"
#include "runtime/base/text_convert.h"
#include "runtime/host/disc_loader.h"
#include "runtime/host/runtime.h"

namespace kv::game::battle {

namespace {

// Cuts the stream number off a handle: 0x41000123 leaves entry 0x123.
constexpr std::int32_t kHandleEntryBits = 0x00FFFFFF;
constexpr std::int32_t kEntryLimit = 0x7FFF;  // the stream keeps its entry as an i16

// The streams with a plain flag telling whether they still exist, so that objects destroyed during process exit
// can ask to be forgotten safely.
constinit bool g_streams_alive = false;
// The flag is a plain constant-initialised bool without a destructor, so it can be read before the
// store is built and after it is destroyed. It is true just between those two moments.
struct StreamStore {
  StreamStore() { g_streams_alive = true; }
  ~StreamStore() { g_streams_alive = false; }
  StreamStore(const StreamStore&) = delete;
  StreamStore& operator=(const StreamStore&) = delete;
  std::array<VoiceStream, kVoiceStreams> streams{};
};

StreamStore& stream_store() {
  static StreamStore s;
  return s;
}

// The entry and flags last printed for each stream, so that a line appears only on a change. The
// field read tells that the choice of on or off has been made.
struct TraceState {
  bool read = false;
  bool on = false;
  std::array<std::int16_t, kVoiceStreams> entry{};
  std::array<std::uint8_t, kVoiceStreams> flags{};
};

TraceState& trace_state() {
  static TraceState t;
  return t;
}

std::int32_t handle_of(int slot, std::int32_t entry) { return (slot == 0 ? kVoiceHandle0 : kVoiceHandle1) | entry; }

// The stream of a handle of the two stream forms; -1 for another value.
int stream_of(std::int32_t handle) {
  // The shift is done unsigned, so the refusal value -1 gives 0xFF here, matches neither form and
  // yields -1 instead of an array index.
  const std::uint32_t top = static_cast<std::uint32_t>(handle) >> 24;
  if (top == static_cast<std::uint32_t>(kVoiceHandle0) >> 24) return 0;
  if (top == static_cast<std::uint32_t>(kVoiceHandle1) >> 24) return 1;
  return -1;
}

// Leaves play_handle and serial as they are, because the handle queries compare them after the
// stream has been freed. Dropping data gives up this stream's share of the bytes; another holder
// of the shared pointer keeps them alive.
void free_stream(VoiceStream& s) {
  s.data.reset();
  s.entry = 0;
  s.flags = 0;
}

// Takes a free stream for the entry: sizes and zeroes its buffer and queues the read. -1 when no stream is free,
// there is no loader or the entry is empty.
int take_stream(std::int32_t entry, std::int16_t priority) {
  auto& streams = voice_streams();
  int slot = -1;
  for (int i = 0; i < kVoiceStreams; ++i)
    if (streams[static_cast<std::size_t>(i)].entry == 0) {
      slot = i;
      break;
    }
  if (slot < 0) return -1;
  const DiscLoader* loader = battle_globals().disc_loader;
  // Entry 0 marks a free stream, and an entry above 0x7FFF would turn negative in the i16 field,
  // so neither may be stored.
  if (loader == nullptr || entry < 1 || entry > kEntryLimit) return -1;
  const std::uint32_t size = loader->entry_size(entry);
  if (size == 0 || size > 0x7FFFFFFFu) return -1;
  VoiceStream& s = streams[static_cast<std::size_t>(slot)];
  // The queue is given a span into this vector, so the vector must neither be resized nor released
  // until the read is done or cancelled.
  s.data = std::make_shared<std::vector<std::uint8_t>>(size, std::uint8_t{0});
  s.entry = static_cast<std::int16_t>(entry);
  bload_request(entry, std::span<std::uint8_t>(*s.data), kBloadTagVoice, priority);
  return slot;
}

void trace_streams() {
  TraceState& t = trace_state();
  if (!t.read) {
    t.read = true;
    t.on = runtime::getenv_utf8("KV_VOICE_TRACE").has_value();
  }
  if (!t.on) return;
  const auto& streams = voice_streams();
  for (std::size_t i = 0; i < streams.size(); ++i) {
    const VoiceStream& s = streams[i];
    if (s.entry == t.entry[i] && s.flags == t.flags[i]) continue;
    runtime::log_printf("[voice] vblank %llu slot %d entry %d flags %d\n",
                        static_cast<unsigned long long>(runtime::runtime_instance().vblank_count), static_cast<int>(i),
                        static_cast<int>(s.entry), static_cast<int>(s.flags));
    t.entry[i] = s.entry;
    t.flags[i] = s.flags;
  }
}

void update_stream(VoiceStream& s) {
  // A stream that was only prepared has flags 0 and is left alone here, even when its read has
  // finished. It moves on once voice_stream_request sets kVoiceWanted.
  if (s.entry == 0 || s.flags == 0) return;
  if (bload_done(s.entry)) {
    // A read that could not be made leaves the zero-filled buffer: never play it.
    if (s.data && bload_take_failure(s.entry, std::span<const std::uint8_t>(*s.data))) {
      runtime::warn_once("battle-voice-unread-" + std::to_string(s.entry),
                         "battle: voice line of entry " + std::to_string(s.entry) + " could not be read; not played");
      free_stream(s);
      return;
    }
    s.flags |= kVoiceLoaded;
  }
  // Starts a clip just once: flags 3 (loaded and wanted) pass the test, while 5 (loaded and
  // playing) does not. When no sound could be started the flags stay 3 and the next frame tries
  // again.
  if ((s.flags & (kVoiceLoaded | kVoiceWanted | kVoicePlaying)) == (kVoiceLoaded | kVoiceWanted)) {
    const std::int32_t handle = play_battle_clip(s.data, s.follow);
    if (handle != kNoSound) {
      s.play_handle = handle;
      // The serial is taken together with the channel, so that a later sound on the same channel
      // is not mistaken for this clip.
      s.serial = battle_se_channel_serial(channel_of(handle));
      s.flags = kVoiceLoaded | kVoicePlaying;
    }
  }
  if ((s.flags & kVoicePlaying) != 0) {
    // The clip plays on from sound memory or from the bytes the sound effects keep.
    const psyq::SoundDriver* d = battle_globals().sound;
    if (d != nullptr && !psyq::snd_is_busy(*d)) free_stream(s);
  }
}

}  // namespace

std::array<VoiceStream, kVoiceStreams>& voice_streams() { return stream_store().streams; }

std::int32_t voice_stream_request(std::int32_t entry, Unit* follow, std::int32_t priority) {
  auto& streams = voice_streams();
  for (int i = 0; i < kVoiceStreams; ++i) {
    VoiceStream& s = streams[static_cast<std::size_t>(i)];
    // A prepared entry is picked up here without a second read, and the queue rule for priority -1
    // below does not apply to it.
    if (s.entry != 0 && s.entry == entry && (s.flags & kVoiceWanted) == 0) {
      s.flags |= kVoiceWanted;
      s.follow = follow;
      return handle_of(i, entry);
    }
  }
  if (priority == -1 && bload_other_tags(kBloadTagVoice)) return -1;
  const int slot = take_stream(entry, static_cast<std::int16_t>(priority));
  if (slot < 0) return -1;
  VoiceStream& s = streams[static_cast<std::size_t>(slot)];
  s.flags = kVoiceWanted;
  s.follow = follow;
  return handle_of(slot, entry);
}

std::int32_t voice_stream_prepare(std::int32_t entry) {
  const int slot = take_stream(entry, -1);
  if (slot < 0) return -1;
  VoiceStream& s = voice_streams()[static_cast<std::size_t>(slot)];
  // Forgets the channel of the clip that used this stream before, since nothing has been played
  // for the new entry yet.
  s.play_handle = 0;
  s.flags = 0;
  return handle_of(slot, entry);
}

bool voice_stream_active(std::int32_t handle) {
  const int slot = stream_of(handle);
  if (slot < 0) return false;
  const VoiceStream& s = voice_streams()[static_cast<std::size_t>(slot)];
  if (s.entry != 0 && s.entry == (handle & kHandleEntryBits)) return true;
  const psyq::SoundDriver* d = battle_globals().sound;
  // Channels count from 1, hence the range check before the index c - 1 below.
  const int c = channel_of(s.play_handle);
  if (d == nullptr || c < 1 || c > kSeChannels) return false;
  // A clip's sound id is 0, so whether the channel plays shows in its busy state.
  return d->channels[static_cast<std::size_t>(c - 1)].busy && battle_se_channel_serial(c) == s.serial;
}

int voice_stream_channel(std::int32_t handle) {
  const int slot = stream_of(handle);
  if (slot < 0) return 0;
  const VoiceStream& s = voice_streams()[static_cast<std::size_t>(slot)];
  // While the entry is held but not yet playing, play_handle may still be that of an earlier clip,
  // so the answer is 0 without looking at it.
  if (s.entry != 0 && s.entry == (handle & kHandleEntryBits) && (s.flags & kVoicePlaying) == 0) return 0;
  const psyq::SoundDriver* d = battle_globals().sound;
  const int c = channel_of(s.play_handle);
  if (d == nullptr || c < 1 || c > kSeChannels) return 0;
  return d->channels[static_cast<std::size_t>(c - 1)].busy && battle_se_channel_serial(c) == s.serial ? c : 0;
}

void voice_update() {
  // The trace runs before the streams move, so a change made by this call is printed by the next
  // one.
  trace_streams();
  for (VoiceStream& s : voice_streams()) update_stream(s);
}

void voice_streams_stop() {
  for (VoiceStream& s : voice_streams()) {
    if (s.entry == 0) continue;
    // The read is cancelled before free_stream releases the buffer it would write into. The empty
    // destination matches a request of this entry whatever its buffer.
    bload_cancel(s.entry, {});
    stop_battle_se(s.play_handle);
    free_stream(s);
  }
  bload_cancel_tag(kBloadTagVoice);
}

void voice_streams_reset() { voice_streams().fill(VoiceStream{}); }

void voice_set_trace(bool on) {
  TraceState& t = trace_state();
  t = TraceState{};
  t.read = true;
  t.on = on;
}

void PartyUnit::voice(std::int32_t line, std::int32_t /*argument*/) {
  psyq::SoundDriver* d = battle_globals().sound;
  const int bank = slot;
  if (d == nullptr || bank > 3 || psyq::snd_bank_flag(*d, bank) == 0) return;
  talk_trace("voice", this, static_cast<std::uint32_t>(line));
  play_battle_se((static_cast<std::uint32_t>(bank + 1) << 24) + static_cast<std::uint32_t>(line), this);
}

void voice_streams_forget(const BObj* object) {
  // The flag is tested before stream_store() is called, so an object destroyed at process exit
  // does not reach a store that is already gone.
  if (!g_streams_alive || object == nullptr) return;
  for (VoiceStream& s : stream_store().streams)
    if (s.follow == object) s.follow = nullptr;
}

}  // namespace kv::game::battle
