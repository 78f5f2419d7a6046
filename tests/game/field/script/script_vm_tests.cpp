// Tests of the map-script VM: arithmetic with the console's division rules, typed and indexed variables,
// arguments, calls and events, waits, synchronous calls, flags, the bounds on every access and the VM state
// kept over a battle.
#include "game/field/script/script_vm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "game/field/core/field_context.h"
#include "game/field/script/vm_services.h"
#include "runtime/base/log.h"
#include "runtime/host/controller.h"
#include "runtime/host/game_context.h"
#include "tests/game/field/log_checks.h"
#include "tests/support/field/field_builder.h"
#include "tests/support/field/field_harness.h"

namespace kv::game::field {
namespace {

using kv::test::FieldHarness;
using kv::test::ScriptBuilder;
using kv::test::ScriptGlobal;
using kv::test::ScriptLocal;
using kv::test::ScriptType;
using kv::test::ScriptWord;
using kv::test::TypedOperand;
using kv::test::VarOperand;

// Inline operation codes the tests write by hand.
constexpr std::uint8_t kOpPop32 = 0x01;
constexpr std::uint8_t kOpPopFlag = 0x07;
constexpr std::uint8_t kOpScaleKind = 0x11;
constexpr std::uint8_t kOpIndexedLoad = 0x0A;
constexpr std::uint8_t kOpPushFlag = 0x0E;
constexpr std::uint8_t kOpMoveLocals = 0x18;
constexpr std::uint8_t kOpStoreNext32 = 0x1A;
constexpr std::uint8_t kOpTypedStoreNext = 0x21;
constexpr std::uint8_t kOpAddNext = 0x23;
constexpr std::uint8_t kOpIncrement = 0x47;

// Buttons of the new game's header, which the harness binds: cross confirms, circle cancels.
constexpr std::uint16_t kCrossConfirm = 0x0040;
constexpr std::uint16_t kCircleCancel = 0x0020;
using pad_button::kDown;
using pad_button::kUp;

// A global the tests use for their values, away from the VM's own words.
constexpr std::uint32_t kVar = 0x100;

// Ends the first frame and parks the script: the first frame's return goes to the entry word, whose return
// finds the call stack empty, so the VM stops on it for good.
ScriptBuilder& Finish(ScriptBuilder& s) { return s.ret().label("idle").ret().entry_word("idle").idle_tail(false); }

// ---- Arithmetic ----

struct BinaryCase {
  std::uint8_t code;
  ScriptType type;
  std::int32_t value;
  std::int32_t operand;
  std::int32_t expected;
};

TEST(ScriptVm, BinaryOperationsFollowTheConsoleRules) {
  const BinaryCase cases[] = {
      // Division and remainder with the console's rules.
      {0x29, ScriptType::kS32, 5, 0, -1},
      {0x29, ScriptType::kS32, -5, 0, 1},
      {0x29, ScriptType::kU32, -5, 0, -1},  // unsigned by 0: 0xFFFFFFFF
      {0x29, ScriptType::kU32, 5, 0, -1},
      {0x29, ScriptType::kS32, INT_MIN, -1, INT_MIN},
      {0x29, ScriptType::kS32, -7, 2, -3},
      {0x29, ScriptType::kU32, -2, 2, 0x7FFFFFFF},
      {0x2B, ScriptType::kS32, 5, 0, 5},
      {0x2B, ScriptType::kS32, INT_MIN, -1, 0},
      {0x2B, ScriptType::kS32, 7, -1, 0},
      {0x2B, ScriptType::kS32, -7, 2, -1},
      {0x2B, ScriptType::kU32, -1, 0, -1},
      {0x2A, ScriptType::kS32, 5, 0, -1},  // even code: the operand is popped
      {0x2C, ScriptType::kS32, 9, 4, 1},
      // Wrapping arithmetic.
      {0x23, ScriptType::kS32, INT_MAX, 1, INT_MIN},
      {0x25, ScriptType::kS32, INT_MIN, 1, INT_MAX},
      {0x27, ScriptType::kS32, 0x10000, 0x10001, 0x10000},
      {0x24, ScriptType::kS32, 40, 2, 42},
      // Logic and shifts (the count's low 5 bits).
      {0x2D, ScriptType::kS32, 0xF0F0, 0xFF00, 0xF000},
      {0x2F, ScriptType::kS32, 0xF0F0, 0xFF00, 0xFFF0},
      {0x31, ScriptType::kS32, 0xF0F0, 0xFF00, 0x0FF0},
      {0x33, ScriptType::kS32, 1, 33, 2},
      {0x35, ScriptType::kS32, -8, 1, -4},
      {0x35, ScriptType::kU32, -8, 1, 0x7FFFFFFC},
      // Comparisons: unsigned types order unsigned.
      {0x3B, ScriptType::kS32, 3, 3, 1},
      {0x3D, ScriptType::kS32, 3, 3, 0},
      {0x3F, ScriptType::kS32, -1, 1, 0},
      {0x3F, ScriptType::kU32, -1, 1, 1},
      {0x41, ScriptType::kS32, -1, 1, 1},
      {0x43, ScriptType::kS32, 3, 3, 1},
      {0x45, ScriptType::kS32, 4, 3, 0},
      // 16-bit types read for the accumulator: type 1 sign-extended, type 9 zero-extended.
      {0x29, ScriptType::kS16, 0xFFFF, 2, 0},
      {0x29, ScriptType::kU16, 0xFFFF, 2, 0x7FFF},
  };
  for (const BinaryCase& k : cases) {
    SCOPED_TRACE(testing::Message() << "code " << std::hex << int{k.code} << " value " << std::dec << k.value
                                    << " operand " << k.operand);
    FieldHarness h;
    ScriptBuilder s;
    s.op(kOpStoreNext32, VarOperand(ScriptGlobal(kVar)), static_cast<std::uint32_t>(k.value));
    if (k.code & 1) {
      s.op(k.code, TypedOperand(k.type, ScriptGlobal(kVar)), static_cast<std::uint32_t>(k.operand));
    } else {
      s.push(k.operand).op(k.code, TypedOperand(k.type, ScriptGlobal(kVar)));
    }
    h.bind(Finish(s));
    h.vm().run();
    EXPECT_EQ(h.vm().accumulator(), k.expected);
    EXPECT_EQ(h.globals().s32(kVar), k.value);  // the accumulator forms leave the variable
  }
}

TEST(ScriptVm, InPlaceOperationsStoreInTheVariablesWidth) {
  const BinaryCase cases[] = {
      {0x53, ScriptType::kS32, 5, 0, -1},
      {0x55, ScriptType::kS32, 5, 0, 5},
      {0x4D, ScriptType::kS32, INT_MAX, 1, INT_MIN},
      {0x54, ScriptType::kS32, -5, 0, 1},  // even code: popped operand
      // Both 16-bit types are read sign-extended in place: 0xFFFF / 2 unsigned is 0x7FFFFFFF, low half 0xFFFF.
      {0x53, ScriptType::kU16, 0xFFFF, 2, 0xFFFF},
      {0x53, ScriptType::kS16, 0xFFFF, 2, 0},
      {0x4D, ScriptType::kU8, 0xFF, 1, 0},
      {0x5F, ScriptType::kU8Unsigned, 0x80, 7, 1},
  };
  for (const BinaryCase& k : cases) {
    SCOPED_TRACE(testing::Message() << "code " << std::hex << int{k.code} << " value " << k.value);
    FieldHarness h;
    ScriptBuilder s;
    s.op(kOpStoreNext32, VarOperand(ScriptGlobal(kVar)), static_cast<std::uint32_t>(k.value));
    if (k.code & 1) {
      s.op(k.code, TypedOperand(k.type, ScriptGlobal(kVar)), static_cast<std::uint32_t>(k.operand));
    } else {
      s.push(k.operand).op(k.code, TypedOperand(k.type, ScriptGlobal(kVar)));
    }
    h.bind(Finish(s));
    h.vm().run();
    const int width = (k.type == ScriptType::kS32 || k.type == ScriptType::kU32)   ? 4
                      : (k.type == ScriptType::kS16 || k.type == ScriptType::kU16) ? 2
                                                                                   : 1;
    const std::uint32_t mask = width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
    EXPECT_EQ(h.globals().u32(kVar),
              (static_cast<std::uint32_t>(k.value) & ~mask) | (static_cast<std::uint32_t>(k.expected) & mask));
  }
}

TEST(ScriptVm, BinaryOperationHelperRefusesComparisonsInPlace) {
  std::int32_t result = 7;
  EXPECT_FALSE(script_binary_op(kBinGt, kBinFormInPlace, 0, 2, 1, &result));
  EXPECT_FALSE(script_binary_op(99, kBinFormAccumulator, 0, 2, 1, &result));
  EXPECT_EQ(result, 7);
  EXPECT_TRUE(script_binary_op(kBinGt, kBinFormAccumulator, 0, 2, 1, &result));
  EXPECT_EQ(result, 1);
}

TEST(ScriptVm, FlagsCombineWithBitZeroInPlace) {
  struct Case {
    std::uint8_t code;
    bool before;
    std::uint32_t operand;
    bool after;
  };
  const Case cases[] = {
      {0x59, false, 3, true},   // or
      {0x57, true, 2, false},   // and with bit 0 clear
      {0x5B, true, 1, false},   // exclusive or
      {0x4D, false, 1, false},  // add leaves a flag
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "code " << std::hex << int{k.code});
    FieldHarness h;
    ScriptBuilder s;
    s.op(k.code, TypedOperand(ScriptType::kFlag, ScriptGlobal(40)), k.operand);
    h.bind(Finish(s));
    h.vm().store_flag(false, 40, k.before);
    h.vm().run();
    EXPECT_EQ(h.flag(40), k.after);
  }
}

// ---- Typed variables ----

TEST(ScriptVm, TypedStoresAndLoadsPerType) {
  struct Case {
    std::uint32_t typed;  // bits 16-22 of the word: the type
    std::int32_t stored;
    std::uint32_t bytes;  // the 32-bit word at kVar afterwards
    std::int32_t loaded;  // what an add of 0 leaves in the accumulator
  };
  const Case cases[] = {
      {0, -2, 0xFFFFFFFE, -2},
      {8, -2, 0xFFFFFFFE, -2},
      {1, 0x18000, 0x8000, -32768},
      {9, 0x18000, 0x8000, 32768},
      {2, 0x1FF, 0xFF, 255},
      {10, 0x1FF, 0xFF, 255},
      {5, 7, 0, 0},     // no variable type: nothing stored, read as 0
      {0x10, 7, 0, 0},  // bits 20-22 set: the store does nothing
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "type " << k.typed);
    FieldHarness h;
    ScriptBuilder s;
    s.op(kOpTypedStoreNext, (k.typed << 16) | kVar, static_cast<std::uint32_t>(k.stored));
    s.op(kOpAddNext, ((k.typed & 0xF) << 16) | kVar, 0);
    h.bind(Finish(s));
    h.vm().run();
    EXPECT_EQ(h.globals().u32(kVar), k.bytes);
    EXPECT_EQ(h.vm().accumulator(), k.loaded);
  }
}

