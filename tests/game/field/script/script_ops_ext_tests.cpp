// Tests of the script VM's extended operations: dispatch of every code, argument reading in the immediate and
// stack forms (32-bit values joined from two halves), results in the accumulator, the script globals, the
// leader record, the party and trigger records, the music and door operations, the bounds on every index a
// script gives, and the one-time "not wired" report of services whose part is absent.
#include "game/field/script/script_ops_ext.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "disc/file_image.h"
#include "game/ap/ap_hooks.h"
#include "game/field/core/field_context.h"
#include "game/field/core/field_tasks.h"
#include "game/field/script/script_triggers.h"
#include "game/field/script/script_vm.h"
#include "game/field/script/vm_services.h"
#include "runtime/base/log.h"
#include "runtime/host/controller.h"
#include "runtime/host/game_blocks.h"
#include "runtime/host/game_context.h"
#include "tests/game/field/current_archive.h"
#include "tests/game/field/log_checks.h"
#include "tests/game/field/script/accumulator_case.h"
#include "tests/support/disc_builder.h"
#include "tests/support/field/field_builder.h"

namespace kv::game::field {
namespace {

using kv::test::ScriptArg;
using kv::test::ScriptBuilder;

constexpr std::uint32_t kStack = ScriptBuilder::kLocalBit;

/// Writes the operations of one table case into the script.
using Build = std::function<void(ScriptBuilder&)>;

// The least field for running extended operations one at a time: the field state block, the game header,
// the party's status and stats blocks and the inventory bound into the field context, and a ScriptCtx bound
// to a map script. step() runs the operation at the code position as the interpreter hands it over.
class ScriptOpsExt : public ::testing::Test {
 protected:
  void SetUp() override {
    kv::runtime::warn_once_reset();
    script_vm_reset_for_tests();
    kv::game::ap::ap_hooks_reset_for_tests();
    vm_services_reset_for_tests();
    field_tasks_reset();
    field_context_reset_for_tests();
    disc::file_image_reset();
    current_archive() = {};
    captured_lines().clear();
    kv::runtime::log_set_sink(capture_log_line);
    FieldContext& c = field_context();
    bind_field_state_views(*state_);
    c.header_block = BlockView{std::span<std::uint8_t>(header_->bytes)};
    c.member_status = BlockView{std::span<std::uint8_t>(status_->bytes)};
    c.member_stats = BlockView{std::span<std::uint8_t>(stats_->bytes)};
    c.inventory_block = BlockView{std::span<std::uint8_t>(inventory_->bytes)};
    c.handoff_store = &store_;
    globals().set_u16(fs::kControlSlot, 0xFFFF);
    leader().set_u16(leader::kMapMusic, 0xFFFF);
    vm_ = std::make_unique<ScriptCtx>();
  }

  void TearDown() override {
    kv::runtime::log_set_sink(nullptr);
    vm_.reset();
    store_.free_all();
    script_block_set({});
    field_tasks_reset();
    field_context_reset_for_tests();
    disc::file_image_reset();
    current_archive() = {};
  }

  /// Builds the script, stores it as the map script and binds it; the code position is code word 0.
  void bind(const ScriptBuilder& s) {
    script_ = s.build();
    script_block_set(script_);
    vm_->bind_map_script();
  }

  /// Runs the extended operation at the code position as the interpreter does: fetch, note the word's
  /// offset, advance, execute.
  void step() {
    ScriptCtx& v = *vm_;
    const std::uint32_t word = v.code_word_at(v.code_pos);
    script_vm_counters().current_word_offset = v.code_pos - v.code_base;
    v.code_pos += 4;
    v.run_extended_op(word);
  }

  /// Words consumed so far from code word 0.
  std::int64_t words_read() const { return (vm_->code_pos - vm_->code_base) / 4; }

  /// The field program image as the current disc's file 3100 (music table, tables of square root and arc
  /// tangent, ...).
  void install_image() {
    kv::test::DiscRecipe fixture;
    fixture.entries[3100] = kv::test::FieldProgramImage().defaults().entry();
    disc_ = kv::test::OpenBuiltDisc(fixture);
    current_archive() = {&disc_->archive, 1};
    disc::set_current_archive_source(current_archive_source);
  }

  /// Puts character `id` (0-based) into party slot `slot`.
  void put_member(int slot, int id) { status(slot).set_u16(0, static_cast<std::uint32_t>(id + 1)); }

  ScriptCtx& vm() { return *vm_; }
  static BlockView globals() { return field_context().script_globals; }
  static BlockView leader() { return field_context().leader; }
  static BlockView header() { return field_context().header_block; }
  static BlockView status(int slot) { return field_context().member_status.sub(96 * slot, 96); }
  static BlockView stats(int slot) { return field_context().member_stats.sub(208 * slot, 208); }

