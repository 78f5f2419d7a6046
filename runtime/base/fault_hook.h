// Faults the game's own code makes on request, so that a test program can see its watches find each one where
// the game would make it. Every fault is off unless a test program switches it on.
//
// The switches exist only in the builds that test, fuzz or soak (KV_FAULTS). Each call site stands behind
// `if constexpr (kFaultsBuilt)`: in any other build (the release and Windows programs a player runs) the call and
// the fault it makes are discarded at compile time, and no definition below is built or linked.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kv::runtime {

#if defined(KV_FAULTS)
inline constexpr bool kFaultsBuilt = true;
#else
inline constexpr bool kFaultsBuilt = false;
#endif

/// The faults, each made at one place of the game's code.
enum class Fault : std::uint8_t {
  kSceneSpriteLeak,    // the battle takes one scene sprite a vblank that never ends
  kOverlaySpriteLeak,  // the battle takes one overlay sprite (from slot 0 up) a vblank that never ends
  kEffectSpriteStays,  // the fight's first frame takes one effect sprite of the stage anchor's set, never ended
  kBattleTaskLeak,     // the battle adds one task a frame and never removes it
  kPacketPoolLeak,     // the battle claims one packet pool a frame and never releases it
  kEndlessBattle,      // the battle's end check never passes
  kMemoryLeak,         // its value in bytes allocated each vblank and held to the end
  kFieldMemoryLeak,    // its value in bytes allocated each vblank of the field and held
  kMemorySteps,        // its value in bytes allocated every 500 vblanks and held
  kScriptWaitStays,    // a field script's wait (other than on the camp menu) never ends
  kLeaderCannotWalk,   // the field leader's steps are never taken
  kCampPageOverflow,   // the camp menu's root page writes one byte past a buffer it took
  kMemberOrdersDropped,  // a party member's idle decision drops every order it takes without acting on it
  kEnemyNeverActs,       // an enemy's action never starts: begin_action goes straight back to idle
  kCount
};

/// The value the fault was switched on with; 0 while it is off.
std::uint64_t fault_value(Fault fault);

/// Whether the fault is on.
inline bool fault_on(Fault fault) { return fault_value(fault) != 0; }

/// Switches the fault on with a value (0 switches it off).
void fault_set(Fault fault, std::uint64_t value);

/// Switches every fault off (tests).
void fault_reset();

/// Allocates `bytes` (none for 0) and keeps them until the program ends: the growth a memory fault makes. The
/// blocks stay reachable, so only the soak's memory watch can find it.
void fault_leak(std::size_t bytes);

/// The memory faults of the vblanks after `from` up to `to`: kMemoryLeak's bytes for each, kMemorySteps' bytes
/// for each 500th.
void fault_vblanks(std::uint64_t from, std::uint64_t to);

}  // namespace kv::runtime
