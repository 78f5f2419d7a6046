// The story views: when a chamber's view turns on, stays, ends, is redirected after its boss, and what it reports.
#include <algorithm>
#include <cinttypes>

#include "game/ap/logic/ap_state.h"
#include "game/ap/logic/checks.h"
#include "game/ap/logic/hub.h"
#include "game/ap/logic/logic_hooks.h"
#include "game/field/core/field_context.h"
#include "game/field/script/script_vm.h"
#include "game/field/script/vm_services.h"
#include "runtime/base/log.h"
#include "runtime/host/runtime.h"

namespace kv::game::ap::logic {

namespace fld = kv::game::field;
using kv::runtime::format_text;

namespace {

// Rebuilds a value from the overlay bytes, lowest byte first: 0x2C then 0x01 with size 2 gives
// 300. The offset must already lie inside the overlay. The result isn't sign-extended, so a
// one-byte 0xFF comes back as 255.
std::uint32_t view_value(const StoryView& v, std::int32_t offset, std::int32_t size) {
  std::uint32_t value = 0;
  for (std::int32_t i = 0; i < size && i < 4; ++i) {
    value |= static_cast<std::uint32_t>(v.values[static_cast<std::size_t>(offset + i)]) << (8 * i);
  }
  return value;
}

// Both ends count. The first stored offset at or above `from` decides alone, since the container
// is ordered: with only 170 stored, 160 to 163 finds 170 and answers false.
bool stored_any(const StoryView& v, std::int32_t from, std::int32_t to) {
  const auto it = v.stored_globals.lower_bound(from);
  return it != v.stored_globals.end() && *it <= to;
}

// Marks each byte as overlaid and stores the value lowest byte first, the order view_value reads
// back. Callers check the range beforehand.
void mask_value(StoryView& v, std::int32_t offset, std::int32_t size, std::int32_t value) {
  const auto bits = static_cast<std::uint32_t>(value);
  for (std::int32_t i = 0; i < size; ++i) {
    const auto at = static_cast<std::size_t>(offset + i);
    v.mask[at] = 1;
    v.values[at] = static_cast<std::uint8_t>((bits >> (8 * i)) & 0xFFu);
  }
}

// A flag's done state: unset beyond the flag bits or without a flag block.
bool done_flag_set(std::int32_t flag) { return flag >= 0 && flag <= kHubLastFlag && script_flag_set(flag); }

// Flag 13 is bit 5 (mask 0x20) of byte 1. A flag that is already set returns before ap_flag_set,
// so writing it back doesn't report it a second time.
void write_back_flag(std::int32_t flag, std::uint8_t value) {
  const fld::BlockView bits = fld::field_context().flag_bits;
  const auto at = static_cast<std::size_t>(flag >> 3);
  if (flag < 0 || flag > kHubLastFlag || !bits.fits(at, 1)) return;
  const auto mask = static_cast<std::uint8_t>(1u << (flag & 7));
  const std::uint8_t byte = bits.u8(at);
  if (value != 0) {
    if ((byte & mask) != 0) return;
    // A flag going from clear to set may be a location check or a guild set.
    ap_flag_set(flag);
    // The byte is read again instead of reusing the earlier copy, so a change made to its other
    // bits during ap_flag_set isn't overwritten.
    bits.set_u8(at, static_cast<std::uint8_t>(bits.u8(at) | mask));
  } else {
    bits.set_u8(at, static_cast<std::uint8_t>(byte & ~mask));
  }
}

// Builds the overlay from the chamber's seed data. The old view is replaced whole, so the stored
// sets, `won`, `cut_done` and the settled count start afresh, and a caller that wants `won` set
// must do so afterwards. Globals are laid over chapter and step, so an overlapping global takes
// precedence.
void turn_on(std::uint64_t chamber, std::int32_t map) {
  HubState& h = hub_state();
  const SeedBoss& b = h.chambers[chamber];
  h.view = StoryView{};
  StoryView& v = h.view;
  v.on = 1;
  v.chamber = chamber;
  mask_value(v, kHubChapterOffset, 4, b.view.chapter);
  mask_value(v, kHubStepOffset, 4, b.view.step);
  for (const ViewWord& g : b.view.globals) {
    // An entry reaching outside the overlay is left out (it still counts in the line below).
    if (g.offset < 0 || g.size <= 0 || g.size > 4 || g.offset > kHubViewBytes - g.size) continue;
    mask_value(v, g.offset, g.size, g.value);
  }
  for (const auto& [flag, value] : b.view.flags) v.flags[flag] = value ? 1 : 0;
  hub_log("story view on: map " + std::to_string(map) + " (" + hub_chamber_label(chamber) + "): chapter " +
          std::to_string(b.view.chapter) + " step " + std::to_string(b.view.step) + ", " +
          std::to_string(b.view.flags.size()) + " flags, " + std::to_string(b.view.globals.size()) + " globals");
}

// Why the field is not settled for free play now, or null when it is.
const char* unsettled_reason() {
  // The first reason found is returned, and its text serves just the trace; hub_free_play_check
  // acts on null or not null. Without a script context the script tests are passed over and the
  // field tests still decide.
  const fld::ScriptCtx* vm = fld::script_vm();
  if (vm != nullptr) {
    if (vm->trigger_running >= 0 || vm->talk_active != 0) return "an event or talk";
    if (vm->call_depth > 0) return "a routine";
    const std::int32_t w = vm->wait_state;
    if (w == 1 || w == 3 || w == 8 || w == 9) return "the thread waits";
  }
  const fld::BlockView state = fld::field_context().field_state;
  // The byte a script sets when it takes the leader's controls and that giving control back (ext 0x84) clears.
  if (state.fits(fld::fs::kEncountersHeld, 1) && state.u8(fld::fs::kEncountersHeld) != 0) return "the controls locked";
  if (fld::fade_busy(-1) != 0) return "a fade";
  const int window = fld::msg_window_state_any(-1);
  if (window != -1 && window != 1) return "a window";
  return nullptr;
}

}  // namespace

// Both ends of each range belong to it: 980 is a world map, 981 is not.
bool hub_world_map(std::int32_t map) {
  return (map >= 909 && map <= 980) || (map >= 1048 && map <= 1110) || map == 1113 || map == 1114;
}

// Settles which view applies to the loaded map. A running view either stays or is ended first;
// then the chambers are tried in order and the first one allowed turns its view on and stops the
// search, so one view at most is active.
void hub_map_loaded(std::int32_t map) {
  HubState& h = hub_state();
  if (h.hub_on == 0) return;
  // An ask or an extra option settles only the map load that follows it.
  const std::uint8_t answered = h.answered;
  const std::uint64_t answered_chamber = h.answered_chamber;
  const std::uint8_t answered_yes = h.answered_yes;
  // Cleared before any return below, so a load that merely keeps the running view uses the answer
  // up too.
  h.answered = 0;
  h.answered_chamber = 0;
  h.answered_yes = 0;
  hub_ask_reset(h);

  if (!h.quiet.empty() && hub_world_map(map)) {
    for (const std::uint64_t c : h.quiet) {
      hub_log("ask: " + hub_chamber_label(c) + ": the world map (map " + std::to_string(map) + "): asks again");
    }
    h.quiet.clear();
  }

  if (h.view.on != 0) {
    const SeedBoss& b = h.chambers[h.view.chamber];
    // The view survives moves between the chamber's own maps and its after_maps. Once a transfer
    // has been redirected, the next load ends it even if the new map is in one of those lists.
    if (h.view.cut_done == 0 && (hub_list_has(b.maps, map) || hub_list_has(b.view.after_maps, map))) return;
    // Ending the old view here writes its kept flags back before the search below tests any done
    // flag.
    hub_view_off("map " + std::to_string(map) + " loaded");
  }

  for (std::uint64_t c = 0; c < h.chambers.size(); ++c) {
    const SeedBoss& b = h.chambers[c];
    if (!hub_list_has(b.maps, map) || !hub_chamber_counts(b)) continue;
    const std::string where = "chamber map " + std::to_string(map) + " (" + hub_chamber_label(c) + "): ";
    // A won boss brings the view back only while its done flag is still unset, so the scenes after
    // the battle can finish. This path needs no answer to an ask. With a negative done_flag the
    // chamber is passed over, and a later one sharing the map may still match.
    if (ap_encounter_won(b.encounter)) {
      if (b.has_view && b.view.done_flag >= 0 && !done_flag_set(b.view.done_flag)) {
        turn_on(c, map);
        // Must follow turn_on, which resets the view. With `won` set, free play or a cut_to
        // transfer can end this view without a second battle.
        h.view.won = 1;
        hub_log("story view: " + hub_chamber_label(c) + " won before; on until flag " +
                std::to_string(b.view.done_flag) + " is set");
        return;
      }
      continue;
    }
    if (!b.has_view) {
      hub_log(where + "no story view, the scene plays at the hub's state");
      continue;
    }
    if (b.ask.present) {
      const bool for_this = answered != 0 && answered_chamber == c;
      // The yes has to be for this very chamber: a yes given for chamber 2 doesn't open chamber 3,
      // which is logged as not asked.
      if (!(for_this && answered_yes != 0)) {
        hub_log(where + "no story view (" + (for_this ? "the answer was no" : "not asked: a load or another way in") +
                "), the map at the hub's state");
        continue;
      }
    }
    turn_on(c, map);
    return;
  }
}

void hub_view_on_map_load(std::int32_t map) { hub_map_loaded(map); }

// Closes the view and logs what becomes of the values stored during it. Overlaid values that were
// never stored aren't listed. Does nothing when no view is on, so repeated calls are harmless.
void hub_view_off(const std::string& reason) {
  HubState& h = hub_state();
  StoryView& v = h.view;
  if (v.on == 0) return;
  const std::uint64_t chamber = v.chamber;
  const SeedBoss& b = h.chambers[chamber];
  std::vector<std::string> dropped;
  std::vector<std::string> kept;
  if (stored_any(v, 160, 163)) {
    dropped.push_back("chapter " + std::to_string(static_cast<std::int32_t>(view_value(v, kHubChapterOffset, 4))));
  }
  if (stored_any(v, 164, 167)) {
    dropped.push_back("step " + std::to_string(static_cast<std::int32_t>(view_value(v, kHubStepOffset, 4))));
  }
  for (const ViewWord& g : b.view.globals) {
    // The same test as in turn_on, needed again because view_value doesn't check its range.
    // Subtracting the size from the limit avoids an overflow that offset + size could cause.
    if (g.offset < 0 || g.size <= 0 || g.size > 4 || g.offset > kHubViewBytes - g.size) continue;
    if (!stored_any(v, g.offset, g.offset + g.size - 1)) continue;
    dropped.push_back(format_text("G[%#x] %d", static_cast<unsigned>(g.offset),
                                  static_cast<std::int32_t>(view_value(v, g.offset, g.size))));
  }
  // A stored flag with no entry in `v.flags` counts as 0, here and in the write-back below.
  for (const std::int32_t flag : v.stored_flags) {
    const auto it = v.flags.find(flag);
    const int value = it != v.flags.end() ? it->second : 0;
    const std::string item = "flag " + std::to_string(flag) + "=" + (value != 0 ? "1" : "0");
    (hub_list_has(b.view.keep, flag) ? kept : dropped).push_back(item);
  }
  // Only the kept flags reach the real game; chapter, step and globals stay at the hub's state.
  for (const std::int32_t flag : b.view.keep) {
    // A keep flag that was overlaid but never stored leaves the real flag as it was.
    if (v.stored_flags.count(flag) == 0) continue;
    const auto it = v.flags.find(flag);
    write_back_flag(flag, it != v.flags.end() ? it->second : 0);
  }
  if (v.party_changes > 0) dropped.push_back(std::to_string(v.party_changes) + " party changes");
  auto join = [](const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& s : items) text += (text.empty() ? "" : ", ") + s;
    return text;
  };
  std::string line = "story view off: map " + std::to_string(hub_current_map()) + " (" + hub_chamber_label(chamber) +
                     "; " + reason + "): dropped " + (dropped.empty() ? std::string("nothing") : join(dropped));
  if (!kept.empty()) line += "; kept " + join(kept);
  hub_log(line);
  // Comes last because `v` refers to this same object, and the write-back and the log line read
  // from it.
  h.view = StoryView{};
}

