// The map-script VM: the ScriptCtx task that runs the current map's code words once per frame, its variables
// (in the field state block), calls, events, waits, arguments and the VM state kept over a battle.
//
// Every position the VM holds is an offset, never a raw pointer: code positions are byte offsets into the
// bound script block, the local pointers are byte offsets into the script globals and the flag bits, the
// stacks are depths into block 9. Every access is bounded by the record it addresses (a read outside gives 0,
// a write outside is dropped, each with a one-time report).
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "game/field/core/field_tasks.h"

namespace kv::game::field {

/// One script trigger (58 per map).
struct TriggerEntry {
  std::int64_t code_pos = 0;  // byte offset into the script block where the trigger's script starts
  std::uint8_t active = 0;
  std::uint8_t hold = 0;
  std::uint8_t always = 0;
  std::uint8_t spare = 0;
  std::int16_t hold_threshold = 0;
  std::uint16_t alternate_entry = 0xFFFF;
  std::int32_t reserved = 0;
  std::uint32_t button_mask = 0;
  std::array<std::int32_t, 8> corners{};  // x0, z0, x1, z1, x2, z2, x3, z3
  std::int16_t height_low = -32768;
  std::int16_t height_high = 32767;
  std::array<std::int32_t, 4> box{};  // min x, min z, max x, max z
};
inline constexpr int kTriggerEntries = 58;

/// Script block header words.
inline constexpr std::size_t kScriptHeaderBytes = 28;

/// Wait states of the VM.
enum ScriptWait : std::int32_t {
  kWaitNone = 0,
  kWaitMapChange = 1,
  kWaitWindow = 2,
  kWaitFade = 3,
  kWaitCamera = 4,
  kWaitActor = 5,
  kWaitSpritePack = 6,
  kWaitMusic = 8,
  kWaitChoice = 9,
  kWaitBattle = 11,
  kWaitBattleTransition = 12,
  kWaitBattleFlag = 13,
  kWaitCampMenu = 14,
};

/// The two stacks in block 9. Past their bounds: a push onto the full value stack is dropped and a pop of the
/// empty one gives 0; a call (0x14) past the 16 frames is refused and the run ends for this frame, the script
/// going on after the call word in the next frame as though the call had returned; a return with no frame
/// leaves the script on the return word (it stays there until an event or the next bind moves it). Each is
/// reported once.
inline constexpr int kCallFrames = 16;
inline constexpr int kCallFrameBytes = 16;
inline constexpr int kValueStackEntries = 32;
inline constexpr int kChoiceLines = 16;
inline constexpr int kScriptArgs = 16;

/// Words one frame's run may execute before the VM yields with a one-time report (a runaway script, or a hook
/// that keeps asking for the same word again); the next frame goes on where it stopped.
inline constexpr std::uint32_t kMaxWordsPerFrame = 1u << 16;

/// The script VM (one instance while the field runs).
class ScriptCtx : public Task {
 public:
  ScriptCtx();
  ~ScriptCtx() override;
  void update() override;

  /// Clears every trigger's corners and box and the choice highlight positions; records the instance.
  void reset();
  /// Binds the script block the map loader's hook has stored (script_block_set).
  void bind_map_script();
  /// The interpreter for this frame.
  void run();
  /// Runs code word `entry` synchronously to the end of its event, then puts back the caller's wait state, call
  /// depth, talk flag and accumulator; 0xFFFF does nothing, and so does a full call stack (one-time report).
  void call_entry(std::uint16_t entry);
  /// Pushes a call frame for the current code position and local areas (call_depth and code_pos unchanged).
  /// False, with nothing pushed and a one-time report, when the 16 frames of the call stack are in use.
  bool push_frame();
  /// Fills the argument buffer with n arguments of the current extended operation.
  void read_args(int n);
  /// Extended operations 0x00 and 0x64-0xFF (pages 0xFE and 0xFF included).
  void run_extended_op(std::uint32_t word);
  /// The VM state across a battle: into the script globals and handoff block 13, and back.
  void save_state();
  void restore_state();