TEST(ScriptVm, TypedFlagAndLocalVariables) {
  FieldHarness h;
  ScriptBuilder s;
  s.store(ScriptType::kFlag, ScriptGlobal(300), 5);   // global flag 300 = 1
  s.store(ScriptType::kS16, ScriptLocal(4), 0x1234);  // bytes local_ptr - 6 .. - 5
  s.store(ScriptType::kFlag, ScriptLocal(9), 1);      // bit 1 of the byte at local_flag_ptr - 2
  s.op(kOpIncrement, TypedOperand(ScriptType::kS16, ScriptLocal(4)));
  h.bind(Finish(s));
  h.vm().run();
  EXPECT_TRUE(h.flag(300));
  const std::size_t local = ScriptBuilder::kDefaultLocalBase;
  EXPECT_EQ(h.globals().u16(local - 4 - 2), 0x1235);
  EXPECT_EQ(h.flags().u8(ScriptBuilder::kDefaultLocalFlagBase - 2), 0x02);
  EXPECT_EQ(h.vm().accumulator(), 1);  // the last typed store's value
}

// ---- Indexed form and element kinds ----

TEST(ScriptVm, IndexedLoadReadsTheElementKindAndTheIndexedFormNamesItsAddress) {
  struct Case {
    std::uint32_t kind;
    std::int32_t index;     // the accumulator before 0x11
    std::uint32_t address;  // 0x0A's operand: the table's start
    std::int32_t expected;
  };
  // The table: 16-bit -2 at 0x204, byte 0xF0 at 0x203, word 0x11223344 at 0x208, global flag 0x23 set.
  const Case cases[] = {
      {2, 2, 0x200, -2},
      {1, 3, 0x200, 0xF0},
      {4, 2, 0x200, 0x11223344},
      {3, 1, 0x20, 1},  // any other kind: a flag number
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << k.kind);
    FieldHarness h;
    ScriptBuilder s;
    s.op(kOpStoreNext32, VarOperand(ScriptGlobal(0)), static_cast<std::uint32_t>(k.index));
    s.op(kOpScaleKind, k.kind);       // accumulator = kind x index; element kind = kind
    s.op(kOpIndexedLoad, k.address);  // indexed address = address + accumulator; accumulator = the element
    s.op(kOpPushFlag, 0).op(kOpPop32, VarOperand(ScriptGlobal(kVar)));
    s.op(kOpTypedStoreNext, kv::test::IndexedOperand(ScriptType::kS32), 0x55);  // stores at the indexed address
    h.bind(Finish(s));
    h.globals().set_u16(0x204, 0xFFFE);
    h.globals().set_u8(0x203, 0xF0);
    h.globals().set_u32(0x208, 0x11223344);
    h.flags().set_u8(4, 0x08);  // global flag 0x23
    h.vm().run();
    EXPECT_EQ(h.globals().s32(kVar), k.expected);
    const std::uint32_t at = k.address + k.kind * static_cast<std::uint32_t>(k.index);
    EXPECT_EQ(h.globals().s32(at), 0x55);
    EXPECT_EQ(h.vm().accumulator(), 0x55);
  }
}

