// The map-script VM: binding a script, the per-frame run (event start, waits, the word loop), the inline
// operations 0x01-0x63, variables, flags, stacks, calls, arguments and the VM state kept over a battle.
//
// Index:
//   ---- Statics ----
//   ---- Creation and binding ----
//   ---- Code access and messages ----
//   ---- Variables and flags ----
//   ---- Stacks, frames and arguments ----
//   ---- Binary operations ----
//   ---- The run of one frame ----
//   ---- Waits ----
//   ---- Inline operations ----
//   ---- Synchronous calls ----
//   ---- The VM state over a battle ----
#include "game/field/script/script_vm.h"

#include <algorithm>
#include <cinttypes>
#include <string>

#include "game/ap/ap_hooks.h"
#include "game/field/core/field_context.h"
#include "game/field/core/field_music.h"
#include "game/field/core/voice_banks.h"
#include "game/field/script/script_ops_ext.h"
#include "game/field/script/vm_services.h"
#include "game/field/text/action_prompt.h"
#include "runtime/base/fault_hook.h"
#include "runtime/base/log.h"
#include "runtime/base/text_convert.h"
#include "runtime/base/warn_once_site.h"
#include "runtime/base/wrap.h"
#include "runtime/host/controller.h"
#include "runtime/host/game_context.h"
#include "runtime/host/rng.h"

namespace kv::game::field {

namespace {

using runtime::format_text;
using runtime::warn_once;

// Code word fields.
constexpr std::uint32_t kLocalBit = 0x800000u;       // bit 23: local variable / stack-form arguments
constexpr std::uint32_t kOperand23 = 0x7FFFFFu;      // bits 0-22: offset, flag number or immediate
constexpr std::uint32_t kOperand24 = 0xFFFFFFu;      // bits 0-23: jump, call and push operands
// Wider than the variable operand: bit 23 belongs to the number here, so it must not be read as
// the local mark in jumps, calls and pushes.
constexpr std::uint32_t kTypedOffsetMask = 0xFFFFu;  // typed words: bits 0-15 the offset or flag number
// What remains of a typed word once its operation code and type are removed. All of these bits
// being 0 is the form resolve_indexed fills in from the last indexed load.
constexpr std::uint32_t kIndexedFormMask = kLocalBit | kTypedOffsetMask;
constexpr int kTypeShift = 16;

// Types of typed words (bits 16-19; bit 3 marks the unsigned ones).
constexpr int kTypeS32 = 0;
constexpr int kTypeS16 = 1;
constexpr int kTypeU8 = 2;
constexpr int kTypeFlag = 3;
constexpr int kTypeU32 = 8;
constexpr int kTypeU16 = 9;
constexpr int kTypeU8Unsigned = 10;
constexpr int kTypeUnsignedBit = 8;

// Element kinds of indexed loads (any other value is a flag).
constexpr std::uint32_t kElementU8 = 1;
constexpr std::uint32_t kElementS16 = 2;
constexpr std::uint32_t kElementS32 = 4;

// Script block header words.
constexpr std::size_t kHeaderMessageTable = 0;
constexpr std::size_t kHeaderCodeBase = 1;
constexpr std::size_t kHeaderEntryWord = 2;
constexpr std::size_t kHeaderMessageCount = 3;
constexpr std::size_t kHeaderLocalBase = 5;
constexpr std::size_t kHeaderLocalFlagBase = 6;

// The stacks inside block 9.
constexpr std::int32_t kCallStackLimit = kCallFrames * kCallFrameBytes;  // 256 bytes
// Both limits are in bytes because call_sp and value_sp are byte offsets, not entry counts.
constexpr std::int32_t kValueStackLimit = kValueStackEntries * 4;        // 128 bytes

// Area pointers beyond this are as unreachable as any past the record; the cap keeps their sums in range.
constexpr std::int64_t kAreaPointerCap = 0x40000000;

// Message windows' default rectangle set at every bind.
constexpr int kDefaultRectX = 2;
constexpr int kDefaultRectY = 1;
constexpr int kDefaultRectWidth = 24;
constexpr int kDefaultRectHeight = 4;

// The choice's sound effects.
constexpr int kSfxCursor = 1;
constexpr int kSfxConfirm = 2;
constexpr int kSfxCancel = 6;
constexpr int kSfxRefused = 7;
constexpr int kChoiceResetLines = 8;  // choice_enabled words set back to 1 when a choice ends

// Map change.
constexpr int kFlagWorldNoLeader = 12;  // global flag 12: a world map gets no leader actor after a change
constexpr std::uint32_t kActorHiddenFlag = 0x80;
constexpr std::uint32_t kLeaderCreateFlags = 0x1000F;
constexpr std::uint32_t kLeaderActorFlags = 0x200004;

// Battle start.
constexpr int kBattleTaskPriority = 1;

// The VM state over a battle: handoff block 13.
constexpr std::int32_t kHandoffVmState = 13;
constexpr std::size_t kSavedHeadBytes = 8;
constexpr std::size_t kSavedTailBytes = 24;
// The fields take 72 bytes and the entry's table index the last 4; save_state and restore_state
// must agree on these offsets.
constexpr std::size_t kTriggerRecordBytes = 76;
constexpr int kSavedPackSlotFirst = 2;
constexpr int kSavedPackSlotLast = 15;
constexpr int kSavedPacksMax = 4;

// Process-wide state behind the free functions. There is one argument buffer, overwritten by each
// read_args, so an operation has to use its arguments before anything else reads some.
struct VmStatics {
  std::array<std::int32_t, kScriptArgs> args{};
  ScriptVmCounters counters;
  std::span<std::uint8_t> block;
  // Points to the context that was last constructed or reset; it does not own it.
  ScriptCtx* instance = nullptr;
  int trace = -1;  // KV_VM_TRACE: -1 not read yet, then 0 or 1
};

VmStatics& statics() {
  static VmStatics s;
  return s;
}

std::int32_t clamp_area(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, -kAreaPointerCap, kAreaPointerCap));
}

// Ignores the upper half of the word: 0x1234FFFE gives -2 and 0x00007FFF gives 32767.
std::int32_t sign_extend16(std::uint32_t v) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(v)); }

// Returns the raw bytes zero-extended; the sign is applied later by extend. Widths other than 1
// and 2 read 32 bits, and the caller must have checked the range.
std::uint32_t read_width(const BlockView& view, std::size_t offset, int width) {
  switch (width) {
    case 1:
      return view.u8(offset);
    case 2:
      return view.u16(offset);
    default:
      return view.u32(offset);
  }
}

void write_width(const BlockView& view, std::size_t offset, int width, std::uint32_t value) {
  switch (width) {
    case 1:
      view.set_u8(offset, value);
      break;
    case 2:
      view.set_u16(offset, value);
      break;
    default:
      view.set_u32(offset, value);
      break;
  }
}

// The byte 0xF0 becomes -16 with sign extension and 240 without. A 4-byte value passes through
// unchanged.
std::int32_t extend(std::uint32_t raw, int width, bool sign_extend) {
  if (width == 1) return sign_extend ? static_cast<std::int8_t>(raw) : static_cast<std::int32_t>(raw & 0xFF);
  if (width == 2) return sign_extend ? sign_extend16(raw) : static_cast<std::int32_t>(raw & 0xFFFF);
  return static_cast<std::int32_t>(raw);
}

// A variable of `width` bytes at byte offset `offset` (already computed, may be negative) of the script
// globals lies inside them.
bool globals_fit(std::int64_t offset, int width) {
  // The width is taken from the size instead of added to the offset, so a 4-byte variable may
  // start at size - 4 at the latest. The view is asked as well, and the sign is tested before the
  // cast to an unsigned type.
  return offset >= 0 && offset <= static_cast<std::int64_t>(kScriptGlobalsBytes) - width &&
         script_globals_view().fits(static_cast<std::size_t>(offset), static_cast<std::size_t>(width));
}

bool trace_on() {
  VmStatics& s = statics();
  if (s.trace < 0) {
    // KV_VM_TRACE counts as set when it exists at all, even empty or "0" (unlike the usual number rule).
    s.trace = runtime::getenv_utf8("KV_VM_TRACE").has_value() ? 1 : 0;
  }
  return s.trace == 1;
}

bool story_view() { return kv::game::ap::hub_story_view_active() != 0; }

}  // namespace

// ---- Statics ----

ScriptCtx* script_vm() { return statics().instance; }
// Keeps a span, not a copy, so the memory must outlive the script. A running context does not
// notice the change until its next bind_map_script.
void script_block_set(std::span<std::uint8_t> block) { statics().block = block; }
std::span<std::uint8_t> script_block() { return statics().block; }
std::array<std::int32_t, kScriptArgs>& script_args() { return statics().args; }
// The index is not checked; it must lie within the buffer of kScriptArgs values.
std::int32_t script_arg(int i) { return script_args()[static_cast<std::size_t>(i)]; }
// Reading consumes code words or stack values, so an operation must do it exactly once with its
// full count. With no context the old arguments stay.
void script_vm_read_args(int n) {
  if (ScriptCtx* vm = script_vm()) vm->read_args(n);
}
ScriptVmCounters& script_vm_counters() { return statics().counters; }

// The VM goes on after an unknown operation; the counter and the last word are the record of it.
void script_note_unknown(std::uint32_t word) {
  ScriptVmCounters& c = statics().counters;
  ++c.unknown_ops;
  c.last_unknown_word = word;
}

void script_vm_reset_for_tests() {
  VmStatics& s = statics();
  s.args.fill(0);
  s.counters = {};
  s.block = {};
  // Back to not read, so the next trace asks the environment again. The instance pointer is left
  // alone because a context may still exist.
  s.trace = -1;
}

bool script_check_move_index(const char* label, int character, int index) {
  if (index >= 0 && index < 32) return true;
  runtime::log_warning_printf(
      "[port] %s: character %d, move index %d (%#x) is outside the record's 0x20 moves; ignored\n", label, character,
      index, static_cast<unsigned>(index));
  return false;
}