  // Variable access.
  void store_flag(bool local, int n, bool value);
  bool load_flag(bool local, int n);
  void store_typed(std::uint32_t typed_word, std::int32_t value);
  std::int32_t load_typed(std::uint32_t typed_word);
  std::int32_t load_indexed(int kind, std::uint32_t address);
  /// A variable of width 1, 2 or 4 (local bit 23 of `operand`; bits 0-22 the byte offset).
  std::int32_t load_var(std::uint32_t operand, int width, bool sign_extend);
  void store_var(std::uint32_t operand, int width, std::int32_t value);
  std::int32_t accumulator() const;
  void set_accumulator(std::int32_t value);

  // Stacks.
  void push_value(std::int32_t value);
  std::int32_t pop_value();

  // Triggers and talk (the trigger check, the talk search).
  void check_triggers();
  bool find_talk_target(int talk);
  void start_talk(int slot, int talk);

  // Code access.
  /// The code word at a byte offset of the script block; 0 (with a one-time report) outside the block.
  std::uint32_t code_word_at(std::int64_t byte_offset) const;
  /// The next code word (code_pos advances).
  std::uint32_t next_word();
  /// Byte offset into the script block of code word `index`.
  std::int64_t code_offset_of(std::uint32_t index) const { return code_base + 4 * static_cast<std::int64_t>(index); }
  /// Message N of the bound script's texts: the bytes from the text's start to the end of the bound block (the
  /// text runs to its terminator inside them); empty, with a one-time report, when N or its offset is out of range.
  std::span<const std::uint8_t> message(int n) const;
  /// The bound script block (empty before the first bind).
  std::span<std::uint8_t> script() const { return script_; }

  /// Words one frame's run may execute before it yields (kMaxWordsPerFrame; the fuzz targets ask for fewer, so a
  /// script that never waits costs them less).
  std::uint32_t max_words_per_frame = kMaxWordsPerFrame;
  std::uint32_t op_word = 0;
  std::int32_t sleep_frames = 0;
  std::int64_t code_pos = 0;         // byte offset into the script block
  std::int64_t code_base = 0;        // byte offset of code word 0
  std::int32_t local_ptr = 0;        // byte offset into the script globals
  std::int32_t local_flag_ptr = 0;   // byte offset into the flag bits
  std::int32_t call_sp = 0;          // call stack depth in bytes (0-256)
  std::int32_t value_sp = 0;         // value stack depth in bytes (0-128)
  std::int64_t message_offsets = 0;  // byte offset of the message offset table in the script block
  std::int64_t message_text = 0;     // byte offset of the message text area
  std::int32_t message_count = 0;
  std::int32_t wait_state = 0;
  std::int32_t wait_arg = 0;
  std::int32_t change_angle = 0;
  std::uint8_t change_param = 0x80;
  std::uint8_t change_fade = 0;
  std::uint8_t change_keep = 0;
  std::array<TriggerEntry, kTriggerEntries> triggers{};
  std::int32_t trigger_running = -1;
  std::int32_t trigger_inside = -1;
  std::int32_t sync_call = 0;
  std::int16_t music_request = -1;
  std::uint8_t music_installed = 0;
  std::uint8_t talk_active = 0;
  std::uint8_t talk_ending = 0;
  std::int16_t talk_target = -1;
  std::uint8_t control_pending = 0;
  std::uint8_t music_ready = 0;
  std::uint8_t music_fade = 0;
  std::int16_t music_fade_b = 0;
  std::int32_t music_fade_a = 0;
  std::int16_t choice_count = 0;
  std::int16_t choice_first_line = 0;
  std::int16_t choice_cursor = 0;
  std::int16_t choice_cancel_allowed = 0;
  std::array<std::array<std::int32_t, 2>, kChoiceLines> choice_highlight{};
  std::int16_t choice_input_lock = 0;
  std::int16_t choice_cache_count = 0;
  std::array<std::int16_t, kChoiceLines> choice_cache_width{};
  std::array<std::int16_t, kChoiceLines> choice_cache_height{};
  std::int16_t choice_close_window = 0;
  std::int32_t call_depth = 0;
  std::uint8_t event_ends_sync = 0;
  std::uint8_t pick_wears_second = 0;
  std::uint8_t rebound = 0;
  std::int32_t saved_control_slot = -1;
  std::int16_t menu_return_entry = -1;
  std::int16_t hold_count = 0;
  std::int32_t pick_level = 0;
  std::int32_t pick_member = 0;
  std::int32_t local_base = 0;
  std::int32_t local_flag_base = 0;
  std::array<std::int16_t, kChoiceLines> choice_enabled{};

