// The console kernel's event table: descriptors the memory cards and the sound library's root counter fire
// and the game polls.
#pragma once

#include <cstdint>
#include <map>

namespace kv::psyq {

// Event classes and kinds.
inline constexpr std::uint32_t kEventClassCardSoftware = 0xF4000001;
inline constexpr std::uint32_t kEventClassCardHardware = 0xF0000011;
inline constexpr std::uint32_t kEventClassRootCounter2 = 0xF2000002;
inline constexpr std::uint32_t kEventIoEnd = 0x0004;
inline constexpr std::uint32_t kEventTimeout = 0x0100;
inline constexpr std::uint32_t kEventNewCard = 0x2000;
inline constexpr std::uint32_t kEventError = 0x8000;
inline constexpr std::uint32_t kEventFirstId = 0xF1000000;

/// One event descriptor.
struct EventSlot {
  std::uint32_t event_class = 0;
  std::uint32_t specifier = 0;
  bool enabled = false;
  bool fired = false;
};

/// The emulated event descriptors, by id.
struct EventTable {
  std::map<std::uint32_t, EventSlot> events;
  std::uint32_t next_id = kEventFirstId;
};

/// The run's event table (the card events and the sound library's root-counter event).
EventTable& event_table();
/// Forgets every descriptor; ids start again from the first (tests).
void kernel_events_reset();

/// Adds a disabled, unfired descriptor; returns its id. Mode and handler are not kept.
std::uint32_t event_slot_add(std::uint32_t event_class, std::uint32_t specifier, std::int32_t mode, void (*handler)());
/// Each returns 1, or 0 for an unknown id.
int event_slot_remove(std::uint32_t id);
int event_slot_arm(std::uint32_t id);
int event_slot_disarm(std::uint32_t id);
/// 1 (and the fired mark cleared) when the descriptor has fired since the last take; else 0.
int event_slot_take_fired(std::uint32_t id);
/// Marks every enabled descriptor of that class and kind fired.
void event_fire(std::uint32_t event_class, std::uint32_t specifier);
void mask_interrupts_noop();
void unmask_interrupts_noop();

}  // namespace kv::psyq
