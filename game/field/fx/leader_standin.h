// The leader stand-in: the walking leader (and its two companions) drawn with the formation leader's sprite
// instead of the hero's, field messages that name the hero rewritten to name the stand-in, and the sticky switch
// that keeps it off while a scene could show the swap wrongly.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "game/field/world/sprite_packs.h"

namespace kv::game::field {

struct Actor;

/// The stand-in's animation clock of one drawn actor (the walking leader, companion 0, companion 1).
struct StandinAnimState {
  const Actor* actor = nullptr;  // compared only, never read through
  std::int32_t anim = -1;        // the stand-in animation index, -1 none
  std::int16_t step = 0;
  std::int16_t timer = 0;
  std::uint8_t forward = 1;  // ping-pong direction, 1 forward
};

/// What leader_standin_apply replaced on an actor, put back by leader_standin_restore.
struct StandinSave {
  Actor* actor = nullptr;  // null when nothing was swapped
  PackPtr set_header{};
  PackPtr frame_table{};
  PackPtr cel_table{};
  PackPtr pixel_base{};
  PackPtr palette_block{};
  std::uint16_t frame_index = 0;
};

/// The decision's yes: the stand-in's sprite id (its character id - 1) and the hero's sprite id (0 or 1).
struct StandinPair {
  int standin_sprite = -1;
  int hero_sprite = -1;
};

/// What standin_pack_lookup finds for one animation of a sprite.
struct StandinPackRefs {
  PackPtr set_header;     // the entry's PackSetHeader
  PackPtr frame_table;    // set_header + 20
  PackPtr cel_table;      // graphics + 12 (frame format 1) or + 16
  PackPtr pixel_base;     // graphics + its pixel offset
  PackPtr palette_block;  // graphics + its palette offset
  PackPtr anim;           // the PackAnim of the index
};

/// Reason texts of the decision and the swap, as the trace lines print them.
namespace standin_reason {
inline constexpr std::string_view kOff = "off";
inline constexpr std::string_view kWorldMap = "world map";
inline constexpr std::string_view kNoLeader = "no leader";
inline constexpr std::string_view kHeroLeads = "the hero leads";
inline constexpr std::string_view kNotActive = "leader not active";
inline constexpr std::string_view kModelChanged = "walking actor's model changed";
inline constexpr std::string_view kOwnActor = "own actor";
inline constexpr std::string_view kSceneAnimation = "scene animation";
inline constexpr std::string_view kNamesStandin = "message names the stand-in";
inline constexpr std::string_view kStandin = "stand-in";
inline constexpr std::string_view kStandinOwnPack = "stand-in, own pack";
inline constexpr std::string_view kNotLoaded = "stand-in sprite not loaded";
}  // namespace standin_reason

/// Whether the stand-in shows now; with a yes `pair` (when given) gets (stand-in sprite, hero sprite). `reason`
/// (when given) gets the reason text in force when the decision ended (empty on a yes).
bool leader_standin_decide(StandinPair* pair, std::string_view* reason);
/// leader_standin_decide without the reason.
bool leader_standin_active(StandinPair* pair);

/// Clears `save`, then, for the walking leader or one of its two companions showing the hero's sprite, swaps
/// the actor's sprite places for the stand-in's current animation frame and records the old ones in `save`.
void leader_standin_apply(StandinSave& save, Actor* actor);
/// Writes the six saved values back to the saved actor; a save without an actor restores nothing.
void leader_standin_restore(StandinSave& save);

/// The stand-in swap for the length of one actor draw: applied when made, restored on every way out.
class StandinScope {
 public:
  explicit StandinScope(Actor* actor) { leader_standin_apply(save_, actor); }
  ~StandinScope() { leader_standin_restore(save_); }
  StandinScope(const StandinScope&) = delete;
  StandinScope& operator=(const StandinScope&) = delete;

 private:
  StandinSave save_;
};

/// The text to show for a field message: a copy naming the stand-in where the text names the hero by the name
/// code, else the same span. A copy stays valid until the map number changes or the stand-in is reset.
std::span<const std::uint8_t> rewrite_standin_message(std::span<const std::uint8_t> text);

/// Sets the mode (0 off, 1 on, other values automatic) and the leader's party slot (negative: the game header's
/// formation leader); -2 for either lets its environment variable decide.
void set_leader_standin(int mode, int slot);
/// Every item of the stand-in's state back to its start (settings -2, no sticky reason, animation states, own
/// pack and message cache freed); the environment variables are read again at their next use.
void leader_standin_reset();
/// True while the sticky switch keeps the stand-in off.
bool leader_standin_blocked();
/// The sticky reason text (empty when none is recorded).
std::string_view leader_standin_sticky_reason();

/// The stand-in animation index of an actor animation id: 0-13 themselves, 14-20 id - 14, others -1.
int standin_anim_index(int anim_id);
/// In a sprite pack's set, the first entry of `sprite_id` whose id list holds `index`: true, with `out` (when
/// given) filled. False for a null or empty set, no match, or a matching entry whose records leave the pack.
bool standin_pack_lookup(PackPtr set, int sprite_id, int index, StandinPackRefs* out);

/// The character whose pack the stand-in holds (-1 none) and the own pack's bytes (tests).
int leader_standin_own_character();
std::span<const std::uint8_t> leader_standin_own_pack();
/// The animation state of index 0-2 (the walking leader, companion 0, companion 1) (tests).
const StandinAnimState& leader_standin_anim_state(int index);

}  // namespace kv::game::field
