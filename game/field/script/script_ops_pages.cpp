// The script VM's operation pages 0xFE and 0xFF: bits 16-22 of the word select the operation on the page.
//
// Index:
//   ---- Shared helpers ----
//   ---- Page 0xFE: party and record values ----
//   ---- Page 0xFE: harbour ----
//   ---- Page 0xFE: dispatch ----
//   ---- Page 0xFF: pickpocket, affection and companion ----
//   ---- Page 0xFF: dispatch ----
#include "game/field/script/script_ops_pages.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "game/ap/ap_hooks.h"
#include "game/field/core/field_context.h"
#include "game/field/core/field_math.h"
#include "game/field/core/field_screen.h"
#include "game/field/core/map_loading.h"
#include "game/field/party/inventory.h"
#include "game/field/party/party_data.h"
#include "game/field/script/script_ops_ext.h"
#include "game/field/script/script_triggers.h"
#include "game/field/script/script_vm.h"
#include "game/field/script/vm_services.h"
#include "runtime/base/log.h"
#include "runtime/base/wrap.h"
#include "runtime/host/rng.h"

namespace kv::game::field {
namespace {

// ---- Shared helpers ----

/// Leader-record values of page 0xFE (byte offsets in the leader record).
constexpr std::size_t kLeaderCounter248 = 0x248;
constexpr std::size_t kLeaderPickAttempts = 0x24A;
// Raised once by each pickpocket_roll, including a roll with no chance of success. Page 0xFE op
// 0x03 reads it back as a signed 16-bit value, and op 0x04 does the same for the success count
// that follows it.
constexpr std::size_t kLeaderPickSuccesses = 0x24C;
constexpr std::size_t kLeaderValue268 = 0x268;
// Op 0x19 chooses the pair: the first is at 0x26C and 0x270, the second at 0x274 and 0x278. The
// second ends exactly where the two halves at 0x27C begin, so a third pair would overwrite them.
constexpr std::size_t kLeaderPairs26C = 0x26C;    // two i32 pairs, 8 bytes apart
constexpr std::size_t kLeaderHalves27C = 0x27C;   // two i16
// One byte for each party slot, written by save_party_order: the character id + 1, or 0 for a slot
// that was empty. The bytes run from 0x280 to 0x287.
constexpr std::size_t kLeaderPartyOrder = 0x280;  // eight bytes
constexpr std::size_t kLeaderHalf28A = 0x28A;
constexpr std::size_t kLeaderValues28C = 0x28C;  // two i32
constexpr std::size_t kLeaderPair298 = 0x298;

/// Game-header values of page 0xFE.
constexpr std::size_t kHeaderValue1C = 0x1C;
constexpr std::size_t kHeaderValue20 = 0x20;
constexpr std::size_t kHeaderValue24 = 0x24;
constexpr std::size_t kHeaderValue28 = 0x28;
constexpr std::size_t kHeaderValue2C = 0x2C;
constexpr std::size_t kHeaderByte4E = 0x4E;

/// Member status and stats values.
constexpr std::size_t kStatusValue22 = 0x22;
constexpr std::size_t kStatusValue24 = 0x24;
constexpr std::size_t kStatsValue26 = 26;
constexpr std::int32_t kStatsValue26Max = 999;
// Base of the signed bytes that page 0xFE op 0x38 reads. The script's index is added to it and the
// sum must stay inside the 208-byte record, so indexes from -92 (byte 0) to 115 (byte 207) are
// accepted.
constexpr std::size_t kStatsSignedBytes = 92;

/// Script-global bytes of the pages.
constexpr std::size_t kGlobalByte81 = 0x81;
constexpr std::size_t kGlobalByte83 = 0x83;
constexpr std::size_t kGlobalByte93 = 0x93;

/// Flag bits of the text panel (page 0xFE op 0x35): flags 19 and 20, bits 0x08 and 0x10 of flag byte 2.
constexpr std::size_t kTextPanelFlagByte = 2;
// Flag n is bit n % 8 of byte n / 8: flag 19 is byte 2, bit 3 (0x08), and flag 20 is byte 2, bit 4
// (0x10). A change to the byte number above has to go with these masks.
constexpr std::uint8_t kFlag19Bit = 0x08;
constexpr std::uint8_t kFlag20Bit = 0x10;
constexpr int kGlobalFlagCount = static_cast<int>(kFlagBitsBytes * 8);

/// The map data header's bytes the pages read.
constexpr std::size_t kMapHeaderByte68 = 0x68;
constexpr std::size_t kMapHeaderClearColour = 0x6F;  // r, g, b

/// The console table that page 0xFF op 0x4F reads (u16 entries).
constexpr std::uint32_t kLoaderTableAddress = 0x800751EC;

/// The actor that page 0xFF op 0x66 creates, and its animations.
constexpr int kSpecialActorSlot = 128;
constexpr int kSpecialActorModel = 32766;
constexpr int kSpecialActorAnim = 36;
constexpr int kFlaggedActorAnim = 37;
constexpr int kUnflaggedActorAnim = 38;

/// The harbour's sail: a fade of 90 frames before the voyage operation runs again.
constexpr int kHarbourSailFrames = 90;
constexpr int kHarbourFadeMode = 3;

// The mask is 7 bits wide so that bit 23, the stack-form bit, stays out of the number. A word with
// 0x0A or with 0x8A in bits 16-23 therefore gives op 0x0A both times, and the argument reader
// deals with the form.
int page_op(std::uint32_t word) { return static_cast<int>((word >> 16) & 0x7F); }

/// Status word 0 of party slot s (character id + 1, negative while set aside, 0 when empty).
std::int32_t status_word0(int slot) { return script_status_record(slot).s16(0); }

/// A point of three script values in whole units, as a 1.12 world point.
ScriptPoint world_point(const std::array<std::int32_t, kScriptArgs>& a, int first) {
  // The caller must already have read the arguments up to first + 2. Each value is multiplied by
  // 4096, so a script value of 2 becomes the raw world value 8192.
  return FxPoint{script_world(runtime::Whole{a[first]}), script_world(runtime::Whole{a[first + 1]}),
                 script_world(runtime::Whole{a[first + 2]})};
}

/// The arguments from `first` up to `count` as a value block.
std::span<const std::int32_t> block_from(const std::array<std::int32_t, kScriptArgs>& a, int first, int count) {
  // `count` is the end index, not a length: block_from(a, 4, 12) covers a[4] to a[11], eight
  // values. The span points straight into the argument buffer and copies nothing, so it has to be
  // used before the next script_read_args refills that buffer.
  return std::span<const std::int32_t>(a.data() + first, static_cast<std::size_t>(count - first));
}

/// A u16 entry of a console table of the field program image; 0 when the image lacks it or the index is
/// negative (one-time report).
std::uint16_t image_table_entry(std::uint32_t address, std::int32_t index, const char* what) {
  // Without this test the unsigned cast below would turn index -1 into an address 2 bytes before
  // the table, and the operation would read an unrelated value as an entry.
  if (index < 0) {
    script_warn_index(what, index);
    return 0;
  }
  // Entries are two bytes wide, so index 3 is looked up at address + 6. Asking for 2 bytes makes
  // sure that both halves of the entry are present before either is read.
  const std::uint8_t* entry = field_image_ptr(address + 2u * static_cast<std::uint32_t>(index), 2);
  if (entry == nullptr) return 0;
  // The low byte comes first in the image: bytes 0x34 0x12 give 0x1234. Putting the value together
  // byte by byte keeps the result independent of the host's byte order and alignment.
  return static_cast<std::uint16_t>(entry[0] | (entry[1] << 8));
}

/// Entry (j, c) of one of the game header's two 12 x 12 pair tables: true with its offset when both indexes
/// are character indexes 0-11; otherwise a one-time report (a read gives 0, a write is dropped).
bool pair_entry(std::size_t table, std::int32_t j, std::int32_t c, std::size_t& offset) {
  // Both indexes are tested on their own, because the flattened offset alone would hide a mistake:
  // j = 0 with c = 12 gives offset 12, which is the valid entry of row 1, column 0.
  if (j < 0 || j >= kHeaderPairSide || c < 0 || c >= kHeaderPairSide) {
    script_warn_index("header pair table", static_cast<std::int64_t>(j) * kHeaderPairSide + c);
    return false;
  }
  // Row j, column c, one byte per entry: j = 2 and c = 3 give table + 27. `offset` is written only
  // on success, so callers must look at the result before they use it.
  offset = table + static_cast<std::size_t>(kHeaderPairSide * j + c);
  return true;
}

std::int32_t pair_read(std::size_t table, std::int32_t j, std::int32_t c) {
  std::size_t at = 0;
  return pair_entry(table, j, c, at) ? script_game_header().u8(at) : 0;
}

/// Adds to a pair table entry, keeping it within 0-15.
void pair_add(std::size_t table, std::int32_t j, std::int32_t c, std::int32_t delta) {
  // The sum is formed in 64 bits so that a huge delta from a script cannot overflow before the
  // clamp. An entry of 14 raised by 5 is stored as 15, and an entry of 3 lowered by 10 is stored
  // as 0.
  std::size_t at = 0;
  if (!pair_entry(table, j, c, at)) return;
  const std::int64_t v =
      std::clamp<std::int64_t>(static_cast<std::int64_t>(script_game_header().u8(at)) + delta, 0, kHeaderPairMax);
  script_game_header().set_u8(at, static_cast<std::uint32_t>(v));
}

/// Runs `body` with trigger_running set to `tag` for its duration (unless tag is -1).
template <typename Body>
void with_trigger_tag(ScriptCtx& ctx, std::int32_t tag, Body body) {
  // The old tag is put back after the body, so the rest of the trigger goes on under its own tag.
  // A `return` inside the body leaves only the lambda and still reaches the restore. With tag -1
  // the body runs under the tag already in force.
  const std::int32_t saved = ctx.trigger_running;
  if (tag != -1) ctx.trigger_running = tag;
  body();
  ctx.trigger_running = saved;
}

/// The camp menu requests: the menu argument, the kind, then wait until the field has run the menu.
void request_camp_menu(ScriptCtx& ctx, int kind, int arg) {
  // The argument goes in before the request, and the wait state comes last. The script then stays
  // at this point until the field has dealt with the menu, so no later word runs in between on the
  // assumption that the menu is done.
  camp_menu_set_arg(arg);
  set_menu_request(kind);
  ctx.wait_state = kWaitCampMenu;
}

/// The global flag bits written directly (as the console does for the text panel's flags).
void set_flag_bits(std::size_t byte, std::uint8_t bits, bool on) {
  // Reads the byte, changes only the given bits and writes it back, since the other flags in the
  // same byte belong to other users. Clearing 0x18 in a byte of 0x5C leaves 0x44.
  const BlockView flags = field_context().flag_bits;
  const std::uint8_t v = flags.u8(byte);
  flags.set_u8(byte, on ? (v | bits) : (v & ~bits));
}

// ---- Page 0xFE: party and record values ----

/// Compacts the party: every empty (or set-aside) slot takes the next present member after it.
void compact_party() {
  // Works from the front and pulls the nearest present member into each gap, so present members
  // keep their relative order. Words 3, 0, 5, -2 become 3, 5, 0, -2: slot 1 takes the 5, and the
  // set-aside member is not moved forward. The last slot needs no pass, as nothing follows it.
  for (int i = 0; i < kScriptPartySlots - 1; ++i) {
    if (status_word0(i) >= 1) continue;
    int j = i + 1;
    while (j < kScriptPartySlots && status_word0(j) <= 0) ++j;
    // No present member is left behind this slot, so the later slots cannot hold one either and
    // the whole compaction is finished.
    if (j == kScriptPartySlots) return;
    party_swap_slots(i, j);
  }
}

void save_party_order() {
  for (int i = 0; i < kScriptPartySlots; ++i) {
    // The sign is dropped, so a member who is set aside is remembered by the same number as a
    // present one: -5 and 5 both store 5. This also keeps the value between 0 and 12, which fits
    // the byte.
    script_leader_record().set_u8(kLeaderPartyOrder + i, static_cast<std::uint32_t>(std::abs(status_word0(i))));
  }
}

void restore_party_order() {
  for (int i = 0; i < kScriptPartySlots; ++i) {
    // The status word is read afresh for each slot, because an earlier move in this loop can have
    // changed who stands here. A saved 0 means the slot was empty and is left alone, and a
    // character already in place is not moved. The saved number is id + 1, hence the - 1 in the
    // call.
    const int saved = script_leader_record().u8(kLeaderPartyOrder + i);
    if (saved != 0 && saved != std::abs(status_word0(i))) party_move_character_to_slot(saved - 1, i);
  }
}

void text_panel_op(const std::array<std::int32_t, kScriptArgs>& a) {
  // A non-zero first argument opens the panel and zero closes it. Opening twice does not create a
  // second overlay, although the event timer is set on each open request. Closing clears flag 19
  // together with flag 20, because op 0x36 may have set flag 19 while the panel was up. Closing
  // with no overlay present changes nothing.
  if (a[0] != 0) {
    set_event_timer_start(-1);
    if (overlay_801f9800_exists() == 0) {
      overlay_801f9800_create(a[1], a[2]);
      set_flag_bits(kTextPanelFlagByte, kFlag20Bit, true);
    }
  } else if (overlay_801f9800_exists() != 0) {
    overlay_801f9800_destroy();
    set_flag_bits(kTextPanelFlagByte, kFlag19Bit | kFlag20Bit, false);
  }
}

// ---- Page 0xFE: harbour ----

/// The value just below the top of the value stack (not popped); 0 when the stack holds fewer than two.
std::int32_t value_below_top(const ScriptCtx& ctx) {
  // value_sp counts bytes and each value takes four, so the top value is at value_sp - 4 and the
  // one below it at value_sp - 8. With value_sp = 8 the read is at offset 0. Any smaller count
  // would give a negative offset, which is why it is refused first.
  if (ctx.value_sp < 8) return 0;
  const BlockView stack = field_context().state_block.sub(kValueStackOffset, kValueStackBytes);
  return stack.s32(static_cast<std::size_t>(ctx.value_sp) - 8);
}

void harbour_options_op(ScriptCtx& ctx) {
  // This has to be read before the result is pushed: a push moves the top of the stack, and the
  // same offset would then name a different value.
  const std::int32_t v = value_below_top(ctx);
  // A following push-immediate word gives the second value; it is looked at, not consumed.
  const std::uint32_t next = ctx.code_word_at(ctx.code_pos);
  // Top byte 0x12 marks the push-immediate word, and its low 24 bits are taken without sign
  // extension: 0x12000005 gives 5. When some other word follows, the second value is v + 1, so v =
  // 5 gives 6.
  const std::int32_t second =
      (next >> 24) == 0x12 ? static_cast<std::int32_t>(next & 0xFFFFFF) : runtime::wrap_add(v, 1);
  ctx.push_value(ap::harbour_options(v, second));
}

void harbour_option_op(ScriptCtx& ctx) {
  // The start of this word is kept because the fade case below has to return to it, not to the
  // position after the argument.
  const std::int64_t w = script_op_offset(ctx);
  const auto& a = script_read_args(ctx, 1);
  // This operation can run twice. The first run, for an option of kind 3, starts the fade, pushes
  // the marker and asks for the word to run again. The second run finds the marker as its argument
  // and starts the voyage here without asking for the option a second time.
  if (a[0] == kHarbourVoyageMarker) {
    // The voyage starts: its door runs now with the seven values, and the 0 below them stays as this
    // operation's result.
    std::array<std::int32_t, 7> door{};
    ap::harbour_voyage_start(door);
    // The order of the pushes matters: the 0 goes first so that it lies under the seven door
    // values and is still there once the door operation has taken them. The last element of `door`
    // ends up on top of the stack.
    ctx.push_value(0);
    for (const std::int32_t v : door) ctx.push_value(v);
    ctx.run_extended_op(kHarbourDoorWord);
    return;
  }
  // Kind 1 answers 1, kind 2 moves the VM to the sail's push word, kind 3 begins the fade before
  // the voyage, and every other kind answers 0. Each path must account for exactly one result
  // value, since the script goes on to use it.
  const ap::HarbourOption option = ap::ap_harbour_option(a[0]);
  switch (option.kind) {
    case 1:
      ctx.push_value(1);
      return;
    case 2:
      // The seed names where the sail's push word is; it is used only when it lies in the bound code and
      // holds that word, so a seed that does not match this disc cannot move the VM anywhere else.
      if (harbour_sail_target_ok(ctx, option.value)) {
        // Nothing is pushed on this path. The word at the new position is itself a push, so it
        // supplies the result when the VM runs it next. The option's value is a byte offset from
        // code_base.
        ctx.code_pos = ctx.code_base + option.value;
      } else {
        runtime::log_warning_printf("[ap] harbour: the Velmark sail is not at %#x\n",
                                    static_cast<unsigned>(option.value));
        // The same answer as for an option of no known kind: the script still finds its one value
        // on the stack and continues after this word.
        ctx.push_value(0);
      }
      return;
    case 3:
      // The sound is faded only when the map has music (the record does not hold -1) and no other
      // music has been requested, so a request already waiting is not disturbed.
      if (script_leader_record().s16(leader::kMapMusic) != -1 && ctx.music_request == -1)
        sound_fade_out(kHarbourSailFrames);
      fade_push(kHarbourFadeMode, kHarbourSailFrames, 0, 0);
      // Run this operation again after the fade, with the marker as its argument.
      ctx.push_value(kHarbourVoyageMarker);
      // The popped count is 0 because the marker just pushed has taken the place of the argument.
      // Moving the stack up as well would leave an extra value on it, and the second run would not
      // find the marker on top.
      script_run_again(ctx, w, 0);
      // The frames are added to a sleep already in force instead of replacing it. The word cannot
      // run again until the 90 fade frames have passed, so the voyage starts behind the finished
      // fade.
      ctx.sleep_frames = runtime::wrap_add(ctx.sleep_frames, kHarbourSailFrames);
      return;
    default:
      ctx.push_value(0);
      return;
  }
}

// ---- Page 0xFE: dispatch ----

bool run_fe_values(ScriptCtx& ctx, int op) {
  // Handles the operations that mostly move one stored value into or out of the accumulator. As in
  // the other groups, true means that the number belongs here, even if the operation then had
  // nothing to do. False tells run_page_fe to try the next group, and no argument has been read in
  // that case.
  switch (op) {
    case 0x01: {
      const auto& a = script_read_args(ctx, 1);
      // The record keeps 16 bits, and no limit is applied: 32767 raised by 1 is read back by op
      // 0x02 as -32768.
      script_leader_record().set_u16(kLeaderCounter248,
                                     static_cast<std::uint32_t>(script_leader_record().s16(kLeaderCounter248) + a[0]));
      return true;
    }
    case 0x02:
      ctx.set_accumulator(script_leader_record().s16(kLeaderCounter248));
      return true;
    case 0x03:
      ctx.set_accumulator(script_leader_record().s16(kLeaderPickAttempts));
      return true;
    case 0x04:
      ctx.set_accumulator(script_leader_record().s16(kLeaderPickSuccesses));
      return true;
    case 0x05:
      ctx.set_accumulator(script_game_header().s32(kHeaderValue20));
      return true;
    case 0x06:
      ctx.set_accumulator(script_game_header().s32(kHeaderValue28));
      return true;
    case 0x07:
      ctx.set_accumulator(script_game_header().s32(kHeaderValue24));
      return true;
    case 0x08:
      ctx.set_accumulator(script_leader_record().s32(leader::kWonBattles));
      return true;
    case 0x09:
      ctx.set_accumulator(script_game_header().s32(kHeaderValue1C));
      return true;
    case 0x0B:
      ctx.set_accumulator(script_game_header().s32(header::kBattleCount));
      return true;
    case 0x0D:
      ctx.set_accumulator(script_game_header().s32(kHeaderValue2C));
      return true;
    case 0x0A: {
      const auto& a = script_read_args(ctx, 2);
      const int slot = script_party_slot(a[0]);
      // A character outside the party is no error. The operation counts as handled, so it is not
      // reported as unknown, and no record is changed.
      if (slot < 0) return true;
      const BlockView stats = script_stats_record(slot);
      // The sum is widened to 64 bits before it is limited to 0-999, so an extreme script value
      // cannot wrap round to the wrong end. 990 raised by 20 is stored as 999.
      const std::int64_t v =
          std::clamp<std::int64_t>(static_cast<std::int64_t>(stats.s16(kStatsValue26)) + a[1], 0, kStatsValue26Max);
      stats.set_u16(kStatsValue26, static_cast<std::uint32_t>(v));
      return true;
    }
    case 0x18: {
      const auto& a = script_read_args(ctx, 1);
      script_game_header().set_u8(kHeaderByte4E, static_cast<std::uint32_t>(a[0]));
      return true;
    }
    case 0x19: {
      const auto& a = script_read_args(ctx, 5);
      // Any non-zero selector means the second set. The five arguments do not lie side by side in
      // the record: with a[0] = 1, a[1] and a[3] go to 0x274 and 0x278, a[2] goes to 0x290 and
      // a[4] goes to the half at 0x27E.
      const std::size_t k = a[0] == 0 ? 0 : 1;
      script_leader_record().set_s32(kLeaderPairs26C + 8 * k, a[1]);
      script_leader_record().set_s32(kLeaderPairs26C + 8 * k + 4, a[3]);
      script_leader_record().set_s32(kLeaderValues28C + 4 * k, a[2]);
      script_leader_record().set_u16(kLeaderHalves27C + 2 * k, static_cast<std::uint32_t>(a[4]));
      return true;
    }
    case 0x2E: {
      const auto& a = script_read_args(ctx, 4);
      script_leader_record().set_s32(kLeaderValue268, a[0]);
      script_leader_record().set_s32(kLeaderPair298, a[1]);
      script_leader_record().set_s32(kLeaderPair298 + 4, a[2]);
      script_leader_record().set_u16(kLeaderHalf28A, static_cast<std::uint32_t>(a[3]));
      return true;
    }
    case 0x3B: {
      const auto& a = script_read_args(ctx, 1);
      // Added in 64 bits and held between 0 and the largest signed 32-bit value, so a large
      // addition stops at the top and never turns the count negative.
      const std::int64_t v = std::clamp<std::int64_t>(
          static_cast<std::int64_t>(script_game_header().s32(header::kBattleCount)) + a[0], 0, INT32_MAX);
      script_game_header().set_s32(header::kBattleCount, static_cast<std::int32_t>(v));
      return true;
    }
    case 0x28: {
      const auto& a = script_read_args(ctx, 1);
      // The stored byte is the reverse of the argument: 0 stores 1, and any other value stores 0.
      script_globals_view().set_u8(kGlobalByte93, a[0] == 0 ? 1 : 0);
      return true;
    }
    case 0x29:
      ctx.set_accumulator(field_context().frames_this_tick);
      return true;
    default:
      return false;
  }
}

// Operations on single members, on the party order and on the inventory. Members are named by
// character id in most of them and looked up with script_party_slot. When the character is not in
// the party, the setters do nothing, while the getters differ: some leave the accumulator as it
// was, others give 0.
bool run_fe_party(ScriptCtx& ctx, int op) {
  switch (op) {
    case 0x14: {
      const auto& a = script_read_args(ctx, 2);
      ctx.set_accumulator(script_character_ok(a[0], "party_member_equipment") ? party_member_equipment(a[0], a[1]) : 0);
      return true;
    }
    case 0x15:
      compact_party();
      return true;
    case 0x16:
      save_party_order();
      return true;
    case 0x17:
      restore_party_order();
      return true;
    case 0x1E:
    case 0x20: {
      const auto& a = script_read_args(ctx, 1);
      const int slot = script_party_slot(a[0]);
      if (slot < 0) return true;
      const BlockView status = script_status_record(slot);
      // The accumulator is left as it was when the character is absent, so a script that needs to
      // know the difference must test for the member first. Op 0x1E reads 16 signed bits, op 0x20
      // reads 32.
      ctx.set_accumulator(op == 0x1E ? status.s16(kStatusValue24) : status.s32(member::kMaxHp));
      return true;
    }
    case 0x1F: {
      const auto& a = script_read_args(ctx, 2);
      const int slot = script_party_slot(a[0]);
      if (slot < 0) return true;
      const BlockView status = script_status_record(slot);
      // The new value is limited by the one stored at 0x22 in the same record: asking for 120 when
      // that holds 80 stores 80.
      status.set_u16(kStatusValue24,
                     static_cast<std::uint32_t>(std::min<std::int32_t>(a[1], status.s16(kStatusValue22))));
      return true;
    }
    case 0x21: {
      const auto& a = script_read_args(ctx, 2);
      const int slot = script_party_slot(a[0]);
      if (slot < 0) return true;
      // A bad move index gives 0, but an absent character has already returned above with the
      // accumulator untouched. The index must be checked before the read, because it is added
      // directly to the offset of the move bytes.
      if (!script_check_move_index("A 0x21 get_skill", a[0], a[1])) {
        ctx.set_accumulator(0);
        return true;
      }
      ctx.set_accumulator(script_stats_record(slot).s8(kStatsMoves + static_cast<std::size_t>(a[1])));
      return true;
    }
    case 0x22: {
      const auto& a = script_read_args(ctx, 2);
      const int slot = script_party_slot(a[0]);
      if (slot >= 0) script_status_record(slot).set_u8(member::kConditions, static_cast<std::uint32_t>(a[1]));
      return true;
    }
    case 0x25: {
      const auto& a = script_read_args(ctx, 3);
      const int slot = script_party_slot(a[0]);
      std::size_t at = 0;
      // The test order matters: script_stats_pair_offset runs only for a character in the party,
      // and `at` is meaningful only when it returned true. Row 1, column 1 gives byte 207, the
      // last of the record, while row 2, column 0 would give 208 and is refused.
      const bool ok = slot >= 0 && script_stats_pair_offset(a[1], a[2], at, "A 0x25 skill slot");
      ctx.set_accumulator(ok ? script_stats_record(slot).u8(at) : 0);
      return true;
    }
    case 0x26: {
      const auto& a = script_read_args(ctx, 1);
      // Unlike its neighbours, this operation takes a party slot and returns a character id. -1
      // stands for a slot out of range, an empty one and one whose member is set aside. A status
      // word of 5 gives character 4.
      if (a[0] < 0 || a[0] >= kScriptPartySlots) {
        script_warn_index("party slot", a[0]);
        ctx.set_accumulator(-1);
        return true;
      }
      const std::int32_t w = status_word0(a[0]);
      ctx.set_accumulator(w < 1 ? -1 : w - 1);
      return true;
    }
    case 0x38: {
      const auto& a = script_read_args(ctx, 2);
      const int slot = script_party_slot(a[0]);
      if (slot < 0) return true;
      // Calculated in 64 bits so that an extreme argument cannot wrap back into the record.
      // Negative arguments are allowed as long as the final offset is still 0 or more.
      const std::int64_t at = static_cast<std::int64_t>(kStatsSignedBytes) + a[1];
      if (at < 0 || at >= static_cast<std::int64_t>(kMemberStatsBytes)) {
        script_warn_index("A 0x38 stats byte", at);
        ctx.set_accumulator(0);
        return true;
      }
      ctx.set_accumulator(script_stats_record(slot).s8(static_cast<std::size_t>(at)));
      return true;
    }
    case 0x39: {
      const auto& a = script_read_args(ctx, 1);
      if (!script_item_ok(a[0], "A 0x39 item count")) {
        ctx.set_accumulator(0);
        return true;
      }
      const BlockView inventory = field_context().inventory_block;
      // A negative result means the item is not held, and the count is then 0. Otherwise `at` is
      // an entry number, doubled below because entries are 16 bits wide. The entry shares its bits
      // between item id and count, so the count has to be extracted by inventory_entry_count.
      const int at = inventory_find(inventory, a[0]);
      ctx.set_accumulator(
          at < 0 ? 0 : inventory_entry_count(inventory.u16(inv::kEntries + 2 * static_cast<std::size_t>(at))));
      return true;
    }
    case 0x3D: {
      const auto& a = script_read_args(ctx, 1);
      // The menu argument is a party slot, not the character id the script supplied. It is -1 when
      // that character is not in the party, and the request is made all the same.
      request_camp_menu(ctx, 1, script_party_slot(a[0]));
      return true;
    }
    case 0x3E:
      ctx.set_accumulator(party_get_super_specialty6());
      return true;
    case 0x3F: {
      const auto& a = script_read_args(ctx, 1);
      const int slot = script_party_slot(a[0]);
      if (slot >= 0) party_member_clear_bond(slot);
      return true;
    }
    default:
      return false;
  }
}

// Operations that pass their arguments on to the engine through the VM services. Arguments are
// read before a slot or index is checked: a rejected operation has still taken its arguments, and
// the script carries on at the right place.
bool run_fe_services(ScriptCtx& ctx, int op) {
  switch (op) {
    case 0x0C:
      sound_stop_voices(0xFFFFFF);
      return true;
    case 0x0E:
    case 0x0F: {
      const auto& a = script_read_args(ctx, 2);
      if (!script_actor_ok(a[0], "actor_set")) return true;
      if (op == 0x0E) {
        actor_set_8c(a[0], a[1]);
      } else {
        actor_set_a0(a[0], a[1]);
      }
      return true;
    }
    case 0x10:
      inventory_stash();
      return true;
    case 0x11:
      inventory_unstash();
      return true;
    case 0x12: {
      const auto& a = script_read_args(ctx, 5);
      fx_spawn_burst(a[0] & 0xFF, world_point(a, 1), a[4]);
      return true;
    }
    case 0x13: {
      const auto& a = script_read_args(ctx, 12);
      fx_spawn_ring_textured(a[0] & 0xFF, world_point(a, 1), block_from(a, 4, 12));
      return true;
    }
    case 0x1A: {
      const auto& a = script_read_args(ctx, 3);
      if (!script_actor_ok(a[0], "actor_set_speed")) return true;
      // The sprite is refreshed after the new values are set, as in the other operations that
      // change how an actor is shown. Page 0xFF op 0x3A is the short form, which passes a single
      // value for both speeds.
      actor_set_speed(a[0], a[1], a[2]);
      actor_refresh_sprite(a[0]);
      return true;
    }
    case 0x1B: {
      const auto& a = script_read_args(ctx, 6);
      // Two tests in this order: the slot number has to be valid before actor_exists may be asked
      // about it, and the effect is attached only to an actor that is really there.
      if (script_actor_ok(a[0], "afterimage_attach") && actor_exists(a[0]) != 0) {
        afterimage_attach(a[0], a[1], a[2], a[3], a[4] & 0xFF, a[5] & 0xFF);
      }
      return true;
    }
    case 0x1C: {
      const auto& a = script_read_args(ctx, 1);
      if (script_actor_ok(a[0], "afterimage_detach")) afterimage_detach(a[0]);
      return true;
    }
    case 0x1D: {
      const auto& a = script_read_args(ctx, 1);
      if (service_index_ok("trigger_always", a[0], kTriggerEntries)) trigger_set_always(ctx, a[0]);
      return true;
    }
    case 0x27: {
      const auto& a = script_read_args(ctx, 1);
      if (service_index_ok("trigger_spare", a[0], kTriggerEntries))
        ctx.triggers[static_cast<std::size_t>(a[0])].spare = 1;
      return true;
    }
    case 0x23:
      field_free_ot_layers();
      return true;
    case 0x24: {
      const auto& a = script_read_args(ctx, 14);
      worldmap_add_entry(block_from(a, 0, 14));
      return true;
    }
    case 0x2A: {
      const auto& a = script_read_args(ctx, 2);
      // Pair A keeps the low 16 bits with their sign, so 65535 becomes -1. Pair B, set by the next
      // operation, keeps one unsigned byte for each value, so -1 becomes 255 there.
      overlay_set_pair_a(static_cast<std::int16_t>(a[0]), static_cast<std::int16_t>(a[1]));
      return true;
    }
    case 0x2B: {
      const auto& a = script_read_args(ctx, 2);
      overlay_set_pair_b(a[0] & 0xFF, a[1] & 0xFF);
      return true;
    }
    case 0x2C: {
      const auto& a = script_read_args(ctx, 1);
      ctx.set_accumulator(script_actor_ok(a[0], "actor_get_3e1") && actor_get_3e1(a[0]) != 0 ? 1 : 0);
      return true;
    }
    case 0x2D:
      exit_to_program_teardown();
      return true;
    case 0x31: {
      const auto& a = script_read_args(ctx, 5);
      if (script_actor_ok(a[0], "actor_cmd_move_to_far")) actor_cmd_move_to_far(a[0], a[1], a[2], a[3], a[4]);
      return true;
    }
    case 0x32:
      loader_cancel();
      // The skip value set to 1 here is put back to 0 by page 0xFF ops 0x50 and 0x6F before they
      // go on to their movie overlays.
      field_movie_set_skip(1);
      return true;
    case 0x33: {
      const auto& a = script_read_args(ctx, 1);
      ctx.set_accumulator(overlay_801f9fb8(a[0]));
      return true;
    }
    case 0x34:
      inventory_clear_all();
      return true;
    case 0x35:
      // All three arguments are read even when the first one asks to close the panel, so both uses
      // take up the same space in the script.
      text_panel_op(script_read_args(ctx, 3));
      return true;
    case 0x36:
      set_flag_bits(kTextPanelFlagByte, kFlag19Bit, true);
      return true;
    case 0x37:
      ctx.set_accumulator(overlay_801f9f54());
      return true;
    case 0x3A: {
      const auto& a = script_read_args(ctx, 4);
      if (script_actor_ok(a[0], "actor_set_position")) {
        actor_set_position(a[0], from_whole(whole_point(a[1], a[2], a[3])));
      }
      return true;
    }
    case 0x3C:
      notice_dismiss();
      return true;
    case 0x40: {
      const auto& a = script_read_args(ctx, 1);
      overlay_801f9a64(a[0]);
      return true;
    }
    case 0x41:
    case 0x42:
    case 0x43:
    case 0x44:
    case 0x45:
    case 0x46:
    case 0x47:
    case 0x48: {
      // The window lines of options 0 to n - 1. The console copied all sixteen words from the argument
      // buffer, whose entries from n on hold what earlier operations left there; the options past n keep
      // their lines instead (they are 1 again after every choice).
      const int n = op - 0x40;
      const auto& a = script_read_args(ctx, n);
      // Op 0x43 gives n = 3 and sets options 0, 1 and 2. The eight operations reach option 7 at
      // most, and each value is cut to 16 bits.
      for (int i = 0; i < n; ++i) ctx.choice_enabled[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(a[i]);
      return true;
    }
    case 0x70:
      harbour_options_op(ctx);
      return true;
    case 0x71:
      harbour_option_op(ctx);
      return true;
    case 0x72: {
      const auto& a = script_read_args(ctx, 1);
      // A non-zero argument answers 0 without asking the logic at all. Otherwise the low byte of
      // the operation word itself is the number passed on, so it is part of the code and does not
      // come from the value stack.
      ctx.push_value(a[0] != 0 ? 0 : ap::ap_harbour_sail_door(static_cast<int>(ctx.op_word & 0xFF)));
      return true;
    }
    default:
      return false;
  }
}

// ---- Page 0xFF: pickpocket, affection and companion ----

void pickpocket_roll(ScriptCtx& ctx, std::int32_t divisor) {
  // The chance is 16 x level / divisor, plus 5 when pick_wears_second is set and the level is not
  // 0. Level 5 with divisor 4 gives 80 / 4 = 20, or 25 with the bonus, and a roll of 0-24 then
  // succeeds. Divisor 0 would make the division impossible, so only the bonus can count there. The
  // accumulator receives 1 for success and 0 for failure.
  const std::int32_t level = ctx.pick_level;
  const bool second = ctx.pick_wears_second != 0;
  const BlockView leader = script_leader_record();
  const auto bump = [&](std::size_t at) { leader.set_u16(at, static_cast<std::uint32_t>(leader.s16(at) + 1)); };
  std::int32_t chance = 0;
  if (divisor != 0) {
    chance = runtime::console_div(runtime::wrap_mul(16, level), divisor);
    if (level != 0 && second) chance = runtime::wrap_add(chance, 5);
  } else if (level != 0 && second) {
    chance = 5;
  } else {
    // No chance at all: the attempt still counts and the draw is still used up.
    bump(kLeaderPickAttempts);
    runtime::rng_below(100);
    ctx.set_accumulator(0);
    return;
  }
  // Counted before the draw, so a failed attempt is recorded too. There is exactly one draw on
  // every path through this function, which keeps the random sequence independent of the level and
  // the divisor.
  bump(kLeaderPickAttempts);
  const std::uint32_t roll = runtime::rng_below(100);
  // Compared unsigned, as the console does: a negative chance always succeeds.
  if (roll < static_cast<std::uint32_t>(chance)) {
    bump(kLeaderPickSuccesses);
    ctx.set_accumulator(1);
  } else {
    ctx.set_accumulator(0);
  }
}

void affection_loss(const ScriptCtx& ctx) {
  const std::int32_t member_slot = ctx.pick_member;
  if (member_slot < 0 || member_slot >= kScriptPartySlots) return;
  // A set-aside member has a negative status word, and the mask turns it into a number above 12:
  // -3 becomes 125. The range test on the next line then rejects it together with an empty slot,
  // so only a present member can be the victim.
  const int victim = status_word0(member_slot) & 0x7F;
  if (victim < 1 || victim > kScriptCharacters) return;
  const std::uint32_t mask = party_character_mask();
  for (int j = 0; j < kScriptCharacters; ++j) {
    // Bit j of the mask stands for character j, counted from 0, while `victim` is id + 1, hence
    // the - 1. No number is drawn for a skipped character, so the count of draws depends on who is
    // in the party.
    if ((mask & (1u << j)) == 0 || j == victim - 1) continue;
    // Only rolls 0-9 out of 0-99 go on, so each other member has a one in ten chance of losing
    // affection, decided separately for each.
    if (runtime::rng_below(100) > 9) continue;
    // The console lowered table 2's entry and then overwrote it with table 1's entry minus one, which could
    // raise it; here both entries drop by one (not below 0), as an affection loss means.
    pair_add(kHeaderPairTable1, j, victim - 1, -1);
    pair_add(kHeaderPairTable2, j, victim - 1, -1);
  }
}

/// Page 0xFF op 0x79: actor_set_7f with a byte, then the sprite is rebuilt.
void set_actor_7f(std::int32_t slot, std::int32_t value) {
  if (!script_actor_ok(slot, "actor_set_7f")) return;
  actor_set_7f(slot, value & 0xFF);
  actor_refresh_sprite(slot);
}

// Scores each party member by the two pair-table entries in that member's row and column c, then
// picks the highest among characters 0-7. Entries of 3 and 5 give -1 + 8 = 7. The accumulator gets
// the 0-based id. The operation then reads a second set of arguments for set_actor_7f, and this
// must happen whatever was chosen.
void companion_choice(ScriptCtx& ctx) {
  // Copied out as a plain value, because the second script_read_args near the end refills the same
  // buffer.
  const std::int32_t c = script_read_args(ctx, 1)[0];
  constexpr int kChoosable = 8;  // characters 1-8 can be chosen; 9-12 are summed but never chosen
  std::array<std::int32_t, kScriptCharacters> score{};
  score.fill(-1);
  if (script_character_ok(c, "companion choice")) {
    for (int slot = 0; slot < kScriptPartySlots; ++slot) {
      // Read as unsigned, a set-aside member's negative word becomes a large number (-3 gives
      // 65533) and fails the range test along with the empty slots. The last condition keeps
      // character c from being its own companion.
      const int id = static_cast<std::uint16_t>(status_word0(slot));
      if (id < 1 || id > kScriptCharacters || id == c + 1) continue;
      const int k = id - 1;
      score[static_cast<std::size_t>(k)] += pair_read(kHeaderPairTable1, k, c) + pair_read(kHeaderPairTable2, k, c);
    }
  }
  // Lower than any possible score: the scores start at -1 and the table entries only add to them.
  // One of the eight therefore matches the maximum found below.
  std::int32_t best = -100;
  for (int i = 0; i < kChoosable; ++i) best = std::max(best, score[static_cast<std::size_t>(i)]);
  std::array<int, kChoosable> tied{};
  std::uint32_t count = 0;
  for (int i = 0; i < kChoosable; ++i) {
    if (score[static_cast<std::size_t>(i)] == best) tied[count++] = i;
  }
  // A tie is broken by a sum over header bytes, not by a random draw, so the same header state
  // gives the same choice. With characters 1 and 4 tied and a sum of 7, 7 % 2 = 1 selects
  // character 4.
  ctx.set_accumulator(count == 0 ? 0 : tied[header_byte_sum(count) % count]);
  // The console goes on into op 0x79 with two more arguments.
  const auto& a = script_read_args(ctx, 2);
  set_actor_7f(a[0], a[1]);
}

/// A free actor slot in a0..a1 (page 0xFF op 0x3C).
std::int32_t free_actor_slot(std::int32_t first, std::int32_t last) {
  if (last < first) return first;
  // Slots outside 0-193 hold no actor, so the walk ends at the first of them: at most 195 steps.
  for (std::int64_t s = first; s <= last; ++s) {
    // The range test comes first so that actor_exists is asked only about real slots. A number
    // outside 0-193 counts as not taken, which also ends a very long range early.
    const bool taken = s >= 0 && s < kScriptActorSlots && actor_exists(static_cast<int>(s)) != 0;
    // A free slot found before the end is returned as it is, but when the free one is `last`
    // itself the result is 0. For the range 10-12 with 10 and 11 taken, a free 12 gives 0 and a
    // taken 12 gives 13.
    if (!taken) return s == last ? 0 : static_cast<std::int32_t>(s);
  }
  return runtime::wrap_add(last, 1);
}

// ---- Page 0xFF: dispatch ----

bool run_ff_actors(ScriptCtx& ctx, int op) {
  // Operations that create, move, query or delete actors. Slot numbers come straight from the
  // script, so nearly every case checks the slot before it calls a service. In the plain queries a
  // bad slot either gives a fixed answer or leaves the accumulator unchanged.
  switch (op) {
    case 0x01: {
      const auto& a = script_read_args(ctx, 2);
      if (!script_actor_ok(a[0], "actor_distance") || !script_actor_ok(a[1], "actor_distance")) return true;
      // Each coordinate in whole units first, then the difference.
      const FxPoint p0 = actor_get_position(a[0]);
      const FxPoint p1 = actor_get_position(a[1]);
      // Rounding each position before subtracting can change the answer: 1.5 and -0.5 become 1 and
      // 0, a difference of 1 and not 2. Differences of 3, 4 and 0 units give a distance of 5. The
      // squares and their sum wrap to 32 bits without overflowing.
      const std::int32_t dx = (script_whole_units(p1.x) - script_whole_units(p0.x)).value;
      const std::int32_t dy = (script_whole_units(p1.y) - script_whole_units(p0.y)).value;
      const std::int32_t dz = (script_whole_units(p1.z) - script_whole_units(p0.z)).value;
      ctx.set_accumulator(field_sqrt(runtime::wrap_add(
          runtime::wrap_add(runtime::wrap_mul(dx, dx), runtime::wrap_mul(dy, dy)), runtime::wrap_mul(dz, dz))));
      return true;
    }
    case 0x04: {
      const auto& a = script_read_args(ctx, 6);
      if (script_actor_ok(a[0], "actor_queue_fade_colour")) actor_queue_fade_colour(a[0], a[1], a[2], a[3], a[4], a[5]);
      return true;
    }
    case 0x05:
    case 0x0D:
    case 0x23:
    case 0x24:
    case 0x57: {
      const auto& a = script_read_args(ctx, 1);
      if (!script_actor_ok(a[0], "actor")) return true;
      if (op == 0x05) actor_queue_wait_fade(a[0]);
      if (op == 0x0D) actor_stop(a[0]);
      if (op == 0x23) actor_push_state(a[0]);
      if (op == 0x24) actor_pop_state(a[0], 0);
      if (op == 0x57) actor_delete_attachment(a[0]);
      return true;
    }
    case 0x25: {
      const auto& a = script_read_args(ctx, 1);
      const bool ok = script_actor_ok(a[0], "actor_get_layer") && actor_exists(a[0]) != 0;
      // The layer is widened as an unsigned 16-bit value, so a stored -1 comes back as 65535. A
      // result of -1 can therefore only mean that there is no such actor.
      ctx.set_accumulator(ok ? static_cast<std::uint16_t>(actor_get_layer(a[0])) : -1);
      return true;
    }
    case 0x26: {
      const auto& a = script_read_args(ctx, 2);
      if (script_actor_ok(a[0], "actor_set_layer")) actor_set_layer(a[0], a[1]);
      return true;
    }
    case 0x27: {
      const auto& a = script_read_args(ctx, 2);
      if (!script_actor_ok(a[0], "actor_set_16")) return true;
      actor_set_16(a[0], a[1]);
      actor_refresh_sprite(a[0]);
      return true;
    }
    case 0x28: {
      const auto& a = script_read_args(ctx, 1);
      ctx.set_accumulator(script_actor_ok(a[0], "actor_exists") && actor_exists(a[0]) != 0 ? 1 : 0);
      return true;
    }
    case 0x2E:
    case 0x2F:
    case 0x32:
    case 0x33: {
      const auto& a = script_read_args(ctx, 1);
      if (!script_actor_ok(a[0], "actor_view")) return true;
      // Four operations share this code: 0x2E and 0x2F give the plain view x and y, cut to signed
      // 16 bits, while 0x32 and 0x33 subtract the background scroll. A view x of 400 with a scroll
      // of 300 gives 400 from op 0x2E and 100 from op 0x32.
      const bool x_axis = op == 0x2E || op == 0x32;
      const std::int32_t view = x_axis ? actor_get_view_x(a[0]) : actor_get_view_y(a[0]);
      if (op == 0x2E || op == 0x2F) {
        ctx.set_accumulator(static_cast<std::int16_t>(view));
      } else {
        std::int32_t sx = 0, sy = 0;
        bg_get_scroll(sx, sy);
        ctx.set_accumulator(runtime::wrap_sub(view, x_axis ? sx : sy));
      }
      return true;
    }
    case 0x34: {
      const auto& a = script_read_args(ctx, 3);
      // The answer starts as 0, so on the world map or without a leader actor the spot counts as
      // not walkable. It becomes 1 only when the obstacle test for the leader's actor at that
      // position reports nothing.
      ctx.set_accumulator(0);
      const int leader = script_leader_slot();
      if (script_globals_view().u8(fs::kWorldMap) == 0 && actor_exists(leader) != 0) {
        const int blocked = walk_test_obstacles(leader, from_whole(whole_point(a[0], a[1], a[2])));
        ctx.set_accumulator(blocked == 0 ? 1 : 0);
      }
      return true;
    }
    case 0x39: {
      const auto& a = script_read_args(ctx, 5);
      actor_create_or_place(a[0], a[1], a[2], a[3], a[4]);
      return true;
    }
    case 0x3A: {
      const auto& a = script_read_args(ctx, 2);
      if (!script_actor_ok(a[0], "actor_set_speed")) return true;
      actor_set_speed(a[0], a[1], a[1]);
      actor_refresh_sprite(a[0]);
      return true;
    }
    case 0x3B: {
      const auto& a = script_read_args(ctx, 1);
      // -1 deletes every actor.
      if (a[0] == -1 || script_actor_ok(a[0], "actor_delete_slot")) actor_delete_slot(a[0]);
      return true;
    }
    case 0x3C: {
      const auto& a = script_read_args(ctx, 2);
      ctx.set_accumulator(free_actor_slot(a[0], a[1]));
      return true;
    }
    case 0x3D: {
      const auto& a = script_read_args(ctx, 2);
      if (script_actor_ok(a[0], "actor_set_anim")) actor_set_anim(a[0], a[1]);
      return true;
    }
    case 0x3E: {
      const auto& a = script_read_args(ctx, 3);
      if (script_actor_ok(a[0], "actor_set_view_pos")) actor_set_view_pos(a[0], a[1], a[2]);
      return true;
    }
    case 0x58: {
      const auto& a = script_read_args(ctx, 1);
      ctx.set_accumulator(script_actor_ok(a[0], "actor_has_attachment") && actor_has_attachment(a[0]) != 0 ? 1 : 0);
      return true;
    }
    case 0x61:
      ctx.set_accumulator(actor_get_3e1(script_leader_slot()) != 0 ? 1 : 0);
      return true;
    case 0x64: {
      const auto& a = script_read_args(ctx, 1);
      if (script_actor_ok(a[0], "actor_get_anim")) ctx.set_accumulator(static_cast<std::int16_t>(actor_get_anim(a[0])));
      return true;
    }
    case 0x66: {
      const auto& a = script_read_args(ctx, 4);
      actor_create(kSpecialActorSlot, kSpecialActorModel, a[0], a[1], a[2], 0, a[3], kNoEntry, kNoEntry,
                   kScriptActorFlags);
      // Clears bits 2, 16 and 21, after which the next line makes sure that bit 3 is set. Applied
      // to the creation flags 0x1000F, the two steps leave 0x0B. They must follow actor_create,
      // which supplies the flags they change.
      actor_and_flags(kSpecialActorSlot, 0, 0xFFDEFFFBu);
      actor_or_flags(kSpecialActorSlot, 0, 8);
      actor_cmd_set_anim(kSpecialActorSlot, kSpecialActorAnim);
      return true;
    }
    case 0x6B: {
      const auto& a = script_read_args(ctx, 3);
      if (script_actor_ok(a[0], "actor_set_special")) actor_set_special(a[0], a[1], a[2]);
      return true;
    }
    case 0x6C: {
      const auto& a = script_read_args(ctx, 8);
      if (!script_actor_ok(a[0], "actor_create")) return true;
      // The flag number is checked first, so load_flag is not asked about a number outside the
      // flag bytes, and such a number counts as a clear flag. A set flag creates the actor without
      // the entry in a[7] and with animation 37. A clear flag passes the low 16 bits of a[7] and
      // uses animation 38.
      const bool flagged = service_index_ok("actor_create flag", a[6], kGlobalFlagCount) && ctx.load_flag(false, a[6]);
      actor_create(a[0], a[1], a[2], a[3], a[4], 0, a[5], flagged ? kNoEntry : (a[7] & 0xFFFF), kNoEntry,
                   kScriptActorFlags);
      actor_set_anim(a[0], flagged ? kFlaggedActorAnim : kUnflaggedActorAnim);
      // Takes away bit 16, which kScriptActorFlags includes at creation, and leaves the other
      // flags alone.
      actor_and_flags(a[0], 0, 0xFFFEFFFFu);
      return true;
    }
    case 0x79: {
      const auto& a = script_read_args(ctx, 2);
      set_actor_7f(a[0], a[1]);
      return true;
    }
    default:
      return false;
  }
}

// Operations on message windows, the background, sprite animations, screen effects and the pair
// tables. Several cases serve a range of numbers with one body and use `op` again inside to choose
// the call, so a new number added to such a case label needs a matching test in its body.
bool run_ff_windows_and_scene(ScriptCtx& ctx, int op) {
  switch (op) {
    case 0x03: {
      const auto& a = script_read_args(ctx, 1);
      if (script_window_ok(a[0], "msg_window_request_close")) msg_window_request_close(a[0]);
      return true;
    }
    case 0x09: {
      const auto& a = script_read_args(ctx, 2);
      if (script_window_ok(a[1], "msg_window_set_close_flag") && msg_window_exists(a[1]) != 0) {
        msg_window_set_close_flag(a[1], a[0] != 0 ? 1 : 0);
      }
      return true;
    }
    case 0x0C:
    case 0x36:
    case 0x38:
    case 0x45:
    case 0x46: {
      // Window a1, value a0.
      const auto& a = script_read_args(ctx, 2);
      if (!script_window_ok(a[1], "msg_window_set")) return true;
      // Ops 0x0C and 0x36 pass the low byte of a[0], while the other three pass only on or off.
      // The two differ for 256: its low byte is 0, but the flag is 1.
      const int flag = a[0] != 0 ? 1 : 0;
      if (op == 0x0C) msg_window_set_advance(a[1], a[0] & 0xFF);
      if (op == 0x36) msg_window_set_keep_open(a[1], a[0] & 0xFF);
      if (op == 0x38) msg_window_set_13b(a[1], flag);
      if (op == 0x45) msg_window_set_wrap(a[1], flag);
      if (op == 0x46) msg_window_set_anchor(a[1], flag);
      return true;
    }
    case 0x06: {
      const auto& a = script_read_args(ctx, 2);
      walk_set_group_enabled(a[0], a[1]);
      return true;
    }
    case 0x07: {
      const auto header = map_header();
      ctx.set_accumulator(header.size() > kMapHeaderByte68 ? header[kMapHeaderByte68] : 0);
      return true;
    }
    case 0x0A: {
      const auto& a = script_read_args(ctx, 1);
      // The remainder is taken unsigned, so an argument of 6 gives 0 to 5. An argument of 0 would
      // divide by zero. It answers 0 instead and uses up no random number.
      ctx.set_accumulator(a[0] != 0 ? static_cast<std::int32_t>(runtime::rng_next() % static_cast<std::uint32_t>(a[0]))
                                    : 0);
      return true;
    }
    case 0x0B: {
      const auto& a = script_read_args(ctx, 11);
      fx_spawn_beam(a[0] & 0xFF, world_point(a, 1), world_point(a, 4), block_from(a, 7, 11));
      return true;
    }
    case 0x0E: {
      const auto& a = script_read_args(ctx, 2);
      if (service_index_ok("trigger_alternate", a[0], kTriggerEntries)) trigger_set_alternate(ctx, a[0], a[1]);
      return true;
    }
    case 0x0F: {
      const auto& a = script_read_args(ctx, 3);
      sprite_packs_tint(a[0], a[1], a[2]);
      actors_reset_world();
      actors_refresh_sprites();
      return true;
    }
    case 0x10:
    case 0x12: {
      const auto& a = script_read_args(ctx, 3);
      pair_add(op == 0x10 ? kHeaderPairTable1 : kHeaderPairTable2, a[0], a[1], a[2]);
      return true;
    }
    case 0x11:
    case 0x13: {
      const auto& a = script_read_args(ctx, 2);
      ctx.set_accumulator(pair_read(op == 0x11 ? kHeaderPairTable1 : kHeaderPairTable2, a[0], a[1]));
      return true;
    }
    case 0x18:
      sprite_packs_restore_palettes();
      return true;
    case 0x19:
    case 0x1A:
    case 0x1B:
    case 0x1C:
    case 0x1D:
    case 0x1E:
    case 0x1F:
    case 0x20: {
      const int n = op - 0x16;  // 3-10 arguments: pack, animation, then op - 0x18 values
      const auto& a = script_read_args(ctx, n);
      // The number of values passed must equal the length of the block. Op 0x1B reads n = 5
      // arguments: the pack, the animation and the 3 values a[2] to a[4], and 0x1B - 0x18 is also
      // 3.
      sprite_anim_set_frame_bytes(a[0], a[1], op - 0x18, block_from(a, 2, n));
      return true;
    }
    case 0x21: {
      const auto& a = script_read_args(ctx, 3);
      sprite_anim_set_loop_frame(a[0], a[1], a[2]);
      return true;
    }
    case 0x22: {
      const auto& a = script_read_args(ctx, 3);
      sprite_anim_set_byte2(a[0], a[1], a[2]);
      return true;
    }
    case 0x47: {
      const auto& a = script_read_args(ctx, 4);
      sprite_anim_set_frame_byte(a[0], a[1], a[2], a[3]);
      return true;
    }
    case 0x30: {
      const auto& a = script_read_args(ctx, 1);
      set_scene_loaded(a[0] & 0xFF);
      if (a[0] == 0) {
        screen_set_clear_colour(0, 0, 0);
      } else {
        const auto header = map_header();
        // The colour takes three bytes, so the header must reach at least to byte 0x71. A shorter
        // header, such as when no map data is present, leaves the clear colour as it was.
        if (header.size() > kMapHeaderClearColour + 2) {
          screen_set_clear_colour(header[kMapHeaderClearColour], header[kMapHeaderClearColour + 1],
                                  header[kMapHeaderClearColour + 2]);
        }
      }
      return true;
    }
    case 0x31: {
      const auto& a = script_read_args(ctx, 1);
      set_field_active(a[0] & 0xFF);
      if (a[0] != 0) {
        actors_refresh_sprites();
        actors_reset_world();
      }
      return true;
    }
    case 0x40:
    case 0x41: {
      std::int32_t sx = 0, sy = 0;
      bg_get_scroll(sx, sy);
      ctx.set_accumulator(op == 0x40 ? runtime::wrap_add(sx, kScreenCentreX) : runtime::wrap_add(sy, kScreenCentreY));
      return true;
    }
    case 0x42: {
      const auto& a = script_read_args(ctx, 2);
      bg_set_target(a[0], a[1]);
      // 0xFFFF lies outside the actor slots 0-193, so the camera record names no actor while the
      // background has a target set by the script.
      script_globals_view().set_u16(fs::kCameraSlot, 0xFFFF);
      return true;
    }
    case 0x43: {
      const auto& a = script_read_args(ctx, 3);
      set_bg_tint(a[0] & 0xFF, a[1] & 0xFF, a[2] & 0xFFFF);
      set_bg_tint_active(1);
      return true;
    }
    case 0x44:
      set_bg_tint_active(0);
      bg_restore_tint();
      return true;
    case 0x49: {
      const auto& a = script_read_args(ctx, 2);
      bg_set_114(a[0], a[1]);
      return true;
    }
    case 0x4A:
    case 0x4B:
    case 0x4C: {
      const auto& a = script_read_args(ctx, 1);
      if (op == 0x4A) bg_set_122(a[0] & 0xFF);
      if (op == 0x4B) bg_set_124(a[0]);
      if (op == 0x4C) bg_set_126(a[0]);
      return true;
    }
    case 0x4D: {
      const auto& a = script_read_args(ctx, 15);
      fx_spawn_triangle(a[0] & 0xFF, world_point(a, 1), world_point(a, 4), world_point(a, 7), block_from(a, 10, 15));
      return true;
    }
    case 0x65:
    case 0x77: {
      const auto& a = script_read_args(ctx, 2);
      if (op == 0x65) {
        bg_anim_play(a[0], a[1]);
      } else {
        bg_anim_set_frame(a[0], a[1]);
      }
      return true;
    }
    case 0x67: {
      const auto& a = script_read_args(ctx, 1);
      scene_flags_set_byte1(a[0] & 0xFF);
      return true;
    }
    case 0x68:
    case 0x6E: {
      const auto& a = script_read_args(ctx, 1);
      ctx.set_accumulator(op == 0x68 ? bg_anim_get_state(a[0]) : bg_anim_get_frame(a[0]));
      return true;
    }
    case 0x71: {
      const auto& a = script_read_args(ctx, 3);
      pad_vibrate(a[0], a[1], a[2]);
      return true;
    }
    case 0x78: {
      const auto& a = script_read_args(ctx, 10);
      fx_spawn_orb(a[0] & 0xFF, world_point(a, 1), block_from(a, 4, 10));
      return true;
    }
    case 0x7B: {
      const auto& a = script_read_args(ctx, 13);
      // These values need their own array because two of them are changed on the way: a[10] is
      // given in whole units and passed as a raw world value (2 becomes 8192), and a[12] is
      // reduced to 0 or 1.
      const std::array<std::int32_t, 6> values{
          a[7], a[8], a[9], script_world(runtime::Whole{a[10]}).raw, a[11], a[12] != 0 ? 1 : 0};
      fx_spawn_streak(a[0] & 0xFF, world_point(a, 1), world_point(a, 4), values);
      return true;
    }
    case 0x7C: {
      const auto& a = script_read_args(ctx, 11);
      fx_spawn_spark(a[0] & 0xFF, world_point(a, 1), world_point(a, 4), block_from(a, 7, 11));
      return true;
    }
    case 0x7D: {
      const auto& a = script_read_args(ctx, 12);
      fx_spawn_ring(a[0] & 0xFF, world_point(a, 1), block_from(a, 4, 12));
      return true;
    }
    default:
      return false;
  }
}

// Operations on party records, items, menus, movies and the loading of music and map data. Those
// that open a menu also set wait_state, so the script pauses until the field has run it.
bool run_ff_party_and_loading(ScriptCtx& ctx, int op) {
  switch (op) {
    case 0x02: {
      const auto& a = script_read_args(ctx, 2);
      if (!service_index_ok("name slot", a[0], kScriptCharacters) ||
          !service_index_ok("name slot", a[1], kScriptCharacters)) {
        ctx.set_accumulator(0);
        return true;
      }
      // Zero-terminated texts of at most 20 bytes each.
      const BlockView names = script_leader_record();
      const std::size_t x = leader::kNameSlots + leader::kNameSlotBytes * static_cast<std::size_t>(a[0]);
      const std::size_t y = leader::kNameSlots + leader::kNameSlotBytes * static_cast<std::size_t>(a[1]);
      bool equal = true;
      // Both texts are compared byte by byte up to their common end, so leftovers after the zero
      // do not matter. The test for 0 comes after the test for equality, which means both texts
      // end at that point. A text that fills all 20 bytes without a zero is compared in full.
      for (std::size_t i = 0; i < leader::kNameSlotBytes; ++i) {
        if (names.u8(x + i) != names.u8(y + i)) {
          equal = false;
          break;
        }
        if (names.u8(x + i) == 0) break;
      }
      ctx.set_accumulator(equal ? 1 : 0);
      return true;
    }
    case 0x14:
      party_restore_hp();
      return true;
    case 0x15:
      party_restore_mp();
      return true;
    case 0x16:
    case 0x70:
      overlay_801eac28(ctx.op_word);
      return true;
    case 0x29:
      party_set_aside_all_but_lead();
      return true;
    case 0x2A:
      party_restore_set_aside();
      return true;
    case 0x2B:
      ctx.set_accumulator(script_globals_view().u8(fs::kSetAsideCount));
      return true;
    case 0x2C: {
      const auto& a = script_read_args(ctx, 1);
      const int count = script_globals_view().u8(fs::kSetAsideCount);
      bool found = false;
      // The low four bits of a list byte hold the character id + 1, so a byte of 0x35 matches
      // character 4. The search looks only at the entries counted in kSetAsideCount and stops at
      // the first match.
      for (int i = 0; i < count && !found; ++i) {
        found = (script_globals_view().u8(fs::kSetAsideList + static_cast<std::size_t>(i)) & 0x0F) ==
                runtime::wrap_add(a[0], 1);
      }
      ctx.set_accumulator(found ? 1 : 0);
      return true;
    }
    case 0x2D: {
      const auto& a = script_read_args(ctx, 2);
      with_trigger_tag(ctx, a[1], [&] {
        const int music = image_table_entry(kMapMusicTableAddress, a[0], "map music table");
        // 0 means that there is no usable entry, for a negative index as well. Leaving here,
        // before anything resident is freed, keeps what is loaded in place. The return ends only
        // the lambda, so the trigger tag is still restored.
        if (music == 0) return;
        resident_entries_free_service(1);
        field_vm_flag_set(0, 0);
        script_preload_entry(&ctx, music, true, 0);
      });
      return true;
    }
    case 0x35:
    case 0x37: {
      const auto& a = script_read_args(ctx, 1);
      std::int32_t hp = 0;
      int status = 0;
      // hp and status keep their 0 when the character id is out of range, so both operations give
      // 0 in that case.
      if (script_character_ok(a[0], "party_member_hp_status")) party_member_hp_status(a[0], hp, status);
      ctx.set_accumulator(op == 0x35 ? status : hp);
      return true;
    }
    case 0x3F: {
      const auto& a = script_read_args(ctx, 2);
      const int slot = script_party_slot(a[0]);
      // -1 sets a character who is not in the party apart from one whose specialty level is 0.
      ctx.set_accumulator(slot < 0 ? -1 : party_get_specialty_level(slot, a[1]));
      return true;
    }
    case 0x48: {
      const auto& a = script_read_args(ctx, 2);
      with_trigger_tag(ctx, a[1], [&] {
        MapEntryList list;
        map_resolve_entries(list, a[0], 0, 0);
        // The second preload, needed only on the world map, depends on the first one having
        // started. Its last argument is the combined size of entries 3 and 5, although only entry
        // 3 is requested here.
        const int started = script_preload_entry(&ctx, list.entries[2], true, 0);
        if (started != 0 && script_globals_view().u8(fs::kWorldMap) != 0) {
          const int extra = disc_entry_size(list.entries[3]) + disc_entry_size(list.entries[5]);
          script_preload_entry(&ctx, list.entries[3], true, extra);
        }
      });
      return true;
    }
    case 0x4E:
      ctx.set_accumulator(static_cast<std::int32_t>(party_character_mask()));
      return true;
    case 0x4F: {
      const auto& a = script_read_args(ctx, 1);
      ctx.set_accumulator(loader_11988(0, image_table_entry(kLoaderTableAddress, a[0], "loader table")));
      return true;
    }
    case 0x50:
      field_movie_set_skip(0);
      overlay_801eaa30();
      return true;
    case 0x51:
      ctx.set_accumulator(field_movie_exists() != 0 ? 1 : 0);
      return true;
    case 0x53:
      ctx.set_accumulator(field_movie_exists() != 0 ? field_movie_frame() : -1);
      return true;
    case 0x54:
      ctx.set_accumulator(script_leader_record().u16(leader::kCurrentMap));
      return true;
    case 0x55:
    case 0x62: {
      const auto& a = script_read_args(ctx, 1);
      script_globals_view().set_u8(op == 0x55 ? kGlobalByte83 : kGlobalByte81, static_cast<std::uint32_t>(a[0]));
      return true;
    }
    case 0x56:
      pickpocket_roll(ctx, script_read_args(ctx, 1)[0]);
      return true;
    case 0x59:
      affection_loss(ctx);
      return true;
    case 0x5A:
      sound_bank_holder_alloc();
      return true;
    case 0x5B:
      sound_bank_holder_free();
      return true;
    case 0x5C: {
      // Immediate: the entry is the low half of the following word (a1); stack: a0.
      const bool stack = script_stack_form(ctx.op_word);
      // The immediate form reads three values although only a[1] is used, so the VM moves past all
      // the words that belong to this operation. The stack form takes just the one value.
      const auto& a = script_read_args(ctx, stack ? 1 : 3);
      ctx.menu_return_entry = static_cast<std::int16_t>(stack ? a[0] : a[1]);
      return true;
    }
    case 0x5D: {
      const bool stack = script_stack_form(ctx.op_word);
      const auto& a = script_read_args(ctx, stack ? 2 : 3);
      // An immediate value arrives in two halves: low 0x1234 and high 1 give 0x11234. A low half
      // of -1 with high 0 gives 65535, because the sign of the low half is masked off. The stack
      // form already holds the full 32-bit value.
      const std::int32_t cap = stack ? a[1] : script_join32(a[1], a[2]);
      const std::int64_t wanted = static_cast<std::int64_t>(a[0]) + 1;
      for (int slot = 0; slot < kScriptPartySlots; ++slot) {
        // The absolute value also matches a member who is set aside. `wanted` is 64 bits wide, so
        // adding 1 to the largest script value cannot overflow.
        if (std::abs(status_word0(slot)) != wanted) continue;
        const BlockView status = script_status_record(slot);
        // The member's own maximum still applies: a requested 500 with a maximum of 320 sets 320.
        status.set_s32(member::kHp, std::min(cap, status.s32(member::kMaxHp)));
      }
      return true;
    }
    case 0x5E: {
      const auto& a = script_read_args(ctx, 1);
      const bool held =
          script_item_ok(a[0], "B 0x5e item") && inventory_find(field_context().inventory_block, a[0]) >= 0;
      ctx.set_accumulator(held ? 1 : 0);
      return true;
    }
    case 0x5F: {
      const auto& a = script_read_args(ctx, 1);
      ctx.set_accumulator(script_item_ok(a[0], "party_has_equipped") ? party_has_equipped(a[0]) : 0);
      return true;
    }
    case 0x60: {
      const auto& a = script_read_args(ctx, 1);
      // A placeholder of the seed is given by the logic; any other id must be an item id to be stored.
      if (!ap::ap_give_item(a[0]) && script_item_ok(a[0], "B 0x60 give item")) {
        inventory_add(field_context().inventory_block, a[0], 1, 1);
      }
      // The window request is made in every case: for an item handled by the logic, for one added
      // here and for an id that was dropped.
      field_set_party_window_request(1);
      return true;
    }
    case 0x63: {
      const auto& a = script_read_args(ctx, 2);
      // Item 0 ends the operation quietly, before the range check could report anything. An item
      // that is not in the inventory is likewise ignored below.
      if (a[0] == 0 || !script_item_ok(a[0], "B 0x63 take item")) return true;
      const BlockView inventory = field_context().inventory_block;
      const int at = inventory_find(inventory, a[0]);
      if (at >= 0) inventory_take_at(inventory, at, a[1]);
      return true;
    }
    case 0x69:
      // No argument: the menu keeps the argument set before.
      set_menu_request(5);
      ctx.wait_state = kWaitCampMenu;
      return true;
    case 0x6A:
      if (!ap::hub_disc_switch()) {
        // The header's disc value is written before the change is requested. Neither step happens
        // when hub_disc_switch has already dealt with the switch.
        script_game_header().set_s32(header::kDisc, 1);
        vm_change_disc(2, 1);
      }
      return true;
    case 0x6D: {
      const auto& a = script_read_args(ctx, 1);
      set_menu_request(2);
      ctx.wait_state = kWaitCampMenu;
      camp_menu_set_arg(a[0]);
      return true;
    }
    case 0x6F:
      // The movie overlay reads its own eight arguments. A sequence is refused while a field movie exists; its
      // arguments are still read so the script goes on after them.
      field_movie_set_skip(0);
      if (field_movie_exists() != 0) {
        script_read_args(ctx, 8);
        ctx.set_accumulator(0);
      } else if (overlay_801ea374() != 0) {
        // A non-zero answer from the sequence overlay loads the current map again. The map number
        // is read from the leader record only after the sequence has run.
        field_load_map(script_leader_record().u16(leader::kCurrentMap), 1, 0);
      }
      return true;
    case 0x73:
    case 0x74: {
      const auto& a = script_read_args(ctx, op == 0x73 ? 2 : 3);
      // Op 0x73 has no item argument and passes item 0, which script_item_ok accepts as an
      // ordinary id. Op 0x74 names the item as its third argument. Either way the character and
      // the item must both be valid before party_equip is called.
      const int item = op == 0x73 ? 0 : a[2];
      if (script_character_ok(a[0], "party_equip") && script_item_ok(item, "party_equip"))
        party_equip(a[0], a[1], item);
      return true;
    }
    case 0x75: {
      const auto& a = script_read_args(ctx, 1);
      ctx.set_accumulator(static_cast<std::int32_t>(header_byte_sum(static_cast<std::uint32_t>(a[0]))));
      return true;
    }
    case 0x76:
      companion_choice(ctx);
      return true;
    case 0x7A:
    case 0x7F: {
      const auto& a = script_read_args(ctx, 1);
      // The two operations differ only in the kind of menu they request, 4 or 3. The argument is
      // the party slot of the character, or -1 when that character is not in the party.
      request_camp_menu(ctx, op == 0x7A ? 4 : 3, script_party_slot(a[0]));
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

// Accepts an offset only when it is not negative, falls on a four-byte word, lies wholly inside
// the script and holds the expected word. The bounds come before the read: in a script of 400
// bytes, position 396 is the last that can be looked at. harbour_option_op relies on this check
// before it moves the VM.
bool harbour_sail_target_ok(const ScriptCtx& ctx, std::int32_t offset) {
  if (offset < 0 || offset % 4 != 0) return false;
  const std::int64_t at = ctx.code_base + offset;
  if (at + 4 > static_cast<std::int64_t>(ctx.script().size())) return false;
  return ctx.code_word_at(at) == kHarbourSailWord;
}

// Tries the groups in turn and stops at the first one that knows the number, so an operation runs
// once and its arguments are read once. A number may appear in only one group, since an earlier
// group would hide a later one. For an unknown number no arguments are read, and the word is only
// reported.
void run_page_fe(ScriptCtx& ctx, std::uint32_t word) {
  const int op = page_op(word);
  if (run_fe_values(ctx, op) || run_fe_party(ctx, op) || run_fe_services(ctx, op)) return;
  script_note_unknown(word);
}

// Works like run_page_fe with the groups of page 0xFF. The same operation number means something
// different on each page, so a case added to a group of the wrong page would answer to another
// word.
void run_page_ff(ScriptCtx& ctx, std::uint32_t word) {
  const int op = page_op(word);
  if (run_ff_actors(ctx, op) || run_ff_windows_and_scene(ctx, op) || run_ff_party_and_loading(ctx, op)) return;
  script_note_unknown(word);
}

}  // namespace kv::game::field