// Redirects the first transfer that leaves the chamber after its boss is won. Transfers to the
// chamber's maps or after_maps pass unchanged and don't use the redirect up. Returns true only
// when `target` was rewritten.
bool hub_view_cut_to(HubTransfer& target) {
  HubState& h = hub_state();
  StoryView& v = h.view;
  if (h.hub_on == 0 || v.on == 0 || v.won == 0 || v.cut_done != 0) return false;
  const SeedBoss& b = h.chambers[v.chamber];
  if (!b.has_view || !b.view.has_cut_to) return false;
  const std::int32_t map = target[kTransferMap];
  if (hub_list_has(b.maps, map) || hub_list_has(b.view.after_maps, map)) return false;
  const SeedPlace& cut = b.view.cut_to;
  hub_log("story view: " + hub_chamber_label(v.chamber) + ": the transfer to map " + std::to_string(map) +
          " goes to map " + std::to_string(cut.map) + " (" + std::to_string(cut.x) + ", " + std::to_string(cut.y) +
          ", " + std::to_string(cut.z) + ") instead (cut_to)");
  target[kTransferMap] = cut.map;
  target[kTransferX] = cut.x;
  target[kTransferY] = cut.y;
  target[kTransferZ] = cut.z;
  // A negative direction keeps the one the transfer already had.
  if (cut.dir >= 0) target[kTransferDir] = cut.dir;
  // Prevents a second redirect and makes hub_map_loaded end the view at the next load.
  v.cut_done = 1;
  return true;
}

