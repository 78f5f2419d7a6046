// The world requests and the world-state machine: boarding, flying and landing the vehicle, riding the mount
// and sending the courier, each a short run of field states 9 to 14 and 17 to 32 that runs instead of free play,
// with the music switches through the auxiliary entry and the camp-menu results that start them.
#pragma once

#include <cstdint>

#include "runtime/base/fixed_units.h"

namespace kv::game::field {

struct Field;
struct Actor;
class ScriptCtx;

// Script flags the world sequences and the world-map controller share: the leader flies the vehicle, or rides
// the mount; the party has the vehicle (it can be boarded where it is parked).
inline constexpr int kFlagRidesVehicle = 12;
inline constexpr int kFlagRidesMount = 14;
inline constexpr int kFlagVehicleAvailable = 11;

// ---- Field states of the world sequences ----

namespace world_state {
inline constexpr std::int32_t kBoard = 9;
inline constexpr std::int32_t kTakeOff = 10;
inline constexpr std::int32_t kSettle = 11;
inline constexpr std::int32_t kDescend = 12;
inline constexpr std::int32_t kScript = 13;
inline constexpr std::int32_t kWalkOff = 14;
inline constexpr std::int32_t kMountWait = 17;
inline constexpr std::int32_t kMountDriverBusy = 18;
inline constexpr std::int32_t kMountInstall = 19;
inline constexpr std::int32_t kMountPlay = 20;
inline constexpr std::int32_t kMountReady = 21;
inline constexpr std::int32_t kDismount = 22;
inline constexpr std::int32_t kDismountWait = 23;
inline constexpr std::int32_t kDismountDriverBusy = 24;
inline constexpr std::int32_t kDismountInstall = 25;
inline constexpr std::int32_t kDismountPlay = 26;
inline constexpr std::int32_t kCourierStart = 27;
inline constexpr std::int32_t kCourierLeaves = 28;
inline constexpr std::int32_t kCourierReturns = 29;
inline constexpr std::int32_t kCourierDelivers = 30;
inline constexpr std::int32_t kCourierFadeOut = 31;
inline constexpr std::int32_t kCourierDone = 32;
}  // namespace world_state

/// Actor slots the sequences use.
inline constexpr int kVehicleSlot = 13;
inline constexpr int kCourierSlot = 14;
inline constexpr int kMountFigureSlot = 15;

/// Camp-menu result types that start a sequence.
inline constexpr int kMenuResultCourier = 4;
inline constexpr int kMenuResultMount = 5;

// ---- Entry points ----

/// Free play (state 0): starts a sequence when the player, a replayed camp-menu result or the courier's return
/// time asks for one; true when the field state changed or a landing passed its checks (the caller then ends
/// its state work for the frame).
bool world_requests(Field& field);
/// Runs the current world state (9-14, 17-32) once; any other state is reported once per number.
void world_state_machine(Field& field);
/// Starts the sequence of camp-menu result `type`: 4 sends the courier away, 5 calls the mount; others nothing.
void world_menu_result(Field& field, int type);
/// A map loaded while the leader rides the mount: the mount's music is read and state 17 starts.
void world_mount_after_load(Field& field);

// ---- Music switches ----

/// When no music waits and the auxiliary read has landed: its bytes become the field entry buffer and are
/// installed as the field music, which then waits to be started.
void world_music_take_aux(Field& field);
/// Starts the waiting music once the sound driver is idle and records `id` as the leader record's music entry.
void world_music_start_pending(std::int32_t id);
/// 1 while newly installed music waits to be started.
std::uint8_t& world_music_pending();

// ---- Helpers of the sequences ----

/// Whether (x, z) in whole units lies in an enabled trigger zone of `ctx`; x = kLeaderPoint means the leader
/// actor's position (false without a leader). False for a null context.
inline constexpr runtime::Whole kLeaderPoint{10000000};
bool trigger_zone_contains(const ScriptCtx* ctx, runtime::Whole x, runtime::Whole z);
/// Places the courier figure (actor 14) at screen (x, y) with the courier kind's sprite, scaled for the map;
/// null when it does not exist afterwards.
Actor* courier_actor_spawn(int x, int y);
/// Frees every sprite-pack slot holding pack `id` (bytes released, id 0).
void sprite_pack_free(std::int32_t id);
/// The courier's flight duration in frames for arc speed `speed`: 81920 / max(speed, 1) + 20.
std::int32_t courier_flight_frames(std::int32_t speed);

/// The replay value of KV_MENU_RESULT and the module's statics back to their start (tests).
void world_states_reset_for_tests();

}  // namespace kv::game::field
