#include "game/battle/sound/battle_sound.h"

#include <algorithm>
#include <cstdlib>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/core/battle_objects.h"
#include "game/battle/core/globals_reads.h"
#include "game/battle/sound/voice_streams.h"
#include "game/title/memcard_manager.h"
#include "psyq/gte_library.h"
#include "psyq/sound_driver.h"
#include "runtime/base/bytes.h"
#include "runtime/base/wrap.h"

namespace kv::game::battle {

namespace {

constexpr std::uint32_t kChannelBits = 0x00FF0000u;
constexpr std::int32_t kEffectVolumeWord = 0x7F40;
constexpr std::int32_t kClipStreamMeasure = 22501;  // clips measuring less play from memory (mode 1)
constexpr std::uint32_t kHeardLimit = 1280;
constexpr std::size_t kHeaderThroughHeard = title::kHeaderHeardTable + title::kHeaderHeardTableSize;
constexpr std::int32_t kPitchScale = 8192;

// Set while the table exists; a plain flag so that objects destroyed after the table at process exit can ask.
constinit bool g_table_alive = false;

bool is_voice_stream(std::int32_t handle) {
  const std::uint32_t top = static_cast<std::uint32_t>(handle) >> 24;
  return top == 0x40 || top == 0x41;
}

// Whether the driver's channel holds a sound. The driver reports a clip's sound id as 0, so the sound id alone
// cannot tell a playing clip from an idle channel; the channel's own busy state can.
bool channel_busy(const psyq::SoundDriver& d, int channel) {
  return channel >= 1 && channel <= kSeChannels && d.channels[static_cast<std::size_t>(channel - 1)].busy;
}

// The channel a channel call acts on: the sound's own channel while the handle's sound still plays, the voice
// stream's channel for a voice-stream handle while its stream plays; 0 (nothing) otherwise. Numbers outside
// 1..8 never reach the driver.
int live_channel(std::int32_t handle) {
  if (!battle_se_active(handle)) return 0;
  const int c = is_voice_stream(handle) ? voice_stream_channel(handle) : channel_of(handle);
  return c >= 1 && c <= kSeChannels ? c : 0;
}

// The size measure of a clip: its header's 32-bit word at byte 0 minus its unsigned 16-bit word at byte 4 (the
// header lies at the offset held in the clip's first word); 0 when the clip does not hold them.
std::int32_t clip_measure(std::span<const std::uint8_t> clip) {
  const std::uint32_t at = runtime::load_u32le(clip, 0).value_or(0);
  const auto total = runtime::load_s32le(clip, at);
  const auto part = runtime::load_u16le(clip, std::size_t{at} + 4);
  if (!total || !part) return 0;
  return runtime::wrap_sub(*total, *part);
}

// Whether the driver still reads the clip bytes: its voice v streams them, or a busy channel plays from them.
bool driver_reads(const std::vector<std::uint8_t>& bytes, int v) {
  const psyq::SoundDriver* d = driver();
  if (d == nullptr) return false;
  if (v >= 0 && v < psyq::kSoundVoiceCount && (((d->streamed_mask | d->stream_wait_mask) >> v) & 1u) != 0) return true;
  const std::uint8_t* begin = bytes.data();
  const std::uint8_t* end = begin + bytes.size();
  for (const psyq::EffectChannel& c : d->channels)
    if (c.busy && !c.external.empty() && c.external.data() >= begin && c.external.data() < end) return true;
  return false;
}

// Entry e gives up its clip bytes; bytes the driver still reads wait among the retired ones.
void drop_clip(BattleSeTable& t, std::size_t e) {
  if (t.clip[e] && driver_reads(*t.clip[e], t.clip_voice[e])) t.retired.emplace_back(t.clip[e], t.clip_voice[e]);
  t.clip[e].reset();
  t.clip_voice[e] = -1;
}

void prune_retired(BattleSeTable& t) {
  std::erase_if(t.retired, [](const auto& r) { return !driver_reads(*r.first, r.second); });
}

std::int32_t play_sound(std::uint32_t id, std::shared_ptr<const std::vector<std::uint8_t>> held, const BObj* follow,
                        int type);

}  // namespace

// ---- The table ----

BattleSeTable::BattleSeTable() {
  for (auto& a : anchor) a = std::make_unique<BObj>();
  g_table_alive = true;
}

BattleSeTable::~BattleSeTable() {
  g_table_alive = false;
  for (int i = kSeChannels - 1; i >= 0; --i) anchor[static_cast<std::size_t>(i)].reset();
}

bool battle_se_table_alive() { return g_table_alive; }

BattleSeTable& battle_se_slots() {
  static BattleSeTable table;
  return table;
}

// ---- Volume and pan ----

std::int32_t battle_se_volume(std::int32_t distance) {
  if (distance < 2560) return 127;
  return std::max<std::int32_t>(16, 167 - (distance >> 6));
}

std::int32_t battle_se_pan(std::int32_t angle) { return 127 - ((std::abs(angle) * 127) >> 11); }

void battle_se_place(int entry) {
  BattleSeTable& t = battle_se_slots();
  if (entry < 0 || entry >= kSeChannels) return;
  const auto e = static_cast<std::size_t>(entry);
  const BObj* object = t.follow[e];
  psyq::SoundDriver* d = driver();
  if (object == nullptr || d == nullptr) return;
  const ViewGlobals& view = view_globals();
  const std::int32_t dx = runtime::sra(runtime::wrap_sub(object->x, view.eye.x), 12);
  const std::int32_t dy = runtime::sra(runtime::wrap_sub(object->y, view.eye.y), 12);
  const std::int32_t dz = runtime::sra(runtime::wrap_sub(object->z, view.eye.z), 12);
  std::int32_t angle = battle_atan2(dz, dx) - view.yaw;
  if (angle < -2047) angle += 4096;
  if (angle > 2047) angle -= 4096;
  const auto sq = [](std::int32_t v) {
    const std::int32_t s = static_cast<std::int16_t>(static_cast<std::uint16_t>(v));
    return runtime::wrap_mul(s, s);
  };
  const std::int32_t distance = battle_sqrt(runtime::wrap_add(runtime::wrap_add(sq(dx), sq(dy)), sq(dz)));
  psyq::snd_start_channel(*d, t.channel[e], battle_se_volume(distance), battle_se_pan(angle), kPitchScale,
                          angle < 0 ? 1 : 0);
}

// ---- Heard sounds ----

void battle_se_record_heard(std::uint32_t heard) {
  BattleGlobals& g = battle_globals();
  if (heard == 0 || heard > kHeardLimit || g.game_header == nullptr) return;
  const std::span<std::uint8_t> header(g.game_header, kHeaderThroughHeard);
  const auto table = header.subspan<title::kHeaderHeardTable, title::kHeaderHeardTableSize>();
  const std::uint32_t stored = runtime::load_u32le(header, title::kHeaderHeardCheck).value_or(0);
  if (stored != title::header_check_word(table)) {
    g.header_check_failed = 1;
    return;
  }
  const std::uint32_t bit = heard - 1;
  const std::size_t at = 4 * (bit >> 5);
  std::uint32_t word = runtime::load_u32le(table, at).value_or(0);
  const std::uint32_t mask = 1u << (bit & 31);
  if ((word & mask) != 0) return;
  word |= mask;
  (void)runtime::store_u32le(table, at, word);
  title::header_store_check_word(header);
}

// ---- Starting sounds ----

std::int32_t play_battle_se(std::uint32_t id, std::span<const std::uint8_t> clip, const BObj* follow, int type) {
  // A streamed clip is read by the driver long after this call; the table keeps a copy of its bytes.
  if (type == kSeClip && driver() != nullptr)
    return play_sound(id, std::make_shared<const std::vector<std::uint8_t>>(clip.begin(), clip.end()), follow, type);
  return play_sound(id, nullptr, follow, type);
}

std::int32_t play_battle_clip(std::shared_ptr<const std::vector<std::uint8_t>> clip, const BObj* follow) {
  return play_sound(0, std::move(clip), follow, kSeClip);
}

std::int16_t battle_se_channel_serial(int channel) {
  if (channel < 1 || channel > kSeChannels) return 0;
  return static_cast<std::int16_t>(battle_se_slots().serial[static_cast<std::size_t>(channel - 1)]);
}

namespace {

std::int32_t play_sound(std::uint32_t id, std::shared_ptr<const std::vector<std::uint8_t>> held, const BObj* follow,
                        int type) {
  psyq::SoundDriver* d = driver();
  if (d == nullptr) return kNoSound;
  BattleSeTable& t = battle_se_slots();
  int spare = -1;
  for (int i = 0; i < kSeChannels; ++i)
    if (t.channel[static_cast<std::size_t>(i)] == 0) {
      spare = i;
      break;
    }
  if (spare < 0) return kNoSound;

  int channel = 0;
  switch (type) {
    case kSeEffect:
      channel = psyq::snd_play_sfx(*d, id, 0, kEffectVolumeWord);
      break;
    case kSeClip: {
      const auto clip = held ? std::span<const std::uint8_t>(*held) : std::span<const std::uint8_t>();
      channel = psyq::snd_play_clip(*d, clip, clip_measure(clip) < kClipStreamMeasure ? 1 : 2, nullptr);
      break;
    }
    case kSeAnchored:
      channel = psyq::snd_play_sfx(*d, id, 0, kEffectVolumeWord);
      if (channel >= 1 && channel <= kSeChannels) follow = t.anchor[static_cast<std::size_t>(channel - 1)].get();
      break;
    default:
      return kNoSound;
  }
  if (channel <= 0) return kNoSound;

  battle_se_record_heard(psyq::snd_channel_heard(*d, channel));

  int entry = spare;
  for (int i = 0; i < kSeChannels; ++i)
    if (t.channel[static_cast<std::size_t>(i)] == channel) {
      entry = i;
      break;
    }
  const auto e = static_cast<std::size_t>(entry);
  t.channel[e] = static_cast<std::uint8_t>(channel);
  t.follow[e] = follow;
  drop_clip(t, e);
  prune_retired(t);
  if (type == kSeClip && channel <= kSeChannels) {
    t.clip[e] = std::move(held);
    t.clip_voice[e] = d->channels[static_cast<std::size_t>(channel - 1)].stream_voice;
  }
  if (channel <= kSeChannels) {
    std::uint16_t& serial = t.serial[static_cast<std::size_t>(channel - 1)];
    serial = static_cast<std::uint16_t>(serial + 1 == 0x8000 ? 1 : serial + 1);
  }
  if (follow != nullptr) battle_se_place(entry);
  return static_cast<std::int32_t>((id & 0xFF00FFFFu) | (static_cast<std::uint32_t>(channel) << 16));
}

}  // namespace

std::int32_t play_battle_se(std::uint32_t id, const BObj* object) { return play_battle_se(id, {}, object, kSeEffect); }

std::int32_t play_battle_se_at(std::uint32_t id, const psyq::LongVector& position) {
  const std::int32_t handle = play_battle_se(id, {}, nullptr, kSeAnchored);
  if (handle <= 0) return kNoSound;
  const int n = channel_of(handle);
  if (n >= 1 && n <= kSeChannels) {
    BObj& a = *battle_se_slots().anchor[static_cast<std::size_t>(n - 1)];
    a.x = position.x;
    a.y = position.y;
    a.z = position.z;
  }
  return handle;
}

// ---- Queries and channel calls ----

bool battle_se_active(std::int32_t handle) {
  const psyq::SoundDriver* d = driver();
  if (d == nullptr) return false;
  if (is_voice_stream(handle)) return voice_stream_active(handle);
  const int c = channel_of(handle);
  if (c < 1 || c > kSeChannels || !channel_busy(*d, c)) return false;
  return ((psyq::snd_channel_sound(*d, c) ^ static_cast<std::uint32_t>(handle)) & ~kChannelBits) == 0;
}

void battle_se_set_value(std::int32_t handle, std::int32_t count) {
  if (const int c = live_channel(handle)) psyq::snd_channel_set_value(*driver(), c, static_cast<std::int16_t>(count));
}

void battle_se_fade(std::int32_t handle, std::int32_t frames, std::int32_t delay) {
  if (const int c = live_channel(handle))
    psyq::snd_channel_fade(*driver(), c, static_cast<std::int16_t>(frames), static_cast<std::int16_t>(delay));
}

void battle_se_ramp_up(std::int32_t handle, std::int32_t frames) {
  if (const int c = live_channel(handle)) psyq::snd_channel_pitch_up(*driver(), c, static_cast<std::int16_t>(frames));
}

void battle_se_ramp_down(std::int32_t handle, std::int32_t frames) {
  if (const int c = live_channel(handle)) psyq::snd_channel_pitch_down(*driver(), c, static_cast<std::int16_t>(frames));
}

// ---- Per frame and lifecycle ----

void battle_se_update() {
  BattleSeTable& t = battle_se_slots();
  const psyq::SoundDriver* d = driver();
  if (d == nullptr) return;
  for (int i = 0; i < kSeChannels; ++i) {
    const auto e = static_cast<std::size_t>(i);
    if (t.channel[e] == 0) continue;
    if (!channel_busy(*d, t.channel[e])) {
      t.channel[e] = 0;
      drop_clip(t, e);
    } else if (t.follow[e] != nullptr) {
      battle_se_place(i);
    }
  }
  prune_retired(t);
}

void se_forget_object(const BObj* object) {
  voice_streams_forget(object);
  if (!g_table_alive || object == nullptr) return;
  BattleSeTable& t = battle_se_slots();
  for (const auto& a : t.anchor)
    if (a.get() == object) return;
  for (std::size_t e = 0; e < kSeChannels; ++e) {
    if (t.follow[e] != object) continue;
    const int c = t.channel[e];
    if (c == 0) continue;
    if (c > kSeChannels) {
      t.follow[e] = nullptr;
      continue;
    }
    BObj& a = *t.anchor[static_cast<std::size_t>(c - 1)];
    a.x = object->x;
    a.y = object->y;
    a.z = object->z;
    t.follow[e] = &a;
  }
}

void battle_se_reset() {
  BattleSeTable& t = battle_se_slots();
  t.channel.fill(0);
  t.follow.fill(nullptr);
  for (std::size_t e = 0; e < kSeChannels; ++e) drop_clip(t, e);
  prune_retired(t);
  // A BObj cannot be assigned; a fresh anchor has exactly a newly constructed BObj's state.
  for (auto& a : t.anchor) a = std::make_unique<BObj>();
}

}  // namespace kv::game::battle