TEST(ScriptVm, IndexedAddressDoesNotCarryToTheNextFrame) {
  FieldHarness h;
  ScriptBuilder s;
  s.op(kOpStoreNext32, VarOperand(ScriptGlobal(0)), 0x100);
  s.op(kOpScaleKind, 4).op(kOpIndexedLoad, 0x40);  // indexed address 0x140
  s.op(kOpTypedStoreNext, kv::test::IndexedOperand(ScriptType::kS32), 11);
  Finish(s);
  s.label("frame2").op(kOpTypedStoreNext, kv::test::IndexedOperand(ScriptType::kS32), 22).ret();
  h.bind(s);
  h.vm().run();
  EXPECT_EQ(h.globals().s32(0x440), 11);  // 4 x 0x100 + 0x40
  h.go_to(s, "frame2");
  h.vm().run();
  EXPECT_EQ(h.globals().s32(0x440), 11);
  EXPECT_EQ(h.vm().accumulator(), 22);  // global offset 0 again
}

// ---- Pushes ----

TEST(ScriptVm, PushFlagWithZeroOperandPushesTheAccumulator) {
  struct Case {
    std::uint32_t operand;
    std::int32_t expected;
  };
  const Case cases[] = {
      {0, 42},                        // bits 0-15 and the local bit clear: the accumulator
      {3, 1},                         // global flag 3
      {4, 0},                         // global flag 4
      {ScriptBuilder::kLocalBit, 1},  // local flag 0
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "operand " << std::hex << k.operand);
    FieldHarness h;
    ScriptBuilder s;
    s.op(kOpStoreNext32, VarOperand(ScriptGlobal(0)), 42);
    s.op(kOpPushFlag, k.operand).op(kOpPop32, VarOperand(ScriptGlobal(kVar)));
    h.bind(Finish(s));
    h.flags().set_u8(0, 0x09);  // global flags 0 and 3
    h.flags().set_u8(ScriptBuilder::kDefaultLocalFlagBase - 1, 0x01);
    h.vm().run();
    EXPECT_EQ(h.globals().s32(kVar), k.expected);
  }
}

// ---- Arguments ----

TEST(ScriptVm, ReadArgsImmediateForm) {
  struct Case {
    int n;
    std::vector<std::int32_t> args;
    std::int64_t words_used;
  };
  // Op word low half 0xFFFF; following words 0x00030002 and 0x80000004.
  const Case cases[] = {
      {0, {}, 0},
      {1, {-1}, 0},
      {2, {-1, 2}, 1},
      {3, {-1, 2, 3}, 1},
      {4, {-1, 2, 3, 4}, 2},  // the second word's high half is not read
      {5, {-1, 2, 3, 4, -32768}, 2},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "n " << k.n);
    FieldHarness h;
    ScriptBuilder s;
    s.label("args").word(0x00030002).word(0x80000004);
    h.bind(Finish(s));
    script_args().fill(99);
    h.vm().op_word = 0x7000FFFF;
    h.go_to(s, "args");
    const std::int64_t start = h.vm().code_pos;
    h.vm().read_args(k.n);
    EXPECT_EQ(h.vm().code_pos - start, 4 * k.words_used);
    for (std::size_t i = 0; i < k.args.size(); ++i) EXPECT_EQ(script_args()[i], k.args[i]) << "argument " << i;
    EXPECT_EQ(script_args()[k.args.size()], 99);
  }
}

TEST(ScriptVm, ReadArgsStackFormPopsDeepestFirst) {
  FieldHarness h;
  ScriptBuilder s;
  h.bind(Finish(s));
  for (std::int32_t v : {10, 20, 30, 40}) h.vm().push_value(v);
  const std::int64_t start = h.vm().code_pos;
  h.vm().op_word = 0x70000000 | ScriptBuilder::kLocalBit;
  h.vm().read_args(3);
  EXPECT_EQ(script_args()[0], 20);
  EXPECT_EQ(script_args()[1], 30);
  EXPECT_EQ(script_args()[2], 40);
  EXPECT_EQ(h.vm().value_sp, 4);
  EXPECT_EQ(h.vm().code_pos, start);
}

// ---- Calls and events ----

TEST(ScriptVm, FirstFrameReturnLeavesDepthMinusOneAndContinuesAtTheEntryWord) {
  FieldHarness h;
  ScriptBuilder s;
  s.op(kOpStoreNext32, VarOperand(ScriptGlobal(kVar)), 1).ret();
  s.label("entry").op(kOpStoreNext32, VarOperand(ScriptGlobal(kVar + 4)), 2).ret();
  s.entry_word("entry").idle_tail(false);
  h.bind(s);
  EXPECT_EQ(h.vm().call_sp, kCallFrameBytes);  // the frame that returns to the entry word
  EXPECT_EQ(h.vm().code_pos, h.vm().code_base);
  h.vm().run();
  EXPECT_EQ(h.globals().s32(kVar), 1);
  EXPECT_EQ(h.globals().s32(kVar + 4), 2);
  EXPECT_EQ(h.vm().call_depth, -1);
}

