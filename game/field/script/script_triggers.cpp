// Script triggers, the door guard of locked doors' regions, and the talk and pickpocket search.
#include "game/field/script/script_triggers.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "game/ap/ap_hooks.h"
#include "game/field/core/field_context.h"
#include "game/field/core/field_math.h"
#include "game/field/core/field_units.h"
#include "game/field/core/map_loading.h"
#include "game/field/party/party_data.h"
#include "game/field/script/script_ops_ext.h"
#include "game/field/script/vm_services.h"
#include "game/field/text/action_prompt.h"
#include "game/field/world/walk_regions.h"
#include "psyq/trig.h"
#include "runtime/base/log.h"
#include "runtime/base/wrap.h"
#include "runtime/host/runtime.h"

namespace kv::game::field {
namespace {

using runtime::wrap_add;
using runtime::wrap_mul;
using runtime::wrap_sub;

// Drops the operation code and bit 23 from the word, so the largest code word index a trigger can
// name is 8388607.
constexpr std::uint32_t kCodeWordMask = 0x7FFFFF;
constexpr std::uint32_t kRunningFlag = 0x400000;  // leader flag word 0: the leader runs
constexpr std::uint32_t kNoTalkFlag = 0x20000;    // actor flag word 0: not a talk partner
constexpr int kFlagPromptShown = 2;               // global flag: the alternate entry's prompt is done
constexpr int kFlagTriggersOffA = 12;             // global flags that silence triggers without "always"
constexpr int kFlagTriggersOffB = 14;
// The comparison is strict: checks 8 vblanks apart still belong to one walk, checks 9 apart do
// not.
constexpr std::uint64_t kRecentVblanks = 9;  // checks closer than this are one walk
// Measured in the units of the trigger boxes. A box with x from 100 to 200 keeps its shut region
// while the leader is at x 92 to 208, so wavering on the border does not drop the guard.
constexpr std::int32_t kShutRegionMargin = 8;
// A raw height with 12 fraction bits: 0xB4 is 180, so a partner passes while the whole part of the
// height difference is 180 or less.
constexpr std::int32_t kTalkHeightReach = 0xB4FFF;
constexpr std::int32_t kNoDistance = 0x40000000;
constexpr int kProbePercent = 90;
constexpr int kTopScreenHalf = 96;  // a partner above this screen y gets the window at the bottom
constexpr int kTalkWindowX = 2;
constexpr int kTalkWindowYLow = 16;
constexpr int kTalkWindowYHigh = 2;

// Pickpocket: the two tools, the equipment slots they are worn in, and the skill that sets the level.
constexpr int kPickTool = 437;
constexpr int kPickToolSecond = 444;
constexpr int kPickSlotA = 5;
constexpr int kPickSlotB = 6;
constexpr int kPickSpecialty = 15;
constexpr std::uint8_t kPickSkillBit = 0x04;

// The map header values of the background projection (u16 each).
constexpr std::size_t kHeaderBgWidth = 0x04;
constexpr std::size_t kHeaderBgHeight = 0x06;
constexpr std::size_t kHeaderProjection = 0x6A;

// Zone data: a 4-byte head, then 96-byte cell records starting with their shape count.
constexpr std::size_t kZoneHead = 4;
constexpr std::size_t kZoneCellBytes = 96;

bool valid_trigger(int n) { return n >= 0 && n < kTriggerEntries; }

FieldContext& fc() { return field_context(); }

// Flag n is bit n % 8 of byte n / 8, so flag 2 sets mask 0x04 in byte 0. This writes the bits
// directly and does not go through ScriptCtx::store_flag, so none of that method's hooks see the
// change. The number is not range-checked here.
void set_global_flag(int n) {
  const BlockView flags = fc().flag_bits;
  flags.set_u8(static_cast<std::size_t>(n / 8), flags.u8(static_cast<std::size_t>(n / 8)) | (1u << (n % 8)));
}

/// The leader's trigger coordinates: world position >> 12 on the world map, else its view coordinates.
struct LeaderPlace {
  std::int32_t x = 0, y = 0, z = 0;  // world position
  // px and pz are what trigger corners and boxes are compared with; h is the whole part of the
  // world height in both cases and is compared with an entry's height range.
  std::int32_t px = 0, pz = 0, h = 0;
};

// Returns false without touching the output when the leader's slot holds no actor. Callers must
// test the result, because a default place of 0, 0 could lie inside a real region.
bool leader_place(LeaderPlace& out) {
  const int slot = script_leader_slot();
  if (actor_exists(slot) == 0) return false;
  const FxPoint at = actor_get_position(slot);
  out.x = at.x.raw;
  out.y = at.y.raw;
  out.z = at.z.raw;
  const WholePoint whole = to_whole(at);
  out.h = whole.y.value;
  if (field_on_world_map()) {
    out.px = whole.x.value;
    out.pz = whole.z.value;
  } else {
    // Off the world map the regions are laid out in view coordinates, so the view's y takes the
    // role of z. Using the world position here would compare two different planes.
    out.px = actor_get_view_x(slot);
    out.pz = actor_get_view_y(slot);
  }
  return true;
}

// The box is stored as min x, min z, max x, max z and its borders count as inside. The sums are
// done in 64 bits so that a margin added to an extreme corner cannot overflow.
bool in_box(const TriggerEntry& e, std::int32_t px, std::int32_t pz, std::int32_t margin) {
  const std::int64_t x = px;
  const std::int64_t z = pz;
  return x >= std::int64_t{e.box[0]} - margin && x <= std::int64_t{e.box[2]} + margin &&
         z >= std::int64_t{e.box[1]} - margin && z <= std::int64_t{e.box[3]} + margin;
}

void trace_line(const std::string& text) { runtime::trace(text.c_str()); }

}  // namespace

// ---- The table ----

DoorGuard& door_guard() {
  static DoorGuard guard;
  return guard;
}

// A null last_ctx matches no running script, so the next check sees a change of script and starts
// with no shut region.
void door_guard_reset() { door_guard() = DoorGuard{}; }

// Tests the point against each edge in turn with a cross product. For the square (0,0), (0,10),
// (10,10), (10,0) and the point (-1,5), the first edge compares 0 with 10 * -1 = -10; 0 is
// greater, so the point is outside. For (5,5) it compares 0 with 50 and goes on to the next edge.
bool trigger_region_contains(const TriggerEntry& entry, std::int32_t x, std::int32_t z) {
  const auto& c = entry.corners;
  for (int k = 0; k < 4; ++k) {
    // After corner 3 the index wraps to corner 0, which closes the quadrilateral.
    const int n = (k + 1) % 4;
    const std::int32_t xk = c[static_cast<std::size_t>(2 * k)];
    const std::int32_t zk = c[static_cast<std::size_t>(2 * k + 1)];
    const std::int32_t xn = c[static_cast<std::size_t>(2 * n)];
    const std::int32_t zn = c[static_cast<std::size_t>(2 * n + 1)];
    // Equal products mean the point is on the edge's line, which does not reject it. The corner
    // order matters: with the corners listed the other way round, the interior is what gets
    // rejected. The wrapping helpers keep large coordinates from being undefined behaviour.
    if (wrap_mul(wrap_sub(xn, xk), wrap_sub(z, zk)) > wrap_mul(wrap_sub(zn, zk), wrap_sub(x, xk))) return false;
  }
  return true;
}

// Has to run after each change of the corners, because the box is tested before the quadrilateral
// and a stale one would hide the region. Corners (5,1), (2,8), (9,7), (6,0) give the box 2, 0, 9,
// 8.
void trigger_compute_box(TriggerEntry& entry) {
  const auto& c = entry.corners;
  entry.box = {c[0], c[1], c[0], c[1]};
  for (std::size_t k = 1; k < 4; ++k) {
    entry.box[0] = std::min(entry.box[0], c[2 * k]);
    entry.box[1] = std::min(entry.box[1], c[2 * k + 1]);
    entry.box[2] = std::max(entry.box[2], c[2 * k]);
    entry.box[3] = std::max(entry.box[3], c[2 * k + 1]);
  }
}

// Picks the lowest free index, so a cleared entry is reused before higher ones. The full-table
// answer is not a valid index and must be tested before it is used as one.
int trigger_first_free(const ScriptCtx& ctx) {
  for (int i = 0; i < kTriggerEntries; ++i) {
    if (ctx.triggers[static_cast<std::size_t>(i)].active == 0) return i;
  }
  return kTriggerEntries;
}

void trigger_clear(ScriptCtx& ctx, int n) {
  if (!valid_trigger(n)) return;
  TriggerEntry& e = ctx.triggers[static_cast<std::size_t>(n)];
  // Clearing the active mark is enough to make the checks skip the entry. Its corners, code
  // position and options stay in place until trigger_add overwrites them.
  e.active = 0;
  e.spare = 0;
}

bool trigger_contains_leader(const ScriptCtx& ctx, int n) {
  if (!valid_trigger(n)) return false;
  const TriggerEntry& e = ctx.triggers[static_cast<std::size_t>(n)];
  if (e.active == 0) return false;
  LeaderPlace p;
  if (!leader_place(p)) return false;
  return in_box(e, p.px, p.pz, 0) && trigger_region_contains(e, p.px, p.pz);
}

int trigger_add(ScriptCtx& ctx, TriggerKind kind, const std::array<std::int32_t, 8>& corners, std::uint32_t code_word,
                std::int32_t height_low, std::int32_t height_high, std::uint32_t button_mask) {
  // The search comes before any write, so a full table leaves all existing triggers as they were.
  const int index = trigger_first_free(ctx);
  if (index >= kTriggerEntries) {
    // The script still receives the search's answer, one past the table, as the console gave it; nothing is
    // written outside the table.
    runtime::warn_once("triggers:full", "script triggers: all 58 entries are in use; a trigger was not added");
    ctx.set_accumulator(kTriggerEntries);
    return -1;
  }
  TriggerEntry& e = ctx.triggers[static_cast<std::size_t>(index)];
  const std::uint32_t word = code_word & kCodeWordMask;
  // Stored as a position in the script block rather than as a word index, so that check_triggers
  // can assign it to code_pos directly.
  e.code_pos = ctx.code_offset_of(word);
  e.active = 1;
  // The slot may have belonged to an earlier trigger, so its options are switched off here;
  // otherwise the new trigger would inherit them. The hold threshold can stay, since it is read
  // only with hold set, and trigger_set_hold writes both.
  e.hold = 0;
  e.always = 0;
  e.spare = 0;
  e.alternate_entry = kNoAlternateEntry;
  e.corners = corners;
  // Heights are narrowed to 16 bits; a bound outside -32768 to 32767 would wrap.
  e.height_low = static_cast<std::int16_t>(height_low);
  e.height_high = static_cast<std::int16_t>(height_high);
  e.button_mask = button_mask;
  trigger_compute_box(e);
  ctx.set_accumulator(index);
  if (kind != TriggerKind::kButton) {
    trace_line(runtime::format_text("%strigger %d added: x %d..%d z %d..%d y %d..%d code word %ld",
                                    kind == TriggerKind::kWorld ? "world " : "", index, e.box[0], e.box[2], e.box[1],
                                    e.box[3], e.height_low, e.height_high, static_cast<long>(word)));
  }
  return index;
}

void trigger_set_hold(ScriptCtx& ctx, int n, int threshold) {
  if (!valid_trigger(n)) return;
  TriggerEntry& e = ctx.triggers[static_cast<std::size_t>(n)];
  // The threshold belongs to the entry, but the count it is compared with, hold_count, is one
  // counter shared by the script's hold entries.
  e.hold = 1;
  e.hold_threshold = static_cast<std::int16_t>(threshold);
}

void trigger_set_always(ScriptCtx& ctx, int n) {
  if (valid_trigger(n)) ctx.triggers[static_cast<std::size_t>(n)].always = 1;
}

void trigger_set_alternate(ScriptCtx& ctx, int n, int entry) {
  // The narrowing turns an entry of -1 into 0xFFFF, which is the mark for no alternate entry.
  if (valid_trigger(n)) ctx.triggers[static_cast<std::size_t>(n)].alternate_entry = static_cast<std::uint16_t>(entry);
}

std::uint32_t trigger_button_word() {
  const FieldContext& c = fc();
  const std::uint32_t latched = c.pad_latched[0];
  std::uint32_t word = latched;
  for (std::size_t k = 0; k < 4; ++k) {
    // One common bit is enough for a hit. The raw buttons stay in the low bits as well, so a
    // trigger's mask can ask for a physical button, a mapped one or either.
    if ((latched & c.header_block.u16(2 * k)) != 0) word |= 0x10000u << k;
  }
  return word;
}

bool field_project_point(std::span<const std::uint8_t> map_header_bytes, const std::array<std::int32_t, 3>& point,
                         std::int32_t& out_x, std::int32_t& out_y) {
  // The projection value is the furthest field read, so this one test also covers the width and
  // height at the lower offsets.
  if (!runtime::range_fits(map_header_bytes.size(), kHeaderProjection, 2)) return false;
  const auto u16_at = [&](std::size_t offset) {
    return static_cast<std::int32_t>(runtime::load_u16le(map_header_bytes, offset).value_or(0));
  };
  std::array<std::int32_t, 3> t{};
  std::uint32_t flags = 0;
  gte_transform_wide(point, t, flags);
  const std::int32_t depth = t[2] >> 4;
  // A transformed depth of 0 to 15 shifts down to 0. Leaving here avoids the division and keeps
  // the outputs unchanged.
  if (depth == 0) return false;
  const std::int64_t d = u16_at(kHeaderProjection);
  // Half the depth, added before the division so that a positive quotient rounds to the nearest.
  // With t[0] = 48, t[2] = 640 and a projection value of 100, this is (3 * 100 + 20) / 40 = 8,
  // where plain division would give 7. On a background 320 wide the result is then x 168.
  const std::int64_t round = t[2] >> 5;
  out_x = static_cast<std::int32_t>(u16_at(kHeaderBgWidth) / 2 + ((std::int64_t{t[0] >> 4} * d + round) / depth));
  out_y = static_cast<std::int32_t>(u16_at(kHeaderBgHeight) / 2 + ((std::int64_t{t[1] >> 4} * d + round) / depth));
  return true;
}

// ---- The zone queries of the probe walk ----

TalkZoneQueries& talk_zone_queries() {
  static TalkZoneQueries queries{zone_probe_cell_at, zone_probe_shape_count, zone_probe_test_point};
  return queries;
}

void talk_zone_queries_reset() {
  talk_zone_queries() = TalkZoneQueries{zone_probe_cell_at, zone_probe_shape_count, zone_probe_test_point};
}

int zone_cell_shape_count(int cell) {
  const FieldMapData& data = field_map_data();
  if (cell < 0 || data.zone_offset < 0) return 0;
  // Cell 2, for example, starts 4 + 2 * 96 = 196 bytes after the zone offset. A record outside the
  // map data reads as no value and counts as 0 shapes; the upper limit bounds the shape loop of
  // the probe walk.
  const std::size_t at =
      static_cast<std::size_t>(data.zone_offset) + kZoneHead + static_cast<std::size_t>(cell) * kZoneCellBytes;
  const auto count = runtime::load_u16le(data.map_data, at);
  return std::min<int>(count.value_or(0), kZoneCellMaxShapes);
}

// ---- The per-frame check ----

void ScriptCtx::check_triggers() {
  // Entries are tried in index order and the scan returns at the first one that starts or already
  // holds the leader, so the lower index wins where regions overlap. A hold entry that is still
  // counting is passed over. At most one script is started per call.
  FieldContext& c = fc();
  const int slot = script_leader_slot();
  LeaderPlace p;
  if (!leader_place(p)) return;

  // Door guard upkeep.
  DoorGuard& guard = door_guard();
  const int map = c.leader.u16(leader::kCurrentMap);
  const std::uint64_t now = runtime::runtime_instance().vblank_count;
  const bool world = field_on_world_map();
  // Never true on the world map, so a shut region is dropped there on each check.
  const bool same = !world && guard.last_ctx == this && guard.last_map == map;
  // The order test comes first because the subtraction is unsigned: a counter that went back would
  // otherwise give a huge gap.
  const bool recent = same && now >= guard.last_vblank && now - guard.last_vblank < kRecentVblanks;
  if (!same) {
    guard.last_ctx = this;
    guard.last_map = map;
    guard.shut_region = -1;
  } else if (guard.shut_region >= 0) {
    // The shut region is kept only while its entry is still active and the leader is within the
    // margin of its box. A script that clears the trigger thereby lifts the guard too.
    const bool keep = valid_trigger(guard.shut_region) &&
                      triggers[static_cast<std::size_t>(guard.shut_region)].active != 0 &&
                      in_box(triggers[static_cast<std::size_t>(guard.shut_region)], p.px, p.pz, kShutRegionMargin);
    if (!keep) guard.shut_region = -1;
  }
  // Copied before last_pos is overwritten below; the entering logic needs the position of the
  // previous check to work out the direction of the step.
  const std::array<std::int32_t, 3> previous = guard.last_pos;
  guard.last_vblank = now;
  guard.last_pos = {p.x, p.y, p.z};

  const std::uint32_t buttons = trigger_button_word();
  const bool silenced = field_flag(kFlagTriggersOffA) || field_flag(kFlagTriggersOffB);
  const std::uint16_t second = c.header_block.u16(header::kButtonSecond);

  // Hands the frame to the trigger's code. The caller must already have pushed the return frame
  // and set code_pos. A depth of 1 makes the matching return end the event, and call_return then
  // gives control back from saved_control_slot. Setting the control slot to -1 keeps further
  // triggers and talks from starting meanwhile.
  const auto fire = [&](int i) {
    trace_line(runtime::format_text("trigger %d fires (code word %ld) at leader %d,%d,%d", i,
                                    static_cast<long>((code_pos - code_base) / 4), p.px, p.h, p.pz));
    trigger_running = i;
    call_depth = 1;
    saved_control_slot = field_control_slot();
    set_field_control_slot(-1);
    actor_and_flags(slot, 0, ~kRunningFlag);
  };
  // The first case of the entering logic: an entry entered (or a button entry pressed).
  const auto enter = [&](int i, const TriggerEntry& e) {
    // When the hook answers true, the door's script is not started and no frame is pushed. Marking
    // the region as entered still keeps the same door from being asked again while the leader
    // stands in it.
    if (ap::ap_door_triggered(e.code_pos - code_base)) {
      trigger_inside = i;
      // A direction makes sense only between two checks of one walk. After a longer gap the
      // previous position may be from somewhere else, so no shut region is set up.
      if (recent) {
        guard.good_pos = {p.x, p.y, p.z};
        guard.entry_point = {p.x, p.z};
        guard.entry_dir = {wrap_sub(p.x, previous[0]), wrap_sub(p.z, previous[2])};
        guard.shut_region = i;
        trace_line(runtime::format_text("shut door region %d: leader %d,%d,%d, entered along %d,%d (1/256)", i,
                                        p.x >> 12, p.y >> 12, p.z >> 12, guard.entry_dir[0] >> 4,
                                        guard.entry_dir[1] >> 4));
      } else {
        guard.shut_region = -1;
      }
      return;
    }
    // The frame must be pushed before code_pos changes, since it records where the interrupted
    // script goes on.
    push_frame();
    code_pos = e.code_pos;
    trigger_inside = i;
    fire(i);
  };

  bool inside = false;
  for (int i = 0; i < kTriggerEntries; ++i) {
    const TriggerEntry& e = triggers[static_cast<std::size_t>(i)];
    if (e.active == 0) continue;
    if (p.h < e.height_low || p.h > e.height_high) continue;
    if (!in_box(e, p.px, p.pz, 0)) continue;
    if (silenced && e.always == 0) continue;
    const bool button_entry = e.button_mask != kWalkInMask;
    if (button_entry && (e.button_mask & buttons) == 0) continue;

    inside = inside || trigger_region_contains(e, p.px, p.pz);
    if (!inside) {
      // Within the box but outside the quadrilateral, the count starts over.
      hold_count = 0;
      continue;
    }
    bool pushed = false;
    bool prompt = false;
    if (e.hold != 0) {
      // A leader who stands still neither adds to the count nor resets it. With a threshold of 10,
      // the tenth check made while running gets past the comparison below.
      if ((actor_get_flags(slot) & kRunningFlag) == 0) continue;
      ++hold_count;
      if (hold_count < e.hold_threshold) continue;
      // The main code is set up as the default target. The prompt branch may still replace the
      // position by the alternate entry, and the pushed mark then prevents a second frame for the
      // same event.
      push_frame();
      code_pos = e.code_pos;
      pushed = true;
      if (e.alternate_entry == kNoAlternateEntry) {
        fire(i);
        return;
      }
      prompt = true;
    } else if (e.alternate_entry != kNoAlternateEntry) {
      // Without a hold, the prompt alone must not start the main code. Clearing this skips the
      // direct start below and leaves the decision to the entering logic.
      inside = false;
      prompt = true;
    }
    if (prompt) {
      // The prompt is drawn on each such check until the player has once used an alternate entry,
      // which sets the flag.
      if (!field_flag(kFlagPromptShown)) draw_action_prompt();
      if ((c.pad_held[0] & second) != 0) {
        set_global_flag(kFlagPromptShown);
        if (!pushed) push_frame();
        code_pos = code_offset_of(e.alternate_entry);
        fire(i);
        return;
      }
      // Still true only for a hold entry whose threshold was reached: the button is not held, so
      // the main code starts, with its frame already pushed.
      if (inside) {
        fire(i);
        return;
      }
    }

    // Entering logic.
    const bool shut = i == guard.shut_region;
    // A walk-in entry starts on the change from outside to inside, remembered in trigger_inside. A
    // button entry starts on each press, even without leaving the region.
    if (button_entry || (!shut && trigger_inside != i)) {
      if (button_entry) trigger_inside = -1;
      enter(i, e);
      return;
    }
    if (shut) {
      const std::int64_t dx = guard.entry_dir[0] >> 4;
      const std::int64_t dz = guard.entry_dir[1] >> 4;
      // Projects the way walked since the entry point onto the entry step, in 1/256 units. With a
      // step of (16,0) the limit is 2 * 256 = 512: 32 units forward give 512 and are allowed, 33
      // give 528 and are not. Moving sideways adds nothing, and a step of (0,0) never passes the
      // limit.
      const std::int64_t along = ((std::int64_t{p.x} - guard.entry_point[0]) >> 4) * dx +
                                 ((std::int64_t{p.z} - guard.entry_point[1]) >> 4) * dz;
      const std::int64_t limit = 2 * (dx * dx + dz * dz);
      if (ap::ap_door_hooked(e.code_pos - code_base)) {
        trigger_inside = i;
        if (along <= limit) {
          guard.good_pos = {p.x, p.y, p.z};
        } else {
          // Deeper than the entry step allows: back to the last good position.
          actor_set_position(slot, fx_point(guard.good_pos[0], guard.good_pos[1], guard.good_pos[2]));
          actor_update_screen_pos(actor_by_slot(slot));
          // The remembered position must follow the correction, or the next check would measure a
          // direction from a place the leader was moved away from.
          guard.last_pos = guard.good_pos;
        }
        return;
      }
      if (along <= limit) {
        trigger_inside = i;
        guard.good_pos = {p.x, p.y, p.z};
        return;
      }
      // The hook no longer holds the door and the leader has gone past the limit, so the region is
      // treated as freshly entered and its script can start.
      guard.shut_region = -1;
      trigger_inside = -1;
      enter(i, e);
      return;
    }
    // The leader still stands in the region it already entered.
    return;
  }
  // Reached when no entry ended the scan. The next region the leader steps into then counts as
  // entered, including the one just left.
  trigger_inside = -1;
}

// ---- Talk and pickpocket ----

bool ScriptCtx::find_talk_target(int talk) {
  // Window 0 must be free, that is in state -1, before a talk or pickpocket search may start.
  if (msg_window_state_one(0) != -1) return false;
  if (talk == 0) {
    // Starting below 0 lets a wearer of level 0 qualify. The strict comparison further down means
    // the earlier party slot wins a tie.
    int best_level = -1;
    int pick_slot = -1;
    bool second_tool = false;
    const FieldContext& c = fc();
    for (int s = 0; s < kPartySlots; ++s) {
      const int w = c.member_status.s16(static_cast<std::size_t>(s) * kMemberStatusSize);
      // A value outside the character range marks a party slot that is passed over, before its
      // stats are looked at.
      if (w < 1 || w > kCharacterCount) continue;
      const BlockView stats = c.member_stats.sub(static_cast<std::size_t>(s) * kMemberStatsSize, kMemberStatsSize);
      const int a = stats.s16(member::kEquipment + 2 * kPickSlotA);
      const int b = stats.s16(member::kEquipment + 2 * kPickSlotB);
      const bool wears = a == kPickTool || a == kPickToolSecond || b == kPickTool || b == kPickToolSecond;
      if (!wears) continue;
      const int level =
          (stats.u8(member::kStatsByte32) & kPickSkillBit) != 0 ? party_get_specialty_level(s, kPickSpecialty) : 0;
      if (level > best_level) {
        best_level = level;
        pick_slot = s;
        second_tool = a == kPickToolSecond || b == kPickToolSecond;
      }
    }
    if (pick_slot < 0) {
      pick_level = 0;
      return false;
    }
    pick_level = best_level;
    pick_wears_second = second_tool ? 1 : 0;
    pick_member = pick_slot;
  }

  const int searcher = field_control_slot();
  if (actor_exists(searcher) == 0) return false;
  const FxPoint start = actor_get_position(searcher);
  std::array<std::int32_t, 3> probe{start.x.raw, start.y.raw, start.z.raw};
  const int angle = actor_get_angle(searcher);
  // Whole-number arithmetic: a probe distance of 100 gives a step of 90, a distance of 1 gives 0.
  // Multiplied by the sine and cosine it becomes a raw offset in the units of the position.
  const std::int32_t step = map_probe_distance() * kProbePercent / 100;
  const std::int32_t step_x = wrap_mul(psyq::fixed_cos(angle), step);
  const std::int32_t step_z = wrap_mul(psyq::fixed_sin(angle), step);
  probe[0] = wrap_add(probe[0], step_x);
  probe[2] = wrap_add(probe[2], step_z);
  const std::span<const std::uint8_t> header = map_header();
  std::int32_t view_x = 0;
  std::int32_t view_y = 0;
  if (!header.empty()) field_project_point(header, probe, view_x, view_y);

  const int searcher_radius = actor_get_talk_radius(searcher);
  // Finds the nearest eligible actor around the current probe point. It reads the probe by
  // reference, so the same search can run again after the walk has moved the point.
  const auto pass = [&]() {
    std::int32_t best = kNoDistance;
    int candidate = -1;
    for (int s = 0; s < kTalkActorSlots; ++s) {
      if (s == searcher || actor_exists(s) == 0) continue;
      if ((actor_get_flags(s) & kNoTalkFlag) != 0) continue;
      const FxPoint at = actor_get_position(s);
      const std::int32_t ax = at.x.raw;
      const std::int32_t ay = at.y.raw;
      const std::int32_t az = at.z.raw;
      const std::int64_t dy = std::llabs(std::int64_t{probe[1]} - ay);
      if (dy > kTalkHeightReach) continue;
      const std::int32_t ey = static_cast<std::int32_t>(dy >> 12);
      const auto ex = static_cast<std::int32_t>(std::llabs(std::int64_t{probe[0]} - ax) >> 12);
      const auto ez = static_cast<std::int32_t>(std::llabs(std::int64_t{probe[2]} - az) >> 12);
      const std::int32_t distance =
          field_sqrt(wrap_add(wrap_add(wrap_mul(ey, ey), wrap_mul(ex, ex)), wrap_mul(ez, ez)));
      // Three fifths of the two radii together: radii 40 and 60 reach 60. A distance equal to the
      // reach still counts.
      const std::int64_t reach = (std::int64_t{actor_get_talk_radius(s)} + searcher_radius) * 3 / 5;
      if (distance > reach || distance >= best) continue;
      // The distance is recorded before the entry is looked at, so an actor with nothing to start
      // still rules out later ones that are not nearer.
      best = distance;
      const int entry = talk != 0 ? actor_get_talk_entry(s) : actor_get_pickpocket_entry(s);
      if (entry != -1) candidate = s;
    }
    return candidate;
  };

  int candidate = pass();
  if (candidate >= 0) {
    start_talk(candidate, talk);
    return true;
  }
  if (field_on_world_map()) return false;

  // Walk the probe across the zone shapes it stands in, a bounded number of steps: with a step of 0 (a probe
  // distance below 2) or a shape that holds every point the walk would never end.
  const TalkZoneQueries& zones = talk_zone_queries();
  int steps = 0;
  while (steps < kTalkProbeMaxSteps) {
    // Zone cells are addressed in background coordinates, so the moved probe is projected anew for
    // each step. Without a map header there is no walk.
    if (header.empty() || !field_project_point(header, probe, view_x, view_y)) return false;
    const int cell = zones.cell_at != nullptr ? zones.cell_at(searcher, view_x, view_y) : -1;
    if (cell < 0) return false;
    const int shapes = zones.shape_count != nullptr ? zones.shape_count(cell) : 0;
    bool contained = false;
    for (int shape = 0; shape < shapes && !contained; ++shape) {
      contained = zones.test_point != nullptr && zones.test_point(searcher, shape, view_x, view_y, probe[1] >> 12) != 0;
    }
    // The first point outside the cell's shapes ends the walk, and the actor search is repeated
    // from there. Reaching the step limit ends it as well, with the search made from the last
    // point.
    if (!contained) break;
    probe[0] = wrap_add(probe[0], step_x);
    probe[2] = wrap_add(probe[2], step_z);
    ++steps;
  }
  // If the probe did not move, a second search would only repeat the first.
  if (steps == 0 || step == 0) return false;
  candidate = pass();
  if (candidate < 0) return false;
  start_talk(candidate, talk);
  return true;
}

void ScriptCtx::start_talk(int slot, int talk) {
  if (slot < 0 || slot >= kTalkActorSlots) return;
  const int leader = script_leader_slot();
  int entry = 0;
  if (talk != 0) {
    entry = actor_get_talk_entry(slot);
    msg_set_default_x(kTalkWindowX);
    // A partner in the upper part of the screen gets the window at y 16 and any other at y 2,
    // which keeps the text off the speaker.
    msg_set_default_y(actor_get_screen_y(slot) < kTopScreenHalf ? kTalkWindowYLow : kTalkWindowYHigh);
    // The direction of the 1.12 difference: the angle does not depend on the unit.
    const FxPoint d_leader = actor_get_position(leader) - actor_get_position(slot);
    const std::int32_t a = field_atan2(d_leader.z.raw, d_leader.x.raw);
    // The turn from the partner's facing to the leader, wrapped into -2048..2047.
    const std::int64_t turn = std::int64_t{(a + kHalfTurn) & (kFullTurn - 1)} - actor_get_angle(slot);
    // The remainder of a negative number is negative in C++, hence the second addition and modulo.
    // With a = 2100 and a facing of 4000 the turn is 52 - 4000 = -3948, which wraps to 148, so the
    // partner turns the way coded 2.
    const std::int64_t d = ((turn + kHalfTurn) % kFullTurn + kFullTurn) % kFullTurn - kHalfTurn;
    actor_push_state_and_turn(slot, a, d >= 0 ? 2 : 1);
    actor_push_state_and_turn(leader, a + kHalfTurn, 0);
    // settle_wait uses this slot to pop the states pushed here once the talk is over. A pickpocket
    // attempt pushes none and so stores -1.
    talk_target = static_cast<std::int16_t>(slot);
  } else {
    entry = actor_get_pickpocket_entry(slot);
    talk_target = -1;
  }
  actor_and_flags(leader, 0, ~kRunningFlag);
  // Saves the place to return to before the jump. The depth of 1 makes the entry's own return end
  // the event.
  push_frame();
  call_depth = 1;
  code_pos = code_offset_of(static_cast<std::uint16_t>(entry));
}

}  // namespace kv::game::field