int script_preload_entry(ScriptCtx* context, int entry, bool free_others, int extra) {
  // Entries are tagged with the trigger whose code asked for them, or -1 outside a trigger. The
  // same tag is spared when the other entries are freed, so a trigger keeps what it has already
  // loaded.
  const int tag = context ? context->trigger_running : -1;
  if (free_others) resident_entries_free_except(tag);
  // Flag 0 is a one-time request: it frees service 1's entries and is cleared in the same step,
  // before the new preload starts.
  if (field_vm_flag_get(0)) {
    resident_entries_free_service(1);
    field_vm_flag_set(0, 0);
  }
  field_vm_flag_set(1, 0);
  return preload_start(entry, 2, tag, extra);
}

// ---- Creation and binding ----

ScriptCtx::ScriptCtx() {
  trigger_running = -1;
  music_request = -1;
  menu_return_entry = -1;
  // Also makes this object the instance returned by script_vm, replacing an earlier one.
  reset();
}

ScriptCtx::~ScriptCtx() {
  // A newer context may have registered itself already; its pointer must survive the destruction
  // of the older one.
  if (statics().instance == this) statics().instance = nullptr;
}

void ScriptCtx::update() { run(); }

void ScriptCtx::reset() {
  for (TriggerEntry& t : triggers) {
    t.corners.fill(0);
    t.box.fill(0);
  }
  for (auto& line : choice_highlight) line.fill(0);
  statics().instance = this;
}

void ScriptCtx::bind_map_script() {
  // Takes over the block that is set at this moment. The positions computed below are offsets into
  // it and are valid for this block alone.
  script_ = statics().block;
  const BlockView block{script_};
  if (block.size() < kScriptHeaderBytes) {
    warn_once("script_vm:short_block", [&] {
      return format_text(
          "script VM: the map script block holds %zu bytes, less than its %zu-byte header; it "
          "runs nothing",
          block.size(), kScriptHeaderBytes);
    });
  }
  // Header words are unsigned and widened to 64 bits, so a very large word gives a position past
  // the block, which the range checks refuse, and not a negative one.
  auto header = [&](std::size_t word) { return static_cast<std::int64_t>(block.u32(4 * word)); };
  const auto body = static_cast<std::int64_t>(kScriptHeaderBytes);

  // Step 1: positions in the block, and the local areas.
  code_base = body + 4 * header(kHeaderCodeBase);
  // Counted from the end of the header like the code base, not from the code base itself: an entry
  // word of 10 lies 40 bytes after the header.
  code_pos = body + 4 * header(kHeaderEntryWord);
  // Rounds up to a multiple of 4, so 13 becomes 16 and 16 stays.
  const std::int64_t locals = (header(kHeaderLocalBase) + 3) & ~std::int64_t{3};
  const std::int64_t local_flags = header(kHeaderLocalFlagBase);
  if (locals > static_cast<std::int64_t>(kScriptGlobalsBytes) ||
      local_flags > static_cast<std::int64_t>(kFlagBitsBytes)) {
    warn_once("script_vm:local_base", [&] {
      return format_text("script VM: the script's local areas (variables at %" PRId64 ", flags at %" PRId64
                         ") lie outside the script globals; their accesses are dropped",
                         locals, local_flags);
    });
  }
  local_base = clamp_area(locals);
  local_ptr = local_base;
  local_flag_base = clamp_area(local_flags);
  local_flag_ptr = local_flag_base;
  message_offsets = body + header(kHeaderMessageTable);
  // The message table holds one 16-bit offset per message and the text follows it directly; with 5
  // messages the text starts 10 bytes after the table.
  message_text = message_offsets + 2 * header(kHeaderMessageCount);
  message_count = static_cast<std::int32_t>(std::min<std::int64_t>(header(kHeaderMessageCount), INT32_MAX));

  // Step 2.
  music_request = -1;
  control_pending = 1;
  menu_return_entry = -1;
  hold_count = 0;
  trigger_running = -1;
  trigger_inside = -1;
  sleep_frames = 0;
  // Empties both stacks by their offsets alone; the old values stay in the state block and are
  // overwritten by later pushes.
  call_sp = 0;
  value_sp = 0;

  // Steps 3 and 4.
  msg_set_default_rect(kDefaultRectX, kDefaultRectY, kDefaultRectWidth, kDefaultRectHeight);
  for (TriggerEntry& t : triggers) t.active = 0;

  // Step 5: the first frame runs code word 0 and returns to the entry word; a script bound on the way back
  // from a battle gets its position from restore_state instead.
  if (script_globals_view().u8(fs::kAfterBattle) == 0) push_frame();

  // Step 6.
  wait_state = kWaitNone;
  talk_active = 0;
  talk_ending = 0;
  sync_call = 0;
  event_ends_sync = 0;
  call_depth = 0;
  // Must follow the frame push above: the frame has recorded the entry word as its return
  // position, and only then may the position move to code word 0.
  code_pos = code_base;
  choice_enabled.fill(1);

  // Step 7.
  field_task_remove(this);
  // Binding happens again on each map load. Taking the context off the task list first keeps a new
  // bind from simply adding another slot for it.
  field_task_add(this, 0);
}

// ---- Code access and messages ----

std::uint32_t ScriptCtx::code_word_at(std::int64_t byte_offset) const {
  // The sign is tested before the cast, since a negative offset would turn into a huge unsigned
  // one. The 4 bytes must fit as a whole.
  if (byte_offset >= 0 && runtime::range_fits(script_.size(), static_cast<std::size_t>(byte_offset), 4)) {
    return BlockView{script_}.u32(static_cast<std::size_t>(byte_offset));
  }
  static runtime::WarnOnceSite site("script_vm:code_outside");
  warn_once(site, [&] {
    return format_text("script VM: a code word at byte %" PRId64
                       " lies outside the %zu-byte script block; "
                       "read as 0",
                       byte_offset, script_.size());
  });
  return 0;
}

std::uint32_t ScriptCtx::next_word() {
  const std::uint32_t w = code_word_at(code_pos);
  // The position moves on even when the word could not be read, so an operation consumes the same
  // number of words either way.
  code_pos += 4;
  return w;
}

std::span<const std::uint8_t> ScriptCtx::message(int n) const {
  const BlockView block{script_};
  const std::int64_t entry = message_offsets + 2 * static_cast<std::int64_t>(n);
  // Both the count from the header and the real size of the block are checked, because the count
  // alone does not prove that the table is there.
  if (n < 0 || n >= message_count || entry < 0 || !block.fits(static_cast<std::size_t>(entry), 2)) {
    static runtime::WarnOnceSite site("script_vm:message_index");
    warn_once(site, [&] {
      return format_text("script VM: message %d is outside the script's %d messages; shown as no text", n,
                         message_count);
    });
    return {};
  }
  const std::int64_t start = message_text + block.u16(static_cast<std::size_t>(entry));
  if (start < 0 || start >= static_cast<std::int64_t>(block.size())) {
    static runtime::WarnOnceSite site("script_vm:message_offset");
    warn_once(site, [&] {
      return format_text("script VM: message %d starts at byte %" PRId64
                         ", outside the %zu-byte script block; "
                         "shown as no text",
                         n, start, block.size());
    });
    return {};
  }
  // The span runs to the end of the block and not to the end of the message, so the reader has to
  // find the end of the text itself.
  return std::span<const std::uint8_t>(script_).subspan(static_cast<std::size_t>(start));
}

// ---- Variables and flags ----

std::int32_t ScriptCtx::accumulator() const { return script_globals_view().s32(fs::kAccumulator); }
void ScriptCtx::set_accumulator(std::int32_t value) { script_globals_view().set_s32(fs::kAccumulator, value); }

std::int32_t ScriptCtx::load_global(std::uint32_t offset, int width) {
  if (!globals_fit(offset, width)) {
    static runtime::WarnOnceSite site("script_vm:global_read");
    warn_once(site, [&] {
      return format_text(
          "script VM: a %d-byte global read at offset %u lies outside the %zu bytes of script "
          "globals; read as 0",
          width, offset, kScriptGlobalsBytes);
    });
    return 0;
  }
  // Narrow values come back zero-extended, so a byte is 0 to 255 here; load_var applies the sign
  // where the type asks for it.
  auto value = static_cast<std::int32_t>(read_width(script_globals_view(), offset, width));
  if (story_view()) {
    std::int32_t viewed = value;
    // The hook may replace the value that was read. Since the range check comes first, it is asked
    // only about offsets inside the globals.
    if (kv::game::ap::hub_read_globals(static_cast<int>(offset), width, kScriptGlobalsOffset + offset, viewed)) {
      value = viewed;
    }
  }
  return value;
}

void ScriptCtx::store_global(std::uint32_t offset, int width, std::int32_t value) {
  if (!globals_fit(offset, width)) {
    static runtime::WarnOnceSite site("script_vm:global_write");
    warn_once(site, [&] {
      return format_text(
          "script VM: a %d-byte global store at offset %u lies outside the %zu bytes of script "
          "globals; dropped",
          width, offset, kScriptGlobalsBytes);
    });
    return;
  }
  // When the hook takes the store, the globals keep their old bytes. It also gets the offset of
  // the current code word, which run records before each operation.
  if (story_view() &&
      kv::game::ap::hub_store_globals(static_cast<int>(offset), width, value, kScriptGlobalsOffset + offset,
                                      script_vm_counters().current_word_offset)) {
    return;
  }
  write_width(script_globals_view(), offset, width, static_cast<std::uint32_t>(value));
}