TEST(ScriptVm, EventStartsAtDepthOneAndItsReturnGivesControlBack) {
  FieldHarness h;
  ScriptBuilder s;
  Finish(s);
  s.label("trigger").call("sub").op(kOpStoreNext32, VarOperand(ScriptGlobal(kVar)), 7).ret();
  s.label("sub").ret();
  h.bind(s);
  h.vm().run();
  // A trigger script starts the way the trigger check starts it.
  ScriptCtx& vm = h.vm();
  const std::int64_t parked = vm.code_pos;
  ASSERT_TRUE(vm.push_frame());
  vm.call_depth = 1;
  vm.trigger_running = 3;
  vm.saved_control_slot = 5;
  h.go_to(s, "trigger");
  vm.run();
  EXPECT_EQ(h.globals().s32(kVar), 7);
  EXPECT_EQ(vm.call_depth, 0);
  EXPECT_EQ(vm.trigger_running, -1);
  EXPECT_EQ(h.globals().s16(fs::kControlSlot), 5);
  EXPECT_EQ(vm.code_pos, parked);  // back on the word it left
}

TEST(ScriptVm, CallAndReturnRestoreLocalPointersAlsoAfterAMove) {
  FieldHarness h;
  ScriptBuilder s;
  s.call("sub").op(kOpPop32, VarOperand(ScriptGlobal(kVar))).ret();
  s.label("sub").op(kOpMoveLocals, 3, 16).store(ScriptType::kS32, ScriptLocal(0), 9).push(5).ret();
  h.bind(Finish(s));
  ScriptCtx& vm = h.vm();
  const std::int32_t locals = vm.local_ptr;
  const std::int32_t local_flags = vm.local_flag_ptr;
  vm.run();
  EXPECT_EQ(vm.local_ptr, locals);
  EXPECT_EQ(vm.local_flag_ptr, local_flags);
  EXPECT_EQ(h.globals().s32(locals + 16 - 4), 9);  // the moved frame's local 0
  EXPECT_EQ(h.globals().s32(kVar), 5);
  EXPECT_EQ(vm.call_depth, -1);
}

TEST(ScriptVm, BoundAfterABattleRunsNoFirstFrameAndRestoresItsPosition) {
  FieldHarness h;
  ScriptBuilder s;
  s.op(kOpStoreNext32, VarOperand(ScriptGlobal(kVar)), 1);
  Finish(s);
  s.label("resume").op(kOpStoreNext32, VarOperand(ScriptGlobal(kVar + 4)), 2).ret();
  h.globals().set_u8(fs::kAfterBattle, 1);
  h.globals().set_u16(fs::kSavedCodePos, 4 * s.label_index("resume"));
  h.globals().set_u16(fs::kSavedValueDepth, 8);
  h.bind(s);
  EXPECT_EQ(h.vm().call_sp, 0);
  h.vm().restore_state();
  EXPECT_EQ(h.vm().value_sp, 8);
  h.vm().run();
  EXPECT_EQ(h.globals().s32(kVar), 0);  // code word 0 did not run
  EXPECT_EQ(h.globals().s32(kVar + 4), 2);
}

// ---- Waits ----

TEST(ScriptVm, WaitsHoldOrEndBeforeTheNextWord) {
  struct Case {
    std::int32_t state;
    std::int16_t music_request;
    bool runs;
    std::int32_t state_after;
  };
  const Case cases[] = {
      {kWaitMusic, 3, false, kWaitMusic},  // music not started yet
      {kWaitMusic, -1, true, kWaitNone},
      {kWaitWindow, -1, true, kWaitNone},    // no message system: no window is busy
      {kWaitFade, -1, true, kWaitNone},      // no fade task
      {kWaitCampMenu, -1, true, kWaitNone},  // no camp menu kind requested
      {7, -1, true, 7},                      // never set: as 0
      {10, -1, true, 10},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "state " << k.state);
    FieldHarness h;
    ScriptBuilder s;
    s.op(kOpStoreNext32, VarOperand(ScriptGlobal(kVar)), 1);
    h.bind(Finish(s));
    h.vm().wait_state = k.state;
    h.vm().music_request = k.music_request;
    h.vm().run();
    EXPECT_EQ(h.globals().s32(kVar), k.runs ? 1 : 0);
    EXPECT_EQ(h.vm().wait_state, k.state_after);
  }
}

TEST(ScriptVm, MusicRequestInstallsThenStartsAndEndsTheMusicWait) {
  FieldHarness h;
  ScriptBuilder s;
  s.op(kOpStoreNext32, VarOperand(ScriptGlobal(kVar)), 1);
  h.bind(Finish(s));
  ScriptCtx& vm = h.vm();
  vm.wait_state = kWaitMusic;
  vm.music_request = 5;
  vm.music_ready = 1;
  vm.run();  // installed (the service answers 1 without a sound driver); the music starts next frame
  EXPECT_EQ(vm.music_installed, 1);
  EXPECT_EQ(h.globals().s32(kVar), 0);
  vm.run();
  EXPECT_EQ(vm.music_installed, 0);
  EXPECT_EQ(vm.music_request, -1);
  EXPECT_EQ(vm.wait_state, kWaitNone);
  EXPECT_EQ(h.globals().s32(kVar), 1);
}

std::vector<std::string>& ServiceCalls() {
  static std::vector<std::string> calls;
  return calls;
}

void RecordService(const char* name, const char* text) {
  ServiceCalls().push_back(std::string(name) + "(" + text + ")");
}

