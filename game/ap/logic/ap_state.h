// The one Archipelago state of the run: the applied seed and its lookup tables, the progress saved beside every
// card save, the queues of things still to give and show, the server link with its connection facts, and the
// small flags the game's hooks hand to one another. Also the log line, the script-flag and story-window tests
// and the field text encoding that the rest of the logic shares.
//
// Everything here runs on the game thread; the state has no lock. The network thread is reached only through the
// link's queued operations, and its events only through the per-vblank poll.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ap_net/link.h"
#include "game/ap/seed.h"
#include "runtime/base/log.h"

namespace kv::game::ap::logic {

/// Bytes of a member status record and of a member stats record.
inline constexpr std::size_t kMemberStatusBytes = 96;
inline constexpr std::size_t kMemberStatsBytes = 208;
/// Bytes of a party record: a 96-byte status record followed by a 208-byte stats record.
inline constexpr std::size_t kPartyRecordBytes = kMemberStatusBytes + kMemberStatsBytes;
/// The bench: places 8-11 as four party records.
inline constexpr std::size_t kBenchBytes = 4 * kPartyRecordBytes;
/// Notices and banners are held to this width in pixels.
inline constexpr std::int32_t kNoticeWidth = 236;

/// A party slot set aside while another member borrows it.
struct StashEntry {
  std::int32_t slot = 0;            // party slot 0-7
  std::vector<std::uint8_t> bytes;  // the slot's 304-byte party record when it was set aside
  std::int32_t by = 0;              // the member 1-12 who borrowed the slot, 0 none
};

/// A member lent out from the bench.
struct LentEntry {
  std::int32_t member = 0;  // 1-12
  std::int32_t place = 0;   // 8-11: the bench place the member came from
};

/// One entry of the give queue.
struct PendingGift {
  SeedItem item;               // what to give; for kind "item" its count is what is still to give
  std::string from;            // the sender's name; empty for the player's own finds
  bool found = false;          // an item of this slot's own location
  std::int64_t location = -1;  // the location the item came from, -1 (also once part of it was given)
  bool set_aside = false;      // did not fit the inventory and waits for room
};

/// The progress of a running game: what the save sidecar holds.
struct SidecarState {
  std::string seed;
  std::string slot_name;
  std::int64_t received_index = 0;
  std::vector<std::int64_t> checked;
  bool start_given = false;
  bool goal = false;
  std::vector<std::int32_t> characters;
  std::vector<std::int32_t> characters_waiting;
  std::vector<std::int32_t> first_drops;
  std::int32_t ambushes = 0;
  std::vector<std::int32_t> keys;
  std::vector<std::int32_t> goal_won;
  std::vector<std::int32_t> temporary;
  std::vector<StashEntry> stash;
  std::string save_hash;
  std::int32_t hub_view = -1;
  std::int32_t starting_character = 0;
  std::vector<std::int32_t> skills;
  std::vector<std::int32_t> moves;
  std::int32_t leader = 0;
  std::int32_t slot_0 = 0;
  std::vector<std::uint8_t> bench = std::vector<std::uint8_t>(kBenchBytes, 0);
  std::string bench_hash;
  std::vector<LentEntry> lent;
  std::vector<PendingGift> pending;
  std::string pending_hash;
  std::vector<std::uint8_t> tournament_kaelor;
  std::string tournament_kaelor_hash;
};

/// The part of a story-window entry that `story_window_open` reads.
struct StoryWindow {
  std::int32_t route = 0;  // 0 any story, 1 with script flag 1 set, 2 with it clear
  std::int32_t from_chapter = 0;
  std::int32_t from_step = 0;
  std::int32_t to_chapter = 0;
  std::int32_t to_step = 0;
  std::int32_t flag = -1;  // script flag, -1 none
};

/// What the notices know of the notice they showed last: the notice task's state when it was last seen showing
/// our bytes (0 idle once it ended), so the gap before the next notice is counted from the end of this one.
struct ShownNotice {
  std::int32_t last_state = 0;
};

/// The Archipelago state. Location indices index `seed.locations`.
struct ApState {
  bool active = false;
  Seed seed;
  std::map<std::int64_t, std::size_t> location_by_id;
  std::map<std::int32_t, std::size_t> location_by_flag;
  std::map<std::int64_t, std::size_t> location_by_placeholder;
  SidecarState progress;
  std::set<std::int64_t> checked_set;
  std::deque<PendingGift> give_queue;
  std::vector<std::uint8_t> notice_text;
  std::int32_t notice_frames = 0;
  ShownNotice notice_shown;
  std::deque<std::string> notices;
  std::unique_ptr<kv::ap_net::Link> link;
  bool connected = false;
  bool wrong_seed = false;
  std::int32_t team = 0;
  std::int32_t slot = 0;
  std::string tracker_map_sent;
  std::string tracker_story_sent;
  std::int32_t tracker_map_logged = -1;
  std::uint64_t tracker_map_vblank = 0;
  std::uint64_t tracker_story_vblank = 0;
  std::vector<SeedItem> received;
  std::vector<std::string> received_from;
  bool deathlink_pending = false;
  std::string deathlink_source;
  bool fell_by_deathlink = false;
  bool lose_allowed = false;
  std::vector<std::string> deferred_messages;
  std::vector<std::uint8_t> banner_text;
  std::uint64_t deferred_vblank = 0;
  std::set<std::int64_t> placeholders_this_vblank;
  std::map<std::int64_t, std::size_t> location_by_join;
  std::map<std::int32_t, std::size_t> location_by_drop;
  std::int32_t program = 1;
  bool final_boss_beaten = false;
  std::int32_t free_play_frames = 0;
  std::map<std::int32_t, std::vector<std::uint64_t>> doors_by_map;
  std::int32_t door_map = -1;
  std::int32_t door_map_id = -1;
  std::set<std::int64_t> ignored_doors;
  std::map<std::int32_t, std::size_t> location_by_shop_slot;
  bool harbour_options_shown = false;
  std::uint8_t door_result = 0;
  std::vector<std::int32_t> harbour_destinations;
  std::int32_t harbour_question_message = -1;
  std::int32_t harbour_choice_message = -1;
  std::vector<std::uint8_t> harbour_question_text;
  std::vector<std::uint8_t> harbour_choice_text;
  bool goal_flags_pending = false;
  bool battle_ended = false;
  std::map<std::int32_t, std::size_t> location_by_craft;
  bool starting_pending = false;
  std::int32_t picked_starting_character = 0;
  bool heroslot_after_load = false;
  std::vector<std::int32_t> bench_on_start;
  bool hub_new_game_applied = false;
  bool door_banners_checked = false;
};

// ---- The state and its accessors ----

/// The state (made on first use, destroyed at exit with its link).
ApState& ap_state();
/// `ApState::active`.
bool ap_active();
/// The applied seed while active, else null.
const Seed* active_seed();
/// The seed's patch lines while active, else an empty list.
const std::vector<std::string>& ap_seed_patch_lines();
/// The location with that id, or null.
const SeedLocation* find_location(std::int64_t id);
/// Whether the location id is checked.
bool location_checked(std::int64_t id);
/// The name of the location's player: its own, the link's, else "player N".
std::string location_player_name(const SeedLocation& location);
/// The received things still waiting (give queue, waiting members, ambushes, server items not taken in).
std::uint64_t ap_counts();
/// The name of key n (the seed's key item text, else "Key n"); valid until the next call.
const char* ap_key_name(std::int32_t key);
/// `hub_new_game_applied`, which it clears.
bool ap_take_new_game_flag();
/// `hub_new_game_applied`.
bool ap_new_game_flag();
/// The chest/gift message window built from this vblank's deferred messages; empty when there are none.
std::span<const std::uint8_t> ap_show_banner_text();
/// Takes the server link (null plays offline) and installs or clears the per-vblank poll.
void attach_link(std::unique_ptr<kv::ap_net::Link> link);
/// `Seed::deathlink` while active, else false.
bool ap_deathlink_wanted();
/// Every field back to its initial value (the link deleted), the hub reset, the poll cleared, the hooks removed.
void ap_reset();

// ---- Shared helpers ----

/// Logs "[ap] " + text at the info level.
void ap_log(std::string_view text);

/// Logs "[ap] " + text at `level`.
void ap_log(kv::runtime::LogLevel level, std::string_view text);
/// prefix + text.
std::string text_with_prefix(const char* prefix, std::string_view text);
/// Whether script flag n is set (false without the field's flag area).
bool script_flag_set(std::int32_t n);
/// Whether the story window is open now.
bool story_window_open(const StoryWindow& window);
/// The text's width in pixels in the field font (0 without a font).
std::int32_t field_text_width(std::string_view text);
/// Appends the field text encoding of the text.
void append_field_text(std::vector<std::uint8_t>& out, std::string_view text);
/// The field text encoding of the text.
std::vector<std::uint8_t> field_text_bytes(std::string_view text);

}  // namespace kv::game::ap::logic