std::int32_t ScriptCtx::load_var(std::uint32_t operand, int width, bool sign_extend) {
  const std::uint32_t k = operand & kOperand23;
  // Globals go through load_global and so through its hook; locals below are read directly.
  if ((operand & kLocalBit) == 0) return extend(static_cast<std::uint32_t>(load_global(k, width)), width, sign_extend);
  // Locals lie below the local pointer: bytes local_ptr - k - width up to local_ptr - k - 1.
  const std::int64_t at = static_cast<std::int64_t>(local_ptr) - k - width;
  if (!globals_fit(at, width)) {
    static runtime::WarnOnceSite site("script_vm:local_read");
    warn_once(site, [&] {
      return format_text(
          "script VM: a %d-byte local read at offset %u below the local pointer %d lies outside "
          "the script globals; read as 0",
          width, k, local_ptr);
    });
    return 0;
  }
  return extend(read_width(script_globals_view(), static_cast<std::size_t>(at), width), width, sign_extend);
}

void ScriptCtx::store_var(std::uint32_t operand, int width, std::int32_t value) {
  const std::uint32_t k = operand & kOperand23;
  if ((operand & kLocalBit) == 0) {
    store_global(k, width, value);
    return;
  }
  // The same downward address as in load_var. The two must stay alike, or a script would not read
  // back what it stored.
  const std::int64_t at = static_cast<std::int64_t>(local_ptr) - k - width;
  if (!globals_fit(at, width)) {
    static runtime::WarnOnceSite site("script_vm:local_write");
    warn_once(site, [&] {
      return format_text(
          "script VM: a %d-byte local store at offset %u below the local pointer %d lies outside "
          "the script globals; dropped",
          width, k, local_ptr);
    });
    return;
  }
  write_width(script_globals_view(), static_cast<std::size_t>(at), width, static_cast<std::uint32_t>(value));
}

namespace {

// The byte of flag n and its bit: a global flag is bit (n & 7) of flag byte n >> 3, a local flag bit (n & 7)
// of the byte at local_flag_ptr - 1 - (n >> 3). -1 outside the flag bits.
std::int64_t flag_byte_index(bool local, std::int64_t n, std::int32_t local_flag_ptr) {
  // With the local flag pointer at 50, local flag 10 is bit 2 of byte 50 - 1 - 1 = 48. Global flag
  // 10 is bit 2 of byte 1.
  const std::int64_t at = local ? local_flag_ptr - 1 - (n >> 3) : (n >> 3);
  if (n < 0 || at < 0 || at >= static_cast<std::int64_t>(kFlagBitsBytes) ||
      !field_context().flag_bits.fits(static_cast<std::size_t>(at), 1)) {
    return -1;
  }
  return at;
}

}  // namespace

bool ScriptCtx::load_flag(bool local, int n) {
  const std::int64_t at = flag_byte_index(local, n, local_flag_ptr);
  if (at < 0) {
    static runtime::WarnOnceSite site("script_vm:flag_read");
    warn_once(site, [&] {
      return format_text("script VM: %s flag %d lies outside the %zu bytes of flag bits; read as 0",
                         local ? "local" : "global", n, kFlagBitsBytes);
    });
    return false;
  }
  // Only global flags can be answered by the hook. When it declines, the stored bit is used.
  if (!local && story_view()) {
    std::int32_t viewed = 0;
    if (kv::game::ap::hub_read_flag(n, viewed)) return viewed != 0;
  }
  return (field_context().flag_bits.u8(static_cast<std::size_t>(at)) >> (n & 7)) & 1;
}

void ScriptCtx::store_flag(bool local, int n, bool value) {
  const std::int64_t at = flag_byte_index(local, n, local_flag_ptr);
  if (at < 0) {
    static runtime::WarnOnceSite site("script_vm:flag_write");
    warn_once(site, [&] {
      return format_text("script VM: %s flag %d lies outside the %zu bytes of flag bits; dropped",
                         local ? "local" : "global", n, kFlagBitsBytes);
    });
    return;
  }
  const BlockView bits = field_context().flag_bits;
  const auto offset = static_cast<std::size_t>(at);
  const std::uint8_t mask = static_cast<std::uint8_t>(1u << (n & 7));
  const std::uint8_t byte = bits.u8(offset);
  // Local flags are plain scratch bits: they are written at once, without any of the hooks below.
  if (local) {
    bits.set_u8(offset, value ? (byte | mask) : (byte & ~mask));
    return;
  }
  if (story_view() && kv::game::ap::hub_store_flag(n, value ? 1 : 0)) return;
  // A clear goes through unless the hook wants this flag kept. In that case the code falls through
  // to the setting path, as if the script had stored 1.
  if (!value && !kv::game::ap::ap_flag112_kept(n)) {
    bits.set_u8(offset, byte & ~mask);
    return;
  }
  // Every 0-to-1 change of a global flag is told to the Archipelago logic first; a clear that the logic keeps
  // sets the flag instead.
  if ((byte & mask) == 0) {
    kv::game::ap::ap_flag_set(n);
    // The byte is read again rather than taken from the copy above: the call before it may have
    // changed other flags of the same byte, and writing the old copy would undo that.
    bits.set_u8(offset, bits.u8(offset) | mask);
  }
}

std::int32_t ScriptCtx::load_typed(std::uint32_t typed_word) {
  const int type = static_cast<int>((typed_word >> kTypeShift) & 0xF);
  // The type bits are removed, leaving the offset and the local mark. The word 0x49810008 has type
  // 1 and bit 23 set, so it names the signed 16-bit local at offset 8.
  const std::uint32_t operand = typed_word & kIndexedFormMask;
  switch (type) {
    case kTypeS32:
    case kTypeU32:
      return load_var(operand, 4, false);
    case kTypeS16:
      return load_var(operand, 2, true);
    case kTypeU16:
      return load_var(operand, 2, false);
    // Both byte types are read without a sign; 0xFF gives 255 for either.
    case kTypeU8:
    case kTypeU8Unsigned:
      return load_var(operand, 1, false);
    case kTypeFlag:
      return load_flag((typed_word & kLocalBit) != 0, static_cast<int>(typed_word & kTypedOffsetMask));
    default:
      // Types 4-7 and 11-15 name no variable: they read as 0.
      static runtime::WarnOnceSite site("script_vm:typed_type");
      warn_once(site, [&] {
        return format_text("script VM: typed word %08x names type %d, which is no variable type; read as 0", typed_word,
                           type);
      });
      return 0;
  }
}

std::int32_t ScriptCtx::load_typed_for_update(std::uint32_t typed_word) {
  // The increment, decrement and in-place operations read both 16-bit types sign-extended.
  const int type = static_cast<int>((typed_word >> kTypeShift) & 0xF);
  // A stored 0xFFFF is read as -1 here and as 65535 by load_typed. This shows in an in-place right
  // shift: 0x8000 becomes 0xFFFF8000, shifted by 1 it is 0x7FFFC000, and 0xC000 is stored.
  if (type == kTypeU16) return load_var(typed_word & kIndexedFormMask, 2, true);
  return load_typed(typed_word);
}

void ScriptCtx::store_typed_type(int type, std::uint32_t typed_word, std::int32_t value) {
  // Narrow types keep the low bits of the value, while a flag keeps only whether the value is
  // nonzero.
  const std::uint32_t operand = typed_word & kIndexedFormMask;
  switch (type) {
    case kTypeS32:
    case kTypeU32:
      store_var(operand, 4, value);
      break;
    case kTypeS16:
    case kTypeU16:
      store_var(operand, 2, value);
      break;
    case kTypeU8:
    case kTypeU8Unsigned:
      store_var(operand, 1, value);
      break;
    case kTypeFlag:
      store_flag((typed_word & kLocalBit) != 0, static_cast<int>(typed_word & kTypedOffsetMask), value != 0);
      break;
    default:
      break;  // types 4-7 and 11-15 store nothing
  }
}

void ScriptCtx::store_typed(std::uint32_t typed_word, std::int32_t value) {
  // The typed store reads the type from bits 16-22 and stores nothing when bits 20-22 are set.
  const std::uint32_t type7 = (typed_word >> kTypeShift) & 0x7F;
  // Bits 20-22 are not part of a type number. Words that use them are dropped before the type is
  // passed on to the four-bit switch.
  if (type7 & 0x70) return;
  store_typed_type(static_cast<int>(type7), typed_word, value);
}

std::int32_t ScriptCtx::load_indexed(int kind, std::uint32_t address) {
  // The address has been computed by adding, so its upper byte may hold a carry; it is masked off
  // and bit 23 still tells local from global.
  const std::uint32_t operand = address & (kLocalBit | kOperand23);
  switch (static_cast<std::uint32_t>(kind)) {
    case kElementS16:
      return load_var(operand, 2, true);
    case kElementU8:
      return load_var(operand, 1, false);
    case kElementS32:
      return load_var(operand, 4, false);
    default:
      return load_flag((address & kLocalBit) != 0, static_cast<int>(address & kOperand23)) ? 1 : 0;
  }
}

std::uint32_t ScriptCtx::resolve_indexed(std::uint32_t typed_word) const {
  // A typed word with bit 23 and bits 0-15 clear names the address of the last indexed load of this run.
  if ((typed_word & kIndexedFormMask) != 0) return typed_word;
  // The operation code and type come from the word, the place from the last indexed load:
  // 0x22010000 with address 0x20 becomes 0x22010020. The address is reset at the start of each
  // run, so the load and the store belong in the same run.
  return (typed_word & 0xFFFF0000u) | indexed_address_;
}

// ---- Stacks, frames and arguments ----

void ScriptCtx::push_value(std::int32_t value) {
  // value_sp is the byte offset of the next free entry. The last push that fits happens at offset
  // 124, and a dropped push leaves the offset unchanged.
  if (value_sp < 0 || value_sp > kValueStackLimit - 4) {
    static runtime::WarnOnceSite site("script_vm:value_overflow");
    warn_once(site, [&] {
      return format_text("script VM: the value stack's %d entries are full; a push is dropped", kValueStackEntries);
    });
    return;
  }
  field_context().state_block.set_s32(kValueStackOffset + static_cast<std::size_t>(value_sp), value);
  value_sp += 4;
}

