// A field set up for tests, fuzz targets and benchmarks: the game context with a new game's blocks, the bound
// field context, the scheduler and render context, a script VM, the map script bound from a ScriptBuilder, frames
// run without the vblank wait, and a record of the VM services the script called.
//
// Typical use:
//   kv::test::FieldHarness h;
//   kv::test::ScriptBuilder s;
//   s.store(kv::test::ScriptType::kS32, kv::test::ScriptGlobal(0x200), 7).ret();
//   h.bind(s);
//   h.run_frames(2);
//   EXPECT_EQ(h.globals().s32(0x200), 7);
//   EXPECT_EQ(h.service_count("msg_window_open"), 0);
//
// The fuzz targets compile field_harness.cpp on its own, without the test support library (which links
// GoogleTest): the .cpp uses neither GoogleTest nor the fixture builders' bodies; what needs the builders is
// inline here.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "game/field/core/field_context.h"
#include "game/field/core/field_program.h"
#include "game/field/script/script_vm.h"
#include "runtime/host/game_context.h"
#include "tests/support/field/field_builder.h"

namespace kv::test {

/// What a FieldHarness sets up beyond the least (blocks, bound context, scheduler, render context, script VM).
struct FieldHarnessOptions {
  /// The field's standing tasks and map hooks (field_create_subsystems: actor system, fade, message system, text
  /// panels, load queue, notice, callways, scene renderer); the script VM is then the one they make.
  bool subsystems = false;
  /// The render context (flipped and cleared by run_frames). Always there with the subsystems.
  bool render = true;
  /// run_frames runs the field's state machine (field_update) before the tasks.
  bool state_machine = false;
  /// Every VM service call is recorded with its argument text (services()); off for long runs.
  bool record_services = true;
  /// The runtime (with the emulated GPU's memory and the one-time reports) put back to its start, and the render
  /// context's buffers freed, at construction and destruction. The fuzz targets keep both over their inputs, as
  /// the game keeps them from one field run to the next: making them is most of the cost of a short input, and a
  /// report then shows once a run instead of once an input.
  bool reset_runtime = true;
  /// The new game's blocks (and the random generator after them) are made once a process and copied for every
  /// later harness with this option: the same bytes, in the same store slots, with the generator where the draws
  /// left it. For the fuzz targets, which make a harness for every input.
  bool reuse_new_game = false;
  /// Every harness puts the game-wide parts back to their start at its end and again at its start. With this
  /// option the start skips its reset when the last harness ended it: for the fuzz targets, which make one
  /// harness per input and change nothing game-wide between two of them.
  bool trust_last_teardown = false;
};

/// One VM service call: its name and its formatted argument text.
struct ServiceCall {
  std::string name;
  std::string text;
};

/// The field set up for one test. Only one harness may live at a time (the field's state is game-wide); the
/// constructor throws std::logic_error for a second one. The constructor and the destructor put every game-wide
/// part the field touches back to its start state (runtime, random generator, one-time reports, game context,
/// field context and the field's units; the runtime as the options say).
///
/// Set-up: new_game_blocks (blocks 2, 3, 4 and 6, in the game context's handoff store, with the new game's
/// button masks), block 9 as a new game makes it (field_state_block_create), the field context bound to them,
/// one frame per tick, pads idle, and the control slot -1 (a script has control, so no talk search or trigger
/// check runs unless a test asks for it). The Field object exists (field()) but is not the running instance:
/// the services that need field_instance() take their fallbacks.
class FieldHarness {
 public:
  explicit FieldHarness(FieldHarnessOptions options = {});
  ~FieldHarness();
  FieldHarness(const FieldHarness&) = delete;
  FieldHarness& operator=(const FieldHarness&) = delete;

  /// Builds the script, stores it as the map script (script_block_set) and binds it (bind_map_script).
  void bind(const ScriptBuilder& s) { bind_block(s.build()); }
  /// The same with a script block given as bytes (kept by the harness while it is bound).
  void bind_block(std::vector<std::uint8_t> block);
  /// Runs a map entry's sections as map loading does (map_scene_setup_bytes with map number `map`): textures,
  /// map data, script and texts (bound through the map hooks when the subsystems are there), sprite packs.
  void load_map_entry(std::span<const std::uint8_t> entry, std::int32_t map);
  /// Makes `record` the current map's data as map loading keeps it: step unit, the value at 0x6a and the zone
  /// data's offset (none when the record's offset at 0x80 leaves it).
  void set_map_data(std::vector<std::uint8_t> record);
  /// Runs `n` field frames without the vblank wait: the render context flipped and its ordering tables cleared,
  /// the state machine when asked for, then every task once (field_task_run).
  void run_frames(int n);
  /// Moves the code position to a label, as though the script had stopped there in an earlier frame.
  void go_to(const ScriptBuilder& s, std::string_view label) {
    vm().code_pos = vm().code_offset_of(s.label_index(label));
  }

  kv::game::field::ScriptCtx& vm();
  kv::game::field::Field& field() { return *field_; }
  static kv::game::GameContext& game();
  static kv::game::HandoffStore& store();
  /// The bound script block (its bytes may be changed in place; never resized while bound).
  std::vector<std::uint8_t>& script() { return script_; }

  // Views of the bound blocks.
  static kv::game::field::BlockView globals() { return kv::game::field::field_context().script_globals; }
  static kv::game::field::BlockView flags() { return kv::game::field::field_context().flag_bits; }
  static kv::game::field::BlockView state() { return kv::game::field::field_context().state_block; }
  static kv::game::field::BlockView leader() { return kv::game::field::field_context().leader; }
  static kv::game::field::BlockView header() { return kv::game::field::field_context().header_block; }
  static kv::game::field::BlockView inventory() { return kv::game::field::field_context().inventory_block; }
  static kv::game::field::BlockView member_status() { return kv::game::field::field_context().member_status; }
  static kv::game::field::BlockView member_stats() { return kv::game::field::field_context().member_stats; }
  /// Global flag n.
  static bool flag(int n);

  /// The service calls recorded since the harness was made or clear_services() (in call order).
  const std::vector<ServiceCall>& services() const { return services_; }
  /// The number of recorded calls of one service.
  int service_count(std::string_view name) const;
  /// The argument text of the last recorded call of a service; empty when it was not called.
  std::string last_service_text(std::string_view name) const;
  /// The not-wired reports since the harness was made or clear_services() (every call counts).
  std::uint32_t not_wired() const;
  void clear_services();

 private:
  static void record_service(const char* name, const char* text);

  FieldHarnessOptions options_;
  std::unique_ptr<kv::game::field::Field> field_;
  std::unique_ptr<kv::game::field::ScriptCtx> own_vm_;  // without the subsystems
  std::vector<std::uint8_t> script_;
  std::vector<ServiceCall> services_;
  std::uint32_t not_wired_base_ = 0;
};

}  // namespace kv::test
