// The console kernel's event table.
#include "psyq/kernel_events.h"

namespace kv::psyq {

// Keeps kernel events as slots in one shared table keyed by id; firing marks matching armed slots,
// and the program later polls and clears that mark, with mode and handler ignored.
EventTable& event_table() {
  static EventTable table;
  return table;
}

// Also restarts next_id, so ids handed out before a reset may name new events afterwards.
void kernel_events_reset() { event_table() = EventTable{}; }

std::uint32_t event_slot_add(std::uint32_t event_class, std::uint32_t specifier, std::int32_t /*mode*/,
                             void (* /*handler*/)()) {
  EventTable& table = event_table();
  const std::uint32_t id = table.next_id++;
  table.events[id] = EventSlot{event_class, specifier, false, false};
  return id;
}

int event_slot_remove(std::uint32_t id) { return event_table().events.erase(id) != 0 ? 1 : 0; }

int event_slot_arm(std::uint32_t id) {
  auto it = event_table().events.find(id);
  if (it == event_table().events.end()) return 0;
  it->second.enabled = true;
  return 1;
}

int event_slot_disarm(std::uint32_t id) {
  auto it = event_table().events.find(id);
  if (it == event_table().events.end()) return 0;
  it->second.enabled = false;
  return 1;
}

// Reading consumes the mark: several fires before one poll count once, and disarming does not
// discard a pending mark.
int event_slot_take_fired(std::uint32_t id) {
  auto it = event_table().events.find(id);
  if (it == event_table().events.end() || !it->second.fired) return 0;
  it->second.fired = false;
  return 1;
}

void event_fire(std::uint32_t event_class, std::uint32_t specifier) {
  // A fire while a slot is disarmed is lost, not deferred.
  for (auto& [id, slot] : event_table().events)
    if (slot.enabled && slot.event_class == event_class && slot.specifier == specifier) slot.fired = true;
}

void mask_interrupts_noop() {}
void unmask_interrupts_noop() {}

}  // namespace kv::psyq