std::int32_t ScriptCtx::pop_value() {
  if (value_sp < 4 || value_sp > kValueStackLimit) {
    static runtime::WarnOnceSite site("script_vm:value_underflow");
    warn_once(site, "script VM: a pop of the empty value stack gives 0");
    return 0;
  }
  // Lowers the offset first and then reads, because the offset points past the newest value. The
  // value itself stays in memory until the next push.
  value_sp -= 4;
  return field_context().state_block.s32(kValueStackOffset + static_cast<std::size_t>(value_sp));
}

bool ScriptCtx::push_frame() {
  // Callers must look at the result or accept that nothing was saved; on false no field has
  // changed.
  if (call_sp < 0 || call_sp > kCallStackLimit - kCallFrameBytes) {
    static runtime::WarnOnceSite site("script_vm:call_overflow");
    warn_once(site, [&] {
      return format_text(
          "script VM: the call stack's %d frames are in use; a call is refused and the script "
          "stops for this frame",
          kCallFrames);
    });
    return false;
  }
  const BlockView st = field_context().state_block;
  const auto at = kCallStackOffset + static_cast<std::size_t>(call_sp);
  // The frame stores distances from the bases, not absolute positions, so it stays valid when the
  // same script is bound again with newly computed bases. The frame's four 32-bit values are these
  // two distances, the sleep count and the code offset.
  st.set_s32(at + 0, local_ptr - local_base);
  st.set_s32(at + 4, local_flag_ptr - local_flag_base);
  st.set_s32(at + 8, sleep_frames);
  st.set_s32(at + 12, static_cast<std::int32_t>(code_pos - code_base));
  call_sp += kCallFrameBytes;
  return true;
}

// The two pointers are judged separately: one can move while the other is refused. The very end of
// an area is allowed, because locals are stored below their pointer.
bool ScriptCtx::move_local_pointers(std::int64_t local, std::int64_t local_flag) {
  bool ok = true;
  if (local >= 0 && local <= static_cast<std::int64_t>(kScriptGlobalsBytes)) {
    local_ptr = static_cast<std::int32_t>(local);
  } else {
    ok = false;
    static runtime::WarnOnceSite site("script_vm:local_move");
    warn_once(site, [&] {
      return format_text("script VM: the local pointer would move to %" PRId64
                         ", outside the %zu bytes of "
                         "script globals; it stays at %d",
                         local, kScriptGlobalsBytes, local_ptr);
    });
  }
  if (local_flag >= 0 && local_flag <= static_cast<std::int64_t>(kFlagBitsBytes)) {
    local_flag_ptr = static_cast<std::int32_t>(local_flag);
  } else {
    ok = false;
    static runtime::WarnOnceSite site("script_vm:local_flag_move");
    warn_once(site, [&] {
      return format_text("script VM: the local flag pointer would move to %" PRId64
                         ", outside the %zu bytes of "
                         "flag bits; it stays at %d",
                         local_flag, kFlagBitsBytes, local_flag_ptr);
    });
  }
  return ok;
}

void ScriptCtx::read_args(int n) {
  auto& args = statics().args;
  // The count is cut to the buffer size before anything is read, so the code position then moves
  // only past the words of the arguments kept.
  if (n > kScriptArgs) {
    static runtime::WarnOnceSite site("script_vm:arg_count");
    warn_once(site, [&] {
      return format_text("script VM: an operation asks for %d arguments; the buffer holds %d", n, kScriptArgs);
    });
    n = kScriptArgs;
  }
  if (n <= 0) return;
  // op_word must already hold the operation being run, as its bit 23 selects the form. If a script
  // pushes 5, 6 and 7 for three arguments, argument 0 is 5 and argument 2 is 7.
  if (op_word & kLocalBit) {
    // Stack form: the deepest of the n values is argument 0.
    for (int i = n - 1; i >= 0; --i) args[static_cast<std::size_t>(i)] = pop_value();
    return;
  }
  // Immediate form: argument 0 is the word's low half; each following word gives two, low half first.
  args[0] = sign_extend16(op_word);
  std::uint32_t word = 0;
  // Odd arguments fetch a new word and even ones use its high half, so n arguments consume n / 2
  // further words, rounded down. Four arguments read two words, and the high half of the second is
  // skipped.
  for (int i = 1; i < n; ++i) {
    if (i % 2 == 1) {
      word = next_word();
      args[static_cast<std::size_t>(i)] = sign_extend16(word);
    } else {
      args[static_cast<std::size_t>(i)] = sign_extend16(word >> 16);
    }
  }
}

// ---- Binary operations ----

bool script_binary_op(int op, int form, int type, std::int32_t value, std::int32_t operand, std::int32_t* result) {
  // The type affects only division, remainder, right shift and the ordering comparisons; the other
  // operations give the same bits for signed and unsigned values.
  const bool is_unsigned = (type & kTypeUnsignedBit) != 0;
  const auto uv = static_cast<std::uint32_t>(value);
  const auto uo = static_cast<std::uint32_t>(operand);
  // Shift counts use their low five bits, so a shift by 33 shifts by 1.
  const unsigned shift = uo & 31u;
  std::int32_t r = 0;
  switch (op) {
    case kBinAdd:
      r = runtime::wrap_add(value, operand);
      break;
    case kBinSub:
      r = runtime::wrap_sub(value, operand);
      break;
    case kBinMul:
      r = runtime::wrap_mul(value, operand);
      break;
    case kBinDiv:
      // The console's division: by 0 it gives -1 (or 1 for a negative dividend, 0xFFFFFFFF unsigned);
      // INT32_MIN / -1 wraps to itself.
      if (operand == 0) {
        static runtime::WarnOnceSite site("script_vm:divide_zero");
        warn_once(site, "script VM: a script divides by 0 (the console's result is used)");
      }
      if (is_unsigned) {
        // The zero test is needed here because dividing by 0 is undefined in C++; the signed case
        // leaves it to console_div.
        r = static_cast<std::int32_t>(uo == 0 ? 0xFFFFFFFFu : uv / uo);
      } else {
        r = runtime::console_div(value, operand);
      }
      break;
    case kBinRem:
      if (operand == 0) {
        static runtime::WarnOnceSite site("script_vm:divide_zero");
        warn_once(site, "script VM: a script divides by 0 (the console's result is used)");
      }
      if (is_unsigned) {
        r = static_cast<std::int32_t>(uo == 0 ? uv : uv % uo);
      } else {
        r = runtime::console_rem(value, operand);
      }
      break;
    case kBinAnd:
      r = static_cast<std::int32_t>(uv & uo);
      break;
    case kBinOr:
      r = static_cast<std::int32_t>(uv | uo);
      break;
    case kBinXor:
      r = static_cast<std::int32_t>(uv ^ uo);
      break;
    case kBinShl:
      r = runtime::wrap_shl(value, shift);
      break;
    case kBinShr:
      // A value of -8 shifted right by 1 gives -4 for signed types and 0x7FFFFFFC for unsigned
      // ones.
      r = is_unsigned ? static_cast<std::int32_t>(uv >> shift) : runtime::sra(value, shift);
      break;
    case kBinEq:
    case kBinNe:
    case kBinGt:
    case kBinLt:
    case kBinGe:
    case kBinLe: {
      // Comparisons exist only in the accumulator form. In place the call reports failure and
      // leaves the result alone, so the caller stores nothing.
      if (form != kBinFormAccumulator) return false;
      // The ordering comparisons of the unsigned types compare unsigned, as the console's sltu does.
      const bool gt = is_unsigned ? uv > uo : value > operand;
      const bool lt = is_unsigned ? uv < uo : value < operand;
      switch (op) {
        case kBinEq:
          r = value == operand;
          break;
        case kBinNe:
          r = value != operand;
          break;
        case kBinGt:
          r = gt;
          break;
        case kBinLt:
          r = lt;
          break;
        case kBinGe:
          r = !lt;
          break;
        default:
          r = !gt;
          break;
      }
      break;
    }
    default:
      return false;
  }
  // Written on success only, and a null pointer is accepted for callers that just want to know
  // whether the combination exists.
  if (result) *result = r;
  return true;
}

// ---- The run of one frame ----

void ScriptCtx::trace_word() const {
  if (!trace_on()) return;
  const std::int64_t index = (code_pos - code_base) / 4;
  std::uint32_t word = 0;
  // Checks the range itself instead of calling code_word_at, so that tracing does not use up that
  // method's one-time warning and the position does not move.
  if (code_pos >= 0 && runtime::range_fits(script_.size(), static_cast<std::size_t>(code_pos), 4)) {
    word = BlockView{script_}.u32(static_cast<std::size_t>(code_pos));
  }
  runtime::log_printf("[vm] w%ld %08x depth %d call_sp %ld value_sp %ld\n", static_cast<long>(index),
                      static_cast<unsigned>(word), call_depth, static_cast<long>(call_sp / 4),
                      static_cast<long>(value_sp / 4));
}

void ScriptCtx::event_start_check() {
  FieldContext& c = field_context();
  const BlockView g = script_globals_view();
  std::int16_t control = g.s16(fs::kControlSlot);
  // A control slot of -1 means that nobody is under the player's control, which is also the state
  // while an event runs; neither a talk nor a trigger may start then.
  if (control == -1) return;
  const std::uint16_t latched = c.pad_latched[0];
  const std::uint16_t confirm = c.header_block.u16(header::kButtonConfirm);
  const std::uint16_t second = c.header_block.u16(header::kButtonSecond);
  const bool held = g.u8(fs::kEncountersHeld) != 0;
  if ((latched & (confirm | second)) != 0 && !held && trigger_running == -1 && !talk_active &&
      field_current_state() == 0) {
    // The argument is nonzero when the confirm button was pressed, which searches for a talk
    // partner. With the second button alone it is 0 and the search is for a pickpocket victim.
    // Pressing both gives a talk.
    if (find_talk_target(latched & confirm)) {
      talk_active = 1;
      // The slot is kept for settle_wait, which puts it back once the talk's windows are gone.
      saved_control_slot = control;
      g.set_u16(fs::kControlSlot, 0xFFFF);
    }
  }
  // Read again on purpose: a talk that just started has set the slot to -1, which keeps a trigger
  // from starting in the same check.
  control = g.s16(fs::kControlSlot);
  if (control != -1 && !held && trigger_running == -1) {
    check_triggers();
    g.set_u8(fs::kTriggerDuringCountdown, (trigger_running != -1 && g.u8(fs::kCountdown) != 0) ? 1 : 0);
  }
}