TEST(ScriptVm, MapChangeLoadsTheMapAndCreatesTheLeader) {
  struct Case {
    bool flag1;   // global flag 1: the leader is slot 0
    bool flag12;  // global flag 12: no leader on a world map
    bool world_map;
    std::uint8_t keep;
    int slot;
    bool created;
    const char* load;
  };
  const Case cases[] = {
      {false, false, false, 1, 1, true, "field_load_map(map=12 keep=1 flags=2)"},
      {true, false, false, 0, 0, true, "field_load_map(map=12 keep=1 flags=0)"},
      {false, true, true, 0, 1, false, "field_load_map(map=12 keep=1 flags=0)"},
      {false, true, false, 0, 1, true, "field_load_map(map=12 keep=1 flags=0)"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "flag1 " << k.flag1 << " flag12 " << k.flag12 << " world " << k.world_map);
    FieldHarness h;
    ScriptBuilder s;
    s.op(kOpStoreNext32, VarOperand(ScriptGlobal(kVar)), 1);
    h.bind(Finish(s));
    h.flags().set_u8(0, k.flag1 ? 0x02 : 0);
    h.flags().set_u8(1, k.flag12 ? 0x10 : 0);
    h.globals().set_u8(fs::kWorldMap, k.world_map ? 1 : 0);
    field_context().leader.set_s32(leader::kPosX, 3);
    field_context().leader.set_s32(leader::kPosZ, 5);
    ScriptCtx& vm = h.vm();
    vm.wait_state = kWaitMapChange;
    vm.wait_arg = 12;
    vm.change_keep = k.keep;
    ServiceCalls().clear();
    set_service_trace_hook(RecordService);
    vm.run();
    set_service_trace_hook(nullptr);
    EXPECT_NE(std::find(ServiceCalls().begin(), ServiceCalls().end(), k.load), ServiceCalls().end());
    const FallbackActor& actor = fallback_actors()[static_cast<std::size_t>(k.slot)];
    EXPECT_EQ(actor[fallback_word::kExists], k.created ? 1 : 0);
    if (k.created) {
      EXPECT_EQ(actor[fallback_word::kPosX], 3 * 4096);
      EXPECT_EQ(actor[fallback_word::kPosZ], 5 * 4096);
      EXPECT_EQ(static_cast<std::uint32_t>(actor[fallback_word::kFlags]), 0x200004u);
    }
    // The load did not bind a script here; the wait ends and the script goes on.
    EXPECT_EQ(vm.wait_state, kWaitNone);
    EXPECT_EQ(h.globals().s32(kVar), 1);
  }
}

TEST(ScriptVm, TalkEndWaitsForWindowsThenGivesControlBack) {
  FieldHarness h;
  ScriptBuilder s;
  Finish(s);
  s.label("talk").ret();
  h.bind(s);
  h.vm().run();
  ScriptCtx& vm = h.vm();
  ASSERT_TRUE(vm.push_frame());
  vm.call_depth = 1;
  vm.talk_active = 1;
  vm.talk_target = -1;
  vm.saved_control_slot = 2;
  h.go_to(s, "talk");
  vm.run();
  EXPECT_EQ(vm.talk_active, 0);
  EXPECT_EQ(vm.talk_ending, 0);
  EXPECT_EQ(vm.wait_state, kWaitNone);
  EXPECT_EQ(h.globals().s16(fs::kControlSlot), 2);
}

TEST(ScriptVm, ChoiceAnswersConfirmCancelAndMoves) {
  struct Case {
    std::uint16_t latched;
    std::uint16_t repeat;
    std::int16_t cursor;
    std::int16_t cancel_allowed;
    std::int32_t wait_after;
    std::int32_t accumulator;  // -99: unchanged
    std::int16_t cursor_after;
  };
  const Case cases[] = {
      {kCrossConfirm, 0, 1, 1, kWaitNone, 1, 1},
      {kCircleCancel, 0, 1, 1, kWaitNone, -1, 1},
      {kCircleCancel, 0, 1, 0, kWaitChoice, -99, 1},  // cancel not allowed: the choice stays
      {0, kDown, 1, 1, kWaitChoice, -99, 2},
      {kDown, kDown, 2, 1, kWaitChoice, -99, 0},  // a new press at the last option wraps
      {0, kDown, 2, 1, kWaitChoice, -99, 2},      // a repeat does not wrap
      {kUp, kUp, 0, 1, kWaitChoice, -99, 2},
      {0, kUp, 2, 1, kWaitChoice, -99, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "latched " << std::hex << k.latched << " repeat " << k.repeat << std::dec
                                    << " cursor " << k.cursor);
    FieldHarness h;
    ScriptBuilder s;
    h.bind(Finish(s));
    ScriptCtx& vm = h.vm();
    vm.set_accumulator(-99);
    vm.wait_state = kWaitChoice;
    vm.wait_arg = 0;
    vm.choice_count = 3;
    vm.choice_cursor = k.cursor;
    vm.choice_cancel_allowed = k.cancel_allowed;
    vm.choice_enabled.fill(0);
    field_context().pad_latched[0] = k.latched;
    field_context().pad_repeat[0] = k.repeat;
    vm.run();
    EXPECT_EQ(vm.wait_state, k.wait_after);
    EXPECT_EQ(vm.accumulator(), k.accumulator);
    EXPECT_EQ(vm.choice_cursor, k.cursor_after);
    const bool ended = k.wait_after == kWaitNone;
    EXPECT_EQ(vm.choice_enabled[0], ended ? 1 : 0);
    EXPECT_EQ(vm.choice_enabled[7], ended ? 1 : 0);
    EXPECT_EQ(vm.choice_enabled[8], 0);  // words 8-15 keep their values
  }
}

TEST(ScriptVm, SynchronousCallRestoresTheCallersWaitDepthAndAccumulator) {
  FieldHarness h;
  ScriptBuilder s;
  Finish(s);
  s.label("menu").op(kOpStoreNext32, VarOperand(ScriptGlobal(kVar)), 3).op(kOpStoreNext32, 0, 77).ret();
  h.bind(s);
  ScriptCtx& vm = h.vm();
  vm.run();
  const std::int64_t parked = vm.code_pos;
  vm.wait_state = kWaitMusic;  // the caller waits for its music
  vm.music_request = 4;
  vm.set_accumulator(5);
  vm.call_entry(static_cast<std::uint16_t>(s.label_index("menu")));
  EXPECT_EQ(h.globals().s32(kVar), 3);
  EXPECT_EQ(vm.wait_state, kWaitMusic);
  EXPECT_EQ(vm.call_depth, -1);
  EXPECT_EQ(vm.sync_call, 0);
  EXPECT_EQ(vm.accumulator(), 5);
  EXPECT_EQ(vm.code_pos, parked);
  EXPECT_EQ(vm.call_sp, 0);
  vm.call_entry(0xFFFF);  // nothing
  EXPECT_EQ(vm.call_sp, 0);
}

TEST(ScriptVm, SynchronousCallRunsThroughAMusicWait) {
  FieldHarness h;
  ScriptBuilder s;
  Finish(s);
  s.label("sync").op(kOpStoreNext32, VarOperand(ScriptGlobal(kVar)), 3).ret();
  h.bind(s);
  ScriptCtx& vm = h.vm();
  vm.run();
  vm.music_request = 4;  // a music wait that would hold outside a synchronous call
  vm.wait_state = kWaitMusic;
  vm.push_frame();
  vm.sync_call = 1;
  vm.event_ends_sync = 1;
  vm.call_depth = 1;
  h.go_to(s, "sync");
  vm.run();
  EXPECT_EQ(h.globals().s32(kVar), 3);
}

// ---- Flags ----

