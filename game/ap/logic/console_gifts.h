// Console gifts and direct location checks: the items typed at the debug console turned into queued gifts,
// and the check of one location for code that has no item of its own to hand out.
#pragma once

#include <cstdint>
#include <string>

namespace kv::game::ap::logic {

/// Reads a typed item (a seed item's name or id, a game item id, a member, "key:N", "trap:KIND[:ARG]")
/// and queues it from the sender; false with *error set (when not null) when nothing was queued.
bool console_give_spec(const std::string& typed, const std::string& sender, std::string* error);
/// Checks one location of the seed by id, for code with no item of its own to hand out (skillsanity, the debug
/// console): sends the check when the seed has the location and it is not checked yet, and when it holds this
/// slot's own item queues that item as found. True when the location was checked now.
bool check_location(std::int64_t id);

}  // namespace kv::game::ap::logic