void ScriptCtx::music_request_step() {
  if (music_request == -1) return;
  // The second stage of a request. The first, at the end of the method, installs the music when it
  // is ready; a later pass starts it and clears the request, which also releases a script in
  // kWaitMusic.
  if (music_installed) {
    if (sound_busy() == 1) return;
    // A sequence that is already playing is not started again, but the request is finished all the
    // same.
    if (!sound_is_playing()) {
      if (music_fade) {
        sound_play_sequence_fade(static_cast<std::int16_t>(music_fade_a), music_fade_b);
      } else {
        sound_play_sequence();
      }
    }
    field_music_clear();
    music_installed = 0;
    music_request = -1;
    return;
  }
  if (music_ready && sound_busy() == 0 && field_install_music(music_request) != 0) music_installed = 1;
}

void ScriptCtx::run() {
  FieldContext& c = field_context();
  const BlockView g = script_globals_view();
  rebound = 0;
  // Counts down by one per call of run and stops at 0, so it is not tied to the number of words
  // executed.
  if (const std::uint8_t countdown = g.u8(fs::kCountdown); countdown != 0) g.set_u8(fs::kCountdown, countdown - 1);
  indexed_address_ = 0;
  element_kind_ = 0;

  // Every pass of the loop counts, also the ones a hook answers for the VM: a script (or a hook) that never
  // waits yields after max_words_per_frame and goes on in the next frame, so the frame loop, and with it the
  // quit prompt and the window, keep running.
  std::uint32_t words = 0;
  // Set for the first pass and again after a new script was bound, so that talks and triggers are
  // looked at once before its code runs.
  bool restart = true;
  for (;;) {
    if (restart) {
      restart = false;
      if (c.menu_closed) return;
      // A synchronous call skips the event check: starting another event inside it would mix two
      // events in the same depth and control fields.
      if (!sync_call) event_start_check();
    }
    // The end-of-step check.
    if (!sync_call && sleep_frames > 0) {
      // A sleep of 3 with 2 frames per tick goes to 1, then to 0, and the code goes on in the
      // third run. The run ends even when the count reaches 0 here. Synchronous calls do not
      // sleep.
      sleep_frames = std::max(0, sleep_frames - c.frames_this_tick);
      return;
    }
    // The count is raised before the comparison, so exactly max_words_per_frame passes do their
    // work.
    if (++words > max_words_per_frame) {
      warn_once("script_vm:word_limit", [&] {
        return format_text(
            "script VM: the script ran %u words in one frame without waiting; it goes on in the "
            "next frame",
            max_words_per_frame);
      });
      return;
    }
    music_request_step();
    // Asked before each word, so a wait begun by one word takes hold before the next one is
    // fetched.
    const Settle settled = settle_wait();
    if (settled == Settle::kHold) return;
    if (settled == Settle::kRestart) {
      restart = true;
      continue;
    }
    trace_word();
    if (kv::game::ap::hub_ask_hook_armed() != 0 && kv::game::ap::hub_ask_choice(*this)) continue;

    // A position outside the bound block would read 0 words forever: the script stops there (it stays put
    // until an event or the next bind moves it).
    if (code_pos < 0 || !runtime::range_fits(script_.size(), static_cast<std::size_t>(code_pos), 4)) {
      // The result is not needed; the call is made for its one-time warning about the position.
      code_word_at(code_pos);
      return;
    }
    // Recorded before next_word moves the position, so it names the operation's own word and not
    // its operands. store_global passes it to its hook.
    script_vm_counters().current_word_offset = code_pos - code_base;
    const std::uint32_t word = next_word();
    const std::uint32_t code = word >> 24;
    // The codes taken out of the range have no case in execute_inline and are handled by
    // run_extended_op together with all codes above 0x63.
    if (code >= 0x01 && code <= 0x63 && code != 0x1E && code != 0x1F && code != 0x20 && code != 0x37 && code != 0x39) {
      if (execute_inline(word) == Flow::kEndRun) return;
      continue;
    }
    run_extended_op(word);
    // The operation has put another script in place. The pass starts over so that the frame goes
    // on with the new script's position and events.
    if (rebound) {
      rebound = 0;
      restart = true;
    }
  }
}

// ---- Waits ----

ScriptCtx::Settle ScriptCtx::settle_wait() {
  if constexpr (runtime::kFaultsBuilt) {
    if (runtime::fault_on(runtime::Fault::kScriptWaitStays) && wait_state != kWaitNone && wait_state != kWaitCampMenu)
      return Settle::kHold;
  }
  // In a synchronous call the waits for windows, fades, cameras, actors and sprite packs count as
  // over at once, because no further frame passes inside it. The map change, choice, battle and
  // camp menu waits make no such exception.
  switch (wait_state) {
    case kWaitMapChange:
      return settle_map_change();
    case kWaitWindow: {
      if (!sync_call) {
        // Window states -1 and 1 release the script; any other state keeps it waiting.
        const int state = msg_window_state_any(wait_arg);
        if (state != -1 && state != 1) return Settle::kHold;
      }
      if (talk_active && talk_ending) {
        // Undoes the two states start_talk pushed on the partner and on the player's actor. Either
        // may have vanished during the talk, so each slot is tested first.
        if (talk_target != -1) {
          if (actor_exists(talk_target)) actor_pop_state(talk_target, 1);
          if (actor_exists(saved_control_slot)) actor_pop_state(saved_control_slot, 0);
        }
        talk_active = 0;
        script_globals_view().set_u16(fs::kControlSlot, static_cast<std::uint16_t>(saved_control_slot));
      }
      talk_ending = 0;
      wait_state = kWaitNone;
      return Settle::kGoOn;
    }
    case kWaitFade:
      if (!sync_call && fade_busy(wait_arg) != 0) return Settle::kHold;
      wait_state = kWaitNone;
      return Settle::kGoOn;
    case kWaitCamera:
      if (!sync_call && !camscript_done()) return Settle::kHold;
      wait_state = kWaitNone;
      return Settle::kGoOn;
    case kWaitActor:
      if (!sync_call && actor_busy(wait_arg) == 1) return Settle::kHold;
      wait_state = kWaitNone;
      return Settle::kGoOn;
    case kWaitSpritePack:
      // The question is repeated on each run until the answer is nonzero, so the same call serves
      // as request and as test.
      if (!sync_call && field_require_sprite_pack(wait_arg) == 0) return Settle::kHold;
      wait_state = kWaitNone;
      return Settle::kGoOn;
    case kWaitMusic:
      // In a synchronous call the music wait lets the code go on without ending.
      if (music_request == -1) {
        wait_state = kWaitNone;
        return Settle::kGoOn;
      }
      return sync_call ? Settle::kGoOn : Settle::kHold;
    case kWaitChoice:
      return settle_choice();
    case kWaitBattle:
    case kWaitBattleTransition:
    case kWaitBattleFlag:
      return settle_battle();
    case kWaitCampMenu:
      // There is no exception for synchronous calls here: while the menu has a kind, the run ends.
      if (camp_menu_get_kind() != 0) return Settle::kHold;
      wait_state = kWaitNone;
      return Settle::kGoOn;
    default:
      // 0, the never-set 7 and 10, and anything else: no wait.
      return Settle::kGoOn;
  }
}

ScriptCtx::Settle ScriptCtx::settle_map_change() {
  FieldContext& c = field_context();
  const BlockView bits = c.flag_bits;
  // The leader slot is the opposite of the flag: a clear flag gives slot 1, a set flag slot 0.
  const int slot = 1 - ((bits.u8(kFlagLeaderSlot >> 3) >> (kFlagLeaderSlot & 7)) & 1);
  if (change_fade == 0 && actor_exists(slot)) actor_or_flags(slot, 0, kActorHiddenFlag);
  // Kinds 1 and 2 of the change do not wait for a running fade; the others load the map only when
  // no fade is busy.
  if (fade_busy(-1) != 0 && change_fade != 1 && change_fade != 2) return Settle::kHold;
  // The screen has to be captured before the load below replaces the map.
  if (change_fade == 1) fade_capture_screen();
  field_load_map(wait_arg, 1, change_keep ? 2 : 0);
  // The load re-binds the script, which ends the wait; a load that did not bind must not be asked again on
  // every word.
  wait_state = kWaitNone;
  // Both values are read after the load, because they have to describe the map that was entered
  // and not the one that was left.
  const bool no_leader = ((bits.u8(kFlagWorldNoLeader >> 3) >> (kFlagWorldNoLeader & 7)) & 1) &&
                         script_globals_view().u8(fs::kWorldMap) != 0;
  if (!no_leader) {
    const BlockView lr = c.leader;
    actor_create(slot, slot, lr.s32(leader::kPosX), lr.s32(leader::kPosY), lr.s32(leader::kPosZ), change_angle,
                 change_param, kNoEntry, kNoEntry, kLeaderCreateFlags);
    actor_or_flags(slot, 0, kLeaderActorFlags);
  }
  // The code position now belongs to the newly bound script, so the pass starts over instead of
  // fetching a word with stale state.
  return Settle::kRestart;
}

