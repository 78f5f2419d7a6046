// New Game under a seed: the fresh progress record, the starting member picked on the New Game screens, the
// accessors those screens read, the hub's New Game state of the field state block, and the one-time start
// hand-out at the first free play.
#include "game/ap/logic/new_game.h"

#include <algorithm>
#include <string>

#include "game/ap/logic/ap_state.h"
#include "game/ap/logic/game_records.h"
#include "game/ap/logic/gifts.h"
#include "game/ap/logic/hub.h"
#include "game/ap/logic/logic_hooks.h"
#include "game/ap/logic/party_slots.h"
#include "game/ap/logic/sidecar.h"
#include "game/ap/logic/skillsanity.h"
#include "game/ap/seed.h"
#include "game/field/core/field_context.h"
#include "runtime/base/text_convert.h"

namespace kv::game::ap::logic {

namespace {

namespace fld = kv::game::field;

// Carries a New Game from the title screens to the first free play in stages that share the
// logic's state. The screens read the seed's choices and store a picked member; `ap_new_game` then
// resets the progress and moves the pick into it. `hub_new_game` writes flags, globals, disc and
// the leader's place into the state block it is given. `ap_give_start` later hands out the
// starting member, items, money and flags, guarded by a mark in the progress record. The pick must
// come before `ap_new_game`, which uses it up.
constexpr std::int32_t kScriptFlagCount = 2944;
// Game header bytes: 0 in Taven's game, else Mirra's; the disc number minus 1.
constexpr std::size_t kHeaderGameByte = 69;
constexpr std::size_t kHeaderDiscByte = 76;
// The console's facing unit: 4096 per turn.
constexpr std::int32_t kFullTurn = 4096;
constexpr std::int32_t kDegrees = 360;

// Members are numbered 1 to 12; 0 stands for nobody and fails here.
bool valid_member(int member) { return member >= 1 && member <= 12; }

// Views of the field state block that the hub New Game fills.
struct StateViews {
  fld::BlockView flags;
  fld::BlockView globals;
  fld::BlockView leader;
};

// The three views cover parts of the caller's block, so writing through them changes that block in
// place.
StateViews state_views(std::span<std::uint8_t> block) {
  const fld::BlockView view{block};
  return {view.sub(fld::kFlagBitsOffset, fld::kFlagBitsBytes),
          view.sub(fld::kScriptGlobalsOffset, fld::kScriptGlobalsBytes),
          view.sub(fld::kLeaderRecordOffset, fld::kLeaderRecordBytes)};
}

void set_flag(const fld::BlockView& flags, std::uint32_t n, bool on) {
  // Flags beyond the 2944 of the game are not the game's: a seed naming one changes nothing.
  if (n >= static_cast<std::uint32_t>(kScriptFlagCount)) return;
  // Eight flags share a byte, lowest bit first: flag 10 is byte 1, mask 4. The other seven bits
  // keep their values.
  const std::size_t byte = n / 8;
  const std::uint32_t bit = 1u << (n % 8);
  flags.set_u8(byte, on ? (flags.u8(byte) | bit) : (flags.u8(byte) & ~bit));
}

// A global word of the seed; an offset outside the globals is dropped by the bounded view.
void store_global(const fld::BlockView& globals, const GlobalWord& word) {
  // Checked before the cast, which would turn a negative offset into a huge unsigned one.
  if (word.offset < 0) return;
  globals.set_s32(static_cast<std::size_t>(word.offset), word.value);
}

}  // namespace

// ---- The New Game screens ----

int ap_difficulty() {
  const Seed* seed = active_seed();
  // No seed answers -1 here, while the route and the starting character answer 0.
  return seed != nullptr ? seed->difficulty : -1;
}

int ap_story_route() {
  const Seed* seed = active_seed();
  return seed != nullptr ? seed->story_route : 0;
}

void ap_starting_candidates(std::vector<int>& out) {
  // Cleared first, so without a seed the caller gets an empty list and not its old contents.
  out.clear();
  if (const Seed* seed = active_seed()) out.assign(seed->starting_candidates.begin(), seed->starting_candidates.end());
}

// This is the member fixed by the seed; one picked on the screens is not reported here.
int ap_starting_character() {
  const Seed* seed = active_seed();
  return seed != nullptr ? seed->starting_character : 0;
}

// The pick is kept outside the progress record because `ap_new_game` resets that record before
// reading the pick. A number outside 1-12 counts as no pick.
void ap_set_starting_character(int member) { ap_state().picked_starting_character = valid_member(member) ? member : 0; }

int ap_starting_member() { return ap_active() ? non_hero_starting_member() : 0; }

// ---- New Game ----

void ap_new_game() {
  ApState& s = ap_state();
  if (!s.active) return;
  // Must come first: the lines below write into the fresh record.
  ap_reset_progress();
  // A seed without candidates offers no choice, so a leftover pick is dropped.
  if (s.seed.starting_candidates.empty()) {
    s.progress.starting_character = 0;
    s.picked_starting_character = 0;
  } else {
    s.progress.starting_character = s.picked_starting_character;
    // Used up here, so the next New Game cannot inherit it.
    s.picked_starting_character = 0;
    if (s.progress.starting_character != 0) {
      ap_log("starting character " + character_name(s.progress.starting_character) + ": picked at New Game");
    }
  }
  hub_view_reset();
  s.goal_flags_pending = true;
  // `hub_new_game` sets this mark again when it places the leader, so it has to run after this
  // function for the mark to last.
  s.hub_new_game_applied = false;
  ap_log("new game: a fresh state for seed " + s.seed.seed);
}

void hub_new_game(std::span<std::uint8_t> state_block, bool start_map_given) {
  ApState& s = ap_state();
  if (!s.active || !s.seed.hub || !s.seed.hub_present || state_block.empty()) return;
  const Seed& seed = s.seed;
  const std::optional<std::string> env = runtime::getenv_utf8("KV_HUB_STATE");
  // Only the variable's presence counts here: on a debug start any value lets the hub state
  // through, and the value "mirra" matters just below.
  if (!env.has_value() && start_map_given) {
    ap_log("hub: a debug start (--map): the hub's New Game state not applied (KV_HUB_STATE=1 applies it there)");
    return;
  }
  const fld::FieldContext& ctx = fld::field_context();
  // Taven is the fallback when there is no valid header; on a debug start the value "mirra" goes
  // before the header byte.
  bool taven = true;
  if (start_map_given && env.has_value() && *env == "mirra") {
    taven = false;
  } else if (ctx.header_block.valid()) {
    taven = ctx.header_block.u8(kHeaderGameByte) == 0;
  }
  const HubGame& game = taven ? seed.hub_taven : seed.hub_mirra;
  const StateViews views = state_views(state_block);

  // Later writes win: all flags are cleared, then the hub's common ones are set, then the hero's
  // own. Globals are not cleared, so one that no list names keeps its value; one named in both
  // lists ends with the hero's.
  for (std::uint32_t n = 0; n < static_cast<std::uint32_t>(kScriptFlagCount); ++n) set_flag(views.flags, n, false);
  for (const std::uint32_t n : seed.hub_flags) set_flag(views.flags, n, true);
  for (const GlobalWord& word : seed.hub_globals) store_global(views.globals, word);
  for (const std::uint32_t n : game.flags) set_flag(views.flags, n, true);
  for (const GlobalWord& word : game.globals) store_global(views.globals, word);
  // Written after the seed's lists, so those cannot contradict the chosen hero, chapter or step.
  set_flag(views.flags, kTavenFlag, taven);
  views.globals.set_s32(kHubChapterOffset, seed.hub_chapter);
  views.globals.set_s32(kHubStepOffset, seed.hub_step);

  bool disc_refused = false;
  if (ctx.header_block.valid()) {
    ctx.header_block.set_u8(kHeaderDiscByte, static_cast<std::uint32_t>(seed.hub_disc) - 1u);
  }
  // A refused disc does not stop the setup; it only adds a remark to the log line.
  if (ctx.disc != nullptr) disc_refused = !ctx.disc->insert_disc(seed.hub_disc);
  // These come after chapter and step and may therefore replace them; they apply on a debug start
  // too.
  for (const GlobalWord& word : seed.hub_start.globals) store_global(views.globals, word);

  std::string description = "the debug start's map";
  // With a start map given, the leader's record stays untouched and the applied mark stays unset.
  if (!start_map_given) {
    const HubStart& start = seed.hub_start;
    views.leader.set_u16(fld::leader::kCurrentMap, static_cast<std::uint32_t>(start.map));
    views.leader.set_s32(fld::leader::kPosX, start.x);
    views.leader.set_s32(fld::leader::kPosY, start.y);
    views.leader.set_s32(fld::leader::kPosZ, start.z);
    std::int32_t degrees = start.dir % kDegrees;
    // The remainder keeps the sign of the dividend, so a negative angle is moved into 0-359: -90
    // becomes 270.
    if (degrees < 0) degrees += kDegrees;
    // Multiplying before dividing keeps the fraction of a turn: 270 * 4096 / 360 is 3072, while
    // 270 / 360 alone would be 0.
    views.leader.set_u16(fld::leader::kFacing, static_cast<std::uint32_t>(degrees * kFullTurn / kDegrees));
    s.hub_new_game_applied = true;
    // The seed's name whole, however long it is.
    description = (start.name.empty() ? std::string("the start") : start.name) + " (map " + std::to_string(start.map) +
                  " at " + std::to_string(start.x) + ", " + std::to_string(start.y) + ", " + std::to_string(start.z) +
                  ", facing " + std::to_string(start.dir) + ")";
  }
  ap_log(std::string("hub New Game: ") + (taven ? "Taven" : "Mirra") + "'s game, " +
         std::to_string(seed.hub_flags.size()) + " flags, " + std::to_string(seed.hub_globals.size()) + " globals (+" +
         std::to_string(game.flags.size()) + " / " + std::to_string(game.globals.size()) + " the hero's, " +
         std::to_string(seed.hub_start.globals.size()) + " the start's), chapter " + std::to_string(seed.hub_chapter) +
         " step " + std::to_string(seed.hub_step) + ", disc " + std::to_string(seed.hub_disc) +
         (disc_refused ? " (not available yet)" : "") + "; " + description);
}

// ---- The start hand-out ----

void ap_give_start() {
  ApState& s = ap_state();
  if (!s.active || s.progress.start_given) return;
  // Marked before anything is given, so a second call returns at the check above, even one made
  // during a give.
  s.progress.start_given = true;

  // The seed's fixed member goes before the one picked at New Game.
  const int start = s.seed.starting_character != 0 ? s.seed.starting_character : s.progress.starting_character;
  if (valid_member(start)) {
    if (start == hero_member()) {
      if (start == s.seed.starting_character) {
        ap_log("starting character " + character_name(start) + " is this game's hero: nobody joins, the hero leads");
      }
    } else {
      std::vector<std::int32_t>& waiting = s.progress.characters_waiting;
      // Removing before inserting moves the member to the front without a duplicate: with 5
      // starting, 3, 5, 7 becomes 5, 3, 7.
      waiting.erase(std::remove(waiting.begin(), waiting.end(), start), waiting.end());
      waiting.insert(waiting.begin(), start);
      s.starting_pending = true;
      ap_log("starting character " + character_name(start) + ": joins at the first free play and leads");
    }
  }

  // Copies: a give may change the seed's state lists it reads from.
  const std::vector<SeedItem> items = s.seed.start_items;
  for (const SeedItem& item : items) {
    const std::int32_t given = give_seed_item(item, nullptr);
    give_queue_push_rest(item, given, "", 1, -1);
  }
  if (s.seed.start_dren > 0) {
    // The money is wrapped as a seed item so that it takes the same give path as the items.
    SeedItem dren;
    dren.kind = "dren";
    dren.amount = s.seed.start_dren;
    give_seed_item(dren, nullptr);
  }
  // These go to the running field's flags, not to a state block passed in as in `hub_new_game`.
  const fld::BlockView flags = fld::field_context().flag_bits;
  for (const std::int32_t n : s.seed.start_flags) {
    // The signed check keeps a negative number from reaching the unsigned cast.
    if (n >= 0 && n < kScriptFlagCount) set_flag(flags, static_cast<std::uint32_t>(n), true);
  }
  // Start flags alone do not produce this line.
  if (!items.empty() || s.seed.start_dren > 0) ap_log("starting inventory given");
  skillsanity_party_start();
}

}  // namespace kv::game::ap::logic