TEST(ScriptVm, FlagStoreSetsAndClearsGlobalAndLocalFlags) {
  FieldHarness h;
  ScriptBuilder s;
  s.push(1).op(kOpPopFlag, 112).push(1).op(kOpPopFlag, 113).push(0).op(kOpPopFlag, 113);
  s.push(7).op(kOpPopFlag, ScriptBuilder::kLocalBit | 10);
  h.bind(Finish(s));
  h.vm().run();
  EXPECT_TRUE(h.flag(112));
  EXPECT_FALSE(h.flag(113));
  EXPECT_EQ(h.flags().u8(ScriptBuilder::kDefaultLocalFlagBase - 1 - 1), 0x04);  // local flag 10
  // Without a seed the Archipelago logic keeps no flag: clearing flag 112 clears it.
  h.vm().store_flag(false, 112, false);
  EXPECT_FALSE(h.flag(112));
  EXPECT_TRUE(h.vm().load_flag(true, 10));
}

// ---- Bounds ----

TEST(ScriptVm, VariableAccessIsBoundedByTheScriptGlobals) {
  struct Case {
    std::uint32_t operand;
    int width;
    bool inside;
  };
  const std::uint32_t local = ScriptBuilder::kLocalBit;
  const auto last = static_cast<std::uint32_t>(kScriptGlobalsBytes);
  const Case cases[] = {
      {last - 4, 4, true},
      {last - 3, 4, false},
      {last - 1, 1, true},
      {last, 1, false},
      {0x7FFFFF, 2, false},
      {local | 0, 4, true},                                       // just below the local pointer
      {local | (ScriptBuilder::kDefaultLocalBase - 4), 4, true},  // down to byte 0
      {local | (ScriptBuilder::kDefaultLocalBase - 3), 4, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "operand " << std::hex << k.operand << " width " << k.width);
    FieldHarness h;
    ScriptBuilder s;
    h.bind(Finish(s));
    // Mark every byte, so a read that stays inside sees the mark.
    for (std::size_t i = 0; i < kScriptGlobalsBytes; ++i) h.globals().set_u8(i, 0x11);
    const std::int32_t read = h.vm().load_var(k.operand, k.width, false);
    EXPECT_EQ(read != 0, k.inside);
    h.vm().store_var(k.operand, k.width, 0);
    const char* read_key = (k.operand & local) ? "script_vm:local_read" : "script_vm:global_read";
    const char* write_key = (k.operand & local) ? "script_vm:local_write" : "script_vm:global_write";
    EXPECT_EQ(warned(read_key), !k.inside);
    EXPECT_EQ(warned(write_key), !k.inside);
    // The block around the globals is untouched.
    EXPECT_EQ(h.state().u32(kScriptGlobalsOffset - 4), 0u);
  }
}

TEST(ScriptVm, FlagAccessIsBoundedByTheFlagBits) {
  FieldHarness h;
  ScriptBuilder s;
  h.bind(Finish(s));
  const int last = static_cast<int>(kFlagBitsBytes) * 8 - 1;
  h.vm().store_flag(false, last, true);
  EXPECT_TRUE(h.vm().load_flag(false, last));
  EXPECT_FALSE(warned("script_vm:flag_write"));
  h.vm().store_flag(false, last + 1, true);
  EXPECT_FALSE(h.vm().load_flag(false, last + 1));
  EXPECT_TRUE(warned("script_vm:flag_write"));
  EXPECT_TRUE(warned("script_vm:flag_read"));
  // A local flag below the flag bits.
  h.vm().local_flag_ptr = 1;
  h.vm().store_flag(true, 8, true);
  EXPECT_EQ(h.state().u8(kFlagBitsOffset - 1), 0);
}

TEST(ScriptVm, LocalPointerMovesStayInsideTheirRecords) {
  struct Case {
    std::uint32_t flag_bytes;  // 0x18's operand
    std::int32_t bytes;        // 0x18's next word
    bool locals_move;
    bool flags_move;
  };
  const auto globals = static_cast<std::int32_t>(kScriptGlobalsBytes);
  const auto base = static_cast<std::int32_t>(ScriptBuilder::kDefaultLocalBase);
  const auto flag_room = kFlagBitsBytes - ScriptBuilder::kDefaultLocalFlagBase;
  const Case cases[] = {
      {4, 16, true, true},
      {static_cast<std::uint32_t>(flag_room), globals - base, true, true},  // up to the records' ends
      {static_cast<std::uint32_t>(flag_room) + 1, globals - base + 1, false, false},
      {0, -base - 1, false, true},
      {0xFFFFFF, INT_MIN, false, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "move " << k.bytes << " flags " << k.flag_bytes);
    FieldHarness h;
    ScriptBuilder s;
    Finish(s);
    s.label("move").op(kOpMoveLocals, k.flag_bytes, static_cast<std::uint32_t>(k.bytes)).ret();
    h.bind(s);
    // Run the move with no frame below it, so the return after it stops the script instead of restoring the
    // pointers.
    h.vm().call_sp = 0;
    h.go_to(s, "move");
    const std::int32_t locals = h.vm().local_ptr;
    const std::int32_t flags = h.vm().local_flag_ptr;
    h.vm().run();
    EXPECT_EQ(h.vm().local_ptr, k.locals_move ? locals + k.bytes : locals);
    EXPECT_EQ(h.vm().local_flag_ptr, k.flags_move ? flags + static_cast<std::int32_t>(k.flag_bytes) : flags);
    EXPECT_EQ(warned("script_vm:local_move"), !k.locals_move);
    EXPECT_EQ(warned("script_vm:local_flag_move"), !k.flags_move);
  }
}

TEST(ScriptVm, ValueStackRefusesOverflowAndUnderflow) {
  FieldHarness h;
  ScriptBuilder s;
  h.bind(Finish(s));
  ScriptCtx& vm = h.vm();
  for (int i = 1; i <= kValueStackEntries + 1; ++i) vm.push_value(i);
  EXPECT_EQ(vm.value_sp, kValueStackEntries * 4);
  EXPECT_TRUE(warned("script_vm:value_overflow"));
  EXPECT_EQ(h.globals().s32(0), 0);  // the push past the top did not reach the globals
  EXPECT_EQ(vm.pop_value(), kValueStackEntries);
  for (int i = 1; i < kValueStackEntries; ++i) vm.pop_value();
  EXPECT_FALSE(warned("script_vm:value_underflow"));
  EXPECT_EQ(vm.pop_value(), 0);
  EXPECT_EQ(vm.value_sp, 0);
  EXPECT_TRUE(warned("script_vm:value_underflow"));
}