ScriptCtx::Settle ScriptCtx::settle_choice() {
  FieldContext& c = field_context();
  const int window = wait_arg;
  const int state = msg_window_state_one(window);
  // Input is taken only in these four window states; in all others the player's presses are
  // ignored.
  if (state != -1 && state != 1 && state != 6 && state != 7) return Settle::kHold;
  draw_choice_highlight(*this);
  const std::uint16_t latched = c.pad_latched[0];
  // Puts the answer where the script will look for it and enables the lines again, so a line
  // switched off for this choice is not still off in the next one.
  auto end_choice = [&](std::int32_t result) {
    set_accumulator(result);
    wait_state = kWaitNone;
    std::fill_n(choice_enabled.begin(), kChoiceResetLines, std::int16_t{1});
  };
  if (latched & c.header_block.u16(header::kButtonConfirm)) {
    sound_play_sfx(kSfxConfirm, 0, kSfxVolume);
    // The accumulator receives the line number counted from 0. The run still ends, so the script
    // acts on the answer in the next frame. As confirm is tested first, it wins over cancel when
    // both are pressed.
    end_choice(choice_cursor);
    if (choice_close_window) msg_window_set_close_flag(window, 1);
    return Settle::kHold;
  }
  if (latched & c.header_block.u16(header::kButtonCancel)) {
    // A choice that must be answered plays the refusal sound and stays open.
    if (choice_cancel_allowed == 0) {
      sound_play_sfx(kSfxRefused, 0, kSfxVolume);
      return Settle::kHold;
    }
    sound_play_sfx(kSfxCancel, 0, kSfxVolume);
    // A cancelled choice gives -1, which no line number can equal.
    end_choice(-1);
    msg_window_request_close(window);
    if (choice_close_window) msg_window_set_close_flag(window, 1);
    return Settle::kHold;
  }
  if (choice_input_lock == 0) {
    const std::uint16_t repeat = c.pad_repeat[0];
    if (repeat & pad_button::kUp) {
      if (choice_cursor > 0) {
        --choice_cursor;
        sound_play_sfx(kSfxCursor, 0, kSfxVolume);
      } else if (latched & pad_button::kUp) {
        choice_cursor = static_cast<std::int16_t>(choice_count - 1);
        sound_play_sfx(kSfxCursor, 0, kSfxVolume);
      }
    } else if (repeat & pad_button::kDown) {
      if (choice_cursor < choice_count - 1) {
        ++choice_cursor;
        sound_play_sfx(kSfxCursor, 0, kSfxVolume);
      } else if (latched & pad_button::kDown) {
        choice_cursor = 0;
        sound_play_sfx(kSfxCursor, 0, kSfxVolume);
      }
    }
  }
  return Settle::kHold;
}

ScriptCtx::Settle ScriptCtx::settle_battle() {
  // Each step of the battle start ends the run; the next frame takes the next step.
  switch (wait_state) {
    case kWaitBattle:
      if (encounter_entries_missing() != 0) {
        // An entry whose request was refused never arrives, so the battle could never start: the encounter is
        // given up and the script goes on after it rather than freezing the field.
        warn_once("script_vm:battle_refused",
                  "script VM: an entry of the scripted battle could not be requested; the battle is dropped and "
                  "the script goes on");
        // Dropping the encounter comes before ending the wait, so that no half-requested battle is
        // left behind when the script goes on.
        encounter_drop();
        wait_state = kWaitNone;
        return Settle::kGoOn;
      }
      // An entry whose read failed counts as done, as at the field's own hand-over: the battle loads that data
      // kind itself.
      if (voice_bank_get_step() < kVoiceBanksLoaded ||
          resident_entries_count(1) + resident_entries_failed(1) != encounter_entry_count()) {
        // Loaded and failed entries together must reach the encounter's count: of 5 entries, 4
        // loaded and 1 failed are enough. The voice banks must have come to their last step as
        // well.
        return Settle::kHold;
      }
      field_start_battle(static_cast<int>(runtime::rng_below(2)));
      // A second slot at priority 1: until the hand-over the VM runs twice per frame.
      field_task_add(this, kBattleTaskPriority);
      // The state moves on with the transition already started, so the next run polls it and does
      // not start a second battle.
      wait_state = kWaitBattleTransition;
      return Settle::kHold;
    case kWaitBattleTransition:
      if (!battle_transition_done()) return Settle::kHold;
      field_destroy_battle_transition();
      field_context().ot_enabled = 0;
      // The transition is destroyed exactly once, which is why the state changes in the same step.
      wait_state = kWaitBattleFlag;
      return Settle::kHold;
    default:
      if (battle_transition_flag() == 0) return Settle::kHold;
      // Leaves the field for the battle; without a field the service ends the wait and the script goes on.
      field_exit_to_program(1);
      // The exit may have cleared the wait itself, so the state is looked at again after the call.
      return wait_state == kWaitNone ? Settle::kGoOn : Settle::kHold;
  }
}

// ---- Inline operations ----

ScriptCtx::Flow ScriptCtx::call_return() {
  if (call_sp < kCallFrameBytes || call_sp > kCallStackLimit) {
    // A return with no frame would jump to whatever lies below the stack. The script stays on this word
    // until an event or the next bind moves it.
    warn_once("script_vm:call_underflow",
              "script VM: a return finds the call stack empty; the script stops at that word");
    // next_word has already moved past the return; stepping back keeps the position on it, so the
    // following frames stop at the same word instead of running into what comes after.
    code_pos -= 4;
    return Flow::kEndRun;
  }
  call_sp -= kCallFrameBytes;
  const BlockView st = field_context().state_block;
  const auto at = kCallStackOffset + static_cast<std::size_t>(call_sp);
  // The frame holds distances, so the bases of the current bind are added again. The clamp keeps a
  // damaged frame's pointers in a range where the later sums cannot overflow.
  local_ptr = clamp_area(static_cast<std::int64_t>(local_base) + st.s32(at + 0));
  local_flag_ptr = clamp_area(static_cast<std::int64_t>(local_flag_base) + st.s32(at + 4));
  // The caller's own sleep comes back with it; a call had set the count to 0 for the code it
  // entered.
  sleep_frames = st.s32(at + 8);
  code_pos = code_base + st.s32(at + 12);
  // A trigger starts at depth 1. A nested call raises it to 2, its return brings it back to 1 and
  // the event goes on; the next return gives 0 and the event is over.
  --call_depth;
  if (call_depth > 0) return Flow::kNext;

  // The event has ended.
  if (talk_active) {
    // The talk does not end at once: its windows may still be open. A wait for any window is set,
    // and settle_wait does the rest when they are gone.
    talk_ending = 1;
    wait_state = kWaitWindow;
    wait_arg = -1;
  }
  if (sync_call) {
    sync_call = 0;
    if (event_ends_sync) {
      event_ends_sync = 0;
      // Ends the inner run started by call_entry. Without this it would go on with the caller's
      // words inside the nested loop.
      return Flow::kEndRun;
    }
  } else if (trigger_running != -1) {
    trigger_running = -1;
    // Gives control back to the slot that fire took it from. A talk gets its slot back in
    // settle_wait instead.
    script_globals_view().set_u16(fs::kControlSlot, static_cast<std::uint16_t>(saved_control_slot));
  }
  return Flow::kNext;
}