bool hub_view_transfer(HubTransfer& target) { return hub_view_cut_to(target); }

// Ends nothing itself: `won` enables hub_view_cut_to and hub_free_play_check. A win in an
// encounter other than the view chamber's is ignored.
void hub_boss_won(std::int32_t encounter) {
  HubState& h = hub_state();
  if (h.hub_on == 0 || h.view.on == 0) return;
  if (h.chambers[h.view.chamber].encounter != encounter) return;
  h.view.won = 1;
  hub_log("story view: " + hub_chamber_label(h.view.chamber) + " won; the view ends at the next free play or transfer");
}

void hub_view_won(std::int32_t encounter) { hub_boss_won(encounter); }

// Ends a won view once the field has stayed settled for ten counted calls in a row, so a short gap
// between two events doesn't end it. Chambers with until_transfer skip this and keep their view
// until a map load ends it.
void hub_free_play_check() {
  HubState& h = hub_state();
  StoryView& v = h.view;
  if (h.hub_on == 0 || v.on == 0 || v.won == 0) return;
  if (h.chambers[v.chamber].view.until_transfer) return;
  const char* unsettled = unsettled_reason();
  const std::uint64_t now = kv::runtime::runtime_instance().vblank_count;
  if (unsettled != nullptr) {
    // Traced only when a count was under way, which keeps a long scene from logging at every call.
    if (v.settled_frames > 0 && hub_trace_on()) {
      runtime::log_printf("[ap] hub trace: free play at vblank %llu map %d not settled (%s)\n",
                          static_cast<unsigned long long>(now), hub_current_map(), unsettled);
    }
    v.settled_frames = 0;
    return;
  }
  // A gap of more than four vblanks restarts the count: after a call at vblank 100, one at 104
  // continues and one at 105 starts again at 1.
  if (v.settled_frames < 1 || v.settled_vblank + 4 < now) {
    v.settled_frames = 1;
  } else {
    ++v.settled_frames;
  }
  v.settled_vblank = now;
  if (v.settled_frames > 9) hub_view_off("free play after the battle");
}

