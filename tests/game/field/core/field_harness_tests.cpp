// Tests of the field harness that tests, fuzz targets and benchmarks share: the new game's blocks it binds, the
// service calls it records, the map entries it loads, the frames it runs and the state it leaves behind.
#include "tests/support/field/field_harness.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "game/field/core/field_tasks.h"
#include "game/field/core/map_loading.h"
#include "game/field/script/script_vm.h"
#include "game/field/script/vm_services.h"
#include "game/field/text/msg_system.h"
#include "runtime/base/log.h"
#include "runtime/host/game_context.h"
#include "tests/support/field/field_builder.h"

namespace kv::game::field {
namespace {

using kv::test::FieldHarness;
using kv::test::FieldHarnessOptions;
using kv::test::ScriptArg;
using kv::test::ScriptBuilder;
using kv::test::ScriptGlobal;
using kv::test::ScriptType;

// The ext operation that opens a message window at the default place: window, message index (one whole word).
constexpr std::uint8_t kOpenDefaultWindow = 0x66;

TEST(FieldHarness, BindsTheNewGameBlocksAndLeavesTheScriptInControl) {
  FieldHarness h;
  for (const std::int32_t id :
       {kHandoffGameHeader, kHandoffMemberStatus, kHandoffMemberStats, kHandoffInventory, kHandoffFieldState}) {
    EXPECT_NE(h.store().find(id), nullptr) << "block " << id;
  }
  EXPECT_EQ(h.header().size(), GameHeaderBlock::kSize);
  EXPECT_EQ(h.inventory().size(), InventoryBlock::kSize);
  EXPECT_EQ(h.state().data(), static_cast<std::uint8_t*>(h.store().find(kHandoffFieldState)));
  EXPECT_NE(h.header().u16(header::kButtonConfirm), 0);  // the new game's button masks
  EXPECT_EQ(h.globals().s16(fs::kControlSlot), -1);
  EXPECT_NE(field_render_context(), nullptr);
  EXPECT_THROW(FieldHarness second, std::logic_error);  // the field's state is game-wide: one at a time
}

TEST(FieldHarness, RunFramesRunsTheBoundScriptAFrameAtATime) {
  FieldHarness h;
  ScriptBuilder s;
  s.store(ScriptType::kS32, ScriptGlobal(0x200), 1).sleep(1).store(ScriptType::kS32, ScriptGlobal(0x204), 2).ret();
  h.bind(s);
  h.run_frames(1);
  EXPECT_EQ(h.globals().s32(0x200), 1);
  EXPECT_EQ(h.globals().s32(0x204), 0);  // the sleep ended the first frame
  h.run_frames(1);
  EXPECT_EQ(h.globals().s32(0x204), 2);
}

// Without the message system the window service reports the gap; with the subsystems it forwards and traces.
// Either way the harness records the call with its argument text.
TEST(FieldHarness, RecordsTheServiceCallsAndTheGapsOfTheScript) {
  for (const bool subsystems : {false, true}) {
    SCOPED_TRACE(subsystems ? "subsystems" : "least");
    FieldHarnessOptions options;
    options.subsystems = subsystems;
    FieldHarness h(options);
    ScriptBuilder s;
    const int text = s.message("Hello");
    s.ext(kOpenDefaultWindow, {0, ScriptArg::wide(static_cast<std::uint32_t>(text))}).ret();
    h.bind(s);
    h.run_frames(1);
    EXPECT_EQ(h.service_count("msg_window_open_default"), 1);
    EXPECT_EQ(h.last_service_text("msg_window_open_default"), "text=+0 window=0");
    const char* gap = service_last_not_wired();
    EXPECT_EQ(gap != nullptr && std::string(gap) == "msg_window_open_default", !subsystems);
    // Every gap counts from the harness's start (or the last clear_services), queries' gaps too.
    const std::uint32_t gaps = h.not_wired();
    report_service_not_wired("field_harness_test");
    EXPECT_EQ(h.not_wired(), gaps + 1);
    h.clear_services();
    EXPECT_TRUE(h.services().empty());
    EXPECT_EQ(h.not_wired(), 0u);
  }
}

TEST(FieldHarness, LoadsAMapEntryAndBindsItsScript) {
  for (const bool subsystems : {false, true}) {
    SCOPED_TRACE(subsystems ? "subsystems" : "least");
    FieldHarnessOptions options;
    options.subsystems = subsystems;
    FieldHarness h(options);
    ScriptBuilder s;
    s.store(ScriptType::kS32, ScriptGlobal(0x208), 77).ret();
    h.load_map_entry(kv::test::MapEntryBuilder().step_unit(40).script(s).bytes(), 7);
    EXPECT_EQ(field_map_data().step_unit, 40);
    EXPECT_EQ(h.vm().script().size(), s.build().size());
    h.run_frames(1);
    EXPECT_EQ(h.globals().s32(0x208), 77);
  }
}

TEST(FieldHarness, SetMapDataKeepsTheZoneOffsetOnlyInsideTheRecord) {
  FieldHarness h;
  std::vector<std::uint8_t> record(0x100, 0);
  record[map_head::kStepUnit] = 9;
  record[map_head::kZoneOffset] = 0xFC;  // four bytes of zone head fit
  h.set_map_data(record);
  EXPECT_EQ(field_map_data().step_unit, 9);
  EXPECT_EQ(field_map_data().zone_offset, 0xFC);
  record[map_head::kZoneOffset] = 0xFD;  // they do not
  h.set_map_data(record);
  EXPECT_EQ(field_map_data().zone_offset, -1);
}

// Everything a harness changed is gone when the next one starts: blocks, globals, reports, tasks, services.
TEST(FieldHarness, LeavesNothingBehind) {
  {
    FieldHarnessOptions options;
    options.subsystems = true;
    FieldHarness h(options);
    ScriptBuilder s;
    s.store(ScriptType::kS32, ScriptGlobal(0x200), 5).ext(kOpenDefaultWindow, {0, ScriptArg::wide(0)}).ret();
    h.bind(s);
    h.run_frames(1);
    kv::runtime::warn_once("field_harness_test", "field harness test report");
    ASSERT_EQ(h.globals().s32(0x200), 5);
  }
  EXPECT_EQ(game_context()->handoffs.find(kHandoffFieldState), nullptr);
  EXPECT_EQ(field_task_count(), 0);
  EXPECT_EQ(script_vm(), nullptr);
  EXPECT_EQ(msg_system(), nullptr);
  EXPECT_EQ(field_render_context(), nullptr);
  EXPECT_EQ(kv::runtime::warned_keys().count("field_harness_test"), 0u);
  FieldHarness next;
  EXPECT_EQ(next.globals().s32(0x200), 0);
  EXPECT_TRUE(next.services().empty());
  EXPECT_EQ(next.not_wired(), 0u);
}

}  // namespace
}  // namespace kv::game::field