ScriptCtx::Flow ScriptCtx::execute_inline(std::uint32_t word) {
  const std::uint32_t code = word >> 24;
  // The same word is cut in two ways: 24 bits for jumps, calls and constants, 23 bits plus the
  // local mark for variables and flags.
  const std::uint32_t operand24 = word & kOperand24;
  const bool local = (word & kLocalBit) != 0;
  const int flag_n = static_cast<int>(word & kOperand23);

  switch (code) {
    case 0x01:
    case 0x02:
    case 0x08:
      store_var(word, 4, pop_value());
      break;
    case 0x03:
    case 0x04:
      store_var(word, 2, pop_value());
      break;
    case 0x05:
    case 0x06:
      store_var(word, 1, pop_value());
      break;
    case 0x07:
      store_flag(local, flag_n, pop_value() != 0);
      break;
    case 0x09: {
      const std::int32_t i = pop_value();
      // Multiplies the index by the element size to get a byte offset. The operand serves twice:
      // size 2 with index 5 leaves 10 in the accumulator and makes the next indexed load read
      // signed 16-bit elements.
      set_accumulator(runtime::wrap_mul(static_cast<std::int32_t>(operand24 & kOperand23), i));
      element_kind_ = operand24;
      break;
    }
    case 0x0A:
      // Adds the array's base to the offset left in the accumulator: base 0x100 and offset 10 give
      // 0x10A. The address is kept so that a following typed word with an empty operand can store
      // to the same element.
      indexed_address_ = operand24 + static_cast<std::uint32_t>(accumulator());
      set_accumulator(load_indexed(static_cast<int>(element_kind_), indexed_address_));
      break;
    case 0x0B:
    case 0x0F:
      push_value(load_var(word, 4, false));
      break;
    case 0x0C:
      push_value(load_var(word, 2, true));
      break;
    case 0x0D:
      push_value(load_var(word, 1, false));
      break;
    case 0x0E:
      // A word naming global flag 0 by its low 16 bits pushes the accumulator instead.
      if ((word & kIndexedFormMask) == 0) {
        push_value(accumulator());
      } else {
        push_value(load_flag(local, flag_n) ? 1 : 0);
      }
      break;
    case 0x10: {
      const std::uint32_t next = next_word();
      // Here the first word names a variable that holds the offset and the second gives the base.
      // The element kind is the one set by an earlier 0x09 or 0x11.
      indexed_address_ = next + static_cast<std::uint32_t>(load_var(word, 4, false));
      set_accumulator(load_indexed(static_cast<int>(element_kind_), indexed_address_));
      break;
    }
    case 0x11:
      // Like 0x09, but the index comes from the accumulator and not from the stack, so a value
      // just computed can be scaled directly.
      set_accumulator(runtime::wrap_mul(static_cast<std::int32_t>(operand24 & kOperand23), accumulator()));
      element_kind_ = operand24;
      break;
    case 0x12:
      // The operand is not sign-extended, so this form pushes 0 to 16777215. Negative and larger
      // numbers need the two-word form 0x13.
      push_value(static_cast<std::int32_t>(operand24));
      break;
    case 0x13:
      push_value(static_cast<std::int32_t>(next_word()));
      break;
    case 0x14:
      // A call past the 16 frames is refused: the script stops for this frame after the call word, as though
      // the call had returned at once.
      if (!push_frame()) return Flow::kEndRun;
      code_pos = code_offset_of(operand24);
      // Raised only after the frame was accepted, so depth and frames stay in step with the
      // returns.
      ++call_depth;
      sleep_frames = 0;
      break;
    case 0x15:
      code_pos = code_offset_of(operand24);
      break;
    case 0x16:
      // The value is popped whether or not the jump is taken, which keeps the stack level on both
      // paths.
      if (pop_value() == 0) code_pos = code_offset_of(operand24);
      break;
    case 0x17:
      return call_return();
    case 0x18: {
      const auto next = static_cast<std::int32_t>(next_word());
      // The second word is signed and moves the variable pointer; the operand is unsigned and
      // moves the flag pointer upward. No operation word is needed to undo this: the return
      // restores both from the frame.
      move_local_pointers(static_cast<std::int64_t>(local_ptr) + next,
                          static_cast<std::int64_t>(local_flag_ptr) + operand24);
      break;
    }
    case 0x19: {
      const auto next = static_cast<std::int32_t>(next_word());
      push_value(load_var(word, 4, false) == next ? 1 : 0);
      break;
    }
    case 0x1A:
      store_var(word, 4, static_cast<std::int32_t>(next_word()));
      break;
    case 0x1B: {
      const auto next = static_cast<std::int32_t>(next_word());
      push_value(load_var(word, 2, true) == next ? 1 : 0);
      break;
    }
    case 0x1C: {
      const auto next = static_cast<std::int32_t>(next_word());
      push_value(load_var(word, 1, false) == next ? 1 : 0);
      break;
    }
    case 0x1D: {
      const auto next = static_cast<std::int32_t>(next_word());
      push_value((load_flag(local, flag_n) ? 1 : 0) == next ? 1 : 0);
      break;
    }
    case 0x21: {
      const auto next = static_cast<std::int32_t>(next_word());
      // The variable keeps only the bits of its type, but the accumulator below gets the whole
      // value: storing 0x12345 in a 16-bit variable leaves 0x2345 there and 0x12345 in the
      // accumulator.
      store_typed(resolve_indexed(word), next);
      set_accumulator(next);
      break;
    }
    case 0x22: {
      const std::int32_t value = pop_value();
      store_typed(resolve_indexed(word), value);
      set_accumulator(value);
      break;
    }
    case 0x38: {
      // Both operands have been computed and are popped in either case, so the operation does not
      // skip the second one when the first decides the result.
      const std::int32_t b = pop_value();
      const std::int32_t a = pop_value();
      set_accumulator(a != 0 && b != 0);
      break;
    }
    case 0x3A: {
      const std::int32_t b = pop_value();
      const std::int32_t a = pop_value();
      set_accumulator(a != 0 || b != 0);
      break;
    }
    case 0x47:
    case 0x48: {
      const int type = static_cast<int>((word >> kTypeShift) & 0xF);
      // Flags and numbers that name no type are left alone; only the six number types can be
      // counted up or down.
      if (type == kTypeFlag || (type > kTypeU8 && type < kTypeU32) || type > kTypeU8Unsigned) break;
      const std::int32_t v = load_typed_for_update(word);
      store_typed_type(type, word, code == 0x47 ? runtime::wrap_add(v, 1) : runtime::wrap_sub(v, 1));
      break;
    }
    case 0x49: {
      const int type = static_cast<int>((word >> kTypeShift) & 0xF);
      const std::int32_t v = load_typed(word);
      // A flag is negated logically, anything else bit by bit: 5 becomes -6.
      set_accumulator(type == kTypeFlag ? (v == 0) : ~v);
      break;
    }
    case 0x4A:
      set_accumulator(~pop_value());
      break;
    case 0x4B:
      set_accumulator(load_typed(word) == 0);
      break;
    case 0x4C:
      set_accumulator(pop_value() == 0);
      break;
    case 0x61:
    case 0x62:
    case 0x63: {
      // The destination is one 32-bit variable: upward from the local pointer for a local, the globals for a
      // global; each of the n words is stored there in turn, so the last one remains. Only words inside the
      // block are read, so a damaged count cannot make the loop long.
      const std::uint32_t count = next_word();
      const std::int64_t first = code_pos;
      // The position moves past the whole list at once, including words that lie outside the
      // block. The run loop then stops there if the list led out of it.
      code_pos += 4 * static_cast<std::int64_t>(count);
      const auto in_block = std::max<std::int64_t>(0, (static_cast<std::int64_t>(script_.size()) - first) / 4);
      const std::int64_t n = std::min<std::int64_t>(count, in_block);
      // One read past the readable part, made for the warning of code_word_at.
      if (n < static_cast<std::int64_t>(count)) code_word_at(first + 4 * n);
      const std::uint32_t k = word & kOperand23;
      for (std::int64_t i = 0; i < n; ++i) {
        const auto value = static_cast<std::int32_t>(code_word_at(first + 4 * i));
        if (local) {
          const std::int64_t at = static_cast<std::int64_t>(local_ptr) + k;
          if (globals_fit(at, 4)) {
            script_globals_view().set_s32(static_cast<std::size_t>(at), value);
          } else {
            static runtime::WarnOnceSite site("script_vm:local_write");
            warn_once(site, [&] {
              return format_text(
                  "script VM: a 4-byte local store at offset %u above the local pointer %d lies "
                  "outside the script globals; dropped",
                  k, local_ptr);
            });
          }
        } else {
          store_global(k, 4, value);
        }
      }
      break;
    }
    default: {
      // The binary operations: 0x23-0x36 and 0x3B-0x46 to the accumulator, 0x4D-0x60 in place; odd codes take
      // the next word as operand, even codes pop it.
      int op = -1;
      int form = kBinFormAccumulator;
      if (code >= 0x23 && code <= 0x36) {
        // The number is halved because two neighbouring codes share one operation: 0x25 and 0x26
        // both give operation 1 and differ only in where the operand comes from.
        op = static_cast<int>(code - 0x23) / 2;
      } else if (code >= 0x3B && code <= 0x46) {
        op = kBinEq + static_cast<int>(code - 0x3B) / 2;
      } else if (code >= 0x4D && code <= 0x60) {
        op = static_cast<int>(code - 0x4D) / 2;
        form = kBinFormInPlace;
      }
      if (op < 0) {
        // Codes in the inline range that fit none of the three groups end here; they are counted
        // and the next word runs.
        script_note_unknown(word);
        break;
      }
      const bool odd = (code & 1) != 0;
      // The operand is fetched before the type is looked at, so the code position and the stack
      // stay right even when the operation turns out to do nothing.
      const std::int32_t operand = odd ? static_cast<std::int32_t>(next_word()) : pop_value();
      const std::uint32_t t = resolve_indexed(word);
      const int type = static_cast<int>((t >> kTypeShift) & 0xF);
      std::int32_t result = 0;
      if (form == kBinFormAccumulator) {
        if (script_binary_op(op, form, type, load_typed(t), operand, &result)) set_accumulator(result);
        break;
      }
      if (type == kTypeFlag) {
        // A flag combines with bit 0 of the operand under and, or and exclusive or; other operations leave it.
        if (op != kBinAnd && op != kBinOr && op != kBinXor) break;
        const std::int32_t bit = load_flag((t & kLocalBit) != 0, static_cast<int>(t & kTypedOffsetMask)) ? 1 : 0;
        // The flag is treated as the number 0 or 1. A set flag with operand 3 under exclusive or
        // gives 1 ^ 1 = 0 and is cleared.
        script_binary_op(op, form, kTypeS32, bit, operand & 1, &result);
        store_flag((t & kLocalBit) != 0, static_cast<int>(t & kTypedOffsetMask), result != 0);
        break;
      }
      if ((type > kTypeFlag && type < kTypeU32) || type > kTypeU8Unsigned) break;
      // Reads through the update form, which extends both 16-bit types with their sign. The result
      // goes back only when the operation is defined in place.
      if (script_binary_op(op, form, type, load_typed_for_update(t), operand, &result)) {
        store_typed_type(type, t, result);
      }
      break;
    }
  }
  return Flow::kNext;
}

// ---- Synchronous calls ----

void ScriptCtx::call_entry(std::uint16_t entry) {
  if (entry == kNoEntry) return;
  // Nothing has been changed yet when the frame is refused, so leaving here needs no clean-up.
  if (!push_frame()) return;
  // The frame covers the position, the local pointers and the sleep. Depth, wait, talk state and
  // accumulator are not in it and are therefore kept in local variables.
  const std::int32_t saved_depth = call_depth;
  const std::int32_t saved_wait = wait_state;
  const std::uint8_t saved_talk = talk_active;
  const std::int32_t saved_accumulator = accumulator();
  sleep_frames = 0;
  sync_call = 1;
  // Together with the depth of 1 this makes the entry's own return end the inner run.
  event_ends_sync = 1;
  call_depth = 1;
  wait_state = kWaitNone;
  talk_active = 0;
  code_pos = code_offset_of(entry);
  // Runs the entry within this call. The return inside it restores the caller's position from the
  // frame. The inner run also resets the indexed address, so a caller cannot rely on one across
  // the call.
  run();
  talk_active = saved_talk;
  call_depth = saved_depth;
  wait_state = saved_wait;
  // Cleared here too, since the inner run can end without reaching the return that would clear it.
  sync_call = 0;
  // The entry's last result is discarded: the interrupted code finds the accumulator as it left
  // it.
  set_accumulator(saved_accumulator);
}

// ---- The VM state over a battle ----