 private:
  enum class Flow { kNext, kEndRun };
  enum class Settle { kGoOn, kHold, kRestart };
  Flow execute_inline(std::uint32_t word);
  Flow call_return();
  Settle settle_wait();
  Settle settle_map_change();
  Settle settle_choice();
  Settle settle_battle();
  void event_start_check();
  void music_request_step();
  void trace_word() const;
  std::uint32_t resolve_indexed(std::uint32_t typed_word) const;
  std::int32_t load_typed_for_update(std::uint32_t typed_word);
  void store_typed_type(int type, std::uint32_t typed_word, std::int32_t value);
  std::int32_t load_global(std::uint32_t offset, int width);
  void store_global(std::uint32_t offset, int width, std::int32_t value);
  bool move_local_pointers(std::int64_t local, std::int64_t local_flag);

  std::span<std::uint8_t> script_;
  // The indexed address and element kind of the last indexed load (0x0A, 0x10, 0x09, 0x11); both start at 0
  // with every run, so an indexed form never reaches back into an earlier frame.
  std::uint32_t indexed_address_ = 0;
  std::uint32_t element_kind_ = 0;
};

/// An event entry number that names none: calling it does nothing, an actor made with it has no such event.
inline constexpr int kNoEntry = 0xFFFF;

/// The script VM instance, or null.
ScriptCtx* script_vm();
/// Stores the script block that the next bind_map_script binds (the map loader's hook).
void script_block_set(std::span<std::uint8_t> block);
std::span<std::uint8_t> script_block();
/// The argument buffer filled by ScriptCtx::read_args.
std::array<std::int32_t, kScriptArgs>& script_args();
/// Argument i of that buffer.
std::int32_t script_arg(int i);
/// The running VM reads n arguments of its current op into the buffer; nothing without a running VM.
void script_vm_read_args(int n);
/// The VM counters read by the developer tools.
struct ScriptVmCounters {
  std::uint32_t unknown_ops = 0;
  std::uint32_t last_unknown_word = 0;
  /// Byte offset from code_base of the word being executed.
  std::int64_t current_word_offset = 0;
};
ScriptVmCounters& script_vm_counters();
/// Counts an unknown operation (skipped without a report).
void script_note_unknown(std::uint32_t word);
/// The binary operations of the typed words (`op` of script_binary_op), in the order of their operation codes:
/// accumulator codes 0x23 + 2 x op (0x3B + 2 x (op - 10) for the comparisons), in-place codes 0x4D + 2 x op.
enum ScriptBinaryOp : int {
  kBinAdd = 0,
  kBinSub,
  kBinMul,
  kBinDiv,
  kBinRem,
  kBinAnd,
  kBinOr,
  kBinXor,
  kBinShl,
  kBinShr,
  kBinEq,
  kBinNe,
  kBinGt,
  kBinLt,
  kBinGe,
  kBinLe,
};
/// Forms of script_binary_op: the result goes to the accumulator, or back into the variable.
inline constexpr int kBinFormAccumulator = 0;
inline constexpr int kBinFormInPlace = 1;
/// `value` OP `operand` with the console's rules (32-bit wrap, its division by 0 and by -1; type bit 3 makes
/// division, remainder, right shift and the ordering comparisons unsigned); false when the operation does not
/// exist for that form (the comparisons have no in-place form) or `op` is not one.
bool script_binary_op(int op, int form, int type, std::int32_t value, std::int32_t operand, std::int32_t* result);
/// The guard of the skill operations: true for 0 <= index < 32, else a report (every time) and false.
bool script_check_move_index(const char* label, int character, int index);
/// Starts preloading a disc entry for the script (see the loading services).
int script_preload_entry(ScriptCtx* ctx, int entry, bool free_others, int extra);
/// The VM's statics back to their start state: argument buffer, counters, script block pointer, the
/// KV_VM_TRACE reading (read again before the next word) (tests).
void script_vm_reset_for_tests();

}  // namespace kv::game::field
