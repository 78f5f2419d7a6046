// The soak's short routes: between stretches of random presses, the pad walks the leader toward a place the run has
// not reached yet (through the doors of the maps between) and, where the place is a person or an object, faces it
// and presses confirm. The map layout is the soak game's; the routes know nothing else of the game.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kv::soak {

/// Where a route goes: the place it is for (as the reach table names it), the map and the spot (whole map units,
/// x and z; the pad's up walks +x, right +z), and whether to press confirm there (facing the way it walked last).
/// At the spot it first turns to face (face_x, face_z: -1, 0 or 1 each). A goal with `menu` set taps the menu
/// button instead; one on map -1 does so wherever the leader stands. A goal with neither ends at the spot, and
/// random play goes on from there. A goal with `after` set is tried only once the run has reached that place.
struct RouteGoal {
  std::string place;
  int map = 0;
  int x = 0;
  int z = 0;
  bool confirm = false;
  bool menu = false;
  int face_x = 0;
  int face_z = 0;
  std::string after = {};
};

/// A door: standing at (x, z) on map `from` leads to map `to`.
struct RouteDoor {
  int from = 0;
  int to = 0;
  int x = 0;
  int z = 0;
};

/// The pad's buttons a route presses: the four directions, confirm and the menu button.
struct RouteButtons {
  std::uint16_t up, right, down, left, confirm, menu;
};

/// The leader as a route sees it.
struct RouteLeader {
  int map = 0;
  int x = 0;
  int z = 0;
};

/// The next spot on the way from map `from` to map `to`: the goal's own spot on its map, otherwise the door of the
/// first map on the shortest chain of doors; none when no chain leads there.
std::optional<RouteDoor> next_door(const std::vector<RouteDoor>& doors, int from, int to);

/// The directions that walk from (x, z) toward (tx, tz): none once both are within `near` units. Up walks +x and
/// right +z when `sx` and `sz` are 1; a map whose view turns the other way has -1 for that axis.
std::uint16_t steer(const RouteButtons& b, int x, int z, int tx, int tz, int near, int sx = 1, int sz = 1);

/// A fighter on a battle's stage: where it stands (whole units) and whether it is still in the fight.
struct FighterPlace {
  int x = 0;
  int z = 0;
  bool standing = false;
};

/// The standing member and the standing enemy nearest each other (the larger of their distances along x and z; the
/// first pair found on a tie), as indexes into `members` and `enemies`; none when either side has nobody standing.
std::optional<std::pair<std::size_t, std::size_t>> nearest_fighters(const std::vector<FighterPlace>& members,
                                                                    const std::vector<FighterPlace>& enemies);

class Router {
 public:
  /// Arrival within this many units of a spot.
  static constexpr int kNear = 24;
  /// Vblanks of one attempt at a goal, and of random play between two attempts.
  static constexpr std::uint64_t kAttempt = 1500;
  static constexpr std::uint64_t kRest = 900;

  Router(std::vector<RouteGoal> goals, std::vector<RouteDoor> doors)
      : goals_(std::move(goals)), doors_(std::move(doors)) {}
  /// One vblank in which the leader is free to walk (no menu, no script waiting, a controlled leader): the mask of
  /// the route, or none while the pad plays at random. `reached` tells which places the run has reached.
  template <typename Reached>
  std::optional<std::uint16_t> step(const RouteButtons& b, const RouteLeader& leader, Reached reached);
  /// A vblank in which the leader is not free (a menu, a script, a battle): neither an attempt nor a rest counts it.
  void pause() {}
  /// The goal of the attempt under way (empty while the pad plays at random).
  [[nodiscard]] const std::string& goal() const { return goal_; }
  /// Attempts started so far.
  [[nodiscard]] int attempts() const { return attempts_; }

 private:
  std::optional<std::uint16_t> walk(const RouteButtons& b, const RouteLeader& leader, const RouteGoal& goal);

  std::vector<RouteGoal> goals_;
  std::vector<RouteDoor> doors_;
  std::string goal_;
  std::size_t next_ = 0;      // the goal the next attempt tries first
  std::uint64_t frames_ = 0;  // vblanks into the attempt or the rest
  bool resting_ = true;
  int attempts_ = 0;
  int still_ = 0;  // vblanks the leader has not moved while the route pressed a direction
  int last_x_ = 0;
  int last_z_ = 0;
  int arrived_ = 0;  // vblanks at the spot
  // Each map's axis signs, learnt from a held direction that walked the other way; the press being measured.
  std::map<int, std::pair<int, int>> signs_;
  std::uint16_t probe_mask_ = 0;
  int probe_frames_ = 0;
  int probe_x_ = 0;
  int probe_z_ = 0;
  bool done_ = false;  // the attempt ended at its spot
};

template <typename Reached>
std::optional<std::uint16_t> Router::step(const RouteButtons& b, const RouteLeader& leader, Reached reached) {
  ++frames_;
  if (resting_) {
    if (frames_ < kRest) return std::nullopt;
    // The next goal not reached yet, once its `after` place is, starting after the one tried last.
    for (std::size_t i = 0; i < goals_.size(); ++i) {
      const std::size_t n = (next_ + i) % goals_.size();
      if (!reached(goals_[n].place) && (goals_[n].after.empty() || reached(goals_[n].after))) {
        goal_ = goals_[n].place;
        next_ = n + 1;
        resting_ = false;
        frames_ = 0;
        arrived_ = 0;
        still_ = 0;
        ++attempts_;
        break;
      }
    }
    if (resting_) return std::nullopt;
  }
  const RouteGoal* goal = nullptr;
  for (const RouteGoal& g : goals_) {
    if (g.place == goal_) goal = &g;
  }
  if (goal == nullptr || reached(goal_) || frames_ >= kAttempt || done_) {
    done_ = false;
    resting_ = true;
    frames_ = 0;
    goal_.clear();
    return std::nullopt;
  }
  return walk(b, leader, *goal);
}

}  // namespace kv::soak