// Unlike hub_view_off, this writes no kept flags, so the old game's view can't alter the flags of
// the next one. It also clears the pending answer, so hub_view_from_sidecar has to run after it.
void hub_view_reset() {
  HubState& h = hub_state();
  if (h.view.on != 0) hub_log("story view reset (New Game or a load): nothing written back");
  h.view = StoryView{};
  hub_ask_reset(h);
  h.answered = 0;
  h.answered_chamber = 0;
  h.answered_yes = 0;
  h.quiet.clear();
}

// Gives the encounter to save with the game, or -1. Only a view that depended on a yes needs it:
// one without an ask turns on by itself, and a won one is judged by its done flag.
std::int32_t hub_sidecar_view() {
  const HubState& h = hub_state();
  if (h.hub_on == 0 || h.view.on == 0 || h.view.won != 0) return -1;
  const SeedBoss& b = h.chambers[h.view.chamber];
  return b.ask.present ? b.encounter : -1;
}

// Turns the saved encounter back into a pending yes, which the next hub_map_loaded consumes; it
// must therefore run before that load. The chamber is found by encounter, and one that no longer
// has an ask is passed over.
void hub_view_from_sidecar(std::int32_t encounter) {
  HubState& h = hub_state();
  if (h.hub_on == 0 || encounter < 0) return;
  for (std::uint64_t c = 0; c < h.chambers.size(); ++c) {
    if (h.chambers[c].encounter != encounter || !h.chambers[c].ask.present) continue;
    h.answered = 1;
    h.answered_chamber = c;
    h.answered_yes = 1;
    hub_log("ask: " + hub_chamber_label(c) +
            ": the save was made in its story view (a yes): on again with the map's load");
    return;
  }
}

}  // namespace kv::game::ap::logic