  std::unique_ptr<FieldStateBlock> state_ = std::make_unique<FieldStateBlock>();
  std::unique_ptr<GameHeaderBlock> header_ = std::make_unique<GameHeaderBlock>();
  std::unique_ptr<MemberStatusBlock> status_ = std::make_unique<MemberStatusBlock>();
  std::unique_ptr<MemberStatsBlock> stats_ = std::make_unique<MemberStatsBlock>();
  std::unique_ptr<InventoryBlock> inventory_ = std::make_unique<InventoryBlock>();
  HandoffStore store_;
  std::vector<std::uint8_t> script_;
  std::unique_ptr<ScriptCtx> vm_;
  std::unique_ptr<kv::test::BuiltDisc> disc_;
};

// ---- Dispatch ----

TEST_F(ScriptOpsExt, UnassignedCodesAreCountedAndSkippedSilently) {
  for (const std::uint8_t code :
       {0x00, 0x1E, 0x1F, 0x20, 0x37, 0x39, 0x7E, 0x82, 0xA6, 0xA7, 0xB2, 0xC1, 0xC6, 0xC7, 0xFD}) {
    SCOPED_TRACE(code);
    const std::uint32_t word = static_cast<std::uint32_t>(code) << 24 | 0x1234;
    ScriptBuilder s;
    s.word(word).word(0xAAAA5555u);
    bind(s);
    const auto keys = kv::runtime::warned_keys();
    const std::uint32_t before = script_vm_counters().unknown_ops;
    step();
    EXPECT_EQ(script_vm_counters().unknown_ops, before + 1);
    EXPECT_EQ(script_vm_counters().last_unknown_word, word);
    EXPECT_EQ(words_read(), 1);  // only the operation word
    EXPECT_EQ(kv::runtime::warned_keys(), keys);
  }
}

TEST_F(ScriptOpsExt, EveryAssignedCodeRunsWithoutCountingUnknown) {
  // Over zero arguments (a script of zero words after the operation) every assigned code does its work with
  // neutral services and none of them reaches the unknown counter.
  const std::vector<std::uint8_t> unassigned{0x7E, 0x82, 0xA6, 0xA7, 0xB2, 0xC1, 0xC6, 0xC7, 0xFD};
  for (int code = 0x64; code <= 0xFD; ++code) {
    if (std::find(unassigned.begin(), unassigned.end(), code) != unassigned.end()) continue;
    SCOPED_TRACE(code);
    ScriptBuilder s;
    s.word(static_cast<std::uint32_t>(code) << 24);
    for (int i = 0; i < 16; ++i) s.word(0);
    bind(s);
    step();
    EXPECT_EQ(script_vm_counters().unknown_ops, 0u);
  }
}

// ---- Arguments ----

struct MoneyCase {
  bool stack;
  std::int32_t money;
  std::int32_t amount;
  std::int32_t expected;
};

TEST_F(ScriptOpsExt, AddMoneyJoinsTheAmountAndKeepsItWithinBounds) {
  const MoneyCase cases[] = {
      {false, 500, 70000, 70500},              // a 32-bit amount from one whole code word
      {false, 10, -20, 0},                     // a negative sum stores 0
      {false, 5, 1'000'000'000, 999'999'999},  // an amount above the cap gives the cap
      {false, 999'999'990, 100, 999'999'999},  // so does a sum above it
      {true, 0, 123456, 123456},               // the stack form pops the amount as one value
      {true, 7, -7, 0},
  };
  for (const MoneyCase& c : cases) {
    SCOPED_TRACE(c.amount);
    ScriptBuilder s;
    if (c.stack) {
      s.ext_stack(0xD4);
    } else {
      s.ext(0xD4, {0, ScriptArg::wide(static_cast<std::uint32_t>(c.amount))});
    }
    s.word(0x12345678u);
    bind(s);
    if (c.stack) vm().push_value(c.amount);
    header().set_s32(header::kMoney, c.money);
    step();
    EXPECT_EQ(header().s32(header::kMoney), c.expected);
    EXPECT_EQ(words_read(), c.stack ? 1 : 2);
    EXPECT_EQ(vm().value_sp, 0);
  }
}

struct WindowArgCase {
  std::uint8_t code;
  int words;  // words read in the immediate form, the operation word included
  int pops;   // values popped in the stack form
};

TEST_F(ScriptOpsExt, WindowOpensReadTheirArgumentsInBothForms) {
  // ext 0x64 reads seven arguments in the immediate form (three following words, the high half of the second
  // unused) and pops five in the stack form; the forms with a window argument read one more.
  const WindowArgCase cases[] = {{0x64, 4, 5}, {0x65, 5, 6}, {0x66, 2, 1}, {0x67, 3, 2},
                                 {0x6B, 3, 2}, {0x6C, 4, 5}, {0x69, 5, 6}, {0x6F, 3, 2}};
  for (const WindowArgCase& c : cases) {
    SCOPED_TRACE(c.code);
    for (const bool stack : {false, true}) {
      ScriptBuilder s;
      s.message("Hi");
      s.word((static_cast<std::uint32_t>(c.code) << 24) | (stack ? kStack : 0));
      for (int i = 0; i < 8; ++i) s.word(0);
      bind(s);
      for (int i = 0; i < 8; ++i) vm().push_value(0);
      step();
      EXPECT_EQ(words_read(), stack ? 1 : c.words);
      EXPECT_EQ(vm().value_sp, 4 * (8 - (stack ? c.pops : 0)));
    }
  }
}

TEST_F(ScriptOpsExt, WindowOpenWithoutMessageSystemReportsOncePerService) {
  ScriptBuilder s;
  const int hello = s.message("Hello");
  s.ext(0x64, {2, 3, 20, 4, 0, ScriptArg::wide(static_cast<std::uint32_t>(hello))});
  s.ext(0x64, {2, 3, 20, 4, 0, ScriptArg::wide(static_cast<std::uint32_t>(hello))});
  s.ext(0x66, {0, ScriptArg::wide(static_cast<std::uint32_t>(hello))});
  bind(s);
  const std::uint32_t before = service_not_wired_count();
  step();
  step();
  step();
  EXPECT_GE(service_not_wired_count(), before + 3);
  EXPECT_EQ(captured_line_count("service not wired yet: msg_window_open\n"), 1);
  EXPECT_EQ(captured_line_count("service not wired yet: msg_window_open_default\n"), 1);
}

struct IndexCase {
  const char* name;
  Build build;
  const char* report;  // the one-time report key
};

TEST_F(ScriptOpsExt, IndexesFromTheScriptAreCheckedBeforeUse) {
  // A message index, window number, actor slot, character id or item id outside its table is reported once
  // and the service behind the operation is not called (so it neither acts nor reports a gap).
  const IndexCase cases[] = {
      {"message past the table",
       [](ScriptBuilder& s) {
         s.ext(0x66, {0, ScriptArg::wide(7)});
       },
       "vm_ops_range:message"},
      {"negative message",
       [](ScriptBuilder& s) {
         s.ext(0x64, {0, 0, 10, 4, 0, ScriptArg::wide(0xFFFFFFFFu)});
       },
       "vm_ops_range:message"},
      {"window 20",
       [](ScriptBuilder& s) {
         s.ext(0x67, {0, ScriptArg::wide(0), 20});
       },
       "vm_svc_range:msg_window_open_default"},
      {"window -2 to close", [](ScriptBuilder& s) { s.ext(0x81, {-2}); }, "vm_svc_range:msg_window_close"},
      {"actor slot 194",
       [](ScriptBuilder& s) {
         s.ext(0x94, {194, 1, 2, 3});
       },
       "vm_svc_range:actor_cmd_move_to_xz"},
      {"actor slot -1",
       [](ScriptBuilder& s) {
         s.ext(0x70, {-1, 0, 0, 0, 0, 0, 0, ScriptArg::wide(0)});
       },
       "vm_svc_range:actor_create"},
      {"character 12",
       [](ScriptBuilder& s) {
         s.ext(0xB0, {12, 0});
       },
       "vm_svc_range:party_swap_characters"},
      {"item 1024",
       [](ScriptBuilder& s) {
         s.ext(0xB6, {0, 1024});
       },
       "vm_svc_range:party_unequip_item"},
      {"trigger 58",
       [](ScriptBuilder& s) {
         s.ext(0x9A, {58, 3});
       },
       "vm_svc_range:trigger_hold"},
  };
  for (const IndexCase& c : cases) {
    SCOPED_TRACE(c.name);
    kv::runtime::warn_once_reset();
    ScriptBuilder s;
    s.message("Only");
    c.build(s);
    bind(s);
    put_member(0, 0);
    const std::uint32_t before = service_not_wired_count();
    step();
    EXPECT_TRUE(warned(c.report));
    EXPECT_EQ(service_not_wired_count(), before);
  }
}

// ---- Choices ----

TEST_F(ScriptOpsExt, ChoiceWithoutItsWindowLeavesMinusOneAndDoesNotWait) {
  struct Case {
    const char* name;
    Build build;
    std::int16_t first_line, cursor, cancel;
  };
  const Case cases[] = {
      // The defaults: first line 0, cursor 0, cancel allowed, window 0.
      {"three options", [](ScriptBuilder& s) { s.ext(0xDC, {3}); }, 0, 0, 1},
      {"first line and cursor",
       [](ScriptBuilder& s) {
         s.ext(0xDE, {2, 1, 1});
       },
       1, 1, 1},
      {"window 25 is none of the 20",
       [](ScriptBuilder& s) {
         s.ext(0xE0, {4, 2, 3, 0, 25});
       },
       2, 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptBuilder s;
    c.build(s);
    bind(s);
    vm().set_accumulator(55);
    step();
    EXPECT_EQ(vm().accumulator(), -1);
    EXPECT_EQ(vm().wait_state, kWaitNone);
    EXPECT_EQ(vm().choice_first_line, c.first_line);
    EXPECT_EQ(vm().choice_cursor, c.cursor);
    EXPECT_EQ(vm().choice_cancel_allowed, c.cancel);
  }
  EXPECT_TRUE(warned("vm_svc_range:choice"));
}

// ---- Actors (the fallback actor table stands in while no actor system exists) ----

TEST_F(ScriptOpsExt, ActorOperationsJoinTheirThirtyTwoBitValues) {
  ScriptBuilder s;
  // ext 0x70: slot 5 at (1, 2, 3), angle 90, talk entry 0x12345 as one code word (low 16 bits kept).
  s.ext(0x70, {5, 7, 1, 2, 3, 90, 0x80, ScriptArg::wide(0x12345)});
  // ext 0xC4: OR flag word 0 of slot 5 with 0x00210000: the value's halves are a2 and a3.
  s.ext(0xC4, {5, 0, 0x0000, 0x0021});
  // ext 0xF3 in the stack form: talk 9 and pickpocket 11 as single values.
  s.ext_stack(0xF3);
  // ext 0xE3 and 0xE5: the position in whole units; 0xDB: the angle in degrees.
  s.ext(0xE3, {5}).ext(0xE5, {5}).ext(0xDB, {5});
  bind(s);
  step();
  step();
  for (const std::int32_t v : {6, 0, 4, 5, 6, 0, 0, 9, 11}) vm().push_value(v);
  step();
  const FallbackActor& five = fallback_actors()[5];
  EXPECT_EQ(five[fallback_word::kExists], 1);
  EXPECT_EQ(five[fallback_word::kPosX], 1 * 4096);
  EXPECT_EQ(five[fallback_word::kTalkEntry], 0x2345);
  EXPECT_EQ(five[fallback_word::kFlags] & 0x00210000u, 0x00210000u);
  const FallbackActor& six = fallback_actors()[6];
  EXPECT_EQ(six[fallback_word::kTalkEntry], 9);
  EXPECT_EQ(six[fallback_word::kPickpocketEntry], 11);
  EXPECT_EQ(vm().value_sp, 0);
  step();
  EXPECT_EQ(vm().accumulator(), 1);
  step();
  EXPECT_EQ(vm().accumulator(), 3);
  step();
  EXPECT_EQ(vm().accumulator(), 90);
}

// The position operations read whole units by a division toward zero: an actor at x -1.5, y -0.5 and z 1.5
// stands at -1, 0 and 1 (an arithmetic shift would give -2, -1 and 1), and the direction from it to the point
// (1, 0) is along +x (0 degrees) where the shifted position would see the point up and to the side.
TEST_F(ScriptOpsExt, ActorPositionsInWholeUnitsTruncateTowardZero) {
  ScriptBuilder s;
  s.ext(0x70, {5, 7, 0, 0, 0, 0, 0x80, ScriptArg::wide(0)});
  s.ext(0xE3, {5}).ext(0xE4, {5}).ext(0xE5, {5}).ext(0xE2, {5, 1, 0});
  bind(s);
  step();
  FallbackActor& five = fallback_actors()[5];
  ASSERT_EQ(five[fallback_word::kExists], 1);
  five[fallback_word::kPosX] = -6144;
  five[fallback_word::kPosY] = -2048;
  five[fallback_word::kPosZ] = 6144;
  for (const std::int32_t expected : {-1, 0, 1}) {
    step();
    EXPECT_EQ(vm().accumulator(), expected);
  }
  five[fallback_word::kPosZ] = -2048;
  step();
  EXPECT_EQ(vm().accumulator(), 0);
}

// ---- Service arguments (recorded through the services' trace hook) ----

std::vector<std::string>& service_calls() {
  static std::vector<std::string> calls;
  return calls;
}
void record_service(const char* name, const char* text) {
  service_calls().push_back(std::string(name) + "(" + text + ")");
}

struct CallCase {
  const char* name;
  Build build;
  std::vector<std::int32_t> stack;  // values pushed before the operation
  std::string call;                 // the service call it makes, as "name(arguments)"
};

TEST_F(ScriptOpsExt, ServicesReceiveTheirArgumentsWithDefaultsAndTruncation) {
  const CallCase cases[] = {
      {"camera background, defaults",
       [](ScriptBuilder& s) {
         s.ext(0x85, {1, 2, 3});
       },
       {},
       "camscript_push_bg(1,2,3,256,0,0,65536)"},
      {"camera background, all seven",
       [](ScriptBuilder& s) {
         s.ext(0x89, {1, 2, 3, 4, 5, 6, 7});
       },
       {},
       "camscript_push_bg(1,2,3,4,5,6,7)"},
      {"camera point, defaults",
       [](ScriptBuilder& s) {
         s.ext(0x8A, {1, 2, 3, 4});
       },
       {},
       "camscript_push_point(1,2,3,4,256,0,0,65536)"},
      {"camera actor, defaults",
       [](ScriptBuilder& s) {
         s.ext(0x8F, {1, 2});
       },
       {},
       "camscript_push_actor(1,2,256,0,0,65536)"},
      {"fade of two arguments",
       [](ScriptBuilder& s) {
         s.ext(0x7C, {3, 16});
       },
       {},
       "fade_push(3,16,0,0)"},
      {"fade of four arguments",
       [](ScriptBuilder& s) {
         s.ext(0xB5, {1, 2, 3, 4});
       },
       {},
       "fade_push(1,2,3,4)"},
      {"door with fade mode 0",
       [](ScriptBuilder& s) {
         s.ext(0x7D, {20, 0, 1, 2, 3, 4});
       },
       {},
       "fade_push(3,16,0,0)"},
      {"clip, bytes and a half",
       [](ScriptBuilder& s) {
         s.ext(0xCB, {3, 0x1FF, -1, -2, 0x101});
       },
       {},
       "sound_start_clip(3,255,255,65534,1)"},
      {"clip, two values on the stack",
       [](ScriptBuilder& s) { s.ext_stack(0xCB); },
       {11, 22},
       "sound_start_clip(0,0,0,11,22)"},
      {"clip, six values on the stack",
       [](ScriptBuilder& s) { s.ext_stack(0xCB); },
       {9, 1, 2, 3, 4, 5},
       "sound_start_clip(1,2,3,4,5)"},
      {"sound effect pan as a signed byte",
       [](ScriptBuilder& s) {
         s.ext(0xC8, {5, 0x80, 0x7F40});
       },
       {},
       "sound_play_sfx(id=5 pan=-128 volume=0x7f40)"},
      {"offset in world units",
       [](ScriptBuilder& s) {
         s.ext(0xF1, {5, 3});
       },
       {},
       "actor_set_offset48(slot=5 12288)"},
      {"turn by",
       [](ScriptBuilder& s) {
         s.ext(0x9D, {7, 1, 2, 3});
       },
       {},
       "actor_cmd_turn_by(slot=7 1,2,3)"},
      {"signal value joined",
       [](ScriptBuilder& s) {
         s.ext(0xCF, {7, ScriptArg::wide(0x10002)});
       },
       {},
       "actor_cmd_signal(slot=7 65538)"},
      {"move with the window's own number",
       [](ScriptBuilder& s) {
         s.ext(0xF5, {10, 20, 30, 4});
       },
       {},
       "msg_window_push_move(window=4 10,20 frames=30)"},
  };
  set_service_trace_hook(record_service);
  for (const CallCase& c : cases) {
    SCOPED_TRACE(c.name);
    service_calls().clear();
    ScriptBuilder s;
    c.build(s);
    bind(s);
    for (const std::int32_t v : c.stack) vm().push_value(v);
    step();
    EXPECT_NE(std::find(service_calls().begin(), service_calls().end(), c.call), service_calls().end())
        << (service_calls().empty() ? std::string("no call") : service_calls().front());
  }
  set_service_trace_hook(nullptr);
}

// ---- Small computations ----

TEST_F(ScriptOpsExt, ComputationsLeaveTheirResultInTheAccumulator) {
  install_image();
  header().set_s32(header::kMoney, 4321);
  leader().set_s32(kLeaderTimersOffset + 4 * 3, 77);
  put_member(0, 2);
  put_member(3, 5);
  const AccCase cases[] = {
      {"sine of 90 degrees", [](ScriptBuilder& s) { s.ext(0xE6, {90}); }, 4096},
      {"sine of -90 degrees", [](ScriptBuilder& s) { s.ext(0xE6, {-90}); }, -4096},
      {"cosine of 0 degrees", [](ScriptBuilder& s) { s.ext(0xE7, {0}); }, 4096},
      {"cosine of 180 degrees", [](ScriptBuilder& s) { s.ext(0xE7, {180}); }, -4096},
      {"direction along +z",
       [](ScriptBuilder& s) {
         s.ext(0xEF, {0, 0, 0, 10});
       },
       90},
      {"direction along +x",
       [](ScriptBuilder& s) {
         s.ext(0xEF, {0, 0, 10, 0});
       },
       0},
      {"direction along -x",
       [](ScriptBuilder& s) {
         s.ext(0xEF, {0, 0, -10, 0});
       },
       180},
      {"distance 3-4-0",
       [](ScriptBuilder& s) {
         s.ext(0xF7, {3, 4, 0, 0, 0, 0});
       },
       5},
      {"timer 3", [](ScriptBuilder& s) { s.ext(0xF9, {3}); }, 77},
      {"timer 48 is ignored", [](ScriptBuilder& s) { s.ext(0xF9, {48}); }, -9},
      {"money", [](ScriptBuilder& s) { s.ext(0xD3); }, 4321},
      {"character 5 in the party", [](ScriptBuilder& s) { s.ext(0xB1, {5}); }, 1},
      {"character 4 not in the party", [](ScriptBuilder& s) { s.ext(0xB1, {4}); }, 0},
      {"members present", [](ScriptBuilder& s) { s.ext(0xD5); }, 2},
      {"present mask", [](ScriptBuilder& s) { s.ext(0xD6); }, (1 << 2) | (1 << 5)},
      {"actor 9 idle", [](ScriptBuilder& s) { s.ext(0xA1, {9}); }, 0},
  };
  for (const AccCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptBuilder s;
    c.build(s);
    bind(s);
    vm().set_accumulator(-9);
    step();
    EXPECT_EQ(vm().accumulator(), c.expected);
  }
}

TEST_F(ScriptOpsExt, TimersOutsideTheRecordAreIgnored) {
  kv::game::play_seconds_set(1234);
  ScriptBuilder s;
  s.ext(0xFA, {47}).ext(0xFA, {48}).ext(0xFA, {-1});
  bind(s);
  const std::vector<std::uint8_t> before(state_->bytes.begin(), state_->bytes.end());
  step();
  EXPECT_EQ(leader().s32(kLeaderTimersOffset + 4 * 47), 1234);
  std::vector<std::uint8_t> after_first(state_->bytes.begin(), state_->bytes.end());
  step();
  step();
  EXPECT_EQ(std::vector<std::uint8_t>(state_->bytes.begin(), state_->bytes.end()), after_first);
  kv::game::play_seconds_reset();
}

TEST_F(ScriptOpsExt, SoundClipInStackFormTakesTheValuesPresentAsItsLastArguments) {
  ScriptBuilder s;
  s.ext_stack(0xCB).ext(0xE8, {7}).ext_stack(0xE8);
  bind(s);
  vm().push_value(11);
  vm().push_value(22);
  step();
  EXPECT_EQ(vm().value_sp, 0);
  const auto& a = script_args();
  EXPECT_EQ((std::array<std::int32_t, 5>{a[0], a[1], a[2], a[3], a[4]}),
            (std::array<std::int32_t, 5>{0, 0, 0, 11, 22}));
  // ext 0xE8 reads one argument and does nothing else: nothing past its own word, or one value popped.
  step();
  EXPECT_EQ(words_read(), 2);
  vm().push_value(3);
  step();
  EXPECT_EQ(vm().value_sp, 0);
  EXPECT_EQ(words_read(), 3);
}

// ---- VM control ----

TEST_F(ScriptOpsExt, ControlOperationsSetTheScriptGlobals) {
  leader().set_u8(leader::kSlot, 2);
  ScriptBuilder s;
  s.ext(0x7A, {5}).ext(0x7B).ext(0x84).ext(0xAD, {9}).ext(0x7C, {1, 16}).ext(0x7C, {1, 16});
  bind(s);
  vm().sleep_frames = 1;
  step();
  EXPECT_EQ(vm().sleep_frames, 6);
  step();
  EXPECT_EQ(globals().u8(fs::kEncountersHeld), 1);
  step();
  EXPECT_EQ(globals().u8(fs::kEncountersHeld), 0);
  EXPECT_EQ(globals().s16(fs::kControlSlot), 2);
  EXPECT_EQ(globals().s16(0x0E), 2);
  step();
  EXPECT_EQ(globals().s16(0x0E), 9);
  // The first fade after the bind announces the control slot (1 with global flag 1 clear), once.
  ASSERT_EQ(vm().control_pending, 1);
  globals().set_u16(fs::kControlSlot, 0xFFFF);
  step();
  EXPECT_EQ(globals().s16(fs::kControlSlot), 1);
  EXPECT_EQ(vm().control_pending, 0);
  globals().set_u16(fs::kControlSlot, 7);
  step();
  EXPECT_EQ(globals().s16(fs::kControlSlot), 7);
}

// ---- Music ----

struct MusicCase {
  const char* name;
  bool image;
  std::int32_t current;  // the leader record's music value before
  Build build;
  std::int32_t request;  // music_request after (-1: none)
  std::int32_t music;    // the leader record's music value after
  std::int32_t wait;
};

TEST_F(ScriptOpsExt, MusicChangeResolvesTheTableAndStartsTheRequest) {
  // The fixture image lists sequence 2640 + m at map-music index m (1-90).
  const MusicCase cases[] = {
      {"index 5", true, -1, [](ScriptBuilder& s) { s.ext(0xB8, {5}); }, 2645, 2645, kWaitMusic},
      {"index 5 already playing", true, 2645, [](ScriptBuilder& s) { s.ext(0xB8, {5}); }, -1, 2645, kWaitNone},
      {"index 5 already playing, with a fade", true, 2645,
       [](ScriptBuilder& s) {
         s.ext(0xC5, {5, 30, 2});
       },
       -1, 2645, kWaitNone},
      {"a sequence entry itself", true, -1, [](ScriptBuilder& s) { s.ext(0xB8, {150}); }, 150, 150, kWaitMusic},
      {"a zero table entry", true, -1, [](ScriptBuilder& s) { s.ext(0xB8, {95}); }, -1, -1, kWaitNone},
      {"no field image", false, -1, [](ScriptBuilder& s) { s.ext(0xB8, {5}); }, -1, -1, kWaitNone},
      {"a negative index", true, -1, [](ScriptBuilder& s) { s.ext(0xB8, {-3}); }, -1, -1, kWaitNone},
  };
  for (const MusicCase& c : cases) {
    SCOPED_TRACE(c.name);
    disc::file_image_reset();
    current_archive() = {};
    if (c.image) install_image();
    ScriptBuilder s;
    c.build(s);
    bind(s);
    leader().set_u16(leader::kMapMusic, static_cast<std::uint32_t>(c.current));
    step();
    EXPECT_EQ(vm().music_request, c.request);
    EXPECT_EQ(leader().s16(leader::kMapMusic), c.music);
    EXPECT_EQ(vm().wait_state, c.wait);
    if (c.request != -1) {
      EXPECT_EQ(vm().music_ready, 1);  // no loader: the entry counts as read at once
    }
    if (!c.image) {
      EXPECT_EQ(script_args()[0], 0);  // a missing table leaves a0 = 0
    }
  }
  EXPECT_TRUE(warned("vm_ops_range:music"));
}

TEST_F(ScriptOpsExt, MusicFadeStoresItsArguments) {
  install_image();
  ScriptBuilder s;
  s.ext(0xC5, {7, 30, 2});
  bind(s);
  step();
  EXPECT_EQ(vm().music_fade, 1);
  EXPECT_EQ(vm().music_fade_a, 30);
  EXPECT_EQ(vm().music_fade_b, 2);
  EXPECT_EQ(vm().music_request, 2647);
}

// ---- Doors ----

TEST_F(ScriptOpsExt, DoorSetsTheMapChange) {
  struct Case {
    std::uint8_t code;
    bool stack;
    std::array<std::int32_t, 7> a;  // map, mode, x, y, z, angle, extra
    std::uint8_t param;
  };
  const Case cases[] = {
      {0x7D, false, {12, 0x83, 100, -5, 200, 90, 0}, 0x80},
      {0xDA, true, {14, 0x02, -1, 2, 3, 45, 0x40}, 0x40},
      {0xA4, false, {15, 0x00, 4, 5, 6, 7, 0x123}, 0x80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const int n = c.code == 0x7D ? 6 : 7;
    ScriptBuilder s;
    if (c.stack) {
      s.ext_stack(c.code);
    } else {
      const auto& a = c.a;
      if (n == 6) {
        s.ext(c.code, {a[0], a[1], a[2], a[3], a[4], a[5]});
      } else {
        s.ext(c.code, {a[0], a[1], a[2], a[3], a[4], a[5], a[6]});
      }
    }
    bind(s);
    if (c.stack) {
      for (int i = 0; i < n; ++i) vm().push_value(c.a[static_cast<std::size_t>(i)]);
    }
    globals().set_u16(fs::kControlSlot, 1);
    step();
    EXPECT_EQ(vm().wait_state, kWaitMapChange);
    EXPECT_EQ(vm().wait_arg, c.a[0]);
    EXPECT_EQ(leader().s32(leader::kPosX), c.a[2]);
    EXPECT_EQ(leader().s32(leader::kPosY), c.a[3]);
    EXPECT_EQ(leader().s32(leader::kPosZ), c.a[4]);
    EXPECT_EQ(vm().change_angle, c.a[5]);
    EXPECT_EQ(vm().change_keep, (c.a[1] >> 7) & 1);
    EXPECT_EQ(vm().change_fade, c.a[1] & 0x0F);
    EXPECT_EQ(vm().change_param, c.param);
    EXPECT_EQ(globals().s16(fs::kControlSlot), -1);
    if (c.code == 0xA4) {
      EXPECT_EQ(leader().u16(0x1E), 0x123);
    }
    EXPECT_EQ(vm().value_sp, 0);
  }
}

TEST_F(ScriptOpsExt, RunAgainRewindsOnceAndNeverPastTheStack) {
  // The door that the Archipelago logic holds: the word runs again as the next word, the stack form's values
  // are back on the stack, and the operation returns (the VM's per-frame word limit ends a frame that keeps
  // asking).
  ScriptBuilder s;
  s.word(0).word(0).ext_stack(0xDA);
  bind(s);
  for (int i = 0; i < 7; ++i) vm().push_value(i);
  vm().op_word = 0xDA800000u;
  vm().read_args(7);
  ASSERT_EQ(vm().value_sp, 0);
  vm().code_pos = vm().code_base + 12;
  script_run_again(vm(), 8, 7);
  EXPECT_EQ(vm().code_pos, vm().code_base + 8);
  EXPECT_EQ(vm().value_sp, 28);
  EXPECT_EQ(vm().pop_value(), 6);
  vm().value_sp = 120;
  script_run_again(vm(), 8, 7);
  EXPECT_EQ(vm().value_sp, 128);
}

// ---- Party and skills ----

TEST_F(ScriptOpsExt, SkillOperationsWriteTheMemberInItsSlot) {
  put_member(2, 4);  // character 4 in slot 2
  stats(2).set_u8(204, 8);
  stats(2).set_u8(206, 8);
  stats(2).set_u8(205, 3);
  ScriptBuilder s;
  s.ext(0x73, {4, 7})      // learn move 7
      .ext(0x73, {4, 32})  // past the moves: not learned
      .ext(0x73, {5, 9})   // not in the party
      .ext(0xFC, {4, 7})   // forget move 7: byte 67 and skill slots holding 8 cleared
      .ext(0xAC, {4, 2});  // skill slots holding 3 cleared
  bind(s);
  step();
  EXPECT_EQ(stats(2).u8(60 + 7), 1);
  const std::vector<std::uint8_t> before(stats_->bytes.begin(), stats_->bytes.end());
  step();
  step();
  EXPECT_EQ(std::vector<std::uint8_t>(stats_->bytes.begin(), stats_->bytes.end()), before);
  step();
  EXPECT_EQ(stats(2).u8(60 + 7), 0);
  EXPECT_EQ(stats(2).u8(204), 0);
  EXPECT_EQ(stats(2).u8(206), 0);
  EXPECT_EQ(stats(2).u8(205), 3);
  step();
  EXPECT_EQ(stats(2).u8(205), 0);
}

struct SkillSlotCase {
  std::int32_t row;
  std::int32_t column;
  int offset;  // -1: outside the record
};

TEST_F(ScriptOpsExt, SkillSlotWriteIsBoundedByTheStatsRecord) {
  // ext 0xAB writes byte 204 + 2 x a1 + a2 of the member's 208-byte record; a byte outside the record is
  // dropped (one-time report), so the next member's record and the block's end stay untouched.
  const SkillSlotCase cases[] = {{0, 0, 204}, {1, 1, 207},   {0, 3, 207},  {2, 0, -1},
                                 {0, 4, -1},  {-103, 0, -1}, {-102, 0, 0}, {32767, 32767, -1}};
  for (const SkillSlotCase& c : cases) {
    SCOPED_TRACE(c.row);
    SCOPED_TRACE(c.column);
    kv::runtime::warn_once_reset();
    std::fill(stats_->bytes.begin(), stats_->bytes.end(), 0);
    put_member(6, 3);  // the last but one slot: a write past its record would reach slot 7
    ScriptBuilder s;
    s.ext(0xAB, {3, c.row, c.column, 0x5A});
    bind(s);
    step();
    std::vector<std::uint8_t> expected(stats_->bytes.size(), 0);
    if (c.offset >= 0) expected[static_cast<std::size_t>(208 * 6 + c.offset)] = 0x5A;
    EXPECT_EQ(std::vector<std::uint8_t>(stats_->bytes.begin(), stats_->bytes.end()), expected);
    EXPECT_EQ(warned("vm_ops_range:ext 0xab skill slot"), c.offset < 0);
  }
}

TEST_F(ScriptOpsExt, JoinAndLeaveChangeTheParty) {
  put_member(0, 0);
  status(1).set_u16(0, static_cast<std::uint16_t>(-5));  // character 4, set aside
  ScriptBuilder s;
  s.ext(0xAE, {4}).ext(0xAF, {4}).ext(0xAE, {4}).ext(0xAE, {12});
  bind(s);
  step();
  EXPECT_EQ(status(1).s16(0), 5);  // back in its slot
  step();
  EXPECT_EQ(status(1).s16(0), -5);  // set aside
  step();
  EXPECT_EQ(status(1).s16(0), 5);
  const std::vector<std::uint8_t> before(status_->bytes.begin(), status_->bytes.end());
  step();
  EXPECT_EQ(std::vector<std::uint8_t>(status_->bytes.begin(), status_->bytes.end()), before);
  EXPECT_TRUE(warned("vm_svc_range:party join"));
}

// The leave hook is told of a leave and the game's own leave follows whatever it answers: character 4 is set
// aside although the hook says true.
TEST_F(ScriptOpsExt, LeaveFollowsTheLeaveHookWhateverItAnswers) {
  static int told = -1;
  told = -1;
  kv::game::ap::ApHooks hooks;
  hooks.ap_member_leaves = [](int character, std::int64_t, std::int64_t) {
    told = character;
    return true;
  };
  kv::game::ap::install_ap_hooks(&hooks);
  put_member(0, 0);
  status(1).set_u16(0, 5);  // character 4, present
  ScriptBuilder s;
  s.ext(0xAF, {4});
  bind(s);
  step();
  kv::game::ap::install_ap_hooks(nullptr);
  EXPECT_EQ(told, 4);
  EXPECT_EQ(status(1).s16(0), -5);
}

TEST_F(ScriptOpsExt, HeaderBytesTakeTheLowByte) {
  ScriptBuilder s;
  s.ext(0x72, {0x1FF, -1});
  bind(s);
  step();
  EXPECT_EQ(header().u8(385), 0xFF);
  EXPECT_EQ(header().u8(386), 0xFF);
  EXPECT_EQ(header().u8(387), 0);
}

// ---- Triggers ----

struct TriggerCase {
  const char* name;
  std::uint8_t code;
  bool stack;
  std::vector<std::int32_t> values;  // the stack form's values, in push order
  Build build;                       // the immediate form
  std::uint32_t code_word;
  std::int16_t low, high;
  std::uint32_t mask;
};

TEST_F(ScriptOpsExt, AddingOperationsFillTheFirstFreeTrigger) {
  const std::int32_t sq[8] = {0, 0, 0, 10, 10, 10, 10, 0};
  const TriggerCase cases[] = {
      {"walk-in",
       0x74,
       false,
       {},
       [](ScriptBuilder& s) {
         s.ext(0x74, {0, 0, 0, 10, 10, 10, 10, 0, 0, ScriptArg::wide(0x12345)});
       },
       0x12345,
       -32768,
       32767,
       0xFFFFFFFFu},
      {"walk-in with heights",
       0x75,
       false,
       {},
       [](ScriptBuilder& s) {
         s.ext(0x75, {0, 0, 0, 10, 10, 10, 10, 0, 0, ScriptArg::wide(3), -5, 40});
       },
       3,
       -5,
       40,
       0xFFFFFFFFu},
      {"walk-in, stack", 0x74, true, {0, 0, 0, 10, 10, 10, 10, 0, 0x800007}, nullptr, 7, -32768, 32767, 0xFFFFFFFFu},
      {"world",
       0x76,
       false,
       {},
       [](ScriptBuilder& s) {
         s.ext(0x76, {0, 0, 0, 10, 10, 10, 10, 0, 9});
       },
       9,
       -32768,
       32767,
       0xFFFFFFFFu},
      {"world with heights, stack", 0x77, true, {0, 0, 0, 10, 10, 10, 10, 0, 4, 1, 2}, nullptr, 4, 1, 2, 0xFFFFFFFFu},
      {"button with heights",
       0xD8,
       false,
       {},
       [](ScriptBuilder& s) {
         s.ext(0xD8, {0, ScriptArg::wide(0x10000), 0, 0, 0, 10, 10, 10, 10, 0, ScriptArg::wide(0x20001), -1, 1});
       },
       0x20001,
       -1,
       1,
       0x10000},
      {"button, stack", 0xD9, true, {0x80000, 0, 0, 0, 10, 10, 10, 10, 0, 6}, nullptr, 6, -32768, 32767, 0x80000},
  };
  for (const TriggerCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptBuilder s;
    if (c.stack) {
      s.ext_stack(c.code);
    } else {
      c.build(s);
    }
    s.word(0x12000001u);
    bind(s);
    vm().triggers[0].active = 1;  // entry 1 is the first free one
    for (const std::int32_t v : c.values) vm().push_value(v);
    step();
    EXPECT_EQ(vm().code_word_at(vm().code_pos), 0x12000001u);  // every argument word consumed
    EXPECT_EQ(vm().value_sp, 0);
    EXPECT_EQ(vm().accumulator(), 1);
    const TriggerEntry& e = vm().triggers[1];
    EXPECT_EQ(e.active, 1);
    EXPECT_EQ(e.code_pos, vm().code_offset_of(c.code_word));
    EXPECT_EQ(e.alternate_entry, 0xFFFF);
    EXPECT_TRUE(std::equal(std::begin(sq), std::end(sq), e.corners.begin()));
    EXPECT_EQ(e.height_low, c.low);
    EXPECT_EQ(e.height_high, c.high);
    EXPECT_EQ(e.button_mask, c.mask);
    EXPECT_EQ(e.box, (std::array<std::int32_t, 4>{0, 0, 10, 10}));
  }
}

TEST_F(ScriptOpsExt, TriggerAddWithEveryEntryActiveIsRefused) {
  ScriptBuilder s;
  s.ext(0x74, {0, 0, 0, 10, 10, 10, 10, 0, 0, ScriptArg::wide(3)});
  s.ext(0x74, {0, 0, 0, 10, 10, 10, 10, 0, 0, ScriptArg::wide(3)});
  bind(s);
  for (TriggerEntry& e : vm().triggers) {
    e.active = 1;
    e.corners.fill(77);
  }
  const auto before = vm().triggers;
  step();
  EXPECT_EQ(vm().accumulator(), 58);  // the search's answer: one past the table
  vm().set_accumulator(5);
  step();
  EXPECT_EQ(vm().accumulator(), 58);
  for (int i = 0; i < kTriggerEntries; ++i) EXPECT_EQ(vm().triggers[i].corners, before[i].corners) << i;
  EXPECT_TRUE(warned("triggers:full"));
  EXPECT_EQ(captured_line_count("58 entries"), 1);
}

TEST_F(ScriptOpsExt, HoldAndClearNameATriggerInTheTable) {
  ScriptBuilder s;
  s.ext(0x9A, {57, 3}).ext(0xA3, {4}).ext(0xA3, {-1}).ext(0xA3, {58});
  bind(s);
  vm().triggers[4].active = 1;
  step();
  EXPECT_EQ(vm().triggers[57].hold, 1);
  EXPECT_EQ(vm().triggers[57].hold_threshold, 3);
  step();
  EXPECT_EQ(vm().triggers[4].active, 0);
  step();
  step();
  EXPECT_TRUE(warned("vm_svc_range:trigger_clear"));
}

}  // namespace
}  // namespace kv::game::field
