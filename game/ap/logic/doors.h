// Doors, banners and the harbour: the seed's locked map transfers and trigger routines, the banners that explain
// a locked door, the open door's new target, and the harbour's rewritten ferry choices.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "game/ap/seed.h"

namespace kv::game::ap::logic {

/// Harbour destination codes; any other code is "Not now".
inline constexpr std::int32_t kHarbourNotNow = 0;
inline constexpr std::int32_t kHarbourCross = 1;
inline constexpr std::int32_t kHarbourVelmark = 2;
inline constexpr std::int32_t kHarbourTarsk = 3;

/// The door map of a map number: the maps of one group share their doors (map 2 those of map 1, ...).
std::int32_t door_map_of(std::int32_t map);
/// The door's keys not received yet, in the door's order (none outside the open world and hub modes, and none
/// once the story reached the door's `until` chapter).
std::vector<std::int32_t> door_missing_keys(const SeedDoor& door);
/// The index of the door's first unmet condition (its flags first, then its won encounters), or -1.
std::int32_t door_first_unmet(const SeedDoor& door);
/// Whether the door has missing keys or an unmet condition.
bool door_locked(const SeedDoor& door);
/// The locked door whose trigger routine starts at that byte offset of the current map, or null (also when an
/// open door shares the routine).
const SeedDoor* hooked_door(std::int64_t offset);
/// Queues the banners of a locked door (each once while queued) and logs what it needs; an empty purpose takes
/// the door's own.
void report_locked_door(const SeedDoor& door, std::string_view purpose);

/// The texts a banner check has measured and how many were too wide.
struct BannerChecker {
  std::set<std::string> seen;
  std::int32_t measured = 0;
  std::int32_t too_wide = 0;
};
/// Measures one banner text of a door the first time the checker sees it; a text over the banner width is
/// counted and logged.
void banner_width_check(BannerChecker& checker, const SeedDoor& door, const std::string& banner);
/// Measures every key banner and banner of the seed's doors with one checker (the field update does it once).
BannerChecker banner_width_check_all();

/// The harbour destinations the story allows now (always Cross first).
std::vector<std::int32_t> harbour_destinations_now();
/// The name of a harbour destination code.
const char* harbour_destination_name(std::int32_t code);

}  // namespace kv::game::ap::logic
