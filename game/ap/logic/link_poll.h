// The server link poll: once per vblank the link's events go into the Archipelago state, then the tracker values.
#pragma once

namespace kv::game::ap::logic {

/// Applies every queued link event (slot joins and refusals, items, DeathLinks, texts) and sends the tracker
/// values; nothing while no seed is active or no link is attached.
void poll_link();

}  // namespace kv::game::ap::logic
