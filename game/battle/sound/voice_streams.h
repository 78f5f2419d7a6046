// Voice streams: spoken lines that are single archive entries (victory and level-up lines, enemy and spell
// lines) are read through the background load queue into one of two stream buffers and handed to the sound
// driver once the data has arrived. A caller gets a handle at once and may ask later whether the line still
// goes. A party member's lines from the voice banks loaded for the party play directly (PartyUnit::voice).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "game/battle/core/battle_objects.h"

namespace kv::game::battle {

/// The two streams.
inline constexpr int kVoiceStreams = 2;
/// Stream flag bits.
inline constexpr std::uint8_t kVoiceLoaded = 0x01;
inline constexpr std::uint8_t kVoiceWanted = 0x02;
inline constexpr std::uint8_t kVoicePlaying = 0x04;
/// Handle forms: stream 0 gives kVoiceHandle0 | entry, stream 1 kVoiceHandle1 | entry.
inline constexpr std::int32_t kVoiceHandle0 = 0x40000000;
inline constexpr std::int32_t kVoiceHandle1 = 0x41000000;

/// One stream.
struct VoiceStream {
  std::int16_t entry = 0;  // archive entry of the clip; 0 = free
  std::uint8_t flags = 0;  // kVoiceLoaded, kVoiceWanted, kVoicePlaying
  /// The clip, sized to the entry (whole sectors), zero-filled before the read. Shared with the sound
  /// effects, which keep the bytes while the driver plays them.
  std::shared_ptr<std::vector<std::uint8_t>> data;
  Unit* follow = nullptr;        // the unit the sound follows (may be null)
  std::int32_t play_handle = 0;  // the whole handle the clip began with (channel in bits 16..23)
  std::int16_t serial = 0;       // the effect channel's serial when the clip began
};

/// The two streams (for tests).
std::array<VoiceStream, kVoiceStreams>& voice_streams();

/// A handle for the line of archive entry `entry` following `follow` (may be null): a stream that already
/// holds the entry without play wanted is asked to play; otherwise a free stream reads the entry (queue tag 4,
/// `priority`). -1 when refused: both streams busy, no loader, an empty entry, or priority -1 while the queue
/// holds requests of other tags.
std::int32_t voice_stream_request(std::int32_t entry, Unit* follow, std::int32_t priority);
/// Reads the entry into a free stream (priority -1) without playing it; a later voice_stream_request for the
/// entry plays it. The handle or -1.
std::int32_t voice_stream_prepare(std::int32_t entry);
/// True while the handle's stream still holds its entry, or its clip still plays on the kept channel.
bool voice_stream_active(std::int32_t handle);
/// The effect channel (1..8) the handle's clip plays on; 0 when it does not play.
int voice_stream_channel(std::int32_t handle);
/// Once per battle frame: the trace, then for each busy stream: loaded when its read is done, played when
/// loaded and wanted, freed once the driver no longer needs the buffer. A stream whose read failed frees
/// itself without playing.
void voice_update();
/// Cancels the streams' reads, stops their sounds and frees both; then cancels every voice read.
void voice_streams_stop();
/// Both streams free.
void voice_streams_reset();
/// Switches the KV_VOICE_TRACE lines on or off in place of the variable (tests); forgets what was printed.
void voice_set_trace(bool on);
/// Drops `object` as the unit a stream's sound follows (the object is going away).
void voice_streams_forget(const BObj* object);

}  // namespace kv::game::battle
