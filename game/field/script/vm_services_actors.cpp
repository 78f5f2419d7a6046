// The field VM services of the actors: queries, calls with fallback, calls and the command pushers. With an
// actor system they act on the actor of the slot (a missing actor does nothing and answers the default);
// without one the queries and the calls with fallback use the fallback actor table, so scripts that create,
// move and query actors still see consistent answers.
#include <cstdint>

#include "game/field/core/field_units.h"
#include "game/field/script/vm_services.h"
#include "runtime/base/wrap.h"

namespace kv::game::field {

namespace {

namespace fw = fallback_word;

// World units of the fallback table's positions: script positions are whole units, the table keeps 1.12.
// Script angles of actor_create are degrees; the table keeps 4096 per turn (kFullTurn).
// The screen y the fallback answers for every slot (the middle of the screen).
constexpr int kFallbackScreenY = 120;
// Only flag word 0 is kept in the fallback table.
constexpr int kFallbackFlagWord = 0;
// Narrows the existence answer to one byte. The code here writes only 0 or 1 to that word, so the
// mask leaves both as they are; a word of 0x100 would read as 0.
constexpr std::uint8_t kExistsMask = 0xFF;

/// The actor of a slot while the actor system exists, else null.
Actor* wired_actor(int slot) { return service_guard_actors() ? actor_by_slot(slot) : nullptr; }

/// The fallback entry of a slot 0-193, or null (out-of-range slots never touch the table).
FallbackActor* fallback_entry(const char* name, int slot) {
  // The check must come before the index is formed: as a std::size_t, slot -1 would become a huge
  // index far outside the table. A refused slot is warned about once for each service name.
  if (!service_index_ok(name, slot, kActorSlots)) return nullptr;
  return &fallback_actors()[static_cast<std::size_t>(slot)];
}

/// A query without actors: the report, then the table word of the slot, or the default outside 0-193.
std::int32_t fallback_query(const char* name, int slot, int word, std::int32_t default_value) {
  // The gap is counted before the slot is looked at, so a query for slot 194 raises the not-wired
  // count, draws the range warning as well and then answers default_value. The existence word is
  // not consulted: a slot that was never created answers from its starting words.
  report_service_not_wired(name);
  const FallbackActor* entry = fallback_entry(name, slot);
  return entry ? (*entry)[static_cast<std::size_t>(word)] : default_value;
}

// Writes one table word and drops the write when the slot is out of range. It does not report the
// gap itself: callers have already done so through service_not_wired, so a service that writes
// three words still counts as one gap.
void fallback_set(const char* name, int slot, int word, std::int32_t value) {
  if (FallbackActor* entry = fallback_entry(name, slot)) (*entry)[static_cast<std::size_t>(word)] = value;
}

}  // namespace

// ---- Queries ----

int actor_exists(int slot) {
  // An out-of-range slot gets the default 0 here, which a script reads as no actor.
  if (!service_guard_actors()) return fallback_query("actor_exists", slot, fw::kExists, 0) & kExistsMask;
  return actor_by_slot(slot) ? 1 : 0;
}

FxPoint actor_get_position(int slot) {
  // Reports once and reads the three words directly. Three fallback_query calls would count one
  // position query as three gaps.
  if (!service_guard_actors()) {
    report_service_not_wired("actor_get_position");
    if (const FallbackActor* entry = fallback_entry("actor_get_position", slot)) {
      // The words are handed over raw because the table already holds 1.12 values; converting them
      // again would scale the position twice.
      return fx_point((*entry)[fw::kPosX], (*entry)[fw::kPosY], (*entry)[fw::kPosZ]);
    }
    return FxPoint{};
  }
  if (const Actor* actor = actor_by_slot(slot)) return actor->pos();
  return FxPoint{};
}

int actor_get_anim(int slot) {
  // Answers the word that actor_set_anim stored. actor_cmd_set_anim leaves the table alone, so its
  // animation does not show up here without actors.
  if (!service_guard_actors()) return fallback_query("actor_get_anim", slot, fw::kAnim, 0);
  const Actor* actor = actor_by_slot(slot);
  return actor ? actor->fixed_pose : 0;
}

// Both paths answer in the actor's own angle unit, not in the degrees that scripts give
// actor_create. In the table 90 degrees is stored as 90 * 4096 / 360 = 1024, and 1 degree as 11,
// since 11.37 is cut. Turn commands do not reach the table, so without actors the angle stays as
// created.
int actor_get_angle(int slot) {
  if (!service_guard_actors()) return fallback_query("actor_get_angle", slot, fw::kAngle, 0);
  const Actor* actor = actor_by_slot(slot);
  return actor ? actor->angle : 0;
}

int actor_get_layer(int slot) {
  if (!service_guard_actors()) return fallback_query("actor_get_layer", slot, fw::kLayer, 0);
  const Actor* actor = actor_by_slot(slot);
  return actor ? actor->layer : 0;
}

int actor_get_offset48(int slot) {
  if (!service_guard_actors()) return fallback_query("actor_get_offset48", slot, fw::kOffset48, 0);
  const Actor* actor = actor_by_slot(slot);
  return actor ? actor->height_offset : 0;
}

std::uint32_t actor_get_flags(int slot) {
  if (!service_guard_actors()) {
    // The table holds signed words, so the flags come back through a cast that keeps the bit
    // pattern: a stored -1 answers 0xFFFFFFFF.
    return static_cast<std::uint32_t>(fallback_query("actor_get_flags", slot, fw::kFlags, 0));
  }
  const Actor* actor = actor_by_slot(slot);
  return actor ? actor->flags : 0;
}

// The default is -1 on all paths, the same value a fresh table entry holds, which keeps an entry
// number of 0 distinct from none. actor_create narrows the fallback value to 16 signed bits, so a
// talk argument of 65535 also reads back as -1.
int actor_get_talk_entry(int slot) {
  if (!service_guard_actors()) return fallback_query("actor_get_talk_entry", slot, fw::kTalkEntry, -1);
  const Actor* actor = actor_by_slot(slot);
  return actor ? actor->talk_entry : -1;
}

int actor_get_pickpocket_entry(int slot) {
  if (!service_guard_actors()) {
    return fallback_query("actor_get_pickpocket_entry", slot, fw::kPickpocketEntry, -1);
  }
  const Actor* actor = actor_by_slot(slot);
  return actor ? actor->pickpocket_entry : -1;
}

int actor_get_view_x(int slot) {
  // The table returns the full value given to actor_set_view_pos, while the actor path returns
  // what was left after the setter cut it to 16 bits.
  if (!service_guard_actors()) return fallback_query("actor_get_view_x", slot, fw::kViewX, 0);
  const Actor* actor = actor_by_slot(slot);
  return actor ? actor->screen_pos[0] : 0;
}

int actor_get_view_y(int slot) {
  if (!service_guard_actors()) return fallback_query("actor_get_view_y", slot, fw::kViewY, 0);
  const Actor* actor = actor_by_slot(slot);
  return actor ? actor->screen_pos[1] : 0;
}

int actor_get_screen_y(int slot) {
  if (!service_guard_actors()) {
    report_service_not_wired("actor_get_screen_y");
    // No table word is involved, so the slot is not range-checked on this path and each slot gets
    // the same answer.
    return kFallbackScreenY;
  }
  // The first quad corner's y, as the sprite was last drawn.
  const Actor* actor = actor_by_slot(slot);
  return actor ? actor->quad_corners[1] : 0;
}

int actor_get_talk_radius(int slot) {
  if (!service_guard_actors()) {
    report_service_not_wired("actor_get_talk_radius");
    // The table has no word for the radius, so the answer is a fixed 0 whatever the slot, with
    // only the gap reported.
    return 0;
  }
  const Actor* actor = actor_by_slot(slot);
  return actor ? actor->radius : 0;
}

int actor_has_attachment(int slot) {
  if (!service_guard_actors()) {
    report_service_not_wired("actor_has_attachment");
    return 0;
  }
  const Actor* actor = actor_by_slot(slot);
  // The && binds tighter than the ?:, so a missing actor gives 0 before child is read. The pointer
  // is turned into a plain 0 or 1.
  return actor && actor->child ? 1 : 0;
}

int actor_get_3e1(int slot) {
  if (!service_guard_actors()) {
    report_service_not_wired("actor_get_3e1");
    return 0;
  }
  const Actor* actor = actor_by_slot(slot);
  return actor ? actor->moved_last : 0;
}

// ---- Calls with fallback ----

void actor_create(int slot, int model, int x, int y, int z, int angle, int param, int talk, int pick,
                  std::uint32_t flags) {
  // One format serves both paths, so the hook sees the same argument text whether or not the actor
  // system exists. A new argument has to be added to the format and to both calls.
  constexpr const char* kFormat = "slot=%d model=%d pos=%d,%d,%d angle=%d param=%d talk=%d pick=%d flags=%#x";
  if (!service_guard_actors()) {
    service_not_wired("actor_create", kFormat, slot, model, x, y, z, angle, param, talk, pick, flags);
    FallbackActor* entry = fallback_entry("actor_create", slot);
    if (!entry) return;
    // Clears what an earlier actor left in the slot, so a slot that is created again does not
    // inherit its layer, view position, offset or animation. This must run before the words below
    // are written.
    entry->fill(0);
    (*entry)[fw::kExists] = 1;
    // Script positions are whole units and the table keeps 1.12, so x = 10 is stored as 10 * 4096
    // = 40960. That matches what actor_set_position writes and actor_get_position reads.
    const FxPoint at = from_whole(whole_point(x, y, z));
    (*entry)[fw::kPosX] = at.x.raw;
    (*entry)[fw::kPosY] = at.y.raw;
    (*entry)[fw::kPosZ] = at.z.raw;
    // Degrees to 4096 per turn, truncated toward zero as the console's division does.
    (*entry)[fw::kAngle] = kv::runtime::low32(static_cast<std::int64_t>(angle) * kFullTurn / kDegreesPerTurn);
    (*entry)[fw::kTalkEntry] = static_cast<std::int16_t>(talk);
    (*entry)[fw::kPickpocketEntry] = static_cast<std::int16_t>(pick);
    return;
  }
  service_trace("actor_create", kFormat, slot, model, x, y, z, angle, param, talk, pick, flags);
  // The trace line comes first, so a call refused for its slot still shows up in the trace.
  if (!service_index_ok("actor_create", slot, kActorSlots)) return;
  // The spawn gets the script's values as they came: whole units and degrees. The conversions
  // above belong to the table alone.
  actor_spawn(actor_system(), slot, model, whole_point(x, y, z), angle, param, talk, pick, flags);
}

// Without actors this only reports the gap. The table is not written, so actor_exists and
// actor_get_position answer the same as before the call.
void actor_create_or_place(int a, int b, int c, int d, int e) {
  if (!service_guard_actors()) {
    service_not_wired("actor_create_or_place", "%d,%d,%d,%d,%d", a, b, c, d, e);
    return;
  }
  service_trace("actor_create_or_place", "%d,%d,%d,%d,%d", a, b, c, d, e);
  actor_spawn_or_place(actor_system(), a, b, c, d, e);
}

void actor_delete_slot(int slot) {
  // Slot -1 asks for all slots. It has to be tested ahead of the range check, which would refuse
  // it as an ordinary index.
  constexpr int kAllSlots = -1;
  if (!service_guard_actors()) {
    service_not_wired("actor_delete_slot", "slot=%d", slot);
    if (slot == kAllSlots) {
      // Only the existence word is cleared. The other words keep their last values until
      // actor_create fills the entry again, so a deleted slot still answers its old position.
      for (FallbackActor& entry : fallback_actors()) entry[fw::kExists] = 0;
    } else {
      fallback_set("actor_delete_slot", slot, fw::kExists, 0);
    }
    return;
  }
  service_trace("actor_delete_slot", "slot=%d", slot);
  // The left side of the || lets -1 through without a range warning; other slots must lie in
  // 0-193.
  if (slot == kAllSlots || service_index_ok("actor_delete_slot", slot, kActorSlots)) actor_delete(actor_system(), slot);
}

// Without an actor there is no queue to wait for, so the table drops the slot at once. With actors
// the deletion goes through actor_push_delete instead of the direct actor_delete. Unlike
// actor_delete_slot, -1 has no special meaning in the fallback here: it is refused as out of
// range.
void actor_queue_delete(int slot) {
  if (!service_guard_actors()) {
    service_not_wired("actor_queue_delete", "slot=%d", slot);
    fallback_set("actor_queue_delete", slot, fw::kExists, 0);
    return;
  }
  service_trace("actor_queue_delete", "slot=%d", slot);
  actor_push_delete(actor_by_slot(slot));
}

void actor_set_position(int slot, const FxPoint& position) {
  // The three numbers are raw 1.12 values, so one whole unit shows in the trace as 4096, whereas
  // actor_create traces whole units.
  constexpr const char* kFormat = "slot=%d %d,%d,%d";
  const std::int32_t x = position.x.raw;
  const std::int32_t y = position.y.raw;
  const std::int32_t z = position.z.raw;
  if (!service_guard_actors()) {
    service_not_wired("actor_set_position", kFormat, slot, x, y, z);
    // Each write checks the slot again, but the range warning is keyed by the service name, so a
    // bad slot warns once and not three times.
    fallback_set("actor_set_position", slot, fw::kPosX, x);
    fallback_set("actor_set_position", slot, fw::kPosY, y);
    fallback_set("actor_set_position", slot, fw::kPosZ, z);
    return;
  }
  service_trace("actor_set_position", kFormat, slot, x, y, z);
  if (Actor* actor = actor_by_slot(slot)) actor->set_pos(position);
}

void actor_set_layer(int slot, int layer) {
  if (!service_guard_actors()) {
    service_not_wired("actor_set_layer", "slot=%d %d", slot, layer);
    fallback_set("actor_set_layer", slot, fw::kLayer, layer);
    return;
  }
  service_trace("actor_set_layer", "slot=%d %d", slot, layer);
  // Keeps the low 16 bits as an unsigned value: a layer of -1 is passed on as 65535, while the
  // fallback table would keep -1.
  if (Actor* actor = actor_by_slot(slot)) actor->layer = static_cast<std::uint16_t>(layer);
}

void actor_set_offset48(int slot, int v) {
  if (!service_guard_actors()) {
    service_not_wired("actor_set_offset48", "slot=%d %d", slot, v);
    fallback_set("actor_set_offset48", slot, fw::kOffset48, v);
    return;
  }
  service_trace("actor_set_offset48", "slot=%d %d", slot, v);
  if (Actor* actor = actor_by_slot(slot)) actor->height_offset = v;
}

void actor_set_view_pos(int slot, int x, int y) {
  if (!service_guard_actors()) {
    service_not_wired("actor_set_view_pos", "slot=%d %d,%d", slot, x, y);
    fallback_set("actor_set_view_pos", slot, fw::kViewX, x);
    fallback_set("actor_set_view_pos", slot, fw::kViewY, y);
    return;
  }
  service_trace("actor_set_view_pos", "slot=%d %d,%d", slot, x, y);
  if (Actor* actor = actor_by_slot(slot)) {
    // Screen positions are cut to signed 16 bits, so 65535 becomes -1 and 40000 becomes -25536.
    // The fallback table keeps the full value.
    actor->screen_pos[0] = static_cast<std::int16_t>(x);
    actor->screen_pos[1] = static_cast<std::int16_t>(y);
  }
}

void actor_set_anim(int slot, int anim) {
  if (!service_guard_actors()) {
    service_not_wired("actor_set_anim", "slot=%d %d", slot, anim);
    fallback_set("actor_set_anim", slot, fw::kAnim, anim);
    return;
  }
  service_trace("actor_set_anim", "slot=%d %d", slot, anim);
  actor_start_anim(actor_by_slot(slot), anim);
}

namespace {

// Selects what flag_service does with v, so that the three public flag services share one trace,
// report and fallback path.
enum class FlagOp { kSet, kOr, kAnd };

// The name must be a string literal or live just as long, because the not-wired report keeps the
// pointer as the last reported name. It is also the name seen in the trace, so each wrapper passes
// its own.
void flag_service(const char* name, FlagOp op, int slot, int word, std::uint32_t v) {
  constexpr const char* kFormat = "slot=%d word=%d %#x";
  if (!service_guard_actors()) {
    service_not_wired(name, kFormat, slot, word, v);
    // The table keeps flag word 0 only; other words change nothing.
    if (word != kFallbackFlagWord) return;
    // The slot is looked up only after the word test, so a bad slot combined with a word other
    // than 0 draws no range warning.
    FallbackActor* entry = fallback_entry(name, slot);
    if (!entry) return;
    // The combining is done on unsigned bits and cast back for storage, so bit 31 is treated like
    // the others.
    auto flags = static_cast<std::uint32_t>((*entry)[fw::kFlags]);
    // Starting from flags 0x5: kSet with 0x2 gives 0x2, kOr with 0x2 gives 0x7, and kAnd with 0x4
    // gives 0x4.
    flags = op == FlagOp::kSet ? v : op == FlagOp::kOr ? (flags | v) : (flags & v);
    (*entry)[fw::kFlags] = static_cast<std::int32_t>(flags);
    return;
  }
  service_trace(name, kFormat, slot, word, v);
  Actor* actor = actor_by_slot(slot);
  // Here the word number goes on to the actor functions, so words other than 0 are not filtered
  // out as they are for the table. A new FlagOp needs a case here and a branch in the fallback
  // expression above, which treats anything but kSet and kOr as an and.
  switch (op) {
    case FlagOp::kSet:
      actor_flags_set(actor, word, v);
      break;
    case FlagOp::kOr:
      actor_flags_or(actor, word, v);
      break;
    case FlagOp::kAnd:
      actor_flags_and(actor, word, v);
      break;
  }
}

}  // namespace

void actor_set_flags(int slot, int word, std::uint32_t v) {
  flag_service("actor_set_flags", FlagOp::kSet, slot, word, v);
}
void actor_or_flags(int slot, int word, std::uint32_t v) { flag_service("actor_or_flags", FlagOp::kOr, slot, word, v); }
// v is the mask of bits to keep, not of bits to clear: clearing bit 0x4 takes 0xFFFFFFFB, which
// turns 0x7 into 0x3.
void actor_and_flags(int slot, int word, std::uint32_t v) {
  flag_service("actor_and_flags", FlagOp::kAnd, slot, word, v);
}

void actor_set_16(int slot, int v) {
  if (!service_guard_actors()) {
    service_not_wired("actor_set_16", "slot=%d %d", slot, v);
    return;
  }
  service_trace("actor_set_16", "slot=%d %d", slot, v);
  if (Actor* actor = actor_by_slot(slot)) {
    // A new sprite id: the next draw resolves the animation again.
    actor->sprite_id = static_cast<std::int16_t>(v);
    actor->resolved_pose = -1;
  }
}

// The two values go to the actor's scale fields as full integers. The table has no words for them,
// so without actors the call is only reported.
void actor_set_speed(int slot, int a, int b) {
  if (!service_guard_actors()) {
    service_not_wired("actor_set_speed", "slot=%d %d,%d", slot, a, b);
    return;
  }
  service_trace("actor_set_speed", "slot=%d %d,%d", slot, a, b);
  if (Actor* actor = actor_by_slot(slot)) {
    actor->scale_x = a;
    actor->scale_y = b;
  }
}

// ---- Calls (trace always, act only with actors) ----

void actor_set_7f(int slot, int v) {
  service_trace("actor_set_7f", "slot=%d %d", slot, v);
  // wired_actor is needed because this kind of service has no guard branch of its own: it turns a
  // missing actor system into a null actor. The value is cut to 8 bits, so 256 is stored as 0.
  if (Actor* actor = wired_actor(slot)) actor->blend = static_cast<std::uint8_t>(v);
}

void actor_set_8c(int slot, int v) {
  service_trace("actor_set_8c", "slot=%d %d", slot, v);
  if (Actor* actor = wired_actor(slot)) actor->tilt = static_cast<std::int16_t>(v);
}

void actor_set_9c(int slot, int a, int b) {
  service_trace("actor_set_9c", "slot=%d %d,%d", slot, a, b);
  if (Actor* actor = wired_actor(slot))
    actor->shadow_scale = {static_cast<std::int16_t>(a), static_cast<std::int16_t>(b)};
}

void actor_set_a0(int slot, int v) {
  service_trace("actor_set_a0", "slot=%d %d", slot, v);
  if (Actor* actor = wired_actor(slot)) actor->tilt_speed = static_cast<std::int16_t>(v);
}

void actor_set_special(int slot, int a, int b) {
  service_trace("actor_set_special", "slot=%d %d,%d", slot, a, b);
  actor_set_special_flags(wired_actor(slot), a, b);
}

void actor_delete_attachment(int slot) {
  service_trace("actor_delete_attachment", "slot=%d", slot);
  actor_release_child(wired_actor(slot));
}

void afterimage_attach(int slot, int a, int b, int c, int d, int e) {
  // e is only traced.
  service_trace("afterimage_attach", "slot=%d %d,%#x,%d,%d,%d", slot, a, b, c, d, e);
  afterimage_attach_actor(wired_actor(slot), a, b, c, d);
}

void afterimage_detach(int slot) {
  service_trace("afterimage_detach", "slot=%d", slot);
  afterimage_detach_actor(wired_actor(slot));
}

// The command services below share this route: trace, find the actor, hand it on with the
// arguments unchanged. wired_actor gives null both without an actor system and for an empty slot,
// and that null is passed along, so a push function used this way has to accept it. A missing
// system is not counted as a gap here.
void actor_cmd_wait(int slot, int frames) {
  service_trace("actor_cmd_wait", "slot=%d %d", slot, frames);
  actor_push_wait(wired_actor(slot), frames);
}

void actor_cmd_wait_move(int slot) {
  service_trace("actor_cmd_wait_move", "slot=%d %s", slot, "");
  actor_push_wait_move(wired_actor(slot));
}

void actor_cmd_wait_move_b(int slot) {
  service_trace("actor_cmd_wait_move_b", "slot=%d %s", slot, "");
  actor_push_wait_move_b(wired_actor(slot));
}

void actor_cmd_wait_turn(int slot) {
  service_trace("actor_cmd_wait_turn", "slot=%d %s", slot, "");
  actor_push_wait_turn(wired_actor(slot));
}

void actor_cmd_clear_emote(int slot) {
  service_trace("actor_cmd_clear_emote", "slot=%d %s", slot, "");
  actor_push_clear_emote(wired_actor(slot));
}

void actor_queue_wait_fade(int slot) {
  service_trace("actor_queue_wait_fade", "slot=%d %s", slot, "");
  actor_push_wait_fade(wired_actor(slot));
}

void actor_cmd_turn_to(int slot, int a, int b, int c) {
  service_trace("actor_cmd_turn_to", "slot=%d %d,%d,%d", slot, a, b, c);
  actor_push_turn_to(wired_actor(slot), a, b, c);
}

// Without actors this is traced but the table's angle word does not change, so actor_get_angle
// will not reflect the turn.
void actor_cmd_turn_by(int slot, int a, int b, int c) {
  service_trace("actor_cmd_turn_by", "slot=%d %d,%d,%d", slot, a, b, c);
  actor_push_turn_by(wired_actor(slot), a, b, c);
}

// Only slot is resolved to an actor here; a, b and c go to the push function without a check.
void actor_cmd_turn_to_actor(int slot, int a, int b, int c) {
  service_trace("actor_cmd_turn_to_actor", "slot=%d %d,%d,%d", slot, a, b, c);
  actor_push_turn_to_actor(wired_actor(slot), a, b, c);
}

void actor_cmd_move_to_xz(int slot, int a, int b, int c) {
  service_trace("actor_cmd_move_to_xz", "slot=%d %d,%d,%d", slot, a, b, c);
  actor_push_move_to_xz(wired_actor(slot), a, b, c);
}

void actor_cmd_move_by_xz(int slot, int a, int b, int c) {
  service_trace("actor_cmd_move_by_xz", "slot=%d %d,%d,%d", slot, a, b, c);
  actor_push_move_by_xz(wired_actor(slot), a, b, c);
}

void actor_cmd_move_dir(int slot, int a, int b, int c) {
  service_trace("actor_cmd_move_dir", "slot=%d %d,%d,%d", slot, a, b, c);
  actor_push_move_dir(wired_actor(slot), a, b, c);
}

void actor_cmd_move_dir_rel(int slot, int a, int b, int c) {
  service_trace("actor_cmd_move_dir_rel", "slot=%d %d,%d,%d", slot, a, b, c);
  actor_push_move_dir_rel(wired_actor(slot), a, b, c);
}

void actor_cmd_emote(int slot, int a, int b, int c) {
  service_trace("actor_cmd_emote", "slot=%d %d,%d,%d", slot, a, b, c);
  actor_push_emote(wired_actor(slot), a, b, c);
}

void actor_cmd_turn_to_point(int slot, int a, int b, int c, int d) {
  service_trace("actor_cmd_turn_to_point", "slot=%d %d,%d,%d,%d", slot, a, b, c, d);
  actor_push_turn_to_point(wired_actor(slot), a, b, c, d);
}

// The move services do not write the fallback table. Without actors a script that moves an actor
// and then asks for its position gets the one last stored by actor_create or actor_set_position.
void actor_cmd_move_to(int slot, int a, int b, int c, int d) {
  service_trace("actor_cmd_move_to", "slot=%d %d,%d,%d,%d", slot, a, b, c, d);
  actor_push_move_to(wired_actor(slot), a, b, c, d);
}

void actor_cmd_move_by(int slot, int a, int b, int c, int d) {
  service_trace("actor_cmd_move_by", "slot=%d %d,%d,%d,%d", slot, a, b, c, d);
  actor_push_move_by(wired_actor(slot), a, b, c, d);
}

void actor_cmd_move_to_far(int slot, int x, int y, int z, int speed) {
  service_trace("actor_cmd_move_to_far", "slot=%d %d,%d,%d speed=%d", slot, x, y, z, speed);
  actor_push_move_to_far(wired_actor(slot), x, y, z, speed);
}

// Goes through the actor's commands, whereas actor_set_anim starts the animation directly and also
// has a fallback word.
void actor_cmd_set_anim(int slot, int anim) {
  service_trace("actor_cmd_set_anim", "slot=%d %d", slot, anim);
  actor_push_set_anim(wired_actor(slot), anim);
}

void actor_cmd_signal(int slot, int value) {
  service_trace("actor_cmd_signal", "slot=%d %d", slot, value);
  actor_push_signal(wired_actor(slot), value);
}

void actor_cmd_wait_anim(int slot, int a, int b) {
  service_trace("actor_cmd_wait_anim", "slot=%d %d,%d", slot, a, b);
  actor_push_wait_anim(wired_actor(slot), a, b);
}

void actor_queue_move_to(int slot, int a, int b, int c, int d, int e) {
  service_trace("actor_queue_move_to", "slot=%d %d,%d,%d,%d,%d", slot, a, b, c, d, e);
  actor_push_queue_move_to(wired_actor(slot), a, b, c, d, e);
}

void actor_queue_move_by(int slot, int a, int b, int c, int d, int e) {
  service_trace("actor_queue_move_by", "slot=%d %d,%d,%d,%d,%d", slot, a, b, c, d, e);
  actor_push_queue_move_by(wired_actor(slot), a, b, c, d, e);
}

void actor_queue_fade_colour(int slot, int r, int g, int b, int frames, int mode) {
  service_trace("actor_queue_fade_colour", "slot=%d rgb=%d,%d,%d frames=%d mode=%d", slot, r, g, b, frames, mode);
  actor_push_fade_colour(wired_actor(slot), r, g, b, frames, mode);
}

// Gives no result, so a script cannot tell from the call whether the slot held an actor;
// actor_exists answers that.
void actor_push_state(int slot) {
  service_trace("actor_push_state", "slot=%d", slot);
  actor_state_push(wired_actor(slot));
}

void actor_push_state_and_turn(int slot, int angle, int mode) {
  service_trace("actor_push_state_and_turn", "slot=%d angle=%d mode=%d", slot, angle, mode);
  actor_state_push_turn(wired_actor(slot), angle, mode);
}

void actor_pop_state(int slot, int mode) {
  service_trace("actor_pop_state", "slot=%d mode=%d", slot, mode);
  actor_state_pop(wired_actor(slot), mode);
}

void actor_stop(int slot) {
  service_trace("actor_stop", "slot=%d", slot);
  actor_halt(wired_actor(slot));
}

// ---- Plain ----

int actor_busy(int slot) {
  // No trace and no gap report, so a script that polls this while waiting adds nothing to either.
  const Actor* actor = wired_actor(slot);
  // The null test must stay to the left of the busy test. A missing actor answers 0, so a script
  // waiting for an actor to finish goes on and does not wait for one that will never report.
  return actor && actor_is_busy(actor) ? 1 : 0;
}

void actor_refresh_sprite(int slot) { actor_invalidate_sprite(wired_actor(slot)); }

void actors_refresh_sprites() {
  // Works on the whole system instead of a slot, so it tests the system pointer itself and does
  // nothing without one.
  if (ActorSystem* system = actor_system()) actors_invalidate_sprites(system);
}

void actors_reset_world() {
  if (ActorSystem* system = actor_system()) actor_world_reset(system);
}

}  // namespace kv::game::field
