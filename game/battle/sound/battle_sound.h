// Battle sound effects: every sound of a battle starts here on one of the sound driver's eight effect channels.
// A sound comes back as a 32-bit handle (the sound id with the channel in bits 16..23) by which callers later
// ask whether it still plays, fade it, slide its pitch or hold it silent. An eight-entry table lets a sound
// follow a battle object in space (volume by distance from the camera eye, pan by the angle to the view), and
// every started sound is recorded as heard in the game header's heard-sound table.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "game/battle/core/battle_objects.h"
#include "psyq/gte_library.h"

namespace kv::game::battle {

/// The handle value meaning "nothing was started".
inline constexpr std::int32_t kNoSound = -1;

/// Kinds of play_battle_se: a sound effect, a streamed clip, a sound effect placed at its channel's anchor.
inline constexpr int kSeEffect = 0;
inline constexpr int kSeClip = 1;
inline constexpr int kSeAnchored = 2;

/// Number of effect channels (and of table entries and anchors).
inline constexpr int kSeChannels = 8;

/// The sound-effect table: which channel each entry holds, the object its sound follows, and one fixed anchor
/// object per channel (anchor n-1 belongs to channel n).
struct BattleSeTable {
  BattleSeTable();
  /// Clears alive first, then destroys the anchors from the last to the first.
  ~BattleSeTable();
  BattleSeTable(const BattleSeTable&) = delete;
  BattleSeTable& operator=(const BattleSeTable&) = delete;

  std::array<std::uint8_t, kSeChannels> channel{};        // 0 = entry free
  std::array<const BObj*, kSeChannels> follow{};          // null = the sound is not placed
  std::array<std::unique_ptr<BObj>, kSeChannels> anchor;  // owned; built on first use
  // A streamed clip plays straight from its bytes: the entry holds them while its channel plays them, with
  // the driver voice that streams them (-1 none); bytes the driver still reads after their entry was freed,
  // reused or reset wait in `retired` until it is done with them.
  std::array<std::shared_ptr<const std::vector<std::uint8_t>>, kSeChannels> clip;
  std::array<int, kSeChannels> clip_voice{};
  std::vector<std::pair<std::shared_ptr<const std::vector<std::uint8_t>>, int>> retired;
  std::array<std::uint16_t, kSeChannels> serial{};  // per channel 1..8: counts the sounds started on it
};

/// Whether the table has been built and not yet destroyed (a plain flag, safe to ask during process exit).
bool battle_se_table_alive();

/// The process's sound-effect table, built on first use (entries clear, eight anchors, alive set); destroyed at
/// process exit.
BattleSeTable& battle_se_slots();

/// Starts a sound: type 0 sound effect `id`, 1 the streamed clip `clip`, 2 sound effect `id` at its channel's
/// anchor (follow ignored). `follow` (may be null) is the object the sound follows. The handle or -1.
std::int32_t play_battle_se(std::uint32_t id, std::span<const std::uint8_t> clip, const BObj* follow, int type);
/// Plays the clip as type 1 without copying it: the sound effects keep the bytes alive while the driver plays
/// them. The handle or -1.
std::int32_t play_battle_clip(std::shared_ptr<const std::vector<std::uint8_t>> clip, const BObj* follow);
/// The count of sounds started on effect channel 1..8 so far (0 for another channel): a sound's handle plus
/// this serial tells whether the channel still plays that very sound.
std::int16_t battle_se_channel_serial(int channel);
/// Sound effect `id` (type 0) following `object` (may be null); the handle or -1.
std::int32_t play_battle_se(std::uint32_t id, const BObj* object);
/// Sound effect `id` (type 0) that follows no object.
inline void play_se(std::uint32_t id) { play_battle_se(id, nullptr); }
/// The effect channel of a sound handle (its bits 16-23).
inline int channel_of(std::int32_t handle) {
  return static_cast<int>((static_cast<std::uint32_t>(handle) >> 16) & 0xFF);
}
/// Sound effect `id` as type 2 with its channel's anchor moved to `position` (world coordinates, 1/4096
/// units); the handle or -1.
std::int32_t play_battle_se_at(std::uint32_t id, const psyq::LongVector& position);

/// True while the sound of the handle still plays (voice-stream handles ask the voice service).
bool battle_se_active(std::int32_t handle);
/// Hold count on the handle's channel (silent for that many driver ticks); nothing for a stale handle.
void battle_se_set_value(std::int32_t handle, std::int32_t count);
/// Fades the handle's sound out over about `frames` ticks after `delay` ticks and ends it.
void battle_se_fade(std::int32_t handle, std::int32_t frames, std::int32_t delay);
/// Rising pitch slide on the handle's channel.
void battle_se_ramp_up(std::int32_t handle, std::int32_t frames);
/// Falling pitch slide on the handle's channel.
void battle_se_ramp_down(std::int32_t handle, std::int32_t frames);

/// Volume and pan of entry `entry`'s followed object from the camera eye and the view's yaw, handed to the
/// driver's channel start.
void battle_se_place(int entry);
/// Once per battle frame: frees entries whose channel fell silent and places the followed sounds.
void battle_se_update();
/// Every entry free and unplaced; every anchor back to a newly constructed BObj's state.
void battle_se_reset();

/// The volume of a followed sound at `distance` whole world units from the eye (127 near, at least 16).
std::int32_t battle_se_volume(std::int32_t distance);
/// The pan byte of a relative angle -2047..2047 (127 straight ahead, 1 at either side).
std::int32_t battle_se_pan(std::int32_t angle);

/// Records sound `heard` (1..1280) in the game header's heard-sound table when its check word holds; sets
/// header_check_failed of the battle globals when it does not. Nothing for 0 or without a header.
void battle_se_record_heard(std::uint32_t heard);

}  // namespace kv::game::battle
