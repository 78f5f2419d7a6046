// The hub world: its state record, the story-view overlay over the script globals and flags, the lock on the
// story's chapter and step, the story views' lifecycle, the door asks and the extra options in map choices.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "game/ap/seed.h"

namespace kv::game::field {
class ScriptCtx;
}  // namespace kv::game::field

namespace kv::game::ap::logic {

/// Bytes of the script globals that a story view can cover.
inline constexpr std::int32_t kHubViewBytes = 832;
/// Byte offsets of the story's 32-bit chapter and step globals.
inline constexpr std::int32_t kHubChapterOffset = 0xA0;
inline constexpr std::int32_t kHubStepOffset = 0xA4;
/// Script flags 0-2943 exist.
inline constexpr std::int32_t kHubLastFlag = 2943;

/// A map transfer's arguments as the script's transfer operation gives them.
using HubTransfer = std::array<std::int32_t, 7>;
/// Indexes into `HubTransfer`.
inline constexpr std::size_t kTransferMap = 0;
inline constexpr std::size_t kTransferMode = 1;
inline constexpr std::size_t kTransferX = 2;
inline constexpr std::size_t kTransferY = 3;
inline constexpr std::size_t kTransferZ = 4;
inline constexpr std::size_t kTransferDir = 5;
inline constexpr std::size_t kTransferExtra = 6;

/// The story view: an overlay over the script globals and flags while the party is in a chamber.
struct StoryView {
  std::uint8_t on = 0;
  std::uint64_t chamber = 0;
  std::array<std::uint8_t, kHubViewBytes> mask{};
  std::array<std::uint8_t, kHubViewBytes> values{};
  std::map<std::int32_t, std::uint8_t> flags;
  std::set<std::int32_t> stored_globals;
  std::set<std::int32_t> stored_flags;
  std::set<std::int32_t> traced_reads;
  std::uint8_t won = 0;
  std::uint8_t cut_done = 0;
  std::int32_t party_changes = 0;
  std::int32_t settled_frames = 0;
  std::uint64_t settled_vblank = 0;
};

/// One accepted extra option of the current map's choices.
struct ChoiceHook {
  std::uint64_t chamber = 0;
  std::uint64_t option = 0;
  std::int32_t window_word = 0;
  std::int32_t choice_word = 0;
  std::int32_t resume_word = 0;
  std::int32_t count = 0;
  std::uint8_t added_logged = 0;
};

/// The hub world mode's state.
struct HubState {
  std::uint8_t hub_on = 0;
  std::uint8_t lock_chapter = 1;
  std::uint8_t lock_step = 1;
  std::vector<std::int32_t> step_maps;
  std::vector<SeedBoss> chambers;
  StoryView view;
  std::set<std::int64_t> lock_drops;
  std::uint8_t disc_switch_logged = 0;
  // The door ask in progress: 0 none, 1 question shown, 2 yes/no shown, 3 answered.
  std::int32_t ask_stage = 0;
  std::uint64_t ask_chamber = 0;
  std::int64_t ask_door = -1;
  std::int32_t ask_map = -1;
  std::uint8_t ask_answer = 0;
  HubTransfer ask_target{};
  std::int32_t ask_window_x = 8;
  std::int32_t ask_window_width = 28;
  std::int32_t ask_lines = 0;
  // A chamber settled for the next map load by an ask or an extra option.
  std::uint8_t answered = 0;
  std::uint64_t answered_chamber = 0;
  std::uint8_t answered_yes = 0;
  std::vector<ChoiceHook> choice_hooks;
  std::int32_t hooked_text_index = -1;
  const ChoiceHook* hooked_choice = nullptr;
  std::vector<std::uint8_t> question_text;
  std::vector<std::uint8_t> answer_text;
  std::vector<std::uint8_t> option_text;
  std::set<std::uint64_t> quiet;
};

// ---- State and overlay (hub.cpp) ----

/// The hub state (made on first use).
HubState& hub_state();
/// Rebuilds the hub state from the seed (null, or a seed not in hub mode, only resets it); sets the VM's flags.
void hub_state_apply(const Seed* seed);
/// Same as `hub_state_apply`.
void hub_apply_seed(const Seed* seed);
/// Whether `KV_HUB_TRACE` exists (read once; `hub_trace_reset_for_tests` forgets it).
bool hub_trace_on();
/// Forgets the cached `KV_HUB_TRACE` answer.
void hub_trace_reset_for_tests();
/// Writes "[ap] hub: " + text as one log line.
void hub_log(const std::string& text);
/// The current map from the game header, -1 without one.
std::int32_t hub_current_map();
/// The chamber's name (or "boss") + ", encounter " + its encounter.
std::string hub_chamber_label(std::uint64_t chamber);
/// Whether the chamber counts for the game being played (its `game` against script flag 1).
bool hub_chamber_counts(const SeedBoss& chamber);
/// Whether the value is in the list (maps, flags of a chamber's entries).
bool hub_list_has(const std::vector<std::int32_t>& list, std::int32_t value);
/// Whether the map is one of the chamber's maps.
bool hub_chamber_has_map(const SeedBoss& chamber, std::int32_t map);
/// `hub_on` and a chamber's encounter is this one.
bool hub_find_chamber(std::int32_t encounter);
/// Same as `hub_find_chamber`.
bool hub_boss_encounter(std::int32_t encounter);
/// The view is on.
bool hub_view_on();
/// Same as `hub_view_on`.
bool hub_story_view_on();
/// The hub's line of the status text; empty while hub mode is off.
std::string hub_status_text();

// ---- Story views (hub_views.cpp) ----

/// Whether the map is a world map.
bool hub_world_map(std::int32_t map);
/// The map-load step of the story views.
void hub_map_loaded(std::int32_t map);
/// Same as `hub_map_loaded`.
void hub_view_on_map_load(std::int32_t map);
/// Ends the view with its report (nothing while it is off).
void hub_view_off(const std::string& reason);
/// Redirects a transfer leaving a won view to its `cut_to` place; true when the target changed.
bool hub_view_cut_to(HubTransfer& target);
/// Same as `hub_view_cut_to`.
bool hub_view_transfer(HubTransfer& target);
/// A won battle: marks the view of that encounter won.
void hub_boss_won(std::int32_t encounter);
/// Same as `hub_boss_won`.
void hub_view_won(std::int32_t encounter);
/// The per-frame free-play step: ends a won view after ten settled checks.
void hub_free_play_check();
/// New Game or a loaded save: the view, the ask, the answered state and the quiet set back to fresh.
void hub_view_reset();
/// The encounter of an asked, unbeaten view that is on (for the save sidecar), else -1.
std::int32_t hub_sidecar_view();
/// A loaded sidecar's view: the chamber of that encounter counts as answered with a yes.
void hub_view_from_sidecar(std::int32_t encounter);

// ---- Door asks (hub_asks.cpp) ----

/// Whether the ask in progress is about this door on the current map.
bool hub_ask_pending(std::int64_t door);
/// Same as `hub_ask_pending`.
bool hub_door_answered(std::int64_t door);
/// The hub's decision on a door transfer; true holds the transfer (the operation runs again).
bool hub_door_ask(std::int64_t door, const HubTransfer& own, HubTransfer& target);
/// No door ask in progress: the ask fields back to their starting values.
void hub_ask_reset(HubState& h);
/// Quiets the chamber's ask until the party has been on a world map (for `again` "visit").
void hub_ask_quiet(std::uint64_t chamber);
/// The option indent codes of the running release.
std::vector<std::uint16_t> hub_option_indent();
/// Appends a font code (one byte below 0x80, else two bytes).
void push_font_code(std::vector<std::uint8_t>& out, std::uint32_t code);

// ---- Extra choice options (hub_choices.cpp) ----

/// Builds the current map's choice hooks from its script block.
void hub_hook_choices(std::int32_t map, std::span<const std::uint8_t> script_block);
/// Same as `hub_hook_choices`.
void hub_asks_on_map_load(std::int32_t map, std::span<const std::uint8_t> script_block);
/// The hooked window's text with the extra option's line; empty when the window is not hooked.
std::span<const std::uint8_t> hub_ask_window_text(std::int32_t index, std::span<const std::uint8_t> text);
/// Same as `hub_ask_window_text`.
std::span<const std::uint8_t> hub_ask_text(std::int32_t index, std::span<const std::uint8_t> text);

}  // namespace kv::game::ap::logic
