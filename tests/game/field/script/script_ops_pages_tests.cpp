// Tests of the script VM's operation pages 0xFE and 0xFF: dispatch, the party, game-header and leader-record
// values, the bounded pair tables and stats bytes, the harbour operations, the pickpocket roll, the affection
// loss and the companion choice, the inventory operations and the choice option lines.
#include "game/field/script/script_ops_pages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "game/ap/ap_hooks.h"
#include "game/field/core/field_context.h"
#include "game/field/core/field_tasks.h"
#include "game/field/party/inventory.h"
#include "game/field/script/script_ops_ext.h"
#include "game/field/script/script_vm.h"
#include "game/field/script/vm_services.h"
#include "runtime/base/log.h"
#include "runtime/host/game_blocks.h"
#include "runtime/host/game_context.h"
#include "runtime/host/rng.h"
#include "tests/game/field/log_checks.h"
#include "tests/game/field/script/accumulator_case.h"
#include "tests/support/field/field_builder.h"

namespace kv::game::field {
namespace {

using kv::test::ScriptArg;
using kv::test::ScriptBuilder;

// The page is the top byte of an operation word, the operation number the byte below it, and the
// low 16 bits hold the first immediate argument: 0xFE, 0x2F and 0x1234 make 0xFE2F1234.
constexpr std::uint8_t kFe = ScriptBuilder::kPageFe;
constexpr std::uint8_t kFf = ScriptBuilder::kPageFf;

// The least field for running page operations one at a time (as in the extended-operation tests): the field
// state block, the game header, the party's status and stats blocks and the inventory bound into the field
// context, and a ScriptCtx bound to a map script; step() runs the word at the code position.
class ScriptOpsPages : public ::testing::Test {
 protected:
  // The VM, the services, the tasks and the field context are process-wide state, so they are
  // reset before anything is bound; a bind made ahead of the context reset would not last. The
  // warn-once reset lets a warning that an earlier test raised be reported again here.
  void SetUp() override {
    kv::runtime::warn_once_reset();
    script_vm_reset_for_tests();
    kv::game::ap::ap_hooks_reset_for_tests();
    vm_services_reset_for_tests();
    field_tasks_reset();
    field_context_reset_for_tests();
    captured_lines().clear();
    kv::runtime::log_set_sink(capture_log_line);
    FieldContext& c = field_context();
    // This gives the context its views of the field state block. globals() and leader() read those
    // views, so the two writes further down have to come after it; the other four blocks are bound
    // by hand.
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

  // The context and the script block refer to memory owned by the fixture, so they are let go here
  // while the members still exist. The VM context goes first, before the script it was bound to is
  // taken away.
  void TearDown() override {
    kv::runtime::log_set_sink(nullptr);
    vm_.reset();
    store_.free_all();
    script_block_set({});
    field_tasks_reset();
    field_context_reset_for_tests();
  }

  // The built bytes are kept in script_, so they outlive the builder, which is often a local of
  // run(). Binding puts the code position back at the first word of the new script; the blocks
  // keep what earlier scripts wrote to them.
  void bind(const ScriptBuilder& s) {
    script_ = s.build();
    script_block_set(script_);
    vm_->bind_map_script();
  }

  // The position moves past the operation word before the operation runs, so the operation finds
  // its further arguments at code_pos and leaves it at the next operation. The offset for the
  // counters is taken before that move and therefore names the operation word itself.
  void step() {
    ScriptCtx& v = *vm_;
    const std::uint32_t word = v.code_word_at(v.code_pos);
    script_vm_counters().current_word_offset = v.code_pos - v.code_base;
    v.code_pos += 4;
    v.run_extended_op(word);
  }

  /// Binds a script of the one page operation and runs it.
  void run(const std::function<void(ScriptBuilder&)>& build) {
    // Only the first operation runs, even when the builder chains several; a test reaches the
    // others by calling step() again on the same bound script.
    ScriptBuilder s;
    build(s);
    bind(s);
    step();
  }

  // Counts 4-byte words from the start of the bound script, operation words and consumed argument
  // words alike. A result of 1 after one step means that the operation took nothing beyond its own
  // word.
  std::int64_t words_read() const { return (vm_->code_pos - vm_->code_base) / 4; }
  // A status record begins with the character id plus one, so that 0 can mean an empty slot:
  // character 4 is stored as 5. Tests that read status(slot).s16(0) see this stored form, not the
  // id.
  void put_member(int slot, int id) { status(slot).set_u16(0, static_cast<std::uint32_t>(id + 1)); }
  std::vector<std::uint8_t> header_bytes() const { return {header_->bytes.begin(), header_->bytes.end()}; }

  ScriptCtx& vm() { return *vm_; }
  static BlockView globals() { return field_context().script_globals; }
  static BlockView leader() { return field_context().leader; }
  static BlockView header() { return field_context().header_block; }
  static BlockView inventory() { return field_context().inventory_block; }
  // Status records are 96 bytes apart and stats records 208, so slot 3 begins at byte 288 of the
  // one block and byte 624 of the other. The views end with the record, so an offset is relative
  // to that member.
  static BlockView status(int slot) { return field_context().member_status.sub(96 * slot, 96); }
  static BlockView stats(int slot) { return field_context().member_stats.sub(208 * slot, 208); }

  // The context holds only views of these blocks, so they must live as long as it is bound.
  // Members are destroyed in reverse order, which puts the VM context ahead of the script, the
  // store and the blocks.
  std::unique_ptr<FieldStateBlock> state_ = std::make_unique<FieldStateBlock>();
  std::unique_ptr<GameHeaderBlock> header_ = std::make_unique<GameHeaderBlock>();
  std::unique_ptr<MemberStatusBlock> status_ = std::make_unique<MemberStatusBlock>();
  std::unique_ptr<MemberStatsBlock> stats_ = std::make_unique<MemberStatsBlock>();
  std::unique_ptr<InventoryBlock> inventory_ = std::make_unique<InventoryBlock>();
  HandoffStore store_;
  std::vector<std::uint8_t> script_;
  std::unique_ptr<ScriptCtx> vm_;
};

// ---- Dispatch ----

TEST_F(ScriptOpsPages, UndefinedOperationsAreCountedUnknown) {
  struct Case {
    std::uint8_t page;
    std::vector<int> ops;
  };
  // For page 0xFE these are the single gaps, both ends of the ranges 0x49-0x6F and 0x73-0x7F, and
  // one number from inside the first range. For page 0xFF they are all six undefined numbers.
  const Case cases[] = {{kFe, {0x00, 0x2F, 0x30, 0x49, 0x5A, 0x6F, 0x73, 0x7F}},
                        {kFf, {0x00, 0x08, 0x17, 0x52, 0x72, 0x7E}}};
  for (const Case& c : cases) {
    for (const int op : c.ops) {
      SCOPED_TRACE(op);
      // The counter adds up over the whole test, so each case is measured against the value just
      // before it.
      const std::uint32_t before = script_vm_counters().unknown_ops;
      run([&](ScriptBuilder& s) { s.page(c.page, static_cast<std::uint8_t>(op), {0x1234}).word(0); });
      EXPECT_EQ(script_vm_counters().unknown_ops, before + 1);
      EXPECT_EQ(script_vm_counters().last_unknown_word, (std::uint32_t{c.page} << 24) | (op << 16) | 0x1234u);
      // An unknown operation steps over its own word only; the zero word behind it is left unread.
      EXPECT_EQ(words_read(), 1);
    }
  }
}

TEST_F(ScriptOpsPages, EveryDefinedOperationRunsWithoutCountingUnknown) {
  // The complete set of undefined 0xFE numbers: 3 single ones, 39 from 0x49 to 0x6F and 13 from
  // 0x73 to 0x7F, which leaves 73 operations to run. Defining a new operation means removing its
  // number here and, where listed, in the test above.
  const std::vector<int> fe_unknown = [] {
    std::vector<int> v{0x00, 0x2F, 0x30};
    for (int op = 0x49; op <= 0x6F; ++op) v.push_back(op);
    for (int op = 0x73; op <= 0x7F; ++op) v.push_back(op);
    return v;
  }();
  const std::vector<int> ff_unknown{0x00, 0x08, 0x17, 0x52, 0x72, 0x7E};
  for (const std::uint8_t page : {kFe, kFf}) {
    const auto& unknown = page == kFe ? fe_unknown : ff_unknown;
    for (int op = 0; op < 128; ++op) {
      if (std::find(unknown.begin(), unknown.end(), op) != unknown.end()) continue;
      SCOPED_TRACE(std::to_string(page) + " " + std::to_string(op));
      // The fixture is not reset between operations, so each one runs on whatever state the
      // earlier ones left behind.
      run([&](ScriptBuilder& s) {
        s.page(page, static_cast<std::uint8_t>(op));
        // Sixteen zero words give operations with further arguments something to read before the
        // script ends.
        for (int i = 0; i < 16; ++i) s.word(0);
      });
      // Zero is expected outright, not a difference, since no operation run so far in this test
      // may have been counted.
      EXPECT_EQ(script_vm_counters().unknown_ops, 0u);
    }
  }
}

// ---- Pair tables (game header, 12 x 12 at 88 and 232) ----

struct PairCase {
  // One update of a table entry: j is the row and c the column, so the entry lies at the table's
  // base plus 12 * j + c. Entry (3, 2) of the table at 232 is byte 232 + 38 = 270.
  const char* name;
  std::uint8_t op;
  std::int32_t j, c, delta;
  int offset;          // the header byte written, -1 none
  std::uint8_t value;  // its value after
};

TEST_F(ScriptOpsPages, PairTableUpdatesAreBoundedAndClamped) {
  // Each entry starts at 2, so the results are 2 + 5 = 7, 2 + 20 = 22 held at 15, and 2 - 4 = -2
  // held at 0. The outside cases have addresses that still fall inside the header: row -1, column
  // 11 would be byte 88 - 12 + 11 = 87, and row 5, column -1 would be byte 291, which is entry (4,
  // 11).
  const PairCase cases[] = {
      {"table 1 entry (0, 0)", 0x10, 0, 0, 5, 88, 7},
      {"table 1 entry (11, 11) clamps at 15", 0x10, 11, 11, 20, 88 + 143, 15},
      {"table 2 entry (3, 2) clamps at 0", 0x12, 3, 2, -4, 232 + 38, 0},
      {"row 12 is outside", 0x10, 12, 0, 1, -1, 0},
      {"column 12 would be entry (1, 0)", 0x12, 0, 12, 1, -1, 0},
      {"row -1 would be below the table", 0x10, -1, 11, 1, -1, 0},
      {"column -1", 0x12, 5, -1, 1, -1, 0},
  };
  for (const PairCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The outside cases share one warning key, so without this only the first of them could raise
    // it.
    kv::runtime::warn_once_reset();
    // A nonzero fill and a comparison of the whole header make a write to a wrong byte show up,
    // not just a missing write to the right one.
    std::fill(header_->bytes.begin(), header_->bytes.end(), 2);
    std::vector<std::uint8_t> expected = header_bytes();
    if (c.offset >= 0) expected[static_cast<std::size_t>(c.offset)] = c.value;
    run([&](ScriptBuilder& s) { s.page(kFf, c.op, {c.j, c.c, c.delta}); });
    EXPECT_EQ(header_bytes(), expected);
    EXPECT_EQ(warned("vm_ops_range:header pair table"), c.offset < 0);
  }
}

TEST_F(ScriptOpsPages, PairTableReadsOutsideGiveZero) {
  header().set_u8(88 + 12 * 11 + 11, 9);
  header().set_u8(232 + 12, 4);  // entry (1, 0) of table 2, which (0, 12) must not reach
  // For the pair (0, 12) the plain address would be 232 + 12 = 244, the byte set to 4 above. The
  // expected 0 therefore shows that row and column are checked separately, not just the final
  // offset.
  const struct {
    std::uint8_t op;
    std::int32_t j, c, expected;
  } cases[] = {{0x11, 11, 11, 9}, {0x13, 1, 0, 4}, {0x13, 0, 12, 0}, {0x11, -1, 0, 0}, {0x13, 12, 12, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.j * 100 + c.c);
    run([&](ScriptBuilder& s) { s.page(kFf, c.op, {c.j, c.c}); });
    EXPECT_EQ(vm().accumulator(), c.expected);
  }
}

// ---- Party values ----

TEST_F(ScriptOpsPages, StatsValueIsKeptWithinZeroTo999) {
  // The sum is clamped, not wrapped: 990 + 20 = 1010 becomes 999 and 5 - 20 = -15 becomes 0. The
  // last case uses the lowest delta that fits a signed 16-bit argument.
  const struct {
    std::int16_t start;
    std::int32_t delta;
    std::int16_t expected;
  } cases[] = {{990, 20, 999}, {5, -20, 0}, {100, 5, 105}, {0, -32768, 0}};
  // Character 7 sits in slot 3, so an operation that took its argument for a slot would miss the
  // record checked below.
  put_member(3, 7);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start);
    stats(3).set_u16(26, static_cast<std::uint16_t>(c.start));
    run([&](ScriptBuilder& s) { s.page(kFe, 0x0A, {7, c.delta}); });
    EXPECT_EQ(stats(3).s16(26), c.expected);
  }
  // A character that is not in the party changes nothing.
  const std::vector<std::uint8_t> before(stats_->bytes.begin(), stats_->bytes.end());
  run([&](ScriptBuilder& s) { s.page(kFe, 0x0A, {8, 5}); });
  EXPECT_EQ(std::vector<std::uint8_t>(stats_->bytes.begin(), stats_->bytes.end()), before);
}

TEST_F(ScriptOpsPages, CompactingThePartyClosesTheGaps) {
  // (empty, A, empty, B, rest empty) gives (A, B, rest empty); the stats records move with their members.
  put_member(1, 4);
  put_member(3, 9);
  // Marker bytes in the stats records: they show that each record followed its member from slot 1
  // to 0 and from slot 3 to 1.
  stats(1).set_u8(100, 0xA4);
  stats(3).set_u8(100, 0xB9);
  run([](ScriptBuilder& s) { s.page(kFe, 0x15); });
  // Stored values are id plus one, so characters 4 and 9 read as 5 and 10, still in their old
  // order.
  EXPECT_EQ(status(0).s16(0), 5);
  EXPECT_EQ(status(1).s16(0), 10);
  for (int slot = 2; slot < 8; ++slot) EXPECT_EQ(status(slot).s16(0), 0) << slot;
  EXPECT_EQ(stats(0).u8(100), 0xA4);
  EXPECT_EQ(stats(1).u8(100), 0xB9);
}

TEST_F(ScriptOpsPages, PartyOrderIsSavedAndRestored) {
  put_member(0, 0);
  status(1).set_u16(0, static_cast<std::uint16_t>(-3));  // set aside
  put_member(3, 4);
  // run() executes only the save (0x16); the restore (0x17) waits as the next word until the
  // step() after the swap.
  run([](ScriptBuilder& s) { s.page(kFe, 0x16).page(kFe, 0x17); });
  // The save writes one byte per slot with the stored id plus one. The set-aside member's -3 is
  // saved as its magnitude 3, and empty slots are saved as 0.
  const std::array<std::uint8_t, 8> expected{1, 3, 0, 5, 0, 0, 0, 0};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(leader().u8(0x280 + i), expected[static_cast<std::size_t>(i)]) << i;
  // Characters 0 and 4 change places; the restore puts them back.
  std::array<std::uint8_t, 96> first{};
  // Whole status records are exchanged, so the restore has to find each member by its id. The
  // set-aside member in slot 1 must keep its negative mark through it.
  std::copy_n(status(0).data(), 96, first.begin());
  std::copy_n(status(3).data(), 96, status(0).data());
  std::copy_n(first.begin(), 96, status(3).data());
  step();
  EXPECT_EQ(status(0).s16(0), 1);
  EXPECT_EQ(status(1).s16(0), -3);
  EXPECT_EQ(status(3).s16(0), 5);
}

TEST_F(ScriptOpsPages, PartyQueriesAnswerFromTheMemberRecords) {
  put_member(2, 4);
  put_member(3, 1);
  // Learned moves are signed bytes from offset 60 of the stats record, so 0xFF at move 5 reads as
  // -1.
  stats(2).set_u8(60 + 5, 0xFF);
  // Skill slot (1, 1) is byte 207, the last one of the 208-byte record, so (2, 0) already lies
  // outside it.
  stats(2).set_u8(207, 0x21);
  // Byte 95 is 92 + 3, and 0xF0 as a signed byte is -16. Index 116 would be 92 + 116 = 208, the
  // first byte of the next member's record, hence the expected 0.
  stats(2).set_u8(95, 0xF0);
  // Two different fields: a 16-bit value at hexadecimal 0x24 (byte 36) and a 32-bit value at
  // decimal 24.
  status(2).set_u16(0x24, 321);
  status(2).set_s32(24, 4567);
  leader().set_u16(0x248, 12);
  header().set_s32(0x1C, 99);
  inventory_add(inventory(), 37, 6, 1);
  // The cases only read, so they share the records set up above. A character is named by id while
  // slots are named by position: character 4 is in slot 2 and character 1 in slot 3, which makes
  // the character mask 16 + 2 = 18.
  const AccCase cases[] = {
      {"learned move, sign-extended",
       [](ScriptBuilder& s) {
         s.page(kFe, 0x21, {4, 5});
       },
       -1},
      {"move index 40 is outside the moves",
       [](ScriptBuilder& s) {
         s.page(kFe, 0x21, {4, 40});
       },
       0},
      {"skill slot (1, 1)",
       [](ScriptBuilder& s) {
         s.page(kFe, 0x25, {4, 1, 1});
       },
       0x21},
      {"skill slot (2, 0) is past the record",
       [](ScriptBuilder& s) {
         s.page(kFe, 0x25, {4, 2, 0});
       },
       0},
      {"skill slot of a character not in the party",
       [](ScriptBuilder& s) {
         s.page(kFe, 0x25, {6, 1, 1});
       },
       0},
      {"character in slot 3", [](ScriptBuilder& s) { s.page(kFe, 0x26, {3}); }, 1},
      {"empty slot 5", [](ScriptBuilder& s) { s.page(kFe, 0x26, {5}); }, -1},
      {"slot 8 is none", [](ScriptBuilder& s) { s.page(kFe, 0x26, {8}); }, -1},
      {"signed stats byte 92 + 3",
       [](ScriptBuilder& s) {
         s.page(kFe, 0x38, {4, 3});
       },
       -16},
      {"stats byte 92 + 116 is past the record",
       [](ScriptBuilder& s) {
         s.page(kFe, 0x38, {4, 116});
       },
       0},
      {"status value at 0x24", [](ScriptBuilder& s) { s.page(kFe, 0x1E, {4}); }, 321},
      {"status value at 24", [](ScriptBuilder& s) { s.page(kFe, 0x20, {4}); }, 4567},
      {"item count", [](ScriptBuilder& s) { s.page(kFe, 0x39, {37}); }, 6},
      {"absent item", [](ScriptBuilder& s) { s.page(kFe, 0x39, {38}); }, 0},
      {"item id past the ids", [](ScriptBuilder& s) { s.page(kFe, 0x39, {2000}); }, 0},
      {"item held", [](ScriptBuilder& s) { s.page(kFf, 0x5E, {37}); }, 1},
      {"leader counter", [](ScriptBuilder& s) { s.page(kFe, 0x02); }, 12},
      {"header value 0x1c", [](ScriptBuilder& s) { s.page(kFe, 0x09); }, 99},
      {"character mask", [](ScriptBuilder& s) { s.page(kFf, 0x4E); }, (1 << 4) | (1 << 1)},
      {"specialty of a character not in the party",
       [](ScriptBuilder& s) {
         s.page(kFf, 0x3F, {9, 1});
       },
       -1},
  };
  for (const AccCase& c : cases) {
    SCOPED_TRACE(c.name);
    run([&](ScriptBuilder& s) { c.build(s); });
    if (vm().accumulator() != c.expected) ADD_FAILURE() << vm().accumulator();
  }
  // Out-of-range indexes answer quietly with 0 or -1 in the accumulator; the warning is what tells
  // such an answer from a real value.
  EXPECT_TRUE(warned("vm_ops_range:A 0x25 skill slot"));
  EXPECT_TRUE(warned("vm_ops_range:A 0x38 stats byte"));
  EXPECT_TRUE(warned("vm_ops_range:party slot"));
  EXPECT_TRUE(warned("vm_svc_range:A 0x39 item count"));
}

TEST_F(ScriptOpsPages, HpCapJoinsItsValueInTheImmediateForm) {
  put_member(1, 2);
  status(1).set_s32(24, 100000);  // maximum HP
  // The current HP becomes the smaller of the cap and the maximum of 100000. The immediate caps
  // need more than 16 bits: 70000 cut to its low half would be 4464, so the result also proves
  // that both halves are joined.
  const struct {
    bool stack;
    std::int32_t cap;
    std::int32_t expected;
  } cases[] = {{false, 70000, 70000}, {false, 200000, 100000}, {true, 50, 50}, {true, 999999, 100000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cap);
    // The start value of 1 is below each expected result, so the operation has to write the value
    // and not just lower it.
    status(1).set_s32(28, 1);
    ScriptBuilder s;
    if (c.stack) {
      s.page_stack(kFf, 0x5D);
    } else {
      s.page(kFf, 0x5D, {2, ScriptArg::wide(static_cast<std::uint32_t>(c.cap))});
    }
    bind(s);
    if (c.stack) {
      // In the stack form the arguments are pushed in the order of the immediate form: character
      // first, cap on top.
      vm().push_value(2);
      vm().push_value(c.cap);
    }
    step();
    EXPECT_EQ(status(1).s32(28), c.expected);
    // Both stack arguments have been taken off, and the immediate form has left the stack alone.
    EXPECT_EQ(vm().value_sp, 0);
  }
}

// ---- Inventory ----

TEST_F(ScriptOpsPages, GivingAndTakingItemsChecksTheItemId) {
  run([](ScriptBuilder& s) { s.page(kFf, 0x60, {37}); });
  // inventory_find gives an entry index, and entries are 16 bits wide, so the byte offset is twice
  // the index.
  const int at = inventory_find(inventory(), 37);
  ASSERT_GE(at, 0);
  EXPECT_EQ(inventory_entry_count(inventory().u16(2 * static_cast<std::size_t>(at))), 1);
  EXPECT_EQ(field_context().party_window_request, 1);

  // The count goes from 1 to 5 here, and taking 2 leaves 3.
  inventory_add(inventory(), 37, 4, 1);
  run([](ScriptBuilder& s) { s.page(kFf, 0x63, {37, 2}); });
  EXPECT_EQ(inventory_entry_count(inventory().u16(2 * static_cast<std::size_t>(at))), 3);

  // Ids past the 1024 item ids are neither stored nor taken.
  const std::vector<std::uint8_t> before(inventory_->bytes.begin(), inventory_->bytes.end());
  // Cleared so that the check below shows a new request: the refused gift still asks for the party
  // window although it stores nothing.
  field_context().party_window_request = 0;
  // 1024 + 37 equals 37 in its low ten bits, so an id that was masked instead of checked would add
  // to the item already held and fail the comparison.
  run([](ScriptBuilder& s) { s.page(kFf, 0x60, {1024 + 37}); });
  run([](ScriptBuilder& s) { s.page(kFf, 0x63, {-1, 1}); });
  EXPECT_EQ(std::vector<std::uint8_t>(inventory_->bytes.begin(), inventory_->bytes.end()), before);
  EXPECT_EQ(field_context().party_window_request, 1);
  EXPECT_TRUE(warned("vm_svc_range:B 0x60 give item"));
}

TEST_F(ScriptOpsPages, StashWithoutItsHolderReportsOncePerService) {
  // run() performs the first stash operation and step() the second; the message must appear once
  // for the two.
  run([](ScriptBuilder& s) { s.page(kFe, 0x10).page(kFe, 0x10); });
  step();
  EXPECT_EQ(captured_line_count("service not wired yet: inventory_stash\n"), 1);
}

// ---- Records of the leader and the game header ----

TEST_F(ScriptOpsPages, LeaderAndHeaderValuesAreStored) {
  ScriptBuilder s;
  // The first argument of 0x19 selects one of two records, and the values are not stored in
  // argument order: with 1, the values 11, 22, 33 and 44 go to 0x274, 0x290, 0x278 and 0x27E.
  s.page(kFe, 0x19, {1, 11, 22, 33, 44})
      .page(kFe, 0x19, {0, 5, 6, 7, 8})
      .page(kFe, 0x2E, {-1, 2, 3, 4})
      .page(kFe, 0x18, {0x1AB})
      .page(kFe, 0x3B, {-50})
      .page(kFe, 0x01, {3})
      .page(kFf, 0x55, {9})
      .page(kFe, 0x28, {0});
  bind(s);
  // Starting values for the two operations that add: 20 - 50 is held at 0, and 4 + 3 gives 7. They
  // are set before the first step.
  header().set_s32(0x14, 20);
  leader().set_u16(0x248, 4);
  // One step per chained operation. Each has to consume exactly its own argument words, or the
  // next step would take an argument for an operation.
  for (int i = 0; i < 8; ++i) step();
  EXPECT_EQ(leader().s32(0x274), 11);
  EXPECT_EQ(leader().s32(0x278), 33);
  EXPECT_EQ(leader().s32(0x290), 22);
  EXPECT_EQ(leader().s16(0x27E), 44);
  EXPECT_EQ(leader().s32(0x26C), 5);
  EXPECT_EQ(leader().s32(0x270), 7);
  EXPECT_EQ(leader().s32(0x28C), 6);
  EXPECT_EQ(leader().s16(0x27C), 8);
  EXPECT_EQ(leader().s32(0x268), -1);
  EXPECT_EQ(leader().s32(0x298), 2);
  EXPECT_EQ(leader().s32(0x29C), 3);
  EXPECT_EQ(leader().s16(0x28A), 4);
  // The field is one byte, so of 0x1AB only 0xAB is kept.
  EXPECT_EQ(header().u8(0x4E), 0xAB);
  EXPECT_EQ(header().s32(0x14), 0);  // not below 0
  EXPECT_EQ(leader().s16(0x248), 7);
  EXPECT_EQ(globals().u8(0x83), 9);
  EXPECT_EQ(globals().u8(0x93), 1);
}

TEST_F(ScriptOpsPages, NameSlotsCompareAsTexts) {
  // Name slots are 20 bytes each from leader offset 0x28. The copy stops after the terminator, so
  // the bytes behind it keep their old content.
  const auto put_name = [](int slot, const char* text) {
    for (std::size_t i = 0; i < 20; ++i) {
      const char ch = text[i];
      leader().set_u8(0x28 + 20 * static_cast<std::size_t>(slot) + i, static_cast<std::uint8_t>(ch));
      if (ch == 0) break;
    }
  };
  put_name(0, "Taven");
  put_name(1, "Taven");
  put_name(2, "Tave");
  leader().set_u8(0x28 + 20 + 7, 'x');  // bytes after the terminator do not count
  // Slot 3 was not written, and two empty names count as equal. Slots 12 and -1 are outside the
  // names and give 0 with a warning.
  const struct { std::int32_t a, b, expected; } cases[] = {{0, 1, 1}, {0, 2, 0}, {3, 3, 1}, {0, 12, 0}, {-1, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a * 100 + c.b);
    run([&](ScriptBuilder& s) { s.page(kFf, 0x02, {c.a, c.b}); });
    EXPECT_EQ(vm().accumulator(), c.expected);
  }
  EXPECT_TRUE(warned("vm_svc_range:name slot"));
}

TEST_F(ScriptOpsPages, MenuReturnEntryComesFromTheFollowingWord) {
  run([](ScriptBuilder& s) { s.page(kFf, 0x5C, {0, 0x1234, 0x5678}).word(0); });
  // The second argument is the one stored, not the 0 in the operation word or the 0x5678 after it.
  // The stack form further down takes a single value instead.
  EXPECT_EQ(vm().menu_return_entry, 0x1234);
  EXPECT_EQ(words_read(), 2);
  ScriptBuilder s;
  s.page_stack(kFf, 0x5C);
  bind(s);
  vm().push_value(77);
  step();
  EXPECT_EQ(vm().menu_return_entry, 77);
  EXPECT_EQ(vm().value_sp, 0);
}

// Without the movie overlay (no disc) the sequence operation still reads its eight arguments: argument 0 in the
// operation word, the other seven two to a word, so the script goes on five words on.
TEST_F(ScriptOpsPages, SequenceOperationWithoutTheMovieOverlayStepsOverItsArguments) {
  run([](ScriptBuilder& s) { s.page(kFf, 0x6F, {9, 1, 7, 0, 9, 180, 0, 0}).word(0); });
  EXPECT_EQ(words_read(), 5);
}

// Asserts the recorded behaviour: the options past the arguments keep their lines.
TEST_F(ScriptOpsPages, ChoiceLinesSetOnlyTheOptionsGiven) {
  run([](ScriptBuilder& s) { s.page(kFe, 0x43, {0, 2, 1}); });
  EXPECT_EQ(vm().choice_enabled[0], 0);
  EXPECT_EQ(vm().choice_enabled[1], 2);
  EXPECT_EQ(vm().choice_enabled[2], 1);
  // 1 is the value these lines had before the operation; it set three because three arguments were
  // given.
  for (int i = 3; i < 16; ++i) EXPECT_EQ(vm().choice_enabled[static_cast<std::size_t>(i)], 1) << i;
}

TEST_F(ScriptOpsPages, TextPanelSetsAndClearsItsFlags) {
  // Without the overlay the services stand in with their flag: the first call creates, the second destroys.
  run([](ScriptBuilder& s) { s.page(kFe, 0x35, {1, 3, 4}).page(kFe, 0x36).page(kFe, 0x35, {0, 0, 0}); });
  // 0x35 with a nonzero first argument sets bit 0x10, 0x36 adds 0x08 to give 0x18, and 0x35 with 0
  // clears both.
  EXPECT_EQ(field_context().flag_bits.u8(2), 0x10);
  step();
  EXPECT_EQ(field_context().flag_bits.u8(2), 0x18);
  step();
  EXPECT_EQ(field_context().flag_bits.u8(2), 0x00);
}

// ---- Harbour ----

TEST_F(ScriptOpsPages, HarbourSailTargetMustBeThePushWordInsideTheCode) {
  ScriptBuilder s;
  // The code starts with a zero word at offset 0, the push of 1 at offset 4 and the push of 2 at
  // offset 8. Only the push of 1 is accepted, so 8 fails although it is a push word inside the
  // code.
  s.word(0).word(0x12000001u).word(0x12000002u).idle_tail(false);
  bind(s);
  const std::int32_t code_bytes = static_cast<std::int32_t>(vm().script().size() - vm().code_base);
  // The refused offsets cover a misaligned one, other words, one before the code, the end itself,
  // and one with only two bytes left. 0x7FFFFFFC is aligned but so large that adding a word's size
  // to it would overflow 32 bits.
  const struct {
    std::int32_t offset;
    bool ok;
  } cases[] = {
      {4, true},          {6, false}, {8, false}, {0, false}, {-4, false}, {code_bytes, false}, {code_bytes - 2, false},
      {0x7FFFFFFC, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    EXPECT_EQ(harbour_sail_target_ok(vm(), c.offset), c.ok);
  }
}

TEST_F(ScriptOpsPages, HarbourOperationsPushTheirAnswers) {
  // The options operation hands the hook v and its second value; a stand-in hook answers with the second value.
  struct EchoOptions {
    EchoOptions() {
      kv::game::ap::ApHooks table;
      table.harbour_options = [](std::int32_t, std::int32_t next) { return next; };
      kv::game::ap::install_ap_hooks(&table);
    }
    // Taking the hooks out at the end of the inner scope lets the remaining steps run without
    // them.
    ~EchoOptions() { kv::game::ap::install_ap_hooks(nullptr); }
  };
  ScriptBuilder s;
  s.page_stack(kFe, 0x70)
      .word(0x12000033u)
      .page_stack(kFe, 0x70)
      .page_stack(kFe, 0x71)
      .page_stack(kFe, 0x72)
      .page_stack(kFe, 0x70);
  bind(s);
  {
    const EchoOptions echo;
    // These two values stay on the stack through the whole test. The stack pointer counts 4 bytes
    // per value, so it is 12 with an answer on top and 8 once that has been popped.
    vm().push_value(5);
    vm().push_value(9);
    step();  // v = 5 (below the top), the next word pushes 0x33: that is the second value
    EXPECT_EQ(vm().value_sp, 12);
    EXPECT_EQ(words_read(), 1);  // the push word is looked at, not consumed
    // The test steps over the push word by hand and drops the answer, so the next operation again
    // sees 5 below the top.
    vm().code_pos += 4;
    vm().pop_value();
    step();  // no push word follows: the second value is v + 1 = 6
    EXPECT_EQ(vm().pop_value(), 6);
  }
  // Without a seed: a choice other than the first is "not now" (push 0), the sail door lets the sail go
  // (push 1), and the options are the sailor's own two.
  vm().push_value(3);
  step();
  EXPECT_EQ(vm().pop_value(), 0);
  EXPECT_EQ(vm().value_sp, 8);
  vm().push_value(0);
  step();
  EXPECT_EQ(vm().pop_value(), 1);
  EXPECT_EQ(vm().value_sp, 8);
  step();
  EXPECT_EQ(vm().pop_value(), 2);
}

TEST_F(ScriptOpsPages, HarbourVoyageRunsTheDoorAndLeavesZero) {
  ScriptBuilder s;
  s.page_stack(kFe, 0x71);
  bind(s);
  // The marker takes the place of an ordinary choice: the operation starts the wait for a map
  // change, removes the marker and leaves 0 as its answer, so one value remains on the stack.
  vm().push_value(kHarbourVoyageMarker);
  step();
  EXPECT_EQ(vm().wait_state, kWaitMapChange);
  EXPECT_EQ(vm().wait_arg, 0);
  EXPECT_EQ(vm().value_sp, 4);
  EXPECT_EQ(vm().pop_value(), 0);
}

// ---- Pickpocket, affection and companion ----

// Asserts the recorded behaviour: both tables drop by one.
TEST_F(ScriptOpsPages, AffectionLossLowersBothTablesByOne) {
  // The pickpocket (character id 2 in slot 0) loses affection with each other member whose draw is 9 or less.
  put_member(0, 1);
  // Characters 0 and 4 are the table rows and character 1 the column, so the entries in play are
  // 12 * 0 + 1 and 12 * 4 + 1 in each table.
  put_member(1, 0);
  put_member(2, 4);
  int dropped = 0;
  for (std::uint32_t seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE(seed);
    // Written again for each seed, since losses would otherwise add up from one round to the next.
    header().set_u8(88 + 12 * 0 + 1, 5);   // table 1 (0, 1)
    header().set_u8(232 + 12 * 0 + 1, 2);  // table 2 (0, 1)
    header().set_u8(88 + 12 * 4 + 1, 0);   // table 1 (4, 1): stays at 0
    header().set_u8(232 + 12 * 4 + 1, 1);
    kv::runtime::rng_seed(seed);
    // The two draws are made in advance and the generator is put back, so the operation draws the
    // same numbers. This also fixes the order: the member in slot 1 draws before the one in slot
    // 2.
    const kv::runtime::RngSnapshot snapshot = kv::runtime::rng_save();
    const std::uint32_t draw0 = kv::runtime::rng_below(100);  // character 0
    const std::uint32_t draw4 = kv::runtime::rng_below(100);  // character 4
    kv::runtime::rng_restore(snapshot);
    ScriptBuilder s;
    s.page(kFf, 0x59);
    bind(s);
    // This is a party slot, not a character id.
    vm().pick_member = 0;
    step();
    EXPECT_EQ(header().u8(88 + 1), draw0 <= 9 ? 4 : 5);
    EXPECT_EQ(header().u8(232 + 1), draw0 <= 9 ? 1 : 2);
    EXPECT_EQ(header().u8(88 + 48 + 1), 0);
    EXPECT_EQ(header().u8(232 + 48 + 1), draw4 <= 9 ? 0 : 1);
    dropped += (draw0 <= 9) + (draw4 <= 9);
  }
  // Makes sure the 60 seeds reached the losing branch at least once; otherwise the checks above
  // would only have compared unchanged values.
  EXPECT_GT(dropped, 0);
  // A pickpocketing slot outside the party slots draws nothing and changes nothing.
  ScriptBuilder s;
  s.page(kFf, 0x59);
  bind(s);
  vm().pick_member = 8;
  const std::uint32_t draws = kv::runtime::rng_draw_count();
  const std::vector<std::uint8_t> before = header_bytes();
  step();
  EXPECT_EQ(kv::runtime::rng_draw_count(), draws);
  EXPECT_EQ(header_bytes(), before);
}

TEST_F(ScriptOpsPages, CompanionChoicePicksAmongTheBestScores) {
  put_member(0, 0);
  put_member(1, 3);
  put_member(2, 5);
  put_member(3, 9);  // characters 9-12 are summed but never chosen
  // A score is the sum of a character's entries in both tables at column 0: 6 + 2 = 8 beats 3 + 3
  // = 6, while 4 + 2 ties with 3 + 3. In the tie cases the header bytes add up to 26, or 27 with
  // the extra byte, and the parity picks the first or second of the tied characters.
  const struct {
    const char* name;
    std::uint8_t t1_3, t2_3, t1_5, t2_5, extra;
    std::int32_t expected;
  } cases[] = {
      {"3 scores best", 6, 2, 3, 3, 0, 3},
      {"a tie, even header sum: the first", 4, 2, 3, 3, 0, 3},
      {"a tie, odd header sum: the second", 4, 2, 3, 3, 1, 5},
      {"5 scores best", 0, 0, 1, 0, 0, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::fill(header_->bytes.begin(), header_->bytes.end(), 0);
    header().set_u8(88 + 12 * 3, c.t1_3);
    header().set_u8(232 + 12 * 3, c.t2_3);
    header().set_u8(88 + 12 * 5, c.t1_5);
    header().set_u8(232 + 12 * 5, c.t2_5);
    header().set_u8(88 + 12 * 9, 14);  // character 9's score is higher but it cannot be chosen
    // Byte 300 is in row 5, column 8 of table 2. It changes the parity of the sum without touching
    // a score.
    header().set_u8(300, c.extra);
    run([](ScriptBuilder& s) { s.page(kFf, 0x76, {0}).word(0x00070005u).word(0); });
    EXPECT_EQ(vm().accumulator(), c.expected);
    EXPECT_EQ(words_read(), 2);  // the two arguments of the actor value that follows
  }
}

TEST_F(ScriptOpsPages, FreeActorSlotSearchesTheRange) {
  // With all slots of 10 to 12 taken the answer is one past the range, 13, and an empty range
  // gives back its first value, 12. In the first case, where only the last slot of the range is
  // free, it is 0. The search ends with the actor table: slot 193 is taken, so the answer is 194
  // and not a slot nearer 100000.
  const struct {
    const char* name;
    std::vector<int> taken;
    std::int32_t first, last, expected;
  } cases[] = {
      {"10 and 11 taken, 12 free", {10, 11}, 10, 12, 0},
      {"all three taken", {10, 11, 12}, 10, 12, 13},
      {"only 11 taken", {11}, 10, 12, 10},
      {"an empty range", {}, 12, 10, 12},
      {"a range past the slots", {193}, 193, 100000, 194},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Frees the slots that the previous case marked as taken.
    vm_services_reset_for_tests();
    for (const int slot : c.taken) fallback_actors()[static_cast<std::size_t>(slot)][fallback_word::kExists] = 1;
    ScriptBuilder s;
    s.page_stack(kFf, 0x3C);
    bind(s);
    vm().push_value(c.first);
    vm().push_value(c.last);
    step();
    EXPECT_EQ(vm().accumulator(), c.expected);
  }
}

// The distance between two actors counts whole units, each position divided by 4096 toward zero. Without an
// actor system the positions come from the fallback table; the square root reads the program image's table.
TEST_F(ScriptOpsPages, ActorDistanceCountsWholeUnitsTowardZero) {
  const kv::test::InstalledDisc disc({{3100, kv::test::FieldProgramImage().math_tables().entry()}});
  const struct {
    const char* name;
    // In the last case -6144 / 4096 is -1.5, cut to -1, so the distance is 1; rounding down would
    // give 2.
    std::array<std::int32_t, 3> a, b;
    std::int32_t expected;
  } cases[] = {
      {"two units apart", {0, 0, 0}, {2 * 4096, 0, 0}, 2},
      // Whole units (0, 0, 0) and (3, 0, -1): the root of 10. Rounded down they would be (-1, 0, 0) and
      // (3, 0, -2), the root of 20 (4).
      {"negative parts of a unit", {-4095, 0, 0}, {3 * 4096, 0, -8191}, 3},
      {"a unit and a half below", {0, -6144, 0}, {0, 0, 0}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vm_services_reset_for_tests();
    // Slots 3 and 4 are the two actors named in the operation's arguments below.
    for (const auto& [slot, at] : {std::pair{3, c.a}, std::pair{4, c.b}}) {
      auto& entry = fallback_actors()[static_cast<std::size_t>(slot)];
      entry[fallback_word::kExists] = 1;
      entry[fallback_word::kPosX] = at[0];
      entry[fallback_word::kPosY] = at[1];
      entry[fallback_word::kPosZ] = at[2];
    }
    run([](ScriptBuilder& s) { s.page(kFf, 0x01, {3, 4}); });
    EXPECT_EQ(vm().accumulator(), c.expected);
  }
}

TEST_F(ScriptOpsPages, RandomValueBelowTheBound) {
  kv::runtime::rng_seed(7);
  // The raw number is drawn ahead and the generator restored, so the operation gets the same one
  // and its result must be that number modulo the bound.
  const kv::runtime::RngSnapshot snapshot = kv::runtime::rng_save();
  const std::uint32_t raw = kv::runtime::rng_next();
  kv::runtime::rng_restore(snapshot);
  run([](ScriptBuilder& s) { s.page(kFf, 0x0A, {1000}); });
  EXPECT_EQ(vm().accumulator(), static_cast<std::int32_t>(raw % 1000));
  const std::uint32_t draws = kv::runtime::rng_draw_count();
  // A bound of 0 has no valid remainder, so the answer is 0 and the generator must not advance; a
  // draw here would shift the random numbers that follow.
  run([](ScriptBuilder& s) { s.page(kFf, 0x0A, {0}); });
  EXPECT_EQ(vm().accumulator(), 0);
  EXPECT_EQ(kv::runtime::rng_draw_count(), draws);
}

}  // namespace
}  // namespace kv::game::field