TEST(ScriptVm, CallPastSixteenFramesIsRefusedAndTheFrameEnds) {
  FieldHarness h;
  ScriptBuilder s;
  s.label("deeper").op(kOpIncrement, TypedOperand(ScriptType::kS32, ScriptGlobal(kVar))).call("deeper").ret();
  h.bind(Finish(s));
  ScriptCtx& vm = h.vm();
  vm.run();
  // The bind's frame and 15 calls fill the 16 frames; the 16th call is refused after 16 increments.
  EXPECT_EQ(h.globals().s32(kVar), kCallFrames);
  EXPECT_EQ(vm.call_sp, kCallFrames * kCallFrameBytes);
  EXPECT_EQ(vm.call_depth, kCallFrames - 1);
  EXPECT_TRUE(warned("script_vm:call_overflow"));
  // The next frame goes on after the refused call, as though it had returned: the returns unwind every frame
  // and nothing is incremented again.
  vm.run();
  EXPECT_EQ(h.globals().s32(kVar), kCallFrames);
  EXPECT_EQ(vm.call_sp, 0);
  EXPECT_EQ(vm.call_depth, -1);
}

TEST(ScriptVm, ReturnWithoutAFrameParksTheScript) {
  FieldHarness h;
  ScriptBuilder s;
  h.bind(Finish(s));
  ScriptCtx& vm = h.vm();
  vm.run();
  const std::int64_t parked = vm.code_pos;
  EXPECT_EQ(vm.call_sp, 0);
  EXPECT_EQ(vm.code_pos, vm.code_offset_of(s.label_index("idle")));
  EXPECT_TRUE(warned("script_vm:call_underflow"));
  vm.run();
  EXPECT_EQ(vm.code_pos, parked);
  EXPECT_EQ(vm.call_depth, -1);
}

TEST(ScriptVm, CodeOutsideTheScriptStopsTheRun) {
  FieldHarness h;
  ScriptBuilder s;
  s.op(0x15, 0xFFFFFF);  // a jump far past the block
  h.bind(Finish(s));
  ScriptCtx& vm = h.vm();
  const std::uint32_t unknown = script_vm_counters().unknown_ops;
  vm.run();
  EXPECT_TRUE(warned("script_vm:code_outside"));
  EXPECT_EQ(vm.code_pos, vm.code_offset_of(0xFFFFFF));
  vm.run();  // stays put, no word runs
  EXPECT_EQ(vm.code_pos, vm.code_offset_of(0xFFFFFF));
  EXPECT_EQ(script_vm_counters().unknown_ops, unknown);
  EXPECT_EQ(vm.code_word_at(-4), 0u);
  EXPECT_EQ(vm.code_word_at(static_cast<std::int64_t>(h.script().size()) - 2), 0u);
}

TEST(ScriptVm, RunawayScriptYieldsAfterTheWordLimit) {
  FieldHarness h;
  ScriptBuilder s;
  s.label("loop").op(kOpIncrement, TypedOperand(ScriptType::kS32, ScriptGlobal(kVar))).jump("loop");
  h.bind(Finish(s));
  ScriptCtx& vm = h.vm();
  vm.run();
  EXPECT_TRUE(warned("script_vm:word_limit"));
  const std::int32_t first = h.globals().s32(kVar);
  EXPECT_EQ(first, static_cast<std::int32_t>(kMaxWordsPerFrame / 2));
  vm.run();  // goes on where it stopped
  EXPECT_EQ(h.globals().s32(kVar), 2 * first);
}

TEST(ScriptVm, MessagesAreBoundedByTheTableAndTheBlock) {
  FieldHarness h;
  ScriptBuilder s;
  s.message("AB");
  s.message("CDE");
  h.bind(Finish(s));
  const auto text = h.vm().message(1);
  ASSERT_GE(text.size(), 4u);
  EXPECT_EQ(std::string(text.begin(), text.begin() + 3), "CDE");
  EXPECT_EQ(text[3], 0);
  EXPECT_EQ(text.data() + text.size(), h.script().data() + h.script().size());  // runs to the block's end
  EXPECT_FALSE(warned("script_vm:message_index"));
  EXPECT_TRUE(h.vm().message(2).empty());
  EXPECT_TRUE(h.vm().message(-1).empty());
  EXPECT_TRUE(warned("script_vm:message_index"));
  // An offset that points past the block.
  h.script()[kScriptHeaderBytes + 2] = 0xFF;
  h.script()[kScriptHeaderBytes + 3] = 0xFF;
  EXPECT_TRUE(h.vm().message(1).empty());
  EXPECT_TRUE(warned("script_vm:message_offset"));
}

TEST(ScriptVm, ShortScriptBlockRunsNothing) {
  FieldHarness h;
  std::vector<std::uint8_t> tiny(10, 0x17);
  script_block_set(tiny);
  h.vm().bind_map_script();
  h.vm().run();
  EXPECT_TRUE(warned("script_vm:short_block"));
  EXPECT_TRUE(warned("script_vm:code_outside"));
  script_block_set({});
}

// ---- Trace ----

std::string& Captured() {
  static std::string text;
  return text;
}

void Capture(kv::runtime::LogLevel /*level*/, const char* text, std::size_t length) { Captured().append(text, length); }

TEST(ScriptVm, TraceCountsAsSetWhenTheVariableExists) {
  struct Case {
    const char* value;  // null: unset
    bool traces;
  };
  const Case cases[] = {{"0", true}, {"", true}, {"1", true}, {nullptr, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "KV_VM_TRACE " << (k.value ? k.value : "(unset)"));
    FieldHarness h;
    if (k.value) {
      setenv("KV_VM_TRACE", k.value, 1);
    } else {
      unsetenv("KV_VM_TRACE");
    }
    ScriptBuilder s;
    h.bind(Finish(s));
    Captured().clear();
    kv::runtime::log_set_sink(Capture);
    h.vm().run();
    kv::runtime::log_set_sink(nullptr);
    unsetenv("KV_VM_TRACE");
    EXPECT_EQ(Captured().find("[vm] w0 17000000 depth 0 call_sp 4 value_sp 0\n") != std::string::npos, k.traces)
        << Captured();
  }
}

