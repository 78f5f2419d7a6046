// In-battle talk: the opening exchange between two party members, the flee line, the line the player asks
// for, and the outburst of a friend when a member is knocked out. Lines are voice clips (voice service) or
// effects of the talk sound banks; a speaking member is busy and holds the handle of its line.
#pragma once

#include <array>
#include <cstdint>

namespace kv::game::battle {

class BObj;
class PartyUnit;

/// Bytes of one member's talk table (42 16-bit voice entry ids).
inline constexpr int kTalkTableBytes = 84;

/// The process-wide talk state (reset at every battle start).
struct TalkState {
  std::uint8_t phase = 0;                                             // opening exchange 0..4
  std::uint8_t counter = 0;                                           // ticks since the opening line started (8-bit)
  std::uint32_t opening_handle = 0;                                   // handle of the opening line
  std::array<std::array<std::uint8_t, kTalkTableBytes>, 4> tables{};  // per party slot
  std::uint8_t flee_latch = 0;                                        // the flight of KV_TALK_FLEE fired this battle
};

/// The talk state record.
TalkState& talk_state();

/// Writes "[talk] vblank %llu rng %u %s p%d %08x" to the error stream when KV_TALK_TRACE is set: party index
/// 0..3 of the object when it is one of the four party units, else -1.
void talk_trace(const char* event, const BObj* object, std::uint32_t value);
/// The same as talk_trace (the member classes' spelling).
void talk_trace_member(const char* event, const BObj* member, std::uint32_t value);
/// Battle start: phase, counter and handle 0, tables cleared; the "bank" traces, the optional bank dump
/// (KV_TALK_SOUND_DUMP) and the members' talk tables from the battle program image.
void talk_reset();
/// Once per frame (frame director): the KV_TALK_FLEE flight, then (unless KV_TALK_OFF) the opening exchange.
void talk_update();
/// The member starts speaking the line of `handle`: trace "talk", in-action flag 1, talk_handle = handle.
void talk_begin(PartyUnit* member, std::uint32_t handle);
/// The member becomes furious while it speaks the line of `handle` (status bit 0x10, fury timer 1,200).
void talk_fury(PartyUnit* member, std::uint32_t handle);
/// The flee line of the member (a random one of two); nothing when the member is out of action.
void talk_extra_line(PartyUnit* member);
/// The line that player control requests: the handle, or -1 when the member is out or no stream was free.
std::int32_t talk_line(PartyUnit* member);
/// Reads KV_TALK_OFF and KV_TALK_FLEE again (tests change them within one process).
void talk_reload_variables();

}  // namespace kv::game::battle