namespace {

// Matches the array allocation in save_state. Its address also serves as the mark by which
// restore_state recognises the VM's own blocks.
void free_saved_vm_block(void* block) { delete[] static_cast<std::uint8_t*>(block); }

// Frees every block stored under the VM state's id that came with a free function, once each, and releases
// the id.
void drop_saved_vm_blocks(HandoffStore& store) {
  std::array<void*, HandoffStore::kSlots> freed{};
  std::size_t freed_count = 0;
  for (int i = 0; i < HandoffStore::kSlots; ++i) {
    const auto slot = static_cast<std::size_t>(i);
    void* block = store.blocks[slot];
    if (store.ids[slot] != kHandoffVmState || !block || !store.free_functions[slot]) continue;
    // The same block may be stored in more than one slot; the list of freed pointers keeps it from
    // being freed twice.
    if (std::find(freed.begin(), freed.begin() + static_cast<std::ptrdiff_t>(freed_count), block) !=
        freed.begin() + static_cast<std::ptrdiff_t>(freed_count)) {
      continue;
    }
    freed[freed_count++] = block;
    store.free_functions[slot](block);
  }
  store.release(kHandoffVmState);
}

}  // namespace

void ScriptCtx::save_state() {
  FieldContext& c = field_context();
  const BlockView g = script_globals_view();
  // Positions go into 16-bit fields as distances from their bases, because the script is bound
  // again after the battle and the bases are then computed anew. Of the two stacks only the depths
  // are recorded here.
  g.set_u16(fs::kSavedCodePos, static_cast<std::uint32_t>(code_pos - code_base));
  g.set_u16(fs::kSavedLocalOffset, static_cast<std::uint32_t>(local_ptr - local_base));
  g.set_u16(fs::kSavedLocalFlagOffset, static_cast<std::uint32_t>(local_flag_ptr - local_flag_base));
  g.set_u16(fs::kSavedValueDepth, static_cast<std::uint32_t>(value_sp));
  g.set_u16(fs::kSavedCallDepth, static_cast<std::uint32_t>(call_sp));
  g.set_u16(fs::kSavedTriggerRunning, static_cast<std::uint32_t>(trigger_running));

  std::size_t active = 0;
  for (const TriggerEntry& t : triggers) active += t.active ? 1 : 0;
  // Three active triggers, for example, take 8 + 3 * 76 + 24 = 260 bytes.
  const std::size_t size = kSavedHeadBytes + kTriggerRecordBytes * active + kSavedTailBytes;
  auto* bytes = new std::uint8_t[size]();
  const BlockView block{std::span<std::uint8_t>(bytes, size)};
  block.set_u32(0, static_cast<std::uint32_t>(size));
  block.set_u16(4, static_cast<std::uint32_t>(active));
  std::size_t at = kSavedHeadBytes;
  for (std::size_t i = 0; i < triggers.size(); ++i) {
    const TriggerEntry& t = triggers[i];
    if (!t.active) continue;
    // Kept as a word index, which restore_state turns into a position in the newly bound block.
    block.set_u32(at + 0, static_cast<std::uint32_t>((t.code_pos - code_base) / 4));
    block.set_u8(at + 4, t.active);
    block.set_u8(at + 5, t.hold);
    block.set_u8(at + 6, t.always);
    block.set_u8(at + 7, t.spare);
    block.set_u16(at + 8, static_cast<std::uint16_t>(t.hold_threshold));
    block.set_u16(at + 10, t.alternate_entry);
    block.set_s32(at + 12, t.reserved);
    block.set_u32(at + 16, t.button_mask);
    for (std::size_t k = 0; k < t.corners.size(); ++k) block.set_s32(at + 20 + 4 * k, t.corners[k]);
    block.set_u16(at + 52, static_cast<std::uint16_t>(t.height_low));
    block.set_u16(at + 54, static_cast<std::uint16_t>(t.height_high));
    for (std::size_t k = 0; k < t.box.size(); ++k) block.set_s32(at + 56 + 4 * k, t.box[k]);
    // Only active entries are written, so each carries its table index. The scripts know triggers
    // by that number, and it must be the same afterwards.
    block.set_u32(at + 72, static_cast<std::uint32_t>(i));
    at += kTriggerRecordBytes;
  }
  block.set_s32(at + 0, saved_control_slot);
  block.set_s32(at + 4, call_depth);
  block.set_s32(at + 8, control_pending ? 1 : 0);
  block.set_s32(at + 12, trigger_inside);
  block.set_s32(at + 16, trigger_running);
  block.set_u16(at + 20, static_cast<std::uint16_t>(menu_return_entry));

  // The block of an earlier hand-over is freed, not only released; the new one is stored with its free
  // function so a game over frees it too.
  if (!c.handoff_store) {
    warn_once("script_vm:no_handoff_store",
              "script VM: no handoff store; the trigger table is not kept over the battle");
    free_saved_vm_block(bytes);
  } else {
    // The old block has to go before the new one is stored; both use the same id, and freeing by
    // id afterwards would hit the new block.
    drop_saved_vm_blocks(*c.handoff_store);
    if (!c.handoff_store->put(bytes, kHandoffVmState, free_saved_vm_block)) {
      warn_once("script_vm:handoff_full",
                "script VM: the handoff store is full; the trigger table is not kept over the battle");
      // A refused block still belongs to this method and is freed here; an accepted one is later
      // freed through the function stored with it.
      free_saved_vm_block(bytes);
    }
  }

  int found = 0;
  // Keeps the ids of at most four sprite packs, taken from the lowest slots that hold one.
  // restore_state loads them again.
  for (int slot = kSavedPackSlotFirst; slot <= kSavedPackSlotLast && found < kSavedPacksMax; ++slot) {
    const int id = sprite_pack_slot_id(slot);
    if (id > 0) {
      g.set_u16(fs::kReloadPacks + 2 * static_cast<std::size_t>(found), static_cast<std::uint32_t>(id));
      ++found;
    }
  }
  g.set_u8(fs::kReloadPackCount, static_cast<std::uint32_t>(found));
}

void ScriptCtx::restore_state() {
  FieldContext& c = field_context();
  const BlockView g = script_globals_view();
  // Expects the script to have been bound just before: the bases must be set and the local
  // pointers must still equal them, because the saved distances are added to the current pointers.
  code_pos = code_base + g.u16(fs::kSavedCodePos);
  move_local_pointers(static_cast<std::int64_t>(local_ptr) + g.u16(fs::kSavedLocalOffset),
                      static_cast<std::int64_t>(local_flag_ptr) + g.u16(fs::kSavedLocalFlagOffset));
  const std::int32_t calls = g.u16(fs::kSavedCallDepth);
  const std::int32_t values = g.u16(fs::kSavedValueDepth);
  if (calls > kCallStackLimit || values > kValueStackLimit) {
    warn_once("script_vm:saved_depths", [&] {
      return format_text(
          "script VM: the saved stack depths (calls %d, values %d bytes) pass the stacks; they "
          "start empty",
          calls, values);
    });
  }
  // An impossible depth empties that stack alone; the other one keeps its saved depth.
  call_sp = calls <= kCallStackLimit ? calls : 0;
  value_sp = values <= kValueStackLimit ? values : 0;
  trigger_running = g.s16(fs::kSavedTriggerRunning);

  HandoffStore* store = c.handoff_store;
  void* found = store ? store->find(kHandoffVmState) : nullptr;
  // Another owner could have stored something under the same id. A different free function shows
  // this, and the block's contents are then not interpreted.
  if (found && store->free_function(kHandoffVmState) != free_saved_vm_block) {
    warn_once("script_vm:foreign_block", "script VM: handoff block 13 is not the VM's saved state; ignored");
  } else if (found) {
    // Only save_state makes blocks with this free function, so the length word is the block's own.
    const auto* head = static_cast<const std::uint8_t*>(found);
    const std::uint32_t length = runtime::load_u32le(std::span<const std::uint8_t>(head, 4), 0).value_or(0);
    const BlockView block{std::span<std::uint8_t>(static_cast<std::uint8_t*>(found), length)};
    const std::size_t n = block.u16(4);
    const std::size_t tail = kSavedHeadBytes + kTriggerRecordBytes * n;
    // The record count is checked against the length before the loop, so that neither a record nor
    // the tail is read past the block's end.
    if (tail + kSavedTailBytes > block.size()) {
      warn_once("script_vm:saved_block", "script VM: handoff block 13 is shorter than its trigger count; ignored");
    } else {
      for (std::size_t r = 0; r < n; ++r) {
        const std::size_t at = kSavedHeadBytes + kTriggerRecordBytes * r;
        const std::uint32_t index = block.u32(at + 72);
        // A record with an index outside the table is skipped and the remaining ones are still
        // restored.
        if (index >= triggers.size()) continue;
        TriggerEntry& t = triggers[index];
        t.code_pos = code_offset_of(block.u32(at + 0));
        t.active = block.u8(at + 4);
        t.hold = block.u8(at + 5);
        t.always = block.u8(at + 6);
        t.spare = block.u8(at + 7);
        t.hold_threshold = block.s16(at + 8);
        t.alternate_entry = block.u16(at + 10);
        t.reserved = block.s32(at + 12);
        t.button_mask = block.u32(at + 16);
        for (std::size_t k = 0; k < t.corners.size(); ++k) t.corners[k] = block.s32(at + 20 + 4 * k);
        t.height_low = block.s16(at + 52);
        t.height_high = block.s16(at + 54);
        for (std::size_t k = 0; k < t.box.size(); ++k) t.box[k] = block.s32(at + 56 + 4 * k);
      }
      saved_control_slot = block.s32(tail + 0);
      call_depth = block.s32(tail + 4);
      control_pending = block.s32(tail + 8) ? 1 : 0;
      trigger_inside = block.s32(tail + 12);
      // Replaces the value read from the globals above, which is what remains when no usable block
      // was found.
      trigger_running = block.s32(tail + 16);
      menu_return_entry = block.s16(tail + 20);
    }
  }

  // The count comes from a saved byte and is limited to the four places the list has.
  const int packs = std::min<int>(g.u8(fs::kReloadPackCount), kSavedPacksMax);
  for (int i = 0; i < packs; ++i) reload_sprite_pack(g.s16(fs::kReloadPacks + 2 * static_cast<std::size_t>(i)));

  // The state is used once. Freeing it here keeps a later restore from bringing back the triggers
  // of an earlier battle.
  if (store) drop_saved_vm_blocks(*store);
}

}  // namespace kv::game::field