TEST(ScriptVm, MoveIndexGuardReportsEveryIndexOutsideTheRecord) {
  struct Case {
    int index;
    bool ok;
  };
  const Case cases[] = {{-1, false}, {0, true}, {31, true}, {32, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "index " << k.index);
    for (int time = 0; time < 2; ++time) {  // reported every time, not once
      Captured().clear();
      kv::runtime::log_set_sink(Capture);
      const bool ok = script_check_move_index("learn", 3, k.index);
      kv::runtime::log_set_sink(nullptr);
      EXPECT_EQ(ok, k.ok);
      const std::string line = "[port] learn: character 3, move index " + std::to_string(k.index) + " (0x" +
                               (k.index == 32 ? std::string("20") : std::string("ffffffff")) +
                               ") is outside the record's 0x20 moves; ignored\n";
      EXPECT_EQ(Captured(), k.ok ? std::string() : line);
    }
  }
}

// ---- The VM state over a battle ----

int& FreedBlocks() {
  static int count = 0;
  return count;
}

void CountingFree(void* block) {
  ++FreedBlocks();
  delete static_cast<int*>(block);
}

TEST(ScriptVm, SaveStateFreesTheEarlierBlock) {
  FieldHarness h;
  ScriptBuilder s;
  h.bind(Finish(s));
  FreedBlocks() = 0;
  ASSERT_TRUE(h.store().put(new int(1), 13, CountingFree));
  h.vm().save_state();
  EXPECT_EQ(FreedBlocks(), 1);
  void* first = h.store().find(13);
  ASSERT_NE(first, nullptr);
  EXPECT_NE(h.store().free_function(13), nullptr);
  // A second hand-over replaces (and frees) the first saved block; the sanitizer would see a leak otherwise.
  h.vm().save_state();
  EXPECT_NE(h.store().find(13), nullptr);
  int slots = 0;
  for (int id : h.store().ids) slots += id == 13 ? 1 : 0;
  EXPECT_EQ(slots, 1);
}

TEST(ScriptVm, SaveStateReportsAFullHandoffStore) {
  FieldHarness h;
  ScriptBuilder s;
  h.bind(Finish(s));
  // The slots the new game's blocks leave free are filled.
  static int blocks[HandoffStore::kSlots];
  for (int i = 0; i < HandoffStore::kSlots; ++i) {
    if (h.store().ids[static_cast<std::size_t>(i)] == 0) {
      ASSERT_TRUE(h.store().put(&blocks[i], 20 + i));
    }
  }
  h.vm().save_state();  // the new block is freed again: the sanitizer sees no leak
  EXPECT_TRUE(warned("script_vm:handoff_full"));
  EXPECT_EQ(h.store().find(13), nullptr);
  for (int i = 0; i < HandoffStore::kSlots; ++i) h.store().release(20 + i);
}

TEST(ScriptVm, SaveAndRestoreKeepTheVmStateOverABattle) {
  FieldHarness h;
  ScriptBuilder s;
  Finish(s);
  s.label("after").ret();
  s.label("door").ret();
  h.bind(s);
  ScriptCtx& vm = h.vm();
  vm.run();
  TriggerEntry& t = vm.triggers[9];
  t.code_pos = vm.code_offset_of(s.label_index("door"));
  t.active = 1;
  t.hold = 1;
  t.always = 1;
  t.hold_threshold = -3;
  t.alternate_entry = 0x1234;
  t.button_mask = 0x40000;
  t.corners = {1, 2, 3, 4, 5, 6, 7, 8};
  t.height_low = -5;
  t.height_high = 6;
  t.box = {1, 2, 7, 8};
  const TriggerEntry saved = t;
  vm.saved_control_slot = 4;
  vm.trigger_inside = 9;
  vm.trigger_running = 9;
  vm.menu_return_entry = 12;
  vm.control_pending = 0;
  vm.push_value(77);
  h.go_to(s, "after");
  vm.save_state();
  EXPECT_EQ(h.globals().u16(fs::kSavedCodePos), 4 * s.label_index("after"));
  EXPECT_EQ(h.globals().u16(fs::kSavedValueDepth), 4);
  EXPECT_EQ(h.globals().s16(fs::kSavedTriggerRunning), 9);
  const auto* block = static_cast<const std::uint8_t*>(h.store().find(13));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block[0], 32 + 76);  // length 32 + 76 x one active entry
  EXPECT_EQ(block[4], 1);

  // Back from the battle: the map is bound again with after_battle set, then restored.
  h.globals().set_u8(fs::kAfterBattle, 1);
  h.bind(s);
  EXPECT_EQ(vm.triggers[9].active, 0);
  vm.restore_state();
  EXPECT_EQ(vm.code_pos, vm.code_offset_of(s.label_index("after")));
  EXPECT_EQ(vm.value_sp, 4);
  EXPECT_EQ(vm.pop_value(), 77);
  const TriggerEntry& r = vm.triggers[9];
  EXPECT_EQ(r.code_pos, saved.code_pos);
  EXPECT_EQ(r.active, 1);
  EXPECT_EQ(r.hold, 1);
  EXPECT_EQ(r.always, 1);
  EXPECT_EQ(r.hold_threshold, -3);
  EXPECT_EQ(r.alternate_entry, 0x1234);
  EXPECT_EQ(r.button_mask, 0x40000u);
  EXPECT_EQ(r.corners, saved.corners);
  EXPECT_EQ(r.height_low, -5);
  EXPECT_EQ(r.height_high, 6);
  EXPECT_EQ(r.box, saved.box);
  EXPECT_EQ(vm.saved_control_slot, 4);
  EXPECT_EQ(vm.trigger_inside, 9);
  EXPECT_EQ(vm.trigger_running, 9);
  EXPECT_EQ(vm.menu_return_entry, 12);
  EXPECT_EQ(vm.control_pending, 0);
  EXPECT_EQ(h.store().find(13), nullptr);  // released and freed
}

TEST(ScriptVm, RestoreWithoutBlockThirteenRestoresTheGlobalsPart) {
  FieldHarness h;
  ScriptBuilder s;
  h.bind(Finish(s));
  h.globals().set_u16(fs::kSavedCodePos, 8);
  h.globals().set_u16(fs::kSavedLocalOffset, 12);
  h.globals().set_u16(fs::kSavedCallDepth, 0x1000);  // past the call stack: it starts empty
  h.globals().set_s32(fs::kSavedTriggerRunning, 0xFFFF);
  ScriptCtx& vm = h.vm();
  const std::int32_t locals = vm.local_ptr;
  vm.restore_state();
  EXPECT_EQ(vm.code_pos, vm.code_base + 8);
  EXPECT_EQ(vm.local_ptr, locals + 12);
  EXPECT_EQ(vm.call_sp, 0);
  EXPECT_EQ(vm.trigger_running, -1);
  EXPECT_TRUE(warned("script_vm:saved_depths"));
}

}  // namespace
}  // namespace kv::game::field
