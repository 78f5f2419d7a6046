// The soak's short routes toward places not reached yet.
#include "tests/soak/soak_route.h"

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <map>

namespace kv::soak {

std::optional<RouteDoor> next_door(const std::vector<RouteDoor>& doors, int from, int to) {
  if (from == to) return std::nullopt;
  // Breadth first over the maps: the door taken first from `from` on the way to each map reached.
  std::map<int, RouteDoor> first;
  std::deque<int> queue{from};
  first[from] = RouteDoor{from, from, 0, 0};
  while (!queue.empty()) {
    const int map = queue.front();
    queue.pop_front();
    for (const RouteDoor& door : doors) {
      if (door.from != map || first.count(door.to) != 0) continue;
      first[door.to] = map == from ? door : first[map];
      if (door.to == to) return first[door.to];
      queue.push_back(door.to);
    }
  }
  return std::nullopt;
}

std::uint16_t steer(const RouteButtons& b, int x, int z, int tx, int tz, int near, int sx, int sz) {
  std::uint16_t mask = 0;
  if (std::abs(tx - x) > near) mask |= (tx > x) == (sx > 0) ? b.up : b.down;
  if (std::abs(tz - z) > near) mask |= (tz > z) == (sz > 0) ? b.right : b.left;
  return mask;
}

std::optional<std::pair<std::size_t, std::size_t>> nearest_fighters(const std::vector<FighterPlace>& members,
                                                                    const std::vector<FighterPlace>& enemies) {
  std::optional<std::pair<std::size_t, std::size_t>> best;
  int best_distance = 0;
  for (std::size_t m = 0; m < members.size(); ++m) {
    if (!members[m].standing) continue;
    for (std::size_t e = 0; e < enemies.size(); ++e) {
      if (!enemies[e].standing) continue;
      const int distance = std::max(std::abs(enemies[e].x - members[m].x), std::abs(enemies[e].z - members[m].z));
      if (!best || distance < best_distance) {
        best = std::pair{m, e};
        best_distance = distance;
      }
    }
  }
  return best;
}

std::optional<std::uint16_t> Router::walk(const RouteButtons& b, const RouteLeader& leader, const RouteGoal& goal) {
  const bool anywhere = goal.map < 0;
  int tx = anywhere ? leader.x : goal.x;
  int tz = anywhere ? leader.z : goal.z;
  if (!anywhere && leader.map != goal.map) {
    const std::optional<RouteDoor> door = next_door(doors_, leader.map, goal.map);
    if (!door) return std::nullopt;  // no way from here: random play may find one
    tx = door->x;
    tz = door->z;
  }
  // A leader held by a wall or a person: a sideways step now and then.
  const bool moved = leader.x != last_x_ || leader.z != last_z_;
  last_x_ = leader.x;
  last_z_ = leader.z;
  still_ = moved ? 0 : still_ + 1;
  if (still_ >= 40 && still_ < 70) return (still_ / 15) % 2 == 0 ? b.left | b.up : b.right | b.down;
  if (still_ >= 70) still_ = 0;
  // A direction held for 32 vblanks that walked 16 units or more the other way turns that axis round on this map.
  auto& [sx, sz] = signs_.try_emplace(leader.map, 1, 1).first->second;
  if (probe_mask_ != 0 && ++probe_frames_ >= 32) {
    const int dx = leader.x - probe_x_;
    const int dz = leader.z - probe_z_;
    const int want_x = (probe_mask_ & b.up) != 0 ? sx : (probe_mask_ & b.down) != 0 ? -sx : 0;
    const int want_z = (probe_mask_ & b.right) != 0 ? sz : (probe_mask_ & b.left) != 0 ? -sz : 0;
    if (want_x != 0 && dx * want_x < -16) sx = -sx;
    if (want_z != 0 && dz * want_z < -16) sz = -sz;
    probe_mask_ = 0;
  }
  const std::uint16_t mask = steer(b, leader.x, leader.z, tx, tz, kNear, sx, sz);
  if (mask != probe_mask_) {
    probe_mask_ = mask;
    probe_frames_ = 0;
    probe_x_ = leader.x;
    probe_z_ = leader.z;
  }
  if (mask != 0 || (!anywhere && leader.map != goal.map)) {
    arrived_ = 0;
    return mask;
  }
  if (!goal.confirm && !goal.menu) {
    done_ = true;
    return std::nullopt;
  }
  // At the spot: a 2-vblank turn toward the goal's side, then confirm or the menu button for 3, in every 16.
  const int phase = arrived_++ % 16;
  if (phase < 2) {
    std::uint16_t face = 0;
    if (goal.face_x != 0) face |= goal.face_x > 0 ? b.up : b.down;
    if (goal.face_z != 0) face |= goal.face_z > 0 ? b.right : b.left;
    return face;
  }
  if (phase >= 6 && phase < 9) {
    // A menu goal's attempt ends with its one tap: the menu it opens has presses of its own, and a goal that the
    // opening does not reach would otherwise open the menu again and again for the whole attempt.
    if (goal.menu && phase == 8) done_ = true;
    return goal.menu ? b.menu : b.confirm;
  }
  return std::uint16_t{0};
}

}  // namespace kv::soak
